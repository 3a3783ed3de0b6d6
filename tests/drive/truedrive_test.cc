/*
 * The true-drive layer brought up on its own: slots, settings, the clock
 * conversion, and the genuine 1541-II DOS booting in slot 0.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/viacore.h"
#include "drive/drive.h"
#include "drive/drive-glue.h"
#include "drive/rotation.h"
#include "drivecpu.h"
#include "iecbus/iecbus.h"
#include "maincpu.h"
#include "resources.h"
#include "serial/serial.h"
#include "sysfile.h"
#include "testfiles.h"
#include "vdrive/vdrive.h"

namespace {

const std::string rom_dir = test_roms_dir();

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
    NEED_ROMS("d1541II");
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
    NEED_ROMS("d1541II");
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

TEST(IecBus, LinesAsTheComputerAndA1541SeeThem)
{
    NEED_ROMS("d1541II");
    ASSERT_TRUE(drive_layer_up());
    /* Nobody on the bus: the computer reads back its own CLK and DATA. */
    ASSERT_EQ(resources_set_int("DriveTrueEmulation", 0), 0);
    EXPECT_EQ(iecbus_configuration_get(), 0);
    const struct {
        BYTE out;
        BYTE in;
    } own[] = {{0x38, 0xc0}, {0x28, 0x80}, {0x18, 0x40}, {0x08, 0x00}};
    for (const auto &c : own) {
        iecbus_callback_write(c.out, maincpu_clk);
        EXPECT_EQ(iecbus_callback_read(maincpu_clk) & 0xc0, c.in) << std::hex << (int)c.out;
    }

    ASSERT_EQ(resources_set_int("DriveTrueEmulation", 1), 0);
    EXPECT_EQ(iecbus_configuration_get(), 1);
    drive_context_t *drv = drive_context[0];
    CLOCK now = drv->cpu->last_clk; /* the drive does not run in this test */
    via_context_t *via = drv->via1d1541;
    viacore_store(via, VIA_DDRB, 0x1a);
    /* rows: ATN asserted?, PB4, PB1, PB3 -> DATA and CLK as the computer reads them */
    const struct {
        bool atn;
        BYTE prb;
        BYTE in;
    } rows[] = {
        {true, 0x00, 0x40},  /* ATN unacknowledged: DATA held low */
        {true, 0x10, 0xc0},  /* acknowledged: released */
        {false, 0x10, 0x40}, /* ATN released, PB4 still set: DATA low again */
        {false, 0x00, 0xc0},
        {false, 0x02, 0x40}, /* PB1 pulls DATA */
        {false, 0x08, 0x80}, /* PB3 pulls CLK */
    };
    for (const auto &r : rows) {
        viacore_store(via, VIA_PRB, r.prb);
        iecbus_callback_write(r.atn ? 0x30 : 0x38, now);
        EXPECT_EQ(iecbus_callback_read(now) & 0xc0, r.in)
            << "atn " << r.atn << " prb " << std::hex << (int)r.prb;
        /* The drive reads ATN in bit 7 and the lines in bits 0 and 2, 1 = low. */
        BYTE pb = viacore_read(via, VIA_PRB);
        EXPECT_EQ((pb & 0x80) != 0, r.atn);
        EXPECT_EQ((pb & 0x01) != 0, (r.in & 0x80) == 0);
        EXPECT_EQ((pb & 0x04) != 0, (r.in & 0x40) == 0);
    }
    /* Device number jumpers: unit 8 + slot reads slot in bits 5-6. */
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        viacore_store(drive_context[dnr]->via1d1541, VIA_DDRB, 0x1a);
        EXPECT_EQ((viacore_read(drive_context[dnr]->via1d1541, VIA_PRB) >> 5) & 3, dnr);
    }
    iecbus_callback_write(0x38, now);
    resources_set_int("DriveTrueEmulation", 0);
}

