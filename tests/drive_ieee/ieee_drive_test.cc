/*
 * IEEE-488 drives in a drive slot: the 2031's VIA 1 and the old drives'
 * RIOTs against the bus lines, their memory maps, ROM loading and the type
 * rules, project-written probe DOS ROMs running in the whole machine, a
 * byte stream between a controller cartridge and the 2031, and snapshots.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "attach.h"
#include "c64/c64mem.h"
#include "c64/cart/c64cart.h"
#include "c64_harness.h"
#include "core/riotcore.h"
#include "core/viacore.h"
#include "drive/drive-glue.h"
#include "drive/drive.h"
#include "drive/ieee/ieee.h"
#include "drive/ieee/parallel.h"
#include "drivecpu.h"
#include "machine.h"
#include "maincpu.h"
#include "mem.h"
#include "resources.h"
#include "serial/serial.h"
#include "snapshot.h"
#include "testfiles.h"

namespace {

// These strings are built at static initialisation in the order written, so prg_dir has to stay
// above the paths made from it.
const std::string prg_dir = std::string(VIZO_PRG_DIR) + "/drive_ieee/";
const std::string probe2031 = prg_dir + "probe2031.prg";
const std::string probe4040 = prg_dir + "probe4040.prg";
const std::string probe1001 = prg_dir + "probe1001.prg";
const std::string controller = std::string(VIZO_PRG_DIR) + "/c64/cart/ieeectl.prg";

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so here it ends the
// test body itself. The machine is brought up first, then each listed file is tested for read
// access, and the first failure skips the test. It has to run before an ieee_slot is made, because
// the slot attaches the cartridge and loads the ROM straight away.
#define NEED(...)                                                       \
    do {                                                                \
        std::string why_;                                               \
        if (!harness_machine(&why_)) {                                  \
            GTEST_SKIP() << why_;                                       \
        }                                                               \
        for (const std::string &f_ : { __VA_ARGS__ }) {                 \
            if (access(f_.c_str(), R_OK) != 0) {                        \
                GTEST_SKIP() << f_ << " is missing (cc65 not found?)";  \
            }                                                           \
        }                                                               \
    } while (0)

/* The IEEE-488 cartridge in, a type with its probe DOS in unit 8; back to
   a 1541 without cartridge at the end. */
struct ieee_slot {
    // The order matters: the cartridge brings the IEEE-488 bus and the setting loads the DOS ROM,
    // and a type is refused while either is missing, so Drive8Type comes last. A constructor can't
    // use fatal assertions, so a refused type is only recorded as a failure here and the object
    // exists all the same. That is why several tests assert drive->type right afterwards.
    ieee_slot(unsigned int type, const char *setting, const std::string &rom,
              const std::string &cart = controller)
    {
        resources_get_int("Drive8Type", &old_type);
        // parallel_emu is saved because some tests switch the virtual devices off with
        // parallel_bus_enable(0); the destructor hands the old value back.
        old_emu = parallel_emu;
        resources_set_int("CartridgeReset", 0);
        resources_set_int("DriveTrueEmulation", 1);
        EXPECT_EQ(cartridge_attach_image(CARTRIDGE_IEEE488, cart.c_str()), 0);
        EXPECT_EQ(resources_set_string(setting, rom.c_str()), 0);
        EXPECT_EQ(resources_set_int("Drive8Type", (int)type), 0);
        // drv is slot 0 whatever the type, so a test that puts its drive in slot 1 has to take
        // drive_context[1] itself.
        drv = drive_context[0];
    }
    // Undoes the setup even when an assertion or a skip leaves the test early. The drive types
    // change before the cartridge, and with it their bus, goes away. Unit 9 is emptied whether or
    // not the test used it, and the lines are reset because several tests end with ATN still
    // asserted.
    ~ieee_slot()
    {
        resources_set_int("Drive8Type", old_type);
        resources_set_int("Drive9Type", DRIVE_TYPE_NONE);
        resources_set_int("DriveTrueEmulation", 0);
        cartridge_detach_image();
        resources_set_int("CartridgeReset", 1);
        parallel_reset_lines();
        parallel_bus_enable(old_emu);
    }
    // The argument is an offset into the drive's RAM array, not a CPU address. The two agree for
    // the 2031 cells and the zero page cells read here, but on the old types the buffer at $1000
    // starts at offset $100. The read bypasses the memory map and has no side effects.
    BYTE ram(WORD a) const { return drv->cpud->drive_ram[a]; }
    drive_context_t *drv;
    int old_type = 0;
    int old_emu = 1;
};

/* Lines as seen by the drive in slot 0 (participant bit 4) and its bus byte. */
struct lines_t {
    // True means that the drive is pulling the line, the asserted state. The tables below fill
    // this struct by position, so the order NRFD, NDAC, DAV, EOI must not change.
    bool nrfd, ndac, dav, eoi;
};

// Each line variable holds one bit per participant. Masking with the slot 0 bit shows what this
// drive pulls, even when the computer holds the same line.
lines_t drive0_lines(void)
{
    return { (parallel_nrfd & PARALLEL_DRV0) != 0, (parallel_ndac & PARALLEL_DRV0) != 0,
             (parallel_dav & PARALLEL_DRV0) != 0, (parallel_eoi & PARALLEL_DRV0) != 0 };
}

// The two calls take opposite arguments: set wants the participant's own bit, clear wants a mask
// with that bit zero and the others one. The cast cuts the int that ~ produces back to a byte.
void computer_atn(bool on)
{
    if (on) {
        parallel_set_atn(PARALLEL_CPU);
    } else {
        parallel_clr_atn((BYTE)~PARALLEL_CPU);
    }
}

