/*
 * The genuine 1571 DOS on unit 8: the power-on message in 1541 mode, and in
 * double-sided mode a file from side 1, a double-sided format and a SAVE.
 */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "arch/unix/gp2x/gp2x.h"
#include "attach.h"
#include "c64_harness.h"
#include "drive_machine/typing.h"
#include "resources.h"
#include "testfiles.h"

using namespace disktest;
using namespace drivetyping;

namespace {

// Builds the machine on the first call and remembers the outcome, so that later tests skip with
// the same reason instead of trying again. A cached success does not look at the drive type again,
// so a test that changes unit 8 must put the 1571 back.
bool machine_with_1571(std::string *why)
{
    static int state = -1;
    static std::string reason;
    if (state >= 0) {
        *why = reason;
        return state == 1;
    }
    // Failure is recorded before anything is tried; each early return below then leaves 0 behind,
    // and 1 is set once everything has succeeded.
    state = 0;
    reason = *why = test_missing_roms({ "dos1571" });
    if (!reason.empty()) {
        return false;
    }
    harness_registry();
    resources_set_string("DosName1571", "dos1571");
    resources_set_int("Drive8Type", DRIVE_TYPE_1571);
    if (!harness_machine(why)) {
        reason = *why;
        return false;
    }
    // The result of setting the type is not checked above, so the type the drive really has
    // decides.
    if (drive_context[0]->drive->type != DRIVE_TYPE_1571) {
        reason = *why = "unit 8 did not become a 1571";
        return false;
    }
    state = 1;
    return true;
}

// Holds a disk in unit 8 with true drive emulation on for one scope. The image pointer stays null
// when the file could not be opened, and the destructor then just switches emulation off. Files
// changed by the drive are to be read after the scope has ended, when the image is detached and
// closed.
struct Attached {
    disk_image_t *image;
    explicit Attached(const std::string &name) : image(open_image(name))
    {
        resources_set_int("DriveTrueEmulation", 1);
        if (image != nullptr) {
            drive_image_attach(image, 8);
        }
    }
    ~Attached()
    {
        resources_set_int("DriveTrueEmulation", 0);
        if (image != nullptr) {
            drive_image_detach(image, 8);
            disk_image_close(image);
            disk_image_media_destroy(image);
            disk_image_destroy(image);
        }
    }
};

std::string screen_text()
{
    std::string s;
    for (int r = 0; r < 25; r++) {
        s += harness_screen_row(r) + "\n";
    }
    return s;
}

// INPUT# is not allowed in direct mode, so the status is read by a one-line program started with
// RUN. INPUT# splits the message at its commas, and the PRINT puts them back.
const char *const status_line = "1OPEN15,8,15:INPUT#15,A$,B$,C$,D$:PRINTA$\",\"B$\",\"C$\",\"D$:CLOSE15\rRUN\r";

} // namespace

TEST(Drive1571, PowerOnMessageIn1541Mode)
{
    std::string why;
    if (!machine_with_1571(&why)) {
        GTEST_SKIP() << "no machine with a 1571: " << why;
    }
    if (!have_tool("cc1541")) {
        GTEST_SKIP() << "cc1541 is not installed (scripts/install-deps.sh)";
    }
    TempDir dir;
    run("cd '" + dir.path + "' && cc1541 -n 'one' -i '71' t.d64 >/dev/null 2>&1");
    Attached a(dir / "t.d64");
    ASSERT_NE(a.image, nullptr);
    int f = run_typed({status_line}, 1500, [] { return ready_prompt(); });
    EXPECT_GT(f, 0);
    EXPECT_TRUE(harness_screen_contains("73,CBM DOS V3.0 1571,00,00")) << screen_text();
    // No U0>M1 was sent, so the drive still runs at 1 MHz; the next test expects 2 after that
    // command.
    EXPECT_EQ(drive_context[0]->drive->clock_frequency, 1);
}

