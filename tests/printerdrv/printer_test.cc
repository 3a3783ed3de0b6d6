/*
 * Printers: the slots' layers through the bus device functions and the
 * user-port lines, with synthetic character ROMs; pages read back from the
 * text picture or the BMP file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "c64/c64mem.h"
#include "c64_harness.h"
#include "gfxoutputdrv/gfxoutput.h"
#include "kbdbuf.h"
#include "log.h"
#include "printerdrv/printer-parts.h"
#include "printerdrv/printer.h"
#include "resources.h"
#include "serial/serial.h"

namespace fs = std::filesystem;

namespace {

// Clock at which the user-port program is copied into memory and started from the keyboard buffer.
// That test runs for another 400000 cycles after this point.
constexpr CLOCK BOOT_CLK = 2955744;

// Stays empty until the first SetUp that gets a machine, so it also tells SetUp whether the ROMs
// are still to be written and TearDown whether there is anything to undo.
fs::path workdir;

// A file that cannot be opened gives an empty string, so a missing output shows up as a failed
// comparison in the test.
std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A final line feed adds no extra line, while a last piece without one is kept. Empty lines in
// between stay, because the tests count them as dot rows: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < s.size()) {
        size_t nl = s.find('\n', at);
        if (nl == std::string::npos) {
            out.push_back(s.substr(at));
            break;
        }
        out.push_back(s.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

/* Glyph g of the synthetic MPS-803 ROM, row y (bits 7-2 the six columns). */
BYTE mps_row(int g, int y)
{
    // Column c of a glyph is bit 7 - c. Glyph 0, row 1 gives 37 & $fc = $24, which is bits 5 and
    // 2, so dots in columns 2 and 5.
    return (BYTE)(((g * 7 + y) * 37 + g) & 0xfc);
}

void write_file(const fs::path &p, const std::vector<BYTE> &data)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
}

/* NL-10 ROM: signature, and draft glyphs that fire the top pin in one
   column each ($41 and $40 column 0, $10 column 5, $20 blank). */
std::vector<BYTE> nl10_rom()
{
    std::vector<BYTE> rom(32768, 0);
    // The text is 19 characters long. The copy below leaves out the closing zero, and the byte
    // behind the text is set to $ff instead.
    const char sig[] = "STAR NL-10C VER 1.1";
    std::memcpy(&rom[15484], sig, 19);
    rom[15484 + 19] = 0xff;
    for (int g = 0; g < 256; g++) {
        // Glyphs are 12 bytes apart: one leading byte, then the dot columns. Column c of glyph g
        // is therefore at 12 * g + 1 + c, as the three lines after the loop use it.
        rom[12 * g] = 0x8b;
    }
    rom[12 * 0x41 + 1] = 0x80;
    rom[12 * 0x40 + 1] = 0x80;
    rom[12 * 0x10 + 1 + 5] = 0x80;
    return rom;
}

struct bmp_page {
    int width = 0, height = 0, bpp = 0;
    std::vector<std::string> rows;
};

// Failure shows in the result. A file shorter than 54 bytes leaves all sizes 0; one that is not 1
// bit deep or lacks pixel data keeps the sizes from its header but has no rows. Tests must check
// the height or the row count before they index rows.
bmp_page read_bmp(const fs::path &p)
{
    bmp_page b;
    std::string s = slurp(p);
    if (s.size() < 54) {
        return b;
    }
    // The casts to BYTE matter where char is signed: a byte of $80 or more would otherwise extend
    // its sign into the higher bytes.
    auto le32 = [&s](size_t at) {
        return (int)((BYTE)s[at] | ((BYTE)s[at + 1] << 8) | ((BYTE)s[at + 2] << 16)
                     | ((unsigned)(BYTE)s[at + 3] << 24));
    };
    b.width = le32(18);
    b.height = le32(22);
    b.bpp = (BYTE)s[28];
    size_t off = (size_t)le32(10);
    // BMP rows are padded to 4 bytes. 480 dots take (480 + 31) / 32 * 4 = 60 bytes, and 2432 dots
    // take 304.
    size_t row = (size_t)((b.width * b.bpp + 31) / 32 * 4);
    if (b.bpp != 1 || s.size() < off + row * (size_t)b.height) {
        return b;
    }
    for (int y = 0; y < b.height; y++) {
        // The file stores the bottom row first, so row 0 of the result comes from the end of the
        // pixel data.
        const char *r = &s[off + row * (size_t)(b.height - 1 - y)];
        std::string line((size_t)b.width, ' ');
        for (int x = 0; x < b.width; x++) {
            // The leftmost dot is the highest bit of its byte, and a clear bit is a printed dot.
            if (!(((BYTE)r[x / 8] >> (7 - (x & 7))) & 1)) {
                line[(size_t)x] = '*';
            }
        }
        b.rows.push_back(line);
    }
    return b;
}