// Returns false for a file that can't be opened as well as for an absent module. A check for
// absence therefore only means something next to a check on the same file that finds a module, as
// the snapshot tests do.
bool has_module(const std::string &file, const char *name)
{
    BYTE major = 0, minor = 0;
    snapshot_t *s = snapshot_open(file.c_str(), &major, &minor, "C64");
    if (s == nullptr) {
        return false;
    }
    snapshot_module_t *m = snapshot_module_open(s, name, &major, &minor);
    if (m != nullptr) {
        snapshot_module_close(m);
    }
    snapshot_close(s);
    return m != nullptr;
}

} // namespace

/* ------------------------------------------------------------------------ */

TEST(IeeeDrive, ProbeDosBootsIn2031AndReadsTheJumpers)
{
    NEED(probe2031, controller);
    ieee_slot slot(DRIVE_TYPE_2031, "DosName2031", probe2031);
    ASSERT_EQ(slot.drv->drive->type, (unsigned)DRIVE_TYPE_2031);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 200000, {});
    // The drive CPU can lag behind the computer, so it is brought up to the main clock before its
    // RAM is read.
    drivecpu_execute_all(maincpu_clk);
    EXPECT_EQ(slot.ram(0x302), 0xa5) << "probe DOS did not run";
    EXPECT_EQ(slot.ram(0x300), 0x00) << "unit 8 jumpers";
}

/* The cartridge's controller program opens two names on unit 8 and reads
   until EOI; the probe DOS answers each with the name, the commands it
   heard since the LISTEN and the bytes 0..255. */
const std::string exchange_names[2] = { "HELLO", "A LONGER NAME" };

// Mailbox in C64 RAM: the lengths go to $C001 and $C021, the names to $C002 and $C022, so the
// first name may have at most 31 characters before it runs into the second length. For "A LONGER
// NAME", $C021 gets 13 and the text fills $C022 to $C02E.
void start_exchange(void)
{
    mem_ram[0xc001] = (BYTE)exchange_names[0].size();
    mem_ram[0xc021] = (BYTE)exchange_names[1].size();
    for (int n = 0; n < 2; n++) {
        for (size_t i = 0; i < exchange_names[n].size(); i++) {
            mem_ram[0xc002 + 0x20 * n + i] = (BYTE)exchange_names[n][i];
        }
    }
    // The finish mark of an earlier run is wiped and the start byte is written last, when both
    // names and lengths are in place. check_exchange can then take $5A at $C0FF as the end of this
    // exchange.
    mem_ram[0xc0ff] = 0;
    mem_ram[0xc000] = 0xa5;
}

// Compares both answers byte for byte. A fatal failure here leaves only this helper, not the
// calling test.
void check_exchange(void)
{
    ASSERT_EQ(mem_ram[0xc0ff], 0x5a) << "the controller program did not finish";
    for (int n = 0; n < 2; n++) {
        std::vector<BYTE> expect(exchange_names[n].begin(), exchange_names[n].end());
        // The commands in the order the drive hears them: LISTEN 8, OPEN on channel 0, UNLISTEN,
        // TALK 8, then secondary address 0.
        for (BYTE b : { 0x28, 0xf0, 0x3f, 0x48, 0x60 }) {
            expect.push_back(b);
        }
        for (int i = 0; i < 256; i++) {
            expect.push_back((BYTE)i);
        }
        // The length is stored low byte first. "HELLO" gives 5 + 5 + 256 = 266, or $010A, so $0A
        // is expected at $C0F0 and $01 at $C0F1.
        unsigned int len = mem_ram[0xc0f0 + 2 * n] | (mem_ram[0xc0f1 + 2 * n] << 8);
        BYTE *got = mem_ram + (n == 0 ? 0x2000 : 0x4000);
        // This has to be fatal: a wild length would make the vector below read beyond the end of
        // the C64's RAM.
        ASSERT_EQ(len, expect.size()) << exchange_names[n];
        EXPECT_EQ(std::vector<BYTE>(got, got + len), expect) << exchange_names[n];
    }
}

TEST(IeeeDrive, ControllerCartridgeAndProbeDosExchangeAByteStream)
{
    NEED(probe2031, controller);
    ieee_slot slot(DRIVE_TYPE_2031, "DosName2031", probe2031);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100000, {});
    start_exchange();
    // Runs on from the present state instead of powering up again, so the mailbox contents and the
    // booted probe DOS are kept.
    harness_run_on(maincpu_clk + 2000000, {});
    check_exchange();
}

/* VIA 1 of the 2031: the port bits against the bus lines.  Each case starts
   from a chip reset, with the computer's ATN as given. */
