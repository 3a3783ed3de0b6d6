/*
 * wd1770.cc - the WD1770 floppy controller at command level.
 *
 * A physical sector (track t, sector 1-10, side) is 512 bytes and holds two
 * 256-byte sectors of the D81 image on track t + 1. Status bits come from a
 * few clocks: busy for 100 cycles after a command, motor spin-up after 51,
 * the index pulse from the per-frame hook.
 */
#include "drive/iec/wd1770.h"

#include <cstring>

#include "clkguard.h"
#include "diskimage/diskimage.h"
#include "drive/drive.h"
#include "drive/rotation.h"
#include "drivecpu.h"
#include "log.h"

// Carries out controller commands on a D81 image and passes the data through one buffer per drive.
// A store to register 0 runs the command at once: reads fill the buffer, writes only open it, and
// register 3 then moves one byte per access. The last byte of a write triggers the transfer to the
// image. data_buffer_index is the number of bytes left minus one, with -1 for no transfer, and
// data_buffer_offset is the next position. Busy and spin-up are start times that are judged when
// the status is read.
wd1770_t wd1770[DRIVE_NUM];

static log_t wd1770_log = LOG_DISCARD;
// One flag per unit keeps a drive that retries without a disk from filling the log; attaching an
// image clears it.
static bool no_image_logged[DRIVE_NUM];

#define BUSY_CYCLES 99
#define SPINUP_CYCLES 50
#define DISK_CHANGE_CYCLES 1799999
#define LED_DELAY_CYCLES 1000000
#define LAST_MARK_POSITION 6287

static wd1770_t *wdc(drive_context_t *drv)
{
    return &wd1770[drv->mynumber];
}

static CLOCK now(drive_context_t *drv)
{
    return *drv->clk_ptr;
}

static void clk_overflow(CLOCK sub, void *data)
{
    wd1770_t *w = &wd1770[(size_t)data];
    CLOCK *clks[] = { &w->busy_clk, &w->motor_spinup_clk, &w->led_delay_clk, &w->set_drq, &w->attach_clk };
    for (CLOCK *c : clks) {
        // Zero means that the timer is not running, so it must stay zero. The others move back
        // with the clock, which keeps their differences intact.
        if (*c != 0) {
            *c -= sub;
        }
    }
}

void wd1770d_init(drive_context_t *drv)
{
    // The log is shared by all units and opened by the first one to get here.
    if (wd1770_log == LOG_DISCARD) {
        wd1770_log = log_open("WD1770");
    }
    // The drive number itself travels in the data pointer, and clk_overflow casts it back to an
    // index.
    clk_guard_add_callback(drv->cpu->clk_guard, clk_overflow, (void *)(size_t)drv->mynumber);
}

void wd1770d_reset(drive_context_t *drv)
{
    wd1770_t *w = wdc(drv);
    // The head starts on track 20 while the track register is cleared below; a restore or seek
    // brings the two together. The attached image is kept over a reset.
    w->track = 20;
    w->data_buffer_index = -1;
    w->type = 1;
    w->busy_clk = w->motor_spinup_clk = w->led_delay_clk = w->set_drq = 0;
    w->data_buffer_offset = 0;
    w->wp_status = w->motor = w->motor_ready = w->index_count = 0;
    w->write_pending = w->record_not_found = 0;
    memset(w->reg, 0, sizeof(w->reg));
}

/* Image track and first image sector of physical sector s on the selected side. */
static void phy2log(const wd1770_t *w, unsigned int s, unsigned int *track, unsigned int *sector)
{
    *track = (unsigned int)w->reg[1] + 1;
    *sector = w->side ? 2 * s + 18 : 2 * s - 2;
}

static void check_status(drive_context_t *drv)
{
    wd1770_t *w = wdc(drv);
    CLOCK c = now(drv);
    // With a start at clock 1000, busy holds up to clock 1099. Once expired the start time is
    // cleared, so it cannot match again later.
    if (w->busy_clk != 0 && c - w->busy_clk <= BUSY_CYCLES) {
        w->busy = 1;
    } else {
        w->busy_clk = 0;
        w->busy = 0;
    }
    if (w->motor_spinup_clk != 0 && c - w->motor_spinup_clk > SPINUP_CYCLES) {
        w->motor_spinup_clk = 0;
        w->motor_ready = 1;
    }
}

static void start(drive_context_t *drv, unsigned int type)
{
    wd1770_t *w = wdc(drv);
    w->busy_clk = now(drv);
    w->type = type;
    // Cleared before the command body runs, so start must come before have_image, which may set it
    // again.
    w->record_not_found = 0;
}

