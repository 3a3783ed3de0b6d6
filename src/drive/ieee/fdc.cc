/*
 * fdc.cc - the old IEEE drives' floppy controller at job level.
 *
 * The real drives run a second 6502 that reads the job queue in the shared
 * RAM and works the disk. Here an alarm does the same directly on the disk
 * image: it answers the DOS's start-up handshake, then every 30000 drive
 * cycles takes the pending jobs from slot 14 down to slot 0 and writes the
 * result code back in place of the job code.
 *
 * Result codes: 1 done, 3 no drive or no disk, 5 write error while
 * formatting, 7 verify mismatch, 8 write protected, 11 disk ID mismatch,
 * 15 read or write error or an execute/format request not recognised,
 * 0 job taken without a result.
 */
#include "drive/ieee/fdc.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "alarm.h"
#include "attach.h"
#include "clkguard.h"
#include "diskimage/diskimage.h"
#include "drive/drive.h"
#include "drive/rotation.h"
#include "drivecpu.h"
#include "lib.h"
#include "log.h"
#include "snapshot.h"

// A record plays two parts: controller (state, alarm, queue RAM, ROM) and disk holder (image, last
// position, change notices). With a dual drive in slot 0, fdc[0] works the queue and borrows just
// the disk part of fdc[1] for unit 9. fdc_reset arms the alarm; from then on int_fdc keeps itself
// going, since startup_phase and scan_queue both set the next run before they return.
fdc_t fdc[DRIVE_NUM];

// One log serves the slots. The flag below keeps a later fdc_init from opening it again.
static log_t fdc_log = LOG_DISCARD;
static bool fdc_log_opened = false;

/* Offsets into the shared RAM (drive address - $1000). */
#define FDC_HANDSHAKE 0x00
// Job codes lie one byte apart, headers 8 and data buffers 256. Slot 2 therefore has its code at
// 0x05, its header at 0x31 and its data at 0x300.
#define FDC_JOB_CODES 0x03
#define FDC_HEADERS 0x21
#define FDC_ZONE_SECTORS_8050 0x99 /* zone z at + z */
// Both families use the same four bytes in opposite order: 0x99 is zone 0 for the 8050 family but
// zone 3 for the 4040 family.
#define FDC_ZONE_SECTORS_4040 0x9c /* zone z at - z */
#define FDC_CLEAR_A1 0xa1
#define FDC_CLEAR_A2 0xa2
#define FDC_DISK_CHANGE 0xa6 /* + drive number */
#define FDC_SIDES 0xac
#define FDC_ZONE_LIMITS_LOW 0xb0  /* tracks 1-77 */
#define FDC_ZONE_LIMITS_HIGH 0xb4 /* tracks above 77 */
#define FDC_DATA_BUFFERS 0x100

#define FDC_JOB_SLOTS 15
#define FDC_STARTUP_DELAY_CYCLES 20
#define FDC_HANDSHAKE_CYCLES 2000
#define FDC_STARTUP_DONE_CYCLES 10000
#define FDC_SCAN_CYCLES 30000

/* ROM code the DOS uploads into buffer 0 to ask for an execute or a format,
   as offsets into the ROM window from $C000. */
#define FDC_EXEC_4040_ROM 0x12f8   /* $D2F8 */
#define FDC_FORMAT_8050_ROM 0x0000 /* $C000 */
#define FDC_FORMAT_4040_ROM 0x1000 /* $D000 */
#define FDC_FORMAT_2040_ROM 0x2040 /* $E040 */

// Results must stay below 0x80. They overwrite the job code, and scan_queue takes a byte with bit
// 7 set as a new job.
#define FDC_RESULT_NONE 0
#define FDC_RESULT_OK 1
#define FDC_RESULT_NO_DISK 3
#define FDC_RESULT_FORMAT_WRITE_ERROR 5
#define FDC_RESULT_VERIFY_ERROR 7
#define FDC_RESULT_WRITE_PROTECTED 8
#define FDC_RESULT_ID_MISMATCH 11
#define FDC_RESULT_ERROR 15

#define FDC_SNAP_MAJOR 0
#define FDC_SNAP_MINOR 0

