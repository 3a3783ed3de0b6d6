// Real-drive link: bus operations of a kind-2 unit passed one to one to the
// OpenCBM library, loaded at run time from "libopencbm.so".  The link enables
// only when every entry point resolved, so no call goes through a missing one.
#include <cstdint>

#include "arch/unix/archdep.h"
#include "log.h"
#include "serial/serial.h"
#include "vsync.h"

// Loads OpenCBM, opens its driver and carries bus operations to a drive on the host cable. The
// library handle, the function table, the driver handle and the state flags are shared by all
// functions here. serial_realdevice_enable loads the library if needed, checks that its symbols
// are complete and opens the driver; serial_realdevice_disable closes the driver and then unloads.
// The bus operations call through the table unchecked, so they need an enabled link. Just the byte
// read and write report a status through st_func.
log_t realdevice_log = LOG_DISCARD;

namespace {

typedef intptr_t cbm_handle_t;

// The signatures must match the library's own, because the cast in resolve leaves the compiler
// nothing to check them against.
struct opencbmlib_t {
    int (*p_cbm_driver_open)(cbm_handle_t *, int);
    void (*p_cbm_driver_close)(cbm_handle_t);
    const char *(*p_cbm_get_driver_name)(int);
    int (*p_cbm_listen)(cbm_handle_t, unsigned char, unsigned char);
    int (*p_cbm_talk)(cbm_handle_t, unsigned char, unsigned char);
    int (*p_cbm_open)(cbm_handle_t, unsigned char, unsigned char, const void *, size_t);
    int (*p_cbm_close)(cbm_handle_t, unsigned char, unsigned char);
    int (*p_cbm_raw_read)(cbm_handle_t, void *, size_t);
    int (*p_cbm_raw_write)(cbm_handle_t, const void *, size_t);
    int (*p_cbm_unlisten)(cbm_handle_t);
    int (*p_cbm_untalk)(cbm_handle_t);
    int (*p_cbm_get_eoi)(cbm_handle_t);
    int (*p_cbm_reset)(cbm_handle_t);
};

opencbmlib_t opencbmlib;
void *opencbm_so = nullptr;
// True after a load in which no symbol was missing; a loaded library alone does not imply it.
bool opencbm_complete = false;

bool realdevice_available = false;
// True while the driver is open, which is when realdevice_fd may be used.
bool realdevice_enabled = false;
cbm_handle_t realdevice_fd = 0;

const char opencbm_name[] = "libopencbm.so";

// F is deduced from the table slot, so the symbol is cast to exactly that slot's type. A miss does
// not stop the loading, so the log names each missing symbol.
template <class F>
void resolve(F *slot, const char *name)
{
    *slot = reinterpret_cast<F>(vizo_dynlib_symbol(opencbm_so, name));
    if (*slot == nullptr) {
        log_debug("symbol %s failed!", name);
        opencbm_complete = false;
    }
}

// Calls through the table, so it has to run before opencbmlib_close empties it.
const char *driver_name(void)
{
    const char *n = opencbmlib.p_cbm_get_driver_name(0);
    return n != nullptr ? n : "?";
}

/* The setting may enable the link before the bus is initialised. */
void open_log(void)
{
    if (realdevice_log == LOG_DISCARD) {
        realdevice_log = log_open("Real Device");
    }
}

} // namespace

// Returns 0 once the library is loaded, even if symbols are missing; callers must look at
// opencbm_complete for that. A second call keeps the earlier result.
int opencbmlib_open(void)
{
    if (opencbm_so != nullptr) {
        return 0;
    }
    opencbm_so = vizo_dynlib_open(opencbm_name);
    if (opencbm_so == nullptr) {
        log_debug("opening dynamic library %s failed!", opencbm_name);
        return -1;
    }
    // Set before the resolve calls, since each of them can only clear it.
    opencbm_complete = true;
    resolve(&opencbmlib.p_cbm_driver_open, "cbm_driver_open");
    resolve(&opencbmlib.p_cbm_driver_close, "cbm_driver_close");
    resolve(&opencbmlib.p_cbm_get_driver_name, "cbm_get_driver_name");
    resolve(&opencbmlib.p_cbm_listen, "cbm_listen");
    resolve(&opencbmlib.p_cbm_talk, "cbm_talk");
    resolve(&opencbmlib.p_cbm_open, "cbm_open");
    resolve(&opencbmlib.p_cbm_close, "cbm_close");
    resolve(&opencbmlib.p_cbm_raw_read, "cbm_raw_read");
    resolve(&opencbmlib.p_cbm_raw_write, "cbm_raw_write");
    resolve(&opencbmlib.p_cbm_unlisten, "cbm_unlisten");
    resolve(&opencbmlib.p_cbm_untalk, "cbm_untalk");
    resolve(&opencbmlib.p_cbm_get_eoi, "cbm_get_eoi");
    resolve(&opencbmlib.p_cbm_reset, "cbm_reset");
    log_debug("sucessfully loaded %s", opencbm_name);
    return 0;
}

