/*
 * The event history on the whole machine: a recording driven by typed
 * keys, a joystick move and a reset plays back into the end state, the
 * "EVENT" module's layout, and refusal of malformed histories.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "arch/unix/gp2x/gp2x.h"
#include "attach.h"
#include "c64_harness.h"
#include "event.h"
#include "interrupt.h"
#include "joystick.h"
#include "keyboard.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"
#include "snapshot.h"

namespace fs = std::filesystem;

namespace {

// Clock value the tests use as the point where the machine has started up and takes typed input;
// the steps of a recording are counted from here.
constexpr CLOCK BOOT_CLK = 2955744;
// Cycles in one PAL frame: 312 raster lines of 63 cycles, 19656 in total.
constexpr CLOCK FRAME = 312 * 63;


// A file that can't be opened gives an empty vector rather than an error, so callers notice it
// through the checks on the parsed contents.
std::vector<BYTE> read_file(const std::string &name)
{
    std::ifstream f(name, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Reads four bytes, low byte first, so 16 00 00 00 (hex) gives 22. The caller must make sure that
// four bytes are there. The top byte is widened to DWORD before the shift because a BYTE is
// promoted to int, where a value of 0x80 or more would be shifted into the sign bit.
DWORD le32(const BYTE *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (DWORD(p[3]) << 24);
}

/* Module name -> whole module (header and body), parsed independently. */
std::map<std::string, std::vector<BYTE>> modules_of(const std::vector<BYTE> &file)
{
    std::map<std::string, std::vector<BYTE>> out;
    // The first module starts at offset 37, behind the file header.
    size_t pos = 19 + 2 + 16;
    // A module header takes 22 bytes: the name in 16, two version bytes, and the size at offset
    // 18. Fewer than 22 bytes left over end the loop, and the comparison of pos with the file size
    // then reports them.
    while (pos + 22 <= file.size()) {
        // A name that fills its 16 bytes has no terminator, so the length has to be bounded.
        std::string name(reinterpret_cast<const char *>(&file[pos]), strnlen(reinterpret_cast<const char *>(&file[pos]), 16));
        DWORD size = le32(&file[pos + 18]);
        // The size counts the header too, so less than 22 is malformed. A size of 0 would also
        // keep pos in place and loop for ever.
        if (size < 22 || pos + size > file.size()) {
            ADD_FAILURE() << "bad module " << name;
            break;
        }
        // If a name occurs twice, the later module replaces the earlier one in the map.
        out[name] = std::vector<BYTE>(file.begin() + pos, file.begin() + pos + size);
        pos += size;
    }
    EXPECT_EQ(pos, file.size());
    return out;
}

// One event as stored in the module: kind, clock and data size as three 32-bit values, then the
// data. The size has no field here because data.size() carries it.
struct record {
    DWORD kind, clk;
    std::vector<BYTE> data;
};

// The inverse of le32: appends the low byte first, so 0x0102 becomes 02 01 00 00.
void put32(std::vector<BYTE> &v, DWORD x)
{
    for (int i = 0; i < 4; i++) {
        v.push_back(BYTE(x >> (8 * i)));
    }
}

// Gives each test its own snapshot folder on a machine shared by the whole process. Resources
// outlive a test, so SetUp puts back the ones that the tests rely on.
class EventHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // GTEST_SKIP returns from SetUp, so nothing below runs without a machine, and the test
        // body is skipped too.
        if (!harness_machine(&why)) {
            GTEST_SKIP() << why;
        }
        harness_enable_joystick_latch();
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("eventtest" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // Needed before each test, since SnapshotPathsAndRefusals leaves this resource on the last
        // folder of its table.
        resources_set_string("EventSnapshotDir", dir.string().c_str());
        resources_set_int("EventStartMode", 0);
    }
    void TearDown() override
    {
        // Playback may still be running when a test returns early from a failed assertion, so it
        // is stopped before its files are removed. If nothing is playing the call returns -1,
        // which doesn't matter here.
        event_playback_stop();
        fs::remove_all(dir);
    }
    std::string path(const char *name) const
    {
        return (dir / name).string();
    }
    fs::path dir;
};

