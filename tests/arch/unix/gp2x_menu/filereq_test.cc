// The file requester and the image browser stepped in-process, and the
// main menu's value rows on the simulated handheld.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "arch/unix/gp2x/filereq.h"
#include "arch/unix/gp2x/gp2x.h"
#include "arch/unix/gp2x/hw/hw.h"
#include "arch/unix/gp2x/wiz.h"
#include "resources.h"
#include "vsync.h"

#include "lcd.h"

namespace {

// Writes through a temporary stream that is closed at the end of the statement, so the data is on
// disk when this returns. An existing file is replaced. The parent directory must exist already,
// which is why the tests call mkdir first.
void touch(const std::string &path, const std::string &data = "x")
{
    std::ofstream(path, std::ios::binary) << data;
}

/* Each test runs in a fresh temporary directory. */
class FileReq : public ::testing::Test {
protected:
    // The temporary directory and the working directory to return to, both absolute, so they stay
    // usable after a test changes directory itself.
    std::string dir, old;
    // One palette index per pixel, row by row: the pixel at x, y is screen[y * 320 + x].
    std::vector<BYTE> screen = std::vector<BYTE>(320 * 240, 0);

    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/vizo-req-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old = buf;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        display_width = 320;
        menu_reset();
        clear_inputs();
    }
    // Leaves the temporary directory before deleting it. The path is absolute, so this also works
    // for tests that moved into a subdirectory.
    void TearDown() override
    {
        EXPECT_EQ(chdir(old.c_str()), 0);
        std::system(("rm -rf '" + dir + "'").c_str());
        menu_reset();
    }
    // The input flags are globals, and step(), browse() and menu() only ever set them to 1.
    // Clearing them here keeps a press from one test out of the next.
    static void clear_inputs()
    {
        input_up = input_down = input_left = input_right = 0;
        input_a = input_b = input_x = input_y = input_select = input_start = 0;
    }
    // Runs the requester for one call with at most one button down. The null path carries on in
    // the directory already open, while a test that passes a path starts from that directory.
    req_result_t step(int *flag = nullptr)
    {
        if (flag != nullptr) {
            *flag = 1;
        }
        return file_req(screen.data(), nullptr);
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> n;
        for (const filereq_entry_t &e : filereq_entries()) {
            n.push_back(e.name);
        }
        return n;
    }
    /* Moves the cursor onto an entry and presses B. */
    req_result_t choose(const std::string &name)
    {
        // A call without input first, so that the entries searched below are those of the current
        // directory.
        step();
        const auto &list = filereq_entries();
        size_t i = 0;
        while (i < list.size() && list[i].name != name) {
            i++;
        }
        EXPECT_LT(i, list.size()) << name;
        // The walk only goes down, so the wanted entry must not lie above the cursor.
        while (filereq_cursor() < (int)i) {
            step(&input_down);
        }
        return step(&input_b);
    }
};

TEST_F(FileReq, SortsByNameWithDirectoriesFirst)
{
    struct Case {
        std::vector<filereq_entry_t> in;
        // Kind 0 is a directory and 1 a file. With 0 here the kind is ignored, so file "a" stays
        // ahead of directory "z"; with 1 the directory moves to the front.
        int dirs_first;
        std::vector<std::string> out;
    } cases[] = {
        { { { "b", 1 }, { "c", 1 }, { "a", 1 } }, 1, { "a", "b", "c" } },
        { { { "a", 1 }, { "z", 0 } }, 1, { "z", "a" } },
        { { { "a", 1 }, { "z", 0 } }, 0, { "a", "z" } },
        /* byte order: capitals before small letters, "." before letters */
        { { { "b", 0 }, { "B", 0 }, { "..", 0 }, { ".", 0 }, { "a", 1 } }, 1,
          { ".", "..", "B", "b", "a" } },
    };
    // The cases are not const because sort_dir reorders the vector in place.
    for (Case &c : cases) {
        sort_dir(c.in, c.dirs_first);
        std::vector<std::string> got;
        for (const auto &e : c.in) {
            got.push_back(e.name);
        }
        EXPECT_EQ(got, c.out);
    }
}

