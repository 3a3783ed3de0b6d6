// Serial-bus device table, kernal serial traps, routing and the unit-level library.
#pragma once

#include "log.h"
#include "types.h"

// Joins the device slots to the paths that reach them. The kernal traps and the unit-level library
// both go through the serial_iec_bus functions, which choose the real-drive link or the fsdrive
// endpoint by the slot's kind; the IEEE-488 functions call a slot's callbacks themselves. Device
// bytes carry 0x20 for listen or 0x40 for talk above the unit, and secondary bytes carry 0x60,
// 0xe0 or 0xf0 above the channel. In a status, 0x40 marks the end of data and 0x80 an absent
// device.
struct vdrive_s;
struct disk_image_s;
struct cbmdos_cmd_parse_s;
struct trap_s;

// Values for the device field of a slot. Only SERIAL_DEVICE_REAL changes the route taken by the
// serial_iec_bus functions.
#define SERIAL_DEVICE_VIRT 0
#define SERIAL_DEVICE_FS 1
#define SERIAL_DEVICE_REAL 2
#define SERIAL_DEVICE_RAW 3

// Delivers the byte through the pointer and returns the status; the last argument is the channel.
typedef int (*serial_getf_t)(struct vdrive_s *, BYTE *, unsigned int);
typedef int (*serial_putf_t)(struct vdrive_s *, BYTE, unsigned int);
// Takes name, length, channel and a parsed command. The IEEE-488 endpoint passes a null name with
// length 0 when a channel is used without an open.
typedef int (*serial_openf_t)(struct vdrive_s *, const BYTE *, unsigned int, unsigned int,
                              struct cbmdos_cmd_parse_s *);
// Can also be called for a channel whose open has just failed.
typedef int (*serial_closef_t)(struct vdrive_s *, unsigned int);
typedef void (*serial_flushf_t)(struct vdrive_s *, unsigned int);
typedef void (*serial_listenf_t)(struct vdrive_s *, unsigned int);

// One bus unit with its callbacks and the state of its sixteen channels; the arrays are indexed by
// the low four bits of the secondary byte.
typedef struct serial_s {
    // Non-zero while a device is attached. The callbacks outlive a detach, so this field tells
    // whether they are current.
    int inuse;
    // For the IEEE-488 endpoint 0 is closed, 1 is collecting a file name and 2 is open.
    int isopen[16];
    struct disk_image_s *image;
    // Belongs to the slot and is freed on detach.
    char *name;
    serial_getf_t getf;
    serial_putf_t putf;
    serial_openf_t openf;
    serial_closef_t closef;
    // May be null, as may listenf; test before calling.
    serial_flushf_t flushf;
    serial_listenf_t listenf;
    BYTE nextbyte[16];
    // Cleared on attach, and by the IEEE-488 endpoint when a channel is opened or closed.
    char nextok[16];
    int nextst[16];
    // The kind of device, set apart from attaching: neither attach nor detach changes it.
    unsigned int device;
    // Look-ahead of the IEEE-488 endpoint. lastbyte and lastst are valid while lastok is set.
    BYTE lastbyte[16];
    char lastok[16];
    int lastst[16];
} serial_t;

/* Slot table */
serial_t *serial_device_get(unsigned int unit);
// Masks the unit to four bits and so accepts a bus byte, unlike serial_device_get.
unsigned int serial_device_type_get(unsigned int unit);
void serial_device_type_set(unsigned int type, unsigned int unit);
void machine_bus_init(void);
// Returns 0, or 1 for a unit above 15; an occupied slot is taken over. Detach reports a bad unit
// with -1 instead.
int machine_bus_device_attach(unsigned int unit, const char *name, serial_getf_t getf,
                              serial_putf_t putf, serial_openf_t openf, serial_closef_t closef,
                              serial_flushf_t flushf, serial_listenf_t listenf);
int machine_bus_device_detach(unsigned int unit);
void serial_shutdown(void);

/* Traps */
int serial_init(const struct trap_s *trap_list);
int serial_install_traps(void);
int serial_remove_traps(void);
void serial_trap_init(WORD tmpin);
void serial_traps_reset(void);
void serial_trap_truedrive_set(unsigned int flag);
/* Unit has a true drive of a serial-bus type (counts while true drive emulation is on). */
void serial_trap_drivetype_set(unsigned int unit, unsigned int flag);
/* Non-zero while the traps serve the unit (not left to a true drive on the bus lines). */
int serial_trap_serves_unit(unsigned int unit);
/* The last LISTEN/TALK byte and secondary address seen on the bus: they
   decide whether the byte traps leave a true drive to the kernal. */