/* Records Q typed, fire on port 2 and a soft reset; returns the clock of
   the stop step. */
CLOCK record_session(int *start_rc, int *stop_rc)
{
    const CLOCK t0 = BOOT_CLK;
    // Two frames after the screen check, because the reset clears the Q from the screen.
    const CLOCK reset_at = t0 + 12 * FRAME;
    // Counted from zero again after the reset, this is 22 frames past BOOT_CLK, so the machine has
    // started up a second time before the recording stops.
    const CLOCK stop_at = reset_at + 10 * FRAME; /* on the clock restarted by the reset */
    // The results are written through the callers' pointers, which the lambdas copy; the variables
    // behind them must live until the run returns. The key is held for three frames so that the
    // keyboard scan sees it, and fire stays pressed through the reset to the end.
    harness_powerup_and_run(-1, stop_at + 2 * FRAME,
                            { { t0, [=]() { *start_rc = event_record_start(); } },
                              { t0 + 2 * FRAME, []() { keyboard_set_keyarr(7, 6, 1); } },
                              { t0 + 5 * FRAME, []() { keyboard_set_keyarr(7, 6, 0); } },
                              { t0 + 8 * FRAME, []() { joystick_set_value_absolute(2, 0x10); } },
                              { t0 + 10 * FRAME, []() { EXPECT_TRUE(harness_screen_contains("Q")); } },
                              { reset_at, []() { machine_trigger_reset(MACHINE_RESET_MODE_SOFT); } },
                              { stop_at, [=]() { *stop_rc = event_record_stop(); } } });
    // A replay has to take its snapshot at this same clock to be comparable with end.ksf.
    return stop_at;
}

// Records a session, replays it from a fresh power-up, writes a snapshot at the clock where the
// recording stopped, and compares the two machine states module by module, byte for byte.
TEST_F(EventHistory, PlaybackEndsInTheRecordedEndState)
{
    // Both start at -1, so a step that never ran counts as a failure.
    int start_rc = -1, stop_rc = -1;
    const CLOCK stop_at = record_session(&start_rc, &stop_rc);
    ASSERT_EQ(start_rc, 0);
    ASSERT_EQ(stop_rc, 0);
    EXPECT_FALSE(event_record_active());
    ASSERT_TRUE(fs::exists(path("start.ksf")));
    ASSERT_TRUE(fs::exists(path("end.ksf")));
    // The recording left fire pressed on port 2. Without this the replay could show the right
    // joystick state without having taken it from the history.
    joystick_clear_all();

    /* Playback from power-up: live input is ignored, the history types Q. */
    bool saw_q = false;
    bool active_mid = false;
    int write_rc = -1;
    const std::string replay = path("replay.ksf");
    // Playback starts at clock 1000, long before the machine is up, so the state at BOOT_CLK must
    // come from the start snapshot. The run goes two frames past the stop clock, which leaves time
    // for the end record to take effect before playback is checked again.
    harness_powerup_and_run(-1, stop_at + 2 * FRAME,
                            { { 1000, []() { EXPECT_EQ(event_playback_start(), 0); } },
                              { BOOT_CLK + 10 * FRAME,
                                [&]() {
                                    saw_q = harness_screen_contains("Q");
                                    active_mid = event_playback_active();
                                    // Live input on a port that the recording never touched; the
                                    // module comparison below is there to catch an effect on the
                                    // end state.
                                    joystick_set_value_absolute(1, 0x01); /* ignored */
                                } },
                              harness_in_trap(stop_at, [&]() { write_rc = machine_write_snapshot(replay.c_str(), 1, 1, 0); }) });
    EXPECT_TRUE(saw_q);
    EXPECT_TRUE(active_mid);
    EXPECT_FALSE(event_playback_active()) << "the end record stops playback";
    ASSERT_EQ(write_rc, 0);

    auto end = modules_of(read_file(path("end.ksf")));
    auto got = modules_of(read_file(replay));
    ASSERT_TRUE(end.count("EVENT"));
    // The history itself is in the recorded snapshot only. With it erased, the equal module counts
    // at the end also show that the replay snapshot holds no module of its own.
    end.erase("EVENT");
    // Keeps the loop below from passing on an empty or nearly empty parse.
    ASSERT_GE(end.size(), 5u);
    for (const auto &[name, bytes] : end) {
        SCOPED_TRACE(name);
        // Checked before got[name], which would insert an empty module for a missing name and
        // upset the count at the end.
        ASSERT_TRUE(got.count(name));
        EXPECT_TRUE(got[name] == bytes);
    }
    EXPECT_EQ(got.size(), end.size());
}