TEST_F(FileReq, ListsDirectoriesFirstAndDrawsTheRows)
{
    // Created out of order, so the expected listing cannot come from the order of creation.
    mkdir("zdir", 0755);
    touch("b.d64");
    touch("a.prg");
    EXPECT_EQ(step().state, req_state::open);
    EXPECT_EQ(names(), (std::vector<std::string>{ ".", "..", "zdir", "a.prg", "b.d64" }));
    EXPECT_EQ(filereq_entries()[2].kind, 0);
    EXPECT_EQ(filereq_entries()[3].kind, 1);
    /* the cursor row is on the highlight colour from x 32, the next row not */
    EXPECT_EQ(screen[24 * 320 + 32], menu_hl);
    // Rows start at y 24 and are 8 pixels high, so y 32 is the top of the second row.
    EXPECT_EQ(screen[32 * 320 + 32], menu_bg);
}

TEST_F(FileReq, KeepsTheFirst1024EntriesOfABigDirectory)
{
    mkdir("big", 0755);
    for (int i = 0; i < 1500; i++) {
        touch("big/f" + std::to_string(i));
    }
    // The 1500 files plus "." and ".." make 1502 entries, which are cut to 1024.
    file_req(screen.data(), "./big");
    EXPECT_EQ(filereq_entries().size(), 1024u);
    /* the cursor walks to the last entry and stays */
    for (int i = 0; i < 120; i++) {
        // RIGHT and LEFT move several entries at once: the 110 LEFT presses below get from 1023 to
        // 0 only if a press moves ten entries or so, as 110 * 9 is just 990.
        step(&input_right);
    }
    EXPECT_EQ(filereq_cursor(), 1023);
    step(&input_down);
    EXPECT_EQ(filereq_cursor(), 1023);
    for (int i = 0; i < 110; i++) {
        step(&input_left);
    }
    EXPECT_EQ(filereq_cursor(), 0);
    // The cursor stops at both ends and does not wrap round.
    step(&input_up);
    EXPECT_EQ(filereq_cursor(), 0);
}

TEST_F(FileReq, WalksIntoAndOutOfDirectories)
{
    // The current directory is kept as a relative path in text. "." leaves it unchanged and ".."
    // takes off the last part, so "./tmp" becomes "."; at "." there is nothing to take off, and
    // ".." is appended to give "./..".
    mkdir("tmp", 0755);
    touch("tmp/game.d64");
    EXPECT_EQ(choose("tmp").state, req_state::open);
    EXPECT_EQ(filereq_cwd(), "./tmp");
    EXPECT_EQ(choose(".").state, req_state::open);
    EXPECT_EQ(filereq_cwd(), "./tmp");
    EXPECT_EQ(choose("..").state, req_state::open);
    EXPECT_EQ(filereq_cwd(), ".");
    EXPECT_EQ(choose("..").state, req_state::open);
    EXPECT_EQ(filereq_cwd(), "./..");
    // Passing a path brings the requester back from "./.." to the test's own directory, where
    // "tmp" can be found again.
    file_req(screen.data(), ".");
    req_result_t r = choose("tmp");
    r = choose("game.d64");
    EXPECT_EQ(r.state, req_state::chosen);
    EXPECT_EQ(r.value, "./tmp/game.d64");
    EXPECT_EQ(step(&input_x).state, req_state::cancelled);
}

TEST_F(FileReq, MissingDirectoryCancels)
{
    EXPECT_EQ(file_req(screen.data(), "./nothing-here").state, req_state::cancelled);
}

