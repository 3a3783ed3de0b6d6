// The Lorenz 6510/CIA conformance programs on a D81 in unit 8 (virtual drive, kernal
// serial traps), chained from " START" with the genuine ROMs, headless in warp.
// A program that finds a mismatch prints it and waits in GETIN; the run notes the
// program and its text and answers with a key so the chain goes on.
//
// VIZO_LORENZ_TEST=NAME runs one program alone (stops when it has passed or after
// its failures); VIZO_LORENZ_MINUTES bounds the C64 time of the whole chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "alarm.h"
#include "attach.h"
#include "autostart.h"
#include "c64/c64mem.h"
#include "c64/c64rom.h"
#include "c64_harness.h"
#include "diskimage/diskimage.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"
#include "serial/serial.h"
#include "testfiles.h"
#include "vdrive/diskfixture.h"
#include "vdrive/vdrive.h"

using namespace disktest;

namespace {

const std::string suite_dir = test_media("lorenz");

// Programs that cannot pass on this machine, with the reason (answered by a key).
const std::set<std::string> expected_failures = {};
// Programs with a fault still open here: their stops make the run a skip, not a failure.
const std::set<std::string> open_faults = {};

bool machine_ready(std::string *why)
{
    static bool done = false, ok = false;
    static std::string reason;
    if (done) {
        *why = reason;
        return ok;
    }
    done = true;
    machine_bus_init();
    if (!harness_machine(&reason)) {
        *why = reason;
        return false;
    }
    file_system_resources_init();
    autostart_resources_init();
    disk_image_init();
    vdrive_init();
    if (serial_init(c64_serial_traps) < 0) {
        *why = reason = "serial traps";
        return false;
    }
    serial_trap_init(0xa4);
    serial_iec_bus_init();
    file_system_init();
    resources_set_int("FileSystemDevice8", 1);
    resources_set_int("AttachDevice8Readonly", 1);
    resources_set_int("Sound", 0);
    ok = true;
    return true;
}

// Host names in chain order.
std::vector<std::string> chain_names()
{
    std::vector<std::string> names;
    std::ifstream f(suite_dir + "/chain-order.txt");
    std::string line;
    while (std::getline(f, line)) {
        size_t a = line.find('"'), b = line.rfind('"');
        if (a != std::string::npos && b > a) {
            names.push_back(line.substr(a + 1, b - a - 1));
        }
    }
    return names;
}

std::string upper(std::string s)
{
    for (char &c : s) {
        if (c >= 'a' && c <= 'z') {
            c = (char)(c - 32);
        }
    }
    return s;
}

// cc1541 writes ASCII lower case as PETSCII upper case ($41-$5A); -m: some names share
// a fast-loader hash, which does not matter here.
std::string make_d81(const TempDir &dir, const std::vector<std::string> &names)
{
    std::string cmd = "cd '" + dir.path + "' && cc1541 -m -n 'lorenz 2.15' -i 'wl'";
    for (const auto &n : names) {
        cmd += " -f '" + n + "' -w '" + suite_dir + "/" + n + "'";
    }
    cmd += " suite.d81 >/dev/null 2>&1 && echo ok";
    if (run(cmd).find("ok") == std::string::npos) {
        return "";
    }
    return dir / "suite.d81";
}

bool ready_prompt()
{
    unsigned line = mem_ram[0xd1] | (mem_ram[0xd2] << 8);
    if (mem_ram[0xc6] != 0 || mem_ram[0xd3] != 0 || line < 0x0400 + 40) {
        return false;
    }
    static const BYTE ready[6] = {18, 5, 1, 4, 25, 46};
    return memcmp(&mem_ram[line - 40], ready, 6) == 0;
}

void type_keys(const std::string &s)
{
    size_t n = std::min<size_t>(s.size(), 10);
    memcpy(&mem_ram[0x277], s.data(), n);
    mem_ram[0xc6] = (BYTE)n;
}

std::string screen_text()
{
    std::string t;
    for (int r = 0; r < 25; r++) {
        std::string row = harness_screen_row(r);
        while (!row.empty() && row.back() == ' ') {
            row.pop_back();
        }
        if (!row.empty()) {
            t += row + "\n";
        }
    }
    return t;
}

// The last rows up to the cursor (at most five with text), back to the row of the
// last " - OK".
std::string failure_text()
{
    int cur = mem_ram[0xd6];
    std::string t;
    for (int r = cur, n = 0; r >= 0 && n < 5; r--) {
        std::string row = harness_screen_row(r);
        if (row.find_first_not_of(' ') != std::string::npos) {
            n++;
        }
        if (row.find(" - OK") != std::string::npos) {
            break;
        }
        while (!row.empty() && row.back() == ' ') {
            row.pop_back();
        }
        t = row + "\n" + t;
    }
    return t;
}

struct Stop {
    std::string program;
    std::string text;
};

struct suite_end {};

struct SuiteRun {
    // set up
    std::vector<std::function<std::string()>> lines;  // typed at READY prompts
    bool single = false;
    uint64_t limit = 0;