/* The page files in the current folder, in page order (numbers go on
   across jobs of one run). */
std::vector<std::string> pages()
{
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(".")) {
        std::string n = e.path().filename().string();
        if (n.size() > 4 && n.substr(n.size() - 4) == ".bmp") {
            out.push_back(n);
        }
    }
    std::sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) {
        // Shorter names sort first, so page 100 follows page 99. Plain text order would put it
        // before.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return out;
}

serial_t *unit(unsigned int u)
{
    return serial_device_get(u);
}

void open_ch(unsigned int u, unsigned int sa)
{
    unit(u)->openf(nullptr, nullptr, 0, sa, nullptr);
}

void close_ch(unsigned int u, unsigned int sa)
{
    unit(u)->closef(nullptr, sa);
}

// Sends through the device's put function without opening the channel, so a caller that wants an
// open channel must call open_ch first. The auto-open test relies on this.
void send(unsigned int u, const std::vector<BYTE> &bytes, unsigned int sa = 0)
{
    for (BYTE b : bytes) {
        unit(u)->putf(nullptr, b, sa);
    }
}

std::vector<BYTE> bytes(const std::string &s)
{
    return std::vector<BYTE>(s.begin(), s.end());
}

// Machine, ROM files and resources are shared by all tests of the fixture, while each test gets a
// folder of its own as current directory. TearDown must therefore put back whatever a test changed
// in the resources it lists; other settings, such as Directory, are up to the test itself.
class Printer : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!harness_machine(&why)) {
            GTEST_SKIP() << why;
        }
        // Done once per run. The ROM files have to exist and Directory has to point at them before
        // the two driver init calls, which fail without their ROM.
        if (workdir.empty()) {
            workdir = fs::temp_directory_path() / ("printertest" + std::to_string(::getpid()));
            fs::create_directories(workdir / "roms");
            std::vector<BYTE> mps(3584);
            for (int g = 0; g < 512; g++) {
                for (int y = 0; y < 7; y++) {
                    mps[(size_t)(g * 7 + y)] = mps_row(g, y);
                }
            }
            write_file(workdir / "roms" / "mps803", mps);
            write_file(workdir / "roms" / "nl10-cbm", nl10_rom());
            // Another test in the same program may have registered the graphics drivers already,
            // so they are only set up when BMP is not known yet.
            if (gfxoutput_get_driver("BMP") == nullptr) {
                gfxoutput_early_init();
                gfxoutput_init();
            }
            std::string dirs = (workdir / "roms").string() + ":" + VIZO_SOURCE_DIR + "/data";
            resources_set_string("Directory", dirs.c_str());
            ASSERT_EQ(drv_mps803_init(), 0);
            ASSERT_EQ(drv_nl10_init(), 0);
        }
        // The outputs write to relative names such as print.dump, and pages() lists the current
        // directory. A folder per test keeps appended files and page lists apart.
        job = workdir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(job);
        ASSERT_EQ(::chdir(job.c_str()), 0);
        resources_set_int("Printer4", 1);
        resources_set_int("Printer5", 1);
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp. With no machine the folder name is still
        // empty, and the devices must not be touched.
        if (!workdir.empty()) {
            for (unsigned int u : { 4u, 5u }) {
                if (unit(u) != nullptr && unit(u)->closef != nullptr) {
                    close_ch(u, 0);
                }
            }
            resources_set_int("PrinterUserport", 0);
            // An output can still be open after its channel was closed, as the NL-10 tests show by
            // closing it themselves. It is closed here before the drivers and outputs go back to
            // their defaults, so no test inherits a half-filled page.
            for (unsigned int prnr = 0; prnr < PRINTER_SLOTS; prnr++) {
                if (output_select_is_open(prnr)) {
                    output_select_close(prnr);
                }
            }
            for (const char *s : { "Printer4Driver", "Printer5Driver", "PrinterUserportDriver" }) {
                resources_set_string(s, "ascii");
            }
            for (const char *s : { "Printer4Output", "Printer5Output", "PrinterUserportOutput" }) {
                resources_set_string(s, "text");
            }
            for (const char *s : { "Printer4TextDevice", "Printer5TextDevice",
                                   "PrinterUserportTextDevice" }) {
                resources_set_int(s, 0);
            }
            resources_set_string("PrinterTextDevice1", "print.dump");
            drv_nl10_reset();
            ASSERT_EQ(::chdir(workdir.c_str()), 0);
        }
    }
    /* Slot 0 with the given driver and output, a fresh job on channel sa. */
    void job_on(const char *driver, const char *output, unsigned int sa = 0)
    {
        ASSERT_EQ(resources_set_string("Printer4Driver", driver), 0);
        ASSERT_EQ(resources_set_string("Printer4Output", output), 0);
        open_ch(4, sa);
    }
    fs::path job;
};

