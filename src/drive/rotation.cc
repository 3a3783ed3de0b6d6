/*
 * rotation.cc - disk rotation, SYNC detection, byte-ready, head stepping and
 * the write-protect sensor of the 1541 family.
 */
#include "drive/rotation.h"

#include "drive/drive.h"
#include "drive/gcr.h"

// Keeps one rotation state per drive and moves the disk forward only when somebody looks at it.
// rotation_rotate_disk turns the drive cycles since rotation_last_clk into bits with precomputed
// tables, moves the head by whole bytes, and reads or writes the GCR track on the way. Leftover
// bits stay in bits_moved and shifter, where rotation_sync_found uses them to see part of the next
// byte. Head stepping changes the track pointer and size that the rotation code works on, and the
// attach and detach time stamps override both reading and the write-protect sensor for a while.
rotation_t rotation[DRIVE_NUM];

// Bits per second for each speed zone. The second row is half the first, so a drive clock running
// twice as fast still gives the same bit rate.
static const int rot_speed_bps[2][4] = {
    { 250000, 266667, 285714, 307692 },
    { 125000, 133333, 142857, 153846 }
};

static void rotation_init_table(int freq, unsigned int dnr)
{
    for (int z = 0; z < 4; z++) {
        for (int k = 0; k < 4096; k++) {
            double x = (double)rot_speed_bps[freq][z] * (double)k / 1000000.0;
            unsigned long bits = (unsigned long)x;
            rotation[dnr].rotation_table[z][k].bits = bits;
            // The fraction is kept in 1/65536 bit. In zone 0 of the first row, k = 10 gives 2.5
            // bits, stored as bits 2 and accum 32768.
            rotation[dnr].rotation_table[z][k].accum = (unsigned long)((x - (double)bits) * 65536.0);
        }
    }
}

void rotation_init(int freq, unsigned int dnr)
{
    if (dnr >= DRIVE_NUM) {
        return;
    }
    rotation_init_table(freq ? 1 : 0, dnr);
    // A repeated init rewrites the tables in place and keeps the selected zone; only a null
    // pointer gets zone 0.
    if (rotation[dnr].rotation_table_ptr == nullptr) {
        rotation[dnr].rotation_table_ptr = rotation[dnr].rotation_table[0];
    }
    rotation[dnr].bits_moved = 0;
    rotation[dnr].accum = 0;
}

void rotation_reset(drive_t *drive)
{
    rotation_t *r = &rotation[drive->mynumber];
    r->rotation_table_ptr = r->rotation_table[0];
    r->bits_moved = 0;
    r->accum = 0;
    r->shifter = 0;
    r->finish_byte = 0;
    r->last_mode = 1;
    // The drive clock must already hold its new value here, otherwise the next rotation would
    // count a false time span.
    r->rotation_last_clk = *drive->clk;
}

void rotation_speed_zone_set(unsigned int zone, unsigned int dnr)
{
    // Cycles not yet committed by rotation_rotate_disk will be counted at the new rate, so rotate
    // first if they belong to the old zone.
    rotation[dnr].rotation_table_ptr = rotation[dnr].rotation_table[zone & 3];
}

void rotation_change_mode(unsigned int dnr)
{
    // The switch is deferred: the next rotation that commits finishes one byte in the old mode and
    // then takes over read_write_mode.
    rotation[dnr].finish_byte = 1;
}

/* Track size and head offset as every consumer sees them: never past a slot. */
static inline unsigned int track_size_of(const drive_t *drive)
{
    unsigned int size = drive->GCR_current_track_size;
    return size > NUM_MAX_BYTES_TRACK ? NUM_MAX_BYTES_TRACK : size;
}

