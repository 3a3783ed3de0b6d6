// Fliplists: per-unit rings of disk image names for swapping disks in turn.
#pragma once

// Offers the per-unit image rings to the rest of the program through an opaque handle, so entries
// are read only through the accessors. Walks begin with fliplist_init_iterate and go on with
// fliplist_next_iterate until null.
struct fliplist_s;
typedef struct fliplist_s *fliplist_t;

// Understood by fliplist_save_list and fliplist_load_list; being far above 11, it fails the unit
// check in the functions that make one.
#define FLIPLIST_ALL_UNITS ((unsigned int)-1)

int fliplist_resources_init(void);
void fliplist_resources_shutdown(void);
int fliplist_cmdline_options_init(void);
void fliplist_shutdown(void);

void fliplist_set_current(unsigned int unit, const char *filename);
void fliplist_add_image(unsigned int unit);
void fliplist_remove(unsigned int unit, const char *image);
void fliplist_attach_head(unsigned int unit, int direction);
const char *fliplist_get_next(unsigned int unit);
const char *fliplist_get_prev(unsigned int unit);
fliplist_t fliplist_init_iterate(unsigned int unit);
fliplist_t fliplist_next_iterate(unsigned int unit);
const char *fliplist_get_image(fliplist_t fl);
unsigned int fliplist_get_unit(fliplist_t fl);
void fliplist_clear_list(unsigned int unit);
int fliplist_save_list(unsigned int unit, const char *filename);
int fliplist_load_list(unsigned int unit, const char *filename, int autoattach);
