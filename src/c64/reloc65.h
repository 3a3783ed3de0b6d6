/*
 * o65 relocator: moves the text segment of a 16-bit o65 image, in memory, to
 * a new address. The SID-tune player keeps its driver in this form.
 *
 * reloc65(&image, &size, address) -> 1 on success, 0 when the image is not
 * usable (wrong marker, 32-bit or page-wise mode, or a header, option list,
 * name list, relocation table or export list that runs past *size). A refused
 * image is left unchanged: every table is checked before anything is written.
 * On success *image points at the relocated text segment inside the same
 * buffer and *size is its length; the header's text base reads address.
 */
#ifndef VIZO_C64_RELOC65_H
#define VIZO_C64_RELOC65_H

#include "types.h"

struct file65 {
    const char *fname;
    size_t fsize;
    unsigned char *buf;
    int tbase, tlen, dbase, dlen, bbase, blen, zbase, zlen;
    int tdiff, ddiff, bdiff, zdiff;
    size_t segt, segd, utab, rttab, rdtab, extab;
};

int reloc65(char **image, int *size, int address);

/* Applies one relocation table at `table` to the segment at `segment` of
   `length` bytes; returns the position after the table's end byte, or 0 when
   the table or a relocated byte lies outside the image. With `apply` 0 the
   walk only checks. */
size_t reloc_seg(size_t segment, int length, size_t table, file65 *state, int apply = 1);

#endif
