/*
 * Snapshots and histories carrying the tape: a snapshot taken mid-load and
 * restored in a second process runs on identically; "TAPIMAGE" holds the
 * TAP byte for byte; malformed "TAPE", "TAPIMAGE" and "DATASETTE" modules
 * are refused; a history with a tape attach and PLAY plays back to its end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "autostart.h"
#include "c64/c64mem.h"
#include "c64_harness.h"
#include "datasette.h"
#include "event.h"
#include "interrupt.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"
#include "services/testdir.h"
#include "snapshot.h"
#include "tape/tap.h"
#include "tape/tape.h"
#include "tapemachine.h"
#include "tapfixture.h"

using namespace tapfix;

namespace {

// Checks that tape state survives being written to a snapshot or a history and read back. Two of
// the tests run the machine twice and compare the results: machine_state gives RAM and CPU as one
// string, and modules pulls the data of named modules out of a snapshot file. The third writes
// snapshot modules by hand, with one field wrong at a time, and looks at the return code and at
// what stays attached. temporary_files_here counts the copies a restored tape runs from, and it
// looks in the current directory, so where a test runs matters.
constexpr CLOCK FRAME = 312 * 63;
// The same clock value that machine_ready passes to autostart_init; the history test starts its
// recording here.
constexpr CLOCK BOOT_CLK = 2955744;

int temporary_files_here(void)
{
    int n = 0;
    if (DIR *d = opendir(".")) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            // More than 8 characters means that at least one stands between "vizo" and ".tmp", and
            // it also makes the substr safe to take: "vizo1.tmp" counts, "vizo.tmp" does not.
            n += name.rfind("vizo", 0) == 0 && name.size() > 8 && name.substr(name.size() - 4) == ".tmp";
        }
        closedir(d);
    }
    return n;
}

/* RAM, registers and clock, as one byte string. */
std::string machine_state(void)
{
    // The length is given explicitly because RAM is full of zero bytes, which would otherwise end
    // the string.
    std::string s(reinterpret_cast<const char *>(mem_ram), 0x10000);
    char regs[64];
    std::snprintf(regs, sizeof(regs), "%04x %02x %02x %02x %02x %02x %u", maincpu_regs.pc, maincpu_regs.a,
                  maincpu_regs.x, maincpu_regs.y, maincpu_regs.sp, mos6510_get_status(&maincpu_regs), maincpu_clk);
    return s + regs;
}

/* The modules of a snapshot file, each as its data bytes. */
std::map<std::string, std::string> modules(const std::string &file, const std::vector<std::string> &names)
{
    std::map<std::string, std::string> out;
    BYTE major, minor;
    snapshot_t *s = snapshot_open(file.c_str(), &major, &minor, "C64");
    if (s == nullptr) {
        return out;
    }
    for (const auto &name : names) {
        snapshot_module_t *m = snapshot_module_open(s, name.c_str(), &major, &minor);
        // A module that is not in the file is left out of the map, so callers compare the map's
        // size with the number of names they asked for.
        if (m == nullptr) {
            continue;
        }
        // The module's size includes its header, which is taken off to leave the data bytes alone.
        std::string data(m->size - SNAPSHOT_MODULE_HEADER_SIZE, '\0');
        snapshot_module_read_byte_array(m, reinterpret_cast<BYTE *>(&data[0]), (unsigned int)data.size());
        snapshot_module_close(m);
        out[name] = data;
    }
    snapshot_close(s);
    return out;
}

/* Temporary copies land in the current directory: keep them in ours. */
class in_directory {
public:
    explicit in_directory(const std::string &dir)
    {
        char buf[4096];
        old = getcwd(buf, sizeof(buf)) != nullptr ? buf : ".";
        ok = chdir(dir.c_str()) == 0;
    }
    ~in_directory()
    {
        if (chdir(old.c_str()) != 0) {
            std::perror(old.c_str());
        }
    }
    bool ok;

private:
    std::string old;
};

} // namespace

