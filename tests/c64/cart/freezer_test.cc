// The freezer cartridges: the freeze button on the running machine (NMI,
// the mapping three cycles later, the release), each type's freeze
// mapping, and the register formulas of the Action Replay family and the
// Retro Replay.
#include <cstring>
#include <functional>

#include "alarm.h"
#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/cart/actionreplay.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/retroreplay.h"
#include "cart_fixture.h"
#include "interrupt.h"
#include "kbdbuf.h"
#include "machine.h"
#include "maincpu.h"
#include "mem.h"
#include "resources.h"
#include "testfiles.h"
#include "vicii/vicii.h"

using namespace carttest;

namespace {

/* What the expansion port showed at one moment. */
struct port_state {
    int mode = -1;
    int ram = -1;
    int bank = -1;
    int nnmi = -1;
};

port_state port_now(void)
{
    return { mode(), export_ram, roml_bank, (int)maincpu_int_status->nnmi };
}

/* A one-shot alarm on the main CPU running fn. */
struct probe_alarm {
    alarm_t *alarm = nullptr;
    std::function<void()> fn;
    static void fire(CLOCK offset, void *data)
    {
        (void)offset;
        probe_alarm *self = static_cast<probe_alarm *>(data);
        alarm_unset(self->alarm);
        self->fn();
    }
    void at(CLOCK clk, std::function<void()> f)
    {
        if (alarm == nullptr) {
            alarm = alarm_new(maincpu_alarm_context, "FreezeProbe", fire, this);
        }
        fn = std::move(f);
        alarm_set(alarm, clk);
    }
};

probe_alarm before_probe;
probe_alarm after_probe;

/* Presses the button inside a trap at clk; the port as seen 2 and 5
   cycles after the press. */
harness_step press_step(CLOCK clk, port_state *before, port_state *after, int presses = 1)
{
    return harness_in_trap(clk, [=] {
        CLOCK now = maincpu_clk;
        for (int i = 0; i < presses; i++) {
            cartridge_trigger_freeze();
        }
        before_probe.at(now + 2, [=] { *before = port_now(); });
        after_probe.at(now + 5, [=] { *after = port_now(); });
    });
}

/* The same from a run of its own (which starts with a reset). */
void press_and_watch(CLOCK clk, port_state *before, port_state *after)
{
    harness_run_on(clk + 200, { press_step(clk, before, after) });
}

std::vector<BYTE> numbered_banks(size_t size)
{
    std::vector<BYTE> data(size);
    for (size_t i = 0; i < size; i++) {
        data[i] = (BYTE)(i >> 13);
    }
    return data;
}

} // namespace

