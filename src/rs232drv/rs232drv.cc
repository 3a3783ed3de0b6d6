/*
 * rs232drv.cc - the host serial driver layer. The handheld has no serial
 * devices: the built-in back end opens nothing.
 */
#include "rs232drv/rs232drv.h"

namespace {

// Every open reports -1. Callers such as the user-port code keep that value as their descriptor
// and test it with fd >= 0 before any transfer.
int none_open(int device)
{
    (void)device;
    return -1;
}

void none_close(int fd)
{
    (void)fd;
}

int none_putc(int fd, BYTE b)
{
    (void)fd; (void)b;
    return -1;
}

// The byte behind b is left untouched, so a caller may use it only after a result of 0.
int none_getc(int fd, BYTE *b)
{
    (void)fd; (void)b;
    return -1;
}

int none_set_status(int fd, int status)
{
    (void)fd; (void)status;
    return -1;
}

int none_get_status(int fd)
{
    (void)fd;
    return 0;
}

void none_set_bps(int fd, unsigned int bps)
{
    (void)fd; (void)bps;
}

const rs232drv_backend_t no_devices = { none_open, none_close, none_putc, none_getc,
                                        none_set_status, none_get_status, none_set_bps };
// Never null, which is why the wrappers below dispatch without a check.
const rs232drv_backend_t *backend = &no_devices;

} // namespace

// Only the pointer is kept, so the table must outlive its use. Descriptors opened through the
// previous table are not closed here.
void rs232drv_set_backend(const rs232drv_backend_t *b)
{
    backend = b != nullptr ? b : &no_devices;
}

void rs232drv_init(void)
{
}

void rs232drv_reset(void)
{
}

int rs232drv_open(int device)
{
    return backend->open(device);
}

void rs232drv_close(int fd)
{
    backend->close(fd);
}

int rs232drv_putc(int fd, BYTE b)
{
    return backend->putc(fd, b);
}

int rs232drv_getc(int fd, BYTE *b)
{
    return backend->getc(fd, b);
}

int rs232drv_set_status(int fd, int status)
{
    return backend->set_status(fd, status);
}

int rs232drv_get_status(int fd)
{
    return backend->get_status(fd);
}

void rs232drv_set_bps(int fd, unsigned int bps)
{
    backend->set_bps(fd, bps);
}

// Nothing is registered; 0 reports success to the start-up sequence.
int rs232drv_resources_init(void)
{
    return 0;
}

int rs232drv_cmdline_options_init(void)
{
    return 0;
}

void rs232drv_resources_shutdown(void)
{
}
