/*
 * signals.cc - signal handlers.
 *
 * SIGINT, SIGTERM and the hang-up style signals are only recorded here;
 * signals_check(), called at a safe point of the main loop, logs them and
 * exits through the orderly shut-down, with status 0 after SIGINT and
 * SIGTERM and 255 after the others.  A loop that never reaches a safe
 * point is ended from a SIGALRM two seconds later, the same way.  After a fault (SIGSEGV, SIGBUS,
 * SIGILL, SIGFPE) memory can no longer be trusted: the message is written
 * and the process ends at once, so no media is written back.
 */
#include "arch/unix/archdep.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "log.h"
#include "monitor/monitor.h"

volatile int signals_pending = 0;

namespace {

struct sigaction old_int_handler;
bool old_int_saved = false;

void record_handler(int signo)
{
    signals_pending = signo;
    ::alarm(2);
}

void late_handler(int signo)
{
    (void)signo;
    signals_check();
}

void fault_handler(int signo)
{
    /* Only async-signal-safe calls here. */
    char msg[40] = "Received signal ";
    size_t n = std::strlen(msg);
    char digits[12];
    int d = 0;
    unsigned int v = static_cast<unsigned int>(signo);
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && d < 11);
    while (d > 0) {
        msg[n++] = digits[--d];
    }
    msg[n++] = '.';
    msg[n++] = '\n';
    ssize_t ignored = ::write(STDOUT_FILENO, msg, n);
    (void)ignored;
    ::_exit(255);
}

void install(int signo, void (*handler)(int))
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signo, &sa, nullptr);
}

void abort_handler(int signo)
{
    (void)signo;
    monitor_abort();
}

} // namespace

void signals_init(int do_core_dumps)
{
    install(SIGINT, record_handler);
    install(SIGTERM, record_handler);
    install(SIGALRM, late_handler);
    if (!do_core_dumps) {
        install(SIGHUP, record_handler);
        install(SIGQUIT, record_handler);
        install(SIGPIPE, record_handler);
        install(SIGSEGV, fault_handler);
        install(SIGILL, fault_handler);
        install(SIGBUS, fault_handler);
        install(SIGFPE, fault_handler);
    }
}

void signals_check(void)
{
    int signo = signals_pending;
    if (signo == 0) {
        return;
    }
    signals_pending = 0;
    ::alarm(0);
    log_message(LOG_PLAIN, "Received signal %d.", signo);
    /* Ctrl-C and a polite kill ask for the end: after the orderly shut-down
       that is a success.  The others end the run as a failure. */
    std::exit(signo == SIGINT || signo == SIGTERM ? 0 : -1);
}

void signals_abort_set(void)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = abort_handler;
    sigemptyset(&sa.sa_mask);
    old_int_saved = sigaction(SIGINT, &sa, &old_int_handler) == 0;
}

void signals_abort_unset(void)
{
    if (old_int_saved) {
        sigaction(SIGINT, &old_int_handler, nullptr);
        old_int_saved = false;
    }
}
