/*
 * tpicore.cc - machine-independent 6525 TPI core.
 */
#include "core/tpicore.h"

#include <cstring>

#include "lib.h"
#include "snapshot.h"

// Models the registers, interrupt logic and handshake lines of a 6525 for an owner that supplies
// the pin callbacks. Port accesses go out through those callbacks, while changes on the interrupt
// inputs set bits in the port C register and compete for AIR, the active interrupt. An input
// raises a request, reading AIR acknowledges it and writing AIR ends its service; these three
// steps share PC, AIR and irq_stack. The callbacks, clk_ptr and rmw_flag have to be in place
// before registers are accessed.
#define TPI_DUMP_VER_MAJOR 1
#define TPI_DUMP_VER_MINOR 0

namespace {

const BYTE pow2[5] = {1, 2, 4, 8, 16};

inline BYTE creg(const tpi_context_t *t) { return t->c_tpi[TPI_CREG]; }
inline bool ie_mode(const tpi_context_t *t) { return creg(t) & 0x01; }
inline bool ip_mode(const tpi_context_t *t) { return creg(t) & 0x02; }
inline bool ca_manual(const tpi_context_t *t) { return creg(t) & 0x20; }
inline bool ca_pulse(const tpi_context_t *t) { return (creg(t) & 0x30) == 0x10; }
inline bool ca_handshake(const tpi_context_t *t) { return (creg(t) & 0x30) == 0x00; }
inline bool cb_manual(const tpi_context_t *t) { return creg(t) & 0x80; }
inline bool cb_pulse(const tpi_context_t *t) { return (creg(t) & 0xc0) == 0x40; }
inline bool cb_handshake(const tpi_context_t *t) { return (creg(t) & 0xc0) == 0x00; }
/* Edge select of inputs 3 and 4: CR bits 2 and 3. */
inline bool edge_select(const tpi_context_t *t, int bit) { return creg(t) & (bit == 3 ? 0x04 : 0x08); }

// The level is kept as well as sent, because the snapshot writer saves ca_state and the reader
// drives the line from it.
void set_ca(tpi_context_t *t, BYTE level)
{
    t->ca_state = level;
    t->set_ca(t, level);
}

void set_cb(tpi_context_t *t, BYTE level)
{
    t->cb_state = level;
    t->set_cb(t, level);
}

// Searches from bit 4 downwards, so 0x0a gives 0x08. Zero gives zero, and bits 5 to 7 are ignored.
BYTE highest_bit(BYTE v)
{
    for (int b = 4; b >= 0; b--) {
        if (v & pow2[b]) {
            return pow2[b];
        }
    }
    return 0;
}

// Takes a single-bit mask. The latch is set even when DDPC masks the interrupt, so that a later
// write to DDPC can still raise it.
void set_latch_bit(tpi_context_t *t, BYTE m)
{
    t->c_tpi[TPI_PC] |= m;
    if (!(t->c_tpi[TPI_DDPC] & m)) {
        return;
    }
    // With priority a request waits only behind a higher latched bit: m = 0x04 and PC = 0x14 leave
    // 0x10, so it waits, while PC = 0x06 leaves 0x02 and m takes over AIR. Without priority a
    // nonzero AIR is enough to make it wait.
    bool busy = ip_mode(t) ? (t->c_tpi[TPI_PC] & ~m & 0xff) >= m : t->c_tpi[TPI_AIR] != 0;
    if (!busy) {
        t->c_tpi[TPI_AIR] = m;
        t->set_int(t->tpi_int_num, t->irq_line);
    }
    // Stacked even when it has just become active, so a higher input that overwrites AIR does not
    // lose it. push_irq_state removes the bit once AIR is read.
    t->irq_stack |= m;
}

/* Input bits 3 and 4 drive CA and CB high when they latch in handshake mode. */
void latch_input(tpi_context_t *t, int bit)
{
    set_latch_bit(t, pow2[bit]);
    if (bit == 3 && ca_handshake(t)) {
        set_ca(t, 1);
    }
    if (bit == 4 && cb_handshake(t)) {
        set_cb(t, 1);
    }
}

// Acknowledges the active interrupt and returns it. With priority the output drops and stacked
// requests wait for pop_irq_state. Without priority the whole stack becomes active at once, so AIR
// can hold several bits, and the output stays asserted if there were any.
BYTE push_irq_state(tpi_context_t *t)
{
    BYTE old = t->c_tpi[TPI_AIR];
    t->c_tpi[TPI_PC] &= ~old;
    t->irq_stack &= ~old;
    t->c_tpi[TPI_AIR] = 0;
    if (ip_mode(t)) {
        t->set_int(t->tpi_int_num, 0);
    } else {
        t->c_tpi[TPI_AIR] = t->irq_stack;
        t->irq_stack = 0;
        t->set_int(t->tpi_int_num, t->c_tpi[TPI_AIR] ? t->irq_line : 0);
    }
    return old;
}

// With priority this brings the highest stacked request back into AIR; its stack bit stays until
// the next AIR read. Without priority AIR was already refilled by the read, so only the output is
// refreshed.
void pop_irq_state(tpi_context_t *t)
{
    if (ip_mode(t) && t->irq_stack) {
        t->c_tpi[TPI_AIR] = highest_bit(t->irq_stack);
    }
    t->set_int(t->tpi_int_num, t->c_tpi[TPI_AIR] ? t->irq_line : 0);
}

// The direction register sits three places after its port. Input bits come out as 1: data 0x50
// with direction 0xf0 gives 0x5f.
BYTE port_value(const tpi_context_t *t, int reg)
{
    return static_cast<BYTE>(t->c_tpi[reg] | ~t->c_tpi[reg + 3]);
}

void tpicore_store_internal(tpi_context_t *t, WORD addr, BYTE byte)
{
    int reg = addr & 7;

    switch (reg) {
        case TPI_PA:
        case TPI_DDPA:
            t->c_tpi[reg] = byte;
            t->oldpa = port_value(t, TPI_PA);
            t->store_pa(t, t->oldpa);
            break;
        case TPI_PB:
        case TPI_DDPB:
            t->c_tpi[reg] = byte;
            t->oldpb = port_value(t, TPI_PB);
            t->store_pb(t, t->oldpb);
            // CB drops after the data is out. Pulse mode raises it again at once; handshake mode
            // leaves it low until input 4 latches.
            if (!cb_manual(t)) {
                set_cb(t, 0);
                if (cb_pulse(t)) {
                    set_cb(t, 1);
                }
            }
            break;
        case TPI_PC:
        case TPI_DDPC:
            if (!ie_mode(t)) {
                t->c_tpi[reg] = byte;
                t->oldpc = port_value(t, TPI_PC);
                t->store_pc(t, t->oldpc);
            } else if (reg == TPI_PC) {
                // A write can only clear latches: 0x1e drops input 0 and keeps the others.
                t->c_tpi[TPI_PC] &= byte;
            } else {
                t->c_tpi[TPI_DDPC] = byte;
                // Requests latched while masked are raised now. Going from the highest bit down
                // lets it claim AIR first when priority is off.
                for (int b = 4; b >= 0; b--) {
                    if (t->c_tpi[TPI_PC] & t->c_tpi[TPI_DDPC] & pow2[b]) {
                        set_latch_bit(t, pow2[b]);
                    }
                }
            }
            break;
        case TPI_CREG:
            t->c_tpi[TPI_CREG] = byte;
            // Manual mode copies bit 4 to CA and pulse mode rests high; handshake mode leaves the
            // line as it was.
            if (ca_manual(t)) {
                set_ca(t, (byte & 0x10) ? 1 : 0);
            } else if (ca_pulse(t)) {
                set_ca(t, 1);
            }
            if (cb_manual(t)) {
                set_cb(t, (byte & 0x40) ? 1 : 0);
            } else if (cb_pulse(t)) {
                set_cb(t, 1);
            }
            break;
        case TPI_AIR:
            pop_irq_state(t);
            break;
        default:
            break;
    }
}

} // namespace