TEST(IeeeDrive, Via1PortBDrivesTheHandshakeAndTheAtnAcknowledge)
{
    NEED(probe2031, controller);
    ieee_slot slot(DRIVE_TYPE_2031, "DosName2031", probe2031);
    parallel_bus_enable(0); /* no virtual devices in the handshake */
    // PB4 selects talker (1) or listener (0). A listener pulls NRFD while PB1 is 0 and NDAC while
    // PB2 is 0; a talker pulls DAV and EOI while PB6 and PB3 are 0. Whenever PB0 differs from ATN,
    // both NRFD and NDAC are pulled as well. For ATN with $03, PB0 matches, PB1 releases NRFD and
    // PB2 holds NDAC, so only NDAC is expected.
    const struct {
        bool atn;
        BYTE prb;
        lines_t expect;
        const char *what;
    } cases[] = {
        { false, 0x06, { false, false, false, false }, "listener ready, nothing held" },
        { false, 0x00, { true, true, false, false }, "listener holds NRFD and NDAC" },
        { true, 0x06, { true, true, false, false }, "ATN not acknowledged: both pulled" },
        { true, 0x07, { false, false, false, false }, "ATN acknowledged" },
        { true, 0x03, { false, true, false, false }, "acknowledged listener holds NDAC" },
        { false, 0x07, { true, true, false, false }, "acknowledge high without ATN" },
        { false, 0x58, { false, false, false, false }, "talker idle" },
        { false, 0x10, { false, false, true, true }, "talker asserts DAV and EOI" },
        { true, 0x58, { true, true, false, false }, "talker under ATN not acknowledged" },
    };
    for (const auto &c : cases) {
        parallel_reset_lines();
        machine_drive_reset(slot.drv);
        // ATN is set after the chip reset and before the port is programmed, so the final PRB
        // store is judged with ATN already in its given state.
        computer_atn(c.atn);
        via1d2031_store(slot.drv, VIA_DDRA, 0xff);
        via1d2031_store(slot.drv, VIA_PRA, 0x3c);
        // $5F makes PB0-PB4 and PB6 outputs and leaves PB5 and PB7 as inputs; PB7 is where ATN
        // comes in.
        via1d2031_store(slot.drv, VIA_DDRB, 0x5f);
        via1d2031_store(slot.drv, VIA_PRB, c.prb);
        lines_t l = drive0_lines();
        EXPECT_EQ(l.nrfd, c.expect.nrfd) << c.what;
        EXPECT_EQ(l.ndac, c.expect.ndac) << c.what;
        EXPECT_EQ(l.dav, c.expect.dav) << c.what;
        EXPECT_EQ(l.eoi, c.expect.eoi) << c.what;
        // The data lines follow PB4 alone: a talker puts port A's $3C on them even under an
        // unacknowledged ATN, and a listener leaves them at $FF.
        EXPECT_EQ(parallel_bus, (c.prb & 0x10) ? 0x3c : 0xff) << c.what << ": data lines";
    }
    /* The acknowledge follows ATN edges at once, without the DOS. */
    parallel_reset_lines();
    machine_drive_reset(slot.drv);
    via1d2031_store(slot.drv, VIA_DDRB, 0x5f);
    via1d2031_store(slot.drv, VIA_PRB, 0x06);
    // With PB0 low, asserting ATN creates the mismatch and releasing it removes the mismatch. No
    // port is written between the edges, so the change can only come from the ATN line itself.
    computer_atn(true);
    EXPECT_TRUE(drive0_lines().nrfd && drive0_lines().ndac);
    computer_atn(false);
    EXPECT_FALSE(drive0_lines().nrfd || drive0_lines().ndac);

    /* A drive that stops lets go of every line. */
    via1d2031_store(slot.drv, VIA_DDRA, 0xff);
    via1d2031_store(slot.drv, VIA_PRB, 0x10);
    // PB4 alone already pulls DAV and EOI, and ATN against a low PB0 adds NRFD and NDAC. All four
    // lines are thus held when the drive is switched off, which gives the release check something
    // to prove.
    computer_atn(true);
    ASSERT_TRUE(drive0_lines().nrfd && drive0_lines().dav);
    resources_set_int("DriveTrueEmulation", 0);
    EXPECT_FALSE(drive0_lines().nrfd || drive0_lines().ndac || drive0_lines().dav || drive0_lines().eoi);
    EXPECT_EQ(parallel_bus, 0xff);
}

TEST(IeeeDrive, Via1InputsShowTheLinesAtnAndTheJumpers)
{
    NEED(probe2031, controller);
    ieee_slot slot(DRIVE_TYPE_2031, "DosName2031", probe2031);
    parallel_bus_enable(0); /* no virtual devices in the handshake */
    // The second 2031 uses the ROM that the slot's constructor loaded, since the DOS name belongs
    // to the type and not to the unit.
    ASSERT_EQ(resources_set_int("Drive9Type", DRIVE_TYPE_2031), 0);
    for (unsigned int dnr = 0; dnr < 2; dnr++) {
        drive_context_t *drv = drive_context[dnr];
        // Each pass needs fresh lines: the pass for slot 0 ends with the computer still holding
        // NDAC and ATN.
        parallel_reset_lines();
        machine_drive_reset(drv);
        /* listener: DAV in PB6, EOI in PB3, ATN in PB7 */
        via1d2031_store(drv, VIA_DDRB, 0x11); /* PB0 ATN acknowledge and PB4 out */
        via1d2031_store(drv, VIA_PRB, 0x00);
        // $C8 picks PB7, PB6 and PB3. DAV and EOI read 1 while released, but ATN is inverted and
        // reads 0 while released, hence $48. With all three asserted every bit flips, which gives
        // $80.
        EXPECT_EQ(via1d2031_read(drv, VIA_PRB) & 0xc8, 0x48);
        parallel_set_dav(PARALLEL_CPU);
        parallel_set_eoi(PARALLEL_CPU);
        computer_atn(true);
        EXPECT_EQ(via1d2031_read(drv, VIA_PRB) & 0xc8, 0x80);
        parallel_cpu_set_bus(0x5a);
        EXPECT_EQ(via1d2031_read(drv, VIA_PRA), 0x5a) << "listener reads the data lines";
        /* talker (ATN released and acknowledged low): NRFD in PB1, NDAC in
           PB2, the data lines read $FF */
        computer_atn(false);
        parallel_clr_dav((BYTE)~PARALLEL_CPU);
        parallel_clr_eoi((BYTE)~PARALLEL_CPU);
        via1d2031_store(drv, VIA_PRB, 0x10);
        // Nothing has taken the computer's $5A off the data lines, so $FF shows that a talker does
        // not see the bus through port A.
        EXPECT_EQ(via1d2031_read(drv, VIA_PRA), 0xff);
        EXPECT_EQ(via1d2031_read(drv, VIA_PRB) & 0x86, 0x06);
        parallel_set_nrfd(PARALLEL_CPU);
        EXPECT_EQ(via1d2031_read(drv, VIA_PRB) & 0x06, 0x04);
        parallel_clr_nrfd((BYTE)~PARALLEL_CPU);
        parallel_set_ndac(PARALLEL_CPU);
        EXPECT_EQ(via1d2031_read(drv, VIA_PRB) & 0x06, 0x02);
        /* CA2 low puts the device-number jumpers on the inputs PB1-PB0 */
        via1d2031_store(drv, VIA_DDRB, 0x10);
        // PCR $0C drives CA2 low and $0E drives it high. DDRB is $10 for the jumper read because
        // PB0 has to be an input to show a jumper; as an output it would return the drive's own
        // latch.
        via1d2031_store(drv, VIA_PCR, 0x0c);
        EXPECT_EQ(via1d2031_read(drv, VIA_PRB) & 0x03, dnr) << "slot " << dnr;
        via1d2031_store(drv, VIA_DDRB, 0x11);
        via1d2031_store(drv, VIA_PCR, 0x0e);
        // PB0 is an output again and its latch is 0, while PB1 shows NRFD, which the computer
        // released earlier. Together they give binary 10 for either slot.
        EXPECT_EQ(via1d2031_read(drv, VIA_PRB) & 0x03, 0x02) << "CA2 high: NRFD released, PB0 low";
        /* the ATN edge reaches CA1 (positive edge selected) */
        via1d2031_store(drv, VIA_PCR, 0x01);
        // Reading port A clears the CA1 flag, so a flag seen below can only come from the ATN edge
        // that follows.
        via1d2031_read(drv, VIA_PRA);
        computer_atn(true);
        EXPECT_EQ(via1d2031_read(drv, VIA_IFR) & 0x02, 0x02) << "CA1 flag";
    }
}

