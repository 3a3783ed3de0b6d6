/*
 * bench_fmopl - cost of the FM core: output samples per host second at
 * 44100 Hz with nine keyed melodic channels, then in rhythm mode (six
 * channels and the five drums).
 */
#include <chrono>
#include <cstdio>
#include <vector>

#include "sid/fmopl.h"

namespace {

void reg(FM_OPL *c, int r, int v)
{
    ym3812_write(c, 0, r);
    ym3812_write(c, 1, v);
}

/* Every channel: a modulated tone with feedback, vibrato and tremolo on
   the carrier, sustained. */
void setup_channels(FM_OPL *c)
{
    static const int mod_off[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0a, 0x10, 0x11, 0x12};
    reg(c, 0x01, 0x20);
    for (int ch = 0; ch < 9; ch++) {
        const int m = mod_off[ch], k = m + 3;
        reg(c, 0x20 + m, 0x21);
        reg(c, 0x20 + k, 0xe1);
        reg(c, 0x40 + m, 0x10);
        reg(c, 0x40 + k, 0x00);
        reg(c, 0x60 + m, 0xf4);
        reg(c, 0x60 + k, 0xf2);
        reg(c, 0x80 + m, 0x24);
        reg(c, 0x80 + k, 0x24);
        reg(c, 0xe0 + m, ch & 3);
        reg(c, 0xc0 + ch, 0x0c);
        reg(c, 0xa0 + ch, 0x44 + ch * 8);
        reg(c, 0xb0 + ch, 0x32);
    }
}

double run(FM_OPL *c, double seconds)
{
    std::vector<SWORD> buf(882);
    const int batches = (int)(seconds * 50);
    auto t0 = std::chrono::steady_clock::now();
    for (int b = 0; b < batches; b++) {
        ym3812_update_one(c, buf.data(), (int)buf.size());
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return batches * (double)buf.size() / wall;
}

} // namespace

int main()
{
    const double seconds = 20.0; /* emulated */
    struct mode { const char *name; int bd; };
    const mode modes[] = {{"nine channels", 0x00}, {"rhythm mode", 0xff}};
    for (const mode &m : modes) {
        FM_OPL *c = ym3812_init(3579545, 44100);
        setup_channels(c);
        if (m.bd) {
            reg(c, 0xbd, 0xff);
        }
        const double rate = run(c, seconds);
        std::printf("YM3812 %-14s %10.0f samples/s  %6.1f x real time\n", m.name, rate, rate / 44100.0);
        ym3812_shutdown(c);
    }
    return 0;
}
