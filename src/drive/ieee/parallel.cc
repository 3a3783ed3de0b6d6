/*
 * parallel.cc - IEEE-488 bus lines and the handshake machine of the
 * virtual devices.  Nothing is timed: every change takes effect at once.
 * Handlers may re-enter the table through the setters, so each stores its
 * new state last.
 */
#include "drive/ieee/parallel.h"

#include "drive/drive.h"
#include "drivecpu.h"
#include "log.h"
#include "maincpu.h"
#include "serial/serial.h"

// Combines what the bus participants drive and runs a table-driven handshake for the virtual
// devices. A line setter changes its participant bits, and when the whole line changes between
// released and asserted, do_trans calls the handler for the current state and edge. Handlers
// answer by moving the virtual devices' own lines, which can produce further edges, and pass bytes
// through the parallel_trap_ functions. ATN edges also go to the enabled drive slots, after the
// machine has reacted.
BYTE parallel_bus = 0xff;
BYTE parallel_atn;
BYTE parallel_dav;
BYTE parallel_eoi;
BYTE parallel_ndac;
BYTE parallel_nrfd;
int parallel_emu = 1;
int parallel_debug;
int ieee_drive_atn_active[4];

namespace {

BYTE par_cpu_bus = 0xff;
BYTE par_emu_bus = 0xff;
BYTE par_drv0_bus = 0xff;
BYTE par_drv1_bus = 0xff;

int state;
// Last trap result. A non-zero low byte ends the transfer, bit $40 raises EOI with the byte being
// sent, and bits 12-15 choose the direction when ATN is released.
int par_status;

// The order is the column order of State and of Trans; all three must change together.
enum { ATNlo, ATNhi, DAVlo, DAVhi, NDAClo, NDAChi, NRFDlo, NRFDhi };

const char *const Trans[8] = { "ATN low", "ATN high", "DAV low", "DAV high",
                               "NDAC low", "NDAC high", "NRFD low", "NRFD high" };

struct State_t {
    const char *name;
    void (*m[8])(int tr);
};

extern const State_t State[7];

void trace(const char *fmt, unsigned int a, unsigned int b)
{
    if (parallel_debug) {
        log_warning(LOG_PLAIN, fmt, a, b);
    }
}

void do_trans(int tr)
{
    // With virtual devices off, the lines still change but the machine stays in its current state.
    if (parallel_emu) {
        State[state].m[tr](tr);
    }
}

void update_bus(void)
{
    // A data line is low as soon as one participant pulls it low: $F0 and $3F with two idle $FF
    // bytes give $30.
    parallel_bus = (BYTE)(par_cpu_bus & par_emu_bus & par_drv0_bus & par_drv1_bus);
}

/* Line setters: an edge feeds the machine (tr < 0: never). */
void line_set(BYTE *line, BYTE mask, int tr, const char *name, const char *edge)
{
    BYTE old = *line;
    *line = (BYTE)(*line | mask);
    // Only the first participant to assert makes an edge: $00 to $01 does, $01 to $05 does not.
    // The global is already updated, so the handler sees the new level.
    bool is_edge = !old && *line;
    if (parallel_debug) {
        if (is_edge) {
            log_warning(LOG_PLAIN, "set_%s(%02x) -> %s", name, (unsigned int)mask, edge);
        } else {
            log_warning(LOG_PLAIN, "set_%s(%02x) -> %02x", name, (unsigned int)mask, (unsigned int)*line);
        }
    }
    if (is_edge && tr >= 0) {
        do_trans(tr);
    }
}

void line_clr(BYTE *line, BYTE mask, int tr, const char *name, const char *edge)
{
    BYTE old = *line;
    *line = (BYTE)(*line & mask);
    // Only the last release counts: $05 with mask $FE leaves $04, so the line stays asserted and
    // no edge is reported.
    bool is_edge = old && !*line;
    if (parallel_debug) {
        if (is_edge) {
            log_warning(LOG_PLAIN, "clr_%s(%02x) -> %s", name, (unsigned int)(BYTE)~mask, edge);
        } else {
            log_warning(LOG_PLAIN, "clr_%s(%02x) -> %02x", name, (unsigned int)mask, (unsigned int)*line);
        }
    }
    if (is_edge && tr >= 0) {
        do_trans(tr);
    }
}

void tell_drives_atn(int st)
{
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        if (drive_context[dnr] != nullptr && drive_context[dnr]->drive->enable) {
            ieee_drive_parallel_set_atn(st, dnr);
        }
    }
}

