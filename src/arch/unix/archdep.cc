/*
 * archdep.cc - Unix platform services: paths, default file names,
 * temporary files, spawning, start-up error output.
 */
#include "arch/unix/archdep.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "arch/unix/gp2x/ui.h"
#include "ioutil.h"
#include "lib.h"
#include "log.h"
#include "util.h"

#ifndef VIZO_INSTALL_PREFIX
// Used unless the build defines its own prefix. archdep_default_sysfile_pathlist looks for system
// files in lib/vizo below it.
#define VIZO_INSTALL_PREFIX "/usr/local"
#endif

namespace {

char *argv0 = nullptr;
char *boot_path = nullptr;
char *default_path = nullptr;
// Shared by all temporary names and never reset, so a number once tried is not tried again by this
// process, even if no file was made.
unsigned int tmp_counter = 0;

/* A fresh "vizo%d.tmp" name that no file holds yet, in dir (null: the
   current directory). */
std::string next_tmp_name(const char *dir = nullptr)
{
    std::string prefix;
    if (dir != nullptr) {
        prefix = dir;
        if (prefix.empty() || prefix.back() != '/') {
            prefix += '/';
        }
    }
    for (;;) {
        std::string name = prefix + "vizo" + std::to_string(tmp_counter++) + ".tmp";
        if (::access(name.c_str(), F_OK) != 0) {
            return name;
        }
    }
}

int open_redirect(const char *name, int target)
{
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        return -1;
    }
    // When target was closed before, open may return that very descriptor. It is then already in
    // place, and closing it would undo the redirection.
    if (fd != target) {
        if (::dup2(fd, target) < 0) {
            ::close(fd);
            return -1;
        }
        ::close(fd);
    }
    return 0;
}

} // namespace

int archdep_init(int *argc, char **argv)
{
    lib_free(argv0);
    // A private copy, kept for archdep_program_name and archdep_boot_path. "vizo" stands in when
    // the caller passes no program name.
    argv0 = lib_stralloc(*argc > 0 && argv[0] != nullptr ? argv[0] : "vizo");
    archdep_ui_init(*argc, argv);
    return 0;
}

void archdep_shutdown(void)
{
    // The pointers are cleared as well as freed, so a later call rebuilds the cached paths instead
    // of returning freed memory. Pointers handed out earlier by archdep_boot_path and
    // archdep_default_sysfile_pathlist end here.
    lib_free(argv0);
    argv0 = nullptr;
    lib_free(boot_path);
    boot_path = nullptr;
    lib_free(default_path);
    default_path = nullptr;
}

