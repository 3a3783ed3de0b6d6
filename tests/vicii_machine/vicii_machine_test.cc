/*
 * The VIC-II in the whole machine: the genuine ROMs boot, a 6502 program
 * (stolen.s) measures with CIA 1 timer A how many cycles bad lines and
 * sprite DMA take from the CPU, and the picture is drawn while it runs.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "alarm.h"
#include "c64/c64mem.h"
#include "init.h"
#include "kbdbuf.h"
#include "machine.h"
#include "main.h"
#include "maincpu.h"
#include "resources.h"
#include "sysfile.h"
#include "raster/raster.h"
#include "video/video.h"
#include "testfiles.h"
#include "vicii/viciitypes.h"

namespace {

const CLOCK boot_cycles = 2955744;

struct run_stop {};

alarm_t *stop_alarm;
std::vector<std::pair<CLOCK, void (*)()>> steps;
size_t next_step;
CLOCK stop_clk;

void stop_alarm_handler(CLOCK offset, void *data)
{
    (void)offset;
    (void)data;
    alarm_unset(stop_alarm);
    while (next_step < steps.size() && steps[next_step].first <= maincpu_clk) {
        steps[next_step++].second();
    }
    if (maincpu_clk >= stop_clk) {
        throw run_stop{};
    }
    CLOCK next = stop_clk;
    if (next_step < steps.size() && steps[next_step].first < next) {
        next = steps[next_step].first;
    }
    alarm_set(stop_alarm, next);
}

/* The machine headless with the genuine ROMs, once per process. */
bool machine_up(std::string *why)
{
    static int state = 0; /* 0 not tried, 1 up, -1 failed */
    static std::string reason;
    if (state == 0) {
        state = -1;
        reason = test_missing_roms({ TEST_MACHINE_ROMS });
        if (!reason.empty()) {
            *why = reason;
            return false;
        }
        console_mode = 1;
        video_disabled_mode = 0;
        maincpu_early_init();
        machine_setup_context();
        machine_early_init();
        sysfile_init("C64");
        init_resources();
        resources_set_defaults();
        init_cmdline_options();
        std::string dirs = test_roms_dir() + ":" + VIZO_SOURCE_DIR + "/data";
        resources_set_string("Directory", dirs.c_str());
        resources_set_int("WarpMode", 1);
        if (init_main() < 0) {
            reason = "machine initialisation failed";
        } else {
            stop_alarm = alarm_new(maincpu_alarm_context, "VicTestStop", stop_alarm_handler, nullptr);
            state = 1;
        }
    }
    *why = reason;
    return state == 1;
}

void run_from_powerup(CLOCK until, std::vector<std::pair<CLOCK, void (*)()>> s)
{
    resources_set_int("MachineVideoStandard", -1);
    machine_trigger_reset(MACHINE_RESET_MODE_HARD);
    steps = std::move(s);
    next_step = 0;
    stop_clk = until;
    maincpu_clk = 0;
    alarm_set(stop_alarm, steps.empty() ? stop_clk : steps[0].first);
    try {
        maincpu_mainloop();
    } catch (const run_stop &) {
    }
}

std::vector<BYTE> program;

/* Reads a test program built from tests/vicii_machine; empty when missing. */
bool read_program(const char *name, std::string *path)
{
    *path = std::string(VIZO_PRG_DIR) + "/vicii_machine/" + name;
    FILE *f = fopen(path->c_str(), "rb");
    program.clear();
    if (f == nullptr) {
        return false;
    }
    int ch;
    while ((ch = fgetc(f)) != EOF) {
        program.push_back((BYTE)ch);
    }
    fclose(f);
    return true;
}

void load_and_start()
{
    /* PRG: two bytes of load address, then the code. */
    WORD addr = (WORD)(program[0] | (program[1] << 8));
    for (size_t i = 2; i < program.size(); i++) {
        mem_ram[(WORD)(addr + i - 2)] = program[i];
    }
    kbdbuf_feed("SYS2049\r");
}