    // state
    alarm_t *alarm = nullptr;
    uint64_t elapsed = 0;
    size_t typed = 0;
    std::string pending;
    int settle = 0;
    int window = 0, getin = 0;
    int since_frame = 0;
    std::string current = " START";
    std::vector<std::pair<std::string, uint64_t>> started;  // name, start cycle
    uint64_t program_start = 0;
    int program_stops = 0;
    std::vector<std::string> skipped;
    std::vector<Stop> stops;
    bool completed = false, passed_alone = false, timed_out = false;
    const std::vector<std::string> *known = nullptr;
};

SuiteRun *active;
const CLOCK sample_cycles = 997;
const int max_stops_per_program = 6;
const uint64_t max_program_cycles = (uint64_t)4 * 60 * 985248;  // the longest passing: about 2 min

void finish_run(SuiteRun &r)
{
    alarm_unset(r.alarm);
    throw suite_end{};
}

// The name the chain hands to LOAD: $B7 bytes at ($BB), still there until the load
// overwrites them.
void note_requested_name(SuiteRun &r)
{
    unsigned len = mem_ram[0xb7];
    unsigned at = mem_ram[0xbb] | (mem_ram[0xbc] << 8);
    if (len == 0 || len > 16 || at < 0x0801 || at + len > 0xa000) {
        return;
    }
    std::string n((const char *)&mem_ram[at], len);
    if (n == r.current) {
        return;
    }
    for (const auto &k : *r.known) {
        if (upper(k) == n) {
            r.current = n;
            r.started.push_back({n, r.elapsed});
            r.program_start = r.elapsed;
            r.program_stops = 0;
            return;
        }
    }
}

// A program that keeps failing or never ends: power-cycle and go on with the next
// one on the chain, started by RUN so that it chains on by itself.
void skip_to_next(SuiteRun &r)
{
    r.skipped.push_back(r.current);
    std::string next;
    for (size_t i = 0; i + 1 < r.known->size(); i++) {
        if (upper((*r.known)[i]) == r.current) {
            next = upper((*r.known)[i + 1]);
        }
    }
    if (next.empty() || r.single) {
        finish_run(r);
    }
    machine_trigger_reset(MACHINE_RESET_MODE_HARD);
    r.lines = {[next] { return "LOAD\"" + next + "\",8\r"; }, [] { return std::string("RUN\r"); }};
    r.typed = 0;
    r.pending.clear();
    r.settle = 50;
    r.current = next;
    r.started.push_back({next, r.elapsed});
    r.program_start = r.elapsed;
    r.program_stops = 0;
}

void sample(CLOCK offset, void *data)
{
    (void)offset; (void)data;
    SuiteRun &r = *active;
    alarm_set(r.alarm, maincpu_clk + sample_cycles);
    r.elapsed += sample_cycles;

    unsigned pc = reg_pc & 0xffff;
    if ((pc >= 0xf13e && pc < 0xf157) || (pc >= 0xffe4 && pc < 0xffe7)) {
        r.getin++;
    }
    if (r.typed == r.lines.size() && r.pending.empty()) {
        note_requested_name(r);
    }
    if (++r.window == 64) {
        // A program waiting for a key spends a good share of its time in GETIN.
        if (r.getin >= 12 && r.typed == r.lines.size()) {
            std::string fail = failure_text();
            int row = mem_ram[0xd6];
            std::string near = harness_screen_row(row) + (row > 0 ? harness_screen_row(row - 1) : "");
            if (r.single && near.find(" - OK") != std::string::npos) {
                r.passed_alone = true;
                finish_run(r);
            }
            r.stops.push_back({r.current, fail});
            if (++r.program_stops >= max_stops_per_program) {
                skip_to_next(r);
            } else {
                type_keys(" ");
            }
        }
        r.window = r.getin = 0;
    }
    if (++r.since_frame < 20) {
        return;
    }
    r.since_frame = 0;

    // Per frame: typing, the end text, the time bound.
    if (!r.pending.empty()) {
        if (mem_ram[0xc6] == 0) {
            type_keys(r.pending);
            r.pending.erase(0, std::min<size_t>(r.pending.size(), 10));
        }
        r.settle = 3;
    } else if (r.settle > 0) {
        r.settle--;
    } else if (r.typed < r.lines.size() && ready_prompt()) {
        r.pending = r.lines[r.typed++]();
    }
    if (harness_screen_contains("TEST SUITE V2.15 COMPLETED")) {
        r.completed = true;
        finish_run(r);
    }
    if (r.elapsed - r.program_start >= max_program_cycles) {
        skip_to_next(r);
    }
    if (r.elapsed >= r.limit) {
        r.timed_out = true;
        finish_run(r);
    }
}

void run_suite(SuiteRun &r)
{
    static alarm_t *alarm;
    if (alarm == nullptr) {
        alarm = alarm_new(maincpu_alarm_context, "Lorenz", sample, nullptr);
    }
    r.alarm = alarm;
    active = &r;
    try {
        harness_powerup_and_run(-1, CLOCK_MAX, {{1000, [&] { alarm_set(alarm, maincpu_clk + 1); }}});
    } catch (const suite_end &) {
    }
    active = nullptr;
}

std::string report(const SuiteRun &r)
{
    std::string s;
    for (const auto &st : r.stops) {
        s += "stopped in \"" + st.program + "\":\n" + st.text;
    }
    return s;
}

#define NEED_SUITE(names)                                                      \
    std::string why;                                                           \
    if (!machine_ready(&why)) {                                                \
        GTEST_SKIP() << "no machine: " << why;                                 \
    }                                                                          \
    if (!have_tool("cc1541")) {                                                \
        GTEST_SKIP() << "cc1541 is not installed (scripts/install-deps.sh)";   \
    }                                                                          \
    NEED_MEDIA("lorenz/chain-order.txt");                                      \
    auto names = chain_names();                                                \
    ASSERT_EQ(names.size(), 265u);                                             \
    NEED_MEDIA("lorenz/" + names[0]);

} // namespace