// Mask $FE drops only the virtual devices' bit. The releases can re-enter the machine, and callers
// set the new state afterwards, so such edges are still judged by the old state's row.
void ResetBus(void)
{
    parallel_clr_dav(0xfe);
    parallel_clr_eoi(0xfe);
    parallel_clr_nrfd(0xfe);
    parallel_clr_ndac(0xfe);
    parallel_emu_set_bus(0xff);
    par_status = 0;
}

void ignore(int) {}

void unexpected(int tr)
{
    if (parallel_debug) {
        log_warning(LOG_PLAIN, "IEEE488: unexpected line transition in state %s: %s.",
                    State[state].name, Trans[tr]);
    }
}

// NDAC is asserted before NRFD is released, so the sender never sees both lines free, which would
// look like a bus without listeners.
void WATN_atnlo(int)
{
    parallel_set_ndac(PARALLEL_EMU);
    parallel_clr_dav(0xfe);
    parallel_clr_eoi(0xfe);
    parallel_emu_set_bus(0xff);
    parallel_clr_nrfd(0xfe);
    state = 1;
}

void In1_davlo(int)
{
    parallel_set_nrfd(PARALLEL_EMU);
    // Data is active low, so a bus value of $BE is the byte $41. It is taken before NDAC is
    // released, since that release tells the sender it may withdraw the byte.
    BYTE b = (BYTE)~parallel_bus;
    parallel_clr_ndac(0xfe);
    if (parallel_atn) {
        par_status = parallel_trap_attention(b);
    } else {
        par_status = parallel_trap_sendbyte(b);
    }
    trace("IEEE488: sendbyte returns %04x", (unsigned int)par_status, 0);
    state = 2;
}

void In1_ndaclo(int tr)
{
    // Tolerated while ATN is asserted, reported otherwise. The macros below reuse this handler for
    // two other edges.
    if (!parallel_atn) {
        unexpected(tr);
    }
}

void In1_nrfdlo(int) {}

void In2_davhi(int)
{
    parallel_set_ndac(PARALLEL_EMU);
    parallel_clr_nrfd(0xfe);
    state = 1;
}

void In2_atnhi(int)
{
    ResetBus();
    state = 0;
}

void Out1_nrfdhi(int)
{
    BYTE b = 0;
    // The byte from this call goes on the bus; Out2_ndachi passes 0 instead and uses only the
    // status.
    par_status = parallel_trap_receivebyte(&b, 1);
    parallel_emu_set_bus((BYTE)~b);
    if (par_status & 0x40) {
        parallel_set_eoi(PARALLEL_EMU);
    } else {
        parallel_clr_eoi(0xfe);
    }
    // DAV comes last, so that data and EOI are already in place when the listener sees it.
    parallel_set_dav(PARALLEL_EMU);
    state = 5;
}

void OPet_ndaclo(int tr)
{
    // A listener still holding NRFD is not ready, so Out1 waits for its release; otherwise the
    // first byte goes out at once.
    if (parallel_nrfd) {
        state = 4;
    } else {
        Out1_nrfdhi(tr);
    }
}

void OPet_nrfdlo(int tr)
{
    if (parallel_debug) {
        log_warning(LOG_PLAIN, "OPet_nrfdlo()");
    }
    Out1_nrfdhi(tr);
}

