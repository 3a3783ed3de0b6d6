/*
 * log.cc - named log channels.
 */
#include "log.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "arch/unix/archdep.h"
#include "cmdline.h"
#include "lib.h"
#include "resources.h"
#include "translate.h"
#include "util.h"

namespace {

// Names indexed by log_t. A null entry is a closed channel whose slot log_open may hand out again,
// so a log_t stays valid only until its log_close.
char **logs = nullptr;
int num_logs = 0;
FILE *log_file = nullptr;
// True only for a stream opened by fopen in log_file_open; stdout, the default log file and a
// stream given to log_init_with_fd are dropped without fclose.
bool log_file_owned = false;
char *log_file_name = nullptr;
int log_enabled = 1;
// Keeps LogFileName changes made before log_init from opening a file; log_init then opens the name
// in force.
bool log_initialised = false;

const char *const level_strings[3] = { "", "Warning - ", "Error - " };

/* Lines kept while the log is held, written or dropped on release. */
struct held_line {
    log_t log;
    unsigned int level;
    std::string text;
};
bool holding = false;
std::vector<held_line> held;

void log_file_close(void)
{
    if (log_file != nullptr && log_file_owned) {
        std::fclose(log_file);
    }
    log_file = nullptr;
    log_file_owned = false;
}

void log_file_open(void)
{
    log_file_close();
    if (log_file_name == nullptr || *log_file_name == '\0') {
        log_file = archdep_open_default_log_file();
        return;
    }
    if (std::strcmp(log_file_name, "-") == 0) {
        log_file = stdout;
    } else {
        log_file = std::fopen(log_file_name, "w");
        log_file_owned = log_file != nullptr;
    }
    if (log_file != nullptr) {
        std::setvbuf(log_file, nullptr, _IONBF, 0);
    }
}

int set_log_file_name(const char *val, void *param)
{
    (void)param;
    // Reopening uses mode "w" and empties the file, so it is skipped when util_string_set returns
    // a negative value.
    if (util_string_set(&log_file_name, val) < 0) {
        return 0;
    }
    if (log_initialised) {
        log_file_open();
    }
    return 0;
}

const resource_string_t resources_string[] = {
    { "LogFileName", "", RES_EVENT_NO, nullptr, &log_file_name, set_log_file_name, nullptr },
    RESOURCE_STRING_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-logfile", SET_RESOURCE, 1, nullptr, nullptr, "LogFileName", nullptr,
      USE_PARAM_ID, USE_DESCRIPTION_ID, IDCLS_P_NAME, IDCLS_SPECIFY_LOG_FILE_NAME, nullptr, nullptr },
    CMDLINE_LIST_END
};

// Common end of the four print functions and of log_release. Returns 0 on success or when logging
// is off, -1 for a discarded line, a bad channel or a write error. The order of the checks
// matters: a held line is accepted without looking at its channel, which is tested when
// log_release replays it.
int log_helper(log_t log, unsigned int level, const char *format, va_list ap)
{
    if (!log_enabled) {
        return 0;
    }
    if (log == LOG_DISCARD) {
        return -1;
    }
    if (holding) {
        // The text is formatted now because the arguments behind ap do not outlive the call.
        char *text = lib_mvsprintf(format, ap);
        held.push_back({ log, level, text });
        lib_free(text);
        return 0;
    }
    const char *name = nullptr;
    if (log != LOG_PLAIN) {
        if (log < 0 || log >= num_logs || logs[log] == nullptr) {
            return -1;
        }
        name = logs[log];
    }
    char *prefix;
    if (name == nullptr || *name == '\0') {
        prefix = lib_stralloc("");
    } else {
        prefix = lib_msprintf("%s: %s", name, level_strings[level]);
    }

    int rc = 0;
    if (log_file != nullptr) {
        if (std::fputs(prefix, log_file) == EOF || std::vfprintf(log_file, format, ap) < 0
            || std::fputc('\n', log_file) == EOF) {
            rc = -1;
        }
        /* Each line reaches the stream at once, also through a pipe. */
        std::fflush(log_file);
    } else {
        char *text = lib_mvsprintf(format, ap);
        char *piece = text;
        // The default logger gets one line at a time, with the prefix left off empty ones:
        // "a\n\nb" on channel X gives "X: a", an empty line and "X: b".
        for (;;) {
            char *nl = std::strchr(piece, '\n');
            if (nl != nullptr) {
                *nl = '\0';
            }
            if (archdep_default_logger(*piece != '\0' ? prefix : "", piece) < 0) {
                rc = -1;
                break;
            }
            if (nl == nullptr) {
                break;
            }
            piece = nl + 1;
        }
        lib_free(text);
        std::fflush(stdout);
    }
    lib_free(prefix);
    return rc;
}

} // namespace