/* The probe DOS of the old types boots in a 4040: jumpers, LED, the data
   byte of RIOT 1 gated by ATN, and the ATN edge as a RIOT 2 interrupt. */
TEST(IeeeDrive, ProbeDosRunsIn4040WithRiotsOnTheBus)
{
    NEED(probe4040, controller);
    ieee_slot slot(DRIVE_TYPE_4040, "DosName4040", probe4040);
    ASSERT_EQ(slot.drv->drive->type, (unsigned)DRIVE_TYPE_4040);
    struct {
        BYTE booted, jumpers, irqs, pa, bus;
        int led;
    } before{}, under_atn{}, after{};
    BYTE bus_released = 0;
    // The lambda is generic because the struct has no name to write as a parameter type. The
    // values are assigned by position and must stay in the field order booted, jumpers, irqs, pa,
    // bus, led. The drive is brought up to date first, so that its RAM, the bus and the LED belong
    // to the same moment.
    auto look = [&](auto &at) {
        drivecpu_execute_all(maincpu_clk);
        at = { slot.ram(0x42), slot.ram(0x40), slot.ram(0x44), slot.ram(0x41), parallel_bus,
               slot.drv->drive->led_status };
    };
    // Each look comes before the ATN change in the same callback and so records the state that has
    // settled since the previous change. bus_released is sampled right after ATN goes away, before
    // the drive CPU can run, so the byte's return can't be the work of the DOS.
    harness_powerup_and_run(MACHINE_SYNC_PAL, 300000,
                            { { 200000, [&] { look(before); computer_atn(true); } },
                              { 250000, [&] { look(under_atn); computer_atn(false); bus_released = parallel_bus; } },
                              { 290000, [&] { look(after); } } });
    ASSERT_EQ(before.booted, 0x5a) << "probe DOS did not run";
    EXPECT_EQ(before.jumpers & 0x07, 0x01) << "slot 0 jumpers";
    EXPECT_EQ(before.led, 1) << "LED of drive 0";
    EXPECT_EQ(before.bus, 0xa5) << "RIOT 1 port B on the data lines";
    EXPECT_EQ(before.irqs, 0);
    EXPECT_EQ(under_atn.bus, 0xff) << "no data under ATN";
    EXPECT_EQ(under_atn.irqs, 1) << "ATN asserted: one interrupt";
    EXPECT_EQ(under_atn.pa & 0x80, 0x80) << "ATN in PA7";
    EXPECT_EQ(bus_released, 0xa5) << "port B back on the bus at once";
    EXPECT_EQ(after.irqs, 1) << "release is the other edge";
    EXPECT_EQ(after.pa & 0x80, 0x00);
}