void archdep_startup_log_error(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

char *archdep_program_name(void)
{
    const char *a = argv0 != nullptr ? argv0 : "vizo";
    // "/usr/bin/vizo" gives "vizo"; a name without a slash is copied whole. The caller frees the
    // copy.
    const char *p = std::strrchr(a, '/');
    return lib_stralloc(p != nullptr ? p + 1 : a);
}

const char *archdep_boot_path(void)
{
    // Worked out on the first call and then kept. The string belongs to this file, so callers must
    // not free it.
    if (boot_path == nullptr) {
        char *full = findpath(argv0 != nullptr ? argv0 : "vizo", std::getenv("PATH"), IOUTIL_ACCESS_X_OK);
        if (full == nullptr) {
            /* Not found: the current directory stands in. */
            full = ioutil_current_dir();
            if (full == nullptr) {
                full = lib_stralloc(".");
            }
            boot_path = full;
        } else {
            // Cuts the file name off in place: "/usr/local/bin/vizo" becomes "/usr/local/bin".
            char *slash = std::strrchr(full, '/');
            if (slash != nullptr) {
                *slash = '\0';
            }
            boot_path = full;
        }
    }
    return boot_path;
}

const char *archdep_home_path(void)
{
    return ".";
}

char *archdep_default_resource_file_name(void)
{
    return util_concat(archdep_home_path(), "/.vizo/ridori", nullptr);
}

char *archdep_default_save_resource_file_name(void)
{
    char *dir = util_concat(archdep_home_path(), "/.vizo", nullptr);
    // Makes the folder on demand, open to its owner only, so that the settings file can be created
    // in it.
    if (::access(dir, F_OK) != 0) {
        archdep_mkdir(dir, 0700);
    }
    lib_free(dir);
    return archdep_default_resource_file_name();
}

char *archdep_default_fliplist_file_name(void)
{
    return util_concat(archdep_home_path(), "/.vizo/fliplist-", ARCHDEP_MACHINE_NAME, ".kfl", nullptr);
}

char *archdep_default_autostart_disk_image_file_name(void)
{
    return util_concat(archdep_home_path(), "/.vizo/autostart-", ARCHDEP_MACHINE_NAME, ".d64", nullptr);
}

const char *archdep_default_sysfile_pathlist(const char *emu_id)
{
    // The list is built once and kept until archdep_shutdown, so emu_id counts only on the call
    // that builds it.
    if (default_path == nullptr) {
        const std::string lib = VIZO_INSTALL_PREFIX "/lib/vizo";
        const std::string home = std::string(archdep_home_path()) + "/.vizo";
        const std::string boot = archdep_boot_path();
        std::string p;
        // Each subfolder is listed under the install prefix, then the home path, then the
        // program's folder. With emu_id "C64" and boot path "/opt" the list starts
        // "/usr/local/lib/vizo/C64:./.vizo/C64:/opt/C64:/usr/local/lib/vizo/DRIVES".
        for (const char *sub : { emu_id, "DRIVES", "PRINTER" }) {
            if (!p.empty()) {
                p += ':';
            }
            p += lib + "/" + sub + ":" + home + "/" + sub + ":" + boot + "/" + sub;
        }
        default_path = lib_stralloc(p.c_str());
    }
    return default_path;
}

char *archdep_make_backup_filename(const char *fname)
{
    return util_concat(fname, "~", nullptr);
}

int archdep_path_is_relative(const char *path)
{
    if (path == nullptr) {
        return 0;
    }
    // An empty path counts as relative, a null one does not.
    return *path != '/';
}

int archdep_expand_path(char **return_path, const char *filename)
{
    if (*filename == '/') {
        *return_path = lib_stralloc(filename);
    } else {
        // Only joins the two parts: "a.d64" in "/home" gives "/home/a.d64", and any ".." in the
        // name stays. The caller frees the result in both cases.
        char *cwd = ioutil_current_dir();
        *return_path = util_concat(cwd != nullptr ? cwd : ".", "/", filename, nullptr);
        lib_free(cwd);
    }
    return 0;
}

char *archdep_quote_parameter(const char *name)
{
    return lib_stralloc(name);
}

char *archdep_filename_parameter(const char *name)
{
    return lib_stralloc(name);
}

FILE *archdep_open_default_log_file(void)
{
    return stdout;
}

int archdep_default_logger(const char *level_string, const char *txt)
{
    // The text goes through "%s", so percent signs in a message are printed as they are.
    if (std::fputs(level_string, stdout) == EOF || std::fprintf(stdout, "%s", txt) < 0
        || std::fputc('\n', stdout) == EOF) {
        return -1;
    }
    return 0;
}

/* Host files and folders past 2 GiB, and inode numbers and directory
   positions past 32 bits, need the 64-bit interfaces on 32-bit targets. */
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8, "build with _FILE_OFFSET_BITS=64");

int archdep_stat(const char *file_name, uint64_t *len, unsigned int *isdir)
{
    struct stat st;
    // stat follows symbolic links, so the size and kind are those of the target. On failure both
    // results are set to zero.
    if (::stat(file_name, &st) < 0) {
        *len = 0;
        *isdir = 0;
        return -1;
    }
    *len = static_cast<uint64_t>(st.st_size);
    *isdir = S_ISDIR(st.st_mode) ? 1 : 0;
    return 0;
}

int archdep_file_is_chardev(const char *name)
{
    struct stat st;
    return ::stat(name, &st) == 0 && S_ISCHR(st.st_mode) ? 1 : 0;
}

int archdep_file_is_blockdev(const char *name)
{
    struct stat st;
    return ::stat(name, &st) == 0 && S_ISBLK(st.st_mode) ? 1 : 0;
}

