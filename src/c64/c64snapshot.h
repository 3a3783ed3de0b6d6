/*
 * c64snapshot.h - whole-machine snapshots and the memory modules.
 */
#ifndef VIZO_C64_C64SNAPSHOT_H
#define VIZO_C64_C64SNAPSHOT_H

/* Saves and restores the machine through a named file, or its memory and expansion modules within
   an open snapshot; failure returns -1. */
struct snapshot_s;

int c64_snapshot_write(const char *name, int save_roms, int save_disks, int event_mode);
int c64_snapshot_read(const char *name, int event_mode);
int c64_snapshot_write_module(struct snapshot_s *s, int save_roms);
int c64_snapshot_read_module(struct snapshot_s *s);

#endif