TEST(IeeeDrive, Riot2HandshakeFromPortAAndAtn)
{
    NEED(probe4040, controller);
    ieee_slot slot(DRIVE_TYPE_4040, "DosName4040", probe4040);
    parallel_bus_enable(0); /* no virtual devices in the handshake */
    // PA0 is the acknowledge, PA1 holds NDAC when 1, and PA2 holds NRFD when 0, so the two
    // handshake outputs have opposite polarity. PA3 and PA4 are the DAV and EOI outputs, active
    // low, which makes $1C the idle value. Unlike on the 2031, an acknowledge without ATN pulls
    // NRFD only.
    const struct {
        bool atn;
        BYTE pa;
        lines_t expect;
    } cases[] = {
        { false, 0x1c, { false, false, false, false } },
        { true, 0x1c, { true, true, false, false } },   /* ATN not acknowledged */
        { true, 0x1d, { false, false, false, false } }, /* acknowledged */
        { false, 0x1d, { true, false, false, false } }, /* acknowledge without ATN */
        { false, 0x18, { true, false, false, false } }, /* NRFD out */
        { false, 0x1e, { false, true, false, false } }, /* NDAC out */
        { true, 0x1f, { false, true, false, false } },
        { false, 0x04, { false, false, true, true } },  /* DAV and EOI out */
    };
    for (const auto &c : cases) {
        parallel_reset_lines();
        machine_drive_reset(slot.drv);
        computer_atn(c.atn);
        // In the RIOT calls, register 0 is port A, 1 its direction, 2 port B and 3 its direction.
        // $1F makes PA0-PA4 outputs and keeps the inputs PA5-PA7 free.
        riot2_store(slot.drv, 1, 0x1f);
        riot2_store(slot.drv, 0, c.pa);
        lines_t l = drive0_lines();
        std::string what = "pa " + std::to_string(c.pa) + (c.atn ? " ATN" : "");
        EXPECT_EQ(l.nrfd, c.expect.nrfd) << what;
        EXPECT_EQ(l.ndac, c.expect.ndac) << what;
        EXPECT_EQ(l.dav, c.expect.dav) << what;
        EXPECT_EQ(l.eoi, c.expect.eoi) << what;
    }
    /* inputs: ATN PA7, DAV PA6, EOI PA5; NRFD PB7, NDAC PB6 */
    parallel_reset_lines();
    machine_drive_reset(slot.drv);
    // With all pins as inputs, the released DAV and EOI and the undriven low bits read 1, and the
    // inverted ATN reads 0. Asserting all three turns $7F into $9F: PA7 goes up, PA6 and PA5 go
    // down.
    EXPECT_EQ(riot2_read(slot.drv, 0), 0x7f);
    computer_atn(true);
    parallel_set_dav(PARALLEL_CPU);
    parallel_set_eoi(PARALLEL_CPU);
    EXPECT_EQ(riot2_read(slot.drv, 0), 0x9f);
    riot2_store(slot.drv, 1, 0x1f);
    // ATN is still asserted, so $1D acknowledges it. The drive then holds neither NRFD nor NDAC
    // itself, and PB7 and PB6 show the computer's side alone.
    riot2_store(slot.drv, 0, 0x1d);
    EXPECT_EQ(riot2_read(slot.drv, 2) & 0xc0, 0xc0);
    parallel_set_nrfd(PARALLEL_CPU);
    EXPECT_EQ(riot2_read(slot.drv, 2) & 0xc0, 0x40);
    parallel_set_ndac(PARALLEL_CPU);
    EXPECT_EQ(riot2_read(slot.drv, 2) & 0xc7, 0x01) << "and jumpers 001 in slot 0";
    /* RIOT 1: the data lines in on port A, out on port B unless ATN */
    parallel_cpu_set_bus(0x33);
    EXPECT_EQ(riot1_read(slot.drv, 0), 0x33);
    // The computer lets go of the data lines, so whatever appears on them from here on is driven
    // by the drive.
    parallel_cpu_set_bus(0xff);
    riot1_store(slot.drv, 3, 0xff);
    riot1_store(slot.drv, 2, 0x96);
    EXPECT_EQ(parallel_bus, 0xff) << "ATN asserted: nothing driven";
    // Port B is not written again: the $96 stored under ATN was kept and reaches the lines as soon
    // as the gate opens.
    computer_atn(false);
    EXPECT_EQ(parallel_bus, 0x96);
    computer_atn(true);
    EXPECT_EQ(parallel_bus, 0xff);
}

/* $0000-$0FFF: RIOT RAM and RIOTs in every 1 KB; four 1 KB buffers at
   $1000-$4FFF, each repeated in its 4 KB block. */
TEST(IeeeDrive, OldTypesMemoryMap)
{
    NEED(probe4040, controller);
    ieee_slot slot(DRIVE_TYPE_4040, "DosName4040", probe4040);
    drivecpud_context_t *cpud = slot.drv->cpud;
    // Both helpers go through the tables indexed by the address's high byte, the way the drive CPU
    // reaches memory, so the mapping is tested together with the handlers.
    auto rd = [&](WORD a) { return cpud->read_func_nowatch[a >> 8](slot.drv, a); };
    auto wr = [&](WORD a, BYTE v) { cpud->store_func_nowatch[a >> 8](slot.drv, a, v); };
    // The first $100 bytes of drive RAM belong to the RIOTs and the four buffers follow in steps
    // of $400. $4FFF is in the fourth buffer at $3FF, so its offset is $D00 + $3FF = $10FF.
    const struct {
        WORD addr;
        unsigned int offset;
    } buffers[] = { { 0x1000, 0x100 }, { 0x13ff, 0x4ff }, { 0x2000, 0x500 }, { 0x3000, 0x900 },
                    { 0x4000, 0xd00 }, { 0x4fff, 0x10ff } };
    for (const auto &b : buffers) {
        wr(b.addr, 0x5e);
        EXPECT_EQ(cpud->drive_ram[b.offset], 0x5e) << std::hex << b.addr;
        cpud->drive_ram[b.offset] = 0;
    }
    wr(0x1000, 0x77);
    for (WORD a : { 0x1400, 0x1800, 0x1c00 }) {
        EXPECT_EQ(rd(a), 0x77) << std::hex << a;
    }
    wr(0x0012, 0x42);
    for (WORD a : { 0x0112, 0x0412, 0x0512, 0x0c12 }) {
        EXPECT_EQ(rd(a), 0x42) << std::hex << a << ": RIOT RAM, stack page = zero page";
    }
    // Page one and the zero page are the same bytes, so pushes on the drive's stack and zero page
    // variables share 256 bytes.
    EXPECT_EQ(slot.drv->cpu->pageone, cpud->drive_ram);
    // The direction register is cleared first, so the $1F found below must have come through the
    // mirror. $0A81 breaks down into the mirror bit $0800, the I/O area $0200, RIOT 2 at $80 and
    // register 1; without $80, $0201 reaches register 1 of RIOT 1.
    riot2_store(slot.drv, 1, 0x00);
    wr(0x0a81, 0x1f);
    EXPECT_EQ(slot.drv->riot2->riot_io[1], 0x1f) << "RIOT 2 DDRA through a mirror";
    wr(0x0201, 0x3c);
    EXPECT_EQ(slot.drv->riot1->riot_io[1], 0x3c);
    // An unmapped address returns its own high byte.
    EXPECT_EQ(rd(0x5000), 0x50) << "nothing above the buffers";
    // The ROM array starts at $8000, so $D000 is at index $5000.
    EXPECT_EQ(rd(0xd000), slot.drv->drive->rom[0x5000]);
    // The complement differs from the present byte in every bit, so a store that got through could
    // not go unnoticed.
    wr(0xd000, (BYTE)~rd(0xd000));
    EXPECT_EQ(rd(0xd000), slot.drv->drive->rom[0x5000]) << "ROM ignores stores";
}

