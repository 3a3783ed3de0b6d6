// Routing of bus operations to the virtual-device endpoint, and the unit-level library.
#include <cstdio>
#include <cstring>

#include "lib.h"
#include "serial/serial.h"

/* A unit of kind 2 is a real drive on the host cable. */
static bool real_device(unsigned int device)
{
    // The mask removes command bits, so the listen byte 0x28 and the plain unit 8 both look up
    // slot 8.
    return serial_device_type_get(device & 15) == SERIAL_DEVICE_REAL;
}

// realdevice_init just tries to load the library; the driver is opened later by
// serial_realdevice_enable.
void serial_iec_bus_init(void)
{
    fsdrive_init();
    realdevice_init();
}

// The real-drive half does nothing while the link is disabled.
void serial_iec_bus_reset(void)
{
    fsdrive_reset();
    realdevice_reset();
}

// Kinds other than 2 go to the fsdrive endpoint. Nothing here checks that the real-drive link is
// enabled, so a unit may have kind 2 only while it is. On the real path st_func is not called for
// an open, and the previous status stands.
void serial_iec_bus_open(unsigned int device, BYTE secondary, void (*st_func)(BYTE))
{
    if (real_device(device)) {
        realdevice_open(device, secondary, st_func);
        return;
    }
    fsdrive_open(device, secondary, st_func);
}

void serial_iec_bus_close(unsigned int device, BYTE secondary, void (*st_func)(BYTE))
{
    if (real_device(device)) {
        realdevice_close(device, secondary, st_func);
        return;
    }
    fsdrive_close(device, secondary, st_func);
}

void serial_iec_bus_listen(unsigned int device, BYTE secondary, void (*st_func)(BYTE))
{
    if (real_device(device)) {
        realdevice_listen(device, secondary, st_func);
        return;
    }
    // Listen and talk share one fsdrive function, so the device byte must keep its 0x20 or 0x40
    // for them to differ.
    fsdrive_listentalk(device, secondary, st_func);
}

void serial_iec_bus_talk(unsigned int device, BYTE secondary, void (*st_func)(BYTE))
{
    if (real_device(device)) {
        realdevice_talk(device, secondary, st_func);
        return;
    }
    fsdrive_listentalk(device, secondary, st_func);
}

void serial_iec_bus_unlisten(unsigned int device, BYTE secondary, void (*st_func)(BYTE))
{
    if (real_device(device)) {
        // The library call takes no unit, so device and secondary are dropped on this path.
        realdevice_unlisten(st_func);
        return;
    }
    fsdrive_unlisten(device, secondary, st_func);
}

void serial_iec_bus_untalk(unsigned int device, BYTE secondary, void (*st_func)(BYTE))
{
    if (real_device(device)) {
        realdevice_untalk(st_func);
        return;
    }
    fsdrive_untalk(device, secondary, st_func);
}

void serial_iec_bus_write(unsigned int device, BYTE secondary, BYTE data,
                          void (*st_func)(BYTE))
{
    if (real_device(device)) {
        // The byte goes to whichever drive was told to listen before; device and secondary serve
        // only to choose the route.
        realdevice_write(data, st_func);
        return;
    }
    fsdrive_write(device, secondary, data, st_func);
}

BYTE serial_iec_bus_read(unsigned int device, BYTE secondary, void (*st_func)(BYTE))
{
    if (real_device(device)) {
        return realdevice_read(st_func);
    }
    return fsdrive_read(device, secondary, st_func);
}

/* ------------------------------------------------------------------------ */
/* Unit-level library */

static int listening, talking;
// Holds the latest status reported. It is overwritten each time, unlike serial_set_st, which
// collects bits.
static BYTE serial_iec_st;

static void serial_iec_set_st(BYTE st)
{
    serial_iec_st = st;
}

// Sends the name as data bytes between open and unlisten, with secondary 2 becoming 0xf2. The
// result is always 0; a status reported on the way stays in serial_iec_st.
int serial_iec_open(unsigned int unit, unsigned int secondary, const char *name,
                    unsigned int length)
{
    serial_iec_bus_open(unit, (BYTE)(secondary | 0xf0), serial_iec_set_st);
    for (unsigned int i = 0; i < length; i++) {
        serial_iec_bus_write(unit, (BYTE)(secondary | 0xf0), (BYTE)name[i], serial_iec_set_st);
    }
    serial_iec_bus_unlisten(unit, (BYTE)(secondary | 0xf0), serial_iec_set_st);
    return 0;
}