TEST_F(Printer, BasicJobsOnUnitFourAppendToTheDumpFileAndAutoOpenOnce)
{
    // No open_ch before the send: the first byte has to open the printer. One log line for six
    // bytes shows that the other five found it open.
    std::string log = harness_log_of([] {
        send(4, bytes("HELLO\r"));
        close_ch(4, 0);
    });
    EXPECT_EQ(log, "Serial Interface: Auto-opening printer #4.\n");
    open_ch(4, 0);
    send(4, bytes("WORLD\r"));
    close_ch(4, 0);
    EXPECT_EQ(slurp("print.dump"), "HELLO\rWORLD\r");
    EXPECT_EQ(unit(4)->getf(nullptr, nullptr, 0), 0x80);
}

TEST_F(Printer, TextDevicesAreChosenPerSlotAndSharedSlotsKeepEachOthersBytes)
{
    ASSERT_EQ(resources_set_int("Printer4TextDevice", 1), 0);
    // Values on both sides of the range must be refused and must leave the 1 chosen above in
    // place.
    for (int bad : { 3, -1 }) {
        EXPECT_EQ(resources_set_int("Printer4TextDevice", bad), -1);
    }
    int dev = -1;
    resources_get_int("Printer4TextDevice", &dev);
    EXPECT_EQ(dev, 1);
    open_ch(4, 0);
    send(4, bytes("PIPE"));
    close_ch(4, 0);
    // The bar is just part of the name here: the bytes land in a file called "|lpr" in the job
    // folder.
    EXPECT_EQ(slurp("|lpr"), "PIPE");

    resources_set_int("Printer4TextDevice", 0);
    open_ch(4, 0);
    // Both slots now use text device 0 and so the same file. Closing slot 4 must not close it for
    // slot 5, which still has "5B" to write.
    open_ch(5, 0);
    send(4, bytes("4A"));
    send(5, bytes("5A"));
    close_ch(4, 0);
    send(5, bytes("5B"));
    close_ch(5, 0);
    EXPECT_EQ(slurp("print.dump"), "4A5A5B");
}

TEST_F(Printer, UnknownNamesAreRefusedAndRunTimeTypeTwoAttachesNothing)
{
    EXPECT_EQ(resources_set_string("Printer4Driver", "epson"), -1);
    EXPECT_EQ(resources_set_string("Printer4Output", "pdf"), -1);
    const char *v = nullptr;
    resources_get_string("Printer4Driver", &v);
    EXPECT_STREQ(v, "ascii");
    resources_get_string("Printer4Output", &v);
    EXPECT_STREQ(v, "text");
    EXPECT_EQ(resources_set_int("Printer4", 3), -1);

    ASSERT_EQ(resources_set_int("Printer5", 0), 0);
    EXPECT_EQ(unit(5)->inuse, 0);
    // Type 2 is accepted as a setting, but unlike type 1 it leaves the unit not in use.
    ASSERT_EQ(resources_set_int("Printer5", 2), 0);
    EXPECT_EQ(unit(5)->inuse, 0);
    ASSERT_EQ(resources_set_int("Printer5", 1), 0);
    EXPECT_NE(unit(5)->inuse, 0);
}