static bool is_8050_family(unsigned int type)
{
    return type == DRIVE_TYPE_8050 || type == DRIVE_TYPE_8250 || type == DRIVE_TYPE_1001;
}

static bool is_4040_family(unsigned int type)
{
    return type == DRIVE_TYPE_3040 || type == DRIVE_TYPE_4040;
}

/* The controller type that decides for a unit (8 or 9): a dual drive in
   slot 0 serves unit 9 too, keeping that disk in slot 1's record. */
static unsigned int unit_controller_type(unsigned int unit)
{
    // Slot 0 has to be asked first. With a dual drive there and no old IEEE type in slot 1,
    // fdc[1].drive_type is 0 and unit 9 would seem to have no controller.
    if (drive_check_dual(fdc[0].drive_type)) {
        return fdc[0].drive_type;
    }
    return fdc[unit - 8].drive_type;
}

static bool image_fits(const struct disk_image_s *image, unsigned int ctype)
{
    // Attach and detach apply the same test, so an image of the wrong format is turned away by
    // both and raises no disk-change notice.
    if (is_8050_family(ctype)) {
        return image->type == DISK_TYPE_D80 || image->type == DISK_TYPE_D82;
    }
    if (ctype == DRIVE_TYPE_2040 || is_4040_family(ctype)) {
        return image->type == DISK_TYPE_D64 || image->type == DISK_TYPE_D67
               || image->type == DISK_TYPE_G64 || image->type == DISK_TYPE_J64;
    }
    return false;
}

static void schedule(fdc_t *f, CLOCK clk)
{
    // alarm_clk repeats the alarm's due time because the snapshot code needs it; setting one
    // without the other would save a wrong distance.
    f->alarm_clk = clk;
    alarm_set(f->fdc_alarm, clk);
}

/* Start-up phases: the DOS and the controller exchange the handshake byte. */
static void startup_phase(fdc_t *f, drive_context_t *drv, CLOCK rclk)
{
    BYTE *buf = f->buffer;
    unsigned int type = f->drive_type;
    CLOCK next = FDC_HANDSHAKE_CYCLES;
    switch (f->fdc_state) {
        case 1:
            if (is_8050_family(type)) {
                // The head is placed in half tracks, two per track: 76 is track 38 here, and 36 in
                // the other branch is track 18.
                drive_set_half_track(76, drv->drive);
                buf[FDC_HANDSHAKE] = 2;
            } else {
                drive_set_half_track(36, drv->drive);
                buf[FDC_HANDSHAKE] = 0x3f;
            }
            // The 2040 skips the handshake, so its queue is scanned at the next alarm.
            f->fdc_state = type == DRIVE_TYPE_2040 ? FDC_STATE_RUNNING : 2;
            break;
        case 2:
            if (is_8050_family(type)) {
                // Until the DOS has answered, the state stays as it is and the alarm polls again
                // 2000 cycles later, with no limit on the number of tries.
                if (buf[FDC_HANDSHAKE] == 0) {
                    buf[FDC_HANDSHAKE] = 1;
                    f->fdc_state = 3;
                }
            } else if (buf[FDC_JOB_CODES] == 0xd0) {
                // Here the DOS answers through the job code of slot 0. It must be cleared, or the
                // first queue scan would take 0xd0 as an execute request.
                buf[FDC_JOB_CODES] = 0;
                f->fdc_state = 3;
            }
            break;
        default: /* 3 */
            // The DOS has to clear the handshake byte before the last answer is given. An accepted
            // execute on a 4040 type comes back in at this point.
            if (buf[FDC_HANDSHAKE] != 0) {
                break;
            }
            if (is_8050_family(type)) {
                buf[0x01] = 14;
                buf[0x02] = 45;
                // job_format reads this byte back to choose the track count: 1 gives 77 tracks, 2
                // gives 154.
                buf[FDC_SIDES] = type == DRIVE_TYPE_8050 ? 1 : 2;
                buf[0xea] = 1;
                buf[0xee] = 5;
                buf[FDC_HANDSHAKE] = 3;
            } else {
                buf[FDC_HANDSHAKE] = 15;
            }
            f->fdc_state = FDC_STATE_RUNNING;
            next = FDC_STARTUP_DONE_CYCLES;
            break;
    }
    schedule(f, rclk + next);
}

