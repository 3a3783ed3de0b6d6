/*
 * Machine snapshots with true drives: a 1541-II on unit 8 and a 1571 on
 * unit 9. A run restored mid-LOAD ends where the original did; the modules
 * come in the drives' order; hostile modules are refused.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "attach.h"
#include "c64_harness.h"
#include "drive/iec/wd1770.h"
#include "drivecpu.h"
#include "vdrive/vdrive.h"
#include "drive_machine/typing.h"
#include "machine.h"
#include "resources.h"
#include "serial/serial.h"
#include "snapshot.h"
#include "testfiles.h"

using namespace disktest;
using namespace drivetyping;

namespace {

// Starts the shared machine on the first call and answers from statics afterwards. The reason is
// kept too, so later tests that skip can still say why.
bool machine_with_drives(std::string *why)
{
    static int state = -1;
    static std::string reason;
    if (state >= 0) {
        *why = reason;
        return state == 1;
    }
    // Counts as failed until the end is reached, so a return on the way needs no further marking.
    state = 0;
    reason = *why = test_missing_roms({ "d1541II", "dos1571" });
    if (!reason.empty()) {
        return false;
    }
    harness_registry();
    resources_set_string("DosName1541ii", "d1541II");
    resources_set_string("DosName1571", "dos1571");
    resources_set_int("Drive8Type", DRIVE_TYPE_1541II);
    resources_set_int("Drive9Type", DRIVE_TYPE_1571);
    if (!harness_machine(why)) {
        reason = *why;
        return false;
    }
    state = 1;
    return true;
}

// Ties an attached image to a scope: a test that leaves early through an ASSERT still detaches and
// frees it. If the file cannot be opened, image stays null and both ends do nothing, so tests
// check it first.
struct Disk {
    disk_image_t *image = nullptr;
    unsigned unit = 0;
    Disk(const std::string &name, unsigned u) : image(open_image(name)), unit(u)
    {
        if (image != nullptr) {
            drive_image_attach(image, unit);
        }
    }
    ~Disk()
    {
        if (image != nullptr) {
            // The drive has to let go of the image before it is closed and freed.
            drive_image_detach(image, unit);
            disk_image_close(image);
            disk_image_media_destroy(image);
            disk_image_destroy(image);
        }
    }
};

// What two runs are compared by: the C64's RAM, the 2 KB RAM of the first drive and both clocks.
struct State {
    Bytes ram, drive0;
    CLOCK main = 0, clk0 = 0;
};

State state_now()
{
    // The drive is brought up to the main clock first; otherwise its RAM and clock would show how
    // far it happened to have run.
    drivecpu_execute_all(maincpu_clk);
    State s;
    s.ram.assign(mem_ram, mem_ram + 0x10000);
    s.drive0.assign(drive_context[0]->cpud->drive_ram, drive_context[0]->cpud->drive_ram + 0x800);
    s.main = maincpu_clk;
    s.clk0 = drive_clk[0];
    return s;
}

/* Module names of a snapshot file in file order. */
std::vector<std::string> module_names(const std::string &file)
{
    Bytes b = read_file(file);
    std::vector<std::string> names;
    // The modules start after the file header, which is the magic, two version bytes and the
    // machine name.
    size_t pos = SNAPSHOT_MAGIC_LEN + 2 + SNAPSHOT_MACHINE_NAME_LEN;
    while (pos + SNAPSHOT_MODULE_HEADER_SIZE <= b.size()) {
        std::string n(reinterpret_cast<const char *>(&b[pos]), SNAPSHOT_MODULE_NAME_LEN);
        // The name field has a fixed length and is filled up with zeros; this cuts it at the first
        // one.
        n = n.c_str();
        // The size is stored low byte first behind the name and two version bytes. It includes the
        // header, so adding it to pos leads to the next module.
        size_t size = b[pos + 18] | (b[pos + 19] << 8) | (b[pos + 20] << 16) | ((size_t)b[pos + 21] << 24);
        names.push_back(n);
        // A size below that of the header cannot be right, and a size of 0 would keep the loop on
        // the spot for good.
        if (size < SNAPSHOT_MODULE_HEADER_SIZE) {
            break;
        }
        pos += size;
    }
    return names;
}

