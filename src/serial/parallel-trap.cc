// IEEE-488 endpoint: bus bytes from the handshake machine turned into calls
// on a slot's device callbacks, with one byte of look-ahead for a talker.
#include "attach.h"
#include "drive/drive.h"
#include "drive/ieee/ieee.h"
#include "log.h"
#include "serial/serial.h"

// Turns IEEE-488 bus bytes into callback calls on the device slots. Command bytes enter through
// parallel_trap_attention, which latches a device byte and a secondary byte; the send and receive
// functions use these two to pick slot and channel. Bytes sent after a 0xf0 secondary gather in
// SerialBuffer as a file name, and the unlisten byte 0x3f then makes parallelcommand open the
// channel with it. Results carry a status with the device byte shifted above it.
static BYTE SerialBuffer[256];
static int SerialPtr;
static BYTE TrapDevice;
static BYTE TrapSecondary;
static void (*eof_callback_func)(void);
static void (*attention_callback_func)(void);

// Units outside 8 to 11 get null, so a callback for unit 4, say, must not rely on this argument.
static struct vdrive_s *device_argument(unsigned int unit)
{
    return (unit >= 8 && unit <= 11) ? file_system_get_vdrive(unit) : nullptr;
}

/* A true drive on units 8-11 answers on the bus itself: a serial-bus one
   that closed the serial gate, or an enabled IEEE-488 drive (the dual
   drives in slot 0 also answer as unit 9). */
static bool truedrive_owns(unsigned int unit)
{
    if (unit < 8 || unit > 11) {
        return false;
    }
    if (!serial_trap_serves_unit(unit)) {
        return true;
    }
    const drive_context_t *slot = drive_context[unit - 8];
    if (slot != nullptr && slot->drive->enable && ieee_drive_is_family(slot->drive->type)) {
        return true;
    }
    const drive_context_t *dual = drive_context[0];
    return unit == 9 && dual != nullptr && dual->drive->enable && drive_check_dual(dual->drive->type);
}

void parallel_trap_eof_callback_set(void (*func)(void))
{
    eof_callback_func = func;
}

void parallel_trap_attention_callback_set(void (*func)(void))
{
    attention_callback_func = func;
}

// The byte and its status stay in the slot until a call with fake equal to zero consumes them, so
// repeated peeks do not advance the device.
int parallel_trap_receivebyte(BYTE *data, int fake)
{
    unsigned int unit = TrapDevice & 15;
    unsigned int channel = TrapSecondary & 15;
    if (truedrive_owns(unit)) {
        return 0x83;
    }
    serial_t *p = serial_device_get(unit);
    if (!p->inuse) {
        return 0x83 | (TrapDevice << 8);
    }
    if (!p->lastok[channel]) {
        // The status is stored with the byte, so the call that consumes the byte returns the same
        // status as an earlier peek.
        p->lastst[channel] = p->getf(device_argument(unit), &p->lastbyte[channel], channel);
        p->lastok[channel] = 1;
    }
    *data = p->lastbyte[channel];
    int st = p->lastst[channel];
    if (!fake) {
        p->lastok[channel] = 0;
    }
    if ((st & 0x40) && eof_callback_func != nullptr) {
        eof_callback_func();
    }
    return st | (TrapDevice << 8);
}