/* One job's working set: header and data buffer in the shared RAM. */
struct fdc_job {
    // The two records differ for the second drive of a dual unit: f is &fdc[0], whose RAM holds
    // the queue, while unitrec is &fdc[1] with the image, and unit is 9.
    fdc_t *f;       /* the controller (queue, type, ROM) */
    fdc_t *unitrec; /* the record of the drive the job is for */
    unsigned int unit;
    BYTE *header; /* ID 0, ID 1, track, sector */
    BYTE *data;
    BYTE disk_id[2];
    unsigned int track; /* where the head ends up */
};

static bool id_matches(const fdc_job &j)
{
    // Both bytes must agree before a read, write or verify touches the image, so a header left
    // over from another disk ends in result 11.
    return j.header[0] == j.disk_id[0] && j.header[1] == j.disk_id[1];
}

static int job_read(fdc_job &j, BYTE *sector_buf)
{
    unsigned int t = j.header[2];
    unsigned int s = j.header[3];
    /* Outside the image's geometry (66) or marked bad by the image's error
       bytes counts as failed as much as a host read error does. */
    if (disk_image_read_sector(j.unitrec->image, sector_buf, t, s) != 0) {
        log_error(LOG_PLAIN, "Cannot read T:%d S:%d from disk image.", (int)t, (int)s);
        return FDC_RESULT_ERROR;
    }
    return FDC_RESULT_OK;
}

static int job_write(fdc_job &j)
{
    unsigned int t = j.header[2];
    unsigned int s = j.header[3];
    if (j.unitrec->image->read_only) {
        return FDC_RESULT_WRITE_PROTECTED;
    }
    if (disk_image_write_sector(j.unitrec->image, j.data, t, s) < 0) {
        log_error(LOG_PLAIN, "Could not update T:%d S:%d on disk image.", (int)t, (int)s);
        return FDC_RESULT_ERROR;
    }
    return FDC_RESULT_OK;
}

/* Sectors of a track when formatting; prev is the count of the track before. */
static unsigned int format_sectors(const fdc_t *f, unsigned int track, unsigned int prev)
{
    const BYTE *buf = f->buffer;
    static const unsigned int limits_4040[4] = { 0, 17, 24, 30 };
    static const unsigned int sectors_2040[4] = { 21, 20, 18, 17 };
    // Zones are tried from 3 down to 0. On a 2040, track 20 fails the limits 30 and 24 and passes
    // 17, which gives zone 1 and 20 sectors; track 17 is not above 17, so it drops to zone 0 with
    // 21.
    for (int z = 3; z >= 0; z--) {
        if (is_8050_family(f->drive_type)) {
            // For this family the limits come from the shared RAM, with a second table for tracks
            // above 77. The first limit greater than the track, searching downwards, picks the
            // zone.
            unsigned int limit = buf[(track <= 77 ? FDC_ZONE_LIMITS_LOW : FDC_ZONE_LIMITS_HIGH) + z];
            if (limit > track) {
                return buf[FDC_ZONE_SECTORS_8050 + z];
            }
        } else if (limits_4040[z] < track) {
            return f->drive_type == DRIVE_TYPE_2040 ? sectors_2040[z]
                                                    : buf[FDC_ZONE_SECTORS_4040 - z];
        }
    }
    // Reached when no 8050 limit lies above the track; the other types stop at zone 0 at the
    // latest, because its limit is 0 and tracks start at 1.
    return prev;
}

/* Is buffer 0 the type's format code from the ROM? */
static bool format_requested(const fdc_t *f)
{
    const BYTE *code = f->buffer + FDC_DATA_BUFFERS;
    unsigned int type = f->drive_type;
    // The comparison runs past buffer 0: 768 bytes fill the data buffers of slots 0 to 2, and the
    // 512 bytes of the other types fill those of slots 0 and 1.
    if (is_8050_family(type)) {
        return memcmp(code, f->iprom + FDC_FORMAT_8050_ROM, 768) == 0;
    }
    if (is_4040_family(type)) {
        return memcmp(code, f->iprom + FDC_FORMAT_4040_ROM, 512) == 0;
    }
    if (type == DRIVE_TYPE_2040) {
        return memcmp(code, f->iprom + FDC_FORMAT_2040_ROM, 512) == 0;
    }
    return false;
}