// The Action Replay CRT with the freeze stub: the NMI comes once, the
// freeze mapping (Ultimax, RAM, bank 0) is there 3 cycles after the press
// and not 2, the stub sees its RAM at $8000 and releases the NMI with
// bit 6, and RESTORE works afterwards.
TEST(CartFreeze, ButtonRaisesOneNmiMapsTheFreezeAndTheStubReleasesIt)
{
    NEED_MACHINE();
    NEED_FIXTURE("freeze_1.crt");
    no_reset guard;
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, fixture("freeze_1.crt").c_str()), 0);
    const CLOCK ready = 2500000;
    int mode_before = -1;
    port_state before, after, released, before2, after2;
    BYTE stub[3] = { 0, 0, 0 };
    BYTE restore_count = 0;
    static unsigned int interrupted_pc;
    harness_powerup_and_run(MACHINE_SYNC_PAL, ready + 90000, {
        // The press comes right before a 2-cycle instruction: the NMI is
        // taken 2 cycles later, the vector fetch still sees the freeze.
        harness_in_trap(ready, [&] {
            mode_before = mode();
            export_ram0[0x1f00] = 0x77;
            mem_ram[0x0340] = 0;
            std::memset(mem_ram + 0xc200, 0xea, 0x40);
            static const BYTE back[] = { 0x4c, 0x00, 0xc2 };
            std::memcpy(mem_ram + 0xc240, back, sizeof(back));
            interrupted_pc = maincpu_regs.pc;
            maincpu_regs.pc = 0xc200;
        }),
        press_step(ready + 10, &before, &after, 2),
        harness_in_trap(ready + 15000, [&] { maincpu_regs.pc = interrupted_pc; }),
        { ready + 20000, [&] {
             released = port_now();
             std::memcpy(stub, mem_ram + 0x0340, 3);
             // RESTORE reaches the kernal's NMI vector again: INC $C100, RTI.
             static const BYTE nmi[] = { 0xee, 0x00, 0xc1, 0x40 };
             std::memcpy(mem_ram + 0xc000, nmi, sizeof(nmi));
             mem_ram[0xc100] = 0;
             mem_ram[0x0318] = 0x00;
             mem_ram[0x0319] = 0xc0;
         } },
        { ready + 30000, [] { machine_set_restore_key(1); } },
        { ready + 40000, [&] {
             machine_set_restore_key(0);
             restore_count = mem_ram[0xc100];
         } },
        press_step(ready + 50000, &before2, &after2),
    });
    EXPECT_EQ(mode_before, 0);
    EXPECT_EQ(before.mode, 0);
    EXPECT_EQ(before.nnmi, 1);
    EXPECT_EQ(after.mode, 3);
    EXPECT_EQ(after.ram, 1);
    EXPECT_EQ(after.bank, 0);
    EXPECT_EQ(after.nnmi, 1);   // two presses, one NMI
    EXPECT_EQ(stub[0], 1);
    EXPECT_EQ(stub[1], 0x5a);
    EXPECT_EQ(stub[2], 0x77);
    EXPECT_EQ(export_ram0[0], 0x5a);
    EXPECT_EQ(released.mode, 0);
    EXPECT_EQ(released.nnmi, 0);
    EXPECT_EQ(restore_count, 1);
    EXPECT_EQ(after2.mode, 3);
    EXPECT_EQ(mem_ram[0x0340], 2);
    EXPECT_EQ(mode(), 0);
    EXPECT_EQ(maincpu_int_status->nnmi, 0);
    cartridge_detach_image();
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
}

/* CRTs of the types that have no raw image, each packet filled with its
   bank number. */
std::string fc1_crt(temp_files &tmp)
{
    return tmp.write("fc1.crt", crt_image(CARTRIDGE_FINAL_I).chip(0, 0x8000, 0x4000, 0).bytes);
}

std::string fc3_crt(temp_files &tmp)
{
    crt_image c(CARTRIDGE_FINAL_III);
    for (int k = 0; k < 4; k++) {
        c.chip(k, 0x8000, 0x4000, (BYTE)k);
    }
    return tmp.write("fc3.crt", c.bytes);
}

std::string kcs_crt(temp_files &tmp)
{
    return tmp.write("kcs.crt", crt_image(CARTRIDGE_KCS_POWER).chip(0, 0x8000, 0x2000, 0x10)
                                    .chip(0, 0xa000, 0x2000, 0x11).bytes);
}

std::string mf_crt(temp_files &tmp)
{
    crt_image c(CARTRIDGE_MAGIC_FORMEL);
    for (int k = 0; k < 8; k++) {
        c.chip(k, 0x8000, 0x2000, (BYTE)k);
    }
    return tmp.write("mf.crt", c.bytes);
}

