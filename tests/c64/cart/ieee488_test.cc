// IEEE-488 bus: the line logic and handshake machine, the cartridge's TPI
// glue, and a controller program on the cartridge reading from a virtual
// drive with the three-wire handshake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attach.h"
#include "c64/c64mem.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/ieee488.h"
#include "cart_fixture.h"
#include "drive/drive.h"
#include "drive/ieee/parallel.h"
#include "iecbus/iecbus.h"
#include "kbdbuf.h"
#include "machine.h"
#include "mem.h"
#include "resources.h"
#include "serial/serial.h"
#include "testfiles.h"

namespace {

// Exercises the emulated IEEE-488 bus at three levels: calls on the lines themselves, the
// cartridge's port registers, and a program run from the cartridge ROM. In the line tests ctl_send
// and ctl_command act as the controller, while a probe on unit 12 records what reaches the device
// callbacks. The virtual side answers inside the line calls, so state can be checked after each
// step without running the CPU. Lines, probe and machine are global, which is why guards set them
// up around a test.
const std::string controller_rom = std::string(VIZO_PRG_DIR) + "/c64/cart/ieeectl.prg";

/* Attach without the machine reset. */
struct no_reset {
    no_reset() { resources_set_int("CartridgeReset", 0); }
    ~no_reset()
    {
        cartridge_detach_image();
        resources_set_int("CartridgeReset", 1);
    }
};

// Compared with the numbers parallel_state() returns, so the order counts: WaitATN is 0, In1 is 1,
// Out2 is 6.
enum { WaitATN, In1, In2, OldPet, Out1, Out1a, Out2 };

/* A device on unit 12 that records the traffic and talks from a buffer. */
struct probe_device {
    std::vector<int> log;          // opens (+1000 + channel), closes (+2000), bytes written
    std::string name;
    std::vector<BYTE> talk;
    size_t pos = 0;
    int listens = 0;
};
probe_device probe;

// Status $40 goes out together with the last byte, not after it: three bytes give 0, 0, $40.
// Reading on yields a carriage return, again with $40.
int probe_get(struct vdrive_s *, BYTE *b, unsigned int)
{
    if (probe.pos >= probe.talk.size()) {
        *b = 0x0d;
        return 0x40;
    }
    *b = probe.talk[probe.pos++];
    return probe.pos == probe.talk.size() ? 0x40 : 0;
}
int probe_put(struct vdrive_s *, BYTE b, unsigned int)
{
    probe.log.push_back(b);
    return 0;
}
int probe_open(struct vdrive_s *, const BYTE *name, unsigned int len, unsigned int ch,
               struct cbmdos_cmd_parse_s *)
{
    probe.name.assign(name != nullptr ? (const char *)name : "", len);
    // The offset keeps opens and closes apart from data, which stays below 256: opening channel 3
    // logs 1003, closing it 2003.
    probe.log.push_back(1000 + (int)ch);
    probe.pos = 0;
    return 0;
}
int probe_close(struct vdrive_s *, unsigned int ch)
{
    probe.log.push_back(2000 + (int)ch);
    return 0;
}
void probe_listen(struct vdrive_s *, unsigned int)
{
    probe.listens++;
}

struct probe_attached {
    probe_attached()
    {
        probe = probe_device();
        machine_bus_device_attach(12, "probe", probe_get, probe_put, probe_open, probe_close,
                                  nullptr, probe_listen);
        parallel_reset_lines();
        parallel_bus_enable(1);
    }
    ~probe_attached()
    {
        machine_bus_device_detach(12);
        parallel_reset_lines();
    }
};

/* The controller's side of the handshake, straight on the lines (bit 2). */
void ctl_send(BYTE b, bool eoi = false)
{
    // Data lines are active low, so $2C goes out as $D3. EOI has to be up before DAV, because the
    // listener takes the byte when DAV is asserted. The set calls take this side's bit, the clr
    // calls a mask of the bits to keep: $FD drops 2.
    parallel_cpu_set_bus((BYTE)~b);
    if (eoi) {
        parallel_set_eoi(2);
    }
    parallel_set_dav(2);
    parallel_clr_dav(0xfd);
    parallel_clr_eoi(0xfd);
    parallel_cpu_set_bus(0xff);
}

// ATN stays asserted over all the bytes, which makes them commands; its release starts the data
// phase or returns the bus to idle.
void ctl_command(std::initializer_list<BYTE> bytes)
{
    parallel_set_atn(2);
    for (BYTE b : bytes) {
        ctl_send(b);
    }
    parallel_clr_atn(0xfd);
}

} // namespace