/* An 8050 in slot 0 shows drive 1's LED (PB3) and the error LED (PB5) on
   slot 1; a single 1001 in slot 1 reads jumpers 000. */
TEST(IeeeDrive, Riot2LedsAndJumpersBySlot)
{
    NEED(probe1001, controller);
    {
        ieee_slot slot(DRIVE_TYPE_8050, "DosName1001", probe1001);
        ASSERT_EQ(slot.drv->drive->type, (unsigned)DRIVE_TYPE_8050);
        EXPECT_EQ(drive_context[1]->drive->type, (unsigned)DRIVE_TYPE_NONE) << "dual drive takes unit 9";
        machine_drive_reset(slot.drv);
        // $38 makes the three LED pins PB3, PB4 and PB5 outputs.
        riot2_store(slot.drv, 3, 0x38);
        // Bit 0 of led_status is a drive's own LED and bit 1 the error LED, which shows on both
        // slots. PB4 ($10) lights drive 0 and PB3 ($08) drive 1; $20 gives 2 on both, and $38
        // gives 1 + 2 = 3.
        const struct {
            BYTE pb;
            int led0, led1;
        } cases[] = { { 0x00, 0, 0 }, { 0x10, 1, 0 }, { 0x08, 0, 1 }, { 0x20, 2, 2 }, { 0x38, 3, 3 } };
        for (const auto &c : cases) {
            riot2_store(slot.drv, 2, c.pb);
            EXPECT_EQ(slot.drv->drive->led_status, c.led0) << (int)c.pb;
            EXPECT_EQ(drive_context[1]->drive->led_status, c.led1) << (int)c.pb;
        }
    }
    {
        // The slot object only supplies the cartridge and the ROM here and leaves unit 8 empty;
        // the drive under test is in slot 1. The block above has ended by now, so its destructor
        // has already removed the 8050.
        ieee_slot slot(DRIVE_TYPE_NONE, "DosName1001", probe1001);
        ASSERT_EQ(resources_set_int("Drive9Type", DRIVE_TYPE_1001), 0);
        drive_context_t *drv1 = drive_context[1];
        ASSERT_EQ(drv1->drive->type, (unsigned)DRIVE_TYPE_1001);
        machine_drive_reset(drv1);
        EXPECT_EQ(riot2_read(drv1, 2) & 0x07, 0x00) << "slot 1 jumpers";
        riot2_store(drv1, 3, 0x38);
        riot2_store(drv1, 2, 0x08);
        EXPECT_EQ(drv1->drive->led_status, 0) << "a single drive shows no second LED";
    }
}

