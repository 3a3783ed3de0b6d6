/*
 * datasette.cc - deck mechanics: motor, pulse playback into CIA 1 FLAG,
 * recording from the write line, forward and rewind, the tape counter.
 *
 * Playback is one alarm per flux change; pauses above 100000 cycles are
 * cut into 100000-cycle pieces so that motor stops and the counter stay
 * responsive. Forward and rewind walk the same pulses at a speed that
 * grows with the tape on the take-up reel.
 */
#include "datasette.h"

#include <cmath>
#include <cstring>

#include "alarm.h"
#include "arch/unix/gp2x/ui.h"
#include "autostart.h"
#include "clkguard.h"
#include "cmdline.h"
#include "event.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"
#include "snapshot.h"
#include "tape/tap.h"
#include "tape/tape.h"
#include "translate.h"

namespace {

constexpr long TAP_BUFFER_LENGTH = 100000;
// Delay in cycles, used both before the first pulse after a start and before the motor really
// stops.
constexpr CLOCK MOTOR_DELAY = 32000;
constexpr CLOCK MAX_GAP_PIECE = 100000;
// Reference speed for scaling gaps: while playing, speed equals this value and a gap keeps its
// length in cycles.
constexpr double PLAY_SPEED = 0.0476;
constexpr BYTE SNAP_MAJOR = 1;
constexpr BYTE SNAP_MINOR = 0;
constexpr const char *SNAP_MODULE_NAME = "DATASETTE";

log_t datasette_log = LOG_DISCARD;
tap_t *current_image;
BYTE tap_buffer[TAP_BUFFER_LENGTH];
// While the window holds data, tap_buffer[next_tap] is the byte at current_file_seek_position. The
// two move together; code that changes the position in another way has to call empty_window().
long next_tap, last_tap;

int datasette_motor;
// Clock at which a requested motor stop takes effect; 0 means no stop is pending, and
// datasette_motor stays 1 until then.
CLOCK motor_stop_clk;
// Clock of the last recorded write edge; 0 means the next edge only sets the reference.
CLOCK last_write_clk;
alarm_t *datasette_alarm;
int datasette_alarm_pending;
CLOCK datasette_alarm_clk;
// Rest of a gap that was cut into pieces, and below it the part already scheduled. Together they
// let a change of direction resume in the middle of a pause.
CLOCK datasette_long_gap_pending;
CLOCK datasette_long_gap_elapsed;
// 1 forward, -1 backward, 0 when nothing has been read since the reset.
signed char datasette_last_direction;
int datasette_counter_offset;
long datasette_cycles_per_second;
// 1 while the second half of a full wave is still to be delivered; fullwave_gap holds its length.
int fullwave;
CLOCK fullwave_gap;

int reset_datasette_with_maincpu = 1;
int datasette_zero_gap_delay = 20000;
int datasette_speed_tuning = 1;

int set_reset_with_cpu(int val, void *)
{
    reset_datasette_with_maincpu = val ? 1 : 0;
    return 0;
}

int set_zero_gap_delay(int val, void *)
{
    datasette_zero_gap_delay = val;
    return 0;
}

int set_speed_tuning(int val, void *)
{
    datasette_speed_tuning = val;
    return 0;
}

const resource_int_t resources_int[] = {
    {"DatasetteResetWithCPU", 1, RES_EVENT_SAME, nullptr, &reset_datasette_with_maincpu, set_reset_with_cpu,
     nullptr},
    {"DatasetteZeroGapDelay", 20000, RES_EVENT_SAME, nullptr, &datasette_zero_gap_delay, set_zero_gap_delay,
     nullptr},
    {"DatasetteSpeedTuning", 1, RES_EVENT_SAME, nullptr, &datasette_speed_tuning, set_speed_tuning, nullptr},
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    {"-dsresetwithcpu", SET_RESOURCE, 0, nullptr, nullptr, "DatasetteResetWithCPU", (resource_value_t)1, 0, 0,
     IDCLS_UNUSED, IDCLS_UNUSED, nullptr, "Enable automatic Datasette-Reset"},
    {"+dsresetwithcpu", SET_RESOURCE, 0, nullptr, nullptr, "DatasetteResetWithCPU", (resource_value_t)0, 0, 0,
     IDCLS_UNUSED, IDCLS_UNUSED, nullptr, "Disable automatic Datasette-Reset"},
    {"-dszerogapdelay", SET_RESOURCE, 1, nullptr, nullptr, "DatasetteZeroGapDelay", nullptr, 0, 0, IDCLS_UNUSED,
     IDCLS_UNUSED, "<value>", "Set delay in cycles for a zero in the tap"},
    {"-dsspeedtuning", SET_RESOURCE, 1, nullptr, nullptr, "DatasetteSpeedTuning", nullptr, 0, 0, IDCLS_UNUSED,
     IDCLS_UNUSED, "<value>", "Set number of cycles added to each gap in the tap"},
    CMDLINE_LIST_END
};

// Keeps a copy of the alarm time, because the snapshot code stores it and the clock guard callback
// has to shift it.
void set_alarm(CLOCK clk)
{
    datasette_alarm_clk = clk;
    alarm_set(datasette_alarm, clk);
    datasette_alarm_pending = 1;
}

void unset_alarm(void)
{
    alarm_unset(datasette_alarm);
    datasette_alarm_pending = 0;
}

void update_counter(void)
{
    if (current_image == nullptr) {
        return;
    }
    // cycle_counter counts units of 8 cycles, so dividing by an eighth of the clock rate gives
    // seconds of tape.
    double t = current_image->cycle_counter / ((double)datasette_cycles_per_second * 0.125);
    // The square root makes the counter slow down as the take-up reel grows. At 0 seconds the root
    // cancels the subtracted constant and gives 0; at 60 seconds it is about 883.98, giving 41.46
    // * 0.525, so 21.
    int value = (int)((std::sqrt(t * 1193.0354789591731 + 709839.4196788392) - 842.51968503937) * 0.525);
    // The double modulo keeps the display in 0..999 when the offset exceeds the value: value 5
    // with offset 10 gives -5, then 995.
    current_image->counter = ((value - datasette_counter_offset) % 1000 + 1000) % 1000;
    ui_display_tape_counter(current_image->counter);
}

// The same formula as in update_counter() without the offset, from which a new offset is taken.
// Needs an attached image.
int counter_value(void)
{
    double t = current_image->cycle_counter / ((double)datasette_cycles_per_second * 0.125);
    return (int)((std::sqrt(t * 1193.0354789591731 + 709839.4196788392) - 842.51968503937) * 0.525);
}

// Makes the next fill load from the file at current_file_seek_position. Needed whenever the
// position or the file contents may have changed behind the window.
void empty_window(void)
{
    next_tap = last_tap = 0;
}

/* ---------------------------------------------------------------------- */
/* Reading gaps through the window */

bool fill_forward(void)
{
    // Four bytes is the longest record, so one fill guarantees a whole record unless the file ends
    // first. Near the end fewer remain and the tail is read again on each call; reaching the end
    // still returns true, so callers compare next_tap with last_tap.
    if (last_tap - next_tap >= 4) {
        return true;
    }
    long pos = current_image->offset + current_image->current_file_seek_position;
    if (std::fseek(current_image->fd, pos, SEEK_SET) != 0) {
        log_error(datasette_log, "Cannot read in tap-file.");
        return false;
    }
    last_tap = (long)std::fread(tap_buffer, 1, TAP_BUFFER_LENGTH, current_image->fd);
    next_tap = 0;
    return true;
}

// Loads the bytes that lie before the position and puts next_tap at their end. At position 250000
// it reads bytes 150000 to 249999 and next_tap becomes 100000. At position 0 nothing is loaded and
// next_tap stays 0, which the caller takes as the start of the tape.
bool fill_backward(void)
{
    if (next_tap >= 4) {
        return true;
    }
    long end = current_image->current_file_seek_position;
    long start = end > TAP_BUFFER_LENGTH ? end - TAP_BUFFER_LENGTH : 0;
    if (std::fseek(current_image->fd, current_image->offset + start, SEEK_SET) != 0) {
        log_error(datasette_log, "Cannot read in tap-file.");
        return false;
    }
    last_tap = (long)std::fread(tap_buffer, 1, (size_t)(end - start), current_image->fd);
    next_tap = last_tap;
    return last_tap == end - start;
}

// Length of a one-byte pulse. With the default tuning of 1, byte 0x30 gives 48 * 8 + 1 = 385
// cycles, and a zero gives 20000 + 1.
CLOCK pulse_cycles(BYTE b)
{
    if (b != 0) {
        return (CLOCK)b * 8 + (CLOCK)datasette_speed_tuning;
    }
    return (CLOCK)datasette_zero_gap_delay + (CLOCK)datasette_speed_tuning;
}

// Decodes the three count bytes after a zero, low byte first: 00 00 02 is 131072 cycles. Speed
// tuning is not added here. A count of 0 is replaced by the zero gap delay, because callers read a
// gap of 0 as the end of the tape.
CLOCK long_gap_cycles(const BYTE *count)
{
    CLOCK gap = (CLOCK)count[0] | ((CLOCK)count[1] << 8) | ((CLOCK)count[2] << 16);
    return gap != 0 ? gap : (CLOCK)datasette_zero_gap_delay;
}

// Returns the next gap and advances past it; 0 means the end of the tape or a failed seek, and
// then the position does not move.
CLOCK read_gap_forward(void)
{
    if (!fill_forward() || next_tap >= last_tap) {
        return 0;
    }
    BYTE b = tap_buffer[next_tap];
    // In version 0 a zero is a complete pulse of its own; in later versions it starts a four-byte
    // record.
    if (b != 0 || current_image->version == 0) {
        next_tap++;
        current_image->current_file_seek_position++;
        return pulse_cycles(b);
    }
    // A record cut off by the end of the file counts as the end of the tape.
    if (last_tap - next_tap < 4) {
        return 0;
    }
    CLOCK gap = long_gap_cycles(&tap_buffer[next_tap + 1]);
    next_tap += 4;
    current_image->current_file_seek_position += 4;
    return gap;
}

CLOCK read_gap_backward(void)
{
    if (!fill_backward() || next_tap <= 0) {
        return 0;
    }
    long len = 1;
    // A zero here may also be a count byte. In 30 30 30 00 00 00 01 20, stepping back from the end
    // finds a zero four bytes back, but it belongs to the count. The anchor is index 3, the walk
    // goes 3, 7, 8, and the last record is the single byte 20.
    if (current_image->version != 0 && next_tap >= 4 && tap_buffer[next_tap - 4] == 0) {
        /* A zero four bytes back may begin a long-gap record: find a record
           boundary behind it (three pulse bytes in a row end at one, as
           does the start), then walk the records forward to here. */
        long q = next_tap - 4;
        long anchor = 0;
        int run = 0;
        // The scan runs downwards, so a run of three covers j to j + 2 and the boundary is at j +
        // 3. A record starts with a zero, so three nonzero bytes cannot end inside its count.
        // Without such a run the walk starts at index 0.
        for (long j = q - 1; j >= 0; j--) {
            run = tap_buffer[j] != 0 ? run + 1 : 0;
            if (run == 3) {
                anchor = j + 3;
                break;
            }
        }
        long r = anchor, last = anchor;
        while (r < next_tap) {
            last = r;
            r += tap_buffer[r] == 0 ? 4 : 1;
        }
        // The length is taken from the walk only if it lands exactly on next_tap; if it steps
        // over, the single-byte length stays.
        if (r == next_tap) {
            len = next_tap - last;
        }
    }
    long at = next_tap - len;
    CLOCK gap;
    if (len == 4) {
        gap = long_gap_cycles(&tap_buffer[at + 1]);
    } else {
        gap = pulse_cycles(tap_buffer[at]);
    }
    // Window index and file position go back by the same amount, so a following forward read
    // returns this same gap.
    next_tap = at;
    current_image->current_file_seek_position -= (int)len;
    return gap;
}

// Returns the next gap in cycles in the given direction, 0 at either end of the tape or on
// failure. For system 2, version 1 gives each stored gap twice, and versions above 1 double it.
CLOCK datasette_read_gap(int direction)
{
    if (current_image->system == 2) {
        if (current_image->version == 0) {
            return 0;
        }
        if (current_image->version == 1) {
            /* Each stored full wave plays as two equal half-waves. */
            if (fullwave) {
                fullwave = 0;
                return fullwave_gap;
            }
            CLOCK gap = direction > 0 ? read_gap_forward() : read_gap_backward();
            fullwave_gap = gap;
            // A gap of 0 must not leave a second half behind, or the end of the tape would be
            // followed by one more call that consumes nothing.
            fullwave = gap != 0;
            return gap;
        }
        CLOCK gap = direction > 0 ? read_gap_forward() : read_gap_backward();
        return gap * 2;
    }
    return direction > 0 ? read_gap_forward() : read_gap_backward();
}

/* ---------------------------------------------------------------------- */

void motor_start(void)
{
    if (std::fseek(current_image->fd, current_image->offset + current_image->current_file_seek_position,
                   SEEK_SET)
        != 0) {
        log_error(datasette_log, "Cannot read in tap-file.");
    }
    // A pending alarm is kept: forward and rewind have just set theirs 1000 cycles ahead, and this
    // must not replace it with the longer motor delay.
    if (!datasette_alarm_pending) {
        set_alarm(maincpu_clk + MOTOR_DELAY);
    }
}

void datasette_internal_reset(void)
{
    if (current_image == nullptr) {
        return;
    }
    // The mode has to be read before the stop command below overwrites it.
    int mode = current_image->mode;
    if (mode == DATASETTE_CONTROL_START || mode == DATASETTE_CONTROL_FORWARD || mode == DATASETTE_CONTROL_REWIND) {
        unset_alarm();
    }
    // This goes through datasette_control(), so it is recorded as an event and has no effect
    // during event playback. A RESET command still stops the deck through the STOP case it falls
    // into.
    datasette_control(DATASETTE_CONTROL_STOP);
    // Autostart can ask for the tape position to survive a reset; the counter is cleared in both
    // cases.
    if (!autostart_ignore_reset) {
        tap_seek_start(current_image);
    }
    current_image->cycle_counter = 0;
    datasette_counter_offset = 0;
    datasette_long_gap_pending = 0;
    datasette_long_gap_elapsed = 0;
    datasette_last_direction = 0;
    motor_stop_clk = 0;
    fullwave = 0;
    empty_window();
    update_counter();
}

// Carries out a command without recording it. Both datasette_control() and event playback end up
// here.
void control_internal(int command)
{
    if (current_image == nullptr) {
        return;
    }
    switch (command) {
        case DATASETTE_CONTROL_RESET_COUNTER:
            datasette_reset_counter();
            break;
        case DATASETTE_CONTROL_RESET:
            datasette_internal_reset();
            [[fallthrough]];
        case DATASETTE_CONTROL_STOP:
            // The alarm may still be pending; when it fires, datasette_read_bit() sees the STOP
            // mode and returns without setting another.
            current_image->mode = DATASETTE_CONTROL_STOP;
            datasette_set_tape_sense(0);
            last_write_clk = 0;
            break;
        case DATASETTE_CONTROL_FORWARD:
        case DATASETTE_CONTROL_REWIND:
            current_image->mode = command;
            set_alarm(maincpu_clk + 1000);
            [[fallthrough]];
        case DATASETTE_CONTROL_START:
            // Forward and rewind fall into this case and must keep the mode they have just set.
            if (command == DATASETTE_CONTROL_START) {
                current_image->mode = DATASETTE_CONTROL_START;
            }
            datasette_set_tape_sense(1);
            last_write_clk = 0;
            if (datasette_motor) {
                motor_start();
            }
            break;
        // No alarm is needed to record: datasette_toggle_write_bit() drives it from the write
        // edges.
        case DATASETTE_CONTROL_RECORD:
            if (current_image->read_only) {
                ui_error("Tape image is read-only.");
                break;
            }
            current_image->mode = DATASETTE_CONTROL_RECORD;
            datasette_set_tape_sense(1);
            last_write_clk = 0;
            break;
        default:
            break;
    }
    ui_display_tape_control_status(current_image->mode);
    // The window may hold bytes from before a recording, so the next read has to go back to the
    // file.
    empty_window();
}

// Alarm callback at the end of each gap or gap piece: signals the flux change, picks the next gap
// and sets the alarm for it. offset is how many cycles late it runs.
void datasette_read_bit(CLOCK offset, void *data)
{
    (void)data;
    unset_alarm();
    if (current_image == nullptr) {
        return;
    }
    // A requested stop happens here, at the first alarm on or after motor_stop_clk; no new alarm
    // is set.
    if (motor_stop_clk > 0 && maincpu_clk >= motor_stop_clk) {
        motor_stop_clk = 0;
        ui_display_tape_motor_status(0);
        datasette_motor = 0;
        return;
    }
    if (!datasette_motor) {
        return;
    }
    int direction;
    double speed;
    switch (current_image->mode) {
        case DATASETTE_CONTROL_START:
            // While part of a gap is pending, this alarm marks just the end of a piece and no flux
            // change is due. Forward and rewind trigger none at all.
            if (datasette_long_gap_pending == 0) {
                datasette_trigger_flux_change((unsigned int)fullwave);
            }
            direction = 1;
            speed = PLAY_SPEED;
            break;
        case DATASETTE_CONTROL_FORWARD:
        case DATASETTE_CONTROL_REWIND: {
            direction = current_image->mode == DATASETTE_CONTROL_FORWARD ? 1 : -1;
            // Tape on the take-up reel: what has been played when winding forward, what remains
            // when rewinding.
            double c = direction > 0 ? current_image->cycle_counter
                                     : current_image->cycle_counter_total - current_image->cycle_counter;
            // With an empty take-up reel this is about 0.512, some 10.8 times PLAY_SPEED, and it
            // rises from there.
            speed = 7.619047619047619
                    * std::sqrt(c * 8 * 7.59662236357528e-06 / (double)datasette_cycles_per_second
                                + 0.004519884031264507);
            break;
        }
        case DATASETTE_CONTROL_STOP:
        case DATASETTE_CONTROL_RECORD:
            return;
        default:
            log_error(datasette_log, "Unknown datasette mode.");
            return;
    }
    // On a change of direction the current gap is read again the other way and its two parts swap
    // roles. With 100000 of 250000 cycles done, 100000 become pending for the way back and 150000
    // count as already elapsed, so a second reversal works too.
    if (datasette_last_direction == -direction) {
        /* Back over the part of the gap already played. */
        CLOCK gap = datasette_read_gap(direction);
        CLOCK elapsed = datasette_long_gap_elapsed;
        datasette_long_gap_elapsed = gap > elapsed ? gap - elapsed : 0;
        datasette_long_gap_pending = elapsed;
    }
    CLOCK gap;
    if (datasette_long_gap_pending) {
        gap = datasette_long_gap_pending;
        datasette_long_gap_pending = 0;
    } else {
        gap = datasette_read_gap(direction);
        datasette_long_gap_elapsed = 0;
        // End of the tape or a read failure: the deck stops, and returning here leaves no alarm
        // set.
        if (gap == 0) {
            datasette_control(DATASETTE_CONTROL_STOP);
            return;
        }
    }
    // A gap of 250000 runs as 100000, 100000 and 50000 over three alarms.
    if (gap > MAX_GAP_PIECE) {
        datasette_long_gap_pending = gap - MAX_GAP_PIECE;
        gap = MAX_GAP_PIECE;
    }
    datasette_long_gap_elapsed += gap;
    datasette_last_direction = (signed char)direction;
    // MAX_GAP_PIECE is a multiple of 8, so cutting a gap loses nothing in this division and the
    // counter agrees with the total summed in datasette_set_tape_image().
    int step = (int)(gap / 8);
    current_image->cycle_counter += direction > 0 ? step : -step;
    CLOCK next = maincpu_clk;
    // Taking off the cycles by which this alarm was late keeps delays from adding up. If the gap
    // is already over, the alarm is set for the current clock.
    if (gap > offset) {
        next += (CLOCK)((double)(gap - offset) * (PLAY_SPEED / speed));
    }
    set_alarm(next);
    update_counter();
}

void clk_overflow_callback(CLOCK sub, void *data)
{
    (void)data;
    // Zero means unset for the two clocks below, so it must not be shifted.
    if (last_write_clk) {
        last_write_clk -= sub;
    }
    if (motor_stop_clk) {
        motor_stop_clk -= sub;
    }
    if (datasette_alarm_pending) {
        datasette_alarm_clk -= sub;
    }
}

/* Writes bytes at the recording position; false when the write fails. */
bool write_bytes(const BYTE *b, size_t n)
{
    long pos = current_image->offset + current_image->current_file_seek_position;
    // The seek is needed before each write, also because C requires a positioning call when a
    // stream changes from reading to writing.
    if (std::fseek(current_image->fd, pos, SEEK_SET) != 0 || std::fwrite(b, 1, n, current_image->fd) != n) {
        log_error(datasette_log, "Cannot write to tap-file.");
        ui_error("Cannot write to tape image %s.", current_image->file_name);
        return false;
    }
    // The position advances only after all n bytes are written.
    current_image->current_file_seek_position += (int)n;
    return true;
}

} // namespace

