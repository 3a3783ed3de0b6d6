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

ioutil_dir_t *ioutil_opendir(const char *path);
char *ioutil_readdir(ioutil_dir_t *ioutil_dir);
void ioutil_closedir(ioutil_dir_t *ioutil_dir);

#endif