// Decodes the module by hand instead of reading it back through the event code, so an error shared
// by its writer and reader would still show.
TEST_F(EventHistory, EventModuleLayout)
{
    int start_rc = -1, stop_rc = -1;
    record_session(&start_rc, &stop_rc);
    ASSERT_EQ(stop_rc, 0);
    auto mods = modules_of(read_file(path("end.ksf")));
    ASSERT_TRUE(mods.count("EVENT"));
    const std::vector<BYTE> &m = mods["EVENT"];
    // Bytes 16 and 17 of the module header are its version, 0.0, the same pair that write_history
    // passes when it builds a module.
    EXPECT_EQ(m[16], 0);
    EXPECT_EQ(m[17], 0);
    std::vector<record> recs;
    size_t pos = 22;
    // Each step moves past a 12-byte record header and its data: a keyboard record takes 12 + 64 =
    // 76 bytes. The size is checked against the module before the data is copied.
    while (pos + 12 <= m.size()) {
        record r { le32(&m[pos]), le32(&m[pos + 4]), {} };
        DWORD size = le32(&m[pos + 8]);
        ASSERT_LE(pos + 12 + size, m.size());
        r.data.assign(m.begin() + pos + 12, m.begin() + pos + 12 + size);
        recs.push_back(r);
        pos += 12 + size;
    }
    // The last record must end exactly where the module ends.
    EXPECT_EQ(pos, m.size());
    ASSERT_GE(recs.size(), 5u);

    const std::string name = "start.ksf";
    // Expected data of the start record: a zero byte, the snapshot's name and the string 2.2, both
    // with a terminator. That makes 1 + 10 + 4 = 15 bytes.
    std::vector<BYTE> initial { 0 };
    initial.insert(initial.end(), name.begin(), name.end());
    initial.push_back(0);
    for (char c : std::string("2.2")) {
        initial.push_back(BYTE(c));
    }
    initial.push_back(0);
    // The history must open with the start record, kind 5, and close with an end record, kind 0,
    // that has no data.
    EXPECT_EQ(recs.front().kind, 5u);
    EXPECT_EQ(recs.front().data, initial);
    EXPECT_EQ(recs.back().kind, 0u);
    EXPECT_TRUE(recs.back().data.empty());

    std::map<DWORD, int> count;
    for (const record &r : recs) {
        count[r.kind]++;
        EXPECT_NE(r.kind, 9u) << "ticks are never stored";
        switch (r.kind) {
            // Kind 1 is a keyboard change with 64 bytes, kind 3 a joystick change with 5, and kind
            // 8 a reset, whose four bytes are zero for the soft mode used here.
            case 1: EXPECT_EQ(r.data.size(), 64u); break;
            case 3: EXPECT_EQ(r.data.size(), 5u); break;
            case 8: EXPECT_EQ(r.data, (std::vector<BYTE> { 0, 0, 0, 0 })); break;
            default: break;
        }
    }
    EXPECT_GE(count[1], 2) << "press and release";
    // The session moves the joystick once, resets once and stops once, so these counts are exact;
    // the key needs at least two records.
    EXPECT_EQ(count[3], 1);
    EXPECT_EQ(count[8], 1);
    EXPECT_EQ(count[0], 1);
}