TEST_F(FileReq, UnzipRunsOncePerPressAndStaysInTmp)
{
    if (!have_tool("unzip") || !have_tool("python3")) {
        GTEST_SKIP() << "unzip or python3 is not installed";
    }
    mkdir("w", 0755);
    ASSERT_EQ(std::system("cd w && python3 -c \"import zipfile\n"
                          "z = zipfile.ZipFile('game.zip', 'w')\n"
                          "z.writestr('game.d64', b'd' * 100)\n"
                          "z.close()\""),
              0);
    /* counts the runs, then hands over to the real unzip */
    mkdir("bin", 0755);
    // The script adds a line to the runs file for each start. It calls the real unzip by its full
    // path, since a search through PATH would find the script itself again.
    touch("bin/unzip", "#!/bin/sh\necho run >> \"" + dir + "/runs\"\nexec /usr/bin/unzip \"$@\"\n");
    // touch() creates a plain file, which the shell would pass over in its PATH search without the
    // execute bit.
    chmod("bin/unzip", 0755);
    std::string path = std::getenv("PATH");
    setenv("PATH", (dir + "/bin:" + path).c_str(), 1);
    // From here on relative paths start in w, so the archive is unpacked to w/tmp; the script and
    // its runs file are reached by absolute paths.
    ASSERT_EQ(chdir("w"), 0);
    step();
    choose("game.zip");
    step();
    EXPECT_EQ(names().back(), "game.zip");
    // The archive sorts after "." and "..", so the last entry is the one to stop on.
    while (filereq_cursor() < (int)names().size() - 1) {
        step(&input_down);
    }
    // The first press unpacks and moves to ./tmp. The other nine fall on the new listing and must
    // not start unzip again.
    for (int i = 0; i < 10; i++) {
        step(&input_y);
    }
    setenv("PATH", path.c_str(), 1);
    std::ifstream runs(dir + "/runs");
    int n = 0;
    for (std::string l; std::getline(runs, l);) {
        n++;
    }
    EXPECT_EQ(n, 1);
    EXPECT_EQ(filereq_cwd(), "./tmp");
    EXPECT_TRUE(exists("tmp/game.d64"));
    EXPECT_EQ(names(), (std::vector<std::string>{ ".", "..", "game.d64" }));
}

TEST_F(FileReq, ArchiveMembersNeverLeaveTmpAndFailuresAreShown)
{
    if (!have_tool("unzip") || !have_tool("python3")) {
        GTEST_SKIP() << "unzip or python3 is not installed";
    }
    mkdir("w", 0755);
    // The four backslashes in the source become two in the C string and one inside the shell's
    // double quotes, so Python reads \x03 and \x04. The file thus begins like a zip entry but
    // holds no valid archive.
    ASSERT_EQ(std::system("cd w && python3 -c \"import zipfile\n"
                          "z = zipfile.ZipFile('evil.zip', 'w')\n"
                          "z.writestr('game.d64', b'd' * 100)\n"
                          "z.writestr('../evil', b'bad')\n"
                          "z.close()\n"
                          "open('bad.zip', 'wb').write(b'PK\\\\x03\\\\x04broken' * 20)\""),
              0);
    ASSERT_EQ(chdir("w"), 0);
    struct Case {
        const char *zip;
    } cases[] = { { "bad.zip" }, { "evil.zip" } };
    for (const Case &c : cases) {
        // Each round starts again in ".", with the cursor brought down from the top to the
        // archive.
        file_req(screen.data(), ".");
        step();
        const auto &list = filereq_entries();
        int i = 0;
        while (list[(size_t)i].name != c.zip) {
            i++;
        }
        while (filereq_cursor() < i) {
            step(&input_down);
        }
        step(&input_y);
        step();
        /* unzip warns about "../" members and is reported; nothing lands outside tmp */
        EXPECT_NE(std::string(ui_error_shown()).find(c.zip), std::string::npos) << c.zip;
        // A reported failure leaves the requester where it was instead of moving to ./tmp.
        EXPECT_EQ(filereq_cwd(), ".") << c.zip;
    }
    // Unpacked from tmp, the member "../evil" would land in w, the current directory; the next
    // check covers the directory above that.
    EXPECT_FALSE(exists("evil"));
    EXPECT_FALSE(exists("../evil"));
    // The ordinary member of the same archive is still unpacked, although the archive is reported.
    EXPECT_TRUE(exists("tmp/game.d64"));
}

/* The back buffer as the LCD would show it: each palette index a grey. */
Lcd as_lcd(const std::vector<BYTE> &screen)
{
    Lcd l;
    l.rgb.resize(screen.size() * 3);
    for (size_t i = 0; i < screen.size(); i++) {
        // Indices up to 15 fit, as 15 * 16 is 240; an index of 16 would wrap to 0. Colours read
        // back from this picture are therefore 16 times the palette index.
        l.rgb[3 * i] = l.rgb[3 * i + 1] = l.rgb[3 * i + 2] = (unsigned char)(screen[i] * 16);
    }
    return l;
}