/* ------------------------------------------------------------------------ */

int datasette_resources_init(void)
{
    return resources_register_int(resources_int);
}

int datasette_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

void datasette_init(void)
{
    datasette_log = log_open("Datasette");
    // The alarm must exist before an image is set, since datasette_set_tape_image() starts by
    // unsetting it.
    datasette_alarm = alarm_new(maincpu_alarm_context, "Datasette", datasette_read_bit, nullptr);
    clk_guard_add_callback(maincpu_clk_guard, clk_overflow_callback, nullptr);
    datasette_cycles_per_second = machine_get_cycles_per_second();
    // The rate is a divisor in the counter and speed formulas, so it must not stay 0.
    if (datasette_cycles_per_second == 0) {
        datasette_cycles_per_second = 985248;
        log_error(datasette_log, "Cannot get cycles per second for this machine.");
    }
}

// Attaches an image, or detaches with null. The whole tape is read once to find its length, which
// rewind needs to work out its speed.
void datasette_set_tape_image(tap_t *image)
{
    unset_alarm();
    current_image = image;
    empty_window();
    datasette_internal_reset();
    if (image != nullptr) {
        long cps = machine_get_cycles_per_second();
        if (cps > 0) {
            datasette_cycles_per_second = cps;
        }
        image->cycle_counter_total = 0;
        image->current_file_seek_position = 0;
        fullwave = 0;
        CLOCK gap;
        // Each half of a full wave is counted, just as playback counts it, so counter and total
        // use the same measure.
        while ((gap = datasette_read_gap(1)) != 0) {
            image->cycle_counter_total += (int)(gap / 8);
        }
        // The scan has left position, window and half-wave state at the end of the tape; all three
        // go back to the start.
        image->current_file_seek_position = 0;
        empty_window();
        fullwave = 0;
    } else {
        // The reset above returns at once without an image, so the sense line has to be released
        // here.
        datasette_set_tape_sense(0);
    }
    ui_set_tape_status(image != nullptr ? 1 : 0);
}