static void motor_control(drive_context_t *drv, BYTE cmd)
{
    wd1770_t *w = wdc(drv);
    if (cmd & 0x08) {
        // A command that finds the motor already on does not restart the spin-up, and motor_ready
        // stays set.
        if (!w->motor) {
            w->motor = 1;
            w->motor_spinup_clk = now(drv);
            w->motor_ready = 0;
        }
    } else {
        w->motor = 0;
        w->motor_spinup_clk = 0;
        w->motor_ready = 0;
    }
}

static void protection(wd1770_t *w)
{
    w->wp_status = w->image != nullptr ? (w->image->read_only ? 1 : 0) : 0;
}

/* The head position goes to the drive display of a 1581 only: in a
   1570/1571 the half track belongs to the GCR head. */
static void head_update(drive_context_t *drv, BYTE cmd)
{
    wd1770_t *w = wdc(drv);
    // Bit 4 asks for the track register to follow the head. Restore and seek pass 0x10 instead of
    // their command byte, so for them it is always updated.
    if (cmd & 0x10) {
        w->reg[1] = (BYTE)w->track;
    }
    if (drv->drive->type == DRIVE_TYPE_1581) {
        drv->drive->current_half_track = (int)(w->track + 1) * 2;
    }
}

/* No image: nothing moves, record not found, one log line until an image comes. */
static bool have_image(drive_context_t *drv)
{
    wd1770_t *w = wdc(drv);
    if (w->image != nullptr) {
        return true;
    }
    w->record_not_found = 1;
    if (!no_image_logged[drv->mynumber]) {
        no_image_logged[drv->mynumber] = true;
        log_warning(wd1770_log, "Unit %d: sector command without a disk image.", drv->mynumber + 8);
    }
    return false;
}

static void sector_range(const wd1770_t *w, BYTE cmd, unsigned int *first, unsigned int *last)
{
    *first = w->reg[2];
    *last = (cmd & 0x10) ? 10 : *first;
}

static void read_sectors(drive_context_t *drv, BYTE cmd)
{
    wd1770_t *w = wdc(drv);
    // Starting at -1 makes the index come out as bytes minus one: one sector adds 256 twice and
    // ends at 511.
    w->data_buffer_index = -1;
    w->data_buffer_offset = 0;
    if (!have_image(drv)) {
        return;
    }
    unsigned int first, last;
    sector_range(w, cmd, &first, &last);
    int pos = 0;
    // With bit 4 set the range runs to sector 10. A sector register above 10 then gives an empty
    // range, and no data is offered.
    for (unsigned int s = first; s <= last && pos + 512 <= WD1770_BUFFER_SIZE; s++) {
        unsigned int t, ls;
        // The image position comes from the track register. With register 1 at 39, sector 3 is
        // track 40, sectors 4 and 5 on side 0, or sectors 24 and 25 on side 1.
        phy2log(w, s, &t, &ls);
        for (unsigned int half = 0; half < 2; half++) {
            if (disk_image_read_sector(w->image, w->data_buffer + pos, t, ls + half) != 0) {
                log_error(wd1770_log, "Cannot read T:%d S:%d from disk image.", (int)t, (int)(ls + half));
                break;
            }
            // Position and index advance only after a good read, so a failed half adds no bytes to
            // the transfer.
            pos += 256;
            w->data_buffer_index += 256;
        }
    }
}

static void write_physical(wd1770_t *w, unsigned int s, const BYTE *data)
{
    unsigned int t, ls;
    phy2log(w, s, &t, &ls);
    for (unsigned int half = 0; half < 2; half++) {
        if (disk_image_write_sector(w->image, const_cast<BYTE *>(data + 256 * half), t, ls + half) != 0) {
            log_error(wd1770_log, "Cannot write T:%d S:%d to disk image.", (int)t, (int)(ls + half));
            return;
        }
    }
}