/* Pretends drive slot 0 is enabled, so it hears ATN edges. */
struct slot0_enabled {
    unsigned int old;
    slot0_enabled() : old(drive_context[0]->drive->enable) { drive_context[0]->drive->enable = 1; }
    ~slot0_enabled() { drive_context[0]->drive->enable = old; }
};

// Several participants can hold ATN, so only the first assertion and the last release are edges.
// The holders here go 2, then 2 and 4, then 4, then none, and the drive may be told just at the
// two ends.
TEST(Ieee488Bus, AtnEdgesReachMachineAndDrivesOnceEoiNever)
{
    NEED_MACHINE();
    probe_attached dev;
    slot0_enabled slot;
    ieee_drive_atn_active[0] = 0;
    parallel_set_atn(2);
    EXPECT_EQ(parallel_state(), In1);
    EXPECT_NE(parallel_ndac, 0) << "the virtual side holds NDAC under ATN";
    EXPECT_EQ(ieee_drive_atn_active[0], 1);
    // A marker: a further notification would overwrite the 7 with 0 or 1.
    ieee_drive_atn_active[0] = 7;
    parallel_set_atn(4);  // a second participant: no second edge
    parallel_clr_atn(0xfd);
    EXPECT_EQ(ieee_drive_atn_active[0], 7) << "drive told again";
    parallel_set_eoi(2);
    parallel_clr_eoi(0xfd);
    EXPECT_EQ(parallel_state(), In1) << "EOI moved the machine";
    parallel_clr_atn(0xfb);
    EXPECT_EQ(ieee_drive_atn_active[0], 0);
    EXPECT_EQ(parallel_state(), WaitATN) << "ATN released with no one addressed";

    // Virtual devices off: no handler runs, the drives still hear ATN.
    parallel_bus_enable(0);
    parallel_set_atn(2);
    EXPECT_EQ(parallel_state(), WaitATN);
    EXPECT_EQ(parallel_ndac, 0);
    EXPECT_EQ(ieee_drive_atn_active[0], 1);
    ctl_send(0x2c);
    EXPECT_TRUE(probe.log.empty());
    parallel_clr_atn(0xfd);
    EXPECT_EQ(ieee_drive_atn_active[0], 0);
}

TEST(Ieee488Bus, ListenSequenceStaysInIn1AndWritesTheChannel)
{
    NEED_MACHINE();
    probe_attached dev;
    // $2C is LISTEN for unit 12 ($20 + 12), $62 the secondary address for data on channel 2, and
    // $3F below is UNLISTEN.
    ctl_command({ 0x2c, 0x62 });
    EXPECT_EQ(parallel_state(), In1);
    EXPECT_NE(parallel_ndac & 1, 0) << "listener must hold NDAC for data";
    ctl_send('A');
    ctl_send('B', true);
    ctl_command({ 0x3f });
    // a data secondary on a closed channel opens it without a name
    EXPECT_EQ(probe.log, (std::vector<int>{ 1002, 'A', 'B' }));
    EXPECT_GT(probe.listens, 0);
    EXPECT_EQ(parallel_state(), WaitATN);
    EXPECT_EQ(parallel_ndac | parallel_nrfd | parallel_dav, 0);
}

TEST(Ieee488Bus, TalkSendsLookAheadFirstAndEoiOnTheLastByte)
{
    NEED_MACHINE();
    probe_attached dev;
    probe.talk = { 'H', 'I', '!' };
    // $F3 opens channel 3; the bytes up to UNLISTEN form the file name, so they end up in
    // probe.name and the log shows only the open.
    ctl_command({ 0x2c, 0xf3 });
    ctl_send('X');
    ctl_send('Y');
    ctl_command({ 0x3f });
    EXPECT_EQ(probe.name, "XY");
    ASSERT_EQ(probe.log, (std::vector<int>{ 1003 }));

    // ctl_command does not fit here, since the controller must hold NDAC as a listener before ATN
    // is released. $4C is TALK for unit 12, $63 data on channel 3.
    parallel_set_atn(2);
    ctl_send(0x4c);
    ctl_send(0x63);
    parallel_set_ndac(2);  // the controller turns into a listener
    parallel_clr_atn(0xfd);
    EXPECT_EQ(parallel_state(), Out1a);
    std::vector<BYTE> got;
    std::vector<bool> eoi;
    // One round per byte: NRFD marks the controller busy, releasing NDAC accepts the byte and
    // makes the talker drop DAV, then NDAC is taken again and releasing NRFD asks for the next
    // byte. After the '!' no DAV follows, which ends the loop; guard only bounds a bus that keeps
    // talking.
    for (int guard = 0; guard < 10 && parallel_dav; guard++) {
        parallel_set_nrfd(2);
        got.push_back((BYTE)~parallel_bus);
        eoi.push_back(parallel_eoi != 0);
        parallel_clr_ndac(0xfd);
        EXPECT_EQ(parallel_dav, 0) << "byte " << got.size();
        parallel_set_ndac(2);
        parallel_clr_nrfd(0xfd);
    }
    EXPECT_EQ(got, probe.talk);
    EXPECT_EQ(eoi, (std::vector<bool>{ false, false, true }));
    EXPECT_EQ(parallel_state(), WaitATN);
    parallel_clr_ndac(0xfd);
    ctl_command({ 0x5f });
    ctl_command({ 0x2c, 0xe3, 0x3f });
    EXPECT_EQ(probe.log.back(), 2003);
}

