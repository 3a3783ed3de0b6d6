/*
 * c64io.h - the expansion port's I/O 1 ($DE00-$DEFF) and I/O 2 ($DF00-$DFFF)
 * pages shared by optional devices, and the claims on ROML/ROMH.
 */
#ifndef VIZO_C64IO_H
#define VIZO_C64IO_H

#include "types.h"

typedef struct io_source_s {
    int id;
    const char *name;
    int detach_id;              /* 0: detach the cartridge, 1: set resource_name to 0 */
    const char *resource_name;
} io_source_t;

/* The expansion port lines, 1 = asserted. */
typedef struct export_s {
    BYTE exrom;
    BYTE game;
} export_t;

/* Named "export" in the original interface; a C++ keyword. */
extern export_t export_lines;

typedef struct c64export_resource_s {
    const char *name;
    unsigned int use_roml;
    unsigned int use_romh;
} c64export_resource_t;

#define IO_SOURCE_EMU_ID 21

extern int io_source;
extern const io_source_t io_source_table[];
extern int emu_id_enabled;

extern BYTE c64io1_read(WORD addr);
extern void c64io1_store(WORD addr, BYTE value);
extern BYTE c64io2_read(WORD addr);
extern void c64io2_store(WORD addr, BYTE value);
extern const char *get_io_source_name(int id);
struct mem_ioreg_list_s;
extern void c64io_ioreg_add_list(struct mem_ioreg_list_s **list);

extern int c64export_resources_init(void);
extern int c64export_query(const c64export_resource_t *res);
extern int c64export_add(const c64export_resource_t *res);
extern int c64export_remove(const c64export_resource_t *res);

/* A device answering in I/O 1 or I/O 2: tried in registration order. */
typedef struct c64io_device_s {
    int (*enabled)(WORD addr);  /* does it answer (or listen) at addr now? */
    BYTE (*read)(WORD addr);    /* sets io_source when it drives the bus; may be null */
    void (*store)(WORD addr, BYTE value); /* may be null */
} c64io_device_t;

/* Expansion rooms register their devices here (page 1 or 2). */
extern void c64io_register_device(int page, const c64io_device_t *device);
extern void c64io_unregister_device(int page, const c64io_device_t *device);

#endif
