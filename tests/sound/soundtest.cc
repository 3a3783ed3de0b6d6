/*
 * soundtest.cc - shared helpers of the sound tests.
 */
#include "soundtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "maincpu.h"
#include "resources.h"
#include "sid/sid.h"
#include "sound.h"

namespace soundtest {

// ASSERT_EQ returns from this helper only, so after a failed set the calling test still runs on.
void set_int(const char *name, int value)
{
    ASSERT_EQ(resources_set_int(name, value), 0) << name;
}

void configure(const char *playdev, const std::string &playarg, const char *recdev,
               const std::string &recarg)
{
    // Closing first keeps a device opened for an earlier run from staying in use while the names
    // change.
    sound_close();
    resources_set_string("SoundDeviceName", playdev);
    resources_set_string("SoundDeviceArg", playarg.c_str());
    resources_set_string("SoundRecordDeviceName", recdev);
    resources_set_string("SoundRecordDeviceArg", recarg.c_str());
    sid_reset();
}

void advance(CLOCK cycles)
{
    maincpu_clk += cycles;
}

void run_frames(int frames, std::vector<double> *delays)
{
    for (int i = 0; i < frames; i++) {
        // The clock moves before the flush, so each flush has one more frame, 312 * 63 = 19656
        // cycles, to account for.
        maincpu_clk += CYCLES_PER_FRAME;
        double d = sound_flush();
        if (delays) {
            delays->push_back(d);
        }
    }
}

void store(WORD addr, BYTE value)
{
    sid_store(addr, value);
}

BYTE read(WORD addr)
{
    return sid_read(addr);
}

void close_all()
{
    sound_close();
    resources_set_string("SoundRecordDeviceName", "");
}

std::string temp_path(const std::string &name)
{
    std::filesystem::path dir = std::filesystem::path(VIZO_BUILD_DIR) / "tmp-sound";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

bool have_sox()
{
    return std::system("sox --version >/dev/null 2>&1") == 0;
}

std::string shell(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        return out;
    }
    char buf[512];
    while (fgets(buf, sizeof buf, p)) {
        out += buf;
    }
    pclose(p);
    return out;
}

double sox_stat(const std::string &file, const std::string &effects, const std::string &label)
{
    // The stat effect prints to standard error, hence the redirect. The path sits in single quotes
    // and so must not contain one itself.
    std::string out = shell("sox '" + file + "' -n " + effects + " stat 2>&1");
    size_t at = out.find(label);
    if (at == std::string::npos) {
        ADD_FAILURE() << "sox gave no " << label << ":\n" << out;
        return -1;
    }
    at = out.find(':', at);
    return std::atof(out.c_str() + at + 1);
}

std::vector<unsigned char> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    // Stream buffer iterators skip no whitespace, so every byte is kept. A file that cannot be
    // opened gives an empty vector.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

void play_sawtooth(unsigned freq)
{
    store(0xd418, 0x0f);
    // The frequency is split over two registers: 0x1cd6 stores 0xd6 here and 0x1c in the next one.
    store(0xd400, freq & 0xff);
    store(0xd401, freq >> 8);
    store(0xd405, 0x00);
    store(0xd406, 0xf0);
    // Sawtooth plus gate. The gate bit starts the envelope, so this store comes after the
    // frequency, attack/decay and sustain/release are set.
    store(0xd404, 0x21);
}

} // namespace soundtest