void opencbmlib_close(void)
{
    if (opencbm_so != nullptr && vizo_dynlib_close(opencbm_so) != 0) {
        log_debug("closing dynamic library %s failed!", opencbm_name);
    }
    // The state is reset even if unloading failed, so the next opencbmlib_open loads and resolves
    // everything again.
    opencbm_so = nullptr;
    opencbm_complete = false;
    opencbmlib = opencbmlib_t();
}

int opencbmlib_is_available(void)
{
    return opencbm_so != nullptr;
}

void realdevice_init(void)
{
    open_log();
    realdevice_available = opencbmlib_open() == 0;
}

int serial_realdevice_enable(void)
{
    open_log();
    if (opencbmlib_open() < 0 && !realdevice_available) {
        log_message(realdevice_log, "Real device emulation is not available!");
        return -1;
    }
    // An incomplete library is unloaded here, so a later attempt starts with a new load instead of
    // finding the old handle.
    if (!opencbm_complete) {
        log_message(realdevice_log, "Real device emulation is not available!");
        opencbmlib_close();
        realdevice_available = false;
        return -1;
    }
    realdevice_available = true;
    // A second enable must not open the driver again, as that would overwrite the handle in use.
    if (realdevice_enabled) {
        return 0;
    }
    // On failure the library stays loaded, so driver_name works here and the next attempt needs
    // just the driver.
    if (opencbmlib.p_cbm_driver_open(&realdevice_fd, 0) != 0) {
        log_message(realdevice_log, "Cannot open %s, realdevice not available!", driver_name());
        return -1;
    }
    realdevice_enabled = true;
    log_message(realdevice_log, "%s opened.", driver_name());
    return 0;
}

// Closing the driver and logging its name both go through the table, so unloading comes last.
void serial_realdevice_disable(void)
{
    if (realdevice_enabled) {
        opencbmlib.p_cbm_driver_close(realdevice_fd);
        log_message(realdevice_log, "%s closed.", driver_name());
        realdevice_enabled = false;
    }
    opencbmlib_close();
    realdevice_available = false;
}

void realdevice_reset(void)
{
    if (realdevice_enabled) {
        opencbmlib.p_cbm_reset(realdevice_fd);
    }
}

/* The bus operations; a unit of kind 2 reaches them only while enabled. */

void realdevice_open(unsigned int device, BYTE secondary, void (*)(BYTE))
{
    vsync_suspend_speed_eval();
    // No name is passed here: its bytes follow through realdevice_write and end with an unlisten.
    // The masks leave the plain numbers, so secondary 0xf2 becomes channel 2.
    opencbmlib.p_cbm_open(realdevice_fd, (unsigned char)(device & 0x0f),
                          (unsigned char)(secondary & 0x0f), nullptr, 0);
}

void realdevice_close(unsigned int device, BYTE secondary, void (*)(BYTE))
{
    vsync_suspend_speed_eval();
    opencbmlib.p_cbm_close(realdevice_fd, (unsigned char)(device & 0x0f),
                           (unsigned char)(secondary & 0x0f));
}

void realdevice_listen(unsigned int device, BYTE secondary, void (*)(BYTE))
{
    vsync_suspend_speed_eval();
    // The device byte arrives with its command bits, so 0x28 is reduced to unit 8.
    opencbmlib.p_cbm_listen(realdevice_fd, (unsigned char)(device & 0x0f),
                            (unsigned char)(secondary & 0x0f));
}

void realdevice_talk(unsigned int device, BYTE secondary, void (*)(BYTE))
{
    vsync_suspend_speed_eval();
    opencbmlib.p_cbm_talk(realdevice_fd, (unsigned char)(device & 0x0f),
                          (unsigned char)(secondary & 0x0f));
}

void realdevice_unlisten(void (*)(BYTE))
{
    vsync_suspend_speed_eval();
    opencbmlib.p_cbm_unlisten(realdevice_fd);
}

void realdevice_untalk(void (*)(BYTE))
{
    vsync_suspend_speed_eval();
    opencbmlib.p_cbm_untalk(realdevice_fd);
}

void realdevice_write(BYTE data, void (*st_func)(BYTE))
{
    vsync_suspend_speed_eval();
    // Anything but exactly one byte written counts as a failure and reports 0x83.
    st_func(opencbmlib.p_cbm_raw_write(realdevice_fd, &data, 1) == 1 ? 0 : 0x83);
}

BYTE realdevice_read(void (*st_func)(BYTE))
{
    vsync_suspend_speed_eval();
    BYTE data = 0;
    // A failed read returns 0 with status 2. The end signal is asked for after the read and added
    // as 0x40, so a good last byte reports 0x40.
    BYTE st = opencbmlib.p_cbm_raw_read(realdevice_fd, &data, 1) == 1 ? 0 : 2;
    if (opencbmlib.p_cbm_get_eoi(realdevice_fd)) {
        st |= 0x40;
    }
    st_func(st);
    return data;
}

int realdevice_is_enabled(void)
{
    return realdevice_enabled ? 1 : 0;
}
