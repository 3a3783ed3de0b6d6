/*
 * IEEE-488 drives in a drive slot: the 2031's VIA 1 and the old drives'
 * RIOTs against the bus lines, their memory maps, ROM loading and the type
 * rules, project-written probe DOS ROMs running in the whole machine, a
 * byte stream between a controller cartridge and the 2031, and snapshots.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include "c64/c64mem.h"
#include "c64/cart/c64cart.h"
#include "c64_harness.h"
#include "core/riotcore.h"
#include "core/viacore.h"
#include "drive/drive.h"
#include "drive/ieee/ieee.h"
#include "drive/ieee/parallel.h"
#include "drivecpu.h"
#include "machine.h"
#include "maincpu.h"
#include "mem.h"
#include "resources.h"
#include "serial/serial.h"

namespace {

const std::string prg_dir = std::string(VIZO_PRG_DIR) + "/drive_ieee/";
const std::string probe2031 = prg_dir + "probe2031.prg";
const std::string probe4040 = prg_dir + "probe4040.prg";
const std::string probe1001 = prg_dir + "probe1001.prg";
const std::string controller = std::string(VIZO_PRG_DIR) + "/c64/cart/ieeectl.prg";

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
    ieee_slot(unsigned int type, const char *setting, const std::string &rom,
              const std::string &cart = controller)
    {
        resources_get_int("Drive8Type", &old_type);
        resources_set_int("CartridgeReset", 0);
        resources_set_int("DriveTrueEmulation", 1);
        EXPECT_EQ(cartridge_attach_image(CARTRIDGE_IEEE488, cart.c_str()), 0);
        EXPECT_EQ(resources_set_string(setting, rom.c_str()), 0);
        EXPECT_EQ(resources_set_int("Drive8Type", (int)type), 0);
        drv = drive_context[0];
    }
    ~ieee_slot()
    {
        resources_set_int("Drive8Type", old_type);
        resources_set_int("Drive9Type", DRIVE_TYPE_NONE);
        resources_set_int("DriveTrueEmulation", 0);
        cartridge_detach_image();
        resources_set_int("CartridgeReset", 1);
        parallel_reset_lines();
    }
    BYTE ram(WORD a) const { return drv->cpud->drive_ram[a]; }
    drive_context_t *drv;
    int old_type = 0;
};

void run_frames(unsigned int frames)
{
    harness_run_on(maincpu_clk + frames * 19656, {});
}

} // namespace

/* ------------------------------------------------------------------------ */

TEST(IeeeDrive, ProbeDosBootsIn2031AndReadsTheJumpers)
{
    NEED(probe2031, controller);
    ieee_slot slot(DRIVE_TYPE_2031, "DosName2031", probe2031);
    ASSERT_EQ(slot.drv->drive->type, (unsigned)DRIVE_TYPE_2031);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 200000, {});
    drivecpu_execute_all(maincpu_clk);
    EXPECT_EQ(slot.ram(0x302), 0xa5) << "probe DOS did not run";
    EXPECT_EQ(slot.ram(0x300), 0x00) << "unit 8 jumpers";
    printf("pc %04x\n", slot.drv->cpu->cpu_regs.pc);
}

/* The cartridge's controller program opens two names on unit 8 and reads
   until EOI; the probe DOS answers each with the name, the commands it
   heard since the LISTEN and the bytes 0..255. */
TEST(IeeeDrive, ControllerCartridgeAndProbeDosExchangeAByteStream)
{
    NEED(probe2031, controller);
    ieee_slot slot(DRIVE_TYPE_2031, "DosName2031", probe2031);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100000, {});
    const std::string names[2] = { "HELLO", "A LONGER NAME" };
    mem_ram[0xc001] = (BYTE)names[0].size();
    mem_ram[0xc021] = (BYTE)names[1].size();
    for (int n = 0; n < 2; n++) {
        for (size_t i = 0; i < names[n].size(); i++) {
            mem_ram[0xc002 + 0x20 * n + i] = (BYTE)names[n][i];
        }
    }
    mem_ram[0xc0ff] = 0;
    mem_ram[0xc000] = 0xa5;
    harness_run_on(maincpu_clk + 2000000, {});
    drivecpu_execute_all(maincpu_clk);
    printf("pc %04x log %d:", slot.drv->cpu->cpu_regs.pc, slot.ram(0x13));
    for (int i = 0; i < slot.ram(0x13); i++) printf(" %02x", slot.ram(0x400 + i));
    printf(" name %d\n", slot.ram(0x12));
    ASSERT_EQ(mem_ram[0xc0ff], 0x5a) << "the controller program did not finish";
    for (int n = 0; n < 2; n++) {
        std::vector<BYTE> expect(names[n].begin(), names[n].end());
        for (BYTE b : { 0x28, 0xf0, 0x3f, 0x48, 0x60 }) {
            expect.push_back(b);
        }
        for (int i = 0; i < 256; i++) {
            expect.push_back((BYTE)i);
        }
        unsigned int len = mem_ram[0xc0f0 + 2 * n] | (mem_ram[0xc0f1 + 2 * n] << 8);
        BYTE *got = mem_ram + (n == 0 ? 0x2000 : 0x4000);
        ASSERT_EQ(len, expect.size()) << names[n];
        EXPECT_EQ(std::vector<BYTE>(got, got + len), expect) << names[n];
    }
}