TEST_F(Printer, SwitchingDriverMidJobLeavesTheOldPageComplete)
{
    job_on("mps803", "graphics");
    send(4, bytes("AB\r"));
    // The change of driver has to finish the old page. "AB" fills only one text line, yet the file
    // must already be 594 rows high while the job is still open.
    ASSERT_EQ(resources_set_string("Printer4Driver", "ascii"), 0);
    ASSERT_EQ(pages().size(), 1u);
    bmp_page p = read_bmp(pages()[0]);
    EXPECT_EQ(p.width, 480);
    ASSERT_EQ(p.height, 594);
    EXPECT_NE(p.rows[0].find('*'), std::string::npos);
    /* The job goes on with the new driver, on the next page. */
    send(4, bytes(std::string(10, '\n')));
    close_ch(4, 0);
    ASSERT_EQ(pages().size(), 2u);
    EXPECT_EQ(read_bmp(pages()[1]).height, 594);
}

/* MPS-803 dot lines, read from the text picture (7 rows of 480 per line). */
struct mps_case {
    const char *what;
    std::vector<BYTE> in;
    /* column, expected column pattern: glyph g column c (or -1: 7 dots, -2: none) */
    std::vector<std::array<int, 3>> cols;
};

// Packs one column of the first seven rows into bits, with the top row in bit 0. The caller must
// have checked that there are seven rows and that they reach the column.
int mps_col(const std::vector<std::string> &rows, int col)
{
    int bits = 0;
    for (int y = 0; y < 7; y++) {
        if (rows[(size_t)y][(size_t)col] == '*') {
            bits |= 1 << y;
        }
    }
    return bits;
}

// Packs a ROM glyph column the same way as mps_col, so the two results can be compared directly.
int glyph_col(int g, int c)
{
    int bits = 0;
    for (int y = 0; y < 7; y++) {
        if ((mps_row(g, y) >> (7 - c)) & 1) {
            bits |= 1 << y;
        }
    }
    return bits;
}

TEST_F(Printer, Mps803DrawsGlyphsPositionsAndBitImages)
{
    // A glyph is 6 columns wide, so tab 10 starts at 60; the escape form counts dots, 1 * 256 + 44
    // = 300. Double width prints each column twice, so glyph column 5 lands in 10 and 11. In the
    // bit image 127 lacks bit 7 and adds no column: $81 comes right after 255, in column 1, with
    // only the bottom dot. The clipped A starts at 79 * 6 = 474 and would need 12 columns, but
    // only 6 are left, so 479 shows glyph column 2.
    const std::vector<mps_case> cases = {
        { "A at column 0", { 'A', 13 }, { { 0, 65, 0 }, { 5, 65, 5 }, { 6, -2, 0 } } },
        { "double width", { 14, 'A', 15, 13 }, { { 0, 65, 0 }, { 1, 65, 0 }, { 10, 65, 5 }, { 11, 65, 5 } } },
        { "tab 10", { 16, '1', '0', 'X', 13 }, { { 59, -2, 0 }, { 60, 88, 0 }, { 65, 88, 5 } } },
        { "escape tab 300", { 27, 16, 1, 44, 'X', 13 }, { { 300, 88, 0 } } },
        { "bit image", { 8, 255, 127, 0x81, 15, 13 }, { { 0, -1, 0 }, { 1, -3, 1 }, { 2, -2, 0 } } },
        /* The repeat count stays until the next 26: cleared at the end. */
        { "repeat", { 8, 26, 3, 255, 128, 255, 128, 255, 15, 13, 26, 0 },
          { { 0, -1, 0 }, { 5, -1, 0 }, { 19, -1, 0 }, { 18, -2, 0 }, { 20, -2, 0 } } },
        { "business after 145", { 145, 'A', 13, 'A', 13 }, { { 0, 256 + 65, 0 } } },
        { "reverse", { 18, 'A', 146, 13 }, { { 0, 1065, 0 } } },
        { "late glyph clipped", { 16, '7', '9', 14, 'A', 15, 13 }, { { 474, 65, 0 }, { 479, 65, 2 } } },
    };
    for (const mps_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Text output appends to its file, so each case writes to one of its own and the rows
        // checked start with that case.
        resources_set_string("PrinterTextDevice1", (std::string(c.what) + ".txt").c_str());
        job_on("mps803", "text");
        send(4, c.in);
        close_ch(4, 0);
        std::vector<std::string> rows = lines_of(slurp(std::string(c.what) + ".txt"));
        ASSERT_GE(rows.size(), 7u);
        for (const std::string &r : rows) {
            // A row is either the full 480 dots or empty; the empty ones are the spacing between
            // text lines.
            ASSERT_EQ(r.size() == 480 || r.empty(), true);
        }
        for (const auto &want : c.cols) {
            int got = mps_col(rows, want[0]);
            int g = want[1];
            // Two codes go beyond the struct's comment: -3 stands for the bottom dot alone, and
            // 1000 or more for a reversed glyph, so 1065 is glyph 65 with its seven dots inverted.
            // Glyphs from 256 on are the second character set.
            int expect = g == -1 ? 0x7f : g == -2 ? 0 : g == -3 ? 0x40 : g >= 1000 ? (~glyph_col(g - 1000, want[2]) & 0x7f) : glyph_col(g, want[2]);
            EXPECT_EQ(got, expect) << "column " << want[0];
        }
    }
}