void rotation_rotate_disk(drive_t *drive)
{
    rotation_t *r = &rotation[drive->mynumber];
    if (r->rotation_table_ptr == nullptr) {
        return; /* tables not built yet: the disk stands still */
    }
    CLOCK now = *drive->clk;
    CLOCK delta = now - r->rotation_last_clk;
    unsigned long moved = 0;
    unsigned long accum = r->accum;

    while (delta != 0) {
        const rotation_table_t *e;
        // Long spans are split to fit the table. In zone 0 of the first row with accum 0, 5000
        // cycles become 4095 and 905, giving 1023 + 226 bits and fractions 49152 + 16384, which
        // carry to make 1250.
        if (delta < 4096) {
            e = &r->rotation_table_ptr[delta];
            delta = 0;
        } else {
            e = &r->rotation_table_ptr[4095];
            delta -= 4095;
        }
        moved += e->bits;
        accum += e->accum;
        // Both fractions are below 65536, so one carry is always enough.
        if (accum >= 65536) {
            accum -= 65536;
            moved++;
        }
    }

    r->shifter = r->bits_moved + moved;
    // shifter still keeps the partial count for the SYNC check, but accum and the time stamp must
    // stay untouched to match the recount.
    if (r->shifter < 8) {
        /* Nothing committed: the same cycles are counted again next time. */
        return;
    }
    r->bits_moved = r->shifter;
    r->accum = accum;
    r->rotation_last_clk = now;

    unsigned int size = track_size_of(drive);
    BYTE *track = drive->GCR_track_start_ptr;
    if (size == 0 || track == nullptr) {
        // Without track data the bit phase and the mode still advance, but no byte-ready is
        // raised.
        r->bits_moved &= 7;
        r->finish_byte = 0;
        r->last_mode = drive->read_write_mode;
        r->shifter = r->bits_moved;
        drive->GCR_read = 0;
        return;
    }
    if (drive->GCR_head_offset >= size) {
        drive->GCR_head_offset %= size;
    }

    // At least 8 bits are available here, so the subtraction below cannot wrap. Reading advances
    // before fetching, while writing stores at the head position before advancing.
    if (r->finish_byte) {
        if (r->last_mode) {
            drive->GCR_head_offset = (drive->GCR_head_offset + 1) % size;
            drive->GCR_read = track[drive->GCR_head_offset];
        } else {
            drive->GCR_dirty_track = 1;
            track[drive->GCR_head_offset] = drive->GCR_write_value;
            drive->GCR_head_offset = (drive->GCR_head_offset + 1) % size;
        }
        r->finish_byte = 0;
        r->bits_moved -= 8;
        r->last_mode = drive->read_write_mode;
    }

    if (r->last_mode) {
        // Only the last byte passed remains visible to the reader: 29 bits move the head 3 bytes
        // and leave 5 bits over.
        drive->GCR_head_offset = (unsigned int)((drive->GCR_head_offset + r->bits_moved / 8) % size);
        drive->GCR_read = track[drive->GCR_head_offset];
        r->bits_moved &= 7;
    } else {
        drive->GCR_dirty_track = 1;
        while (r->bits_moved >= 8) {
            track[drive->GCR_head_offset] = drive->GCR_write_value;
            drive->GCR_head_offset = (drive->GCR_head_offset + 1) % size;
            r->bits_moved -= 8;
        }
    }
    r->shifter = r->bits_moved;

    // Needs the shifter updated just above. While SYNC is found, bytes still pass but no
    // byte-ready is signalled.
    if (rotation_sync_found(drive) == 0x80) {
        drive->byte_ready_edge = 1;
        drive->byte_ready_level = 1;
    }
}

static inline unsigned int ones_low(BYTE b)
{
    unsigned int n = 0;
    while (n < 8 && (b & (1u << n))) {
        n++;
    }
    return n;
}

static inline unsigned int ones_high(BYTE b)
{
    unsigned int n = 0;
    while (n < 8 && (b & (0x80u >> n))) {
        n++;
    }
    return n;
}