/* Offset of a module's header in the file, or 0. */
size_t module_offset(const Bytes &b, const std::string &name)
{
    size_t pos = SNAPSHOT_MAGIC_LEN + 2 + SNAPSHOT_MACHINE_NAME_LEN;
    while (pos + SNAPSHOT_MODULE_HEADER_SIZE <= b.size()) {
        std::string n(reinterpret_cast<const char *>(&b[pos]), SNAPSHOT_MODULE_NAME_LEN);
        size_t size = b[pos + 18] | (b[pos + 19] << 8) | (b[pos + 20] << 16) | ((size_t)b[pos + 21] << 24);
        // Whole names are compared, so DRIVE does not match DRIVECPU0. The first match wins, and 0
        // cannot be a real result because the file header comes first.
        if (n.c_str() == name) {
            return pos;
        }
        if (size < SNAPSHOT_MODULE_HEADER_SIZE) {
            break;
        }
        pos += size;
    }
    return 0;
}

// Replaces whatever is in the kernal's keyboard buffer. The text must not exceed 10 characters,
// and callers wait until the count at $C6 is 0.
void type_now(const std::string &text)
{
    memcpy(&mem_ram[0x277], text.data(), text.size());
    mem_ram[0xc6] = (BYTE)text.size();
}

/* The harness powers up from clock 0: the drives start there too. */
void power_up_drives()
{
    maincpu_clk = 0;
    drive_reset();
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        drivecpu_reset_clk(drive_context[dnr]);
    }
}

CLOCK at_frame(int f)
{
    return (CLOCK)f * frame_cycles;
}

/* Power up, type the commands at the given frames (each at a READY
   prompt), and snapshot in a trap at frame snap_frame. */
bool run_and_snapshot(const std::vector<std::pair<int, std::string>> &typed, int snap_frame, int end_frame,
                      const std::string &file, int roms, int disks, int *rc)
{
    // Becomes false for good once a command comes due without a READY prompt; the run goes on and
    // the caller decides what that means.
    bool ready_each = true;
    std::string pending;
    std::vector<harness_step> steps;
    for (const auto &t : typed) {
        std::string text = t.second;
        // The text is captured by value, since the loop variable is gone when the step runs.
        steps.push_back({at_frame(t.first), [&ready_each, &pending, text] {
                             ready_each = ready_each && ready_prompt();
                             pending = text;
                         }});
        /* The keyboard buffer takes 10 characters at a time. */
        for (int k = 1; k <= 12; k++) {
            // Twelve tries, one per frame, move up to 120 characters. LOAD"DATA",8,1 with its
            // return is 15 long and goes in as 10 and 5. The next command must be due after these
            // frames, as both use the same pending string.
            steps.push_back({at_frame(t.first + k), [&pending] {
                                 if (!pending.empty() && mem_ram[0xc6] == 0) {
                                     size_t n = std::min<size_t>(pending.size(), 10);
                                     type_now(pending.substr(0, n));
                                     pending.erase(0, n);
                                 }
                             }});
        }
    }
    // The result goes through rc. Callers preset it to -2, which remains if the trap never runs.
    steps.push_back(harness_in_trap(at_frame(snap_frame),
                                    [&, rc] { *rc = machine_write_snapshot(file.c_str(), roms, disks, 0); }));
    power_up_drives();
    harness_powerup_and_run(-1, at_frame(end_frame), steps);
    return ready_each;
}

// Powers up afresh, reads the snapshot in a trap at clock 1000 and runs on to the absolute clock
// end. The result is that of the read, or -2 if the trap did not run, so end has to lie beyond
// 1000.
int restore_and_run(const std::string &file, CLOCK end)
{
    int rc = -2;
    power_up_drives();
    harness_powerup_and_run(-1, end, {harness_in_trap(1000, [&] { rc = machine_read_snapshot(file.c_str(), 0); })});
    return rc;
}

} // namespace

class DriveSnapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!machine_with_drives(&why)) {
            GTEST_SKIP() << "no machine with true drives: " << why;
        }
        if (!have_tool("cc1541")) {
            GTEST_SKIP() << "cc1541 is not installed (scripts/install-deps.sh)";
        }
        // 40 full blocks of 254 bytes, long enough to catch a load under way. The first two bytes
        // are the load address $3000, well clear of the screen and the start of BASIC.
        Bytes payload = pattern(40 * 254, 5);
        payload[0] = 0x00;
        payload[1] = 0x30;
        write_file(dir / "p.prg", payload);
        // On the D71 the file is asked to start at track 36, the first of the second side, so
        // loading it needs the 1571's double-sided mode.
        run("cd '" + dir.path + "' && cc1541 -n 'eight' -i '08' -f 'data' -w p.prg a.d64 >/dev/null 2>&1"
            " && cc1541 -n 'nine' -i '09' -f 'data' -r 36 -w p.prg b.d71 >/dev/null 2>&1");
        resources_set_int("DriveTrueEmulation", 1);
    }
    void TearDown() override
    {
        // Tests and restored snapshots can turn the emulation off, and the machine outlives the
        // single test.
        resources_set_int("DriveTrueEmulation", 1);
    }
    TempDir dir;
};