/* IEEE types need the cartridge's bus, slot 0 or 1 and their DOS ROM. */
TEST(IeeeDrive, TypeRulesAndRoms)
{
    NEED(probe2031, probe4040, controller);
    // This must run before the slot is made, since the slot's constructor plugs in the cartridge.
    EXPECT_EQ(drive_check_type(DRIVE_TYPE_2031, 0), 0) << "no IEEE-488 bus without the cartridge";
    ieee_slot slot(DRIVE_TYPE_2031, "DosName2031", probe2031);
    // The 4040's ROM is loaded so that its refusal in slot 1 below is due to the slot and not to a
    // missing ROM.
    EXPECT_EQ(resources_set_string("DosName4040", probe4040.c_str()), 0);
    const struct {
        unsigned int type, dnr;
        int ok;
    } checks[] = { { DRIVE_TYPE_2031, 0, 1 }, { DRIVE_TYPE_2031, 1, 1 }, { DRIVE_TYPE_2031, 2, 0 },
                   { DRIVE_TYPE_2031, 3, 0 }, { DRIVE_TYPE_1001, 2, 0 }, { DRIVE_TYPE_4040, 1, 0 },
                   { DRIVE_TYPE_3040, 0, 0 } };
    for (const auto &c : checks) {
        EXPECT_EQ(drive_check_type(c.type, c.dnr), c.ok) << c.type << " in slot " << c.dnr;
    }
    std::string log = harness_log_of([] { EXPECT_EQ(resources_set_int("Drive10Type", DRIVE_TYPE_2031), -1); });
    EXPECT_NE(log.find("units 8 and 9 only"), std::string::npos) << log;
    EXPECT_EQ(drive_context[2]->drive->type, (unsigned)DRIVE_TYPE_NONE);

    /* a missing image logs the family's text and leaves the type refused */
    log = harness_log_of([] { EXPECT_EQ(resources_set_string("DosName3040", "/nonexistent/dos3040"), -1); });
    EXPECT_NE(log.find("IEEEDriveROM: Error - 3040 ROM image not found.  Hardware-level 3040 emulation is "
                       "not available."), std::string::npos) << log;
    EXPECT_EQ(resources_set_int("Drive8Type", DRIVE_TYPE_3040), -1);
    // A refused change leaves the previous drive type in place.
    EXPECT_EQ(slot.drv->drive->type, (unsigned)DRIVE_TYPE_2031);

    /* ROM bytes by type: the 12 KB images start at $D000 */
    const struct {
        unsigned int type;
        WORD addr;
        int rc;
        std::string file;
        long offset;
    } reads[] = { { DRIVE_TYPE_2031, 0xc000, 0, probe2031, 0 },     { DRIVE_TYPE_2031, 0xfffc, 0, probe2031, 0x3ffc },
                  { DRIVE_TYPE_4040, 0xd000, 0, probe4040, 0 },     { DRIVE_TYPE_4040, 0xfffd, 0, probe4040, 0x2ffd },
                  { DRIVE_TYPE_4040, 0xc000, -1, "", 0 },           { DRIVE_TYPE_3040, 0xd000, -1, "", 0 },
                  { DRIVE_TYPE_2040, 0xe000, -1, "", 0 } };
    for (const auto &r : reads) {
        BYTE b = 0;
        EXPECT_EQ(machine_drive_rom_read(r.type, r.addr, &b), r.rc) << r.type << " " << std::hex << r.addr;
        if (r.rc == 0) {
            FILE *f = fopen(r.file.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            fseek(f, r.offset, SEEK_SET);
            EXPECT_EQ(b, (BYTE)fgetc(f)) << r.type << " " << std::hex << r.addr;
            fclose(f);
        }
    }
    // The ROM array and the CPU's read table must agree on the reset vector: $FFFC - $8000 is
    // index $7FFC.
    EXPECT_EQ(slot.drv->drive->rom[0x7ffc], slot.drv->cpud->read_func[0xff](slot.drv, 0xfffc));
}

/* With a true IEEE drive on the unit the virtual-device endpoint stands
   aside; a dual drive in slot 0 also owns unit 9. */
TEST(IeeeDrive, EndpointAnswers83ForUnitsOfTrueIeeeDrives)
{
    NEED(probe2031, probe4040, controller);
    const struct {
        unsigned int type;
        const char *setting;
        std::string rom;
        BYTE listen;
        bool owned;
    } cases[] = { { DRIVE_TYPE_2031, "DosName2031", probe2031, 0x28, true },
                  { DRIVE_TYPE_2031, "DosName2031", probe2031, 0x29, false },
                  { DRIVE_TYPE_4040, "DosName4040", probe4040, 0x29, true } };
    for (const auto &c : cases) {
        // A new slot for each case, destroyed at the end of the pass, so no drive is left over to
        // claim a unit in the next one.
        ieee_slot slot(c.type, c.setting, c.rom);
        ASSERT_EQ(slot.drv->drive->type, c.type);
        // $28 and $29 are LISTEN for units 8 and 9. The endpoint is called directly, with no C64
        // program running. Where owned is false, any status but $83 passes.
        parallel_trap_attention(c.listen);
        int st = parallel_trap_sendbyte('x');
        /* a unit nobody serves answers $83 with the device bits */
        EXPECT_EQ(st == 0x83, c.owned) << c.type << " unit " << (c.listen & 15) << ": " << st;
        BYTE b;
        parallel_trap_attention(0x3f);
        // Adding $20 turns LISTEN into TALK for the same unit, so $29 becomes $49. The $3F before
        // it is UNLISTEN and the $5F at the end UNTALK, so no unit stays addressed for the next
        // case.
        parallel_trap_attention((BYTE)(c.listen + 0x20));
        st = parallel_trap_receivebyte(&b, 1);
        EXPECT_EQ(st == 0x83, c.owned) << "talk";
        parallel_trap_attention(0x5f);
    }
}

/* A snapshot of an idle 2031 restores its RAM, VIA 1 and lines; the
   restored drive then serves the controller cartridge's transfers. */
TEST(IeeeDrive, SnapshotOf2031RestoresAndServesTheBus)
{
    NEED(probe2031, controller);
    ieee_slot slot(DRIVE_TYPE_2031, "DosName2031", probe2031);
    std::string file = std::string(VIZO_BUILD_DIR) + "/ieee2031.vsf";
    // -2 stays in place if a callback never runs, so a trap that was not reached fails the checks
    // for 0 just like a failed save or load.
    int wrc = -2, rrc = -2;
    BYTE ndac_at_save = 0;
    harness_powerup_and_run(MACHINE_SYNC_PAL, 200000, { harness_in_trap(150000, [&] {
        slot.drv->cpud->drive_ram[0x600] = 0x77;
        via1d2031_store(slot.drv, VIA_T1LL, 0x34);
        ndac_at_save = parallel_ndac;
        wrc = machine_write_snapshot(file.c_str(), 0, 0, 0);
    }) });
    ASSERT_EQ(wrc, 0);
    for (const char *m : { "DRIVE", "DRIVECPU0", "VIA2D0", "2031VIA1D0" }) {
        EXPECT_TRUE(has_module(file, m)) << m;
    }
    EXPECT_FALSE(has_module(file, "RIOT1D0"));

    // The marker is wiped so that the $77 seen later can only have come from the snapshot.
    slot.drv->cpud->drive_ram[0x600] = 0;
    // The check at cycle 160000 lies after cycle 150000, where the snapshot was taken. The
    // exchange starts only there, on the restored drive, and the rest of the run gives it time to
    // finish before check_exchange looks.
    harness_powerup_and_run(MACHINE_SYNC_PAL, 2400000, {
        harness_in_trap(1000, [&] { rrc = machine_read_snapshot(file.c_str(), 0); }),
        { 160000, [&] {
            EXPECT_EQ(slot.drv->cpud->drive_ram[0x600], 0x77);
            EXPECT_EQ(slot.drv->via1d2031->via[VIA_T1LL], 0x34);
            EXPECT_EQ(parallel_ndac, ndac_at_save);
            start_exchange();
        } } });
    ASSERT_EQ(rrc, 0);
    EXPECT_EQ(slot.drv->drive->type, (unsigned)DRIVE_TYPE_2031);
    check_exchange();
    remove(file.c_str());
}

/* A 4040 (dual, slot 1 empty) comes back with its RIOTs and RAM. */
TEST(IeeeDrive, SnapshotOf4040RestoresTheRiots)
{
    NEED(probe4040, controller);
    ieee_slot slot(DRIVE_TYPE_4040, "DosName4040", probe4040);
    std::string file = std::string(VIZO_BUILD_DIR) + "/ieee4040.vsf";
    int wrc = -2, rrc = -2;
    BYTE count_at_save = 0, count_after = 0, bus_after = 0;
    harness_powerup_and_run(MACHINE_SYNC_PAL, 200000, { harness_in_trap(150000, [&] {
        // The index works out to $34, the zero page cell that is read back after the restore.
        slot.drv->cpud->drive_ram[0x1234 & 0xff] = 0x99;
        riot1_store(slot.drv, 2, 0x3c);
        count_at_save = slot.ram(0x43);
        wrc = machine_write_snapshot(file.c_str(), 0, 0, 0);
    }) });
    ASSERT_EQ(wrc, 0);
    for (const char *m : { "DRIVE", "DRIVECPU0", "RIOT1D0", "RIOT2D0" }) {
        EXPECT_TRUE(has_module(file, m)) << m;
    }
    EXPECT_FALSE(has_module(file, "DRIVECPU1")) << "the dual drive serves unit 9";

    // Port B is changed after the save, so the $3C expected in the register and on the data lines
    // has to be the restored one.
    riot1_store(slot.drv, 2, 0x00);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 400000, {
        harness_in_trap(1000, [&] { rrc = machine_read_snapshot(file.c_str(), 0); }),
        { 155000, [&] {
            // The bus is sampled before the drive is brought up to date; the counter is read
            // afterwards, so that it includes the cycles the drive still had to run.
            bus_after = parallel_bus;
            drivecpu_execute_all(maincpu_clk);
            count_after = slot.ram(0x43);
        } } });
    ASSERT_EQ(rrc, 0);
    EXPECT_EQ(slot.drv->drive->type, (unsigned)DRIVE_TYPE_4040);
    EXPECT_EQ(slot.ram(0x34), 0x99);
    EXPECT_EQ(slot.drv->riot1->riot_io[2], 0x3c);
    EXPECT_EQ(bus_after, 0x3c) << "RIOT 1 port B back on the data lines";
    EXPECT_NE(count_after, count_at_save) << "the probe DOS runs on";
    remove(file.c_str());
}