TEST(CartFreeze, EachFreezerMapsItsFreezeMode)
{
    NEED_MACHINE();
    temp_files tmp;
    struct freeze_case {
        int type;
        std::string file;
        int mode, ram;
    } cases[] = {
        { CARTRIDGE_ACTION_REPLAY, tmp.write("ar.bin", numbered_banks(0x8000)), 3, 1 },
        { CARTRIDGE_ATOMIC_POWER, tmp.write("ap.bin", numbered_banks(0x8000)), 3, 1 },
        { CARTRIDGE_ACTION_REPLAY4, tmp.write("ar4.bin", numbered_banks(0x8000)), 3, 0 },
        { CARTRIDGE_ACTION_REPLAY3, tmp.write("ar3.bin", numbered_banks(0x4000)), 3, 0 },
        { CARTRIDGE_RETRO_REPLAY, tmp.write("rr.bin", numbered_banks(0x10000)), 3, 1 },
        { CARTRIDGE_SUPER_SNAPSHOT, tmp.write("ss4.bin", numbered_banks(0x8000)), 3, 1 },
        { CARTRIDGE_SUPER_SNAPSHOT_V5, tmp.write("ss5.bin", numbered_banks(0x10000)), 3, 1 },
        { CARTRIDGE_CRT, fc1_crt(tmp), 3, 0 },
        { CARTRIDGE_CRT, fc3_crt(tmp), 3, 0 },
        { CARTRIDGE_CRT, kcs_crt(tmp), 3, 0 },
    };
    harness_powerup_and_run(MACHINE_SYNC_PAL, 1000, {});
    for (const freeze_case &c : cases) {
        no_reset guard;
        ASSERT_EQ(cartridge_attach_image(c.type, c.file.c_str()), 0) << c.file;
        mem_initialize_memory();
        port_state before, after;
        press_and_watch(maincpu_clk + 10, &before, &after);
        EXPECT_NE(before.mode, 3) << c.file;
        EXPECT_EQ(after.mode, c.mode) << c.file;
        EXPECT_EQ(after.ram, c.ram) << c.file;
        EXPECT_EQ(after.bank, 0) << c.file;
        EXPECT_EQ(after.nnmi, 1) << c.file;
    }
    // No freeze button: the NMI is not raised.
    for (const std::string &file : { mf_crt(tmp), tmp.write("ep.bin", numbered_banks(0x2000)) }) {
        no_reset guard;
        int type = file.find(".crt") != std::string::npos ? CARTRIDGE_CRT : CARTRIDGE_EPYX_FASTLOAD;
        ASSERT_EQ(cartridge_attach_image(type, file.c_str()), 0) << file;
        cartridge_trigger_freeze();
        EXPECT_EQ(maincpu_int_status->nnmi, 0) << file;
    }
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
    EXPECT_EQ(maincpu_int_status->nnmi, 0);
}