TEST_F(Printer, Mps803LineHeightsAndBusinessModeEndAtReturn)
{
    // Channel 7 starts the job in the second character set. The return ends that, so the second A
    // must come from the first set.
    job_on("mps803", "text", 7);
    send(4, { 'A', 13, 'A', 13, 8, 255, 10, 15 });
    close_ch(4, 0);
    std::vector<std::string> rows = lines_of(slurp("print.dump"));
    // A text line takes 7 dot rows and 3 of spacing, a bit image line only 7, so images can join
    // without a gap. Two text lines and one image line make 27 rows.
    ASSERT_EQ(rows.size(), 10u + 10u + 7u);
    EXPECT_EQ(mps_col(rows, 0), glyph_col(256 + 65, 0));
    std::vector<std::string> second(rows.begin() + 10, rows.end());
    EXPECT_EQ(mps_col(second, 0), glyph_col(65, 0));
    EXPECT_TRUE(rows[7].empty());
}

TEST_F(Printer, GraphicsPagesAre594RowsNumberedOnAndPaddedAtClose)
{
    job_on("mps803", "graphics");
    /* 59 text lines of 10 rows, then 4 rows more: row 595 opens page 02. */
    for (int i = 0; i < 59; i++) {
        send(4, { 'A', 13 });
    }
    EXPECT_EQ(pages().size(), 1u);
    // The text lines used 590 rows. Of the 7 rows in this band, 4 fill page one and 3 go to the
    // next page, whose file must appear while the job is still open.
    send(4, { 8, 255, 10, 15 });
    EXPECT_EQ(pages().size(), 2u);
    close_ch(4, 0);
    ASSERT_EQ(pages().size(), 2u);
    const std::string first = pages()[0];
    EXPECT_EQ(first.substr(0, 10), "print.dump");
    bmp_page p1 = read_bmp(first);
    ASSERT_EQ(p1.height, 594);
    EXPECT_EQ(p1.width, 480);
    EXPECT_EQ(p1.bpp, 1);
    EXPECT_EQ(mps_col(p1.rows, 0), glyph_col(65, 0));
    bmp_page p2 = read_bmp(pages()[1]);
    ASSERT_EQ(p2.height, 594);
    // Rows 0 to 2 hold the rest of the band. Row 6 is already padding, which closing the channel
    // adds down to row 593.
    EXPECT_EQ(p2.rows[0][0], '*');
    EXPECT_EQ(p2.rows[6][0], ' ');
    EXPECT_EQ(p2.rows[593], std::string(480, ' '));
    /* A second job goes on with page 03. */
    open_ch(4, 0);
    send(4, { 'A', 13 });
    close_ch(4, 0);
    ASSERT_EQ(pages().size(), 3u);
    // The page number follows the 10 characters of "print.dump". Only the difference is checked,
    // because earlier tests in the same run have already used up numbers.
    int n1 = std::stoi(first.substr(10)), n3 = std::stoi(pages()[2].substr(10));
    EXPECT_EQ(n3, n1 + 2);
}

/* An output that only measures what a driver sends: the sheet size it
   opens with, the dot rows (bytes up to each line feed) and the rows that
   do not fit the sheet or hold other bytes than dots and blanks. */
struct sheet_measure {
    // The row string collects bytes until a line feed, and only then is the row judged and
    // counted.
    unsigned int cols = 0, page_rows = 0;
    size_t rows = 0, dots = 0, bad_rows = 0;
    std::string first_bad;
    std::string row;
};

// Global because the output functions get nothing but the slot number. It can measure one job at a
// time, and opening does not clear the counts, so a test has to reset it before each job.
sheet_measure sheet;

int sheet_open(unsigned int prnr, output_parameter_t *p)
{
    (void)prnr;
    sheet.cols = p->maxcol;
    sheet.page_rows = p->maxrow;
    return 0;
}

