/*
 * tpicore_test.cc - the 6525 TPI: ports, priority interrupt controller,
 * CA/CB handshake lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tpicore.h"
#include "lib.h"
#include "snapfile.h"

namespace {

// Declared early because current_rig needs the name before the struct is complete.
struct TpiRig;
// The set_int callback gets an interrupt number but no chip context, so it reports to the rig
// constructed last. With two rigs in a test, look for interrupt events on the newer one.
TpiRig *current_rig = nullptr;

// Turns the callbacks of one chip into a single event string, so tests check the order of port
// output, handshake and interrupt changes together. There is no alarm loop: the clock stays at 100
// unless the core moves it.
struct TpiRig {
    CLOCK clk = 100;
    int rmw = 0;
    tpi_context_t *tpi = nullptr;
    BYTE pa_in = 0xff, pb_in = 0xff, pc_in = 0xff;
    std::string events; /* "A0 A1 B0 I2 I0 a:xx b:xx c:xx" */
    std::vector<CLOCK> pa_clk;

    static TpiRig *of(tpi_context_t *t) { return static_cast<TpiRig *>(t->context); }
    // Appends one formatted event. The trailing blank in each format separates events, so expected
    // strings need it too.
    static void note(tpi_context_t *t, const char *fmt, int v)
    {
        char buf[16];
        snprintf(buf, sizeof buf, fmt, v);
        of(t)->events += buf;
    }

    TpiRig()
    {
        // Must be set before the reset below, which may already report an interrupt level.
        current_rig = this;
        tpi = static_cast<tpi_context_t *>(lib_calloc(1, sizeof(tpi_context_t)));
        tpi->clk_ptr = &clk;
        tpi->rmw_flag = &rmw;
        tpi->context = this;
        tpi->myname = lib_stralloc("TPI");
        tpi->irq_line = 2;
        tpi->tpi_int_num = 7;
        tpicore_setup_context(tpi);
        tpi->store_pa = [](tpi_context_t *t, BYTE b) {
            note(t, "a:%02x ", b);
            // Port A bytes also get a time stamp, because the two writes of a read-modify-write
            // differ in their clock.
            of(t)->pa_clk.push_back(*t->clk_ptr);
        };
        tpi->store_pb = [](tpi_context_t *t, BYTE b) { note(t, "b:%02x ", b); };
        tpi->store_pc = [](tpi_context_t *t, BYTE b) { note(t, "c:%02x ", b); };
        tpi->read_pa = [](tpi_context_t *t) { return of(t)->pa_in; };
        tpi->read_pb = [](tpi_context_t *t) { return of(t)->pb_in; };
        tpi->read_pc = [](tpi_context_t *t) { return of(t)->pc_in; };
        tpi->undump_pa = [](tpi_context_t *, BYTE) {};
        tpi->undump_pb = [](tpi_context_t *, BYTE) {};
        tpi->undump_pc = [](tpi_context_t *, BYTE) {};
        tpi->reset = [](tpi_context_t *) {};
        tpi->set_ca = [](tpi_context_t *t, int l) { note(t, "A%d ", l ? 1 : 0); };
        tpi->set_cb = [](tpi_context_t *t, int l) { note(t, "B%d ", l ? 1 : 0); };
        tpi->set_int = [](unsigned int n, int v) {
            // Checks that the core passes on tpi_int_num, set to 7 above. The value in the event
            // is irq_line, hence I2 for active and I0 for released.
            EXPECT_EQ(n, 7u);
            char buf[8];
            snprintf(buf, sizeof buf, "I%d ", v);
            current_rig->events += buf;
        };
        tpi->restore_int = [](unsigned int, int) {};
        tpicore_reset(tpi);
        events.clear();
    }
    ~TpiRig() { tpicore_shutdown(tpi); }

    BYTE read(int reg) { return tpicore_read(tpi, static_cast<WORD>(reg)); }
    void store(int reg, BYTE v) { tpicore_store(tpi, static_cast<WORD>(reg), v); }
    // Reading the log also empties it, so each check covers what happened since the previous one.
    std::string take()
    {
        std::string e = events;
        events.clear();
        return e;
    }
};

/* Inputs 0-2 latch on a change to a non-zero level; every input starts low. */
void pulse_input(TpiRig &rig, int bit)
{
    tpicore_set_int(rig.tpi, bit, 1);
    tpicore_set_int(rig.tpi, bit, 0);
}