// Entry point for user and internal commands. They are recorded before they run; during event
// playback they are ignored, because the recorded ones arrive through datasette_event_playback().
void datasette_control(int command)
{
    if (event_playback_active()) {
        return;
    }
    BYTE data[4];
    std::memcpy(data, &command, 4);
    event_record(EVENT_DATASETTE, data, 4);
    control_internal(command);
}

void datasette_event_playback(CLOCK offset, void *data)
{
    (void)offset;
    int command;
    std::memcpy(&command, data, 4);
    control_internal(command);
}

void datasette_set_motor(int flag)
{
    if (current_image == nullptr) {
        /* Keep following the port, so that a tape attached later starts
           with the motor as the port has it. */
        datasette_motor = flag ? 1 : 0;
        motor_stop_clk = 0;
        return;
    }
    if (flag) {
        // Switching on again within the stop delay cancels the stop, and playback goes on without
        // a new start delay.
        motor_stop_clk = 0;
        if (!datasette_motor) {
            // Time spent with the motor off must not be recorded as a gap.
            last_write_clk = 0;
            motor_start();
            ui_display_tape_motor_status(1);
            datasette_motor = 1;
        }
    } else if (datasette_motor && motor_stop_clk == 0) {
        motor_stop_clk = maincpu_clk + MOTOR_DELAY;
        // When recording or stopped there may be no alarm to notice the stop time, so one is set
        // for it.
        if (!datasette_alarm_pending) {
            set_alarm(motor_stop_clk);
        }
    }
}