// Runs the latched secondary: 0x60 uses a channel for data, 0xe0 closes it and 0xf0 opens it with
// the collected name.
static int parallelcommand(void)
{
    unsigned int unit = TrapDevice & 15;
    unsigned int channel = TrapSecondary & 15;
    if (truedrive_owns(unit)) {
        return 0x83;
    }
    serial_t *p = serial_device_get(unit);
    if (!p->inuse) {
        return 0;
    }
    struct vdrive_s *vdrive = device_argument(unit);
    int st = 0;

    if ((TrapSecondary & 0xf0) == 0x60) {
        // A data secondary on a closed channel opens it without a name. Bytes still waiting in
        // SerialBuffer become its first data, and the count is reset so they do not turn up in a
        // later name.
        if (p->isopen[channel] == 0) {
            p->isopen[channel] = 2;
            st = p->openf(vdrive, nullptr, 0, channel, nullptr);
            for (int i = 0; i < SerialPtr; i++) {
                p->putf(vdrive, SerialBuffer[i], channel);
            }
            SerialPtr = 0;
        }
        if (p->flushf != nullptr) {
            p->flushf(vdrive, channel);
        }
        if (st == 0 && (TrapDevice & 0xf0) == 0x40) {
            BYTE b;
            // Peeking shows a talker's error as soon as it is addressed. With device 0x48 and end
            // status 0x40 the call returns 0x4840, which the mask reduces to 0; the byte stays
            // stored, so the real read still reports the end.
            st = parallel_trap_receivebyte(&b, 1) & 0xbf & 0xff;
        }
        return st;
    }

    // Opening or closing drops the look-ahead, otherwise the next talk could return a byte of the
    // earlier file.
    p->nextok[channel] = 0;
    p->lastok[channel] = 0;
    switch (TrapSecondary & 0xf0) {
        case 0xe0:
            p->isopen[channel] = 0;
            st = p->closef(vdrive, channel);
            break;
        case 0xf0:
            if (p->isopen[channel] != 0) {
                if (p->isopen[channel] == 2) {
                    log_warning(LOG_PLAIN, "Bogus close?");
                    p->closef(vdrive, channel);
                }
                p->isopen[channel] = 2;
                // parallel_trap_sendbyte stops at 255 bytes, so the terminator always has a place
                // at index 255 or below.
                SerialBuffer[SerialPtr] = 0;
                st = p->openf(vdrive, SerialBuffer, (unsigned int)SerialPtr, channel, nullptr);
                SerialPtr = 0;
                if (st != 0) {
                    // After a failed open the channel counts as closed again, so a later data
                    // secondary tries a fresh open.
                    p->isopen[channel] = 0;
                    p->closef(vdrive, channel);
                    log_error(LOG_PLAIN, "Cannot open file. Status $%02x.", (unsigned int)st);
                }
            }
            if (p->flushf != nullptr) {
                p->flushf(vdrive, channel);
            }
            break;
        default:
            log_error(LOG_PLAIN, "Unknown command %02X.", (unsigned int)TrapSecondary);
            break;
    }
    return st;
}

int parallel_trap_attention(int b)
{
    int st = 0;
    if (b == 0x3f) {
        // Unlisten has work to do after a name, or on channel 15. With secondary 0x6f it takes the
        // data branch of parallelcommand, which leads to flushf.
        if ((TrapSecondary & 0xf0) == 0xf0 || (TrapSecondary & 15) == 15) {
            st = parallelcommand();
        }
    } else {
        switch (b & 0xf0) {
            case 0x20:
            case 0x40:
                TrapDevice = (BYTE)b;
                break;
            case 0x60:
            case 0xe0:
                TrapSecondary = (BYTE)b;
                st = parallelcommand();
                break;
            case 0xf0: {
                TrapSecondary = (BYTE)b;
                serial_t *p = serial_device_get(TrapDevice & 15);
                unsigned int channel = (unsigned int)b & 15;
                // A new open on a channel in use closes the old file first. State 1 then makes
                // parallel_trap_sendbyte collect a name instead of calling putf; the open itself
                // waits for unlisten.
                if (p->inuse && p->isopen[channel] == 2) {
                    p->closef(device_argument(TrapDevice & 15), channel);
                }
                p->isopen[channel] = 1;
                break;
            }
            default:
                break;
        }
    }

    // Read after the switch, so a listen or talk byte is checked against the unit it has just
    // addressed.
    unsigned int unit = TrapDevice & 15;
    serial_t *p = serial_device_get(unit);
    if (!p->inuse) {
        st |= 0x80;
    }
    bool hooked = b == 0x3f || (b & 0xf0) == 0x20 || (b & 0xf0) == 0x40 || (b & 0xf0) == 0x60;
    if (hooked && p->inuse && p->listenf != nullptr && unit > 7) {
        p->listenf(device_argument(unit), TrapSecondary & 15);
    }
    // The latched bytes are cleared only after parallelcommand and listenf have used them. The
    // device part of the result is then 0.
    if (b == 0x3f || b == 0x5f) {
        TrapDevice = 0;
        TrapSecondary = 0;
    }
    if (attention_callback_func != nullptr) {
        attention_callback_func();
    }
    return st | (TrapDevice << 8);
}

int parallel_trap_sendbyte(BYTE data)
{
    unsigned int unit = TrapDevice & 15;
    unsigned int channel = TrapSecondary & 15;
    if (truedrive_owns(unit)) {
        return 0x83;
    }
    serial_t *p = serial_device_get(unit);
    if (!p->inuse) {
        return 0x83 | (TrapDevice << 8);
    }
    int st = 0;
    if (p->isopen[channel] == 1) {
        // Name bytes beyond the 255th are dropped with status 0.
        if (SerialPtr < 255) {
            SerialBuffer[SerialPtr++] = data;
        }
    } else {
        st = p->putf(device_argument(unit), data, channel);
    }
    return st | (TrapDevice << 8);
}
