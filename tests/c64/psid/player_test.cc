/*
 * SID-player mode end to end: the program plays tune files headless; what it
 * does is read back from its log, from the SID register dump (cycles between
 * stores, register, value) and from WAV recordings.
 *
 * The project tune (tune.s, at $1000) marks its song index by storing A to
 * $D41A in init and a counter there in play; $D41A is read-only, so those
 * stores show only in the dump.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "testfiles.h"

namespace {

// The tests build tune files in memory, write them under psid_runs, run the program on them as
// child processes and judge it only by the files it leaves: log, exit status, register dump and
// WAV. tune_args must come before run_all, because it writes the tune the job will open. Paths
// under psid_runs are relative to the directory the tests start in.
const std::string program = VIZO_BUILD_DIR "/vizo";
const std::string roms = test_roms_dir();
const std::string fixtures = std::string(VIZO_PRG_DIR) + "/c64/psid/";
const std::string real_tune = test_media("real/tetris-sfx-jingles.sid");

// The dump numbers registers from $D400, so $D41A is register 26.
constexpr int MARKER_REG = 26;

// A file that cannot be opened gives an empty vector, which callers recognise by its size.
std::vector<unsigned char> read_file(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string &name)
{
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &name, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/* A PSID or RSID file to the published layout (big-endian words). */
struct tune_file {
    std::string magic = "PSID";
    int version = 2;
    // Zero means that the first two data bytes hold the load address, low byte first.
    int load = 0x1000;
    // Zero makes the load address the init address, as the init0 case checks.
    int init = 0x1000;
    // Zero means the tune has no play routine to call and sets up its own interrupt.
    int play = 0x1003;
    int songs = 3;
    int start = 1;
    // One bit per song, bit 0 for song 1. A set bit selects the CIA timer, a clear one the raster
    // interrupt.
    unsigned int speed = 0;
    // The tests use bit 0, which marks a MUS file and is refused, and the value 8, which selects
    // NTSC.
    int flags = 0;
    // The first free page and the number of free pages offered for the driver; with zero the
    // player looks for room itself.
    int start_page = 0;
    int pages = 0;
    std::vector<unsigned char> data;