// Returns 0 while at least 10 one bits in a row are under the head and 0x80 otherwise. Write mode,
// a pending attach and an empty track all count as no SYNC.
BYTE rotation_sync_found(drive_t *drive)
{
    rotation_t *r = &rotation[drive->mynumber];
    if (r->last_mode == 0 || drive->attach_clk != (CLOCK)0) {
        return 0x80;
    }
    unsigned int size = track_size_of(drive);
    if (size == 0 || drive->GCR_track_start_ptr == nullptr) {
        return 0x80;
    }
    unsigned int off = drive->GCR_head_offset % size;
    BYTE prev = drive->GCR_track_start_ptr[off == 0 ? size - 1 : off - 1];
    BYTE cur = drive->GCR_track_start_ptr[off];
    BYTE next = drive->GCR_track_start_ptr[off + 1 >= size ? 0 : off + 1];

    // The run across the border of the previous and current byte: 0x0f followed by 0xfc gives 4 +
    // 6 = 10, which is a SYNC.
    unsigned int a = ones_low(prev) + ones_high(cur);
    if (a > 9) {
        return 0;
    }
    unsigned int b = (cur == 0xff) ? a : ones_low(cur);
    if (!(next & 0x80)) {
        return b > 9 ? 0 : 0x80;
    }
    unsigned int c = ones_high(next);
    // Only bits of the next byte that have already passed may count. With cur = 0x1f and next =
    // 0xff, SYNC appears once shifter reaches 5.
    if (c > r->shifter) {
        c = (unsigned int)r->shifter;
    }
    return (b + c > 9) ? 0 : 0x80;
}

void rotation_byte_read(drive_t *drive)
{
    CLOCK now = *drive->clk;
    if (drive->attach_clk != (CLOCK)0) {
        // A zero stamp means no delay is running. The call that finds the delay expired only
        // clears the stamp; rotation resumes with a later call.
        if (now - drive->attach_clk > 1799999) {
            drive->attach_clk = (CLOCK)0;
        } else {
            drive->GCR_read = 0;
        }
        return;
    }
    if (drive->attach_detach_clk != (CLOCK)0) {
        if (now - drive->attach_detach_clk > 1199999) {
            drive->attach_detach_clk = (CLOCK)0;
        } else {
            drive->GCR_read = 0;
        }
        return;
    }
    if (drive->byte_ready_active == (BRA_BYTE_READY | BRA_MOTOR_ON)) {
        rotation_rotate_disk(drive);
    }
}

void rotation_overflow_callback(CLOCK sub, unsigned int dnr)
{
    // Subtracting the same amount as from the drive clock keeps their difference, and so the
    // pending rotation, unchanged.
    rotation[dnr].rotation_last_clk -= sub;
}

void rotation_table_get(DWORD *rotation_table_ptr)
{
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        rotation_t *r = &rotation[dnr];
        // Stored as an index into the four tables laid end to end, so zone 2 gives 8192. It is
        // written for each drive slot, even one without a context.
        rotation_table_ptr[dnr] = (DWORD)(r->rotation_table_ptr - r->rotation_table[0]);
        if (drive_context[dnr] == nullptr || drive_context[dnr]->drive == nullptr) {
            continue;
        }
        drive_t *d = drive_context[dnr]->drive;
        d->snap_bits_moved = (DWORD)r->bits_moved;
        d->snap_accum = (DWORD)r->accum;
        d->snap_finish_byte = r->finish_byte;
        d->snap_last_mode = r->last_mode;
        d->snap_rotation_last_clk = r->rotation_last_clk;
    }
}

void rotation_table_set(DWORD *rotation_table_ptr)
{
    for (unsigned int dnr = 0; dnr < 2; dnr++) {
        rotation_t *r = &rotation[dnr];
        if (drive_context[dnr] == nullptr || drive_context[dnr]->drive == nullptr) {
            continue;
        }
        drive_t *d = drive_context[dnr]->drive;
        r->rotation_table_ptr = r->rotation_table[0] + (rotation_table_ptr[dnr] & 0x3fff);
        r->bits_moved = d->snap_bits_moved;
        // shifter is not saved separately; the next rotation recomputes it from bits_moved and the
        // restored clock stamp.
        r->shifter = d->snap_bits_moved;
        r->accum = d->snap_accum;
        r->finish_byte = d->snap_finish_byte;
        r->last_mode = d->snap_last_mode;
        r->rotation_last_clk = d->snap_rotation_last_clk;
    }
}

