/*
 * hw.h - the handheld's hardware as the front end reaches it.
 *
 * The display controller and the rest of the SoC are a block of registers;
 * the frame buffers live in the upper RAM; buttons come as a GPIO word and
 * the stick as Linux input events.  Everything the Wiz layer does to the
 * hardware goes through this one table.  On this machine the table is a
 * simulated controller with an SDL2 window or no window at all.
 */
#ifndef VIZO_GP2X_HW_H
#define VIZO_GP2X_HW_H

#include <cstddef>

#include "types.h"

/* One input event record as the stick device delivers it (16 bytes). */
typedef struct wiz_input_event_s {
    DWORD sec;
    DWORD usec;
    WORD type;
    WORD code;
    SDWORD value;
} wiz_input_event_t;

/* GPIO bits of the buttons. */
#define GPIO_L 0x400
#define GPIO_R 0x800
#define GPIO_Y 0x8000
#define GPIO_A 0x1000
#define GPIO_X 0x4000
#define GPIO_B 0x2000
#define GPIO_MENU 0x100000
#define GPIO_SELECT 0x200
#define GPIO_EXTRA 0x100
/* The volume keys of this machine's stand-in. */
#define GPIO_VOLUP 0x10
#define GPIO_VOLDOWN 0x20

typedef struct wiz_hw_s {
    /* SoC registers ($20000 bytes at physical $C0000000); -1 when unmappable. */
    int (*regs_map)(void);
    void (*regs_unmap)(void);
    DWORD (*reg_read32)(DWORD offset);
    void (*reg_write32)(DWORD offset, DWORD value);
    WORD (*reg_read16)(DWORD offset);
    void (*reg_write16)(DWORD offset, WORD value);
    /* Upper RAM mapped at its physical start; null on failure. */
    BYTE *(*upper_map)(DWORD physical, size_t size);
    void (*upper_unmap)(BYTE *base, size_t size);
    /* Button and stick devices; open gives a descriptor >= 0 or -1. */
    int (*gpio_open)(void);
    int (*gpio_read)(int fd, DWORD *word);
    int (*stick_open)(void);
    int (*stick_read)(int fd, void *buffer, size_t size);
    void (*dev_close)(int fd);
    /* Mixer PCM volume request; -1 when there is no mixer. */
    int (*mixer_pcm)(int value);
    /* LCD mode request on the frame-buffer device. */
    int (*lcd_mode)(int mode);
    /* Runs a program with an argument vector; its exit status or -1. */
    int (*run)(const char *const *argv);
    /* The cache-control module's device and its requests. */
    int (*warm_open)(void);
    int (*warm_request)(int fd, unsigned long request, void *arg);
    int (*cache_flush)(void *start, void *end, int flags);
    /* The device's console: the layer's diagnostic lines. */
    void (*print)(const char *text);
    long (*clock)(void);
    void (*sleep_us)(unsigned int us);
    /* Waits us microseconds for the display controller to take a new layer
       set-up (the simulated one takes it at once). */
    void (*settle_us)(unsigned int us);
    /* The LCD shows the current layer set-up (called after every flip). */
    void (*present)(void);
    /* Start of every per-frame refresh; scripted input for that frame is
       applied here. */
    void (*frame)(void);
    /* Non-zero once the run should end (frame count, script, window closed). */
    int (*quit_requested)(void);
    /* The orderly end is under way: write the requested picture. */
    void (*quit)(void);
} wiz_hw_t;

/* The table in use. */
extern const wiz_hw_t *wiz_hw;

/* The simulated controller (the table on this machine). */
const wiz_hw_t *wiz_hw_sim(void);

/* ---- Inspection of the simulated controller (tests, scripted runs). ---- */

/* 320x240 RGB888 picture of the last flip, composed when first asked for. */
const BYTE *wiz_sim_lcd(void);
/* Composes the LCD picture from the registers and palette of the last flip
   and the upper RAM now. */
void wiz_sim_scanout(void);
/* Compositions since start (a flip alone composes nothing). */
unsigned long wiz_sim_compositions(void);
WORD wiz_sim_palette_ram(int index);
/* What the layer wrote to the device's console (the latest 64 KB). */
const char *wiz_sim_console(void);
void wiz_sim_console_clear(void);
/* Palette port writes that reached entry index since start. */
unsigned int wiz_sim_palette_writes(int index);
/* CPU clock in MHz as the PLL0 register sets it (27 MHz crystal). */
unsigned int wiz_sim_cpu_mhz(void);
/* Holds or releases a button ("A", "B", ..., "VOLDOWN"); -1 for an unknown name.
   A button released before the poll read it stays down for that one read. */
int wiz_sim_button(const char *name, int down);
/* Host key events (host key numbers): queued, then handed to the keyboard
   once a poll so that even a tap stands for a keyboard scan. */
void wiz_sim_key(long sym, int down);
void wiz_sim_keys_poll(void);
int wiz_sim_keys_waiting(void);
void wiz_sim_keys_reset(void);
/* Queues one stick event as the input device would deliver it. */
void wiz_sim_push_event(int type, int code, int value);
/* Resets the simulated controller (tests). */
void wiz_sim_reset(void);

/* Scripted runs: the VIZO_HW* environment. */
typedef struct wiz_script_line_s {
    long frame;
    int kind;           /* WIZ_SCRIPT_* */
    char *arg;          /* button, key name or file name */
    int down;
} wiz_script_line_t;

#define WIZ_SCRIPT_BUTTON 0
#define WIZ_SCRIPT_KEY 1
#define WIZ_SCRIPT_SHOT 2
#define WIZ_SCRIPT_QUIT 3

/* Parses a script text; 0, or -1 with *bad_line set (1-based) and a message
   in error (size bytes). */
int wiz_script_parse(const char *text, wiz_script_line_t **lines, int *count, int *bad_line,
                     char *error, size_t size);
void wiz_script_free(wiz_script_line_t *lines, int count);

/* Host key number of a key name (SDL2 key names), or -1. */
long wiz_host_keynum(const char *name);

/* Writes a 320x240 RGB888 picture as PNG; 0 or -1. */
int wiz_png_write(const char *file_name, const BYTE *rgb, unsigned int width, unsigned int height);

/* Presenters of the simulated LCD. */
int wiz_window_open(void);     /* 0, or -1 when no window can be opened */
void wiz_window_show(const BYTE *rgb);
/* Non-zero when a picture may be shown: at most once per host display refresh. */
int wiz_window_due(void);
void wiz_window_close(void);
/* Non-zero once the user closed the window. */
int wiz_window_closed(void);
/* Pumps window and keyboard events; feeds buttons and typing. */
void wiz_window_events(void);

#endif