TEST(Drive1571, DoubleSidedModeLoadsFormatsAndSaves)
{
    std::string why;
    if (!machine_with_1571(&why)) {
        GTEST_SKIP() << "no machine with a 1571: " << why;
    }
    if (!have_tool("cc1541") || !have_tool("cbmconvert")) {
        GTEST_SKIP() << "cc1541 or cbmconvert is not installed (scripts/install-deps.sh)";
    }
    TempDir dir;
    /* A file on side 1 only: its blocks from track 36 on. */
    Bytes payload = pattern(30 * 254, 71);
    // The first two bytes are the load address, low byte first: $3000. The secondary address 1 in
    // the LOAD makes BASIC use it, and the other 7618 bytes are compared from there.
    payload[0] = 0x00;
    payload[1] = 0x30;
    write_file(dir / "side1.prg", payload);
    run("cd '" + dir.path + "' && cc1541 -n 'two' -i '71' -f 'side1' -r 36 -w side1.prg t.d71 >/dev/null 2>&1");
    {
        Attached a(dir / "t.d71");
        ASSERT_NE(a.image, nullptr);
        int f = run_typed({"OPEN15,8,15,\"U0>M1\":CLOSE15\r", "LOAD\"SIDE1\",8,1\r"}, 3000,
                          [] { return ready_prompt(); });
        EXPECT_GT(f, 0) << screen_text();
        EXPECT_EQ(drive_context[0]->drive->clock_frequency, 2);
        EXPECT_EQ(0, memcmp(&mem_ram[0x3000], payload.data() + 2, payload.size() - 2)) << screen_text();
    }

    /* A fresh double-sided format, then a SAVE read back by the tools. */
    run("cd '" + dir.path + "' && cc1541 -n 'blank' -i '00' f.d71 >/dev/null 2>&1");
    Bytes program;
    {
        Attached a(dir / "f.d71");
        ASSERT_NE(a.image, nullptr);
        std::string text = "NEW\r";
        for (int i = 1; i <= 6; i++) {
            text += std::to_string(i * 10) + " PRINT \"LINE " + std::to_string(i) + " SAVED ON A 1571\"\r";
        }
        text += "SAVE\"HELLO\",8\r";
        int f = run_typed({"OPEN15,8,15,\"U0>M1\":CLOSE15\r", "OPEN15,8,15,\"N:DS,71\":CLOSE15\r", text},
                          6000, [] { return ready_prompt(); });
        EXPECT_GT(f, 0) << screen_text();
        // Taken while the machine still holds the typed program, to be compared with the file that
        // SAVE left on the disk.
        program = basic_program();
    }
    Bytes image = read_file(dir / "f.d71");
    // 1366 blocks of 256 bytes, two sides of 683, with no error bytes appended.
    ASSERT_EQ(image.size(), 349696u);
    // Tracks 1 to 17 have 21 sectors each, so 18/0 is block 17 x 21 = 357.
    EXPECT_EQ(image[357 * 256 + 3], 0x80) << "double-sided flag in 18/0";
    unsigned free_blocks = 0;
    auto list = cc1541_listing(dir / "f.d71", &free_blocks);
    ASSERT_EQ(list.size(), 1u);
    // Rounds up to whole blocks of 254 data bytes: 254 bytes take one block, 255 take two. The
    // program's length includes its load address.
    unsigned blocks = (unsigned)(program.size() + 253) / 254;
    EXPECT_EQ(free_blocks, 1328 - blocks);
    // The tool picks the name of the extracted file. It works in a directory of its own, so the
    // single entry that ls prints is that name once the line end is cut off.
    std::string out = dir / "x";
    run("mkdir -p '" + out + "' && cd '" + out + "' && cbmconvert -N -d ../f.d71 >/dev/null 2>&1");
    std::string name = run("ls '" + out + "'");
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    EXPECT_EQ(read_file(out + "/" + name), program) << name;
}

// A disk given while the true drive is off reaches the drive once it runs: a
// 1541-II refuses the D71 then, on the LCD; the 1571 the unit becomes takes it
// and lists it; back to a 1541-II it comes out of the drive again.
TEST(Drive1571, DiskGivenWhileTheDriveIsOffReachesItWhenItRuns)
{
    std::string why;
    if (!machine_with_1571(&why)) {
        GTEST_SKIP() << "no machine with a 1571: " << why;
    }
    std::string missing = test_missing_roms({ "d1541II" });
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    if (!have_tool("cc1541")) {
        GTEST_SKIP() << "cc1541 is not installed (scripts/install-deps.sh)";
    }
    TempDir dir;
    run("cd '" + dir.path + "' && cc1541 -n 'given early' -i '71' t.d71 >/dev/null 2>&1");
    drive_t *drive = drive_context[0]->drive;
    const std::string refusal = "Drive 8: the 1541-II takes no D71 image; a 1571 does.";
    // Counts whole lines equal to the refusal; the added newlines let the first and last line
    // match too. The search resumes one character after a hit, so the newline that ends one
    // message can also begin the next, and two in a row count as two.
    auto refusals = [&refusal] {
        std::string shown = std::string("\n") + ui_error_shown() + "\n";
        int n = 0;
        for (size_t at = 0; (at = shown.find("\n" + refusal + "\n", at)) != std::string::npos; at++) {
            n++;
        }
        return n;
    };
    // Messages from before this point may still be in the text, so the checks below compare
    // against this count.
    int shown = refusals();
    resources_set_int("DriveTrueEmulation", 0);
    resources_set_int("Drive8Type", DRIVE_TYPE_1541II);
    ASSERT_EQ(file_system_attach_disk(8, (dir / "t.d71").c_str()), 0);
    disk_image_t *image = file_system_get_vdrive(8)->image;
    ASSERT_NE(image, nullptr);
    // The virtual drive holds the image already, while the true drive has not been given it.
    EXPECT_EQ(drive->image, nullptr);
    EXPECT_EQ(refusals(), shown) << "a drive that is off stays silent";

    resources_set_int("DriveTrueEmulation", 1);
    EXPECT_EQ(refusals(), shown + 1);
    EXPECT_EQ(drive->image, nullptr);

    // No new attach happens here: the change of type alone hands over the same image that the
    // virtual drive holds.
    resources_set_int("Drive8Type", DRIVE_TYPE_1571);
    EXPECT_EQ(drive->image, image);
    int f = run_typed({"LOAD\"$\",8\r", "LIST\r"}, 3000, [] { return ready_prompt(); });
    EXPECT_GT(f, 0);
    EXPECT_TRUE(harness_screen_contains("GIVEN EARLY")) << screen_text();

    resources_set_int("Drive8Type", DRIVE_TYPE_1541II);
    EXPECT_EQ(refusals(), shown + 2);
    EXPECT_EQ(drive->image, nullptr);

    file_system_detach_disk(8);
    resources_set_int("DriveTrueEmulation", 0);
    // The cached success of machine_with_1571 relies on unit 8 being a 1571 again.
    resources_set_int("Drive8Type", DRIVE_TYPE_1571);
}