// An active interrupt blocks lower inputs, which wait on the stack. Reading AIR acknowledges the
// active one, and writing AIR ends its service and lets the next one in.
TEST(TpiCore, PriorityStack)
{
    TpiRig rig;
    rig.store(TPI_CREG, 0x03);  /* interrupt mode, priority */
    rig.store(TPI_DDPC, 0x1f);  /* all unmasked */
    rig.take();
    tpicore_set_int(rig.tpi, 4, 1); /* inputs 3 and 4 latch on this edge by default */
    EXPECT_EQ(rig.take(), "I2 B1 ");
    EXPECT_EQ(rig.tpi->c_tpi[TPI_AIR], 0x10);
    // Input 2 ranks below the active input 4, so no event appears and AIR keeps 0x10. The stack
    // holds both: 0x10 + 0x04 = 0x14.
    pulse_input(rig, 2);
    EXPECT_EQ(rig.take(), "");
    EXPECT_EQ(rig.tpi->c_tpi[TPI_AIR], 0x10);
    EXPECT_EQ(rig.tpi->irq_stack, 0x14);
    EXPECT_EQ(rig.read(TPI_AIR), 0x10);
    EXPECT_EQ(rig.take(), "I0 ");
    // The value written does not choose an input: the stacked 0x04 moves up.
    rig.store(TPI_AIR, 0x00);
    EXPECT_EQ(rig.take(), "I2 ");
    EXPECT_EQ(rig.tpi->c_tpi[TPI_AIR], 0x04);
    /* port C shows the latch, the active flag and two high bits */
    EXPECT_EQ(rig.read(TPI_PC), 0xe4);
    EXPECT_EQ(rig.read(TPI_AIR), 0x04);
    EXPECT_EQ(rig.read(TPI_PC), 0xc0);
}

TEST(TpiCore, NoPriorityTakesAllStackedAtOnce)
{
    TpiRig rig;
    rig.store(TPI_CREG, 0x01);
    rig.store(TPI_DDPC, 0x1f);
    tpicore_set_int(rig.tpi, 4, 1);
    pulse_input(rig, 1);
    pulse_input(rig, 2);
    rig.take();
    EXPECT_EQ(rig.read(TPI_AIR), 0x10);
    // Reading AIR is enough here: both waiting inputs arrive together as 0x02 + 0x04 and no AIR
    // write is needed in between.
    EXPECT_EQ(rig.tpi->c_tpi[TPI_AIR], 0x06);
    EXPECT_EQ(rig.take(), "I2 ");
    EXPECT_EQ(rig.read(TPI_AIR), 0x06);
    EXPECT_EQ(rig.take(), "I0 ");
}

TEST(TpiCore, LatchRegisterAndMask)
{
    TpiRig rig;
    rig.store(TPI_CREG, 0x03);
    pulse_input(rig, 1); /* masked: latched, no interrupt */
    // 0xC2 is the latch bit on top of the high bits; bit 5 is clear as no interrupt is active.
    EXPECT_EQ(rig.read(TPI_PC), 0xc2);
    rig.take();
    rig.store(TPI_DDPC, 0x02); /* unmasking a latched input raises it */
    EXPECT_EQ(rig.take(), "I2 ");
    EXPECT_EQ(rig.read(TPI_PC), 0xe2);
    // A written byte is ANDed into the latch: ones keep a bit, zeros clear it.
    rig.store(TPI_PC, 0xff); /* keeps the latch */
    EXPECT_EQ(rig.read(TPI_PC), 0xe2);
    rig.store(TPI_PC, 0x00); /* clears it */
    // Clearing the latch does not withdraw the interrupt: bit 5 stays set in 0xE0.
    EXPECT_EQ(rig.read(TPI_PC), 0xe0);

    /* inputs 3 and 4 latch on the other edge with their edge select bits */
    TpiRig edge;
    edge.store(TPI_CREG, 0x0d);
    edge.store(TPI_DDPC, 0x18);
    // With the edge select bits in 0x0D the rising edge latches nothing. The falling edge below
    // does, giving 0xC0 + 0x20 + 0x08 = 0xE8.
    tpicore_set_int(edge.tpi, 3, 1);
    EXPECT_EQ(edge.read(TPI_PC), 0xc0);
    tpicore_set_int(edge.tpi, 3, 0);
    EXPECT_EQ(edge.read(TPI_PC), 0xe8);
    tpicore_set_int(edge.tpi, 9, 1); /* no such input */
    EXPECT_EQ(edge.read(TPI_PC), 0xe8);
}

