// Serial endpoint: turns bus traffic into calls on a slot's device callbacks.
#include "attach.h"
#include "lib.h"
#include "log.h"
#include "serial/serial.h"

// Serves bus requests by calling the callbacks of the slot chosen by the low four bits of the
// device number, on the channel in the low four bits of the secondary address. A channel's isopen
// value drives the flow: 0 is closed, 1 collects a name, 2 is open. fsdrive_open sets 1,
// fsdrive_write then gathers bytes, and fsdrive_unlisten has serialcommand perform the real open.
// After that, written bytes go straight to the device.
static log_t fsdrive_log = LOG_DISCARD;

// One buffer serves all units and channels, so only one name can be collected at a time.
static BYTE SerialBuffer[256];
static int SerialPtr;

// Only units 8 to 11 are given a drive; callbacks of other units receive null.
static struct vdrive_s *device_argument(unsigned int unit)
{
    return (unit >= 8 && unit <= 11) ? file_system_get_vdrive(unit) : nullptr;
}

// Acts on the high four bits of the secondary address: 0x60 selects a data transfer, 0xe0 closes
// and 0xf0 opens with the collected name. The result is the low byte of the device's status.
static BYTE serialcommand(unsigned int device, BYTE secondary)
{
    unsigned int unit = device & 15;
    unsigned int channel = secondary & 15;
    serial_t *p = serial_device_get(unit);
    struct vdrive_s *vdrive = device_argument(unit);
    int st = 0;

    if ((secondary & 0xf0) == 0x60) {
        // Data is addressed while the name is still pending: the channel is opened without a name
        // and the collected bytes are sent on as data.
        if (p->isopen[channel] == 1) {
            p->isopen[channel] = 2;
            st = p->openf(vdrive, nullptr, 0, channel, nullptr);
            for (int i = 0; i < SerialPtr; i++) {
                p->putf(vdrive, SerialBuffer[i], channel);
            }
            SerialPtr = 0;
            st &= 0xff;
        }
        if (p->flushf != nullptr) {
            p->flushf(vdrive, channel);
        }
        return (BYTE)st;
    }

    p->nextok[channel] = 0;
    switch (secondary & 0xf0) {
        case 0xe0:
            p->isopen[channel] = 0;
            st = p->closef(vdrive, channel) & 0xff;
            break;
        case 0xf0:
            if (p->isopen[channel] != 0) {
                // The channel is already open and no new fsdrive_open came in between, so the old
                // file is closed before the new open.
                if (p->isopen[channel] == 2) {
                    log_warning(fsdrive_log, "Bogus close?");
                    p->closef(vdrive, channel);
                }
                p->isopen[channel] = 2;
                // The terminator always fits, because fsdrive_write stops collecting at 255 bytes.
                SerialBuffer[SerialPtr] = 0;
                st = p->openf(vdrive, SerialBuffer, (unsigned int)SerialPtr, channel, nullptr)
                     & 0xff;
                SerialPtr = 0;
                // A failed open is undone at once, so the channel counts as closed again.
                if (st != 0) {
                    p->isopen[channel] = 0;
                    p->closef(vdrive, channel);
                    log_error(fsdrive_log, "Cannot open file. Status $%02x.", (unsigned int)st);
                }
            }
            if (p->flushf != nullptr) {
                p->flushf(vdrive, channel);
            }
            break;
        default:
            log_error(fsdrive_log, "Unknown command %02X.", (unsigned int)secondary);
            break;
    }
    return (BYTE)st;
}

void fsdrive_init(void)
{
    fsdrive_log = log_open("FSDrive");
}

// Closes channels in either nonzero state, including those still waiting for their name.
void fsdrive_reset(void)
{
    for (unsigned int unit = 0; unit < 16; unit++) {
        serial_t *p = serial_device_get(unit);
        if (!p->inuse) {
            continue;
        }
        for (unsigned int ch = 0; ch < 16; ch++) {
            if (p->isopen[ch] != 0) {
                p->isopen[ch] = 0;
                p->closef(device_argument(unit), ch);
            }
        }
    }
}

// Only marks the channel as collecting, after closing a file still open on it. No status is
// reported here; the device's openf runs later from serialcommand.
void fsdrive_open(unsigned int device, BYTE secondary, void (*)(BYTE))
{
    unsigned int unit = device & 15;
    unsigned int channel = secondary & 15;
    serial_t *p = serial_device_get(unit);
    if (p->isopen[channel] == 2) {
        p->closef(device_argument(unit), channel);
    }
    p->isopen[channel] = 1;
}

void fsdrive_close(unsigned int device, BYTE secondary, void (*st_func)(BYTE))
{
    st_func(serialcommand(device, secondary));
}

void fsdrive_listentalk(unsigned int device, BYTE secondary, void (*st_func)(BYTE))
{
    unsigned int unit = device & 15;
    st_func(serialcommand(device, secondary));
    serial_t *p = serial_device_get(unit);
    // The listen callback comes after the command's status has been reported, and only for units
    // above 7.
    if (p->listenf != nullptr && unit > 7) {
        p->listenf(device_argument(unit), secondary & 15);
    }
}

void fsdrive_unlisten(unsigned int device, BYTE secondary, void (*st_func)(BYTE))
{
    unsigned int unit = device & 15;
    serial_t *p = serial_device_get(unit);
    // Ending a listen completes a pending open (0xf2, for example) and also runs the command for
    // channel 15, so 0x6f flushes that channel. Other channels just notify the device.
    if ((secondary & 0xf0) == 0xf0 || (secondary & 15) == 15) {
        st_func(serialcommand(device, secondary));
        p->nextok[secondary & 15] = 0;
    } else if (p->listenf != nullptr && unit > 7) {
        p->listenf(device_argument(unit), secondary & 15);
    }
}

void fsdrive_untalk(unsigned int, BYTE, void (*)(BYTE)) {}

void fsdrive_write(unsigned int device, BYTE secondary, BYTE data, void (*st_func)(BYTE))
{
    unsigned int unit = device & 15;
    unsigned int channel = secondary & 15;
    serial_t *p = serial_device_get(unit);
    if (!p->inuse) {
        // An unused slot answers with status 0x83 and the byte is dropped.
        st_func(0x83);
        return;
    }
    if (p->isopen[channel] == 1) {
        // Name bytes beyond 255 are discarded silently, and no status is given while collecting.
        if (SerialPtr < 255) {
            SerialBuffer[SerialPtr++] = data;
        }
        return;
    }
    st_func((BYTE)(p->putf(device_argument(unit), data, channel) & 0xff));
}

// The device stores the byte in the slot's nextbyte entry. Its status goes to st_func before the
// byte is returned.
BYTE fsdrive_read(unsigned int device, BYTE secondary, void (*st_func)(BYTE))
{
    unsigned int unit = device & 15;
    unsigned int channel = secondary & 15;
    serial_t *p = serial_device_get(unit);
    int st = p->getf(device_argument(unit), &p->nextbyte[channel], channel);
    p->nextok[channel] = 0;
    st_func((BYTE)(st & 0xff));
    return p->nextbyte[channel];
}
