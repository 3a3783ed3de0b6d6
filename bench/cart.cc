/*
 * cart.cc - warp speed of a loop running from a cartridge's ROML (every
 * opcode fetch through the ROML handler) and of the same loop copied into
 * RAM, both as multiples of real time, sound off.
 * Usage: bench_cart [emulated seconds per run] [roml|ram: only that loop]
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "alarm.h"
#include "benchmachine.h"
#include "c64/c64mem.h"
#include "c64/cart/c64cart.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"

namespace {

alarm_t *stop_alarm;

double run_seconds(CLOCK cycles)
{
    return bench_run_from_reset(stop_alarm, cycles);
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::string only = argc > 2 ? argv[2] : "";
    std::vector<unsigned char> rom = bench_read_file(std::string(VIZO_PRG_DIR) + "/cartloop.prg");
    if (rom.size() != 0x2000) {
        std::fprintf(stderr, "cartloop.prg missing in %s\n", VIZO_PRG_DIR);
        return 1;
    }
    if (!bench_machine_init([] { resources_set_int("Sound", 0); })) {
        return 1;
    }
    stop_alarm = bench_stop_alarm_new();
    const CLOCK cycles = (CLOCK)(seconds * C64_PAL_CYCLES_PER_SEC);
    for (int in_ram : { 0, 1 }) {
        if ((only == "roml" && in_ram) || (only == "ram" && !in_ram)) {
            continue;
        }
        rom[9] = (unsigned char)in_ram;
        std::string path = "/tmp/bench_cartloop_" + std::to_string(in_ram) + ".bin";
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(rom.data(), 1, rom.size(), f) != rom.size()) {
            return 1;
        }
        std::fclose(f);
        if (cartridge_attach_image(CARTRIDGE_GENERIC_8KB, path.c_str()) < 0) {
            std::fprintf(stderr, "cannot attach %s\n", path.c_str());
            return 1;
        }
        std::remove(path.c_str());
        double host = run_seconds(cycles);
        bool at_loop = in_ram ? (reg_pc >= 0x1000 && reg_pc < 0x1100) : (reg_pc >= 0x8000 && reg_pc < 0x8100);
        if (!at_loop) {
            std::fprintf(stderr, "the loop is not running (PC $%04X)\n", reg_pc);
            return 1;
        }
        std::printf("loop in %s: %.1f emulated s in %.3f host s = %.1fx real time\n",
                    in_ram ? "RAM " : "ROML", seconds, host, seconds / host);
    }
    cartridge_detach_image();
    return 0;
}