TEST_F(FileReq, LongNamesAreMarkedAndTheCursorsNameIsShownWhole)
{
    const std::string a = "openroms-testtape-c64-pal-normal.tap";
    const std::string b = "openroms-testtape-c64-pal-normal-errors.tap";
    const std::string c(70, 'z');
    // The "-errors" name is listed before the shorter one, because "-" comes before "." in byte
    // order. That is why the rows below expect b ahead of a.
    touch(a);
    touch(b);
    touch(c);
    touch("anabasis_en.d64");
    touch("x@y[1]^|z.prg");
    step();
    /* ".", "..", then the files by name */
    const struct Row {
        const char *list;       /* the row's text from x 80 */
        std::string full[2];    /* the two lines below the list with the cursor on it */
    } rows[] = {
        { "anabasis_en.d64", { "", "" } },
        { "openroms-testtape-c64-p>", { b.substr(0, 33), b.substr(33) } },
        { "openroms-testtape-c64-p>", { a.substr(0, 33), a.substr(33) } },
        { "x@y[1]^|z.prg", { "", "" } },
        { "zzzzzzzzzzzzzzzzzzzzzzz>", { c.substr(0, 33), c.substr(33, 32) + ">" } },
    };
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(rows[i].list);
        while (filereq_cursor() < i + 2) {
            step(&input_down);
        }
        // One more call without input, so the buffer is drawn with the cursor at its new place.
        step();
        Lcd lcd = as_lcd(screen);
        // The + 2 skips "." and "..": the first file is at y 40 and the fifth at y 72.
        int y = 24 + 8 * (i + 2);
        EXPECT_EQ(lcd.text(80, y, 24), rows[i].list);
        EXPECT_EQ(lcd.text(32, 224, 33), rows[i].full[0]);
        EXPECT_EQ(lcd.text(32, 232, 33), rows[i].full[1]);
        if (rows[i].list[std::strlen(rows[i].list) - 1] == '>') {
            /* the marker in reverse: its clear pixels in the text colour */
            EXPECT_EQ(lcd.cell_bg(80 + 8 * 23, y), 16u * (unsigned)menu_fg);
        }
    }
}

/* Image browser on cc1541 disks. */
class ImageReq : public FileReq {
protected:
    req_result_t browse(const std::string &image, int *flag = nullptr)
    {
        if (flag != nullptr) {
            *flag = 1;
        }
        return image_file_req(screen.data(), image.c_str());
    }
};

TEST_F(ImageReq, PicksEachFileByItsOwnName)
{
    if (!have_tool("cc1541")) {
        GTEST_SKIP() << "cc1541 is not installed";
    }
    // A PRG file: the load address 0x0801, low byte first, then three zero bytes. The explicit
    // length keeps the zeros, at which a plain C string would end.
    touch("p.prg", std::string("\x01\x08\x00\x00\x00", 5));
    ASSERT_EQ(std::system("cc1541 -q -n 'three' -i 'vz' -f 'one' -w p.prg -f 'second file' -w p.prg "
                          "-f 'c' -w p.prg three.d64 > /dev/null"),
              0);
    // The names are given to cc1541 in small letters and come back from the browser in capitals.
    const char *const want[] = { "ONE", "SECOND FILE", "C" };
    for (int pick = 0; pick < 3; pick++) {
        EXPECT_EQ(browse("three.d64").state, req_state::open);
        /* title line then three file lines, the cursor's on the highlight colour */
        EXPECT_EQ(screen[(24 + 8 * 3) * 320 + 40], menu_bg);
        // Choosing a file ends the browse, so each round opens the image afresh with the cursor on
        // the first file, and pick presses of DOWN reach the wanted one.
        for (int i = 0; i < pick; i++) {
            browse("three.d64", &input_down);
        }
        browse("three.d64");
        EXPECT_EQ(screen[(24 + 8 * pick) * 320 + 32], menu_hl);
        req_result_t r = browse("three.d64", &input_b);
        EXPECT_EQ(r.state, req_state::chosen);
        EXPECT_EQ(r.value, want[pick]);
    }
    EXPECT_EQ(browse("three.d64", &input_x).state, req_state::cancelled);
}