static int max_half_track(unsigned int type)
{
    if (type == DRIVE_TYPE_1571 || type == DRIVE_TYPE_1571CR) {
        return 140;
    }
    /* Every other type, including the ones without a GCR head, stays on 84. */
    return 84;
}

void drive_set_half_track(int num, drive_t *drive)
{
    int limit = max_half_track(drive->type);
    if (num > limit) {
        num = limit;
    }
    if (num < 2) {
        num = 2;
    }
    // Odd half tracks share the data of the even one below: 34 and 35 both give index 16.
    unsigned int t = (unsigned int)(num / 2 - 1);
    unsigned int old_size = drive->GCR_current_track_size;
    unsigned int new_size = 0;
    if (drive->gcr != nullptr) {
        drive->GCR_track_start_ptr = drive->gcr->data + t * NUM_MAX_BYTES_TRACK;
        new_size = drive->gcr->track_size[t];
        if (new_size > NUM_MAX_BYTES_TRACK) {
            new_size = NUM_MAX_BYTES_TRACK;
        }
    }
    drive->current_half_track = num;
    if (old_size != 0) {
        // Scaling keeps the head at the same angle. Offset 3000 of 6250 bytes becomes 3692 on a
        // track of 7692.
        drive->GCR_head_offset = (unsigned int)((unsigned long long)drive->GCR_head_offset * new_size / old_size);
    } else {
        drive->GCR_head_offset = 0;
    }
    if (new_size == 0 || drive->GCR_head_offset >= new_size) {
        drive->GCR_head_offset = 0;
    }
    drive->GCR_head_bitoff = 0;
    drive->GCR_current_track_size = new_size;
}

void drive_move_head(int step, drive_t *drive)
{
    // Must come before the step, while the track pointer still refers to the track that was
    // modified.
    drive_gcr_data_writeback(drive);
    // Refusing 71 keeps single steps from crossing between half tracks 70 and 72.
    if ((drive->type == DRIVE_TYPE_1571 || drive->type == DRIVE_TYPE_1571CR)
        && drive->current_half_track + step == 71) {
        return;
    }
    drive_set_half_track(drive->current_half_track + step, drive);
}

void drive_current_track_size_set(drive_t *drive)
{
    int ht = drive->current_half_track;
    if (ht < 2) {
        ht = 2;
    }
    if (ht > 140) {
        ht = 140;
    }
    unsigned int size = drive->gcr ? drive->gcr->track_size[ht / 2 - 1] : 0;
    drive->GCR_current_track_size = size > NUM_MAX_BYTES_TRACK ? NUM_MAX_BYTES_TRACK : size;
    // Unlike a head step, this does not scale the offset; it only resets one that no longer fits.
    if (drive->GCR_current_track_size == 0 || drive->GCR_head_offset >= drive->GCR_current_track_size) {
        drive->GCR_head_offset = 0;
    }
}

BYTE drive_writeprotect_sense(drive_t *drive)
{
    CLOCK now = *drive->clk;
    // The delays are checked in a fixed order, imitating a disk edge passing the sensor: 0 while
    // leaving, 0x10 for the gap, 0 while entering. Each expired stamp is cleared and the next one
    // is tested.
    if (drive->detach_clk != (CLOCK)0) {
        if (now - drive->detach_clk <= 599999) {
            return 0;
        }
        drive->detach_clk = (CLOCK)0;
    }
    if (drive->attach_detach_clk != (CLOCK)0) {
        if (now - drive->attach_detach_clk <= 1199999) {
            return 0x10;
        }
        drive->attach_detach_clk = (CLOCK)0;
    }
    if (drive->attach_clk != (CLOCK)0) {
        if (now - drive->attach_clk <= 1799999) {
            return 0;
        }
        drive->attach_clk = (CLOCK)0;
    }
    if (!drive->GCR_image_loaded) {
        return 0x10;
    }
    return drive->read_only ? 0 : 0x10;
}