TEST(CartRegisters, ActionReplayFamilyMappingFormulas)
{
    NEED_MACHINE();
    temp_files tmp;
    no_reset guard;
    harness_powerup_and_run(MACHINE_SYNC_PAL, 1000, {});
    std::vector<BYTE> rom = numbered_banks(0x8000);
    std::string raw32 = tmp.write("ar.bin", rom);
    std::string raw16 = tmp.write("ar3.bin", numbered_banks(0x4000));

    struct write_case {
        BYTE value;
        int mode, bank, ram;
    };
    struct type_case {
        int type;
        const std::string *file;
        int start_mode, start_bank;
        std::vector<write_case> writes;
    };
    const type_case types[] = {
        { CARTRIDGE_ACTION_REPLAY, &raw32, 0, 0, { { 0x01, 1, 0, 0 }, { 0x18, 0, 3, 0 }, { 0x23, 3, 0, 1 }, { 0x40, 0, 0, 0 } } },
        { CARTRIDGE_ACTION_REPLAY4, &raw32, 0, 1, { { 0x08, 1, 0, 0 }, { 0x0a, 0, 0, 0 }, { 0x02, 2, 0, 0 }, { 0x19, 1, 3, 0 } } },
        { CARTRIDGE_ACTION_REPLAY3, &raw16, 0, 1, { { 0x08, 0, 0, 0 }, { 0x09, 0, 1, 0 }, { 0x00, 2, 0, 0 } } },
        { CARTRIDGE_ATOMIC_POWER, &raw32, 0, 0, { { 0x09, 1, 1, 0 }, { 0x23, 3, 0, 1 }, { 0x22, 3, 0, 0 }, { 0x04, 0, 0, 0 } } },
    };
    for (const type_case &t : types) {
        ASSERT_EQ(cartridge_attach_image(t.type, t.file->c_str()), 0) << t.type;
        mem_initialize_memory();
        EXPECT_EQ(mode(), t.start_mode) << t.type;
        EXPECT_EQ(roml_bank, t.start_bank) << t.type;
        for (const write_case &w : t.writes) {
            c64io1_store(0xde80, w.value);
            EXPECT_EQ(mode(), w.mode) << t.type << " $" << std::hex << int(w.value);
            EXPECT_EQ(roml_bank, w.bank) << t.type << " $" << std::hex << int(w.value);
            EXPECT_EQ(export_ram, w.ram) << t.type << " $" << std::hex << int(w.value);
        }
    }

    // Action Replay: the $DF00 page shows the bank's last page or the RAM;
    // bit 2 hides the cartridge (writes ignored, $DF00 open) until reset.
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_ACTION_REPLAY, raw32.c_str()), 0);
    mem_initialize_memory();
    c64io1_store(0xde00, 0x10);
    EXPECT_EQ(c64io2_read(0xdf10), 2);
    c64io1_store(0xde00, 0x20);
    c64io2_store(0xdf10, 0x99);
    EXPECT_EQ(export_ram0[0x1f10], 0x99);
    EXPECT_EQ(c64io2_read(0xdf10), 0x99);
    export_ram0[0x0010] = 0x98;
    EXPECT_EQ(mem_read(0x8010), 0x98);
    c64io1_store(0xde00, 0x06);
    EXPECT_EQ(mode(), 2);
    EXPECT_EQ(actionreplay_get_active(), 0);
    c64io1_store(0xde00, 0x00);
    EXPECT_EQ(mode(), 2);
    EXPECT_EQ(c64io2_read(0xdf10), vicii_read_phi1());
    cartridge_reset();
    c64io1_store(0xde00, 0x00);
    EXPECT_EQ(mode(), 0);

    // Atomic Power in Ultimax: $22 puts its RAM at $A000 and $E000, $23
    // at ROML only with $55 at $A000.
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_ATOMIC_POWER, raw32.c_str()), 0);
    mem_initialize_memory();
    export_ram0[0x0123] = 0x3c;
    c64io1_store(0xde00, 0x22);
    EXPECT_EQ(mem_read(0xa123), 0x3c);
    EXPECT_EQ(mem_read(0xe123), 0x3c);
    EXPECT_EQ(mem_read(0x8123), rom[0x0123]);
    mem_store(0xa124, 0x4d);
    EXPECT_EQ(export_ram0[0x0124], 0x4d);
    c64io1_store(0xde00, 0x23);
    EXPECT_EQ(mem_read(0xa123), 0x55);
    EXPECT_EQ(mem_read(0x8123), 0x3c);
    EXPECT_EQ(mem_read(0xe123), rom[0x0123]);
    mem_initialize_memory();
}