static int job_format(fdc_job &j)
{
    const fdc_t *f = j.f;
    /* A request without the ROM's format code formats nothing, so it must
       not answer "done". */
    if (!format_requested(f)) {
        return FDC_RESULT_ERROR;
    }
    disk_image_t *image = j.unitrec->image;
    if (image->read_only) {
        return FDC_RESULT_WRITE_PROTECTED;
    }
    unsigned int tracks = 35;
    if (is_8050_family(f->drive_type)) {
        tracks = f->buffer[FDC_SIDES] <= 1 ? 77 : 154;
    }
    static const std::array<BYTE, 256> zeros{};
    int result = FDC_RESULT_OK;
    unsigned int sectors = 0;
    // The break below leaves just the sector loop; the test of result ends the track loop, so the
    // first failed write stops the format. sectors is carried over as the fallback for the next
    // track.
    for (unsigned int t = 1; t <= tracks && result == FDC_RESULT_OK; t++) {
        sectors = format_sectors(f, t, sectors);
        for (unsigned int s = 0; s < sectors; s++) {
            if (disk_image_write_sector(image, const_cast<BYTE *>(zeros.data()), t, s) < 0) {
                log_error(LOG_PLAIN, "Could not update T:%d S:%d on disk image.", (int)t, (int)s);
                result = FDC_RESULT_FORMAT_WRITE_ERROR;
                break;
            }
        }
    }
    file_system_bam_set_disk_id(j.unit, j.header);
    return result;
}

/* Execute: the DOS restarts the controller with a known piece of code. */
static int job_execute(fdc_t *f, bool *accepted)
{
    static const BYTE reset_8050[4] = { 0x78, 0x6c, 0xfc, 0xff };
    const BYTE *code = f->buffer + FDC_DATA_BUFFERS;
    if (is_4040_family(f->drive_type) && memcmp(code, f->iprom + FDC_EXEC_4040_ROM, 256) == 0) {
        // The restart skips states 1 and 2 and waits for the handshake byte to become 0. The new
        // state takes effect at the next alarm; the lower slots of the current scan are still
        // worked.
        f->fdc_state = 3;
        *accepted = true;
        return FDC_RESULT_NONE;
    }
    if (is_8050_family(f->drive_type) && memcmp(code, reset_8050, sizeof(reset_8050)) == 0) {
        // This type goes through the whole start-up again, including the head move to track 38.
        f->fdc_state = 1;
        *accepted = true;
        return FDC_RESULT_NONE;
    }
    return FDC_RESULT_ERROR;
}

static int run_job(fdc_job &j, BYTE job, bool *accepted)
{
    std::array<BYTE, 256> sector_buf{};
    int rc;
    switch (job) {
        case 0x80: /* read */
            if (!id_matches(j)) {
                return FDC_RESULT_ID_MISMATCH;
            }
            rc = job_read(j, sector_buf.data());
            if (rc == FDC_RESULT_OK) {
                memcpy(j.data, sector_buf.data(), 256);
            }
            return rc;
        case 0x90: /* write */
            return id_matches(j) ? job_write(j) : FDC_RESULT_ID_MISMATCH;
        case 0xa0: /* verify */
            if (!id_matches(j)) {
                return FDC_RESULT_ID_MISMATCH;
            }
            rc = job_read(j, sector_buf.data());
            if (rc == FDC_RESULT_OK && memcmp(j.data, sector_buf.data(), 256) != 0) {
                rc = FDC_RESULT_VERIFY_ERROR;
            }
            return rc;
        case 0xb0: /* seek: the header takes the disk's ID */
            j.header[0] = j.disk_id[0];
            j.header[1] = j.disk_id[1];
            // do_job copies the header's sector into last_sector after the job, so a seek leaves 1
            // there too.
            j.header[3] = 1;
            return FDC_RESULT_OK;
        case 0xc0: /* bump to track 1 */
            // Overrides the header's track that do_job filled in, so the head moves to half track
            // 2 whatever the header says.
            j.track = 1;
            if (j.f->drive_type == DRIVE_TYPE_2040) {
                j.header[2] = 18;
            }
            return FDC_RESULT_OK;
        case 0xd0:
            return job_execute(j.f, accepted);
        case 0xe0:
            return job_format(j);
        case 0xf0:
            return id_matches(j) ? FDC_RESULT_OK : FDC_RESULT_ID_MISMATCH;
        default:
            // An unknown code is answered with 0, which frees the slot; do_job still moves the
            // head to the header's track.
            return FDC_RESULT_NONE;
    }
}

