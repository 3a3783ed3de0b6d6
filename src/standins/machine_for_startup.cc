/*
 * Temporary stand-ins for the C64 machine, its input devices and RAM
 * until they exist: nothing registers, nothing is initialised.
 */
#include "main.h"
#include "standins/neighbours.h"

// Lets the start-up and shut-down sequence run from end to end with no machine behind it.
// Initialisers report success with 0, while requests that would need real content, such as reading
// a snapshot or detecting a tune, report failure with -1. Memory reads give 0 and stores are
// dropped. The one call with an effect is the command-line registration in SID-player mode.
int psid_init_cmdline_options(void);

long vsync_frame_counter = 0;

void machine_setup_context(void)
{
}

int machine_resources_init(void)
{
    return 0;
}

int machine_cmdline_options_init(void)
{
    // The player's options are registered only if mulo_mode is already non-zero, so the flag has
    // to be settled before init_cmdline_options gets here.
    return mulo_mode ? psid_init_cmdline_options() : 0;
}

void machine_video_init(void)
{
}

int machine_specific_init(void)
{
    return 0;
}

void machine_specific_reset(void)
{
}

void machine_specific_powerup(void)
{
}

void machine_specific_shutdown(void)
{
}

void machine_resources_shutdown(void)
{
}

int machine_autodetect_psid(const char *name)
{
    (void)name;
    return -1;
}

void mem_initialize_memory(void)
{
}

int joystick_init_resources(void)
{
    return 0;
}

int joystick_init_cmdline_options(void)
{
    return 0;
}

int joystick_init(void)
{
    return 0;
}

void keyboard_init(void)
{
}

void keyboard_shutdown(void)
{
}

int kbdbuf_cmdline_options_init(void)
{
    return 0;
}

void kbdbuf_shutdown(void)
{
}

int ram_resources_init(void)
{
    return 0;
}

int ram_cmdline_options_init(void)
{
    return 0;
}

int kbdbuf_feed(const char *s);
int kbdbuf_is_empty(void);
BYTE mem_read(WORD addr);
void mem_store(WORD addr, BYTE value);
void mem_set_basic_text(WORD start, WORD end);
int machine_read_snapshot(const char *name, int event_mode);
BYTE c64memrom_trap_read(WORD addr);
void c64memrom_trap_store(WORD addr, BYTE value);

int kbdbuf_feed(const char *s)
{
    (void)s;
    return 0;
}

int kbdbuf_is_empty(void)
{
    // This agrees with kbdbuf_feed, which accepts text and drops it: code that waits for the
    // buffer to drain goes on at once.
    return 1;
}

BYTE mem_read(WORD addr)
{
    (void)addr;
    return 0;
}

void mem_store(WORD addr, BYTE value)
{
    (void)addr;
    (void)value;
}

void mem_set_basic_text(WORD start, WORD end)
{
    (void)start;
    (void)end;
}

int machine_read_snapshot(const char *name, int event_mode)
{
    (void)name;
    (void)event_mode;
    return -1;
}

BYTE c64memrom_trap_read(WORD addr)
{
    (void)addr;
    return 0;
}

void c64memrom_trap_store(WORD addr, BYTE value)
{
    (void)addr;
    (void)value;
}