void tpicore_setup_context(tpi_context_t *tpi_context)
{
    tpi_context->tpi_last_read = 0;
    tpi_context->irq_previous = 0;
    tpi_context->irq_stack = 0;
}

void tpicore_reset(tpi_context_t *tpi_context)
{
    tpi_context_t *t = tpi_context;
    std::memset(t->c_tpi, 0, sizeof(t->c_tpi));
    // A set bit means the input was last seen at state 0, so the first nonzero state after a reset
    // counts as a change.
    t->irq_previous = 0xff;
    t->irq_stack = 0;
    t->set_int(t->tpi_int_num, 0);
    t->oldpa = 0xff;
    t->oldpb = 0xff;
    t->oldpc = 0xff;
    t->set_ca(t, 0);
    t->set_cb(t, 0);
    t->ca_state = 0;
    t->cb_state = 0;
    t->reset(t);
}

// Accepts null. The members are freed first because they are reached through the context.
void tpicore_shutdown(tpi_context_t *tpi_context)
{
    if (tpi_context == nullptr) {
        return;
    }
    lib_free(tpi_context->myname);
    lib_free(tpi_context->prv);
    lib_free(tpi_context);
}

void tpicore_store(tpi_context_t *tpi_context, WORD addr, BYTE byte)
{
    if (*tpi_context->rmw_flag) {
        /* The double write of a read-modify-write: old value one cycle early. */
        *tpi_context->rmw_flag = 0;
        (*tpi_context->clk_ptr)--;
        tpicore_store_internal(tpi_context, addr, tpi_context->tpi_last_read);
        (*tpi_context->clk_ptr)++;
    }
    tpicore_store_internal(tpi_context, addr, byte);
}

