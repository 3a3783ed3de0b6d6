/*
 * zfile.h - media files are opened and closed through these: packed files
 * (gzip, bzip2, archives, Zipcode, Lynx, TZX) are unpacked into temporary
 * copies, and gzip/bzip2 copies opened for writing are packed back on close.
 */
#ifndef VIZO_ZFILE_H
#define VIZO_ZFILE_H

#include <cstdio>

/* What happens to the named file when its stream is closed. */
typedef enum {
    ZFILE_KEEP = 0,
    ZFILE_REQUEST = 1,
    ZFILE_DEL = 2
} zfile_action_t;

/* A stream on the file or on the unpacked copy of a packed one; the copy
   goes into the current directory, or into the system's temporary folder
   when the current one cannot take it whole. A file is a gzip by its name
   (".gz") or by a whole gzip header (1F 8B 08, reserved flags clear); one
   that merely begins 1F 8B is no gzip. Null as fopen; a packed file that
   gives no copy is never opened as it is: null, errno EBADMSG when its data
   is cut short or damaged or holds nothing to open, EFBIG when it unpacks
   past the limit, EACCES for writing a kind that cannot be packed back,
   and the system's error (logged as "Cannot unpack `%s': %s.") when no
   copy of it could be written. */
FILE *zfile_fopen(const char *name, const char *mode);
/* The errno of a zfile_fopen that refused packed data (EBADMSG, EFBIG):
   the file is packed and holds nothing that unpacks. */
bool zfile_packed_refusal(int err);
/* What to tell the user when the last zfile_fopen of name refused it as
   packed: "Cannot unpack `name': <reason>." when no folder took its copy,
   the unpack limit when it unpacks past it, "`name' is not a valid packed
   file." when it holds nothing that unpacks. Null when that open refused
   nothing packed. The caller frees the text. */
char *zfile_refusal_cause(const char *name);
int zfile_fclose(FILE *stream);
int zfile_close_action(const char *filename, int action, const char *request_str);
void zfile_shutdown(void);
/* What an open stream reads by name, when it reads the unpacked copy of a
   packed file: the archive member, or the gzip or bzip2 file's own name
   (without its directory) less ".gz", ".z" or ".bz2".  Null for a file read
   as it is and for a converted one (Zipcode, Lynx, TZX). */
const char *zfile_member_name(FILE *stream);
/* The largest file an unpacker may make, in bytes; more is refused. */
unsigned long zfile_unpacked_limit(void);

/* One Zipcode sector record of `track`; 0 on success. */
int zipcode_read_sector(FILE *zip_fd, int track, int *sector, char *buf);

#endif