TEST(Mechanics1541, StepperPcrModesAndPortB)
{
    NEED_ROMS("d1541II");
    ASSERT_TRUE(drive_layer_up());
    drive_context_t *drv = drive_context[0];
    drive_t *d = drv->drive;
    via_context_t *via = drv->via2;
    viacore_store(via, VIA_DDRB, 0x6f);
    drive_set_half_track(36, d);
    const struct {
        BYTE prb;
        int half_track;
    } steps[] = {
        {0x04, 36}, {0x05, 37}, {0x06, 38}, {0x05, 37}, {0x04, 36},
        {0x06, 36}, /* two phases at once: no step */
        {0x03, 36}, /* motor off: nothing moves */
        {0x00, 36},
    };
    for (const auto &s : steps) {
        viacore_store(via, VIA_PRB, s.prb);
        EXPECT_EQ(d->current_half_track, s.half_track) << std::hex << (int)s.prb;
    }
    const struct {
        BYTE pcr;
        bool byte_ready;
        bool read;
    } modes[] = {{0xee, true, true}, {0xce, true, false}, {0x0e, true, true}, {0xec, false, true}};
    for (const auto &m : modes) {
        viacore_store(via, VIA_PCR, m.pcr);
        EXPECT_EQ((d->byte_ready_active & BRA_BYTE_READY) != 0, m.byte_ready) << std::hex << (int)m.pcr;
        EXPECT_EQ(d->read_write_mode != 0, m.read) << std::hex << (int)m.pcr;
    }
    viacore_store(via, VIA_PCR, 0xee);
    viacore_store(via, VIA_DDRB, 0xff);
    viacore_store(via, VIA_PRB, 0x5a);
    EXPECT_EQ(viacore_read(via, VIA_PRB), 0x5a);
    viacore_store(via, VIA_DDRB, 0x6f);
    /* No disk: no SYNC (bit 7 high), not protected (bit 4 high). */
    EXPECT_EQ(viacore_read(via, VIA_PRB) & 0x90, 0x90);
    /* Unmapped pages read their high address byte. */
    EXPECT_EQ(drv->cpud->read_func[0x08](drv, 0x0855), 0x08);
    EXPECT_EQ(drv->cpud->read_func[0x17](drv, 0x17ff), 0x17);
    EXPECT_EQ(drv->cpud->read_func[0x20](drv, 0x2001), drv->cpud->read_func[0x00](drv, 0x0001));
}

TEST(DriveSettings, TypesWithoutRomAreRefusedAndTheTrapsKeepSuchUnits)
{
    NEED_ROMS("d1541II");
    ASSERT_TRUE(drive_layer_up());
    int factory = 0;
    ASSERT_EQ(resources_get_default_value("DriveTrueEmulation", &factory), 0);
    EXPECT_EQ(factory, 1);

    ASSERT_EQ(resources_set_int("DriveTrueEmulation", 1), 0);
    ASSERT_EQ(resources_set_int("Drive9Type", DRIVE_TYPE_1541II), 0);
    EXPECT_EQ(drive_context[1]->drive->enable, 1u);
    EXPECT_EQ(serial_trap_serves_unit(9), 0);
    /* Without their DOS ROMs (the 1570 and 1581 are not shipped, the 1571CR
       has none) or unknown: refused, the unit keeps its drive. */
    const unsigned refused[] = {DRIVE_TYPE_1570, DRIVE_TYPE_1571CR, DRIVE_TYPE_1581, 1234};
    for (unsigned t : refused) {
        if (machine_drive_rom_check_loaded(t) == 0) {
            continue;
        }
        EXPECT_EQ(resources_set_int("Drive9Type", (int)t), -1) << t;
        EXPECT_EQ(drive_context[1]->drive->type, (unsigned)DRIVE_TYPE_1541II) << t;
        EXPECT_EQ(drive_check_type(t, 1), 0) << t;
    }
    if (test_missing_roms({ "dos1571" }).empty()) {
        EXPECT_EQ(resources_set_int("Drive9Type", DRIVE_TYPE_1571), 0);
        EXPECT_EQ(drive_context[1]->drive->type, (unsigned)DRIVE_TYPE_1571);
        EXPECT_EQ(drive_check_type(DRIVE_TYPE_1571, 1), 1);
        ASSERT_EQ(resources_set_int("Drive9Type", DRIVE_TYPE_1541II), 0);
    }
    /* A type whose DOS ROM is missing keeps the unit as it was. */
    if (machine_drive_rom_check_loaded(DRIVE_TYPE_1541) < 0) {
        EXPECT_EQ(resources_set_int("Drive9Type", DRIVE_TYPE_1541), -1);
        EXPECT_EQ(drive_context[1]->drive->type, (unsigned)DRIVE_TYPE_1541II);
    }
    /* No drive on the unit: the traps serve it although emulation is on. */
    ASSERT_EQ(resources_set_int("Drive9Type", DRIVE_TYPE_NONE), 0);
    EXPECT_EQ(serial_trap_serves_unit(9), 1);
    EXPECT_EQ(serial_trap_serves_unit(4), 1);
    ASSERT_EQ(resources_set_int("DriveTrueEmulation", 0), 0);
    EXPECT_EQ(serial_trap_serves_unit(8), 1);
}