TEST(Ieee488Bus, EndpointAnswers83ForAUnitOwnedByATrueDrive)
{
    NEED_MACHINE();
    probe_attached dev;
    // With a true drive owning unit 8 the trap endpoint must not serve it: $28 addresses it as
    // listener, and both directions answer $83.
    serial_trap_truedrive_set(1);
    serial_trap_drivetype_set(8, 1);
    parallel_trap_attention(0x28);
    EXPECT_EQ(parallel_trap_sendbyte('x'), 0x83);
    BYTE b;
    EXPECT_EQ(parallel_trap_receivebyte(&b, 1), 0x83);
    parallel_trap_attention(0x3f);
    // Put back because trap_load below needs unit 8 served by the traps.
    serial_trap_drivetype_set(8, 0);
    serial_trap_truedrive_set(0);
    // nobody on unit 13: device not present
    EXPECT_EQ(parallel_trap_attention(0x2d) & 0x80, 0x80);
    parallel_trap_attention(0x3f);
}

TEST(Ieee488Cartridge, TpiPortsDriveTheLinesAndTheRom)
{
    NEED_MACHINE();
    if (access(controller_rom.c_str(), R_OK) != 0) {
        GTEST_SKIP() << controller_rom << " is missing";
    }
    no_reset keep;
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_IEEE488, controller_rom.c_str()), 0);
    EXPECT_EQ(iec_available_busses(), 3);
    parallel_reset_lines();
    tpi_reset();
    EXPECT_EQ(mem_read(0x8004), 0xc3) << "ROM at $8000";

    // Port A: talk, controller, DAV asserted; the same value again changes nothing.
    mem_store(0xdf03, 0xff);
    mem_store(0xdf00, 0xe2);
    EXPECT_NE(parallel_dav & 2, 0);
    EXPECT_NE(parallel_atn & 2, 0);
    // DAV is dropped behind the port's back, so a forwarded repeat of $E2 would assert it again.
    parallel_clr_dav(0xfd);
    mem_store(0xdf00, 0xe2);
    EXPECT_EQ(parallel_dav, 0) << "an unchanged port A value reached the bus";

    // Listen with bit 7 = 0, bit 6 = 1: NRFD only; DAV and EOI read back in bits 4, 5.
    mem_store(0xdf03, 0xcb);
    mem_store(0xdf00, 0x48);
    EXPECT_EQ(parallel_nrfd, 2);
    EXPECT_EQ(parallel_ndac, 0);
    EXPECT_EQ(parallel_atn, 0);
    parallel_set_dav(4);
    // Bits 4 and 5 are inputs under direction mask $CB and read 0 while their line is asserted:
    // DAV alone gives $20, DAV and EOI give $00.
    EXPECT_EQ(mem_read(0xdf00) & 0x30, 0x20);
    parallel_set_eoi(4);
    EXPECT_EQ(mem_read(0xdf00) & 0x30, 0x00);
    parallel_clr_dav(0xfb);
    parallel_clr_eoi(0xfb);
    parallel_drv0_set_bus(0x3c);
    EXPECT_EQ(mem_read(0xdf01), 0x3c) << "data lines while listening";
    parallel_drv0_set_bus(0xff);

    // $DF08 is register 0 again.
    mem_store(0xdf03, 0xff);
    mem_store(0xdf00, 0x5a);
    EXPECT_EQ(mem_read(0xdf08), 0x5a);
    EXPECT_EQ(mem_read(0xdf0b), 0xff);

    // Port C bit 3 switches the ROM.
    mem_store(0xdf05, 0xff);
    mem_store(0xdf02, 0x00);
    EXPECT_NE(mem_read(0x8004), 0xc3) << "ROM still mapped";
    mem_store(0xdf02, 0x08);
    EXPECT_EQ(mem_read(0x8004), 0xc3);

    tpi_reset();
    EXPECT_EQ(parallel_atn | parallel_dav | parallel_nrfd | parallel_ndac | parallel_eoi, 0);
    cartridge_detach_image();
    EXPECT_EQ(iec_available_busses(), 1);
}