// Addresses the unit on the first byte only, then keeps it listening. The two direction flags are
// not kept per unit or channel, so close one channel before reading or writing another.
int serial_iec_write(unsigned int unit, unsigned int secondary, BYTE data)
{
    if (talking) {
        serial_iec_bus_untalk(unit, (BYTE)(secondary | 0x60), serial_iec_set_st);
        talking = 0;
    }
    if (!listening) {
        // Unit 8 with channel 2 is addressed as 0x28 and 0x62.
        serial_iec_bus_listen(unit | 0x20, (BYTE)(secondary | 0x60), serial_iec_set_st);
        listening = 1;
    }
    serial_iec_bus_write(unit, (BYTE)(secondary | 0x60), data, serial_iec_set_st);
    return serial_iec_st;
}

// Mirrors serial_iec_write: a listening unit is released first, then talk is sent once for a run
// of reads. The result is the status of the latest byte, with 0x40 marking the end.
int serial_iec_read(unsigned int unit, unsigned int secondary, BYTE *data)
{
    if (listening) {
        serial_iec_bus_unlisten(unit, (BYTE)(secondary | 0x60), serial_iec_set_st);
        listening = 0;
    }
    if (!talking) {
        serial_iec_bus_talk(unit | 0x40, (BYTE)(secondary | 0x60), serial_iec_set_st);
        talking = 1;
    }
    *data = serial_iec_bus_read(unit, (BYTE)(secondary | 0x60), serial_iec_set_st);
    return serial_iec_st;
}

// Releases the bus in either direction before the close, which also resets the flags for the next
// channel.
int serial_iec_close(unsigned int unit, unsigned int secondary)
{
    if (listening) {
        serial_iec_bus_unlisten(unit, (BYTE)(secondary | 0x60), serial_iec_set_st);
        listening = 0;
    }
    if (talking) {
        serial_iec_bus_untalk(unit, (BYTE)(secondary | 0x60), serial_iec_set_st);
        talking = 0;
    }
    serial_iec_bus_close(unit, (BYTE)(secondary | 0xe0), serial_iec_set_st);
    return 0;
}

int serial_iec_flush(unsigned int, unsigned int)
{
    return 0;
}

// Opens a block buffer with "#" on channel 2, has the U1 command on channel 15 read the sector
// into it, and fetches it byte by byte. buf must have room for 256 bytes.
int serial_iec_lib_read_sector(unsigned int unit, unsigned int track, unsigned int sector,
                               BYTE *buf)
{
    char cmd[32];
    serial_iec_open(unit, 2, "#", 1);
    // Track 18, sector 0 gives "U1 2 0 18 0": channel, drive, track, sector. Two ten-digit numbers
    // would make 28 characters, so the text fits in cmd.
    int n = snprintf(cmd, sizeof(cmd), "U1 2 0 %u %u", track, sector);
    serial_iec_open(unit, 15, cmd, (unsigned int)n);
    for (unsigned int i = 0; i < 256; i++) {
        serial_iec_read(unit, 2, &buf[i]);
    }
    // The talk state left by the reads is ended by this first close.
    serial_iec_close(unit, 15);
    serial_iec_close(unit, 2);
    return 0;
}

/* Writing blocks to a real drive is not supported: nothing is written. */
int serial_iec_lib_write_sector(unsigned int, unsigned int track, unsigned int sector, BYTE *)
{
    log_error(realdevice_log, "Cannot write T:%u S:%u to a real drive.", track, sector);
    return -1;
}

// Reads channel 0 until a non-zero status and returns the byte count. The caller receives the
// buffer and has to free it.
int serial_iec_lib_directory(unsigned int unit, const char *pattern, BYTE **buf)
{
    size_t used = 0, cap = 4096;
    BYTE *data = (BYTE *)lib_malloc(cap);
    serial_iec_open(unit, 0, pattern, (unsigned int)strlen(pattern));
    // The limit of 65536 bytes ends the loop for a device that never reports a non-zero status.
    for (size_t n = 0; n < 0x10000; n++) {
        BYTE b;
        int st = serial_iec_read(unit, 0, &b);
        if (used == cap) {
            // A full buffer of 4096 bytes grows to (1 + 1) * 4096 + 4096 = 12288.
            cap = (used / 4096 + 1) * 4096 + 4096;
            data = (BYTE *)lib_realloc(data, cap);
        }
        // Stored before the status is tested, because the last byte arrives together with its end
        // status.
        data[used++] = b;
        if (st != 0) {
            break;
        }
    }
    serial_iec_close(unit, 0);
    *buf = data;
    return (int)used;
}