void In1_atnhi(int tr)
{
    if (par_status & 0xff) {
        ResetBus();
        state = 0;
        return;
    }
    // A status of $2000 gives 2 and keeps listening in In1; $4000 gives 4 and starts talking.
    switch ((par_status >> 12) & 15) {
        case 2:
            state = 1;
            break;
        case 4:
            /* Talker: the bus turns round in OldPet, so that the DAV edge
               of the first byte is not taken for a byte from the bus. */
            ResetBus();
            state = 3;
            // ResetBus has dropped the virtual devices' NDAC, so one still asserted belongs to
            // another participant. It will make no new edge, so the handler is called directly.
            if (parallel_ndac) {
                OPet_ndaclo(tr);
            }
            break;
        default:
            if (parallel_debug) {
                log_warning(LOG_PLAIN, "IEEE488: Ouch, something weird happened: %s got %s",
                            State[state].name, Trans[tr]);
            }
            ResetBus();
            state = 0;
            break;
    }
}

void Out1a_nrfdlo(int)
{
    state = 6;
}

// NDAC released without NRFD going low first ends the talk; the normal path goes through Out2.
void Out1a_ndachi(int)
{
    ResetBus();
    state = 0;
}

void Out2_ndachi(int)
{
    parallel_clr_dav(0xfe);
    parallel_clr_eoi(0xfe);
    parallel_emu_set_bus(0xff);
    BYTE b = 0;
    par_status = parallel_trap_receivebyte(&b, 0);
    // The byte was accepted. A status of $40, for example, is non-zero in the low byte and ends
    // the talk; zero there waits in Out1 for the next NRFD release.
    if (par_status & 0xff) {
        ResetBus();
        state = 0;
    } else {
        state = 4;
    }
}

#define In1_nrfdhi In1_ndaclo
#define In2_ndachi In1_ndaclo

// The row index is the state number. Each row starts with WATN_atnlo, so asserting ATN restarts
// reception from any state.
const State_t State[7] = {
    { "WaitATN", { WATN_atnlo, ignore, ignore, ignore, ignore, ignore, ignore, ignore } },
    { "In1", { WATN_atnlo, In1_atnhi, In1_davlo, unexpected, In1_ndaclo, ignore, In1_nrfdlo, In1_nrfdhi } },
    { "In2", { WATN_atnlo, In2_atnhi, unexpected, In2_davhi, ignore, In2_ndachi, unexpected, ignore } },
    { "OldPet", { WATN_atnlo, unexpected, unexpected, unexpected, OPet_ndaclo, unexpected, OPet_nrfdlo,
                  unexpected } },
    { "Out1", { WATN_atnlo, unexpected, ignore, unexpected, ignore, unexpected, unexpected, Out1_nrfdhi } },
    { "Out1a", { WATN_atnlo, unexpected, unexpected, unexpected, unexpected, Out1a_ndachi, Out1a_nrfdlo,
                 unexpected } },
    { "Out2", { WATN_atnlo, unexpected, unexpected, ignore, unexpected, Out2_ndachi, unexpected,
                unexpected } },
};

// Data changes cause no transition, so a sender must set its byte before it asserts DAV.
void set_bus(BYTE *which, BYTE b, const char *fmt)
{
    *which = b;
    update_bus();
    if (parallel_debug) {
        log_warning(LOG_PLAIN, fmt, (unsigned int)b, (unsigned int)parallel_bus,
                    (unsigned int)(BYTE)~parallel_bus);
    }
}

} // namespace

void parallel_cpu_set_bus(BYTE b) { set_bus(&par_cpu_bus, b, "cpu_set_bus(%02x) -> %02x (%02x)"); }
void parallel_emu_set_bus(BYTE b) { set_bus(&par_emu_bus, b, "emu_set_bus(%02x) -> %02x (%02x)"); }
void parallel_drv0_set_bus(BYTE b) { set_bus(&par_drv0_bus, b, "drv0_set_bus(%02x) -> %02x (%02x)"); }
void parallel_drv1_set_bus(BYTE b) { set_bus(&par_drv1_bus, b, "drv1_set_bus(%02x) -> %02x (%02x)"); }