TEST(CartRegisters, RetroReplayBanksWindowsAndLocks)
{
    NEED_MACHINE();
    temp_files tmp;
    harness_powerup_and_run(MACHINE_SYNC_PAL, 1000, {});
    no_reset guard;
    std::string raw = tmp.write("rr.bin", numbered_banks(0x10000));
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_RETRO_REPLAY, raw.c_str()), 0);
    mem_initialize_memory();

    // $80: ROM bank 4, 8 KB mode; the $DF00 page is that bank's, $DE00
    // reads the bank back.
    c64io1_store(0xde00, 0x80);
    EXPECT_EQ(mode(), 0);
    EXPECT_EQ(roml_bank, 4);
    EXPECT_EQ(mem_read(0x8000), 4);
    EXPECT_EQ(c64io2_read(0xdf42), 4);
    EXPECT_EQ(c64io1_read(0xde00), 0x80);
    EXPECT_EQ(c64io1_read(0xde01), 0x80);

    // RAM bit with bank 5: ROML shows RAM bank 1, the window RAM bank 0.
    export_ram0[0x2000 + 0x10] = 0x21;
    export_ram0[0x1f10] = 0x20;
    export_ram0[0x2000 + 0x1f10] = 0x22;
    c64io1_store(0xde00, 0xa8);
    EXPECT_EQ(roml_bank, 5);
    EXPECT_EQ(mem_read(0x8010), 0x21);
    EXPECT_EQ(c64io2_read(0xdf10), 0x20);

    // $DE01 once: RAM banking in the window too; a second write changes
    // nothing, not even the bank.
    c64io1_store(0xde01, 0xaa);
    EXPECT_EQ(c64io2_read(0xdf10), 0x22);
    EXPECT_EQ(c64io1_read(0xde00), 0x8a);
    c64io1_store(0xde01, 0x40);
    EXPECT_EQ(roml_bank, 5);
    EXPECT_EQ(c64io1_read(0xde00), 0x8a);
    EXPECT_EQ(reu_mapping, 0);

    // A reset reopens $DE01: the window moves to $DE02-$DEFF and $DF00
    // is left to others.
    mem_initialize_memory();
    c64io1_store(0xde01, 0x40);
    EXPECT_EQ(reu_mapping, 1);
    c64io1_store(0xde00, 0x20);
    c64io1_store(0xde42, 0x5e);
    EXPECT_EQ(export_ram0[0x1e42], 0x5e);
    EXPECT_EQ(c64io1_read(0xde42), 0x5e);
    EXPECT_EQ(c64io2_read(0xdf42), vicii_read_phi1());
    EXPECT_EQ(c64io1_read(0xde01), 0x40);
    c64io1_store(0xde00, 0x00);
    EXPECT_EQ(c64io1_read(0xde42), 0);

    // No-freeze locks the button until the next reset.
    mem_initialize_memory();
    c64io1_store(0xde01, 0x04);
    cartridge_trigger_freeze();
    EXPECT_EQ(maincpu_int_status->nnmi, 0);
    mem_initialize_memory();
    port_state before, after;
    press_and_watch(maincpu_clk + 10, &before, &after);
    EXPECT_EQ(after.mode, 3);
    EXPECT_EQ(after.nnmi, 1);

    // Bit 2 of $DE00 hides the cartridge until a reset.
    cartridge_detach_image();
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_RETRO_REPLAY, raw.c_str()), 0);
    mem_initialize_memory();
    c64io1_store(0xde00, 0x06);
    EXPECT_EQ(mode(), 2);
    EXPECT_EQ(c64io1_read(0xde00), vicii_read_phi1());
    c64io1_store(0xde00, 0x00);
    EXPECT_EQ(mode(), 2);
    cartridge_reset();
    c64io1_store(0xde00, 0x00);
    EXPECT_EQ(mode(), 0);
}

// The open-roms extension ROM as a Retro Replay CRT (type 36): a program
// selects banks 0-3 and copies $9FEC-$9FF3 of each.
TEST(CartRegisters, RetroReplayCrtShowsEachBankOfTheFile)
{
    NEED_MACHINE();
    NEED_MEDIA("real/openroms-extrom_generic_crt.crt");
    const std::string crt = test_media("real/openroms-extrom_generic_crt.crt");
    std::vector<BYTE> prog = read_file(VIZO_PRG_DIR "/c64/cart/rrbanks.prg");
    ASSERT_GT(prog.size(), 2u);
    std::vector<BYTE> file = read_file(crt);
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, crt.c_str()), 0);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_RETRO_REPLAY);
    const CLOCK ready = 2600000;
    harness_powerup_and_run(MACHINE_SYNC_PAL, ready + 400000, {
        harness_in_trap(ready, [&] {
            std::memcpy(mem_ram + 0xc000, prog.data() + 2, prog.size() - 2);
            mem_ram[0xc0ff] = 0;
            kbdbuf_feed("SYS49152\r");
        }),
    });
    ASSERT_EQ(mem_ram[0xc0ff], 0xa5) << harness_screen_row(0);
    for (int bank = 0; bank < 4; bank++) {
        size_t packet = 64 + (size_t)bank * (16 + 0x2000) + 16;
        ASSERT_LE(packet + 0x2000, file.size());
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(mem_ram[0xc100 + bank * 8 + i], file[packet + 0x1fec + i]) << "bank " << bank << " byte " << i;
        }
    }
    cartridge_detach_image();
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
}