static int do_job(fdc_t *f, unsigned int fnum, unsigned int slot)
{
    BYTE *buf = f->buffer;
    BYTE code = buf[FDC_JOB_CODES + slot];
    unsigned int dnr;
    if (drive_check_dual(f->drive_type)) {
        // Bit 0 of the job code selects the drive. On a dual unit 0x81 is a read (0x80) on drive
        // 1, which means fdc[1] and unit 9; a single drive has no drive 1 and answers 3.
        dnr = code & 1;
    } else if (code & 1) {
        return FDC_RESULT_NO_DISK;
    } else {
        dnr = fnum;
    }
    BYTE job = code & 0xfe;
    fdc_job j;
    j.f = f;
    j.unitrec = &fdc[dnr];
    j.unit = 8 + dnr;
    j.header = buf + FDC_HEADERS + 8 * slot;
    j.data = buf + FDC_DATA_BUFFERS + 0x100 * slot;
    j.disk_id[0] = j.disk_id[1] = 0;
    j.track = j.header[2];
    // Execute is let through without a disk because it restarts the controller and needs no image.
    if (j.unitrec->image == nullptr && job != 0xd0) {
        return FDC_RESULT_NO_DISK;
    }
    file_system_bam_get_disk_id(j.unit, j.disk_id);
    bool accepted = false;
    int rc = run_job(j, job, &accepted);
    // A job that failed, for example with an ID mismatch, still moves the head and updates the
    // last position. An accepted execute leaves both alone.
    if (rc != FDC_RESULT_NO_DISK && !accepted) {
        drive_set_half_track((int)(2 * j.track), drive_context[dnr]->drive);
        j.unitrec->last_track = j.track;
        j.unitrec->last_sector = j.header[3];
    }
    return rc;
}

static void scan_queue(fdc_t *f, unsigned int fnum, CLOCK rclk)
{
    BYTE *buf = f->buffer;
    // One notice is given per scan. Attach and detach add 2 each, so swapping a disk raises the
    // flag in four scans in a row, even if the DOS clears it in between.
    if (f->wps_change > 0) {
        buf[FDC_DISK_CHANGE] = 1;
        f->wps_change--;
    }
    // Notices for the second disk pile up in slot 1's record, but they must be shown in the RAM of
    // the controller in slot 0.
    if (fnum == 0 && drive_check_dual(f->drive_type) && fdc[1].wps_change > 0) {
        buf[FDC_DISK_CHANGE + 1] = 1;
        fdc[1].wps_change--;
    }
    for (int slot = FDC_JOB_SLOTS - 1; slot >= 0; slot--) {
        // Bit 7 marks a waiting job. The result replaces the code at once, so the DOS sees the
        // slot as finished and the next scan passes over it.
        if (buf[FDC_JOB_CODES + slot] & 0x80) {
            buf[FDC_JOB_CODES + slot] = (BYTE)do_job(f, fnum, (unsigned int)slot);
        }
    }
    buf[FDC_CLEAR_A1] = 0;
    buf[FDC_CLEAR_A2] = 0;
    schedule(f, rclk + FDC_SCAN_CYCLES);
}

static void int_fdc(CLOCK offset, void *data)
{
    drive_context_t *drv = (drive_context_t *)data;
    unsigned int fnum = (unsigned int)drv->mynumber;
    fdc_t *f = &fdc[fnum];
    // Counting from the due time keeps the period exact: an alarm due at 50000 but served at 50003
    // has offset 3, and the next scan is set for 80000, not 80003.
    CLOCK rclk = *drv->clk_ptr - offset;
    if (f->fdc_state == FDC_STATE_RUNNING) {
        scan_queue(f, fnum, rclk);
    } else if (f->fdc_state != FDC_STATE_STOPPED) {
        startup_phase(f, drv, rclk);
    } else {
        alarm_unset(f->fdc_alarm);
    }
}