TEST(ViciiMachine, StolenCyclesMeasuredByTheCpu)
{
    std::string why;
    if (!machine_up(&why)) {
        GTEST_SKIP() << why;
    }
    std::string prg;
    if (!read_program("stolen.prg", &prg)) {
        GTEST_SKIP() << "test program " << prg << " was not built";
    }

    run_from_powerup(boot_cycles + 20 * 19656, { { boot_cycles, load_and_start } });
    ASSERT_EQ(mem_ram[0xc0ff], 0xaa) << "the program did not finish";

    auto elapsed = [](int i) {
        return 0xffff - (mem_ram[0xc000 + 2 * i] | (mem_ram[0xc001 + 2 * i] << 8));
    };
    int base = elapsed(0);
    struct {
        const char *what;
        int case_index;
        int stolen;
    } cases[] = {
        { "four bad lines", 1, 4 * 43 },
        { "sprite 0, 21 lines", 2, 21 * 5 },
        { "sprites 0 and 1", 3, 21 * 7 },
        { "sprites 0 and 2", 4, 21 * 9 },
        { "sprites 0 and 3", 5, 21 * (5 + 5) },
        { "all eight sprites", 6, 21 * 19 },
    };
    for (const auto &k : cases) {
        EXPECT_EQ(elapsed(k.case_index) - base, k.stolen) << k.what;
    }
}

/* Timer A left after the measurement of probe p, baseline b, delay d. */
int timer_left(int p, int b, int d)
{
    int i = 0xc000 + 64 * p + 32 * b + 2 * d;
    return mem_ram[i] | (mem_ram[i + 1] << 8);
}

/* With a stable raster the program moves each probe one cycle at a time:
   an INC whose write cycles meet cycle 11 of bad line 51 loses 42 or 41
   cycles instead of 43, and YSCROLL matched on line 52 by a store in cycle
   13 + d starts a bad line that takes 41 - d cycles. */
TEST(ViciiMachine, BadLinesAtExactCycles)
{
    std::string why;
    if (!machine_up(&why)) {
        GTEST_SKIP() << why;
    }
    std::string prg;
    if (!read_program("badline_sync.prg", &prg)) {
        GTEST_SKIP() << "test program " << prg << " was not built";
    }
    run_from_powerup(boot_cycles + 110 * 19656, { { boot_cycles, load_and_start } });
    ASSERT_EQ(mem_ram[0xc0ff], 0xaa) << "the program did not finish";
    for (int d = 0; d < 16; d++) {
        int inc = timer_left(0, 1, d) - timer_left(0, 0, d);
        int lda = timer_left(1, 1, d) - timer_left(1, 0, d);
        int late = timer_left(2, 1, d) - timer_left(2, 0, d);
        EXPECT_EQ(inc, d == 7 ? 42 : d == 8 ? 41 : 43) << "INC, d = " << d;
        EXPECT_EQ(lda, 43) << "LDA, d = " << d;
        EXPECT_EQ(late, 41 - d) << "$D011 store in cycle " << 13 + d;
    }
}

/* The READY. screen as drawn, against a reference built from screen RAM,
   colour RAM and the character ROM: light blue border, blue background. */
TEST(ViciiMachine, ReadyScreenMatchesTheCharacterRom)
{
    std::string why;
    if (!machine_up(&why)) {
        GTEST_SKIP() << why;
    }
    run_from_powerup(boot_cycles + 3 * 19656, {});
    /* Stop just after the last line of the text window was drawn. */
    CLOCK frame = (CLOCK)vicii.cycles_per_line * vicii.screen_height;
    CLOCK t = (maincpu_clk / frame + 1) * frame + 252 * (CLOCK)vicii.cycles_per_line + 1;
    stop_clk = t;
    steps.clear();
    next_step = 0;
    alarm_set(stop_alarm, t);
    try {
        maincpu_mainloop();
    } catch (const run_stop &) {
    }

    const draw_buffer_t *db = vicii.raster.canvas->draw_buffer;
    ASSERT_NE(db->draw_buffer, nullptr);
    unsigned int xoff = vicii.raster.geometry->extra_offscreen_border_left;
    int lb = vicii.screen_leftborderwidth;
    auto px = [&](int line, int x) { return db->draw_buffer[line * db->draw_buffer_pitch + xoff + x]; };
    int bad = 0;
    for (int line = 16; line <= 287 && bad < 5; line++) {
        for (int x = 0; x < lb + 320 + vicii.screen_rightborderwidth && bad < 5; x++) {
            int want;
            int y = line - 51, gx = x - lb;
            if (y < 0 || y >= 200 || gx < 0 || gx >= 320) {
                want = 14;
            } else {
                int row = y / 8, col = gx / 8;
                if (row == 6 && col == 0) {
                    continue; /* the blinking cursor */
                }
                BYTE code = mem_ram[0x0400 + 40 * row + col];
                BYTE glyph = mem_chargen_rom[code * 8 + y % 8];
                want = (glyph >> (7 - gx % 8)) & 1 ? (mem_color_ram[40 * row + col] & 15) : 6;
            }
            if (px(line, x) != want) {
                ADD_FAILURE() << "line " << line << " x " << x << ": " << (int)px(line, x)
                              << ", want " << want;
                bad++;
            }
        }
    }
}

}
