/*
 * wiz.h - the Wiz hardware layer: display controller, frame buffers, upper
 * memory, buttons and stick, CPU clock, timer, volume and cache module.
 *
 * It reaches the hardware only through the table of hw/hw.h.
 */
#ifndef VIZO_GP2X_WIZ_H
#define VIZO_GP2X_WIZ_H

#include <cstddef>

#include "types.h"

/* Button word bits. */
#define WIZ_A 0x100000
#define WIZ_B 0x200000
#define WIZ_X 0x400000
#define WIZ_Y 0x800000
#define WIZ_L 0x40000
#define WIZ_R 0x80000
#define WIZ_MENU 0x20000
#define WIZ_SELECT 0x10000
#define WIZ_LEFT 0x1000
#define WIZ_RIGHT 0x2000
#define WIZ_UP 0x4000
#define WIZ_DOWN 0x8000
#define WIZ_VOLUP 0x10
#define WIZ_VOLDOWN 0x20
/* Fire: B or the extra button's bits. */
#define WIZ_FIRE_MASK 0x200042

/* Layer pixel formats. */
enum {
    RGB565 = 0x4432, BGR565 = 0xC432, XRGB1555 = 0x4342, XBGR1555 = 0xC342,
    XRGB4444 = 0x4211, XBGR4444 = 0xC211, XRGB8332 = 0x4120, XBGR8332 = 0xC120,
    ARGB1555 = 0x3342, ABGR1555 = 0xB342, ARGB4444 = 0x2211, ABGR4444 = 0xA211,
    ARGB8332 = 0x1120, ABGR8332 = 0x9120, RGB888 = 0x4653, BGR888 = 0xC653,
    XRGB8888 = 0x4653, XBGR8888 = 0xC653, ARGB8888 = 0x0653, PTRGB565 = 0x443A
};

typedef struct wiz_palette_entry_s {
    WORD value;     /* RGB565 */
    WORD dirty;
} wiz_palette_entry_t;

extern BYTE *fb0_8bit;
extern BYTE *fb1_8bit;
extern WORD *fb0_16bit;
extern WORD *fb1_16bit;
extern BYTE *fb0_0, *fb0_1, *fb1_0, *fb1_1;
extern BYTE *uppermem;
extern int layer_width[2];
extern wiz_palette_entry_t wiz_video_RGB_palette[256];
extern int wiz_rotated_video;
extern int wiz_ram_tweaks;
extern int rotate_controls;

int wiz_init(int bpp, int rate, int bits, int stereo);
void wiz_deinit(void);
void wiz_video_flip_single(void);
void wiz_video_flip(void);
void wiz_video_setpalette(void);
void wiz_set_video_mode(int bpp, int width, int height);
void wiz_video_wait_vsync(void);

void lc_dirtymlc(void);
void lc_dirtylayer(int layer);
void lc_layerpos(int layer, int x1, int y1, int x2, int y2);
void lc_setbgcol(DWORD colour);
void lc_setfb(int layer, int buffer);
void lc_flipfb(int layer, int single);
void lc_setlayer(int layer, int on, int alpha, int invert, int transparent, unsigned int format);
void lc_screensize(int width, int height);

void upper_malloc_init(void *base);
void *upper_take(DWORD physical_start, size_t size);
void *upper_malloc(size_t size);
void *wiz_malloc(size_t size);
void *wiz_calloc(size_t count, size_t size);
void *wiz_realloc(void *pointer, size_t size);
void wiz_free(void *pointer);

/* Buttons and stick. */
extern DWORD keys_out;
extern DWORD oldgpkey;
DWORD wiz_joystick_read(int n);
void SendGPKeyEvents(void);
void ReadEvents(int fd);

/* Clock and timer. */
void wiz_set_clock(int mhz);
void wiz_ptimer_init(void);
void wiz_ptimer_cleanup(void);
DWORD wiz_ptimer_get_ticks_ms(void);
void wiz_ptimer_delay_ms(DWORD ms);

/* Volume 0..100 in steps of 5 (the layer's `volume`; the sound core has a
   global of that name). */
extern int wiz_volume;
void volume_up(void);
void volume_down(void);
void wiz_sound_volume(int left, int right);
void gp2x_sound_frame(void *data);

/* Cache module. */
int warm_init(void);
void warm_finish(void);
int warm_change_cb_range(int cb, int is_set, void *address, unsigned long size);
int warm_change_cb_upper(int cb, int is_set);
int warm_cache_op_range(int op, void *address, unsigned long size);
int warm_cache_op_all(int op);
unsigned long warm_virt2phys(const void *address);

/* SoC settings from a text ("lcd_timings=...;ram_timings=...;clkdiv0=...;cpuclk=..."). */
struct wiz_hw_s;
int pollux_set(const struct wiz_hw_s *registers, const char *text);

/* Timing helpers. */
long wiz_timer_read(void);
void wiz_timer_profile(void);
void wiz_timer_delay(long ticks);
void spend_cycles(int n);
DWORD wiz_joystick_press(int n);

/* Text console drawn into layer 1's 16-bit buffer. */
void wiz_text(WORD *buffer16, int x, int y, const char *text, int colour);
void wiz_text_log(const char *text);
void wiz_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void wiz_printf_init(void);
void wiz_gamelist_text_out(int x, int y, const char *text);
void wiz_gamelist_text_out_fmt(int x, int y, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#endif