static void complete_write(drive_context_t *drv)
{
    wd1770_t *w = wdc(drv);
    BYTE cmd = (BYTE)w->write_pending;
    // The image may have been detached while bytes were arriving; the data is then dropped, but
    // the transfer state is still cleared.
    if (w->image != nullptr) {
        if ((cmd & 0xf0) == 0xf0) {
            // Sectors of a written track are numbered 1 to 10 in the order their data marks
            // appear; ID fields in the buffer are not looked at.
            unsigned int s = 1;
            for (int pos = 0; pos < WD1770_BUFFER_SIZE && s <= 10; pos++) {
                if (w->data_buffer[pos] != 0xfb) {
                    continue;
                }
                // The 512 data bytes follow the mark, so one at 6287 needs the buffer up to 6799.
                if (pos > LAST_MARK_POSITION) {
                    break;
                }
                write_physical(w, s++, w->data_buffer + pos + 1);
                // Skips the data so that a 0xfb inside it is not taken for a mark: with a mark at
                // 100 the data is 101 to 612, and the search goes on at 613.
                pos += 512;
            }
        } else {
            unsigned int first, last;
            sector_range(w, cmd, &first, &last);
            for (unsigned int s = first, n = 0; s <= last; s++, n++) {
                // The buffer holds the sectors back to back from the first one on: for sectors 8
                // to 10 they start at 0, 512 and 1024.
                write_physical(w, s, w->data_buffer + 512 * n);
            }
        }
    }
    w->write_pending = 0;
    w->data_buffer_offset = 0;
    w->data_buffer_index = -1;
}

static void command(drive_context_t *drv, BYTE cmd)
{
    wd1770_t *w = wdc(drv);
    switch (cmd >> 4) {
        case 0x0:
            start(drv, 1);
            w->track = 0;
            head_update(drv, 0x10);
            motor_control(drv, cmd);
            protection(w);
            break;
        case 0x1:
            start(drv, 1);
            // The seek target is the data register, so the program stores the track there before
            // giving the command.
            w->track = w->reg[3];
            head_update(drv, 0x10);
            motor_control(drv, cmd);
            protection(w);
            break;
        case 0x2: case 0x3: case 0x4: case 0x5: case 0x6: case 0x7:
            start(drv, 1);
            // $4x and $5x step towards track 79, $6x and $7x towards track 0; at either end the
            // head stays where it is.
            if ((cmd >> 5) == 2 && w->track < 79) {
                w->track++;
            } else if ((cmd >> 5) == 3 && w->track > 0) {
                w->track--;
            }
            head_update(drv, cmd);
            motor_control(drv, cmd);
            protection(w);
            break;
        case 0x8: case 0x9:
            start(drv, 2);
            read_sectors(drv, cmd);
            motor_control(drv, cmd);
            w->wp_status = 0;
            break;
        case 0xa: case 0xb: {
            start(drv, 2);
            unsigned int first, last;
            sector_range(w, cmd, &first, &last);
            w->data_buffer_offset = 0;
            w->data_buffer_index = -1;
            w->write_pending = 0;
            if (have_image(drv) && first <= last) {
                // Counts the bytes the program must deliver. Command $B0 with sector register 9
                // covers two sectors and gives 1023; nothing reaches the image before the last of
                // them.
                w->data_buffer_index = (int)(last - first + 1) * 512 - 1;
                // The command byte doubles as the pending flag, since a write command is never
                // zero, and complete_write decodes it again.
                w->write_pending = cmd;
            }
            motor_control(drv, cmd);
            protection(w);
            break;
        }
        case 0xc: {
            start(drv, 3);
            unsigned int t = drv->drive->type;
            if (t == DRIVE_TYPE_1570 || t == DRIVE_TYPE_1571 || t == DRIVE_TYPE_1571CR) {
                w->record_not_found = 1;
            } else {
                // The ID field starts with track, side, sector and size code; code 2 stands for
                // 512 bytes.
                w->data_buffer[0] = (BYTE)w->track;
                w->data_buffer[1] = 0;
                w->data_buffer[2] = 1;
                w->data_buffer[3] = 2;
                w->data_buffer_offset = 0;
                w->data_buffer_index = 5;
                motor_control(drv, cmd);
            }
            w->wp_status = 0;
            break;
        }
        case 0xd:
            // The status takes the type 1 layout from here on. An unfinished write is dropped
            // without touching the image, while the busy time and the motor are left alone.
            w->type = 1;
            w->record_not_found = 0;
            w->wp_status = 0;
            w->data_buffer_index = -1;
            w->write_pending = 0;
            w->data_buffer_offset = 0;
            break;
        case 0xe:
            start(drv, 3);
            w->wp_status = 0;
            break;
        default: /* $Fx write track */
            start(drv, 3);
            w->data_buffer_offset = 0;
            w->data_buffer_index = -1;
            w->write_pending = 0;
            if (have_image(drv)) {
                // The whole buffer has to be filled before complete_write searches it for data
                // marks.
                w->data_buffer_index = WD1770_BUFFER_SIZE - 1;
                w->write_pending = cmd;
            }
            motor_control(drv, cmd);
            protection(w);
            break;
    }
}

