/*
 * ioutil.cc - host directories and the file system.
 */
#include "ioutil.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "arch/unix/archdep.h"
#include "lib.h"

// Wraps the host's file calls in plain 0 or -1 results and builds two larger jobs on top:
// replacing a file and listing a folder. A replacement runs from begin, which opens a temporary
// copy beside the real target, through writes to its descriptor, to commit or abort, both of which
// free the names. A folder listing is read and sorted in full by the open call, handed out one
// name at a time through a counter, and freed by the close call. Failures leave their reason in
// errno, so the cleanup steps of a replacement save and restore it.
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
    // The order must match the IOUTIL_ERRNO_ numbers in the header, which index this table: 3
    // selects ENOENT. A number past the end counts as no match.
    static const int codes[] = { EPERM, EEXIST, EACCES, ENOENT, ERANGE };
    if (check >= sizeof codes / sizeof codes[0]) {
        return 0;
    }
    return errno == codes[check] ? 1 : 0;
}

// Fills the caller's buffer and returns it, or null when the path does not fit; ioutil_current_dir
// allocates its own instead.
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

namespace {

/* The file a name finally leads to; false with errno on a loop or a link
   that cannot be read. */
bool final_target(const char *name, std::string *out)
{
    // Each pass resolves one link. A name that lstat cannot find also ends the walk with success,
    // which lets a new file or a dangling link's destination be the target.
    std::string path = name;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = path;
            return true;
        }
        // One byte more than the reported length shows whether the link grew: for a length of 5
        // the buffer is 6, so reading 5 is complete while reading 6 may be cut short. A reported
        // size of 0 gets 256 bytes.
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0) {
            return false;
        }
        if (static_cast<size_t>(n) >= link.size()) {
            // The retry uses up a hop too, so a link that keeps changing still ends in ELOOP.
            continue; /* the link changed meanwhile: read it again */
        }
        link.resize(static_cast<size_t>(n));
        if (link.empty()) {
            errno = ENOENT;
            return false;
        }
        size_t slash = path.rfind('/');
        /* a relative link counts from the folder the link is in */
        path = link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    errno = ELOOP;
    return false;
}

// Gives "." for a bare name and "/" for a name directly under the root, where cutting at the slash
// would leave an empty string.
std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

/* The old file's group and owner where they may be given, then its bits
   (after the owner: a change of owner clears set-id bits). */
void take_attributes(int fd, const struct stat &st)
{
    // An id of -1 leaves the owner as it is, so the second call still tries to hand over the group
    // when the owner may not be changed.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        /* not a member of its group: the copy keeps the process's */
    }
    ::fchmod(fd, st.st_mode & 07777);
}

} // namespace

int ioutil_replace_begin(ioutil_replacement_t *r, const char *name, const char *like)
{
    // The fields are cleared before anything can fail, so after a -1 the structure owns no
    // descriptor and no names.
    r->target = nullptr;
    r->tmp_name = nullptr;
    r->fd = -1;
    std::string target;
    if (!final_target(name, &target)) {
        return -1;
    }
    // The copy has to be in the target's own folder because rename cannot move a file between file
    // systems. The call to mkstemp overwrites the six X characters in place, so tmpl afterwards
    // holds the real name.
    std::string tmpl = folder_of(target) + "/.vizoXXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    if (::stat(like != nullptr ? like : target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        take_attributes(fd, st);
    } else {
        // The umask can only be read by setting it, so it is put back at once. The chmod is needed
        // because mkstemp creates the file with 0600; a umask of 022 gives 0666 & ~022 = 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    r->target = lib_stralloc(target.c_str());
    r->tmp_name = lib_stralloc(tmpl.c_str());
    r->fd = fd;
    return 0;
}