void datasette_toggle_write_bit(int write_bit)
{
    if (current_image == nullptr && write_bit) {
        tape_t64_write_refused();
    }
    // Edges with write_bit 0 are skipped, so the recorded time runs from one set edge to the next.
    if (current_image == nullptr || !write_bit || current_image->mode != DATASETTE_CONTROL_RECORD
        || !datasette_motor) {
        return;
    }
    if (last_write_clk == 0) {
        last_write_clk = maincpu_clk;
        return;
    }
    CLOCK t = maincpu_clk - last_write_clk;
    // The reference moves even when the edge is then dropped as too short.
    last_write_clk = maincpu_clk;
    if (t < 7) {
        return;
    }
    bool ok;
    // 2046 >> 3 is 255, the largest value a single byte can hold; 384 cycles are stored as 48.
    if (t <= 2046) {
        BYTE b = (BYTE)(t >> 3);
        ok = write_bytes(&b, 1);
    } else if (current_image->version == 0) {
        // Version 0 has no count bytes, so the length of a long gap is not kept.
        BYTE b = 0;
        ok = write_bytes(&b, 1);
    } else {
        /* Long gaps as 24-bit counts, several records when one is not enough. */
        CLOCK left = t;
        ok = true;
        while (ok && left > 0) {
            // 0xffffff is the largest 24-bit count. A gap of 20000000 cycles becomes records of
            // 16777215 and 3222785, in the byte order long_gap_cycles() expects.
            CLOCK piece = left > 0xffffff ? 0xffffff : left;
            BYTE rec[4] = {0, (BYTE)(piece & 0xff), (BYTE)((piece >> 8) & 0xff), (BYTE)((piece >> 16) & 0xff)};
            ok = write_bytes(rec, 4);
            left -= piece;
        }
    }
    if (!ok) {
        datasette_control(DATASETTE_CONTROL_STOP);
        return;
    }
    // Recording over the middle of a tape leaves its size alone; only writing past the end extends
    // it.
    if (current_image->current_file_seek_position > current_image->size) {
        current_image->size = current_image->current_file_seek_position;
    }
    current_image->cycle_counter += (int)(t >> 3);
    // The total must not fall below the counter, since rewind takes the root of a term based on
    // their difference.
    if (current_image->cycle_counter > current_image->cycle_counter_total) {
        current_image->cycle_counter_total = current_image->cycle_counter;
    }
    current_image->has_changed = 1;
    update_counter();
}