TEST(Lorenz, WholeChainRunsToCompletion)
{
    const char *one = getenv("VIZO_LORENZ_TEST");
    if (one != nullptr && *one != 0) {
        GTEST_SKIP() << "one program chosen with VIZO_LORENZ_TEST";
    }
    NEED_SUITE(names);
    TempDir dir;
    std::string img = make_d81(dir, names);
    ASSERT_FALSE(img.empty()) << "cc1541 could not make the D81";
    ASSERT_EQ(file_system_attach_disk(8, img.c_str()), 0);

    SuiteRun r;
    r.known = &names;
    r.lines = {[] { return std::string("LOAD\" START\",8\r"); }, [] { return std::string("RUN\r"); }};
    const char *m = getenv("VIZO_LORENZ_MINUTES");
    double minutes = (m != nullptr) ? atof(m) : 100.0;
    r.limit = (uint64_t)(minutes * 60 * 985248);
    auto t0 = std::chrono::steady_clock::now();
    run_suite(r);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    file_system_detach_disk(8);

    std::set<std::string> ran{" START"};
    for (const auto &st : r.started) {
        ran.insert(st.first);
    }
    std::printf("[ lorenz ] %zu programs ran, %.1f min of C64 time in %.1f s\n", ran.size(),
                r.elapsed / 985248.0 / 60, secs);
    std::vector<std::pair<double, std::string>> longest;
    for (size_t i = 0; i < r.started.size(); i++) {
        uint64_t end = i + 1 < r.started.size() ? r.started[i + 1].second : r.elapsed;
        longest.push_back({(end - r.started[i].second) / 985248.0, r.started[i].first});
    }
    std::sort(longest.rbegin(), longest.rend());
    std::printf("[ lorenz ] longest:");
    for (size_t i = 0; i < longest.size() && i < 6; i++) {
        std::printf(" %s %.0fs", longest[i].second.c_str(), longest[i].first);
    }
    std::printf("\n");
    std::set<std::string> failed;
    for (const auto &st : r.stops) {
        std::printf("[ lorenz ] stopped in \"%s\":\n%s", st.program.c_str(), st.text.c_str());
        failed.insert(st.program);
    }
    for (const auto &sk : r.skipped) {
        std::printf("[ lorenz ] skipped the rest of \"%s\"\n", sk.c_str());
        failed.insert(sk);
    }
    if (r.timed_out) {
        std::printf("[ lorenz ] time bound reached in \"%s\"; screen:\n%s", r.current.c_str(),
                    screen_text().c_str());
    }
    std::string unexpected, open;
    for (const auto &f : failed) {
        if (open_faults.count(f)) {
            open += f + " ";
        } else if (!expected_failures.count(f)) {
            unexpected += f + " ";
        }
    }
    EXPECT_TRUE(r.completed) << "last program: " << r.current << "\n" << screen_text();
    EXPECT_EQ(unexpected, "");
    if (r.completed && unexpected.empty() && !open.empty()) {
        GTEST_SKIP() << "faults still open in: " << open;
    }
}

