/*
 * The kernal's own serial routines talking to the 1541-II DOS on unit 8:
 * directory and program loads bit by bit over the IEC lines.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

#include "c64_harness.h"
#include "drive_machine/typing.h"
#include "c64/c64mem.h"
#include "diskimage/diskimage.h"
#include "drive/drive.h"
#include "drivecpu.h"
#include "iecbus/iecbus.h"
#include "lib.h"
#include "mem.h"
#include "resources.h"
#include "testfiles.h"
#include "vdrive/diskfixture.h"

using namespace disktest;
using namespace drivetyping;

namespace {

// The outcome is kept in a static, -1 for untried, 0 for failed and 1 for running, so the machine
// is built at most once per process and the tests here share it.
bool machine_with_drive(std::string *why)
{
    static int state = -1;
    if (state >= 0) {
        return state == 1;
    }
    // Marked as failed before the first step that can give up, so an early return leaves the right
    // state behind and a later call does not try the start again.
    state = 0;
    *why = test_missing_roms({ "d1541II" });
    if (!why->empty()) {
        return false;
    }
    /* The machine registers, initialises and wires the drives itself. */
    harness_registry();
    // The ROM name and the drive type go in after the registry call and before harness_machine, so
    // that the machine starts with them.
    resources_set_string("DosName1541ii", "d1541II");
    resources_set_int("Drive8Type", DRIVE_TYPE_1541II);
    if (!harness_machine(why)) {
        return false;
    }
    state = 1;
    return true;
}

} // namespace