void sheet_close(unsigned int prnr)
{
    (void)prnr;
}

int sheet_putc(unsigned int prnr, BYTE b)
{
    (void)prnr;
    if (b != 10) {
        sheet.row.push_back((char)b);
        return 0;
    }
    // An empty row is allowed, since line spacing is sent as bare line feeds. Any other row must
    // have exactly the width the driver asked for at opening.
    bool fits = sheet.row.empty() || sheet.row.size() == sheet.cols;
    bool dots_only = sheet.row.find_first_not_of("* ") == std::string::npos;
    if (!fits || !dots_only) {
        // Only the first bad row is described, which keeps the message short when a whole stream
        // goes wrong.
        if (sheet.bad_rows++ == 0) {
            sheet.first_bad = "row " + std::to_string(sheet.rows) + ": " + std::to_string(sheet.row.size())
                              + " bytes" + (dots_only ? "" : ", not only dots and blanks");
        }
    }
    sheet.dots += (size_t)std::count(sheet.row.begin(), sheet.row.end(), '*');
    sheet.rows++;
    sheet.row.clear();
    return 0;
}

int sheet_getc(unsigned int prnr, BYTE *b)
{
    (void)prnr;
    (void)b;
    return 0;
}

int sheet_flush(unsigned int prnr)
{
    (void)prnr;
    return 0;
}

TEST_F(Printer, RandomByteStreamsStayInsideTheLineAndBand)
{
    // The registration outlives the test, so a repeated run in the same process must not add the
    // output again. The table is static as well, so the pointer handed over stays valid.
    static bool registered;
    if (!registered) {
        registered = true;
        static const output_select_t measure = { "sheet", sheet_open, sheet_close, sheet_putc, sheet_getc,
                                                 sheet_flush };
        output_select_register(&measure);
    }
    struct driver_case {
        const char *name;
        int bytes;
        unsigned int cols, page_rows;
    };
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (const driver_case &d : { driver_case{ "mps803", 60000, 480, 594 }, driver_case{ "nl10", 3000, 2432, 3172 } }) {
        SCOPED_TRACE(d.name);
        const bool nl10 = std::strcmp(d.name, "nl10") == 0;
        std::vector<BYTE> stream;
        while ((int)stream.size() < d.bytes) {
            BYTE b = (BYTE)rng();
            /* Form feeds and vertical tabs would make a page each. */
            if (!(nl10 && (b == 12 || b == 11))) {
                stream.push_back(b);
            }
        }

        /* Every dot row fits the sheet; the NL-10 pads its last page at a
           form feed, so the rows then fill whole pages. */
        sheet = sheet_measure{};
        job_on(d.name, "sheet");
        send(4, stream);
        // The form feed has to come before the closes, while the output can still take the rows
        // that fill the last page.
        if (nl10) {
            driver_select_formfeed(0);
        }
        close_ch(4, 0);
        output_select_close(0);
        EXPECT_EQ(sheet.cols, d.cols);
        EXPECT_EQ(sheet.page_rows, d.page_rows);
        EXPECT_EQ(sheet.bad_rows, 0u) << sheet.first_bad;
        EXPECT_GT(sheet.dots, 0u);
        // Bytes after the last line feed were never counted as a row, so the checks above would
        // miss them.
        EXPECT_TRUE(sheet.row.empty()) << sheet.row.size() << " bytes after the last line feed";
        if (nl10) {
            EXPECT_EQ(sheet.rows % d.page_rows, 0u) << sheet.rows << " rows";
        }

        /* The same stream as pages: every one a whole 1-bit BMP of the sheet. */
        std::vector<std::string> before = pages();
        job_on(d.name, "graphics");
        send(4, stream);
        close_ch(4, 0);
        output_select_close(0);
        std::vector<std::string> now = pages();
        EXPECT_GT(now.size(), before.size());
        for (const std::string &page : now) {
            // The folder still holds the pages of the driver tested before, which have another
            // size. Only files that were not there before this job are measured.
            if (std::find(before.begin(), before.end(), page) != before.end()) {
                continue;
            }
            bmp_page b = read_bmp(page);
            EXPECT_EQ(b.width, (int)d.cols) << page;
            EXPECT_EQ(b.height, (int)d.page_rows) << page;
            EXPECT_EQ(b.bpp, 1) << page;
            EXPECT_EQ(b.rows.size(), (size_t)d.page_rows) << page << ": the file is short";
        }
    }
}