int archdep_file_is_gzip(const char *name)
{
    size_t l = std::strlen(name);
    /* ".gz", ".z", or a three-letter extension whose last letter became "z". */
    if ((l >= 3 && strcasecmp(name + l - 3, ".gz") == 0) || (l >= 2 && strcasecmp(name + l - 2, ".z") == 0)) {
        return 1;
    }
    // "game.d6z" matches here, as does any other three-letter extension ending in z. Only the name
    // is examined, not the contents.
    if (l >= 4 && name[l - 4] == '.' && (name[l - 1] == 'z' || name[l - 1] == 'Z')) {
        return 1;
    }
    return 0;
}

int archdep_file_set_gzip(const char *name)
{
    (void)name;
    return 0;
}

int archdep_mkdir(const char *pathname, int mode)
{
    // The process umask still removes bits from mode. A folder that already exists is reported as
    // an error.
    return ::mkdir(pathname, static_cast<mode_t>(mode));
}

char *archdep_tmpnam(void)
{
    // Only picks a name and creates nothing. The caller frees the string.
    return lib_stralloc(next_tmp_name().c_str());
}

FILE *archdep_mkstemp_fd(char **filename, const char *mode)
{
    return archdep_mkstemp_fd_in(nullptr, filename, mode);
}

FILE *archdep_mkstemp_fd_in(const char *dir, char **filename, const char *mode)
{
    for (int tries = 0; tries < 10000; tries++) {
        std::string name = next_tmp_name(dir);
        // O_EXCL makes the check and the creation one step: if another process takes the name
        // after next_tmp_name looked, open fails with EEXIST and the next number is tried. Other
        // errors, such as a missing folder, would only repeat, so they end the search.
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return nullptr;
        }
        FILE *f = ::fdopen(fd, mode);
        if (f == nullptr) {
            ::close(fd);
            ::unlink(name.c_str());
            return nullptr;
        }
        *filename = lib_stralloc(name.c_str());
        // The caller now owns both the stream and the name, and has to remove the file. On the
        // failure paths *filename is left untouched.
        return f;
    }
    return nullptr;
}

