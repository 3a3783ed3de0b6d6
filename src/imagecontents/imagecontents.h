// Directory listings of disk and tape images, as text or screen-code lines.
#pragma once

#include "types.h"

// Defines the listing that the disk, tape and bus readers fill and the formatting functions turn
// into lines. The lengths leave out the final zero, for which the arrays have one extra byte. A
// listing owns its file entries, and a screen-code chain owns its line buffers, so each is freed
// through its own destroy function.
#define IMAGE_CONTENTS_NAME_LEN 16
#define IMAGE_CONTENTS_ID_LEN 5
#define IMAGE_CONTENTS_TYPE_LEN 5

typedef struct image_contents_file_list_s {
    // Raw PETSCII; names from disk images may still carry their 0xA0 padding.
    BYTE name[IMAGE_CONTENTS_NAME_LEN + 1];
    BYTE type[IMAGE_CONTENTS_TYPE_LEN + 1];
    unsigned int size;
    struct image_contents_file_list_s *prev, *next;
} image_contents_file_list_t;

typedef struct image_contents_s {
    BYTE name[IMAGE_CONTENTS_NAME_LEN + 1];
    BYTE id[IMAGE_CONTENTS_ID_LEN + 1];
    // -1 when there is no figure, as for tapes.
    int blocks_free;
    image_contents_file_list_t *file_list;
} image_contents_t;

typedef struct image_contents_screencode_s {
    BYTE *line;
    // Number of screen codes in line; use it instead of looking for a final zero.
    unsigned int length;
    struct image_contents_screencode_s *next;
} image_contents_screencode_t;

image_contents_t *image_contents_new(void);
void image_contents_destroy(image_contents_t *contents);
image_contents_t *diskcontents_filesystem_read(const char *file_name);
image_contents_t *diskcontents_read(const char *file_name, unsigned int unit);
image_contents_t *diskcontents_read_unit8(const char *file_name);
image_contents_t *diskcontents_read_unit9(const char *file_name);
image_contents_t *diskcontents_read_unit10(const char *file_name);
image_contents_t *diskcontents_read_unit11(const char *file_name);
image_contents_t *diskcontents_iec_read(unsigned int unit);
image_contents_t *tapecontents_read(const char *file_name);
char *image_contents_to_string(image_contents_t *contents, unsigned int to_ascii);
char *image_contents_file_to_string(image_contents_file_list_t *p, unsigned int to_ascii);
image_contents_screencode_t *image_contents_to_screencode(image_contents_t *contents);
void image_contents_screencode_destroy(image_contents_screencode_t *c);
char *image_contents_filename_by_number(image_contents_t *contents, unsigned int file_index);
