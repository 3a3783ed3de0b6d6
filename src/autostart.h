// Autostart: attach a file, reset, type LOAD and RUN as a user would.
#pragma once

#include "types.h"

// Declares the interface for starting a program unattended: the states of the sequence, the run
// and PRG modes, and one entry point per kind of image. The machine calls autostart_init once
// during its own set-up, and from then on its per-frame hook calls autostart_advance, so the
// sequence is driven by frames. autostart_get_state reports where it stands.
enum {
    AUTOSTART_NONE = 0,
    AUTOSTART_ERROR,
    AUTOSTART_HASTAPE,
    AUTOSTART_PRESSPLAYONTAPE,
    AUTOSTART_LOADINGTAPE,
    AUTOSTART_HASDISK,
    AUTOSTART_LOADINGDISK,
    AUTOSTART_HASSNAPSHOT,
    AUTOSTART_WAITLOADREADY,
    AUTOSTART_WAITLOADING,
    AUTOSTART_WAITSEARCHINGFOR,
    AUTOSTART_INJECT,
    AUTOSTART_DONE
};

#define AUTOSTART_MODE_RUN 0
#define AUTOSTART_MODE_LOAD 1

#define AUTOSTART_PRG_MODE_VFS 0
#define AUTOSTART_PRG_MODE_INJECT 1
#define AUTOSTART_PRG_MODE_DISK 2

/* Set by an autostart's own reset: the datasette keeps its tape position. */
extern int autostart_ignore_reset;

int autostart_resources_init(void);
void autostart_resources_shutdown(void);
int autostart_cmdline_options_init(void);

// The C64 passes 0xcc, 0xd1, 0xd3 and 0xd5 for the last four, so they are addresses in the
// emulated memory, not values.
int autostart_init(CLOCK min_cycles, int handle_drive_true_emulation, int blnsw, int pnt,
                   int pntr, int lnmx);
void autostart_reinit(CLOCK min_cycles, int handle_drive_true_emulation, int blnsw, int pnt,
                      int pntr, int lnmx);
void autostart_shutdown(void);

int autostart_autodetect(const char *file_name, const char *program_name,
                         unsigned int program_number, unsigned int runmode);
int autostart_disk(const char *file_name, const char *program_name,
                   unsigned int program_number, unsigned int runmode);
int autostart_tape(const char *file_name, const char *program_name,
                   unsigned int program_number, unsigned int runmode);
int autostart_snapshot(const char *file_name, const char *program_name);
int autostart_prg(const char *file_name, unsigned int runmode);
int autostart_device(int num);
void autostart_disable(void);
void autostart_reset(void);
// The C64's frame hook calls this once per vertical sync, except in SID-player mode.
void autostart_advance(void);

/* The current state (one of the AUTOSTART_ values). */
int autostart_get_state(void);
