/*
 * drivetypes.h - the records of one true-drive slot.
 */
#ifndef VIZO_DRIVETYPES_H
#define VIZO_DRIVETYPES_H

#include "types.h"

/* Describes one drive slot in two records: drive_t holds the state, disk position, settings and
   ROM, and drive_context_t ties it to its CPU and chips. The CPU and chip types are only declared
   here, since the records hold them by pointer. Times in drive_t are moments on the drive's own
   clock and have to be shifted together when that clock overflows. */
struct drivecpu_context_s;
struct drivecpud_context_s;
struct drivefunc_context_s;
struct via_context_s;
struct cia_context_s;
struct riot_context_s;
struct tpi_context_s;
struct disk_image_s;
struct gcr_s;

#define DRIVE_NUM 4
/* 32 KB, enough for drive addresses $8000-$FFFF. */
#define DRIVE_ROM_SIZE 0x8000

#define DRIVE_IDLE_NO_IDLE 0
#define DRIVE_IDLE_SKIP_CYCLES 1
#define DRIVE_IDLE_TRAP_IDLE 2

/* Byte-ready reaches the CPU's V flag only while byte_ready_active is this. */
#define BRA_BYTE_READY 0x02
/* drivesync.cc compares the whole field with both bits set (0x06) before it turns the disk. */
#define BRA_MOTOR_ON 0x04

typedef struct drive_s {
    unsigned int mynumber;
    CLOCK *clk;
    int led_status;
    CLOCK led_last_change_clk;
    CLOCK led_last_uiupdate_clk;
    /* A sum of on-time, not a moment, so the overflow handling leaves it alone. */
    CLOCK led_active_ticks;
    unsigned int led_last_pwm;
    int current_half_track;
    unsigned int enable;
    unsigned int type;
    unsigned int side;
    int idling_method;
    BYTE rom_idle_trap[4];
    BYTE rom_checksum[4];
    unsigned int byte_ready_level;
    unsigned int byte_ready_edge;
    int byte_ready_active;
    BYTE diskID1;
    BYTE diskID2;
    int GCR_dirty_track;
    BYTE GCR_write_value;
    BYTE *GCR_track_start_ptr;
    unsigned int GCR_current_track_size;
    unsigned int GCR_head_offset;
    unsigned int GCR_head_bitoff;
    int read_write_mode;
    BYTE GCR_read;
    /* 1 or 2, as set by drivesync_set_1571. */
    int clock_frequency;
    /* Zero stands for no time recorded. */
    CLOCK attach_clk;
    CLOCK detach_clk;
    CLOCK attach_detach_clk;
    DWORD snap_bits_moved;
    DWORD snap_accum;
    int snap_finish_byte;
    int snap_last_mode;
    CLOCK snap_rotation_last_clk;
    int old_led_status;
    int old_half_track;
    int GCR_image_loaded;
    int read_only;
    int extend_image_policy;
    int ask_extend_disk_image;
    int parallel_cable;
    int log;
    struct disk_image_s *image;
    struct gcr_s *gcr;
    /* 8 KB heap blocks, null while the expansion is off; map_expansion allocates and replaces
       them. */
    BYTE *drive_ram_expand2;
    BYTE *drive_ram_expand4;
    BYTE *drive_ram_expand6;
    BYTE *drive_ram_expand8;
    BYTE *drive_ram_expanda;
    int drive_ram2_enabled;
    int drive_ram4_enabled;
    int drive_ram6_enabled;
    int drive_ram8_enabled;
    int drive_rama_enabled;
    int profdos;
    WORD rom_start;
    BYTE rom[DRIVE_ROM_SIZE]; /* drive address $8000 + i at index i */
} drive_t;

typedef struct drive_context_s {
    int mynumber;
    CLOCK *clk_ptr;
    drive_t *drive;
    struct drivecpu_context_s *cpu;
    struct drivecpud_context_s *cpud;
    struct drivefunc_context_s *func;
    /* Null after machine_drive_shutdown, which machine_drive_reset checks. */
    struct via_context_s *via1d1541;
    struct via_context_s *via1d2031;
    struct via_context_s *via2;
    struct cia_context_s *cia1571;
    struct cia_context_s *cia1581;
    struct riot_context_s *riot1;
    struct riot_context_s *riot2;
    struct tpi_context_s *tpid;
} drive_context_t;

#endif