// Accepts a descriptor of -1 from a writer that has already closed the copy, and then goes
// straight to the rename.
int ioutil_replace_commit(ioutil_replacement_t *r)
{
    bool ok = true;
    if (r->fd >= 0) {
        // The data is synced before the rename, so that the target's name does not come to point
        // at content not yet written out. The first error is the one kept: a failing close
        // replaces it only if the sync succeeded.
        ok = ::fsync(r->fd) == 0;
        int why = errno;
        if (::close(r->fd) != 0 && ok) {
            ok = false;
            why = errno;
        }
        r->fd = -1;
        errno = why;
    }
    if (!ok || ::rename(r->tmp_name, r->target) != 0) {
        // Abort keeps errno, so the caller sees why the sync, close or rename failed.
        ioutil_replace_abort(r);
        return -1;
    }
    lib_free(r->tmp_name);
    lib_free(r->target);
    r->tmp_name = nullptr;
    r->target = nullptr;
    return 0;
}

// Closes the descriptor if still open, unlinks the copy and clears the fields, so a second call
// finds nothing left to do.
void ioutil_replace_abort(ioutil_replacement_t *r)
{
    int why = errno;
    if (r->fd >= 0) {
        ::close(r->fd);
        r->fd = -1;
    }
    if (r->tmp_name != nullptr) {
        ::unlink(r->tmp_name);
    }
    lib_free(r->tmp_name);
    lib_free(r->target);
    r->tmp_name = nullptr;
    r->target = nullptr;
    errno = why;
}

int ioutil_replace_file(const char *name, const void *data, size_t size)
{
    ioutil_replacement_t r;
    if (ioutil_replace_begin(&r, name, nullptr) < 0) {
        return -1;
    }
    const char *p = static_cast<const char *>(data);
    // A write may take only part of the data, so the loop advances by what was accepted. A size of
    // 0 skips it and commits an empty file.
    while (size > 0) {
        ssize_t n = ::write(r.fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of 0 bytes sets no errno, and retrying could loop forever, so it is reported
            // as a full disk.
            if (n == 0) {
                errno = ENOSPC;
            }
            ioutil_replace_abort(&r);
            return -1;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return ioutil_replace_commit(&r);
}

int ioutil_stat(const char *file_name, uint64_t *len, unsigned int *isdir)
{
    return archdep_stat(file_name, len, isdir);
}

char *ioutil_current_dir(void)
{
    // The size is static, so a length that once proved large enough is the starting point for
    // later calls. The caller owns the returned buffer.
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
    // Names from readdir are relative to the folder being listed, so the path is put in front
    // before asking for the type.
    auto is_dir = [path](const char *name) {
        std::string full = std::string(path) + "/" + name;
        uint64_t len;
        unsigned int isdir;
        ioutil_stat(full.c_str(), &len, &isdir);
        return isdir != 0;
    };

    // The first pass only counts, to size the two tables; the second fills them. The entries "."
    // and ".." are not filtered out.
    unsigned int ndirs = 0, nfiles = 0;
    for (struct dirent *e; (e = ::readdir(dirp)) != nullptr;) {
        if (is_dir(e->d_name)) {
            ndirs++;
        } else {
            nfiles++;
        }
    }
    auto *dir = static_cast<ioutil_dir_t *>(lib_malloc(sizeof(ioutil_dir_t)));
    // The extra element keeps the request above zero for a folder without subfolders or files.
    dir->dirs = static_cast<ioutil_name_table_t *>(lib_calloc(ndirs + 1, sizeof(ioutil_name_table_t)));
    dir->files = static_cast<ioutil_name_table_t *>(lib_calloc(nfiles + 1, sizeof(ioutil_name_table_t)));

    ::rewinddir(dirp);
    unsigned int di = 0, fi = 0;
    for (struct dirent *e; (e = ::readdir(dirp)) != nullptr;) {
        if (is_dir(e->d_name)) {
            // The folder can change between the passes, so the counts from the first act as
            // limits. The amounts stored below are those really filled in.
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

// Returns the sorted folders first, then the sorted files: with 2 folders, counter 3 gives
// files[1]. The name still belongs to the listing and is gone after ioutil_closedir.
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
