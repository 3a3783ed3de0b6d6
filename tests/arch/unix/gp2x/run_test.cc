// Whole-program runs on the simulated handheld: headless, scripted, with the
// LCD written as PNG and read back by an independent decoder (netpbm).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testfiles.h"

namespace {

const std::string program = VIZO_BUILD_DIR "/vizo";
const std::string roms = test_roms_dir();

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool have_tool(const char *name)
{
    std::string cmd = std::string("command -v ") + name + " > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string shell_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

/* The program and the ROMs it starts with: "" when both are there, else
   the skip line. */
std::string machine_missing()
{
    if (!exists(program)) {
        return "the program is not built";
    }
    return test_missing_roms({ TEST_MACHINE_ROMS });
}

#define NEED_MACHINE()                              \
    do {                                            \
        const std::string why_ = machine_missing(); \
        if (!why_.empty()) {                        \
            GTEST_SKIP() << why_;                   \
        }                                           \
    } while (0)

/* The program's whole shut-down order runs at every end: nothing may leak. */
const std::string leaks = "ASAN_OPTIONS=" VIZO_LEAK_ASAN " LSAN_OPTIONS=" VIZO_LEAK_LSAN;

class Gp2xRun : public ::testing::Test {
protected:
    std::string dir;
    std::string prog = program;

    void SetUp() override
    {
        char tmpl[] = "/tmp/vizo-hw-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::system(("rm -rf " + shell_quote(dir)).c_str());
    }

    /* Runs the program in dir with the environment given; `prefix` wraps the
       command (strace ...). */
    Outcome run(const std::string &env, const std::string &args, const std::string &prefix = "")
    {
        std::string cmd = "cd " + shell_quote(dir) + " && env -u DISPLAY -u WAYLAND_DISPLAY " + leaks + " " + env
                          + " timeout 120 " + prefix + " " + shell_quote(prog) + " -directory "
                          + shell_quote(roms + ":$$") + " " + args + " > out.txt 2> err.txt";
        Outcome r;
        int st = std::system(cmd.c_str());
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = slurp(dir + "/out.txt");
        r.err = slurp(dir + "/err.txt");
        return r;
    }


    /* Decodes a PNG with pngtopnm into 320x240 RGB. */
    bool decode(const std::string &png, std::vector<unsigned char> &rgb)
    {
        std::string ppm = png + ".ppm";
        std::string cmd = "pngtopnm " + shell_quote(png) + " > " + shell_quote(ppm) + " 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            return false;
        }
        std::string data = slurp(ppm);
        std::istringstream in(data);
        std::string magic;
        int w, h, max;
        in >> magic >> w >> h >> max;
        in.get();
        if (magic != "P6" || w != 320 || h != 240 || max != 255) {
            return false;
        }
        rgb.resize(320 * 240 * 3);
        in.read(reinterpret_cast<char *>(rgb.data()), (std::streamsize)rgb.size());
        return in.gcount() == (std::streamsize)rgb.size();
    }

    void write_script(const std::string &text)
    {
        std::ofstream(dir + "/script.txt") << text;
    }
};

/* Colour of a pixel as one number. */
unsigned int colour(const std::vector<unsigned char> &rgb, int x, int y)
{
    const unsigned char *p = &rgb[(size_t)(y * 320 + x) * 3];
    return (unsigned int)(p[0] << 16 | p[1] << 8 | p[2]);
}

/* Finds screen codes drawn with the character ROM's upper-case set in the
   colour of pixel (text_x, text_y) on any text line; the text line's top, or -1. */
int find_text(const std::vector<unsigned char> &rgb, const std::string &chargen,
              const std::vector<int> &codes, int x0, unsigned int fg)
{
    for (int y = 0; y + 8 <= 240; y++) {
        bool all = true;
        for (size_t i = 0; i < codes.size() && all; i++) {
            for (int r = 0; r < 8 && all; r++) {
                unsigned char bits = (unsigned char)chargen[(size_t)codes[i] * 8 + (size_t)r];
                for (int c = 0; c < 8 && all; c++) {
                    bool set = (bits >> (7 - c)) & 1;
                    bool lit = colour(rgb, x0 + (int)i * 8 + c, y + r) == fg;
                    all = set == lit;
                }
            }
        }
        if (all) {
            return y;
        }
    }
    return -1;
}

bool rgb565_widened(unsigned int c)
{
    unsigned int r = c >> 16, g = (c >> 8) & 255, b = c & 255;
    return (r & 7) == (r >> 5) && (g & 3) == (g >> 6) && (b & 7) == (b >> 5);
}

const std::vector<int> ready = { 18, 5, 1, 4, 25, 46 }; /* READY. */

TEST_F(Gp2xRun, HeadlessBootWritesTheReadyScreen)
{
    NEED_MACHINE();
    if (!have_tool("pngtopnm")) {
        GTEST_SKIP() << "pngtopnm (netpbm) is not installed";
    }
    Outcome r = run("VIZO_HW=headless VIZO_HW_FRAMES=200 VIZO_HW_SHOT=boot.png", "-warp");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Exiting..."), std::string::npos);
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(decode(dir + "/boot.png", rgb));
    std::string chargen = slurp(roms + "/chargen");
    ASSERT_GE(chargen.size(), 4096u);
    /* the 136/32 window shows the text area from its first column */
    unsigned int border = colour(rgb, 0, 0);
    unsigned int text = border; /* light blue text on the light blue border's colour */
    int y = find_text(rgb, chargen, ready, 0, text);
    EXPECT_GE(y, 0) << "READY. not found";
    /* three colours: border, background, text; each is RGB565 widened */
    unsigned int background = colour(rgb, 160, 120);
    EXPECT_NE(background, border);
    for (int yy = 0; yy < 240; yy += 3) {
        for (int xx = 0; xx < 320; xx += 3) {
            unsigned int c = colour(rgb, xx, yy);
            ASSERT_TRUE(c == border || c == background) << xx << "," << yy;
        }
    }
    EXPECT_TRUE(rgb565_widened(border));
    EXPECT_TRUE(rgb565_widened(background));
}

TEST_F(Gp2xRun, ScriptTypesThroughTheVirtualKeyboardAndTheHostKeys)
{
    NEED_MACHINE();
    if (!have_tool("pngtopnm")) {
        GTEST_SKIP() << "pngtopnm (netpbm) is not installed";
    }
    /* L opens the keyboard; the cursor starts on its top row at picture
       column 7: two steps down reach Q (the first goes straight to the digit
       row); B types it; L hides the keyboard.
       Then the host key P through the keymap; R shows the status line; SELECT
       opens the menu, SELECT again closes it and the trap returns. */
    write_script("150 down L\n151 up L\n"
                 "152 down DOWN\n153 up DOWN\n154 down DOWN\n155 up DOWN\n"
                 "160 down B\n164 up B\n"
                 "166 shot vkeyb.png\n"
                 "170 down L\n171 up L\n"
                 "175 key P down\n179 key P up\n"
                 "185 down SELECT\n186 up SELECT\n187 down SELECT\n188 up SELECT\n"
                 "190 down R\n191 up R\n"
                 "200 quit\n");
    Outcome r = run("VIZO_HW=headless VIZO_HW_SCRIPT=script.txt VIZO_HW_SHOT=end.png", "-warp");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string chargen = slurp(roms + "/chargen");
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(decode(dir + "/end.png", rgb));
    unsigned int text = colour(rgb, 0, 0);
    int y = find_text(rgb, chargen, ready, 0, text);
    ASSERT_GE(y, 0) << "READY. not found";
    /* Q (screen code 17) and P (16) on the line below READY. */
    int line = find_text(rgb, chargen, { 17, 16 }, 0, text);
    EXPECT_EQ(line, y + 8);
    /* the status line covers the bottom 8 rows in the menu colours */
    unsigned int status_bg = colour(rgb, 4, 236);
    EXPECT_NE(status_bg, colour(rgb, 4, 228));
    EXPECT_NE(status_bg, colour(rgb, 316, 236));
    /* while it was shown, the keyboard covered the lower screen */
    std::vector<unsigned char> kb;
    ASSERT_TRUE(decode(dir + "/vkeyb.png", kb));
    EXPECT_NE(colour(kb, 64 + 8, 160 + 8), colour(rgb, 64 + 8, 160 + 8));
}

TEST_F(Gp2xRun, SignalEndsTheRunThroughTheShutDownWithThePicture)
{
    NEED_MACHINE();
    if (!have_tool("pngtopnm")) {
        GTEST_SKIP() << "pngtopnm (netpbm) is not installed";
    }
    Outcome r = run("VIZO_HW=headless VIZO_HW_FRAMES=1000000 VIZO_HW_SHOT=term.png", "-warp",
                    "timeout -s TERM 5");
    EXPECT_NE(r.out.find("Exiting..."), std::string::npos) << r.out << r.err;
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(decode(dir + "/term.png", rgb)) << r.err;
    std::string chargen = slurp(roms + "/chargen");
    ASSERT_GE(chargen.size(), 4096u);
    EXPECT_GE(find_text(rgb, chargen, ready, 0, colour(rgb, 0, 0)), 0) << "READY. not found";
}

TEST_F(Gp2xRun, MovedProgramTypesTapsThroughTheKeymapBesideIt)
{
    NEED_MACHINE();
    if (!have_tool("pngtopnm")) {
        GTEST_SKIP() << "pngtopnm (netpbm) is not installed";
    }
    const std::string data = VIZO_BUILD_DIR "/C64";
    ASSERT_TRUE(exists(data + "/gp2x_sym.kkm")) << "the build copies the keymaps to " << data;
    std::string copy = "mkdir " + shell_quote(dir + "/moved") + " && cp " + shell_quote(program)
                       + " " + shell_quote(dir + "/moved/") + " && cp -r " + shell_quote(data)
                       + " " + shell_quote(dir + "/moved/");
    ASSERT_EQ(std::system(copy.c_str()), 0);
    prog = dir + "/moved/vizo";
    /* every key goes down and up within one refresh: P, O twice, then
       SHIFT with 9, which is "(" on the host and shifted 8 on the C64; then
       2 and SHIFT with ', two host keys that type the same C64 key */
    write_script("170 key P down\n170 key P up\n"
                 "171 key O down\n171 key O up\n171 key O down\n171 key O up\n"
                 "172 key Left Shift down\n172 key 9 down\n172 key 9 up\n"
                 "172 key Left Shift up\n"
                 "173 key 2 down\n173 key 2 up\n"
                 "173 key Left Shift down\n173 key ' down\n173 key ' up\n"
                 "173 key Left Shift up\n"
                 "240 quit\n");
    Outcome r = run("VIZO_HW=headless VIZO_HW_SCRIPT=script.txt VIZO_HW_SHOT=end.png", "-warp");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Loading keymap `" + dir + "/moved/C64/gp2x_sym.kkm'."),
              std::string::npos)
        << r.out;
    std::string chargen = slurp(roms + "/chargen");
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(decode(dir + "/end.png", rgb));
    unsigned int text = colour(rgb, 0, 0);
    int y = find_text(rgb, chargen, ready, 0, text);
    ASSERT_GE(y, 0) << "READY. not found";
    EXPECT_EQ(find_text(rgb, chargen, { 16, 15, 15, 40, 50, 34 }, 0, text), y + 8);
}

TEST_F(Gp2xRun, JoyDeviceOneMovesTheStickToThePortAnabasisReads)
{
    NEED_MACHINE();
    if (!have_tool("pngtopnm")) {
        GTEST_SKIP() << "pngtopnm (netpbm) is not installed";
    }
    NEED_MEDIA("real/anabasis_en.d64");
    const std::string disk = test_media("real/anabasis_en.d64");
    ASSERT_EQ(std::system(("cp " + shell_quote(disk) + " " + shell_quote(dir)).c_str()), 0);
    /* S starts the game; its map waits for fire in control port 1 and
       then asks for the first character's name */
    write_script("1500 key S down\n1500 key S up\n"
                 "2000 down B\n2010 up B\n"
                 "2400 quit\n");
    Outcome r = run("VIZO_HW=headless VIZO_HW_SCRIPT=script.txt VIZO_HW_SHOT=end.png",
                    "-warp -joydev1 1 anabasis_en.d64");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(decode(dir + "/end.png", rgb));
    /* The name prompt (in the game's own characters): black text on the top
       row and nothing else on a plain screen, where the map had been. */
    unsigned int black = 0, plain = colour(rgb, 160, 120), others = 0;
    for (int y = 24; y < 40; y++) {
        for (int x = 0; x < 56; x++) {
            black += colour(rgb, x, y) == 0 ? 1 : 0;
        }
    }
    for (int y = 48; y < 200; y += 2) {
        for (int x = 0; x < 320; x += 2) {
            others += colour(rgb, x, y) != plain ? 1 : 0;
        }
    }
    EXPECT_GT(black, 40u);
    EXPECT_EQ(others, 0u);
}

TEST_F(Gp2xRun, ExternalPaletteComesFromTheShippedFile)
{
    NEED_MACHINE();
    if (!have_tool("pngtopnm")) {
        GTEST_SKIP() << "pngtopnm (netpbm) is not installed";
    }
    const std::string file = VIZO_BUILD_DIR "/C64/default.kpl";
    ASSERT_TRUE(exists(file)) << "the build copies the palettes to " VIZO_BUILD_DIR "/C64";
    /* light blue (entry 14) of the file, the border colour at power-up */
    std::istringstream kpl(slurp(file));
    std::vector<unsigned int> entries;
    for (std::string line; std::getline(kpl, line);) {
        unsigned int r, g, b, d;
        if (!line.empty() && line[0] != '#' && std::sscanf(line.c_str(), "%x %x %x %x", &r, &g, &b, &d) == 4) {
            entries.push_back(r << 16 | g << 8 | b);
        }
    }
    ASSERT_EQ(entries.size(), 16u);
    Outcome r = run("VIZO_HW=headless VIZO_HW_FRAMES=100 VIZO_HW_SHOT=pal.png", "-warp -VICIIextpal");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Loading palette `" + file + "'."), std::string::npos) << r.out;
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(decode(dir + "/pal.png", rgb));
    /* the LCD shows it through RGB565 */
    unsigned int c = entries[14];
    unsigned int r5 = c >> 19, g6 = (c >> 10) & 63, b5 = (c >> 3) & 31;
    unsigned int want = (r5 << 3 | r5 >> 2) << 16 | (g6 << 2 | g6 >> 4) << 8 | (b5 << 3 | b5 >> 2);
    EXPECT_EQ(colour(rgb, 0, 0), want);
}

TEST_F(Gp2xRun, BadScriptLineStopsTheRun)
{
    NEED_MACHINE();
    write_script("10 down L\n\n12 press X\n");
    Outcome r = run("VIZO_HW=headless VIZO_HW_SCRIPT=script.txt VIZO_HW_FRAMES=50", "-warp");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("script.txt:3:"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Main CPU: starting"), std::string::npos);
}

TEST_F(Gp2xRun, HeadlessRunTouchesNoHandheldDeviceAndRunsNoModuleCommand)
{
    NEED_MACHINE();
    if (!have_tool("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    Outcome r = run("ASAN_OPTIONS=detect_leaks=0 VIZO_HW=headless VIZO_HW_FRAMES=60", "-warp",
                "strace -f -qq -e trace=open,openat,creat,execve,execveat,vfork,clone,clone3 -o trace.txt");
    std::string trace = slurp(dir + "/trace.txt");
    if (trace.empty()) {
        GTEST_SKIP() << "strace cannot trace here: " << r.err;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *dev : { "/dev/mem", "/dev/GPIO", "/dev/fb0", "/dev/input", "/dev/mixer",
                             "/proc/warm" }) {
        EXPECT_EQ(trace.find(dev), std::string::npos) << dev;
    }
    EXPECT_EQ(trace.find("insmod"), std::string::npos);
    EXPECT_EQ(trace.find("rmmod"), std::string::npos);
    /* one program start: the emulator itself */
    size_t execs = 0;
    for (size_t at = trace.find("execve("); at != std::string::npos; at = trace.find("execve(", at + 1)) {
        execs++;
    }
    EXPECT_EQ(execs, 1u);
}

TEST_F(Gp2xRun, WindowUnderXvfbShowsTheHeadlessPicture)
{
    NEED_MACHINE();
    for (const char *tool : { "xvfb-run", "import", "pngtopnm" }) {
        if (!have_tool(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    Outcome h = run("VIZO_HW=headless VIZO_HW_FRAMES=200 VIZO_HW_SHOT=headless.png", "-warp");
    ASSERT_EQ(h.status, 0) << h.err;
    std::vector<unsigned char> want;
    ASSERT_TRUE(decode(dir + "/headless.png", want));

    /* The window (640x480 at scale 2) is photographed from the X server a
       few times while the machine idles at READY.; SIGTERM ends the run. */
    std::string cmd = "cd " + shell_quote(dir) + " && timeout 120 xvfb-run -a -s '-screen 0 640x480x24' "
                      "bash -c 'unset VIZO_HW; " + leaks + " VIZO_HW_FRAMES=1000000 " + shell_quote(program)
                      + " -directory " + shell_quote(roms) + " -warp > w.out 2> w.err & p=$!; "
                      "for i in 1 2 3 4 5 6; do sleep 2; import -window root win$i.png; done; "
                      "kill -TERM $p; wait $p' > /dev/null 2>&1";
    std::system(cmd.c_str());
    int best = -1;
    for (int i = 1; i <= 6; i++) {
        std::string png = dir + "/win" + std::to_string(i) + ".png";
        std::string ppm = png + ".ppm";
        if (!exists(png)) {
            continue;
        }
        std::string conv = "pngtopnm " + shell_quote(png) + " 2>/dev/null | pamcut 0 0 640 480 2>/dev/null"
                           " > " + shell_quote(ppm);
        if (std::system(conv.c_str()) != 0) {
            continue;
        }
        std::string data = slurp(ppm);
        std::istringstream in(data);
        std::string magic;
        int w, hh, max;
        in >> magic >> w >> hh >> max;
        in.get();
        if (magic != "P6" || w != 640 || hh != 480) {
            continue;
        }
        std::vector<unsigned char> win((size_t)640 * 480 * 3);
        in.read(reinterpret_cast<char *>(win.data()), (std::streamsize)win.size());
        int differ = 0;
        for (int y = 0; y < 240; y++) {
            for (int x = 0; x < 320; x++) {
                for (int k = 0; k < 3; k++) {
                    if (win[((size_t)(2 * y) * 640 + (size_t)(2 * x)) * 3 + (size_t)k]
                        != want[((size_t)y * 320 + (size_t)x) * 3 + (size_t)k]) {
                        differ++;
                        break;
                    }
                }
            }
        }
        if (best < 0 || differ < best) {
            best = differ;
        }
    }
    if (best < 0) {
        GTEST_SKIP() << "no picture could be taken of the X server: " << slurp(dir + "/w.err");
    }
    /* the blinking cursor is the only cell that may differ */
    EXPECT_LE(best, 64);
}

} // namespace

TEST_F(Gp2xRun, EveryPrintableCharacterTypedIntoTheWindowReachesTheScreen)
{
    NEED_MACHINE();
    for (const char *tool : { "xvfb-run", "xdotool", "xwininfo", "import", "convert", "pngtopnm" }) {
        if (!have_tool(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    /* xdotool types through the X server's US layout, SHIFT included */
    std::string chars;
    for (int c = 32; c < 127; c++) {
        chars += (char)c;
    }
    std::ofstream(dir + "/chars.txt") << chars;
    std::string script =
        "unset VIZO_HW; VIZO_HW_FRAMES=1000000 " + shell_quote(prog) + " -directory "
        + shell_quote(roms + ":$$") + " > w.out 2> w.err & p=$!; "
        "for i in $(seq 60); do w=$(xwininfo -root -tree | awk '/\"vizo\"/ {print $1; exit}'); "
        "[ -n \"$w\" ] && break; sleep 0.5; done; sleep 4; "
        "xdotool windowfocus \"$w\"; xdotool mousemove 320 240; "
        "xdotool type --delay 40 --file chars.txt; sleep 10; "
        "import -window root typed.png; kill -TERM $p; wait $p; "
        "convert typed.png -scale 50% small.png";
    std::ofstream(dir + "/type.sh") << script;
    std::string cmd = "cd " + shell_quote(dir) + " && timeout 120 xvfb-run -a -s '-screen 0 640x480x24' "
                      "bash type.sh > /dev/null 2>&1";
    std::system(cmd.c_str());
    std::vector<unsigned char> rgb;
    if (!decode(dir + "/small.png", rgb)) {
        GTEST_SKIP() << "no picture could be taken of the X server: " << slurp(dir + "/w.err");
    }
    std::string chargen = slurp(roms + "/chargen");
    ASSERT_GE(chargen.size(), 4096u);
    unsigned int text = colour(rgb, 0, 0);
    int y = find_text(rgb, chargen, ready, 0, text);
    ASSERT_GE(y, 0) << "READY. not found";
    /* screen codes: shifted letters are graphics in this character set; the
       keys the C64 lacks type the left arrow, [ ], a vertical bar and pi */
    std::vector<int> codes;
    for (char c : chars) {
        int code = c;
        if (c == '@') {
            code = 0;
        } else if (c >= 'A' && c <= 'Z') {
            code = c - 'A' + 65;
        } else if (c >= 'a' && c <= 'z') {
            code = c - 'a' + 1;
        } else if (c >= '[' && c <= '_') {
            code = c - '[' + 27;
        } else if (c == '`') {
            code = 31;
        } else if (c == '{' || c == '}') {
            code = c == '{' ? 27 : 29;
        } else if (c == '|') {
            code = 93;
        } else if (c == '~') {
            code = 94;
        }
        codes.push_back(code);
    }
    for (size_t row = 0; row * 40 < codes.size(); row++) {
        SCOPED_TRACE("screen row " + std::to_string(row + 1) + " below READY.");
        std::vector<int> part(codes.begin() + (long)(row * 40),
                              codes.begin() + (long)std::min(codes.size(), row * 40 + 40));
        EXPECT_EQ(find_text(rgb, chargen, part, 0, text), y + 8 * (int)(row + 1));
    }
}