int log_resources_init(void)
{
    return resources_register_string(resources_string);
}

void log_resources_shutdown(void)
{
    lib_free(log_file_name);
    log_file_name = nullptr;
}

int log_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

int log_init_with_fd(FILE *f)
{
    if (f == nullptr) {
        return -1;
    }
    log_file_close();
    log_file = f;
    log_initialised = true;
    return 0;
}

int log_init(void)
{
    log_initialised = true;
    log_file_open();
    // Without a file the default logger still takes the lines, so main_program reports a -1 and
    // carries on.
    return log_file == nullptr ? -1 : 0;
}

void log_enable(int on)
{
    log_enabled = on;
}

// Takes the first closed slot or grows the table by one. With channels 0 to 2 in the table and 1
// closed, the result is 1; with none closed it is 3. Duplicate names are not looked for and get
// separate channels.
log_t log_open(const char *name)
{
    int i;
    for (i = 0; i < num_logs; i++) {
        if (logs[i] == nullptr) {
            break;
        }
    }
    if (i == num_logs) {
        logs = static_cast<char **>(lib_realloc(logs, sizeof(char *) * static_cast<size_t>(num_logs + 1)));
        num_logs++;
    }
    logs[i] = lib_stralloc(name);
    return i;
}

int log_close(log_t log)
{
    if (log < 0 || log >= num_logs || logs[log] == nullptr) {
        return -1;
    }
    lib_free(logs[log]);
    // The slot stays, so the numbers of the other channels do not shift.
    logs[log] = nullptr;
    return 0;
}

void log_close_all(void)
{
    for (int i = 0; i < num_logs; i++) {
        log_close(i);
    }
    lib_free(logs);
    logs = nullptr;
    num_logs = 0;
}

void log_hold(void)
{
    holding = true;
}

static int log_helper_text(log_t log, unsigned int level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = log_helper(log, level, format, ap);
    va_end(ap);
    return rc;
}

char *log_release(bool write)
{
    // Must be off before the replay, or log_helper would keep the lines again.
    holding = false;
    const char *last_error = nullptr;
    std::vector<held_line> lines;
    // Empties the shared list for the next hold. last_error points into these strings, so lines
    // has to live until the copy at the end.
    lines.swap(held);
    for (const held_line &l : lines) {
        if (l.level == 2) {
            last_error = l.text.c_str();
        }
        if (write) {
            // The text is already formatted; going through "%s" prints a percent sign in it as it
            // is.
            log_helper_text(l.log, l.level, "%s", l.text.c_str());
        }
    }
    return last_error != nullptr ? lib_stralloc(last_error) : nullptr;
}

int log_message(log_t log, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = log_helper(log, 0, format, ap);
    va_end(ap);
    return rc;
}

int log_warning(log_t log, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = log_helper(log, 1, format, ap);
    va_end(ap);
    return rc;
}

int log_error(log_t log, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = log_helper(log, 2, format, ap);
    va_end(ap);
    return rc;
}

int log_debug(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = log_helper(LOG_PLAIN, 0, format, ap);
    va_end(ap);
    return rc;
}