TEST(Lorenz, OneProgramAlone)
{
    const char *one = getenv("VIZO_LORENZ_TEST");
    if (one == nullptr || *one == 0) {
        GTEST_SKIP() << "set VIZO_LORENZ_TEST=NAME to run one program";
    }
    NEED_SUITE(names);
    std::string name;
    for (const auto &n : names) {
        if (upper(n) == upper(one)) {
            name = n;
        }
    }
    ASSERT_FALSE(name.empty()) << one << " is not in the suite";
    TempDir dir;
    std::string img = make_d81(dir, {name});
    ASSERT_FALSE(img.empty());
    ASSERT_EQ(file_system_attach_disk(8, img.c_str()), 0);

    SuiteRun r;
    r.known = &names;
    r.single = true;
    r.current = upper(name);
    // Loaded by name, then started with its mode byte non-zero ("POKE2,0" or "POKE780,0"
    // in its BASIC line): it waits for a key
    // after " - OK" instead of loading the next program.
    r.lines = {[name] { return "LOAD\"" + upper(name) + "\",8\r"; },
               [] {
                   return std::string(mem_ram[0x0807] == 0x2c ? "POKE2,1:SYS2070\r"
                                                              : "POKE780,1:SYS2073\r");
               }};
    r.limit = (uint64_t)(30 * 60 * 985248);
    run_suite(r);
    file_system_detach_disk(8);
    std::printf("[ lorenz ] %.1f s of C64 time\n%s", r.elapsed / 985248.0, report(r).c_str());
    EXPECT_TRUE(r.passed_alone) << screen_text();
    EXPECT_TRUE(r.stops.empty());
}