/* An "EVENT" module of raw records written into a snapshot file. */
std::string write_history(const std::string &file, const std::vector<BYTE> &body)
{
    snapshot_t *s = snapshot_create(file.c_str(), 1, 0, "C64");
    snapshot_module_t *m = snapshot_module_create(s, "EVENT", 0, 0);
    // An empty vector may have a null data pointer, so the write is left out; the module then
    // consists of its header alone.
    if (!body.empty()) {
        snapshot_module_write_byte_array(m, body.data(), static_cast<unsigned int>(body.size()));
    }
    // The module belongs to the snapshot and has to be closed before it.
    snapshot_module_close(m);
    snapshot_close(s);
    return file;
}

// Appends one raw record. With the default size_field the true data size is stored; another value
// lets the record lie about its length while the data is written as given.
void add_record(std::vector<BYTE> &body, DWORD kind, DWORD clk, std::vector<BYTE> data, DWORD size_field = ~0u)
{
    put32(body, kind);
    put32(body, clk);
    put32(body, size_field == ~0u ? static_cast<DWORD>(data.size()) : size_field);
    body.insert(body.end(), data.begin(), data.end());
}

// Separates two kinds of damage. A record whose size, clock or header breaks the reading of the
// stream makes the whole module fail with -1. A record that is framed correctly but has data of
// the wrong length or without a terminator is dropped, and reading goes on to the end record.
TEST_F(EventHistory, MalformedHistoriesAreRefusedOrSkipped)
{
    const std::vector<BYTE> key64(64, 0xff);
    struct fixture {
        const char *what;
        std::function<void(std::vector<BYTE> &)> build;
        int rc;
        int kept; /* events before the end node (ticks not counted); -1: any */
    };
    const std::vector<fixture> cases = {
        { "good keyboard record", [&](auto &b) { add_record(b, 1, 100, key64); }, 0, 1 },
        { "size beyond the module", [&](auto &b) { add_record(b, 1, 100, {}, 0x7fffffff); }, -1, -1 },
        { "size just past the end", [&](auto &b) { add_record(b, 1, 100, key64, 65); }, -1, -1 },
        { "short keyboard", [&](auto &b) { add_record(b, 1, 100, std::vector<BYTE>(10, 0)); }, 0, 0 },
        { "long joystick", [&](auto &b) { add_record(b, 3, 100, std::vector<BYTE>(6, 0)); }, 0, 0 },
        { "short reset", [&](auto &b) { add_record(b, 8, 100, { 1, 0 }); }, 0, 0 },
        { "restore of 1 byte", [&](auto &b) { add_record(b, 2, 100, { 1 }); }, 0, 0 },
        { "unterminated start name", [&](auto &b) { add_record(b, 5, 100, { 0, 'a', 'b' }); }, 0, 0 },
        { "unterminated image path", [&](auto &b) { add_record(b, 10, 100, { 8, 0, 'x', 'y' }); }, 0, 0 },
        { "unterminated image name", [&](auto &b) { add_record(b, 10, 100, { 8, 0, 0, 1, 2, 3, 4, 'n' }); }, 0, 0 },
        { "unterminated setting", [&](auto &b) { add_record(b, 16, 100, { 'W', 'a' }); }, 0, 0 },
        { "header cut short", [&](auto &b) { put32(b, 1); put32(b, 100); }, -1, -1 },
        /* A tick claiming data whose bytes would read as an end record. */
        { "tick with data", [&](auto &b) { add_record(b, 9, 100, { 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0 }); }, -1, -1 },
        /* Ticks are inserted up to each clock: one past the guard's range
           would count seconds until the clock wraps, and on. */
        { "clock past the guard's range",
          [&](auto &b) {
              // Both records carry the right five bytes, so the clock alone can be the reason for
              // the refusal.
              add_record(b, 3, 0, std::vector<BYTE>(5, 0));
              add_record(b, 3, 0xffffffffu, std::vector<BYTE>(5, 0));
          },
          -1, -1 },
    };
    for (const fixture &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> body;
        c.build(body);
        // Refused bodies get no end record because it would repair some of them: the cut header of
        // 8 bytes would find its missing size field in the record's first four bytes, and the
        // claimed 65 bytes of key data would find their last one.
        if (c.rc == 0) {
            add_record(body, 0, 200, {});
        }
        const std::string file = write_history(path("bad.ksf"), body);
        BYTE major, minor;
        // The machine name has to match the one write_history stored.
        snapshot_t *s = snapshot_open(file.c_str(), &major, &minor, "C64");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(event_snapshot_read_module(s, 1), c.rc);
        snapshot_close(s);
        if (c.kept >= 0) {
            // Fetched anew for each case, since reading a module can replace the list.
            event_list_state_t *l = event_history_list();
            ASSERT_NE(l, nullptr);
            int n = 0;
            event_list_t *e = l->base;
            for (; e != nullptr && e->type != EVENT_LIST_END; e = e->next) {
                // The comparison adds 1 for a real event and 0 for a tick, which the reader
                // inserts by itself.
                n += e->type != EVENT_TIMESTAMP;
            }
            EXPECT_EQ(n, c.kept);
            ASSERT_NE(e, nullptr) << "the list ends with its end node";
        }
    }
    /* A snapshot without the module leaves the history alone. */
    snapshot_t *s = snapshot_create(path("none.ksf").c_str(), 1, 0, "C64");
    snapshot_close(s);
    BYTE major, minor;
    s = snapshot_open(path("none.ksf").c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    event_list_state_t *before = event_history_list();
    // There may be no list at all, so both sides of the comparison below turn a missing one into a
    // null base. An unchanged base pointer shows that the list was not rebuilt.
    event_list_t *base = before != nullptr ? before->base : nullptr;
    EXPECT_EQ(event_snapshot_read_module(s, 1), 0);
    EXPECT_EQ(event_history_list() != nullptr ? event_history_list()->base : nullptr, base);
    snapshot_close(s);
}

/* A disk attached and detached while recording travels in the history
   (the attach with the image's contents) and changes the disk again on
   playback; the drive display follows both ways. */
TEST_F(EventHistory, DiskChangesAreRecordedAndPlayedBack)
{
    const std::string disk = path("disk.d64");
    // The size is that of a 35-track D64 image: 683 sectors of 256 bytes. The temporary stream is
    // closed at the end of the statement, so the file is complete before it is attached.
    std::ofstream(disk, std::ios::binary).write(std::string(174848, '\0').data(), 174848);
    const CLOCK t0 = BOOT_CLK;
    int start_rc = -1, stop_rc = -1, attach_rc = -1;
    std::string shown_attached;
    // Starts as something other than null, so that a null afterwards proves that the detach step
    // ran. The attached name is copied into a string instead, because it is compared only after
    // the detach.
    const char *shown_detached = "unset";
    harness_powerup_and_run(-1, t0 + 10 * FRAME,
                            { { t0, [&]() { start_rc = event_record_start(); } },
                              { t0 + 2 * FRAME,
                                [&]() {
                                    attach_rc = file_system_attach_disk(8, disk.c_str());
                                    shown_attached = drive8_image != nullptr ? drive8_image : "";
                                } },
                              { t0 + 5 * FRAME,
                                [&]() {
                                    file_system_detach_disk(8);
                                    shown_detached = drive8_image;
                                } },
                              { t0 + 8 * FRAME, [&]() { stop_rc = event_record_stop(); } } });
    ASSERT_EQ(start_rc, 0);
    ASSERT_EQ(attach_rc, 0);
    ASSERT_EQ(stop_rc, 0);
    EXPECT_EQ(shown_attached, disk);
    EXPECT_EQ(shown_detached, nullptr);

    auto mods = modules_of(read_file(path("end.ksf")));
    ASSERT_TRUE(mods.count("EVENT"));
    const std::vector<BYTE> &m = mods["EVENT"];
    std::vector<record> recs;
    // Walks the records by the same 12-byte headers as EventModuleLayout.
    for (size_t pos = 22; pos + 12 <= m.size();) {
        DWORD size = le32(&m[pos + 8]);
        ASSERT_LE(pos + 12 + size, m.size());
        recs.push_back({ le32(&m[pos]), le32(&m[pos + 4]), std::vector<BYTE>(m.begin() + pos + 12, m.begin() + pos + 12 + size) });
        pos += 12 + size;
    }
    // Collects the two disk kinds, 10 for attach and 6 for detach, in stored order, so the
    // comparison below checks their order as well as their number.
    std::vector<DWORD> disk_kinds;
    for (const record &r : recs) {
        if (r.kind == 10) {
            disk_kinds.push_back(r.kind);
            // Byte 0 is the unit and the path starts at byte 2, so the path may be read only when
            // there are at least three bytes.
            ASSERT_GE(r.data.size(), 3u);
            EXPECT_EQ(r.data[0], 8);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(&r.data[2])), disk);
            // Two leading bytes, the path, its terminator and the image: a path of 30 characters
            // gives 2 + 30 + 1 + 174848 = 174881.
            EXPECT_EQ(r.data.size(), disk.size() + 3 + 174848) << "the image travels with the attach";
        } else if (r.kind == 6) {
            disk_kinds.push_back(r.kind);
            EXPECT_EQ(r.data, (std::vector<BYTE>{ 8, 0 }));
        }
    }
    EXPECT_EQ(disk_kinds, (std::vector<DWORD>{ 10, 6 }));

    /* Playback attaches the image from its own copy and detaches it again. */
    bool attached_mid = false, detached_late = false;
    const fs::path cwd = fs::current_path();
    // The image copy used in playback is created in the current directory, so it lands in the
    // test's folder and goes with it. The old directory is restored right after the run.
    fs::current_path(dir);
    // The checks at frames 3 and 7 lie on either side of the detach at frame 5; the attach is at
    // frame 2.
    harness_powerup_and_run(-1, t0 + 10 * FRAME,
                            { { 1000, []() { EXPECT_EQ(event_playback_start(), 0); } },
                              { t0 + 3 * FRAME,
                                [&]() {
                                    attached_mid = file_system_get_disk_name(8) != nullptr && drive8_image != nullptr;
                                } },
                              { t0 + 7 * FRAME, [&]() { detached_late = file_system_get_disk_name(8) == nullptr; } } });
    fs::current_path(cwd);
    EXPECT_TRUE(attached_mid);
    EXPECT_TRUE(detached_late);
}

