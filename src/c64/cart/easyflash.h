/*
 * easyflash.h - the EasyFlash (32): two 29F040 flash chips behind ROML
 * and ROMH (64 banks of 8 KB each), a bank and a mode register in I/O 1,
 * 256 bytes of RAM at $DF00, and the write-back of changed flash to its
 * CRT file.
 */
#ifndef VIZO_CART_EASYFLASH_H
#define VIZO_CART_EASYFLASH_H

#include <cstdio>

#include "types.h"

class snapshot_io;

/* EasyFlashJumper and EasyFlashWriteCRT, and their options. */
extern int easyflash_resources_init(void);
extern int easyflash_cmdline_options_init(void);

/* Reads the packets into the 1 MB scratch image (low chip, then high
   chip) and remembers the file name: 0 or -1. */
extern int easyflash_crt_attach(FILE *fd, BYTE *rawcart, const char *filename);
extern void easyflash_setup(const BYTE *rawcart);
extern void easyflash_config_init(void);
extern void easyflash_detach(void);

extern void easyflash_io1_store(WORD addr, BYTE value);
extern BYTE easyflash_io2_read(WORD addr);
extern void easyflash_io2_store(WORD addr, BYTE value);
extern BYTE easyflash_roml_read(WORD addr);
extern void easyflash_roml_store(WORD addr, BYTE value);
extern BYTE easyflash_romh_read(WORD addr);
extern void easyflash_romh_store(WORD addr, BYTE value);

/* Writes the flash back to the CRT it came from: 0 or -1. */
extern int easyflash_save_crt(void);

/* Registers, RAM, the flash chips' states and their contents once
   programmed; -1 when a read value is out of range. */
extern int easyflash_snapshot(snapshot_io &io);

#endif