TEST(DriveRom, FailedReloadKeepsTheWholeImageAndMemoryReadSeesIt)
{
    NEED_ROMS("d1541II", "dos1571");
    ASSERT_TRUE(drive_layer_up());
    /* A 32 KB 1541 image whose halves differ. */
    char tmpl[] = "/tmp/vizo-rom-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string rom32 = dir + "/rom32";
    std::vector<BYTE> image(0x8000);
    for (size_t i = 0; i < image.size(); i++) {
        image[i] = (BYTE)((i >> 8) ^ (i < 0x4000 ? 0x11 : 0xa5) ^ i);
    }
    FILE *f = fopen(rom32.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);

    ASSERT_EQ(resources_set_string("DosName1541", rom32.c_str()), 0);
    EXPECT_LT(resources_set_string("DosName1541", (dir + "/missing").c_str()), 0);
    ASSERT_EQ(resources_set_int("Drive9Type", DRIVE_TYPE_1541), 0);
    const drive_t *d9 = drive_context[1]->drive;
    const WORD addrs[] = {0x8000, 0xbfff, 0xc000, 0xfffc, 0xfffd};
    for (WORD a : addrs) {
        BYTE b = 0;
        ASSERT_EQ(machine_drive_rom_read(DRIVE_TYPE_1541, a, &b), 0);
        EXPECT_EQ(b, image[a - 0x8000]) << std::hex << a;
        if (a != 0xc000 && (a < 0xeae4 || a > 0xec9b)) {
            EXPECT_EQ(d9->rom[a - 0x8000], image[a - 0x8000]) << std::hex << a;
        }
    }

    /* M-R on the command channel of a virtual drive answers with the DOS ROM
       of the disk's drive model; RAM reads as 0; no ROM, $55. */
    struct Case {
        const char *file;
        unsigned type;
        const char *rom; /* null: the fixture above */
        WORD addr;
    } cases[] = {{"m.d64", 1541, nullptr, 0xfffc}, {"m.d71", 1571, "dos1571", 0x8000},
                 {"m.d81", 1581, "", 0xc000}, {"m.d64", 1541, nullptr, 0x0300}};
    std::vector<BYTE> rom1571(0x8000);
    f = fopen((rom_dir + "/dos1571").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fread(rom1571.data(), 1, rom1571.size(), f), rom1571.size());
    fclose(f);
    for (const auto &c : cases) {
        std::string img = dir + "/" + c.file;
        ASSERT_EQ(vdrive_internal_create_format_disk_image(img.c_str(), "M,01", c.type), 0);
        vdrive_t *vd = vdrive_internal_open_fsimage(img.c_str(), 0);
        ASSERT_NE(vd, nullptr);
        BYTE x;
        while (vdrive_iec_read(vd, &x, 15) == SERIAL_OK) {
            /* the power-on message first */
        }
        const BYTE mr[] = {'M', '-', 'R', (BYTE)(c.addr & 0xff), (BYTE)(c.addr >> 8), 2};
        vdrive_command_execute(vd, mr, sizeof mr);
        BYTE got[2];
        EXPECT_EQ(vdrive_iec_read(vd, &got[0], 15), SERIAL_OK);
        EXPECT_EQ(vdrive_iec_read(vd, &got[1], 15), SERIAL_EOF);
        for (int i = 0; i < 2; i++) {
            unsigned a = c.addr + i;
            BYTE want = a < 0x8000 ? 0 : c.rom == nullptr ? image[a - 0x8000]
                                         : *c.rom != 0    ? rom1571[a - 0x8000]
                                                          : 0x55;
            EXPECT_EQ(got[i], want) << c.file << " $" << std::hex << a;
        }
        vdrive_internal_close_disk_image(vd);
    }
    resources_set_int("Drive9Type", DRIVE_TYPE_NONE);
    resources_set_string("DosName1541", "dos1541");
    std::system(("rm -rf '" + dir + "'").c_str());
}