    std::vector<unsigned char> bytes() const
    {
        std::vector<unsigned char> b(magic.begin(), magic.end());
        auto word = [&b](int v) {
            b.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
            b.push_back(static_cast<unsigned char>(v & 0xff));
        };
        word(version);
        // The offset of the data must equal the bytes written before it: 4 of magic, 14 for seven
        // words, 4 of speed and 96 of text make 118 or $76. Later versions add 6 bytes, giving
        // $7C. A field added here must change these numbers too.
        word(version == 1 ? 0x76 : 0x7c);
        word(load);
        word(init);
        word(play);
        word(songs);
        word(start);
        word(static_cast<int>(speed >> 16));
        word(static_cast<int>(speed & 0xffff));
        for (const char *text : { "Test Tune", "Vizo", "2026" }) {
            std::string t(text);
            // Each text field is exactly 32 bytes, padded with zeros.
            t.resize(32, '\0');
            b.insert(b.end(), t.begin(), t.end());
        }
        if (version != 1) {
            word(flags);
            b.push_back(static_cast<unsigned char>(start_page));
            b.push_back(static_cast<unsigned char>(pages));
            word(0);
        }
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
};

// The defaults describe a job that never ran; run_all fills in the real values.
struct run_result {
    int status = -1;
    std::string log;
    std::string dir;
};

/* A run folder with the ROMs where the program looks for them. */
std::string make_run_dir(const std::string &name)
{
    // The old folder is removed first, so a log or dump left from an earlier run cannot satisfy a
    // test.
    std::string dir = "psid_runs/" + name;
    std::string cmd = "rm -rf " + dir + " && mkdir -p " + dir + "/.vizo/C64 && cp " + roms + "/kernal "
                      + roms + "/basic " + roms + "/chargen " + dir + "/.vizo/C64/";
    // A fatal ASSERT cannot be used in a function that returns a value, hence EXPECT.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return dir;
}

/* Runs every job at once for `seconds`, each ended by SIGINT as a user's
   Ctrl-C would; the exit status is the program's own (0 after the signal,
   255 after a failed start). */
struct job {
    // Also the name of the run folder, so it must be unique among jobs that run together.
    std::string name;
    std::string args;
    run_result result;
};

// The jobs go into one shell script, each in a background subshell with its own working directory,
// so a batch takes about as long as a single job. Results are read only after the final wait.
void run_all(std::vector<job> &jobs, int seconds)
{
    std::string script;
    for (auto &j : jobs) {
        j.result.dir = make_run_dir(j.name);
        // Without --preserve-status, timeout would report its own code after the signal. Each
        // status goes through a file because a plain wait does not return the codes of the jobs.
        script += "(cd " + j.result.dir + " && ASAN_OPTIONS=" VIZO_LEAK_ASAN " LSAN_OPTIONS=" VIZO_LEAK_LSAN " VIZO_HW=headless timeout --preserve-status -s INT " + std::to_string(seconds) + " "
                  + program + " " + j.args + " > log.txt 2>&1; echo $? > status.txt) & ";
    }
    script += "wait";
    // A failure here leaves only this function, not the calling test. The results then keep their
    // defaults, with an empty log.
    ASSERT_EQ(std::system(script.c_str()), 0);
    for (auto &j : jobs) {
        j.result.log = read_text(j.result.dir + "/log.txt");
        j.result.status = std::atoi(read_text(j.result.dir + "/status.txt").c_str());
    }
}

struct dump_store {
    unsigned long long clk;
    // An offset from $D400, not an address.
    int reg;
    int value;
};

std::vector<dump_store> read_dump(const std::string &name)
{
    std::vector<dump_store> stores;
    std::ifstream in(name);
    unsigned long long clk = 0;
    long cycles;
    int reg, value;
    while (in >> cycles >> reg >> value) {
        // The file holds the distance from the previous store to any register, so the sum must be
        // taken over every line before anything is filtered out. Distances 20 and 19656 give the
        // clocks 20 and 19676.
        clk += static_cast<unsigned long long>(cycles);
        stores.push_back({ clk, reg, value });
    }
    return stores;
}

// The clocks are already absolute here, so dropping the other registers does not disturb the
// distances between markers.
std::vector<dump_store> marker_stores(const std::vector<dump_store> &dump)
{
    std::vector<dump_store> out;
    for (const auto &s : dump) {
        if (s.reg == MARKER_REG) {
            out.push_back(s);
        }
    }
    return out;
}

/* Mean cycles between the first n play calls after init. */
double mean_play_interval(const std::vector<dump_store> &markers, size_t n)
{
    // Marker 0 comes from init and marker 1 from the first play call, so n intervals need n + 2
    // markers. For n = 100 that is 102, the number the timing test insists on before calling this.
    if (markers.size() < n + 2) {
        return 0;
    }
    return static_cast<double>(markers[n + 1].clk - markers[1].clk) / static_cast<double>(n);
}

/* Mean-crossing frequency of samples [from, to) of a mono or stereo WAV. */
double wav_frequency(const std::vector<unsigned char> &wav, double from_s, double to_s)
{
    // The samples are taken to start after a 44-byte header. A file with nothing behind it yields
    // 0, which fails the frequency check.
    if (wav.size() <= 44) {
        return 0;
    }
    int channels = wav[22];
    unsigned int rate = wav[24] | (wav[25] << 8) | (wav[26] << 16);
    std::vector<double> s;
    // The step skips whole sample frames, so only the first channel of a stereo file is measured.
    for (size_t pos = 44; pos + 2 <= wav.size(); pos += 2 * static_cast<size_t>(channels)) {
        // The cast to short restores the sign of the 16-bit little-endian sample.
        s.push_back(static_cast<short>(wav[pos] | (wav[pos + 1] << 8)));
    }
    size_t from = static_cast<size_t>(from_s * rate);
    size_t to = std::min(s.size(), static_cast<size_t>(to_s * rate));
    if (to <= from + 2) {
        return 0;
    }
    // Crossings are counted around the mean, not around zero, so a constant offset in the output
    // cannot hide them.
    double mean = 0;
    for (size_t i = from; i < to; i++) {
        mean += s[i];
    }
    mean /= static_cast<double>(to - from);
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = from + 1; i < to; i++) {
        // Only upward crossings count, which gives one per period for a simple waveform.
        if (s[i - 1] < mean && s[i] >= mean) {
            if (crossings == 0) {
                first = i;
            }
            last = i;
            crossings++;
        }
    }
    if (crossings < 2) {
        return 0;
    }
    // A number of crossings encloses one period fewer: 441 crossings whose first and last lie one
    // second apart mean 440 Hz. Measuring between crossings avoids an error from the cut periods
    // at both ends.
    return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

// The ROMs and the assembled tune are both optional on the build host, and a test is skipped when
// either is absent. The folder psid_runs is made here because tune_args writes into it before any
// run folder exists.
class Player : public ::testing::Test {
protected:
    void SetUp() override
    {
        NEED_ROMS(TEST_MACHINE_ROMS);
        tune_code = read_file(fixtures + "tune.bin");
        if (tune_code.empty()) {
            GTEST_SKIP() << "tune.bin not built (cc65 missing)";
        }
        ASSERT_EQ(std::system("mkdir -p psid_runs"), 0);
    }