namespace {

/* LOAD"name",8 through the kernal with the serial traps: the bytes behind
   the load address as they land from $0801. */
std::vector<BYTE> trap_load(const std::string &name)
{
    const CLOCK boot = 2500000;
    std::string cmd = "LOAD\"" + name + "\",8\r";
    // The command is typed only after 2500000 cycles, to let BASIC reach its prompt, and the load
    // gets another 3000000.
    harness_powerup_and_run(MACHINE_SYNC_PAL, boot + 3000000,
                            { { boot, [cmd] { kbdbuf_feed(cmd.c_str()); } } });
    // The kernal leaves the end address of a load in $AE/$AF; an end not above $0801 counts as
    // nothing loaded.
    unsigned int end = mem_ram[0xae] | (mem_ram[0xaf] << 8);
    if (end <= 0x0801) {
        return {};
    }
    return std::vector<BYTE>(mem_ram + 0x0801, mem_ram + end);
}

/* BASIC's LOAD relinks the lines: clear the link words before comparing. */
std::vector<BYTE> unlinked(std::vector<BYTE> prg)
{
    // A BASIC line is a two-byte link, a two-byte number, text and a zero. Only the link is
    // cleared; then 4 bytes and the text are skipped to land on the next line. A zero link, or
    // fewer than five bytes left, ends the walk.
    size_t p = 0;
    while (p + 4 < prg.size() && (prg[p] | prg[p + 1]) != 0) {
        prg[p] = prg[p + 1] = 0;
        p += 4;
        while (p < prg.size() && prg[p] != 0) {
            p++;
        }
        p++;
    }
    return prg;
}

} // namespace

// The cartridge's controller program reads the directory and a file over
// IEEE-488 from the virtual drive; they equal LOAD through the traps.
TEST(Ieee488Cartridge, ControllerProgramReadsDirectoryAndFileFromVirtualDrive)
{
    NEED_MACHINE();
    NEED_MEDIA("real/openroms-testdisk.d64");
    std::string img = test_media("real/openroms-testdisk.d64");
    if (access(controller_rom.c_str(), R_OK) != 0) {
        GTEST_SKIP() << controller_rom << " is missing";
    }
    const std::string file = "ROMEO & JULIET";
    ASSERT_EQ(file_system_attach_disk(8, img.c_str()), 0);
    std::vector<BYTE> dir_ref = trap_load("$");
    std::vector<BYTE> file_ref = trap_load(file);
    ASSERT_GT(dir_ref.size(), 30u);
    ASSERT_GT(file_ref.size(), 254u);

    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_IEEE488, controller_rom.c_str()), 0);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100000, {});
    // Requests for the program: length and name from $C001 for the directory, from $C021 for the
    // file. $C0FF is cleared so that the $5A checked later can only come from this run.
    mem_ram[0xc001] = 1;
    mem_ram[0xc002] = '$';
    mem_ram[0xc021] = (BYTE)file.size();
    for (size_t i = 0; i < file.size(); i++) {
        mem_ram[0xc022 + i] = (BYTE)file[i];
    }
    mem_ram[0xc0ff] = 0;
    mem_ram[0xc000] = 0xa5;
    harness_run_on(maincpu_clk + 400000, {});
    ASSERT_EQ(mem_ram[0xc0ff], 0x5a) << "the controller program did not finish";
    unsigned int dir_len = mem_ram[0xc0f0] | (mem_ram[0xc0f1] << 8);
    unsigned int file_len = mem_ram[0xc0f2] | (mem_ram[0xc0f3] << 8);
    // The program stores the two load address bytes as well, which trap_load leaves out, hence + 2
    // here and the comparison from $2002.
    ASSERT_EQ(dir_len, dir_ref.size() + 2);
    EXPECT_EQ(unlinked(std::vector<BYTE>(mem_ram + 0x2002, mem_ram + 0x2000 + dir_len)), unlinked(dir_ref));
    EXPECT_EQ(mem_ram[0x2000] | (mem_ram[0x2001] << 8), 0x0401) << "directory load address";
    ASSERT_EQ(file_len, file_ref.size() + 2);
    EXPECT_EQ(unlinked(std::vector<BYTE>(mem_ram + 0x4002, mem_ram + 0x4000 + file_len)), unlinked(file_ref));

    cartridge_detach_image();
    file_system_detach_disk(8);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
}
