/*
 * expsnapshot.h - snapshot modules of the RAM expansions beside the REU
 * and GeoRAM: "RAMCART", "DQBB", "ISEPIC", "MMC64", "PLUS60K",
 * "PLUS256K" and "C64_256K", each written only while its expansion is on,
 * with its registers and RAM.
 *
 * Reading comes in the same steps as the cartridge's: the setup before
 * any other module switches each expansion on or off as the snapshot has
 * it (a module missing means off, in a snapshot with the "CARTRIDGE"
 * module; one that predates these modules leaves the expansions alone);
 * the state after the memory module; the finish after the VIC-II's
 * module.
 */
#ifndef VIZO_EXPSNAPSHOT_H
#define VIZO_EXPSNAPSHOT_H

struct snapshot_s;

extern int expansion_snapshot_write_modules(struct snapshot_s *s);
/* The setup: first the expansions without a module are switched off
   (exact snapshots only), then, after the cartridge's setup, the others
   on. */
extern int expansion_snapshot_read_switch_off(struct snapshot_s *s);
extern int expansion_snapshot_read_setup(struct snapshot_s *s);
extern int expansion_snapshot_read_modules(struct snapshot_s *s);
extern void expansion_snapshot_read_finish(void);

#endif
