/*
 * ioutil.cc - host directories and the file system.
 */
#include "ioutil.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include "arch/unix/archdep.h"
#include "lib.h"

int ioutil_access(const char *pathname, int mode)
{
    int m = 0;
    mode &= 7;
    if (mode & IOUTIL_ACCESS_R_OK) {
        m |= R_OK;
    }
    if (mode & IOUTIL_ACCESS_W_OK) {
        m |= W_OK;
    }
    if (mode & IOUTIL_ACCESS_X_OK) {
        m |= X_OK;
    }
    return ::access(pathname, m == 0 ? F_OK : m) == 0 ? 0 : -1;
}

int ioutil_chdir(const char *path)
{
    return ::chdir(path) == 0 ? 0 : -1;
}

int ioutil_errno(unsigned int check)
{
    static const int codes[] = { EPERM, EEXIST, EACCES, ENOENT, ERANGE };
    if (check >= sizeof codes / sizeof codes[0]) {
        return 0;
    }
    return errno == codes[check] ? 1 : 0;
}

char *ioutil_getcwd(char *buf, int size)
{
    return ::getcwd(buf, static_cast<size_t>(size));
}

int ioutil_isatty(int desc)
{
    return ::isatty(desc);
}

unsigned int ioutil_maxpathlen(void)
{
    return 4096;
}

int ioutil_mkdir(const char *pathname, int mode)
{
    return archdep_mkdir(pathname, mode);
}

int ioutil_remove(const char *name)
{
    return ::unlink(name) == 0 ? 0 : -1;
}

int ioutil_rename(const char *oldpath, const char *newpath)
{
    return ::rename(oldpath, newpath) == 0 ? 0 : -1;
}

int ioutil_stat(const char *file_name, uint64_t *len, unsigned int *isdir)
{
    return archdep_stat(file_name, len, isdir);
}

char *ioutil_current_dir(void)
{
    static size_t len = 128;
    for (;;) {
        char *p = static_cast<char *>(lib_malloc(len));
        if (::getcwd(p, len) != nullptr) {
            return p;
        }
        lib_free(p);
        if (errno != ERANGE) {
            return nullptr;
        }
        len *= 2;
    }
}

int ioutil_compare_names(const void *a, const void *b)
{
    const auto *x = static_cast<const ioutil_name_table_t *>(a);
    const auto *y = static_cast<const ioutil_name_table_t *>(b);
    return std::strcmp(x->name, y->name);
}

ioutil_dir_t *ioutil_opendir(const char *path)
{
    DIR *dirp = ::opendir(path);
    if (dirp == nullptr) {
        return nullptr;
    }
    auto is_dir = [path](const char *name) {
        std::string full = std::string(path) + "/" + name;
        uint64_t len;
        unsigned int isdir;
        ioutil_stat(full.c_str(), &len, &isdir);
        return isdir != 0;
    };

    unsigned int ndirs = 0, nfiles = 0;
    for (struct dirent *e; (e = ::readdir(dirp)) != nullptr;) {
        if (is_dir(e->d_name)) {
            ndirs++;
        } else {
            nfiles++;
        }
    }
    auto *dir = static_cast<ioutil_dir_t *>(lib_malloc(sizeof(ioutil_dir_t)));
    dir->dirs = static_cast<ioutil_name_table_t *>(lib_calloc(ndirs + 1, sizeof(ioutil_name_table_t)));
    dir->files = static_cast<ioutil_name_table_t *>(lib_calloc(nfiles + 1, sizeof(ioutil_name_table_t)));

    ::rewinddir(dirp);
    unsigned int di = 0, fi = 0;
    for (struct dirent *e; (e = ::readdir(dirp)) != nullptr;) {
        if (is_dir(e->d_name)) {
            if (di < ndirs) {
                dir->dirs[di++].name = lib_stralloc(e->d_name);
            }
        } else if (fi < nfiles) {
            dir->files[fi++].name = lib_stralloc(e->d_name);
        }
    }
    ::closedir(dirp);

    std::qsort(dir->dirs, di, sizeof(ioutil_name_table_t), ioutil_compare_names);
    std::qsort(dir->files, fi, sizeof(ioutil_name_table_t), ioutil_compare_names);
    dir->dir_amount = di;
    dir->file_amount = fi;
    dir->counter = 0;
    return dir;
}

char *ioutil_readdir(ioutil_dir_t *ioutil_dir)
{
    unsigned int c = ioutil_dir->counter;
    if (c >= ioutil_dir->dir_amount + ioutil_dir->file_amount) {
        return nullptr;
    }
    ioutil_dir->counter++;
    if (c < ioutil_dir->dir_amount) {
        return ioutil_dir->dirs[c].name;
    }
    return ioutil_dir->files[c - ioutil_dir->dir_amount].name;
}

void ioutil_closedir(ioutil_dir_t *ioutil_dir)
{
    if (ioutil_dir == nullptr) {
        return;
    }
    for (unsigned int i = 0; i < ioutil_dir->dir_amount; i++) {
        lib_free(ioutil_dir->dirs[i].name);
    }
    for (unsigned int i = 0; i < ioutil_dir->file_amount; i++) {
        lib_free(ioutil_dir->files[i].name);
    }
    lib_free(ioutil_dir->dirs);
    lib_free(ioutil_dir->files);
    lib_free(ioutil_dir);
}