BYTE wd1770d_read(drive_context_t *drv, WORD addr)
{
    wd1770_t *w = wdc(drv);
    switch (addr & 3) {
        case 0: {
            // Busy and motor_ready are brought up to date only here, so they must be refreshed
            // before the status is put together.
            check_status(drv);
            BYTE st = 0;
            if (w->type == 1) {
                /* Bit 2 is set while the head is off track 0 (as the DOS expects it). */
                st = (BYTE)(w->busy | (w->index_count == 0 ? 0x02 : 0) | (w->track != 0 ? 0x04 : 0)
                            | (w->record_not_found << 4) | (w->motor_ready << 5) | (w->wp_status << 6)
                            | (w->motor << 7));
            } else if (w->type == 2 || w->type == 3) {
                // Waiting data keeps both busy and data request set, even after the 100 cycles.
                // With the motor on the status is 0x83 during a transfer, and 0x80 once the last
                // byte is gone and the busy time is over.
                bool pending = w->data_buffer_index >= 0;
                st = (BYTE)((w->busy || pending ? 1 : 0) | (pending ? 0x02 : 0) | (w->record_not_found << 4)
                            | (w->wp_status << 6) | (w->motor << 7));
            }
            w->reg[0] = st;
            return st;
        }
        case 3:
            // With nothing left to deliver, the register keeps returning its last value.
            if (w->data_buffer_index >= 0) {
                w->reg[3] = w->data_buffer[w->data_buffer_offset++];
                w->data_buffer_index--;
            }
            return w->reg[3];
        default:
            return w->reg[addr & 3];
    }
}

void wd1770d_store(drive_context_t *drv, WORD addr, BYTE byte)
{
    wd1770_t *w = wdc(drv);
    switch (addr & 3) {
        case 0:
            command(drv, byte);
            break;
        case 3:
            // Stored even when no write is pending, because a seek takes its target from here.
            w->reg[3] = byte;
            if (w->write_pending != 0 && w->data_buffer_index >= 0) {
                w->data_buffer[w->data_buffer_offset++] = byte;
                // Starting from 511, the index drops below zero with the 512th byte, and that
                // store writes the sector out.
                if (--w->data_buffer_index < 0) {
                    complete_write(drv);
                }
            }
            break;
        default:
            w->reg[addr & 3] = byte;
            break;
    }
}

static bool unit_ok(unsigned int unit)
{
    // Has to hold before unit - 8 is used as an index into the per-drive arrays.
    return unit >= 8 && unit < 8 + DRIVE_NUM;
}

int wd1770_attach_image(disk_image_t *image, unsigned int unit)
{
    if (!unit_ok(unit) || image == nullptr || image->type != DISK_TYPE_D81) {
        return -1;
    }
    wd1770_t *w = &wd1770[unit - 8];
    disk_image_attach_log(image, wd1770_log, unit);
    // Starts the period in which wd1770_disk_change reports a change.
    w->attach_clk = drive_clk[unit - 8];
    // Only the pointer is kept, so the image must stay valid until it is detached.
    w->image = image;
    no_image_logged[unit - 8] = false;
    return 0;
}

int wd1770_detach_image(disk_image_t *image, unsigned int unit)
{
    if (image == nullptr || !unit_ok(unit) || image->type != DISK_TYPE_D81) {
        return -1;
    }
    disk_image_detach_log(image, wd1770_log, unit);
    wd1770[unit - 8].image = nullptr;
    return 0;
}

int wd1770_disk_change(drive_context_t *drv)
{
    wd1770_t *w = wdc(drv);
    if (w->image == nullptr) {
        return 1;
    }
    if (w->attach_clk != 0) {
        // After an attach at clock 1000 the change is reported up to clock 1800999. The next call
        // clears the time, so later calls skip the comparison.
        if (now(drv) - w->attach_clk <= DISK_CHANGE_CYCLES) {
            return 1;
        }
        w->attach_clk = 0;
    }
    return 0;
}

void wd1770_vsync_hook(void)
{
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        drive_context_t *drv = drive_context[dnr];
        if (drv == nullptr || drv->drive->type != DRIVE_TYPE_1581) {
            continue;
        }
        wd1770_t *w = &wd1770[dnr];
        if (w->led_delay_clk != 0 && now(drv) - w->led_delay_clk > LED_DELAY_CYCLES) {
            w->led_delay_clk = 0;
        }
        // The count runs from 0 to 10, and the index bit of the type 1 status is set at 0, which
        // is one frame in eleven.
        if (++w->index_count > 10) {
            w->index_count = 0;
        }
    }
}