    // Returns a fresh copy, so a test can change fields without affecting others.
    tune_file project_tune() const
    {
        tune_file t;
        t.data = tune_code;
        return t;
    }

    std::vector<unsigned char> tune_code;
};

/* Writes the tune beside the run folders; the arguments name it last. */
std::string tune_args(const std::string &name, const tune_file &t, const std::string &args)
{
    std::string file = "psid_runs/" + name + ".sid";
    write_file(file, t.bytes());
    char cwd[4096];
    // The path must be absolute: each job changes into its own folder before the program starts.
    EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
    return args + " " + std::string(cwd) + "/" + file;
}

TEST_F(Player, RealTuneIsAnnouncedAndPlaysOncePerFrame)
{
    NEED_MEDIA("real/tetris-sfx-jingles.sid");
    // The second job passes nothing but the file name and must produce the same announcements, so
    // a tune is recognised without -mulo. The first plays to WAV while recording the register
    // dump, which allows both outputs to be checked from one run.
    std::vector<job> jobs = {
        { "real", "-mulo -sounddev wav -soundarg t.wav -soundrecdev dump -soundrecarg t.txt " + real_tune, {} },
        { "real_alone", real_tune, {} },
    };
    run_all(jobs, 6);
    for (const auto &j : jobs) {
        SCOPED_TRACE(j.name);
        EXPECT_NE(j.result.log.find("Received signal 2."), std::string::npos) << j.result.log;
        for (const char *line : { "Driver=$1E00, Image=$1000-$1D26, Init=$1000, Play=$1003", "Name: Sfx & Jingles",
                                  "Author: Vanja Utne (Mermaid)", "Copyright: 2015", "Using PAL sync",
                                  "Using MOS6581 emulation", "Using VICII interrupt", "Playing tune: 10",
                                  "Default tune: 10", "Number of tunes: 10" }) {
            EXPECT_NE(j.result.log.find(line), std::string::npos) << line << "\n" << j.result.log;
        }
    }

    /* One burst of SID stores per play call, a PAL frame apart. */
    std::vector<dump_store> dump = read_dump(jobs[0].result.dir + "/t.txt");
    std::vector<unsigned long long> bursts;
    for (size_t i = 0; i < dump.size(); i++) {
        // Stores within one play call lie close together, while calls are about 19656 cycles
        // apart. A gap above 2000 cycles therefore starts a new burst.
        if (i == 0 || dump[i].clk - dump[i - 1].clk > 2000) {
            bursts.push_back(dump[i].clk);
        }
    }
    ASSERT_GE(bursts.size(), 202u) << "too few play calls recorded";
    // Burst 0 is left out because it belongs to the start of the tune. Bursts 1 to 201 enclose 200
    // intervals, which is why at least 202 are required.
    double mean = static_cast<double>(bursts[201] - bursts[1]) / 200.0;
    EXPECT_NEAR(mean, 19656.0, 19656.0 * 0.002);

    /* The WAV header is complete: its data size matches the file. */
    std::vector<unsigned char> wav = read_file(jobs[0].result.dir + "/t.wav");
    ASSERT_GT(wav.size(), 44u);
    // Checks that ending by signal still completes the header. The top byte is made unsigned
    // before the shift so that it cannot run into the sign bit of an int.
    unsigned int data_size = wav[40] | (wav[41] << 8) | (wav[42] << 16) | (static_cast<unsigned int>(wav[43]) << 24);
    EXPECT_EQ(data_size, wav.size() - 44);
}

TEST_F(Player, ProjectTuneMarkersAndTiming)
{
    struct tcase {
        const char *name;
        std::string args;
        tune_file tune;
        int marker;       /* A given to init */
        double interval;  /* cycles between play calls */
        const char *log;  /* a line the log must hold */
    };
    tune_file base = project_tune();
    // Applies a change to a copy of the base tune, so that the cases stay independent of each
    // other.
    auto with = [&base](auto change) {
        tune_file t = base;
        change(t);
        return t;
    };
    // The marker counts songs from 0, so -tune 3 gives 2. Tune 0 and a number beyond the last song
    // both fall back to the start song, here 2, hence marker 1. The raster intervals are one
    // frame: 63 * 312 = 19656 for PAL and 65 * 263 = 17095 for NTSC. Song 33 has no speed bit of
    // its own and uses bit 31, the only one set there. With -keepenv the NTSC flag is ignored and
    // PAL stays.
    std::vector<tcase> cases = {
        { "pal_raster", "", base, 0, 19656, "Using VICII interrupt" },
        { "pal_cia", "", with([](tune_file &t) { t.speed = 1; }), 0, 16422, "Using CIA 1 interrupt" },
        { "ntsc_raster", "", with([](tune_file &t) { t.flags = 0x08; }), 0, 17095, "Using NTSC sync" },
        { "ntsc_cia", "", with([](tune_file &t) { t.flags = 0x08; t.speed = 1; }), 0, 17046, "Using NTSC sync" },
        { "keepenv", "-keepenv", with([](tune_file &t) { t.flags = 0x08; }), 0, 19656, "Using PAL sync" },
        { "tune3", "-tune 3", base, 2, 19656, "Playing tune: 3" },
        { "tune0", "-tune 0", with([](tune_file &t) { t.start = 2; }), 1, 19656, "Playing tune: 2" },
        { "tune9", "-tune 9", with([](tune_file &t) { t.start = 2; }), 1, 19656, "Tune out of range." },
        { "tune33", "-tune 33", with([](tune_file &t) { t.songs = 40; t.speed = 0x80000000u; }), 32, 16422,
          "Playing tune: 33" },
        { "v1", "", with([](tune_file &t) { t.version = 1; }), 0, 19656, "Default tune: 1" },
        { "load_in_data", "", with([](tune_file &t) {
              t.load = 0;
              // Low byte first, unlike the header words: $00 $10 means $1000.
              t.data.insert(t.data.begin(), { 0x00, 0x10 });
          }), 0, 19656, "Image=$1000-" },
        { "init0", "", with([](tune_file &t) { t.init = 0; }), 0, 19656, "Init=$1000" },
        { "rsid", "", with([](tune_file &t) { t.magic = "RSID"; }), 0, 19656, "Number of tunes: 3" },
        { "start_page", "", with([](tune_file &t) { t.start_page = 0x50; t.pages = 2; }), 0, 19656,
          "Driver=$5000" },
    };
    std::vector<job> jobs;
    for (auto &c : cases) {
        jobs.push_back({ c.name, tune_args(c.name, c.tune, "-mulo -sounddev dump -soundarg t.txt " + c.args), {} });
    }
    run_all(jobs, 4);
    for (size_t i = 0; i < cases.size(); i++) {
        // jobs was filled in the order of cases, so one index serves both.
        SCOPED_TRACE(cases[i].name);
        const run_result &r = jobs[i].result;
        EXPECT_NE(r.log.find("Received signal 2."), std::string::npos) << r.log;
        EXPECT_NE(r.log.find(cases[i].log), std::string::npos) << r.log;
        std::vector<dump_store> markers = marker_stores(read_dump(r.dir + "/t.txt"));
        ASSERT_GE(markers.size(), 102u) << r.log;
        EXPECT_EQ(markers[0].value, cases[i].marker);
        EXPECT_EQ(markers[1].value, 1);
        // The tolerance applies to the mean of 100 intervals, so single calls may jitter by more
        // than a cycle.
        EXPECT_NEAR(mean_play_interval(markers, 100), cases[i].interval, 1.0);
    }
}

TEST_F(Player, CustomInterruptAndTone)
{
    tune_file custom = project_tune();
    // With no play address the driver calls init only, so a single marker must appear in the dump.
    custom.play = 0;
    tune_file tone = project_tune();
    std::vector<job> jobs = {
        { "custom", tune_args("custom", custom, "-mulo -sounddev dump -soundarg t.txt"), {} },
        { "tone", tune_args("tone", tone, "-mulo -sounddev dummy -soundrecdev wav -soundrecarg t.wav"), {} },
        { "tone_file", tune_args("tone_file", tone, "-mulo -sounddev wav -soundarg t.wav"), {} },
    };
    run_all(jobs, 4);
    EXPECT_NE(jobs[0].result.log.find("Using custom (VICII ?) interrupt"), std::string::npos) << jobs[0].result.log;
    std::vector<dump_store> markers = marker_stores(read_dump(jobs[0].result.dir + "/t.txt"));
    ASSERT_GE(markers.size(), 1u);
    EXPECT_EQ(markers.size(), 1u) << "no play routine, no play calls";

    /* F = 7493 is 440 Hz at the PAL clock: one second after the first 0.2 s. */
    for (size_t i : { 1, 2 }) {
        SCOPED_TRACE(jobs[i].name);
        EXPECT_NEAR(wav_frequency(read_file(jobs[i].result.dir + "/t.wav"), 0.2, 1.2), 440.0, 440.0 * 0.01);
    }
}

TEST_F(Player, MalformedTunesAreRefused)
{
    tune_file base = project_tune();
    struct rcase {
        const char *name;
        std::vector<unsigned char> bytes;
        const char *message;
    };
    // Returns the finished bytes instead of a tune, because one case cuts the file short after it
    // is built: 60 bytes end inside the $7C-byte header.
    auto with = [&base](auto change) {
        tune_file t = base;
        change(t);
        return t.bytes();
    };
    std::vector<rcase> cases = {
        { "version3", with([](tune_file &t) { t.version = 3; }), "Unknown PSID version number: 3." },
        { "mus", with([](tune_file &t) { t.flags = 1; }), "SIDPLAYER MUS files not supported." },
        { "short", [&] { auto b = base.bytes(); b.resize(60); return b; }(), "Reading PSID header." },
        { "pages1", with([](tune_file &t) { t.start_page = 0x50; t.pages = 1; }), "No space for driver." },
        { "too_big", with([](tune_file &t) {
              t.load = 0xf000;
              // $F000 + 40000 = 101440, which is past the 65536 bytes of memory.
              t.data.assign(40000, 0x60);
          }), "More than 64K PSID data." },
        { "empty", with([](tune_file &t) { t.data.clear(); }), "Reading PSID data." },
        { "no_load_addr", with([](tune_file &t) { t.load = 0; t.data.assign(1, 0); }),
          "Reading PSID load address." },
    };
    std::vector<job> jobs;
    for (auto &c : cases) {
        std::string file = "psid_runs/" + std::string(c.name) + ".sid";
        write_file(file, c.bytes);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        jobs.push_back({ c.name, "-mulo -sounddev dummy " + std::string(cwd) + "/" + file, {} });
    }
    // The 10 seconds are only an upper bound, since a refused tune ends the program at once. One
    // that was wrongly accepted would run until the signal and then end with 0 instead of 255.
    run_all(jobs, 10);
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        const run_result &r = jobs[i].result;
        EXPECT_EQ(r.status, 255) << r.log;
        EXPECT_EQ(r.log.find("Main CPU: starting"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find(cases[i].message), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("is not a valid PSID file."), std::string::npos) << r.log;
    }
}

TEST_F(Player, DriverGoesToTheLargestFreeRun)
{
    /* $0801-$9FFF leaves $04-$07 and $C0-$CF free: the larger run wins. */
    tune_file big = project_tune();
    big.load = 0x0801;
    big.init = 0x0801;
    big.play = 0;
    // The image is 38911 bytes long and ends exactly at $9FFF. It is filled with $60, the RTS
    // instruction, so init returns immediately.
    big.data.assign(0xa000 - 0x0801, 0x60);
    std::vector<job> jobs = { { "big", tune_args("big", big, "-mulo -sounddev dummy"), {} } };
    run_all(jobs, 3);
    EXPECT_NE(jobs[0].result.log.find("Driver=$C000, Image=$0801-$9FFF"), std::string::npos) << jobs[0].result.log;
}

TEST_F(Player, NormalModeRefusesToAutostartATune)
{
    std::vector<job> jobs = {
        { "normal", "-autostart " + tune_args("normal", project_tune(), "").substr(1), {} },
    };
    // Warp lifts the speed limit, which helps the emulated machine get through its start within
    // the 3 seconds.
    jobs[0].args = "-warp " + jobs[0].args;
    run_all(jobs, 3);
    const std::string &log = jobs[0].result.log;
    EXPECT_NE(log.find("is a SID tune; play it with -mulo."), std::string::npos) << log;
    // The player must not have been started on the side.
    EXPECT_EQ(log.find("Mulo:"), std::string::npos) << log;
}

/* A headless tune run ends by itself after VIZO_HW_FRAMES frames, as a
   normal run does, with exactly that much sound rendered. */
TEST_F(Player, FrameLimitEndsATuneRun)
{
    const std::string dir = make_run_dir("frames");
    // The space before -sounddev is needed because the arguments are joined directly to the
    // program name. The 60-second timeout is a backstop: if it struck, the command would not
    // return 0 and the test would fail.
    const std::string cmd = "cd " + dir + " && VIZO_HW=headless VIZO_HW_FRAMES=250 timeout 60 " + program
                            + tune_args("frames", project_tune(), " -sounddev wav -soundarg t.wav") + " > log.txt 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_text(dir + "/log.txt");
    std::vector<unsigned char> wav = read_file(dir + "/t.wav");
    ASSERT_GT(wav.size(), 44u);
    const unsigned int rate = wav[24] | (wav[25] << 8) | (wav[26] << 16);
    const unsigned int frame_bytes = wav[32] | (wav[33] << 8);
    // 250 PAL frames last about 4.99 seconds. The tolerance below, 0.02 seconds of samples, is
    // about one frame.
    const double seconds = 250.0 * 19656.0 / 985248.0;
    EXPECT_NEAR(static_cast<double>(wav.size() - 44) / frame_bytes, seconds * rate, rate * 0.02);
}

} // namespace
