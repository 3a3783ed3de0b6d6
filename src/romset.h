/*
 * romset.h - named choices of ROM images: ROM-set files (.krs) holding one
 * set as settings lines, and archives (.kra) holding named sets in blocks.
 */
#ifndef VIZO_ROMSET_H
#define VIZO_ROMSET_H

/* A list of ROM-name settings, ended by a null entry. */
typedef const char *romset_resource_list_t;

int romset_init(void);
int romset_resources_init(void);
void romset_resources_shutdown(void);

int romset_file_load(const char *filename);
int romset_file_save(const char *filename, const char **resource_list);
char *romset_file_list(const char **resource_list);

int romset_archive_load(const char *filename, int autostart);
int romset_archive_save(const char *filename);
char *romset_archive_list(void);
int romset_archive_item_create(const char *romset_name, const char **resource_list);
int romset_archive_item_select(const char *romset_name);
int romset_archive_item_delete(const char *romset_name);
int romset_archive_item_save(const char *filename, const char *romset_name);
int romset_archive_get_number(void);
char *romset_archive_get_item(int number);
void romset_archive_clear(void);

/* The machine's ROM-name settings, in the order ROM-set files use. */
extern const char *machine_romset_resources_list[];
void machine_romset_init(void);
int machine_romset_file_load(const char *filename);
int machine_romset_file_save(const char *filename);
char *machine_romset_file_list(void);
int machine_romset_archive_item_create(const char *romset_name);

#endif