const char *archdep_system_tmp_dir(void)
{
    const char *dir = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

int archdep_num_text_columns(void)
{
    const char *s = std::getenv("COLUMNS");
    // Gives -1 when COLUMNS is unset and 0 when its text does not start with a number.
    return s != nullptr ? static_cast<int>(std::strtol(s, nullptr, 10)) : -1;
}

int archdep_num_text_lines(void)
{
    const char *s = std::getenv("LINES");
    if (s == nullptr) {
        std::printf("No LINES!\n");
        return -1;
    }
    return static_cast<int>(std::strtol(s, nullptr, 10));
}

int archdep_network_init(void)
{
    return 0;
}

void archdep_network_shutdown(void)
{
}

int archdep_spawn(const char *name, char **argv, char **pstdout_redir, const char *stderr_redir)
{
    return archdep_spawn_limited(name, argv, pstdout_redir, stderr_redir, 0);
}

namespace {

/* Whether execvp would find name: a missing program costs no fork. */
bool program_found(const char *name)
{
    // Like execvp, a name with a slash is taken as a path and not searched for along PATH.
    if (std::strchr(name, '/') != nullptr) {
        return ::access(name, X_OK) == 0;
    }
    const char *path = std::getenv("PATH");
    char *full = findpath(name, path != nullptr ? path : "/bin:/usr/bin", IOUTIL_ACCESS_X_OK);
    bool found = full != nullptr;
    lib_free(full);
    return found;
}

/* The child's exit status once it ends; -1 when it died of a signal. */
int exit_status(pid_t child)
{
    int status;
    // A signal caught by this process can interrupt the wait. Trying again keeps the child's
    // status from being lost.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            log_error(LOG_PLAIN, "waitpid() failed: %s", std::strerror(errno));
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int archdep_spawn_limited(const char *name, char **argv, char **pstdout_redir, const char *stderr_redir,
                          unsigned long max_file_size)
{
    // Filled in before the program is looked up, so the caller has a name to free even when 255 is
    // returned.
    if (pstdout_redir != nullptr && *pstdout_redir == nullptr) {
        *pstdout_redir = archdep_tmpnam();
    }
    const char *out = pstdout_redir != nullptr ? *pstdout_redir : nullptr;
    if (!program_found(name)) {
        /* What the child's failed exec would have said. */
        return 255;
    }

    // Empties the stdio buffers before the fork. Text still in them would exist in both processes
    // and be written twice when the child flushes its error message.
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        log_error(LOG_PLAIN, "vfork() failed: %s.", std::strerror(errno));
        return -1;
    }
    if (child == 0) {
        if (out != nullptr && open_redirect(out, STDOUT_FILENO) < 0) {
            log_error(LOG_PLAIN, "freopen(\"%s\") failed: %s.", out, std::strerror(errno));
            std::fflush(nullptr);
            ::_exit(255);
        }
        if (stderr_redir != nullptr && open_redirect(stderr_redir, STDERR_FILENO) < 0) {
            log_error(LOG_PLAIN, "freopen(\"%s\") failed: %s.", stderr_redir, std::strerror(errno));
            std::fflush(nullptr);
            ::_exit(255);
        }
        if (max_file_size != 0) {
            struct rlimit limit;
            // The extra byte tells a full file from one that was cut off: with a limit of 1000, a
            // file of 1000 bytes is complete and one of 1001 went over.
            limit.rlim_cur = limit.rlim_max = (rlim_t)max_file_size + 1;
            // An ignored signal stays ignored across exec. With the default action restored,
            // writing past the limit ends the program instead of just failing the write.
            std::signal(SIGXFSZ, SIG_DFL);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(255);
            }
        }
        ::execvp(name, argv);
        ::_exit(255);
    }
    return exit_status(child);
}

int archdep_spawn_piped(const char *name, char **argv, archdep_output_sink_t out_sink,
                        archdep_output_sink_t err_sink, void *context)
{
    if (!program_found(name)) {
        return 255;
    }
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the new program, while the dup2 copies
    // made in the child stay open. If the program held a read end itself, closing ours would never
    // bring it SIGPIPE.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        return -1;
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return -1;
    }
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        log_error(LOG_PLAIN, "vfork() failed: %s.", std::strerror(errno));
        for (int fd : { out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1] }) {
            ::close(fd);
        }
        return -1;
    }
    if (child == 0) {
        if (::dup2(out_pipe[1], STDOUT_FILENO) < 0 || ::dup2(err_pipe[1], STDERR_FILENO) < 0) {
            ::_exit(255);
        }
        // Ensures that a program writing to a pipe its sink has closed is ended, even if this
        // process ignores SIGPIPE.
        std::signal(SIGPIPE, SIG_DFL);
        ::execvp(name, argv);
        ::_exit(255);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // An fd of -1 marks a finished stream. The parent's write ends are closed by now; with one
    // left open, read would never report the end of the output.
    struct stream {
        int fd;
        archdep_output_sink_t sink;
    } streams[2] = { { out_pipe[0], out_sink }, { err_pipe[0], err_sink } };
    char buf[16384];
    // Both pipes are served together. Reading one to its end first could hang, with the child
    // blocked on the other pipe once that is full.
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        struct pollfd fds[2];
        int n = 0;
        for (const stream &s : streams) {
            if (s.fd >= 0) {
                fds[n].fd = s.fd;
                fds[n].events = POLLIN;
                fds[n].revents = 0;
                n++;
            }
        }
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < n; i++) {
            if (fds[i].revents == 0) {
                continue;
            }
            // Finished streams are left out of fds, so entry 0 may belong to streams[1]. The
            // descriptor, not the index, tells which stream it is.
            stream &s = fds[i].fd == streams[0].fd ? streams[0] : streams[1];
            ssize_t got = ::read(s.fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // Ends the stream at end of file, on a read error or when its sink returns false.
            // Without a sink the data is still read and dropped, so the child does not block.
            if (got <= 0 || (s.sink != nullptr && !s.sink(buf, static_cast<size_t>(got), context))) {
                ::close(s.fd);
                s.fd = -1;
            }
        }
    }
    // Streams are still open here only after poll failed. They are closed before the wait, since a
    // child blocked on a full pipe would never end.
    for (const stream &s : streams) {
        if (s.fd >= 0) {
            ::close(s.fd);
        }
    }
    return exit_status(child);
}
