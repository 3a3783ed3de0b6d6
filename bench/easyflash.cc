/*
 * easyflash.cc - warp speed of a loop running from the EasyFlash's ROML
 * (every opcode fetch through the flash chip's read) against the same loop
 * from a generic 8 KB cartridge's ROML, as multiples of real time, sound
 * off; then the host time of writing a full 1 MB EasyFlash back to its CRT.
 * Usage: bench_easyflash [emulated seconds per run] [easyflash|generic|save]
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
#include "mem.h"
#include "resources.h"

namespace {

// Builds its own cartridge images, attaches them and measures two separate things. For the loop,
// run_seconds resets the machine and runs it for a fixed number of cycles, and the program counter
// then proves that the loop was really running. For the write-back, no main loop runs: main
// programs one flash byte through mem_store, times the detach and reads the file back. crt_header,
// chip and put assemble the CRT files in memory, header first and then one chip block after
// another.
alarm_t *stop_alarm;

// The result of fclose counts too, because buffered data may fail to reach the disk only then. It
// stands before "&& ok" so that the file is closed even after a short write.
bool write_file(const std::string &path, const std::vector<unsigned char> &data)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (f != nullptr) {
        ok = std::fclose(f) == 0 && ok;
    }
    return ok;
}

// Appends the low bytes of v with the highest first, as the CRT format wants: 0x2010 in 4 bytes
// becomes 00 00 20 10.
void put(std::vector<unsigned char> &out, unsigned int v, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--) {
        out.push_back((unsigned char)(v >> (8 * i)));
    }
}

// The signature and the three fields take 16 + 4 + 2 + 2 = 24 bytes; zeros fill the header up to
// the 0x40 bytes it declares. Hardware type 32 is the EasyFlash.
std::vector<unsigned char> crt_header(void)
{
    std::string sig = "C64 CARTRIDGE   ";
    std::vector<unsigned char> out(sig.begin(), sig.end());
    put(out, 0x40, 4);
    put(out, 0x0100, 2);
    put(out, 32, 2);
    out.resize(64, 0);
    return out;
}

// The first length covers the 16-byte block header as well as the data, the last one the data
// alone: 0x2010 and 0x2000 for an 8 KB bank. Chip type 2 stands for flash.
void chip(std::vector<unsigned char> &out, int bank, unsigned int load, const std::vector<unsigned char> &data)
{
    out.push_back('C');
    out.push_back('H');
    out.push_back('I');
    out.push_back('P');
    put(out, (unsigned int)data.size() + 16, 4);
    put(out, 2, 2);
    put(out, (unsigned int)bank, 2);
    put(out, load, 2);
    put(out, (unsigned int)data.size(), 2);
    out.insert(out.end(), data.begin(), data.end());
}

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
    rom[9] = 0;

    // The EasyFlash starts in Ultimax: its ROMH reset vector enters the
    // loop's start in ROML.
    std::vector<unsigned char> romh(0x2000, 0xff);
    // With ROMH at $E000, offset 0x1ffc is the CPU's reset vector at $FFFC. The low byte comes
    // first, so the CPU starts at $800B.
    romh[0x1ffc] = 0x0b;
    romh[0x1ffd] = 0x80;
    std::vector<unsigned char> ef = crt_header();
    chip(ef, 0, 0x8000, rom);
    chip(ef, 0, 0xe000, romh);
    const std::string ef_path = "/tmp/bench_easyflash_loop.crt";
    const std::string generic_path = "/tmp/bench_easyflash_generic.bin";
    if (!write_file(ef_path, ef) || !write_file(generic_path, rom)) {
        return 1;
    }
    for (int easyflash : { 1, 0 }) {
        if ((only == "generic" && easyflash) || (only == "easyflash" && !easyflash) || only == "save") {
            continue;
        }
        int type = easyflash ? CARTRIDGE_CRT : CARTRIDGE_GENERIC_8KB;
        if (cartridge_attach_image(type, easyflash ? ef_path.c_str() : generic_path.c_str()) < 0) {
            std::fprintf(stderr, "cannot attach the loop cartridge\n");
            return 1;
        }
        double host = run_seconds(cycles);
        // A PC outside the first page of ROML means something else was running, and the speed
        // would say nothing about the loop.
        if (!(reg_pc >= 0x8000 && reg_pc < 0x8100)) {
            std::fprintf(stderr, "the loop is not running (PC $%04X)\n", reg_pc);
            return 1;
        }
        std::printf("loop in %s ROML: %.1f emulated s in %.3f host s = %.1fx real time\n",
                    easyflash ? "EasyFlash" : "generic  ", seconds, host, seconds / host);
        cartridge_detach_image();
    }
    std::remove(ef_path.c_str());
    std::remove(generic_path.c_str());

    if (only.empty() || only == "save") {
        // 128 banks of data, one byte programmed, then the detach writes
        // the whole CRT anew.
        std::vector<unsigned char> full = crt_header();
        for (int j = 0; j < 128; j++) {
            std::vector<unsigned char> data(0x2000);
            for (size_t i = 0; i < data.size(); i++) {
                // In bank 0 of ROML (j = 0) byte 1 holds 1, so clearing it below leaves a visible
                // change.
                data[i] = (unsigned char)(i ^ (size_t)j);
            }
            // 64 banks of ROML come first, then 64 of the upper chip: j = 70 becomes bank 6 at
            // $A000. Together they are 128 * 8 KB = 1 MB.
            chip(full, j & 63, j < 64 ? 0x8000 : 0xa000, data);
        }
        const std::string full_path = "/tmp/bench_easyflash_full.crt";
        if (!write_file(full_path, full)) {
            return 1;
        }
        resources_set_int("CartridgeReset", 0);
        resources_set_int("EasyFlashWriteCRT", 1);
        if (cartridge_attach_image(CARTRIDGE_CRT, full_path.c_str()) < 0) {
            return 1;
        }
        mem_initialize_memory();
        // The flash chip's program command: two unlock writes, then 0xa0, and the next store is
        // the byte to program. The order matters, as an incomplete sequence programs nothing.
        // Programming can only turn 1 bits into 0, which suffices for 1 to 0 at $8001.
        mem_store(0x8555, 0xaa);
        mem_store(0x82aa, 0x55);
        mem_store(0x8555, 0xa0);
        mem_store(0x8001, 0x00);
        auto t0 = std::chrono::steady_clock::now();
        cartridge_detach_image();
        double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::vector<unsigned char> back = bench_read_file(full_path);
        std::remove(full_path.c_str());
        // The file must have its old size, 64 + 128 * 8208 = 1050688 bytes. Offset 64 + 16 + 1
        // skips the file header and the first block header to reach the programmed byte.
        if (back.size() != full.size() || back[64 + 16 + 1] != 0) {
            std::fprintf(stderr, "the write-back is not complete (%zu bytes)\n", back.size());
            return 1;
        }
        std::printf("write-back of a full 1 MB EasyFlash CRT: %.1f ms host\n", host * 1000);
    }
    return 0;
}