TEST_F(ImageReq, NamePaddingIsDrawnBlank)
{
    if (!have_tool("cc1541")) {
        GTEST_SKIP() << "cc1541 is not installed";
    }
    touch("p.prg", std::string("\x01\x08\x00\x00\x00", 5));
    ASSERT_EQ(std::system("cc1541 -q -n 'pad' -i 'vz' -f 'ab' -w p.prg pad.d64 > /dev/null"), 0);
    EXPECT_EQ(browse("pad.d64").state, req_state::open);
    Lcd lcd = as_lcd(screen);
    EXPECT_EQ(lcd.text(32, 16, 8), "0 \"PAD");
    /* no cell of the title and file lines is a solid block of the text colour */
    for (int y = 16; y <= 24; y += 8) {
        for (int x = 32; x < 32 + 8 * 33; x += 8) {
            int ink = 0;
            for (int r = 0; r < 8; r++) {
                for (int k = 0; k < 8; k++) {
                    ink += screen[(size_t)(y + r) * 320 + (size_t)(x + k)] == menu_fg;
                }
            }
            // A cell has 8 * 8 = 64 pixels, so a count of 64 means a solid block, as a padding
            // byte drawn as a glyph could give.
            EXPECT_LT(ink, 64) << "a block at x " << x << " y " << y;
        }
    }
}

TEST_F(ImageReq, EmptyImageAndNonImage)
{
    if (!have_tool("cc1541")) {
        GTEST_SKIP() << "cc1541 is not installed";
    }
    ASSERT_EQ(std::system("cc1541 -q -n 'empty' -i 'vz' empty.d64 > /dev/null"), 0);
    EXPECT_EQ(browse("empty.d64").state, req_state::open);
    // With no file to move to or choose, RIGHT, DOWN and B must leave the browser open; only X
    // ends it.
    EXPECT_EQ(browse("empty.d64", &input_right).state, req_state::open);
    EXPECT_EQ(browse("empty.d64", &input_down).state, req_state::open);
    EXPECT_EQ(browse("empty.d64", &input_b).state, req_state::open);
    EXPECT_EQ(browse("empty.d64", &input_x).state, req_state::cancelled);
    touch("notes.txt", "hello");
    // The file exists but is no disk image, and the browser gives up on the first call.
    EXPECT_EQ(browse("notes.txt").state, req_state::cancelled);
}

/* The main menu's value rows, stepped with the simulated controller. */
class MenuRows : public FileReq {
protected:
    // Runs once for the whole suite, so resources and key mappings carry over between tests. A
    // test that changes them puts them back at its end.
    static void SetUpTestSuite()
    {
        setenv("VIZO_HW", "headless", 1);
        unsetenv("VIZO_HW_SCRIPT");
        resources_init("C64");
        ASSERT_EQ(vsync_resources_init(), 0);
        ASSERT_EQ(wiz_init(8, 22025, 16, 1), 0);
        c64ui_init();
    }
    void menu(int *flag = nullptr)
    {
        if (flag != nullptr) {
            *flag = 1;
        }
        draw_prefs(screen.data());
    }
    // Goes up 26 times to reach the top from wherever the last test left the cursor, then down to
    // the row. This relies on UP stopping at the top row.
    void to_row(int row)
    {
        for (int i = 0; i < 26; i++) {
            menu(&input_up);
        }
        for (int i = 0; i < row; i++) {
            menu(&input_down);
        }
    }
};

