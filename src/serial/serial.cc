// Bus device slots: registration of the devices that answer on units 0-15.
#include "serial/serial.h"

#include "lib.h"
#include "log.h"

// Holds one slot for each of the sixteen units and fills it with a device's callbacks.
// machine_bus_init must run first: it installs default callbacks, so an empty slot can still be
// called. Attaching replaces the callbacks and marks the slot in use; detaching clears that mark
// and the name but leaves the callbacks in place.
static serial_t serialdevices[16];

// There is no range check, so the unit must be 0 to 15; callers holding a bus byte mask it with 15
// first.
serial_t *serial_device_get(unsigned int unit)
{
    return &serialdevices[unit];
}

unsigned int serial_device_type_get(unsigned int unit)
{
    return serialdevices[unit & 15].device;
}

void serial_device_type_set(unsigned int type, unsigned int unit)
{
    serialdevices[unit & 15].device = type;
}

// The defaults answer 0x80, the same status the traps give for an absent device.
static int serial_default_get(struct vdrive_s *, BYTE *, unsigned int)
{
    return 0x80;
}

static int serial_default_put(struct vdrive_s *, BYTE, unsigned int)
{
    return 0x80;
}

static int serial_default_open(struct vdrive_s *, const BYTE *, unsigned int, unsigned int,
                               struct cbmdos_cmd_parse_s *)
{
    return 0x80;
}

static int serial_default_close(struct vdrive_s *, unsigned int)
{
    return 0x80;
}

void machine_bus_init(void)
{
    for (unsigned int i = 0; i < 16; i++) {
        serial_t *p = &serialdevices[i];
        p->inuse = 0;
        p->getf = serial_default_get;
        p->putf = serial_default_put;
        p->openf = serial_default_open;
        p->closef = serial_default_close;
        // These two callbacks are optional, and null means the device has none.
        p->flushf = nullptr;
        p->listenf = nullptr;
    }
}

int machine_bus_device_attach(unsigned int unit, const char *name, serial_getf_t getf,
                              serial_putf_t putf, serial_openf_t openf, serial_closef_t closef,
                              serial_flushf_t flushf, serial_listenf_t listenf)
{
    if (unit > 15) {
        return 1;
    }
    serial_t *p = &serialdevices[unit];
    // The old device is detached first, which releases its name before the slot is filled again.
    if (p->inuse) {
        machine_bus_device_detach(unit);
    }
    p->getf = getf;
    p->putf = putf;
    p->openf = openf;
    p->closef = closef;
    p->flushf = flushf;
    p->listenf = listenf;
    p->inuse = 1;
    lib_free(p->name);
    p->name = lib_stralloc(name);
    // A new device starts with its channels closed.
    for (unsigned int i = 0; i < 16; i++) {
        p->isopen[i] = 0;
        p->nextok[i] = 0;
    }
    return 0;
}

int machine_bus_device_detach(unsigned int unit)
{
    if (unit > 15) {
        log_error(LOG_PLAIN, "Illegal device number %d.", (int)unit);
        return -1;
    }
    serial_t *p = &serialdevices[unit];
    // Detaching an empty slot succeeds, so serial_shutdown can simply walk all units.
    if (p->inuse) {
        p->inuse = 0;
        lib_free(p->name);
        p->name = nullptr;
    }
    return 0;
}

void serial_shutdown(void)
{
    for (unsigned int i = 0; i < 16; i++) {
        machine_bus_device_detach(i);
    }
}