BYTE tpicore_read(tpi_context_t *tpi_context, WORD addr)
{
    tpi_context_t *t = tpi_context;
    int reg = addr & 7;
    BYTE value;

    switch (reg) {
        case TPI_PA:
            value = t->read_pa(t);
            // Reading port A drops CA, as writing port B does with CB; in handshake mode input 3
            // raises it again.
            if (!ca_manual(t)) {
                set_ca(t, 0);
                if (ca_pulse(t)) {
                    set_ca(t, 1);
                }
            }
            break;
        case TPI_PB:
            value = t->read_pb(t);
            break;
        case TPI_PC:
            if (ie_mode(t)) {
                // Bit 5 tells that an interrupt is active and bits 6 and 7 read as 1: PC = 0x09
                // with AIR = 0x08 gives 0xe9.
                value = static_cast<BYTE>((t->c_tpi[TPI_PC] & 0x1f)
                                          | (t->c_tpi[TPI_AIR] ? 0x20 : 0) | 0xc0);
            } else {
                value = t->read_pc(t);
            }
            break;
        case TPI_AIR:
            value = push_irq_state(t);
            break;
        default:
            value = t->c_tpi[reg];
            break;
    }
    t->tpi_last_read = value;
    return value;
}

BYTE tpicore_peek(tpi_context_t *tpi_context, WORD addr)
{
    return tpicore_read(tpi_context, addr);
}

// Only a change of level can latch; repeating the remembered state returns early. Inputs 0 to 2
// latch on the change to nonzero, inputs 3 and 4 on the change picked by edge_select.
void tpicore_set_int(tpi_context_t *tpi_context, int bit, int state)
{
    tpi_context_t *t = tpi_context;
    if (bit < 0 || bit > 4) {
        return;
    }
    BYTE m = pow2[bit];

    if (state == 0) {
        if (t->irq_previous & m) {
            return;
        }
        if (bit >= 3 && edge_select(t, bit)) {
            latch_input(t, bit);
        }
        t->irq_previous |= m;
    } else {
        if (!(t->irq_previous & m)) {
            return;
        }
        if (bit < 3 || !edge_select(t, bit)) {
            latch_input(t, bit);
        }
        t->irq_previous &= ~m;
    }
}

// Sets the remembered level without latching, so restoring an input raises no interrupt.
void tpicore_restore_int(tpi_context_t *tpi_context, int bit, int state)
{
    if (bit < 0 || bit > 4) {
        return;
    }
    if (state) {
        tpi_context->irq_previous &= ~pow2[bit];
    } else {
        tpi_context->irq_previous |= pow2[bit];
    }
}

int tpicore_snapshot_write_module(tpi_context_t *tpi_context, snapshot_t *p)
{
    tpi_context_t *t = tpi_context;
    snapshot_module_t *m = snapshot_module_create(p, t->myname, TPI_DUMP_VER_MAJOR,
                                                  TPI_DUMP_VER_MINOR);
    if (m == nullptr) {
        return -1;
    }
    BYTE flags = static_cast<BYTE>((t->ca_state ? 0x80 : 0) | (t->cb_state ? 0x40 : 0));
    if (snapshot_module_write_byte_array(m, t->c_tpi, 8) < 0
        || snapshot_module_write_byte(m, t->irq_stack) < 0
        || snapshot_module_write_byte(m, flags) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    snapshot_module_close(m);
    return 0;
}

int tpicore_snapshot_read_module(tpi_context_t *tpi_context, snapshot_t *p)
{
    tpi_context_t *t = tpi_context;
    BYTE vmajor = 0;
    BYTE vminor = 0;

    // The output is released before the module is opened, so it stays released on the early
    // failure returns.
    t->restore_int(t->tpi_int_num, 0);
    snapshot_module_t *m = snapshot_module_open(p, t->myname, &vmajor, &vminor);
    if (m == nullptr) {
        return -1;
    }
    if (snapshot_module_check_major(vmajor, vminor, TPI_DUMP_VER_MAJOR, TPI_DUMP_VER_MINOR) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    BYTE flags = 0;
    snapshot_module_read_byte_array(m, t->c_tpi, 8);
    snapshot_module_read_byte(m, &t->irq_stack);
    snapshot_module_read_byte(m, &flags);
    t->ca_state = flags & 0x80;
    t->cb_state = flags & 0x40;

    t->oldpa = port_value(t, TPI_PA);
    t->undump_pa(t, t->oldpa);
    t->oldpb = port_value(t, TPI_PB);
    t->undump_pb(t, t->oldpb);
    // In interrupt mode PC and DDPC hold latches and mask, which must not reach the port callback.
    if (!ie_mode(t)) {
        t->oldpc = port_value(t, TPI_PC);
        t->undump_pc(t, t->oldpc);
    }
    t->set_ca(t, t->ca_state);
    t->set_cb(t, t->cb_state);
    t->restore_int(t->tpi_int_num, t->c_tpi[TPI_AIR] ? t->irq_line : 0);

    return snapshot_module_close(m) < 0 ? -1 : 0;
}
