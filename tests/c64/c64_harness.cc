/*
 * c64_harness.cc - the whole C64 built headless for tests.
 */
#include "c64_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alarm.h"
#include "c64/c64mem.h"
#include "init.h"
#include "interrupt.h"
#include "joystick.h"
#include "keyboard.h"
#include "log.h"
#include "machine.h"
#include "main.h"
#include "maincpu.h"
#include "resources.h"
#include "sysfile.h"
#include "testfiles.h"

namespace {

// Tests run the real main loop under the control of a single alarm. Its handler does the steps
// that are due, sets the alarm for the next one, and at the stop clock throws this type, which
// harness_run_on catches to get out of maincpu_mainloop. The step list, its index and the stop
// clock are shared by the handler, harness_run_on and harness_set_stop. harness_machine must have
// returned true before a run, as it creates the alarm.
struct harness_stop {};

bool registry_done;
// Done means tried, ok means it worked; the reason is kept so later callers get the same answer.
bool machine_done;
bool machine_ok;
std::string machine_why;

alarm_t *harness_alarm;
// Steps must be in clock order, because only the one at next_step is looked at.
std::vector<harness_step> pending_steps;
size_t next_step;
CLOCK stop_at;

void harness_alarm_handler(CLOCK offset, void *data)
{
    (void)offset; (void)data;
    // The throw below skips the alarm_set at the end, so the alarm is cleared first.
    alarm_unset(harness_alarm);
    // The alarm may be served late: with steps at 100 and 102 and the clock at 103, both run now.
    while (next_step < pending_steps.size() && pending_steps[next_step].clk <= maincpu_clk) {
        // The index moves on before the action is called, so harness_set_stop inside it already
        // sees the following step.
        pending_steps[next_step++].action();
    }
    // Tested after the steps, so one placed exactly at the stop clock still runs and a stop
    // changed by a step counts at once.
    if (maincpu_clk >= stop_at) {
        throw harness_stop{};
    }
    CLOCK next = stop_at;
    if (next_step < pending_steps.size() && pending_steps[next_step].clk < next) {
        next = pending_steps[next_step].clk;
    }
    alarm_set(harness_alarm, next);
}

// Holds one function, so a trap must have been served before the next trap step comes due.
std::function<void()> trap_work;

void harness_trap_handler(WORD addr, void *data)
{
    (void)addr;
    (void)data;
    trap_work();
}
}  // namespace

harness_step harness_in_trap(CLOCK clk, std::function<void()> fn)
{
    return { clk, [fn]() {
                trap_work = fn;
                interrupt_maincpu_trigger_trap(harness_trap_handler, nullptr);
            } };
}

void harness_registry(void)
{
    if (registry_done) {
        return;
    }
    registry_done = true;
    console_mode = 1;
    video_disabled_mode = 1;

    maincpu_early_init();
    machine_setup_context();
    machine_early_init();
    sysfile_init("C64");
    init_resources();
    // Defaults go in before the settings below, which they would otherwise overwrite.
    resources_set_defaults();
    init_cmdline_options();

    std::string dirs = test_roms_dir() + ":" + VIZO_SOURCE_DIR + "/data";
    resources_set_string("Directory", dirs.c_str());
    resources_set_int("WarpMode", 1);
    /* The virtual drives serve the units, whichever DOS ROMs are present;
       true-drive tests switch emulation on themselves. */
    resources_set_int("DriveTrueEmulation", 0);
}

bool harness_machine(std::string *why)
{
    if (machine_done) {
        if (why != nullptr) {
            *why = machine_why;
        }
        return machine_ok;
    }
    // Set before the attempt, so a failed one is not repeated.
    machine_done = true;
    harness_registry();
    // An empty answer means that no ROM is missing; checking before init_main gives the skip line
    // its exact reason.
    machine_why = test_missing_roms({ TEST_MACHINE_ROMS });
    if (!machine_why.empty()) {
        if (why != nullptr) {
            *why = machine_why;
        }
        return false;
    }
    if (init_main() < 0) {
        machine_why = "machine initialisation failed";
        if (why != nullptr) {
            *why = machine_why;
        }
        return false;
    }
    harness_alarm = alarm_new(maincpu_alarm_context, "Harness", harness_alarm_handler, nullptr);
    machine_ok = true;
    return true;
}

void harness_enable_joystick_latch(void)
{
    static bool done;
    if (!done) {
        done = true;
        joystick_init();
    }
}

void harness_powerup_and_run(int standard, CLOCK stop_clk, std::vector<harness_step> steps)
{
    resources_set_int("MachineVideoStandard", standard);
    resources_set_int("WarpMode", 1);
    machine_trigger_reset(MACHINE_RESET_MODE_HARD);
    /* Nothing held over from an earlier run. */
    keyboard_clear_keymatrix();
    joystick_clear_all();

    // Step and stop clocks therefore count from power-up.
    maincpu_clk = 0;
    harness_run_on(stop_clk, std::move(steps));
}

void harness_run_on(CLOCK stop_clk, std::vector<harness_step> steps)
{
    pending_steps = std::move(steps);
    next_step = 0;
    stop_at = stop_clk;
    CLOCK first = stop_at;
    if (!pending_steps.empty() && pending_steps[0].clk < first) {
        first = pending_steps[0].clk;
    }
    alarm_set(harness_alarm, first);
    try {
        maincpu_mainloop();
    } catch (const harness_stop &) {
    }
    // Frees the actions, which may refer to the caller's local variables, and drops steps later
    // than the stop.
    pending_steps.clear();
}

void harness_set_stop(CLOCK stop_clk)
{
    stop_at = stop_clk;
    CLOCK next = stop_at;
    if (next_step < pending_steps.size() && pending_steps[next_step].clk < next) {
        next = pending_steps[next_step].clk;
    }
    // Needed when the call comes from a trap, outside the alarm handler, which would set the alarm
    // itself.
    alarm_set(harness_alarm, next);
}

std::string harness_log_of(const std::function<void()> &fn)
{
    FILE *f = tmpfile();
    log_init_with_fd(f);
    fn();
    // The log must leave the file before it is closed; it goes to stdout from here on.
    log_init_with_fd(stdout);
    std::string text;
    rewind(f);
    char buf[512];
    while (fgets(buf, sizeof buf, f)) {
        text += buf;
    }
    fclose(f);
    return text;
}

std::string harness_screen_row(int row)
{
    std::string text;
    for (int col = 0; col < 40; col++) {
        // Bit 7 is reverse video and is dropped. Codes 1 to 26 are letters (16 is P), 32 to 63
        // equal ASCII, and the rest show as a question mark. The row must be 0 to 24.
        BYTE code = mem_ram[0x0400 + 40 * row + col] & 0x7f;
        char c;
        if (code == 0) {
            c = '@';
        } else if (code < 27) {
            c = (char)('A' + code - 1);
        } else if (code >= 32 && code < 64) {
            c = (char)code;
        } else {
            c = '?';
        }
        text += c;
    }
    return text;
}

// Rows are searched one at a time, so text that wraps onto the next row is not found.
bool harness_screen_contains(const std::string &text)
{
    for (int row = 0; row < 25; row++) {
        if (harness_screen_row(row).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string harness_to_screen_codes(const std::string &text)
{
    std::string codes;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            codes += (char)(c - 'A' + 1);
        } else if (c == '@') {
            // An @ becomes a zero byte, so use the string's size, not a terminator.
            codes += (char)0;
        } else {
            codes += c;
        }
    }
    return codes;
}