TEST_F(EventHistory, SnapshotPathsAndRefusals)
{
    const struct {
        const char *dir;
        const char *want;
    } cases[] = { { "", "./x.ksf" }, { "a/b", "a/b/x.ksf" }, { "a/", "a/x.ksf" } };
    // An empty folder setting stands for the current directory, and a slash already at the end
    // isn't doubled.
    for (const auto &c : cases) {
        resources_set_string("EventSnapshotDir", c.dir);
        EXPECT_STREQ(event_snapshot_path("x.ksf"), c.want) << c.dir;
    }
    // The highest mode that is accepted is 3, which the last refusal below uses.
    EXPECT_LT(resources_set_int("EventStartMode", 4), 0);
    EXPECT_EQ(event_record_stop(), -1) << "not recording";
    EXPECT_EQ(event_playback_stop(), -1) << "not playing";
    resources_set_int("EventStartMode", 3);
    EXPECT_EQ(event_record_start(), -1) << "mode 3 without playback";
    resources_set_int("EventStartMode", 0);
}

// Counts names that begin with vizo and end in .tmp. The length test comes before substr, as a
// name shorter than four characters would make its start position wrap round.
int temporary_files_in(const fs::path &d)
{
    int n = 0;
    for (const auto &e : fs::directory_iterator(d)) {
        const std::string f = e.path().filename().string();
        n += f.rfind("vizo", 0) == 0 && f.size() > 4 && f.substr(f.size() - 4) == ".tmp";
    }
    return n;
}