// The test plays two roles, chosen by the environment variable VIZO_TAPE_SNAPSHOT. Without it, the
// test loads a tape, writes a snapshot at clock 20000000, notes the state at 24000000 and starts
// its own executable again with the variable set. That second process reads the snapshot, runs on
// to the same clock and writes its state to a file, which the first one compares with its own.
TEST(TapeSnapshot, MidLoadSnapshotRestoresInASecondProcess)
{
    NEED_MACHINE();
    const CLOCK snap_clk = 20000000, check_clk = 24000000;
    if (const char *snap = std::getenv("VIZO_TAPE_SNAPSHOT")) {
        /* Second process: restore, run on, hand back the state. */
        std::string state;
        // Starts as a failure, so a trap that did not run is reported as well as a read that went
        // wrong.
        int read_rc = -1;
        // The read happens at clock 1000, but the snapshot brings its own clock of about 20000000,
        // so some 4000000 cycles are left until the state is taken at check_clk.
        harness_powerup_and_run(-1, check_clk + 100,
                                {harness_in_trap(1000, [&] { read_rc = machine_read_snapshot(snap, 0); }),
                                 harness_in_trap(check_clk, [&] { state = machine_state(); })});
        ASSERT_EQ(read_rc, 0);
        EXPECT_TRUE(tape_tap_attched());
        // The command line has changed into the test's own directory, so that is where the copy is
        // looked for.
        EXPECT_EQ(temporary_files_here(), 1) << "the tape runs from a temporary copy";
        tape_image_detach(1);
        EXPECT_EQ(temporary_files_here(), 0) << "the copy goes with the detach";
        FILE *f = std::fopen(std::getenv("VIZO_TAPE_STATE"), "wb");
        std::fwrite(state.data(), 1, state.size(), f);
        std::fclose(f);
        return;
    }
    NEED_MEDIA("real/openroms-testtape-c64-pal-normal.tap");
    std::string tap = media("openroms-testtape-c64-pal-normal.tap");
    TestDir dir;
    std::string snap = dir.file("mid.ksf");
    ASSERT_EQ(autostart_autodetect(tap.c_str(), nullptr, 0, AUTOSTART_MODE_LOAD), 0);
    std::string state;
    int write_rc = -1, mode = -1;
    harness_powerup_and_run(-1, check_clk + 100,
                            {harness_in_trap(snap_clk,
                                             [&] {
                                                 // Read in the same trap as the snapshot, to prove
                                                 // that the tape was moving at that very moment.
                                                 mode = ((tap_t *)tape_image_dev1->data)->mode;
                                                 write_rc = machine_write_snapshot(snap.c_str(), 0, 1, 0);
                                             }),
                             harness_in_trap(check_clk, [&] { state = machine_state(); })});
    ASSERT_EQ(write_rc, 0);
    EXPECT_EQ(mode, DATASETTE_CONTROL_START) << "the deck was playing";

    auto mods = modules(snap, {"TAPIMAGE", "TAPE", "DATASETTE"});
    ASSERT_EQ(mods.size(), 3u);
    // The first four bytes of the module hold the image size, and the TAP follows them.
    EXPECT_TRUE(mods["TAPIMAGE"].substr(4) == read_file(tap)) << "the TAP byte for byte";

    std::string state_file = dir.file("state");
    // The executable is named by this process's number because /proc/self would mean the shell or
    // a command it starts. The filter limits the second process to this one test, and its output
    // is thrown away, so the result comes back through the state file.
    std::string cmd = "cd '" + dir.path() + "' && VIZO_TAPE_SNAPSHOT='" + snap + "' VIZO_TAPE_STATE='" +
                      state_file + "' /proc/" + std::to_string(getpid()) +
                      "/exe --gtest_filter=TapeSnapshot.MidLoadSnapshotRestoresInASecondProcess >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
    std::string restored = dir.read("state");
    // The exit code alone does not prove a restore: a second process that skipped the test would
    // also exit with 0, but without writing a state.
    ASSERT_EQ(restored.size(), state.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 64 KB of binary data.
    EXPECT_TRUE(restored == state) << "RAM, registers and clock match";
    tape_image_detach(1);

    /* The program itself, restoring the snapshot and exiting: no copy is left. */
    std::string run = "cd '" + dir.path() + "' && VIZO_HW=headless VIZO_HW_FRAMES=300 timeout 120 '" VIZO_BUILD_DIR
                      "/vizo' -warp -directory '" + test_roms_dir() + "' -autostart mid.ksf >log 2>&1";
    rc = std::system(run.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << dir.read("log");
    EXPECT_NE(dir.read("log").find("TAP image '"), std::string::npos) << "the snapshot's tape was attached";
    // The pattern stands outside the quotes so that the shell expands it; ls fails when no such
    // file exists, and that is the result wanted.
    EXPECT_EQ(std::system(("ls '" + dir.path() + "'/vizo*.tmp >/dev/null 2>&1").c_str()) == 0, false);
}

TEST(TapeSnapshot, MalformedModulesAreRefused)
{
    NEED_MACHINE();
    TestDir dir;
    // Declared after dir, so it is destroyed first and the process has left the directory before
    // dir goes.
    in_directory here(dir.path());
    ASSERT_TRUE(here.ok);
    std::vector<BYTE> pulses(3000, 0x30);
    std::string good = tap_image(pulses);
    dir.write("g.tap", good);
    // Builds the 40 data bytes of a "TAPE" module, numbers low byte first. The pulse count is
    // fixed at 3000 to match the image; offset, position and deck mode vary so that a case can
    // spoil exactly one of them. The position lands at byte 8, after 2 + 4 + 2 bytes.
    auto tape_fields = [](DWORD offset, DWORD seek, DWORD mode) {
        std::vector<BYTE> v = {0, TAPE_TYPE_TAP};
        auto put = [&](DWORD x) {
            for (int i = 0; i < 4; i++) {
                v.push_back((BYTE)(x >> (8 * i)));
            }
        };
        put(3000);
        v.push_back(1);
        v.push_back(0);
        put(seek);
        put(offset);
        put(0);
        put(0);
        put(0);
        put(mode);
        put(0);
        put(0);
        return v;
    };
    std::vector<BYTE> image;
    // The module starts with the image size in four bytes, low byte first: 20 + 3000 = 3020 is
    // written as cc 0b 00 00.
    image.push_back((BYTE)good.size());
    image.push_back((BYTE)(good.size() >> 8));
    image.push_back(0);
    image.push_back(0);
    image.insert(image.end(), good.begin(), good.end());
    // Claims 0x7fffffff bytes and supplies three, so the size must be checked against the module
    // before it is used.
    std::vector<BYTE> huge = {0xff, 0xff, 0xff, 0x7f, 1, 2, 3};
    std::vector<BYTE> junk = {100, 0, 0, 0};
    // The size of 100 is true here, with 100 bytes following, so the refusal has to come from the
    // content.
    junk.resize(104, 0x55);
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, std::vector<BYTE>>> mods;
        int rc;
        // g.tap is attached before each case. A refused module must leave a TAP attached, whereas
        // a snapshot with no "TAPE" module at all is valid and leaves the unit empty.
        bool attached_after;
    } cases[] = {
        {"image and plausible state", {{"TAPIMAGE", image}, {"TAPE", tape_fields(20, 100, 1)}}, 0, true},
        {"image size beyond its module", {{"TAPIMAGE", huge}, {"TAPE", tape_fields(20, 0, 0)}}, -1, true},
        {"image that is no tape", {{"TAPIMAGE", junk}}, -1, true},
        {"offset other than 20", {{"TAPIMAGE", image}, {"TAPE", tape_fields(21, 0, 0)}}, -1, true},
        {"position past the data", {{"TAPIMAGE", image}, {"TAPE", tape_fields(20, 3001, 0)}}, -1, true},
        {"unknown deck mode", {{"TAPIMAGE", image}, {"TAPE", tape_fields(20, 0, 5)}}, -1, true},
        {"TAPE cut short", {{"TAPIMAGE", image}, {"TAPE", {0}}}, -1, true},
        {"DATASETTE cut short",
         {{"TAPIMAGE", image}, {"TAPE", tape_fields(20, 0, 0)}, {"DATASETTE", {1, 2, 3}}},
         -1,
         true},
        {"no TAPE module detaches", {}, 0, false},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(tape_image_attach(1, dir.file("g.tap").c_str()), 0);
        std::string name = dir.file("m.ksf");
        snapshot_t *s = snapshot_create(name.c_str(), 1, 0, "C64");
        ASSERT_NE(s, nullptr);
        for (const auto &[mod, bytes] : c.mods) {
            snapshot_module_t *m = snapshot_module_create(s, mod, 1, 0);
            snapshot_module_write_byte_array(m, bytes.data(), (unsigned int)bytes.size());
            snapshot_module_close(m);
        }
        snapshot_close(s);
        BYTE major, minor;
        s = snapshot_open(name.c_str(), &major, &minor, "C64");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(tape_snapshot_read_module(s), c.rc) << c.what;
        snapshot_close(s);
        EXPECT_EQ(tape_tap_attched() != 0, c.attached_after) << c.what;
        tape_image_detach(1);
        // Counted after the detach, so a copy made for an image that was then refused shows up
        // here too.
        EXPECT_EQ(temporary_files_here(), 0) << c.what;
    }
}

TEST(TapeSnapshot, HistoryWithATapeAttachAndPlayEndsInItsEndState)
{
    NEED_MACHINE();
    TestDir dir;
    resources_set_string("EventSnapshotDir", dir.path().c_str());
    resources_set_int("EventStartMode", 0);
    // Long enough not to run out: a pulse of 0x30 lasts 48 * 8 = 384 cycles, and the 52 frames
    // from PLAY to the end of the recording have room for about 2660 of the 200000.
    dir.write("h.tap", tap_image(std::vector<BYTE>(200000, 0x30)));
    std::string tap = dir.file("h.tap");
    const CLOCK t0 = BOOT_CLK, stop_at = t0 + 60 * FRAME;
    int start_rc = -1, stop_rc = -1;
    harness_powerup_and_run(-1, stop_at + 2 * FRAME,
                            {{t0, [&] { start_rc = event_record_start(); }},
                             harness_in_trap(t0 + 4 * FRAME, [&] { tape_image_attach(1, tap.c_str()); }),
                             harness_in_trap(t0 + 8 * FRAME, [] { datasette_control(DATASETTE_CONTROL_START); }),
                             {stop_at, [&] { stop_rc = event_record_stop(); }}});
    ASSERT_EQ(start_rc, 0);
    ASSERT_EQ(stop_rc, 0);
    // The replay starts with no tape attached, so the tape in its final state has to come from the
    // recorded attach.
    tape_image_detach(1);

    std::string replay = dir.file("replay.ksf");
    int write_rc = -1;
    harness_powerup_and_run(-1, stop_at + 2 * FRAME,
                            {{1000, [] { EXPECT_EQ(event_playback_start(), 0); }},
                             harness_in_trap(stop_at, [&] { write_rc = machine_write_snapshot(replay.c_str(), 1, 1, 0); })});
    ASSERT_EQ(write_rc, 0);
    std::vector<std::string> names = {"TAPIMAGE", "TAPE", "DATASETTE", "MAINCPU", "C64MEM", "CIA1"};
    auto end = modules(dir.file("end.ksf"), names);
    auto got = modules(replay, names);
    ASSERT_EQ(end.size(), names.size());
    for (const auto &n : names) {
        // A module absent from the replay reads as an empty string here and so fails against any
        // recorded module that has data.
        EXPECT_TRUE(got[n] == end[n]) << n;
    }
    const std::string &tape_state = end["TAPE"];
    ASSERT_GE(tape_state.size(), 16u);
    // The tape position, at the same byte 8 as in tape_fields above. Three bytes reach far beyond
    // 200000. Without this check, two decks that both stood still would pass as equal.
    DWORD seek = (BYTE)tape_state[8] | ((BYTE)tape_state[9] << 8) | ((BYTE)tape_state[10] << 16);
    EXPECT_GT(seek, 100u) << "the deck played";
    event_playback_stop();
    tape_image_detach(1);
}