TEST(TrueDriveLoad, DirectoryAndProgramThroughTheKernal)
{
    std::string why;
    if (!machine_with_drive(&why)) {
        GTEST_SKIP() << "no machine with a true drive: " << why;
    }
    if (!have_tool("cc1541")) {
        GTEST_SKIP() << "cc1541 is not installed (scripts/install-deps.sh)";
    }
    std::string marker = std::string(VIZO_PRG_DIR) + "/autostart/marker.prg";
    if (access(marker.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "cc65 test program missing: " << marker;
    }
    TempDir dir;
    std::string img = dir / "t.d64";
    run("cd '" + dir.path + "' && cc1541 -n 'truedisk' -i 'td' -f 'marker' -w '" + marker +
        "' t.d64 >/dev/null 2>&1");
    disk_image_t *image = open_image(img);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(resources_set_int("DriveTrueEmulation", 1), 0);
    ASSERT_EQ(drive_image_attach(image, 8), 0);
    EXPECT_EQ(iecbus_configuration_get(), 1);

    /* The directory listing in BASIC memory equals cc1541's. */
    int f = run_typed({"LOAD\"$\",8\r"}, 1500, [] { return ready_prompt(); });
    // run_typed gives -1 when the prompt is not back within 1500 frames, about 30 seconds of PAL
    // time (1500 * 19656 cycles at 985248 Hz). EXPECT instead of ASSERT lets the test go on to
    // release the image.
    EXPECT_GT(f, 0) << "screen: " << harness_screen_row(0) << "|" << harness_screen_row(5);
    unsigned ours = 0, theirs = 0;
    // LOAD"$" leaves the directory in memory as a BASIC program whose line numbers are the block
    // counts, so the bytes from basic_program can go through the listing parser like a file.
    auto mine = parse_listing(basic_program(), &ours);
    auto tool = cc1541_listing(img, &theirs);
    EXPECT_EQ(mine, tool);
    EXPECT_EQ(ours, theirs);

    /* The program loads to its own address and runs. */
    f = run_typed({"LOAD\"*\",8,1\r", "RUN\r"}, 3000,
                  [] { return harness_screen_contains("VIZO MARKER OK"); });
    std::string screen;
    for (int r = 0; r < 12; r++) {
        screen += harness_screen_row(r) + "\n";
    }
    EXPECT_GT(f, 0) << screen;

    // Emulation goes off before the detach; the image is then closed and freed in the reverse
    // order of open_image.
    resources_set_int("DriveTrueEmulation", 0);
    drive_image_detach(image, 8);
    disk_image_close(image);
    disk_image_media_destroy(image);
    disk_image_destroy(image);
}

TEST(TrueDriveLoad, ErrorChannelAndSaveReadBackByTheTools)
{
    std::string why;
    if (!machine_with_drive(&why)) {
        GTEST_SKIP() << "no machine with a true drive: " << why;
    }
    if (!have_tool("cc1541") || !have_tool("cbmconvert")) {
        GTEST_SKIP() << "cc1541 or cbmconvert is not installed (scripts/install-deps.sh)";
    }
    TempDir dir;
    std::string img = dir / "save.d64";
    // No file is named, so the disk starts empty with 664 blocks free, the base of the count at
    // the end.
    run("cd '" + dir.path + "' && cc1541 -n 'saves' -i '01' save.d64 >/dev/null 2>&1");
    disk_image_t *image = open_image(img);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(resources_set_int("DriveTrueEmulation", 1), 0);
    ASSERT_EQ(drive_image_attach(image, 8), 0);

    /* The power-on message of the DOS on the command channel. */
    int f = run_typed({"1OPEN15,8,15:INPUT#15,A$,B$,C$,D$:PRINTA$\",\"B$\",\"C$\",\"D$:CLOSE15\rRUN\r"}, 1500,
                      [] { return ready_prompt(); });
    EXPECT_GT(f, 0);
    // BASIC refuses INPUT# in direct mode, hence the numbered line and the RUN. INPUT# splits the
    // message at its commas and the program prints them back; as strings, the fields keep their
    // leading zeros.
    EXPECT_TRUE(harness_screen_contains("73,CBM DOS V2.6 1541,00,00"))
        << harness_screen_row(8) << "|" << harness_screen_row(9) << "|" << harness_screen_row(10);

    std::string text;
    text += "NEW\r";
    for (int i = 1; i <= 6; i++) {
        text += std::to_string(i * 10) + " PRINT \"LINE " + std::to_string(i) +
                " OF A PROGRAM SAVED THROUGH THE DRIVE\"\r";
    }
    text += "SAVE\"HELLO\",8\r";
    // All lines are one text, so run_typed waits for READY before NEW and then feeds the rest as
    // fast as the keyboard buffer empties.
    f = run_typed({text}, 3000, [] { return ready_prompt(); });
    EXPECT_GT(f, 0);
    // The expected bytes come from C64 memory, so the check below compares what the machine held
    // with what reached the disk.
    Bytes program = basic_program();
    // The image must be detached and closed before the host tools open the same file.
    resources_set_int("DriveTrueEmulation", 0);
    drive_image_detach(image, 8);
    disk_image_close(image);
    disk_image_media_destroy(image);
    disk_image_destroy(image);

    std::string out = dir / "x";
    run("mkdir -p '" + out + "' && cd '" + out + "' && cbmconvert -N -d ../save.d64 >/dev/null 2>&1");
    std::string name = run("ls '" + out + "'");
    // The converter picks the host file name, so it is taken from ls, less the newline. The path
    // below fits only if exactly one file came out.
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    EXPECT_EQ(read_file(out + "/" + name), program) << name;
    unsigned free_blocks = 0;
    auto list = cc1541_listing(img, &free_blocks);
    ASSERT_EQ(list.size(), 1u);
    // Rounds up to blocks of 254 data bytes, load address included: 316 bytes give (316 + 253) /
    // 254 = 2 blocks, which leaves 662 free.
    unsigned blocks = (unsigned)(program.size() + 253) / 254;
    EXPECT_EQ(list[0].blocks, blocks);
    EXPECT_EQ(free_blocks, 664 - blocks);
}

namespace {

void detach_and_close(disk_image_t *image)
{
    drive_image_detach(image, 8);
    disk_image_close(image);
    disk_image_media_destroy(image);
    disk_image_destroy(image);
}

} // namespace

TEST(TrueDriveLoad, G64FormattedAndWrittenByTheDrive)
{
    std::string why;
    if (!machine_with_drive(&why)) {
        GTEST_SKIP() << "no machine with a true drive: " << why;
    }
    TempDir dir;
    std::string img = dir / "new.g64";
    // The image file is made here without a host tool; the DOS in the drive formats it below.
    ASSERT_EQ(disk_image_fsimage_create(img.c_str(), DISK_TYPE_G64), 0);
    disk_image_t *image = open_image(img);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(resources_set_int("DriveTrueEmulation", 1), 0);
    ASSERT_EQ(drive_image_attach(image, 8), 0);

    /* The drive's own format, then a program saved through it. */
    int f = run_typed({"1OPEN1,8,15,\"N:G64,GT\":INPUT#1,A$,B$:PRINTA$;B$:CLOSE1\rRUN\r",
                       "NEW\r10 PRINT \"WRITTEN TO A G64\"\rSAVE\"PROG\",8\r"},
                      5000, [] { return ready_prompt(); });
    EXPECT_GT(f, 0);
    std::string screen;
    for (int r = 0; r < 25; r++) {
        screen += harness_screen_row(r) + "\n";
    }
    // The program waits in INPUT# until the format is over, then prints the code and the text of
    // the status without a comma. INPUT# drops the blank before OK, so success reads 00OK.
    EXPECT_TRUE(harness_screen_contains("00OK")) << screen;
    // Taken after the second text, whose NEW removed the format program, so this is the one line
    // that was saved.
    Bytes program = basic_program();
    resources_set_int("DriveTrueEmulation", 0);
    detach_and_close(image);

    /* The virtual drive, reading the file itself, finds the disk and the program. */
    Drive d(img);
    ASSERT_NE(d.vd, nullptr);
    Bytes got;
    ASSERT_TRUE(d.load("PROG", got));
    EXPECT_EQ(got, program);
    ASSERT_TRUE(d.load("$", got));
    unsigned free_blocks = 0;
    auto list = parse_listing(got, &free_blocks);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "prog");
    // The program is far below 254 bytes and takes one block: 664 - 1 = 663.
    EXPECT_EQ(free_blocks, 663u);
}