void serial_trap_addressed_get(BYTE *device, BYTE *secondary);
void serial_trap_addressed_set(BYTE device, BYTE secondary);
void serial_trap_eof_callback_set(void (*func)(void));
void serial_trap_attention_callback_set(void (*func)(void));
int serial_resources_init(void);
int serial_cmdline_options_init(void);
// Adds bits to the kernal status at 0x90 and never clears any.
void serial_set_st(BYTE st);
// The four trap functions return 1 when they handled the call and 0 to leave it to the kernal.
int serial_trap_attention(void);
int serial_trap_send(void);
int serial_trap_receive(void);
int serial_trap_ready(void);

/* Routing layer */
void serial_iec_bus_init(void);
void serial_iec_bus_reset(void);
// A real drive reports status through st_func for byte reads and writes only, so do not count on a
// call after open, close, listen, talk or their endings.
void serial_iec_bus_open(unsigned int device, BYTE secondary, void (*st_func)(BYTE));
void serial_iec_bus_close(unsigned int device, BYTE secondary, void (*st_func)(BYTE));
void serial_iec_bus_listen(unsigned int device, BYTE secondary, void (*st_func)(BYTE));
void serial_iec_bus_talk(unsigned int device, BYTE secondary, void (*st_func)(BYTE));
void serial_iec_bus_unlisten(unsigned int device, BYTE secondary, void (*st_func)(BYTE));
void serial_iec_bus_untalk(unsigned int device, BYTE secondary, void (*st_func)(BYTE));
void serial_iec_bus_write(unsigned int device, BYTE secondary, BYTE data,
                          void (*st_func)(BYTE));
BYTE serial_iec_bus_read(unsigned int device, BYTE secondary, void (*st_func)(BYTE));

/* Real-drive link through the OpenCBM library */
int opencbmlib_open(void);
// Empties the function table. While the link is enabled use serial_realdevice_disable, which
// closes the driver first.
void opencbmlib_close(void);
int opencbmlib_is_available(void);
/* the log "Real Device" of the real-drive link */
extern log_t realdevice_log;
void realdevice_init(void);
void realdevice_reset(void);
// Returns 0 when the driver is open, also if it already was, and -1 otherwise.
int serial_realdevice_enable(void);
void serial_realdevice_disable(void);
int realdevice_is_enabled(void);
void realdevice_open(unsigned int device, BYTE secondary, void (*st_func)(BYTE));
void realdevice_close(unsigned int device, BYTE secondary, void (*st_func)(BYTE));
void realdevice_listen(unsigned int device, BYTE secondary, void (*st_func)(BYTE));
void realdevice_talk(unsigned int device, BYTE secondary, void (*st_func)(BYTE));
void realdevice_unlisten(void (*st_func)(BYTE));
void realdevice_untalk(void (*st_func)(BYTE));
void realdevice_write(BYTE data, void (*st_func)(BYTE));
BYTE realdevice_read(void (*st_func)(BYTE));

/* Serial endpoint of the virtual devices */
void fsdrive_init(void);
void fsdrive_reset(void);
void fsdrive_open(unsigned int device, BYTE secondary, void (*st_func)(BYTE));
void fsdrive_close(unsigned int device, BYTE secondary, void (*st_func)(BYTE));
void fsdrive_listentalk(unsigned int device, BYTE secondary, void (*st_func)(BYTE));
void fsdrive_unlisten(unsigned int device, BYTE secondary, void (*st_func)(BYTE));
void fsdrive_untalk(unsigned int device, BYTE secondary, void (*st_func)(BYTE));
void fsdrive_write(unsigned int device, BYTE secondary, BYTE data, void (*st_func)(BYTE));
BYTE fsdrive_read(unsigned int device, BYTE secondary, void (*st_func)(BYTE));

/* IEEE-488 endpoint of the virtual devices: status | (device byte << 8) */
int parallel_trap_attention(int b);
int parallel_trap_sendbyte(BYTE data);
// A non-zero fake peeks: the same byte is returned again by the next call.
int parallel_trap_receivebyte(BYTE *data, int fake);
void parallel_trap_eof_callback_set(void (*func)(void));
void parallel_trap_attention_callback_set(void (*func)(void));

/* Unit-level library */
int serial_iec_open(unsigned int unit, unsigned int secondary, const char *name,
                    unsigned int length);
// Also ends a pending listen or talk, so call it before turning to another channel.
int serial_iec_close(unsigned int unit, unsigned int secondary);
int serial_iec_read(unsigned int unit, unsigned int secondary, BYTE *data);
int serial_iec_write(unsigned int unit, unsigned int secondary, BYTE data);
int serial_iec_flush(unsigned int unit, unsigned int secondary);
// Fills 256 bytes at buf.
int serial_iec_lib_read_sector(unsigned int unit, unsigned int track, unsigned int sector,
                               BYTE *buf);
int serial_iec_lib_write_sector(unsigned int unit, unsigned int track, unsigned int sector,
                                BYTE *buf);
// Returns the number of bytes read and hands the allocated buffer to the caller through buf.
int serial_iec_lib_directory(unsigned int unit, const char *pattern, BYTE **buf);