// Register steps per type: a read or write, then the mapping seen (mode,
// bank, RAM bit; nnmi when not -1).
TEST(CartRegisters, FinalSnapshotKcsAndMagicFormelFormulas)
{
    NEED_MACHINE();
    temp_files tmp;
    harness_powerup_and_run(MACHINE_SYNC_PAL, 1000, {});
    struct step {
        char op;    // 'w' write, 'r' read
        WORD addr;
        BYTE value;
        int mode, bank, ram, nnmi;
    };
    struct type_case {
        const char *what;
        int type;
        std::string file;
        int start_mode;
        std::vector<step> steps;
    };
    const type_case types[] = {
        { "Final Cartridge I", CARTRIDGE_CRT, fc1_crt(tmp), 1,
          { { 'r', 0xde00, 0, 2, 0, 0, -1 }, { 'r', 0xdf00, 0, 1, 0, 0, -1 },
            { 'w', 0xde10, 0, 2, 0, 0, -1 }, { 'w', 0xdf10, 0, 1, 0, 0, -1 } } },
        { "Final Cartridge III", CARTRIDGE_CRT, fc3_crt(tmp), 1,
          { { 'w', 0xdfff, 0x10, 3, 0, 0, 1 }, { 'w', 0xdfff, 0x50, 3, 0, 0, 0 },
            { 'w', 0xdfff, 0x30, 2, 0, 0, 0 }, { 'w', 0xdffe, 0x00, 2, 0, 0, 0 },
            { 'w', 0xdfff, 0x02, 1, 2, 0, 0 }, { 'w', 0xdfff, 0x23, 0, 3, 0, 0 } } },
        { "Super Snapshot V4", CARTRIDGE_SUPER_SNAPSHOT, tmp.write("ss4.bin", numbered_banks(0x8000)), 1,
          { { 'w', 0xdf01, 0xfe, 3, 1, 1, -1 }, { 'w', 0xdf01, 0xff, 1, 1, 0, -1 },
            { 'w', 0xdf01, 0x10, 1, 1, 0, -1 }, { 'w', 0xdf00, 0x02, 1, 0, 0, -1 },
            { 'w', 0xdf00, 0x00, 3, 0, 1, -1 }, { 'w', 0xdf00, 0x09, 2, 0, 0, -1 } } },
        { "Super Snapshot V5", CARTRIDGE_SUPER_SNAPSHOT_V5, tmp.write("ss5.bin", numbered_banks(0x10000)), 1,
          { { 'w', 0xde00, 0x00, 3, 0, 1, -1 }, { 'w', 0xde01, 0x16, 1, 3, 0, -1 },
            { 'w', 0xde00, 0x0b, 0, 0, 0, -1 }, { 'w', 0xde02, 0x00, 0, 0, 0, -1 } } },
        { "KCS Power", CARTRIDGE_CRT, kcs_crt(tmp), 0,
          { { 'r', 0xde02, 0, 2, 0, 0, -1 }, { 'r', 0xde00, 0, 0, 0, 0, -1 }, { 'w', 0xde00, 0, 1, 0, 0, -1 },
            { 'r', 0xdf7f, 0, 1, 0, 0, -1 }, { 'r', 0xdf80, 0, 3, 0, 0, -1 }, { 'w', 0xdf00, 0, 3, 0, 0, -1 },
            { 'r', 0xde04, 0, 0, 0, 0, -1 }, { 'w', 0xdf00, 0, 1, 0, 0, -1 } } },
        { "Magic Formel", CARTRIDGE_CRT, mf_crt(tmp), 3,
          { { 'w', 0xdf03, 0x99, 3, 3, 0, -1 }, { 'r', 0xdf03, 0, 3, 3, 0, -1 }, { 'w', 0xdf11, 0, 2, 0, 0, -1 } } },
    };
    for (const type_case &t : types) {
        no_reset guard;
        ASSERT_EQ(cartridge_attach_image(t.type, t.file.c_str()), 0) << t.what;
        mem_initialize_memory();
        EXPECT_EQ(mode(), t.start_mode) << t.what;
        for (const step &s : t.steps) {
            if (s.op == 'w') {
                (s.addr < 0xdf00 ? c64io1_store : c64io2_store)(s.addr, s.value);
            } else {
                (s.addr < 0xdf00 ? c64io1_read : c64io2_read)(s.addr);
            }
            std::string at = std::string(t.what) + " " + s.op + " $" + std::to_string(s.addr) + "=" + std::to_string(s.value);
            int bank = t.type == CARTRIDGE_CRT && mem_cartridge_type == CARTRIDGE_MAGIC_FORMEL ? romh_bank : roml_bank;
            EXPECT_EQ(mode(), s.mode) << at;
            EXPECT_EQ(bank, s.bank) << at;
            EXPECT_EQ(export_ram, s.ram) << at;
            if (s.nnmi >= 0) {
                EXPECT_EQ((int)maincpu_int_status->nnmi, s.nnmi) << at;
            }
        }
    }

    // Super Snapshot V5: the phase-1 view stays out of Ultimax; RAM bank 3
    // at ROML.
    no_reset guard;
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_SUPER_SNAPSHOT_V5, tmp.write("ss5.bin", numbered_banks(0x10000)).c_str()), 0);
    mem_initialize_memory();
    c64io1_store(0xde00, 0x00);
    EXPECT_EQ(cart_ultimax_phi1, 0u);
    EXPECT_EQ(cart_ultimax_phi2, 1u);
    export_ram0[3 * 0x2000 + 5] = 0x33;
    c64io1_store(0xde00, 0x14);
    EXPECT_EQ(mem_read(0x8005), 0x33);
    EXPECT_EQ(c64io1_read(0xde05), 3 * 2);   // ROM bank 6: the $1E00 page of 16 KB bank 3

    // Magic Formel's Ultimax: RAM and BASIC through the normal map, ROM
    // bank at $E000, writes there into its RAM, RAM pages at $DE00.
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, mf_crt(tmp).c_str()), 0);
    mem_initialize_memory();
    EXPECT_EQ(cart_ultimax_phi1, 0u);
    mem_ram[0x1234] = 0x42;
    EXPECT_EQ(mem_read(0x1234), 0x42);
    mem_store(0x4321, 0x43);
    EXPECT_EQ(mem_ram[0x4321], 0x43);
    EXPECT_EQ(mem_read(0xa000), c64memrom_basic64_rom[0]);
    c64io2_store(0xdf05, 0);
    EXPECT_EQ(mem_read(0xe000), 5);
    mem_store(0xe010, 0x77);
    EXPECT_EQ(export_ram0[0x0010], 0x77);
    c64io2_store(0xdf9f, 0);
    c64io1_store(0xde01, 0x66);
    EXPECT_EQ(export_ram0[31 * 256 + 1], 0x66);
    EXPECT_EQ(c64io1_read(0xde01), 0x66);
    BYTE border = vicii_peek(0xd020);
    mem_store(0xd020, (BYTE)(border ^ 1));
    EXPECT_EQ(vicii_peek(0xd020), border ^ 1);
    mem_initialize_memory();
}