TEST_F(MenuRows, FrameskipAndCpuSpeedStopAtTheirEnds)
{
    ASSERT_EQ(resources_set_int("RefreshRate", 0), 0);
    to_row(17);
    // Starts at a value no valid rate has, so a read that stores nothing fails the check.
    int rate = -1;
    menu(&input_left);
    resources_get_int("RefreshRate", &rate);
    EXPECT_EQ(rate, 0);
    for (int i = 0; i < 60; i++) {
        menu(&input_right);
    }
    resources_get_int("RefreshRate", &rate);
    EXPECT_EQ(rate, 50);
    to_row(24);
    // The two presses cancel out, so the register must show the starting speed of 650 MHz.
    menu(&input_right);
    menu(&input_left);
    /* 650 MHz: M = 9 * 650 / 27 = 216 in PLL0 bits 8-17 */
    EXPECT_EQ((wiz_hw->reg_read32(0xF004) >> 8) & 0x3FF, 216u);
    for (int i = 0; i < 10; i++) {
        menu(&input_right);
    }
    // Integer division: 7200 / 27 gives 266. The lower end, 300 MHz, gives exactly 100.
    EXPECT_EQ((wiz_hw->reg_read32(0xF004) >> 8) & 0x3FF, 9u * 800 / 27);
    for (int i = 0; i < 20; i++) {
        menu(&input_left);
    }
    EXPECT_EQ((wiz_hw->reg_read32(0xF004) >> 8) & 0x3FF, 9u * 300 / 27);
    resources_set_int("RefreshRate", 1);
}

TEST_F(MenuRows, KeymappingAssignsButtonsToDirections)
{
    mapped_up = mapped_down = 0;
    to_row(13);
    // B opens the key mapping menu with the cursor on the row for up; the row for down is next.
    // There A, Y and X are assigned to the row, so X does not cancel, and START clears it.
    menu(&input_b);
    menu(&input_a);
    EXPECT_EQ(mapped_up, WIZ_A);
    menu(&input_down);
    menu(&input_y);
    EXPECT_EQ(mapped_down, WIZ_Y);
    menu(&input_x);
    EXPECT_EQ(mapped_down, WIZ_X);
    menu(&input_start);
    EXPECT_EQ(mapped_down, 0);
    /* LEFT leaves; the main menu does not assign */
    menu(&input_left);
    menu(&input_a);
    // Nothing in menu() lowers a flag, so A is released by hand before the next call.
    input_a = 0;
    menu(&input_up);
    menu(&input_x);
    input_x = 0;
    EXPECT_EQ(mapped_up, WIZ_A);
    EXPECT_EQ(mapped_down, 0);
    mapped_up = 0;
}

/* The title names the button that clears a row; that button, pressed on the
   handheld, clears it. */
TEST_F(MenuRows, KeymappingTitleNamesTheButtonThatClearsARow)
{
    mapped_up = 0;
    to_row(13);
    menu(&input_b);
    menu(&input_a);
    ASSERT_EQ(mapped_up, WIZ_A);
    Lcd lcd;
    lcd.rgb.resize(320 * 240 * 3);
    for (size_t i = 0; i < screen.size(); i++) {
        lcd.rgb[3 * i] = lcd.rgb[3 * i + 1] = lcd.rgb[3 * i + 2] = screen[i];
    }
    const std::string title = lcd.text(32, 16, 32);
    const std::string head = "KEYMAPPING MENU -- (", tail = "=reset)";
    ASSERT_EQ(title.compare(0, head.size(), head), 0) << title;
    // The title must leave at least one character for the button name. This also keeps the
    // unsigned subtraction on the next line from wrapping.
    ASSERT_GT(title.size(), head.size() + tail.size()) << title;
    ASSERT_EQ(title.compare(title.size() - tail.size(), tail.size(), tail), 0) << title;
    // What remains between head and tail: a title filling all 32 cells would leave 32 - 20 - 7 = 5
    // characters.
    const std::string button = title.substr(head.size(), title.size() - head.size() - tail.size());
    ASSERT_EQ(wiz_sim_button(button.c_str(), 1), 0) << "no button " << button;
    // The press goes through the handheld's own polling and not straight into an input flag. It is
    // released and polled again before the menu runs, so the press has to last until the menu
    // reads it.
    gp2x_poll_input();
    wiz_sim_button(button.c_str(), 0);
    gp2x_poll_input();
    menu();
    EXPECT_EQ(mapped_up, 0) << button << " did not clear the row";
    // Leaves the key mapping menu, so that a later test starts from the main menu.
    menu(&input_left);
}

} // namespace
