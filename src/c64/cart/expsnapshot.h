/*
 * expsnapshot.h - snapshot modules of the RAM expansions beside the REU
 * and GeoRAM: "RAMCART", "DQBB", "ISEPIC", "MMC64", "PLUS60K",
 * "PLUS256K" and "C64_256K", each written only while its expansion is on,
 * with its registers and RAM.
 *
 * Reading comes in the same steps as the cartridge's: the setup before
 * any other module switches each expansion on or off as the snapshot has
 * it (exact: a module missing means off; otherwise, for a snapshot that
 * predates these modules, a missing one leaves the expansion alone); the
 * state after the memory module; the finish after the VIC-II's module.
 */
#ifndef VIZO_EXPSNAPSHOT_H
#define VIZO_EXPSNAPSHOT_H

struct snapshot_s;

extern int expansion_snapshot_write_modules(struct snapshot_s *s);
extern int expansion_snapshot_read_setup(struct snapshot_s *s, int exact);
extern int expansion_snapshot_read_modules(struct snapshot_s *s);
extern void expansion_snapshot_read_finish(void);

#endif