// The Expert from a CRT is on (mode 2) but unmapped; RESTORE maps its RAM
// as Ultimax and the NMI runs from it; a $DE00 read unmaps it.  Without an
// image it starts in program mode, 8 KB of zeros at $8000.
TEST(CartExpert, RestoreMapsItsRamAndAnIoReadUnmapsIt)
{
    NEED_MACHINE();
    temp_files tmp;
    no_reset guard;
    std::vector<BYTE> ram(0x2000, 0);
    static const BYTE nmi[] = { 0xee, 0x40, 0x03, 0x4c, 0x03, 0xe1 };   // INC $0340; JMP *
    std::memcpy(ram.data() + 0x100, nmi, sizeof(nmi));
    ram[0x1ffa] = 0x00;
    ram[0x1ffb] = 0xe1;
    crt_image c(CARTRIDGE_EXPERT);
    c.chip(0, 0x8000, 0x2000);
    std::memcpy(c.bytes.data() + c.bytes.size() - 0x2000, ram.data(), 0x2000);
    std::string file = tmp.write("expert.crt", c.bytes);
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, file.c_str()), 0);
    int cart_mode = -1;
    resources_get_int("CartridgeMode", &cart_mode);
    EXPECT_EQ(cart_mode, 2);

    // A reset taken while it is on starts the machine from its RAM: boot
    // with the switch off, then turn it on.
    resources_set_int("CartridgeMode", 0);
    const CLOCK ready = 2500000;
    int mode_before = -1, mode_nmi = -1, mode_io = -1;
    BYTE count = 0;
    harness_powerup_and_run(MACHINE_SYNC_PAL, ready + 30000, {
        harness_in_trap(ready, [&] {
            resources_set_int("CartridgeMode", 2);
            mode_before = mode();
            mem_ram[0x0340] = 0;
        }),
        { ready + 100, [] { machine_set_restore_key(1); } },
        { ready + 10000, [&] {
             machine_set_restore_key(0);
             mode_nmi = mode();
             count = mem_ram[0x0340];
             c64io1_read(0xde00);
             mode_io = mode();
         } },
    });
    EXPECT_EQ(mode_before, 2);
    EXPECT_EQ(mode_nmi, 3);
    EXPECT_GE(count, 1);
    EXPECT_EQ(mode_io, 2);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 10, {});
    EXPECT_EQ(mode(), 3);   // the reset came while it was on

    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_EXPERT, nullptr), 0);
    resources_get_int("CartridgeMode", &cart_mode);
    EXPECT_EQ(cart_mode, 1);
    mem_initialize_memory();
    EXPECT_EQ(mode(), 0);
    EXPECT_EQ(mem_read(0x9000), 0);
    resources_set_int("CartridgeMode", 0);
    EXPECT_EQ(mode(), 2);
    resources_set_int("CartridgeMode", 1);
    EXPECT_EQ(mode(), 0);
    resources_set_int("CartridgeMode", 0);
    cartridge_detach_image();
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
}