static void clk_overflow_callback(CLOCK sub, void *data)
{
    fdc_t *f = &fdc[(unsigned int)(uintptr_t)data];
    if (f->fdc_state != FDC_STATE_STOPPED) {
        // When the drive clock is set back by sub, the stored due time must follow, or the
        // snapshot distance would be wrong. A due time already passed becomes 0 instead of
        // wrapping round.
        f->alarm_clk = f->alarm_clk > sub ? f->alarm_clk - sub : 0;
    }
}

void fdc_init(drive_context_t *drv)
{
    unsigned int fnum = (unsigned int)drv->mynumber;
    fdc_t *f = &fdc[fnum];
    // Both pointers are renewed before the early return below, so a repeated init picks up the
    // current RAM and ROM.
    f->buffer = drv->cpud->drive_ram + 0x100;
    f->iprom = drv->drive->rom + (0xc000 - 0x8000);
    if (!fdc_log_opened) {
        fdc_log = log_open("fdc");
        fdc_log_opened = true;
    }
    // A second pass must not create another alarm or register the clock callback twice.
    if (f->fdc_alarm != nullptr) {
        return;
    }
    char *name = lib_msprintf("fdc%u", fnum);
    f->fdc_alarm = alarm_new(drv->cpu->alarm_context, name, int_fdc, drv);
    lib_free(name);
    clk_guard_add_callback(drv->cpu->clk_guard, clk_overflow_callback, (void *)(uintptr_t)fnum);
}

void fdc_reset(unsigned int fnum, unsigned int drive_type)
{
    fdc_t *f = &fdc[fnum];
    // The images are noted first because fdc_detach_image clears realimage.
    disk_image_t *saved = f->realimage;
    disk_image_t *saved_second = fnum == 0 ? fdc[1].realimage : nullptr;
    if (f->image != nullptr) {
        f->wps_change = 0;
        fdc_detach_image(f->image, 8 + fnum);
    }
    // This has to happen while drive_type still holds the old type; the detach asks
    // unit_controller_type and would refuse the image under a new one that does not fit.
    if (fnum == 0 && drive_check_dual(f->drive_type) && fdc[1].image != nullptr) {
        fdc[1].wps_change = 0;
        fdc_detach_image(fdc[1].image, 9);
    }
    if (drive_check_old(drive_type)) {
        f->fdc_state = 1;
        f->drive_type = drive_type;
        if (f->fdc_alarm != nullptr) {
            schedule(f, drive_clk[fnum] + FDC_STARTUP_DELAY_CYCLES);
        }
    } else {
        f->drive_type = 0;
        if (f->fdc_alarm != nullptr) {
            alarm_unset(f->fdc_alarm);
        }
        f->fdc_state = FDC_STATE_STOPPED;
    }
    if (saved != nullptr) {
        // The image is offered again under the new type. If it does not fit, it stays in realimage
        // and gets another chance at the next reset.
        fdc_attach_image(saved, 8 + fnum);
    }
    if (fnum == 0 && saved_second != nullptr) {
        if (drive_check_dual(drive_type)) {
            fdc_attach_image(saved_second, 9);
        } else {
            /* Unit 9's disk stays noted for the next dual type. */
            fdc[1].realimage = saved_second;
        }
    }
}

int fdc_attach_image(struct disk_image_s *image, unsigned int unit)
{
    if (unit != 8 && unit != 9) {
        return -1;
    }
    fdc_t *rec = &fdc[unit - 8];
    // Stored before the checks on purpose: a result of -1 means the image is not in use now, yet a
    // later change of type can still take it.
    rec->realimage = image;
    unsigned int ctype = unit_controller_type(unit);
    if (image == nullptr || ctype == 0 || !image_fits(image, ctype)) {
        return -1;
    }
    disk_image_attach_log(image, fdc_log, unit);
    rec->image = image;
    rec->wps_change += 2;
    return 0;
}