/* NL-10: the top row of the first printed band, as a list of dot columns. */
std::vector<int> nl10_top_dots(const std::string &file)
{
    // Blank rows above the print are skipped, and the search stops after the first row with a dot,
    // so the result does not depend on how far down the band starts.
    std::vector<int> xs;
    for (const std::string &r : lines_of(slurp(file))) {
        if (r.find('*') == std::string::npos) {
            continue;
        }
        for (size_t x = 0; x < r.size(); x++) {
            if (r[x] == '*') {
                xs.push_back((int)x);
            }
        }
        break;
    }
    return xs;
}

TEST_F(Printer, Nl10PitchesAdvanceByTheirWidths)
{
    // With chars at 0 a single @ is printed instead of a run of A, which is how the national
    // variants are tested.
    struct pitch_case {
        const char *what;
        std::vector<BYTE> setup;
        int chars;
        std::vector<int> dots;
    };
    // Printing starts at dot 16. Pica advances 30 dots and elite 25; condensed advances 17.5, so
    // the steps are 18 and then 17. Double width moves 60 dots and shows the single pin twice, 5
    // dots apart. Variant 2 replaces @ with glyph $10, whose pin is in column 5; variant 0, and a
    // number with no variant behind it, keep the normal @ with its pin in column 0.
    const std::vector<pitch_case> cases = {
        { "pica", {}, 2, { 16, 46 } },
        { "elite", { 27, 'M' }, 2, { 16, 41 } },
        { "condensed", { 27, '!', 4 }, 3, { 16, 34, 51 } },
        { "double", { 14 }, 2, { 16, 21, 76, 81 } },
        { "variant past the table", { 27, ']', 1, 27, 'R', 200 }, 0, { 16 } },
        /* Column 5 is odd: a block two pixels wide. */
        { "national variant 2", { 27, ']', 1, 27, 'R', 2 }, 0, { 16 + 12, 16 + 13 } },
        { "back to variant 0", { 27, ']', 1, 27, 'R', 0 }, 0, { 16 } },
    };
    for (const pitch_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = std::string(c.what) + ".txt";
        resources_set_string("PrinterTextDevice1", file.c_str());
        // Pitch and variant stay set in the driver, so without the reset each case would start
        // with the modes of the one before.
        drv_nl10_reset();
        job_on("nl10", "text");
        send(4, c.setup);
        if (c.chars == 0) {
            send(4, { '@' });
        }
        for (int i = 0; i < c.chars; i++) {
            send(4, { 'A' });
        }
        send(4, { 13 });
        // The file is read while the output is still open, so buffered rows must be written out
        // first.
        output_select_flush(0);
        EXPECT_EQ(nl10_top_dots(file), c.dots);
        close_ch(4, 0);
        output_select_close(0);
    }
}

TEST_F(Printer, Nl10PagesAre3172RowsAndHostileSequencesFinish)
{
    job_on("nl10", "graphics");
    send(4, { 'A', 13 });
    /* A macro that plays itself, a zero line spacing with a bottom margin,
       a left margin far past the band, a bit image at the right edge. */
    send(4, { 27, '+', 27, '+', 1, 30 });
    send(4, { 27, '+', 1 });
    send(4, { 27, '3', 0, 27, 'N', 6, 'A', 'A' });
    send(4, { 27, '2', 27, 'l', 255, 'A', 'A', 13 });
    send(4, { 27, 'l', 0, 27, 16, 1, 223, 27, '*', 1, 10, 0 });
    // These are the ten columns announced by the 10, 0 above. With fewer, the image would swallow
    // the start of the next sequence.
    send(4, std::vector<BYTE>(10, 0xff));
    send(4, { 27, 'h', 2, 14, 'A', 'A', 'A', 13 });
    close_ch(4, 0);
    // Closing the channel does not end an NL-10 page; the form feed fills it up to 3172 rows. A
    // single page shows that none of the sequences above ran the paper on.
    printer_formfeed(0);
    ASSERT_EQ(pages().size(), 1u);
    bmp_page p = read_bmp(pages()[0]);
    EXPECT_EQ(p.width, 2432);
    ASSERT_EQ(p.height, 3172);
    EXPECT_EQ(p.bpp, 1);
    // The first A was sent before the odd sequences, so its pin must still be at row 2, column 16,
    // with nothing above it.
    EXPECT_EQ(p.rows[0], std::string(2432, ' '));
    EXPECT_EQ(p.rows[1], std::string(2432, ' '));
    EXPECT_EQ(p.rows[2][16], '*');
}

