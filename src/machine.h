/*
 * machine.h - the emulated machine as the rest of the program sees it.
 */
#ifndef VIZO_MACHINE_H
#define VIZO_MACHINE_H

#include "types.h"

/* Gives the rest of the program one interface to the emulated machine, in two layers. The
   machine-independent functions drive start-up, resets and shut-down and call the machine-specific
   ones at fixed points; machine_init, for example, runs machine_video_init first and
   machine_specific_init last. The figures of each video standard stand beside them as macros,
   while machine_timing holds such values at run time. The structs declared here appear only as
   pointers, so their own headers are not needed. */
struct cia_context_s;
struct tpi_context_s;
struct printer_context_s;
struct snapshot_s;
struct video_canvas_s;
struct screenshot_s;
struct canvas_refresh_s;
struct psid_s;
struct image_contents_s;

/* These values are stored in recorded reset events, so renumbering them changes how existing
   recordings replay. */
#define MACHINE_RESET_MODE_SOFT 0
#define MACHINE_RESET_MODE_HARD 1

#define JAM_CHOICE_CONTINUE 0
#define JAM_CHOICE_RESET 1
#define JAM_CHOICE_POWERUP 2
#define JAM_CHOICE_MONITOR 3

#define MACHINE_SYNC_PAL (-1)
#define MACHINE_SYNC_NTSC (-2)
#define MACHINE_SYNC_NTSCOLD (-3)

#define C64_PAL_CYCLES_PER_SEC 985248
#define C64_PAL_CYCLES_PER_LINE 63
#define C64_PAL_SCREEN_LINES 312
/* 312 lines of 63 cycles make 19656 cycles a frame, and 985248 / 19656 gives the 50.1245 frames a
   second below. That rate is written out, so it has to be changed together with the counts. */
#define C64_PAL_CYCLES_PER_RFSH (C64_PAL_SCREEN_LINES * C64_PAL_CYCLES_PER_LINE)
#define C64_PAL_RFSH_PER_SEC 50.124542124542124

#define C64_NTSC_CYCLES_PER_SEC 1022730
#define C64_NTSC_CYCLES_PER_LINE 65
#define C64_NTSC_SCREEN_LINES 263
/* 263 * 65 = 17095 cycles; 1022730 / 17095 is about 59.826. */
#define C64_NTSC_CYCLES_PER_RFSH (C64_NTSC_SCREEN_LINES * C64_NTSC_CYCLES_PER_LINE)
#define C64_NTSC_RFSH_PER_SEC 59.82626498976309

#define C64_NTSCOLD_CYCLES_PER_SEC 1022730
#define C64_NTSCOLD_CYCLES_PER_LINE 64
#define C64_NTSCOLD_SCREEN_LINES 262
/* Same clock as NTSC with one line and one cycle a line less: 262 * 64 = 16768 cycles, about
   60.993 frames a second. */
#define C64_NTSCOLD_CYCLES_PER_RFSH (C64_NTSCOLD_SCREEN_LINES * C64_NTSCOLD_CYCLES_PER_LINE)
#define C64_NTSCOLD_RFSH_PER_SEC 60.99296278625955

typedef struct machine_context_s {
    struct cia_context_s *cia1;
    struct cia_context_s *cia2;
    struct tpi_context_s *tpi1;
    struct printer_context_s *printer[3];
} machine_context_t;

/* The fields depend on each other as the macros do: cycles_per_rfsh is screen_lines times
   cycles_per_line, and rfsh_per_sec is cycles_per_sec divided by that. A change of standard has to
   replace them together. */
typedef struct machine_timing_s {
    unsigned int cycles_per_line;
    long cycles_per_rfsh;
    long cycles_per_sec;
    double rfsh_per_sec;
    unsigned int screen_lines;
} machine_timing_t;

extern machine_context_t machine_context;
extern machine_timing_t machine_timing;
extern const char machine_name[];
extern int machine_class;
extern const char *machine_keymap_res_name_list[];
extern char *machine_keymap_file_list[];

/* Machine-independent layer. */
extern void machine_early_init(void);
extern void machine_maincpu_init(void);
extern void machine_trigger_reset(unsigned int mode);
/* data points to the four little-endian bytes that machine_trigger_reset recorded; offset is not
   used. */
extern void machine_reset_event_playback(CLOCK offset, void *data);
extern int machine_jam(const char *format, ...);
extern void machine_reset(void);
extern int machine_init(void);
extern void machine_shutdown(void);

/* Machine-specific layer. */
extern void machine_setup_context(void);
extern int machine_resources_init(void);
extern int machine_cmdline_options_init(void);
extern void machine_video_init(void);
extern int machine_specific_init(void);
extern void machine_specific_reset(void);
/* perform_reset calls it for a hard reset, after mem_powerup and before the reset is raised; a
   soft reset skips it. */
extern void machine_specific_powerup(void);
extern void machine_specific_shutdown(void);
/* Separate from machine_specific_shutdown because it runs much later, after the log channels are
   closed. */
extern void machine_resources_shutdown(void);

extern void machine_change_timing(int timeval);
extern long machine_get_cycles_per_second(void);
extern void machine_get_line_cycle(unsigned int *line, unsigned int *cycle, int *half_cycle);
extern void machine_vsync_hook(void);
extern void machine_handle_pending_alarms(int num_write_cycles);

extern int machine_has_restore_key(void);
extern void machine_set_restore_key(int v);
extern int machine_num_keyboard_mappings(void);
extern int machine_tape_type_default(void);
extern void machine_update_memory_ptrs(void);

extern void machine_bus_attention_callback_set(void (*func)(void));
extern void machine_bus_eof_callback_set(void (*func)(void));
extern unsigned int machine_bus_device_type_get(unsigned int unit);
extern void machine_bus_status_truedrive_set(unsigned int enable);
extern void machine_bus_status_virtualdevices_set(unsigned int enable);
/* The serial-bus line model and the bus library's block and directory
   access, for rooms that must not know the serial bus. */
extern void machine_bus_init_machine(void);
extern int machine_bus_lib_read_sector(unsigned int unit, unsigned int track, unsigned int sector, BYTE *buf);
extern int machine_bus_lib_write_sector(unsigned int unit, unsigned int track, unsigned int sector, BYTE *buf);
extern int machine_bus_lib_directory(unsigned int unit, const char *pattern, BYTE **buf);
/* The directory of a real drive, read over the bus; null when none. */
extern struct image_contents_s *machine_diskcontents_bus_read(unsigned int unit);

extern int machine_autodetect_psid(const char *name);
extern void machine_play_psid(int tune);
/* "-pal", "-ntsc", "-ntscold" (the SID player registers them too). */
extern int machine_video_standard_cmdline_options_init(void);
extern int machine_read_snapshot(const char *name, int event_mode);
extern int machine_write_snapshot(const char *name, int save_roms, int save_disks, int event_mode);

extern struct video_canvas_s *machine_video_canvas_get(unsigned int window);
extern int machine_screenshot(struct screenshot_s *screenshot, struct video_canvas_s *canvas);
extern int machine_canvas_async_refresh(struct canvas_refresh_s *refresh, struct video_canvas_s *canvas);

#endif