// The saved CRT is byte for byte a hand-made one and attaches again with
// the same 8 KB; a file in a directory that cannot be written is refused
// and the old file stays.
TEST(CartExpert, SavedCrtIsExactAndAttachesAgain)
{
    NEED_MACHINE();
    temp_files tmp;
    no_reset guard;
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_EXPERT, nullptr), 0);
    std::vector<BYTE> ram(0x2000);
    for (size_t i = 0; i < ram.size(); i++) {
        ram[i] = (BYTE)(i * 7 + (i >> 8));
    }
    std::memcpy(roml_banks, ram.data(), ram.size());
    std::string path = tmp.write("saved.crt", {});
    ASSERT_EQ(cartridge_save_image(path.c_str()), 0);

    std::vector<BYTE> want;
    const char sig[] = "C64 CARTRIDGE   ";
    want.insert(want.end(), sig, sig + 16);
    const BYTE head[] = { 0, 0, 0, 0x40, 1, 0, 0, 6, 1, 1, 0, 0, 0, 0, 0, 0 };
    want.insert(want.end(), head, head + sizeof(head));
    const char name[] = "Expert Cartridge";
    want.insert(want.end(), name, name + 16);
    want.resize(64, 0);
    const BYTE chip[] = { 'C', 'H', 'I', 'P', 0, 0, 0x20, 0x10, 0, 2, 0, 0, 0x80, 0, 0x20, 0 };
    want.insert(want.end(), chip, chip + sizeof(chip));
    want.insert(want.end(), ram.begin(), ram.end());
    EXPECT_EQ(read_file(path), want);

    std::memset(roml_banks, 0, 0x2000);
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, path.c_str()), 0);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_EXPERT);
    EXPECT_EQ(std::memcmp(roml_banks, ram.data(), 0x2000), 0);

    EXPECT_EQ(cartridge_save_image("/proc/no-such-dir/expert.crt"), -1);
    cartridge_detach_image();
    EXPECT_EQ(cartridge_save_image(path.c_str()), -1);
    EXPECT_EQ(read_file(path), want);
}