TEST_F(Printer, Nl10OnTheUserPortAndWithoutItsRom)
{
    ASSERT_EQ(resources_set_string("PrinterUserportDriver", "nl10"), 0);
    ASSERT_EQ(resources_set_int("PrinterUserport", 1), 0);
    // A byte is printed when the strobe goes from 4 to 0, so the data has to be set before that.
    for (BYTE b : { (BYTE)'A', (BYTE)13 }) {
        printer_userport_write_data(b);
        printer_userport_write_strobe(4);
        printer_userport_write_strobe(0);
    }
    output_select_flush(2);
    EXPECT_EQ(nl10_top_dots("print.dump"), std::vector<int>{ 16 });
    resources_set_int("PrinterUserport", 0);
    output_select_close(2);

    std::string dirs = std::string(VIZO_SOURCE_DIR) + "/data";
    resources_set_string("Directory", dirs.c_str());
    // The list now lacks the folder with the synthetic ROM, so loading fails. The driver must
    // still print: the file gets rows, but they hold no dots.
    EXPECT_EQ(drv_nl10_init(), -1);
    resources_set_string("PrinterTextDevice1", "blank.txt");
    job_on("nl10", "text");
    send(4, { 'A', 13 });
    output_select_flush(0);
    std::string page = slurp("blank.txt");
    EXPECT_FALSE(page.empty());
    EXPECT_EQ(page.find('*'), std::string::npos);
    close_ch(4, 0);
    output_select_close(0);
    // Later tests need the ROM again, so the folder goes back into the list before the driver is
    // loaded a second time.
    dirs = (workdir / "roms").string() + ":" + dirs;
    resources_set_string("Directory", dirs.c_str());
    EXPECT_EQ(drv_nl10_init(), 0);
}

// The busy callback is a plain function and cannot carry a counter of its own. Each test that uses
// it has to set this to 0 first.
unsigned int busy_pulses;

void count_busy(unsigned int b)
{
    busy_pulses += b ? 1 : 0;
}

TEST_F(Printer, UserPortStrobeEdgesPrintOnceEach)
{
    busy_pulses = 0;
    // The machine's own callback is kept and put back at the end, since the next test needs the
    // real busy line to reach the C64.
    auto machine_busy = printer_userport_set_busy_func(count_busy);
    ASSERT_EQ(resources_set_int("PrinterUserport", 1), 0);
    printer_userport_write_data('X');
    printer_userport_write_strobe(4);
    printer_userport_write_strobe(0);
    printer_userport_write_strobe(0);
    // The strobe is already low, so writing 0 again is no edge. Y is never printed, and neither X
    // nor the busy pulse is repeated.
    printer_userport_write_data('Y');
    printer_userport_write_strobe(0);
    resources_set_int("PrinterUserport", 0);
    printer_userport_set_busy_func(machine_busy);
    EXPECT_EQ(slurp("print.dump"), "X");
    EXPECT_EQ(busy_pulses, 1u);
}

TEST_F(Printer, UserPortProgramSeesOneFlagPerByte)
{
    std::string prg = slurp(std::string(VIZO_PRG_DIR) + "/printerdrv/userport.prg");
    // The first two bytes of the file are its load address, so anything shorter than 3 bytes holds
    // no code. A file that is not there reads as empty and ends up here too.
    if (prg.size() < 3) {
        GTEST_SKIP() << "userport.prg was not built (cc65 missing)";
    }
    ASSERT_EQ(resources_set_int("PrinterUserport", 1), 0);
    harness_powerup_and_run(-1, BOOT_CLK + 400000, { { BOOT_CLK, [prg]() {
        // The load address is skipped and the code goes to $0801, which is the 2049 in the SYS
        // command.
        std::memcpy(mem_ram + 0x0801, prg.data() + 2, prg.size() - 2);
        kbdbuf_feed("SYS2049\r");
    } } });
    resources_set_int("PrinterUserport", 0);
    EXPECT_EQ(mem_ram[0x02a8], 0xff);
    // Six is the number of bytes in "HELLO" plus the return, one flag for each.
    EXPECT_EQ(mem_ram[0x02a7], 6);
    EXPECT_EQ(slurp("print.dump"), "HELLO\r");
}

} // namespace