void datasette_reset(void)
{
    if (reset_datasette_with_maincpu) {
        datasette_internal_reset();
    }
}

void datasette_reset_counter(void)
{
    if (current_image == nullptr) {
        return;
    }
    // A raw value of 1234 gives offset 234, and update_counter() then shows 0.
    datasette_counter_offset = (counter_value() + 1000) % 1000;
    update_counter();
}

/* ------------------------------------------------------------------------ */
/* Snapshot module "DATASETTE" */

int datasette_write_snapshot(snapshot_t *s)
{
    snapshot_module_t *m = snapshot_module_create(s, SNAP_MODULE_NAME, SNAP_MAJOR, SNAP_MINOR);
    if (m == nullptr) {
        return -1;
    }
    // Without a pending alarm the stored clock is a filler; the reader looks at the pending flag
    // first.
    CLOCK alarm_clk = datasette_alarm_pending ? datasette_alarm_clk : (CLOCK)-1;
    // The order and width of these fields have to match datasette_read_snapshot().
    if (snapshot_module_write_byte(m, (BYTE)datasette_motor) < 0
        || snapshot_module_write_dword(m, last_write_clk) < 0
        || snapshot_module_write_dword(m, motor_stop_clk) < 0
        || snapshot_module_write_byte(m, (BYTE)datasette_alarm_pending) < 0
        || snapshot_module_write_dword(m, alarm_clk) < 0
        || snapshot_module_write_dword(m, datasette_long_gap_pending) < 0
        || snapshot_module_write_dword(m, datasette_long_gap_elapsed) < 0
        || snapshot_module_write_byte(m, (BYTE)datasette_last_direction) < 0
        || snapshot_module_write_dword(m, (DWORD)datasette_counter_offset) < 0
        || snapshot_module_write_byte(m, (BYTE)reset_datasette_with_maincpu) < 0
        || snapshot_module_write_dword(m, (DWORD)datasette_zero_gap_delay) < 0
        || snapshot_module_write_dword(m, (DWORD)datasette_speed_tuning) < 0
        || snapshot_module_write_byte(m, (BYTE)fullwave) < 0
        || snapshot_module_write_dword(m, fullwave_gap) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    return snapshot_module_close(m);
}

int datasette_read_snapshot(snapshot_t *s)
{
    BYTE major, minor;
    snapshot_module_t *m = snapshot_module_open(s, SNAP_MODULE_NAME, &major, &minor);
    // A snapshot without this module is accepted and leaves the current state as it is.
    if (m == nullptr) {
        return 0;
    }
    if (snapshot_module_check_major(major, minor, SNAP_MAJOR, SNAP_MINOR) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    BYTE motor, pending, direction, reset_with_cpu, wave;
    DWORD write_clk, stop_clk, alarm_clk, gap_pending, gap_elapsed, counter_offset, zero_gap, tuning, wave_gap;
    // Everything is read into locals first, so a truncated module fails without changing half of
    // the deck state.
    if (snapshot_module_read_byte(m, &motor) < 0 || snapshot_module_read_dword(m, &write_clk) < 0
        || snapshot_module_read_dword(m, &stop_clk) < 0 || snapshot_module_read_byte(m, &pending) < 0
        || snapshot_module_read_dword(m, &alarm_clk) < 0 || snapshot_module_read_dword(m, &gap_pending) < 0
        || snapshot_module_read_dword(m, &gap_elapsed) < 0 || snapshot_module_read_byte(m, &direction) < 0
        || snapshot_module_read_dword(m, &counter_offset) < 0 || snapshot_module_read_byte(m, &reset_with_cpu) < 0
        || snapshot_module_read_dword(m, &zero_gap) < 0 || snapshot_module_read_dword(m, &tuning) < 0
        || snapshot_module_read_byte(m, &wave) < 0 || snapshot_module_read_dword(m, &wave_gap) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    snapshot_module_close(m);
    datasette_motor = motor ? 1 : 0;
    last_write_clk = write_clk;
    motor_stop_clk = stop_clk;
    datasette_long_gap_pending = gap_pending;
    datasette_long_gap_elapsed = gap_elapsed;
    // The byte 255 turns back into -1 here; values other than -1, 0 and 1 are treated as no
    // direction.
    datasette_last_direction = (signed char)direction;
    if (datasette_last_direction > 1 || datasette_last_direction < -1) {
        datasette_last_direction = 0;
    }
    datasette_counter_offset = (int)(counter_offset % 1000);
    reset_datasette_with_maincpu = reset_with_cpu ? 1 : 0;
    datasette_zero_gap_delay = (int)zero_gap;
    datasette_speed_tuning = (int)tuning;
    fullwave = wave ? 1 : 0;
    fullwave_gap = wave_gap;
    if (pending) {
        set_alarm(alarm_clk);
    } else {
        unset_alarm();
    }
    ui_set_tape_status(current_image != nullptr ? 1 : 0);
    if (current_image != nullptr) {
        update_counter();
        ui_display_tape_control_status(current_image->mode);
        datasette_set_tape_sense(current_image->mode > 0);
    }
    ui_display_tape_motor_status(datasette_motor);
    // The window is not part of the snapshot, so the next read loads it from the image's current
    // position.
    empty_window();
    return 0;
}