/* Code in the RIOT RAM runs from every mirror of it. */
TEST(IeeeDrive, OldTypesRunCodeFromRiotRamMirrors)
{
    NEED(probe4040, controller);
    ieee_slot slot(DRIVE_TYPE_4040, "DosName4040", probe4040);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100000, {});
    // The drive must have caught up with the main clock, because the time limits below are counted
    // from there and would otherwise include its backlog.
    drivecpu_execute_all(maincpu_clk);
    const BYTE code[] = { 0xa9, 0x77, 0x85, 0x45, 0x4c, 0x44, 0x00 }; /* lda #$77, sta $45, jmp $0044 */
    CLOCK until = maincpu_clk;
    // The low byte is $40 in all four, so each address reaches the same RAM bytes through another
    // mirror.
    for (WORD pc : { 0x0040, 0x0140, 0x0440, 0x0c40 }) {
        memcpy(slot.drv->cpud->drive_ram + 0x40, code, sizeof code);
        slot.drv->cpud->drive_ram[0x45] = 0;
        slot.drv->cpu->cpu_regs.pc = pc;
        // The program counter was changed from outside the CPU, so the base pointer used for
        // opcode fetches has to be set again for the new page.
        drivecpu_set_bank_base(slot.drv);
        // Each pass moves the limit 50 cycles on, as the drive has already used up the previous
        // ones; the load and the store need only five.
        until += 50;
        drivecpu_execute(slot.drv, until);
        EXPECT_EQ(slot.ram(0x45), 0x77) << std::hex << pc;
    }
}

/* The 2031's mechanics are the 1541's: a D64 becomes its GCR surface and
   VIA 2 at $1C00 sees the rotating disk. */
TEST(IeeeDrive, DiskIn2031TurnsUnderVia2)
{
    NEED_MEDIA("real/openroms-testdisk.d64");
    std::string img = test_media("real/openroms-testdisk.d64");
    NEED(probe2031, controller);
    ieee_slot slot(DRIVE_TYPE_2031, "DosName2031", probe2031);
    // The image is attached after the slot is made, when unit 8 is already a 2031.
    ASSERT_EQ(file_system_attach_disk(8, img.c_str()), 0);
    EXPECT_EQ(slot.drv->drive->GCR_image_loaded, 1);
    drivecpud_context_t *cpud = slot.drv->cpud;
    auto wr = [&](WORD a, BYTE v) { cpud->store_func_nowatch[a >> 8](slot.drv, a, v); };
    auto rd = [&](WORD a) { return cpud->read_func_nowatch[a >> 8](slot.drv, a); };
    machine_drive_reset(slot.drv);
    wr(0x1c02, 0x6f);                   /* VIA 2: motor, LED, stepper, zone out */
    wr(0x1c00, 0x0c);                   /* motor and LED on */
    wr(0x1c0c, 0xee);                   /* byte ready on, read mode */
    EXPECT_EQ(slot.drv->drive->led_status, 1);
    // Both states must turn up, since a bit stuck at either level would satisfy one of them.
    bool sync = false, nosync = false;
    // A standard SYNC mark of 40 one-bits lasts 130 to 160 drive cycles depending on the zone, so
    // steps of 40 can't jump over it. The loop stops once both states were seen, or after 8000
    // cycles.
    for (int i = 0; i < 200 && !(sync && nosync); i++) {
        *slot.drv->clk_ptr += 40;       /* the disk turns with the drive clock */
        // PB7 is active low: 0 while a SYNC is under the head, 1 otherwise. The conditional below
        // picks which of the two flags to set.
        BYTE pb = rd(0x1c00);
        (pb & 0x80 ? nosync : sync) = true;
    }
    EXPECT_TRUE(sync) << "a SYNC mark passed the head";
    EXPECT_TRUE(nosync);
    file_system_detach_disk(8);
}