/* The start snapshot is found by the base name the history gives, an
   included image is played from a temporary file, removed at the end. */
TEST_F(EventHistory, StartByBaseNameAndIncludedImageCleanedUp)
{
    CLOCK start_clk = 0;
    int rc = -1;
    const std::string start = path("start.ksf");
    harness_powerup_and_run(-1, BOOT_CLK + 10, { harness_in_trap(BOOT_CLK, [&]() {
                                                   // The step may run a little after the clock asked
                                                   // for, so the clock actually reached is kept; the
                                                   // records below are placed relative to it.
                                                   start_clk = maincpu_clk;
                                                   rc = machine_write_snapshot(start.c_str(), 1, 1, 0);
                                               }) });
    ASSERT_EQ(rc, 0);

    std::vector<BYTE> body;
    // The start record names a folder that doesn't exist, so playback can succeed only by looking
    // for start.ksf in EventSnapshotDir.
    std::vector<BYTE> initial { 0 };
    for (char c : std::string("/no/such/dir/start.ksf")) {
        initial.push_back(BYTE(c));
    }
    initial.push_back(0);
    for (char c : std::string("2.2")) {
        initial.push_back(BYTE(c));
    }
    initial.push_back(0);
    add_record(body, 5, start_clk, initial);
    // The attach names a path that doesn't exist either, which leaves the image bytes behind the
    // terminator as the only source of the disk.
    std::vector<BYTE> attach { 8, 0 };
    for (char c : std::string("/elsewhere/img.d64")) {
        attach.push_back(BYTE(c));
    }
    attach.push_back(0);
    attach.resize(attach.size() + 174848, 0); /* a blank 35-track image */
    // The records have rising clocks: attach after 1000 cycles, detach after 3 frames, end after
    // 6. The check at 2 frames, 39312 cycles, falls while the disk is attached.
    add_record(body, 10, start_clk + 1000, attach);
    add_record(body, 6, start_clk + 3 * FRAME, { 8, 0 });
    add_record(body, 0, start_clk + 6 * FRAME, {});
    // Holds the EVENT module alone; the machine state for playback comes from start.ksf.
    write_history(path("end.ksf"), body);
    // Points the setting at a file that isn't there, so the name must come from the history.
    resources_set_string("EventStartSnapshot", "missing.ksf");

    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    int tmp_mid = -1;
    bool active_mid = false;
    harness_powerup_and_run(-1, start_clk + 8 * FRAME,
                            { { 1000, []() { EXPECT_EQ(event_playback_start(), 0); } },
                              { start_clk + 2 * FRAME, [&]() {
                                   tmp_mid = temporary_files_in(dir);
                                   active_mid = event_playback_active();
                               } } });
    fs::current_path(cwd);
    // SetUp doesn't reset this resource, so a later test in the same process would otherwise
    // inherit the missing name.
    resources_set_string("EventStartSnapshot", "start.ksf");
    EXPECT_TRUE(active_mid);
    // One copy exists while the disk is attached, and none may be left once the end record has
    // stopped playback.
    EXPECT_EQ(tmp_mid, 1);
    EXPECT_FALSE(event_playback_active());
    EXPECT_EQ(temporary_files_in(dir), 0);
}

} // namespace