int fdc_detach_image(struct disk_image_s *image, unsigned int unit)
{
    if (image == nullptr || (unit != 8 && unit != 9)) {
        return -1;
    }
    fdc_t *rec = &fdc[unit - 8];
    // Cleared even if the detach is then refused, so that the next reset does not bring the image
    // back.
    rec->realimage = nullptr;
    unsigned int ctype = unit_controller_type(unit);
    if (ctype == 0 || !image_fits(image, ctype)) {
        return -1;
    }
    disk_image_detach_log(image, fdc_log, unit);
    rec->wps_change += 2;
    rec->image = nullptr;
    return 0;
}

static char *module_name(int fnum)
{
    return lib_msprintf("FDC%i", fnum);
}

int fdc_snapshot_write_module(struct snapshot_s *s, int fnum)
{
    fdc_t *f = &fdc[fnum];
    // A stopped controller writes no module and counts as success.
    if (f->fdc_state == FDC_STATE_STOPPED) {
        return 0;
    }
    char *name = module_name(fnum);
    snapshot_module_t *m = snapshot_module_create(s, name, FDC_SNAP_MAJOR, FDC_SNAP_MINOR);
    lib_free(name);
    if (m == nullptr) {
        return -1;
    }
    // The due time is saved as a distance from the drive clock, so 500100 at clock 500000 becomes
    // 100. The constant 1 is the number of track and sector pairs that follow.
    if (snapshot_module_write_byte(m, (BYTE)f->fdc_state) < 0
        || snapshot_module_write_dword(m, (DWORD)(f->alarm_clk - drive_clk[fnum])) < 0
        || snapshot_module_write_byte(m, 1) < 0
        || snapshot_module_write_byte(m, (BYTE)f->last_track) < 0
        || snapshot_module_write_byte(m, (BYTE)f->last_sector) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    return snapshot_module_close(m) < 0 ? -1 : 0;
}

int fdc_snapshot_read_module(struct snapshot_s *s, int fnum)
{
    fdc_t *f = &fdc[fnum];
    BYTE vmajor = 0;
    BYTE vminor = 0;
    char *name = module_name(fnum);
    snapshot_module_t *m = snapshot_module_open(s, name, &vmajor, &vminor);
    if (m == nullptr) {
        log_message(fdc_log, "Could not find snapshot module %s", name);
        lib_free(name);
        return -1;
    }
    lib_free(name);
    if (vmajor != FDC_SNAP_MAJOR) {
        log_error(fdc_log, "Snapshot module version (%d.%d) newer than %d.%d.", vmajor, vminor,
                  FDC_SNAP_MAJOR, FDC_SNAP_MINOR);
        snapshot_module_close(m);
        return -1;
    }
    BYTE state = 0;
    DWORD distance = 0;
    BYTE entries = 0;
    BYTE track = 0;
    BYTE sector = 0;
    // Values are collected in locals and a state above 4 is rejected, so a short or bad module
    // leaves the record untouched.
    if (snapshot_module_read_byte(m, &state) < 0 || state > FDC_STATE_RUNNING
        || snapshot_module_read_dword(m, &distance) < 0
        || snapshot_module_read_byte(m, &entries) < 0
        || snapshot_module_read_byte(m, &track) < 0
        || snapshot_module_read_byte(m, &sector) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    // A module with more pairs has its second one read and dropped; this record keeps a single
    // position.
    if (entries > 1) {
        BYTE ignored[2];
        snapshot_module_read_byte_array(m, ignored, 2);
    }
    f->fdc_state = state;
    f->alarm_clk = drive_clk[fnum] + distance;
    f->last_track = track;
    f->last_sector = sector;
    if (f->fdc_alarm != nullptr) {
        // The alarm must match the restored state: a stopped controller may not keep an alarm from
        // before the load.
        if (state == FDC_STATE_STOPPED) {
            alarm_unset(f->fdc_alarm);
        } else {
            alarm_set(f->fdc_alarm, f->alarm_clk);
        }
    }
    return snapshot_module_close(m) < 0 ? -1 : 0;
}
