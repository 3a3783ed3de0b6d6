/*
 * SID-player mode ("-mulo"): a PSID or RSID tune is loaded into C64 RAM with a
 * small 6502 driver, relocated to the largest free page run. At every reset
 * the loader writes a CBM80 header at $8000, so the KERNAL's reset routine
 * jumps into the driver, which calls the tune's init routine once and its play
 * routine from the raster or the CIA 1 timer A interrupt.
 *
 * Machine wiring: `psid_init_resources`/`psid_init_cmdline_options` in
 * SID-player mode only; `machine_autodetect_psid` -> `psid_load_file` from the
 * command-line check; `psid_init_driver` in the machine's initialisation;
 * `psid_init_tune` at every reset; `psid_increment_frames` once per frame.
 */
#ifndef VIZO_C64_PSID_H
#define VIZO_C64_PSID_H

#include <cstdio>

#include "types.h"

typedef struct psid_s {
    WORD version;
    WORD data_offset;
    WORD load_addr;
    WORD init_addr;
    WORD play_addr;
    WORD songs;
    WORD start_song;
    DWORD speed;
    BYTE name[32];
    BYTE author[32];
    BYTE copyright[32];
    WORD flags;
    BYTE start_page;
    BYTE max_pages;
    WORD reserved;
    WORD data_size;
    BYTE data[65536];
    DWORD frames_played;
} psid_t;

extern psid_t *psid;
extern int psid_tune;
extern int keepenv;

int psid_init_resources(void);
int psid_init_cmdline_options(void);
int psid_load_file(const char *filename);
void psid_init_driver(void);
void psid_init_tune(void);
void psid_set_tune(int tune);
int psid_tunes(int *default_tune);
unsigned int psid_increment_frames(void);
int psid_ui_set_tune(int tune, void *param);

/* True when the stream starts with "PSID" or "RSID" (reads 4 bytes). */
bool psid_stream_is_tune(FILE *stream);

#endif
