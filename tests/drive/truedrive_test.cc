/*
 * The true-drive layer brought up on its own: slots, settings, the clock
 * conversion, and the genuine 1541-II DOS booting in slot 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "drive/drive.h"
#include "drive/drive-glue.h"
#include "drive/rotation.h"
#include "drivecpu.h"
#include "iecbus/iecbus.h"
#include "maincpu.h"
#include "resources.h"
#include "sysfile.h"

namespace {

const std::string rom_dir = std::string(VIZO_SHARED_DIR) + "/roms";

bool have_rom(const char *name)
{
    struct stat st;
    return stat((rom_dir + "/" + name).c_str(), &st) == 0;
}

/* The drive layer once per process, with the shared ROM folder. */
bool drive_layer_up()
{
    static int state = -1;
    if (state < 0) {
        resources_init("C64");
        sysfile_init("C64");
        sysfile_resources_init();
        drive_setup_context();
        if (drive_resources_init() < 0 || drive_cmdline_options_init() < 0) {
            state = 0;
            return false;
        }
        resources_set_defaults();
        resources_set_string("Directory", rom_dir.c_str());
        resources_set_int("Drive8Type", DRIVE_TYPE_1541II);
        drivecpu_early_init_all();
        iecbus_init();
        c64iec_init();
        state = drive_init() == 0 ? 1 : 0;
        drive_set_machine_parameter(985248);
    }
    return state == 1;
}

std::string ram_text(const drive_context_t *drv)
{
    return std::string(reinterpret_cast<const char *>(drv->cpud->drive_ram), 0x800);
}

} // namespace

TEST(DriveClock, MainCyclesBecomeDriveCyclesWithTheFractionCarried)
{
    if (!have_rom("d1541II")) {
        GTEST_SKIP() << "1541-II ROM missing in " << rom_dir;
    }
    ASSERT_TRUE(drive_layer_up());
    drive_context_t *drv = drive_context[0];
    EXPECT_EQ(drv->cpud->clk_conv_table[4096], 4157ul);
    EXPECT_EQ(drv->cpud->clk_mod_table[4096], 20480ul);

    /* Uneven chunks of main cycles: the drive clock follows N x 1e6 / 985248. */
    ASSERT_EQ(resources_set_int("DriveTrueEmulation", 1), 0);
    resources_set_int("Drive8IdleMethod", 0);
    const CLOCK chunks[] = {1, 7, 4095, 4096, 4097, 12345, 3, 63, 985248, 20000};
    CLOCK main = maincpu_clk;
    drivecpu_reset_clk(drv);
    main += 100; /* serve a pending reset before counting */
    drivecpu_execute(drv, main);
    CLOCK drive_start = drive_clk[0] - drv->cpu->last_exc_cycles;
    unsigned long long total = 0;
    for (int rep = 0; rep < 3; rep++) {
        for (CLOCK c : chunks) {
            main += c;
            total += c;
            drivecpu_execute(drv, main);
            /* The 16.16 factor 66517 runs 4 ppm slow of 1e6 / 985248. */
            long long want = (long long)(total * 66517ull / 65536ull);
            long long ideal = (long long)(total * 1000000ull / 985248ull);
            ASSERT_LE(std::llabs(want - ideal), 1 + (long long)(total / 200000));
            long long got = (long long)(drive_clk[0] - drive_start) - (long long)drv->cpu->last_exc_cycles;
            ASSERT_LE(std::llabs(got - want), 1) << "after " << total << " main cycles";
        }
    }
    /* A second catch-up to the same clock runs nothing. */
    CLOCK before = drive_clk[0];
    drivecpu_execute(drv, main);
    EXPECT_EQ(drive_clk[0], before);
    resources_set_int("Drive8IdleMethod", 2);
    resources_set_int("DriveTrueEmulation", 0);
}

TEST(TrueDrive1541II, DosBootsAndReportsItsVersion)
{
    if (!have_rom("d1541II")) {
        GTEST_SKIP() << "1541-II ROM missing in " << rom_dir;
    }
    ASSERT_TRUE(drive_layer_up());
    drive_context_t *drv = drive_context[0];
    ASSERT_EQ(resources_set_int("DriveTrueEmulation", 1), 0);
    EXPECT_EQ(drv->drive->enable, 1u);
    EXPECT_EQ(drv->drive->rom_start, 0xc000);
    /* Idle trap in place, original bytes kept. */
    EXPECT_EQ(drv->drive->rom[0xec9b & 0x7fff], 0x02);
    BYTE orig;
    ASSERT_EQ(machine_drive_rom_read(DRIVE_TYPE_1541II, 0xec9b, &orig), 0);
    EXPECT_NE(orig, 0x02);
    resources_set_int("Drive8IdleMethod", 0);
    EXPECT_EQ(drv->drive->rom[0xec9b & 0x7fff], orig);
    resources_set_int("Drive8IdleMethod", 2);
    EXPECT_EQ(drv->drive->rom[0xec9b & 0x7fff], 0x02);

    drivecpu_reset(drv);
    drivecpu_reset_clk(drv);
    CLOCK main = maincpu_clk;
    for (int i = 0; i < 2000; i++) {
        main += 1000;
        drivecpu_execute(drv, main);
    }
    /* The power-on message sits in the error buffer. */
    std::string ram = ram_text(drv);
    EXPECT_NE(ram.find("CBM DOS V2.6 1541"), std::string::npos);
    resources_set_int("DriveTrueEmulation", 0);
}