TEST(TpiCore, HandshakeLines)
{
    struct {
        const char *name;
        BYTE cr;
        int reg;
        bool write;
        const char *events; /* after the control register write */
    } cases[] = {
        {"CA handshake on PA read", 0x00, TPI_PA, false, "A0 "},
        {"CA pulse on PA read", 0x10, TPI_PA, false, "A0 A1 "},
        {"CA manual low ignores reads", 0x20, TPI_PA, false, ""},
        {"CB handshake on PB write", 0x00, TPI_PB, true, "b:ff B0 "},
        {"CB pulse on DDRB write", 0x40, TPI_DDPB, true, "b:ff B0 B1 "},
        {"CB manual high ignores writes", 0xc0, TPI_PB, true, "b:ff "},
        {"PB read leaves CB alone", 0x00, TPI_PB, false, ""},
    };
    for (auto &c : cases) {
        TpiRig rig;
        rig.store(TPI_CREG, c.cr);
        // Manual modes move a line on the control write itself, so those events are dropped before
        // the port access.
        rig.take();
        if (c.write) {
            // The data direction registers are still 0, so port B shows 0xFF whatever is written.
            rig.store(c.reg, 0x00);
        } else {
            rig.read(c.reg);
        }
        EXPECT_EQ(rig.take(), c.events) << c.name;
    }
    /* manual and pulse modes set the lines when the control register is written */
    TpiRig rig;
    // Bits 4 and 5 choose the CA mode, bits 6 and 7 the CB mode. 0x30 and 0x20 drive CA high then
    // low, 0xC0 and 0x80 do the same for CB, 0x50 puts both in pulse mode and raises them, and
    // 0x00 leaves both as they are.
    for (BYTE cr : {0x30, 0x20, 0xc0, 0x80, 0x50, 0x00}) {
        rig.store(TPI_CREG, cr);
    }
    EXPECT_EQ(rig.take(), "A1 A0 B1 B0 A1 B1 ");

    /* input 3 latching in CA handshake mode raises CA; input 4 raises CB */
    TpiRig hs;
    hs.store(TPI_CREG, 0x01);
    hs.take();
    tpicore_set_int(hs.tpi, 3, 1);
    tpicore_set_int(hs.tpi, 4, 1);
    // No I2 appears because the mask register is still 0: latching alone moves the handshake
    // lines.
    EXPECT_EQ(hs.take(), "A1 B1 ");
}

TEST(TpiCore, PortsAndReadModifyWrite)
{
    TpiRig rig;
    rig.pa_in = 0x3c;
    rig.store(TPI_DDPA, 0xf0);
    rig.store(TPI_PA, 0x50);
    rig.store(TPI_DDPC, 0x0f);
    // Pins set as inputs show as ones: 0x50 with direction 0xF0 gives 0x5F, and port C with
    // direction 0x0F gives 0xF0.
    EXPECT_EQ(rig.take(), "a:0f a:5f c:f0 ");
    EXPECT_EQ(rig.read(TPI_PA), 0x3c);
    rig.rmw = 1;
    // The core writes back 0x3C first, which shows as 0x3F, then 0x00 as 0x0F. The A0 in the log
    // comes from the read before, not from these writes.
    rig.store(TPI_PA, 0x00);
    EXPECT_EQ(rig.rmw, 0);
    /* the value read goes out one cycle before the new one */
    EXPECT_EQ(rig.take(), "A0 a:3f a:0f ");
    EXPECT_EQ(rig.pa_clk, (std::vector<CLOCK>{100, 100, 99, 100}));
}

} // namespace

namespace {

TEST(TpiCoreSnapshot, RoundTrip)
{
    SnapFile file("tpi");
    TpiRig a;
    a.store(TPI_DDPA, 0x0f);
    a.store(TPI_PA, 0x05);
    a.store(TPI_CREG, 0x23);
    a.store(TPI_DDPC, 0x1f);
    tpicore_set_int(a.tpi, 4, 1);
    // Input 1 is left waiting behind input 4, so the snapshot must carry the stack too.
    pulse_input(a, 1);
    snapshot_t *s = file.create();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(tpicore_snapshot_write_module(a.tpi, s), 0);
    ASSERT_EQ(snapshot_close(s), 0);

    TpiRig b;
    s = file.open();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(tpicore_snapshot_read_module(b.tpi, s), 0);
    snapshot_close(s);
    for (int reg = 0; reg < 8; reg++) {
        EXPECT_EQ(b.tpi->c_tpi[reg], a.tpi->c_tpi[reg]) << reg;
    }
    EXPECT_EQ(b.read(TPI_AIR), 0x10);
    EXPECT_EQ(a.read(TPI_AIR), 0x10);
    // Ending the restored interrupt brings up input 1, which works only if the stack came back
    // with the registers.
    b.store(TPI_AIR, 0);
    EXPECT_EQ(b.read(TPI_AIR), 0x02);

    file.write_raw_module("TPI", 2, 0, std::vector<BYTE>(10, 0));
    s = file.open();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tpicore_snapshot_read_module(b.tpi, s), -1);
    snapshot_close(s);
}

} // namespace