void parallel_set_atn(BYTE mask)
{
    BYTE old = parallel_atn;
    parallel_atn = (BYTE)(parallel_atn | mask);
    trace(old ? "set_atn(%02x) -> %02x" : "set_atn(%02x) -> ATNlo", mask, parallel_atn);
    if (!old && parallel_atn) {
        // The machine goes first, so when the virtual devices are on they have answered ATN before
        // a drive is told.
        do_trans(ATNlo);
        tell_drives_atn(1);
    }
}

void parallel_clr_atn(BYTE mask)
{
    BYTE old = parallel_atn;
    parallel_atn = (BYTE)(parallel_atn & mask);
    trace(parallel_atn || !old ? "clr_atn(%02x) -> %02x" : "clr_atn(%02x) -> ATNhi", (BYTE)~mask, parallel_atn);
    if (old && !parallel_atn) {
        do_trans(ATNhi);
        tell_drives_atn(0);
    }
}

void parallel_restore_set_atn(BYTE mask)
{
    parallel_atn = (BYTE)(parallel_atn | mask);
    trace("set_atn(%02x) -> ATNlo", mask, 0);
}

void parallel_restore_clr_atn(BYTE mask)
{
    parallel_atn = (BYTE)(parallel_atn & mask);
    trace("clr_atn(%02x) -> ATNhi", (BYTE)~mask, 0);
}

void parallel_set_dav(BYTE mask) { line_set(&parallel_dav, mask, DAVlo, "dav", "DAVlo"); }
void parallel_clr_dav(BYTE mask) { line_clr(&parallel_dav, mask, DAVhi, "dav", "DAVhi"); }
void parallel_set_ndac(BYTE mask) { line_set(&parallel_ndac, mask, NDAClo, "ndac", "NDAClo"); }
void parallel_clr_ndac(BYTE mask) { line_clr(&parallel_ndac, mask, NDAChi, "ndac", "NDAChi"); }
void parallel_set_nrfd(BYTE mask) { line_set(&parallel_nrfd, mask, NRFDlo, "nrfd", "NRFDlo"); }
void parallel_clr_nrfd(BYTE mask) { line_clr(&parallel_nrfd, mask, NRFDhi, "nrfd", "NRFDhi"); }
// EOI has no column in State; -1 keeps its edges away from the machine.
void parallel_set_eoi(BYTE mask) { line_set(&parallel_eoi, mask, -1, "eoi", "EOIlo"); }
void parallel_clr_eoi(BYTE mask) { line_clr(&parallel_eoi, mask, -1, "eoi", "EOIhi"); }

void parallel_cpu_set_atn(int val)
{
    drivecpu_execute_all(maincpu_clk);
    if (val) {
        parallel_set_atn(PARALLEL_CPU);
    } else {
        parallel_clr_atn(0xfd);
    }
}

void parallel_bus_enable(int enable)
{
    // Neither the state nor the lines are reset here, so the machine resumes where it stopped.
    parallel_emu = enable ? 1 : 0;
}

int parallel_state(void)
{
    return state;
}

const char *parallel_state_name(int s)
{
    return (s >= 0 && s < 7) ? State[s].name : "";
}

void parallel_reset_lines(void)
{
    // Written directly, not through the setters, so no transition runs and no drive is told that
    // ATN was released.
    parallel_atn = parallel_dav = parallel_eoi = parallel_ndac = parallel_nrfd = 0;
    par_cpu_bus = par_emu_bus = par_drv0_bus = par_drv1_bus = 0xff;
    update_bus();
    state = 0;
    par_status = 0;
}
