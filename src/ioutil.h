/*
 * ioutil.h - host directories and the file system, a thin layer over the
 * C library.
 */
#ifndef VIZO_IOUTIL_H
#define VIZO_IOUTIL_H

#include <cstddef>
#include <cstdint>

#define IOUTIL_ACCESS_R_OK 4
#define IOUTIL_ACCESS_W_OK 2
#define IOUTIL_ACCESS_X_OK 1
#define IOUTIL_ACCESS_F_OK 0

#define IOUTIL_ERRNO_EPERM  0
#define IOUTIL_ERRNO_EEXIST 1
#define IOUTIL_ERRNO_EACCES 2
#define IOUTIL_ERRNO_ENOENT 3
#define IOUTIL_ERRNO_ERANGE 4

typedef struct ioutil_name_table_s {
    char *name;
} ioutil_name_table_t;

typedef struct ioutil_dir_s {
    ioutil_name_table_t *dirs;
    ioutil_name_table_t *files;
    unsigned int dir_amount;
    unsigned int file_amount;
    unsigned int counter;
} ioutil_dir_t;

int ioutil_access(const char *pathname, int mode);
int ioutil_chdir(const char *path);
int ioutil_errno(unsigned int check);
char *ioutil_getcwd(char *buf, int size);
int ioutil_isatty(int desc);
unsigned int ioutil_maxpathlen(void);
int ioutil_mkdir(const char *pathname, int mode);
int ioutil_remove(const char *name);
int ioutil_rename(const char *oldpath, const char *newpath);
int ioutil_stat(const char *file_name, uint64_t *len, unsigned int *isdir);
char *ioutil_current_dir(void);
int ioutil_compare_names(const void *a, const void *b);

/* Replacing a file by a new copy. The name is followed through symbolic
   links to the file it finally names (a dangling link to where it points);
   the copy is written beside that file, takes the permission bits, group
   and, where the process may set it, owner of the file `like` (null: of
   the file replaced) and is renamed over it. A failed write leaves the old
   file whole, and a link stays a link. A file that does not exist yet is
   made with 0666 less the umask, owned by the process. */
typedef struct ioutil_replacement_s {
    char *target;   /* the file renamed over */
    char *tmp_name; /* the copy, beside it */
    int fd;         /* open for writing on tmp_name; -1 once the writer closed it */
} ioutil_replacement_t;

/* 0, or -1 with errno (r then holds nothing). */
int ioutil_replace_begin(ioutil_replacement_t *r, const char *name, const char *like);
/* Syncs and closes the copy and renames it over the target; on failure the
   copy is removed. 0, or -1 with errno. */
int ioutil_replace_commit(ioutil_replacement_t *r);
/* Removes the copy; errno is kept. */
void ioutil_replace_abort(ioutil_replacement_t *r);
/* The whole new content at once; 0, or -1 with errno. */
int ioutil_replace_file(const char *name, const void *data, size_t size);

ioutil_dir_t *ioutil_opendir(const char *path);
char *ioutil_readdir(ioutil_dir_t *ioutil_dir);
void ioutil_closedir(ioutil_dir_t *ioutil_dir);

#endif