TEST_F(DriveSnapshot, RunRestoredMidLoadEndsWhereTheOriginalDid)
{
    /* One drive on the bus at a time: a 1541-II at 1 MHz, then a 1571 in
       double-sided mode at 2 MHz. */
    const struct {
        unsigned type;
        const char *disk;
        std::vector<std::pair<int, std::string>> typed;
        int clock_frequency;
    } cases[] = {{DRIVE_TYPE_1571, "b.d71", {{300, "OPEN15,8,15,\"U0>M1\":CLOSE15\r"}, {400, "LOAD\"DATA\",8,1\r"}}, 2},
                 {DRIVE_TYPE_1541II, "a.d64", {{260, "LOAD\"DATA\",8,1\r"}}, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        // The machine is shared between tests, so the drive types are set anew and before the disk
        // goes in.
        ASSERT_EQ(resources_set_int("Drive9Type", DRIVE_TYPE_NONE), 0);
        ASSERT_EQ(resources_set_int("Drive8Type", (int)c.type), 0);
        Disk a(dir / c.disk, 8);
        ASSERT_NE(a.image, nullptr);
        std::string file = dir / ("mid" + std::to_string(c.type) + ".vsf");
        int rc = -2;
        // Snapshot at frame 900, end at frame 1100: the 200 frames between are what the restored
        // run has to repeat.
        bool ready = run_and_snapshot(c.typed, 900, 1100, file, 0, 1, &rc);
        ASSERT_TRUE(ready) << "no READY prompt to type at";
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(drive_context[0]->drive->clock_frequency, c.clock_frequency);
        State original = state_now();
        std::string screen;
        for (int r = 0; r < 25; r++) {
            screen += harness_screen_row(r) + "\n";
        }
        ASSERT_NE(screen.find("LOADING"), std::string::npos) << screen;
        // The second search starts at LOADING, so the READY. from before the command does not
        // count. The load is still going at the end and therefore was at the snapshot as well.
        ASSERT_EQ(screen.find("READY.", screen.find("LOADING")), std::string::npos) << "load over:\n" << screen;

        // Running to the clock the original stopped at makes the two states comparable byte by
        // byte.
        ASSERT_EQ(restore_and_run(file, original.main), 0);
        State restored = state_now();
        EXPECT_EQ(restored.main, original.main);
        EXPECT_EQ(restored.clk0, original.clk0);
        // Compared as a plain truth value, so a mismatch does not print 64 KB of memory.
        EXPECT_TRUE(restored.ram == original.ram);
        EXPECT_TRUE(restored.drive0 == original.drive0);
        EXPECT_EQ(drive_context[0]->drive->clock_frequency, c.clock_frequency);
    }
}

/* The state a run ends in, as one file: clocks, C64 RAM, drive RAM, CPU registers. */
Bytes state_bytes()
{
    // The layout helps to read a reported difference: C64 RAM from 0, drive RAM from 65536, then
    // from 67584 the main clock, the drive clock and the registers A, X, Y, SP and PC.
    State s = state_now();
    Bytes b(s.ram);
    b.insert(b.end(), s.drive0.begin(), s.drive0.end());
    for (CLOCK c : {s.main, s.clk0}) {
        // Clocks are written out low byte first, over the full width of their type.
        for (size_t k = 0; k < sizeof c; k++) {
            b.push_back((BYTE)(c >> (8 * k)));
        }
    }
    const drivecpu_context_t *cpu = drive_context[0]->cpu;
    for (unsigned v : {(unsigned)cpu->cpu_regs.a, (unsigned)cpu->cpu_regs.x, (unsigned)cpu->cpu_regs.y,
                       (unsigned)cpu->cpu_regs.sp, cpu->cpu_regs.pc}) {
        b.push_back((BYTE)v);
        b.push_back((BYTE)(v >> 8));
    }
    return b;
}

/* In a child started afresh: restore the snapshot, run to the clock, write the state. */
TEST_F(DriveSnapshot, ChildRestore)
{
    // The parent test passes the job in the environment; in an ordinary run it is not set and this
    // test skips.
    const char *job = getenv("VIZO_DRIVESNAP_CHILD");
    if (job == nullptr) {
        GTEST_SKIP() << "run by CarriesOnInAFreshProcess";
    }
    // The job reads "file clock out", split at blanks, so the snapshot's path must not contain
    // one. The rest after the second blank is the output path.
    std::string j(job), file = j.substr(0, j.find(' '));
    j.erase(0, file.size() + 1);
    CLOCK end = std::strtoull(j.c_str(), nullptr, 10);
    std::string out = j.substr(j.find(' ') + 1);
    // The drive types must match those the parent took the snapshot with. No disk is attached
    // here; it has to come out of the snapshot.
    ASSERT_EQ(resources_set_int("Drive9Type", DRIVE_TYPE_NONE), 0);
    ASSERT_EQ(resources_set_int("Drive8Type", DRIVE_TYPE_1541II), 0);
    ASSERT_EQ(restore_and_run(file, end), 0);
    write_file(out, state_bytes());
}

/* Taken mid-LOAD and restored in a process that never talked to the drive:
   both runs end in the same state. */
TEST_F(DriveSnapshot, CarriesOnInAFreshProcess)
{
    ASSERT_EQ(resources_set_int("Drive9Type", DRIVE_TYPE_NONE), 0);
    ASSERT_EQ(resources_set_int("Drive8Type", DRIVE_TYPE_1541II), 0);
    std::string file = dir / "fresh.vsf", out = dir / "child.bin";
    Bytes original;
    {
        // The disk lives in this inner block, so the parent has detached and closed it before the
        // child starts.
        Disk a(dir / "a.d64", 8);
        ASSERT_NE(a.image, nullptr);
        int rc = -2;
        ASSERT_TRUE(run_and_snapshot({{260, "LOAD\"DATA\",8,1\r"}}, 300, 340, file, 0, 1, &rc));
        ASSERT_EQ(rc, 0);
        original = state_bytes();
    }
    // Both processes run to this same frame; their actual clocks are part of the compared state.
    CLOCK end = at_frame(340);
    std::string job = file + " " + std::to_string(end) + " " + out;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The test program runs itself again with a filter for the one test. execl returns only on
        // failure, and _exit then ends the child without the parent's exit handlers.
        setenv("VIZO_DRIVESNAP_CHILD", job.c_str(), 1);
        execl("/proc/self/exe", "drive_snapshot", "--gtest_filter=DriveSnapshot.ChildRestore", (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    Bytes restored = read_file(out);
    // A child that merely skipped also exits with 0, so the size check requires it to have written
    // a full state.
    ASSERT_EQ(restored.size(), original.size());
    size_t first = 0;
    // Finds the first differing byte, which says more in the message than two unequal vectors.
    while (first < restored.size() && restored[first] == original[first]) {
        first++;
    }
    EXPECT_EQ(first, restored.size()) << "first difference at byte " << first;
}

TEST_F(DriveSnapshot, AddressedUnitComesBackAndOlderModulesKeepIt)
{
    ASSERT_EQ(resources_set_int("Drive9Type", DRIVE_TYPE_NONE), 0);
    ASSERT_EQ(resources_set_int("Drive8Type", DRIVE_TYPE_1541II), 0);
    Disk a(dir / "a.d64", 8);
    ASSERT_NE(a.image, nullptr);
    std::string file = dir / "addressed.vsf";
    int rc = -2;
    // Taken 40 frames after the LOAD was typed, when the kernal has already addressed the drive;
    // neither ROMs nor disks are stored.
    run_and_snapshot({{260, "LOAD\"DATA\",8,1\r"}}, 300, 301, file, 0, 0, &rc);
    ASSERT_EQ(rc, 0);
    BYTE device = 0, secondary = 0;
    serial_trap_addressed_get(&device, &secondary);
    // $48 is the TALK code $40 plus unit 8.
    EXPECT_EQ(device, 0x48) << "TALK 8 sent before the snapshot";

    // Different values go in before the restore, so $48 can come back only from the snapshot.
    serial_trap_addressed_set(0x2f, 0x6f);
    ASSERT_EQ(restore_and_run(file, 2000), 0);
    serial_trap_addressed_get(&device, &secondary);
    EXPECT_EQ(device, 0x48);

    /* A module of the version before carries no unit: it reads, the traps keep theirs. */
    Bytes old = read_file(file);
    size_t at = module_offset(old, "DRIVE");
    ASSERT_GT(at, 0u);
    size_t size = old[at + 18] | (old[at + 19] << 8) | (old[at + 20] << 16) | ((size_t)old[at + 21] << 24);
    // The last two bytes of the module are cut off, the byte at offset 17 is set to 0 and the size
    // lowered by 2. The edit lies behind the header, so its offsets still hold, and the following
    // modules simply move up.
    old.erase(old.begin() + (long)(at + size - 2), old.begin() + (long)(at + size));
    old[at + 17] = 0;
    size -= 2;
    for (int k = 0; k < 4; k++) {
        old[at + 18 + k] = (BYTE)(size >> (8 * k));
    }
    write_file(file, old);
    serial_trap_addressed_set(0x29, 0x61);
    ASSERT_EQ(restore_and_run(file, 2000), 0);
    serial_trap_addressed_get(&device, &secondary);
    EXPECT_EQ(device, 0x29);
    // Both values set just before the restore are still there, as this module had none to offer.
    EXPECT_EQ(secondary, 0x61);
}

/* The drives' modules sit between the SID's ("SID", "SIDEXTENDED") and the VIC-II's. */
std::vector<std::string> drive_modules(const std::string &file)
{
    std::vector<std::string> all = module_names(file), drives;
    // Set after the name SID has been looked at, so that module is not listed itself. SID,
    // SIDEXTENDED, DRIVE, DRIVECPU0, VIC-II gives DRIVE and DRIVECPU0.
    bool in = false;
    for (const std::string &n : all) {
        if (n == "VIC-II") {
            break;
        }
        if (in && n.rfind("SID", 0) != 0) {
            drives.push_back(n);
        }
        in = in || n == "SID";
    }
    return drives;
}

TEST_F(DriveSnapshot, ModulesInTheDrivesOrderAndHostileOnesRefused)
{
    ASSERT_EQ(resources_set_int("Drive8Type", DRIVE_TYPE_1541II), 0);
    ASSERT_EQ(resources_set_int("Drive9Type", DRIVE_TYPE_1571), 0);
    Disk a(dir / "a.d64", 8);
    ASSERT_NE(a.image, nullptr);
    std::string good = dir / "good.vsf";
    int rc = -2;
    run_and_snapshot({}, 200, 210, good, 1, 1, &rc);
    ASSERT_EQ(rc, 0);
    const std::vector<std::string> expected = {"DRIVE",      "DRIVECPU0", "1541VIA1D0", "VIA2D0",
                                               "DRIVECPU1",  "1541VIA1D1", "CIA1571D1", "VIA2D1",
                                               "GCRIMAGE0",  "NOIMAGE1",  "DRIVEROM0",  "DRIVEROM1"};
    // The CPU and chips of each drive come first, then the disks of both, then the ROMs, which are
    // present because roms is 1 here. Unit 9 has no disk and is stored as NOIMAGE1.
    EXPECT_EQ(drive_modules(good), expected);
    ASSERT_EQ(restore_and_run(good, 2000), 0);
    EXPECT_EQ(drive_context[1]->drive->type, (unsigned)DRIVE_TYPE_1571);

    /* Without true drives: no drive module, and reading it turns them off. */
    std::string off = dir / "off.vsf";
    ASSERT_EQ(resources_set_int("DriveTrueEmulation", 0), 0);
    run_and_snapshot({}, 200, 210, off, 0, 0, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(drive_modules(off).empty()) << testing::PrintToString(drive_modules(off));
    // Switched on again first, so that the 0 read back below is the work of the restore.
    ASSERT_EQ(resources_set_int("DriveTrueEmulation", 1), 0);
    ASSERT_EQ(restore_and_run(off, 2000), 0);
    int tde = 1;
    resources_get_int("DriveTrueEmulation", &tde);
    EXPECT_EQ(tde, 0);
    ASSERT_EQ(resources_set_int("DriveTrueEmulation", 1), 0);

    /* Hostile modules: each refused with a reset, none read past its data. */
    const Bytes image = read_file(good);
    // Field offsets count from the data behind the header, while cpu0 stays at the header itself
    // because its size field is what gets changed.
    const size_t drive = module_offset(image, "DRIVE") + SNAPSHOT_MODULE_HEADER_SIZE;
    const size_t cpu0 = module_offset(image, "DRIVECPU0");
    const size_t gcr0 = module_offset(image, "GCRIMAGE0") + SNAPSHOT_MODULE_HEADER_SIZE;
    // module_offset gives 0 for a missing module, which would leave exactly the header size here.
    ASSERT_GT(drive, (size_t)SNAPSHOT_MODULE_HEADER_SIZE);
    ASSERT_GT(cpu0, 0u);
    // One damaged field per case: value is written over bytes bytes at offset, low byte first.
    // Half track 300 becomes 2C 01. The two cut cases lower the size field at offset 18, so the
    // module claims less data than its reader needs.
    const struct {
        const char *what;
        size_t offset;
        DWORD value;
        int bytes;
    } cases[] = {
        {"rotation index 5", drive + 42, 5, 4},
        {"half track 300", drive + 18, 300, 2},
        {"head offset beyond any track", drive + 28, 9000, 4},
        {"head offset past the track", drive + 28, 7800, 4},
        {"clock frequency 3", drive + 17, 3, 1},
        {"type 1234", drive + 46, 1234, 4},
        {"idle method 7", drive + 34, 7, 1},
        {"extend policy 9", drive + 26, 9, 1},
        {"track length 9000", gcr0 + 2 * 554960 + 4 * 17, 9000, 4},
        {"cut drive module", module_offset(image, "DRIVE") + 18, SNAPSHOT_MODULE_HEADER_SIZE + 30, 4},
        {"cut CPU module", cpu0 + 18, SNAPSHOT_MODULE_HEADER_SIZE + 12, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the good file each time, so the cases do not add up.
        Bytes bad = image;
        for (int k = 0; k < c.bytes; k++) {
            bad[c.offset + k] = (BYTE)(c.value >> (8 * k));
        }
        std::string file = dir / "bad.vsf";
        write_file(file, bad);
        // -1 is the reader's refusal; -2 would mean that the trap never ran.
        EXPECT_EQ(restore_and_run(file, 2000), -1);
    }
}

TEST_F(DriveSnapshot, D81InA1581SlotComesBackFromATemporaryFile)
{
    /* No 1581 DOS is shipped: a ROM that only loops serves the slot. */
    Bytes rom(0x8000, 0xea);
    // JMP $8000 at the start of the 32 KB ROM, which the drive sees from $8000 on, and a reset
    // vector at $FFFC that points there: the CPU starts and stays in this jump.
    rom[0] = 0x4c;
    rom[1] = 0x00;
    rom[2] = 0x80;
    rom[0x7ffc] = 0x00;
    rom[0x7ffd] = 0x80;
    write_file(dir / "loop1581", rom);
    ASSERT_EQ(resources_set_string("DosName1581", (dir / "loop1581").c_str()), 0);
    ASSERT_EQ(resources_set_int("Drive9Type", DRIVE_TYPE_NONE), 0);
    ASSERT_EQ(resources_set_int("Drive8Type", DRIVE_TYPE_1581), 0);
    run("cd '" + dir.path + "' && cc1541 -n 'three' -i '81' -f 'data' -w p.prg t.d81 >/dev/null 2>&1");
    Bytes d81 = read_file(dir / "t.d81");
    // 80 tracks of 40 sectors with 256 bytes: 819200.
    ASSERT_EQ(d81.size(), 819200u);
    // Attached through the file system instead of Disk, so that the virtual drive of unit 8 holds
    // the image as well as the disk controller.
    ASSERT_EQ(file_system_attach_disk(8, (dir / "t.d81").c_str()), 0);
    EXPECT_NE(wd1770[0].image, nullptr);

    std::string file = dir / "d81.vsf";
    int rc = -2;
    run_and_snapshot({}, 200, 210, file, 0, 1, &rc);
    ASSERT_EQ(rc, 0);
    /* unit 9 has no drive: its disk is the virtual drive's, never saved */
    const std::vector<std::string> expected = {"DRIVE", "DRIVECPU0", "CIA1581D0", "IMAGE0"};
    EXPECT_EQ(drive_modules(file), expected);
    // The original is taken out before the restore, so the disk found afterwards stems from the
    // snapshot.
    file_system_detach_disk(8);
    ASSERT_EQ(restore_and_run(file, 2000), 0);

    vdrive_t *vdrive = file_system_get_vdrive(8);
    ASSERT_NE(vdrive, nullptr);
    ASSERT_NE(vdrive->image, nullptr);
    // Copied as a string, because the name is still needed after the detach has released the
    // image.
    std::string tmp = vdrive->image->media.fsimage->name;
    EXPECT_NE(tmp, dir / "t.d81");
    EXPECT_EQ(read_file(tmp), d81);
    // The virtual drive and the controller must share one image object, not hold two copies of the
    // disk.
    EXPECT_EQ(wd1770[0].image, vdrive->image);
    file_system_detach_disk(8);
    EXPECT_NE(access(tmp.c_str(), F_OK), 0) << "temporary image left: " << tmp;
    // The drive type outlasts the test, so the 1581 with its looping ROM is replaced.
    ASSERT_EQ(resources_set_int("Drive8Type", DRIVE_TYPE_1541II), 0);
}

TEST_F(DriveSnapshot, AUnitWithoutADriveLeavesItsDiskToTheVirtualDrive)
{
    ASSERT_EQ(resources_set_int("Drive9Type", DRIVE_TYPE_NONE), 0);
    ASSERT_EQ(resources_set_int("Drive8Type", DRIVE_TYPE_1541II), 0);
    ASSERT_EQ(file_system_attach_disk(9, (dir / "a.d64").c_str()), 0);
    std::string file = dir / "nine.vsf";
    int rc = -2;
    run_and_snapshot({}, 200, 210, file, 0, 1, &rc);
    ASSERT_EQ(rc, 0);
    /* unit 9's disk is named, not saved; unit 8's drive is empty */
    const std::vector<std::string> expected = {"VDRIVEIMAGE9", "DRIVE", "DRIVECPU0", "1541VIA1D0", "VIA2D0",
                                               "NOIMAGE0"};
    // The disk of unit 9 appears by name in VDRIVEIMAGE9, and no CPU, chip or image module is
    // written for the empty slot.
    EXPECT_EQ(drive_modules(file), expected);

    /* Older snapshots also hold an empty disk for the slot without a drive:
       the disk given for the unit stays. */
    Bytes b = read_file(file);
    // A module made of a header alone: the zero-filled name, version 1.0 and a size equal to the
    // header's, which fits in the lowest size byte.
    Bytes empty(SNAPSHOT_MODULE_HEADER_SIZE, 0);
    memcpy(empty.data(), "NOIMAGE1", 8);
    empty[SNAPSHOT_MODULE_NAME_LEN] = 1;
    empty[SNAPSHOT_MODULE_NAME_LEN + 2] = SNAPSHOT_MODULE_HEADER_SIZE;
    b.insert(b.end(), empty.begin(), empty.end());
    write_file(file, b);
    ASSERT_EQ(restore_and_run(file, 2000), 0);
    vdrive_t *vdrive = file_system_get_vdrive(9);
    ASSERT_NE(vdrive, nullptr);
    ASSERT_NE(vdrive->image, nullptr) << "the disk of unit 9 was taken out";
    // The same path as before shows that the empty disk module did not replace the attached image.
    EXPECT_EQ(std::string(vdrive->image->media.fsimage->name), dir / "a.d64");
    file_system_detach_disk(9);
}
