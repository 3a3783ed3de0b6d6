/*
 * bench_sound - cost of the SID engines: emulated cycles per second of a
 * three-voice tune with the filter on, for every sampling method.
 */
#include <chrono>
#include <cstdio>
#include <vector>

#include "resources.h"
#include "sid/sid.h"
#include "sorvu/sid.h"

using namespace sorvu;

namespace {

void setup_tune(SID &sid)
{
    // The index of a byte is its register number: three voices of seven registers and four filter
    // registers make 3 * 7 + 4 = 25 writes.
    const unsigned char regs[] = {
        0xd6, 0x1c, 0x00, 0x08, 0x41, 0x09, 0xa9, /* voice 1 pulse */
        0x6b, 0x0e, 0x00, 0x00, 0x21, 0x22, 0xf8, /* voice 2 saw */
        0x00, 0x40, 0x00, 0x00, 0x81, 0x00, 0xf0, /* voice 3 noise */
        0x03, 0x40, 0xf3, 0x1f,                   /* filter low pass */
    };
    for (unsigned i = 0; i < sizeof regs; i++) {
        sid.write(i, regs[i]);
    }
}

} // namespace

int main()
{
    // The order must match the values of sampling_method, because the loop index is cast to that
    // type and also picks the name.
    const char *names[] = {"fast", "interpolating", "resampling", "fast resampling"};
    const double seconds = 10.0; /* emulated */
    for (int m = 0; m < 4; m++) {
        SID sid;
        // A method that refuses these rates is reported and skipped, and the remaining ones still
        // run.
        if (!sid.set_sampling_parameters(985248, (sampling_method)m, 44100, 19845, 0.97)) {
            std::printf("%s: refused\n", names[m]);
            continue;
        }
        setup_tune(sid);
        std::vector<short> buf(2048);
        // 10 s at 50 frames is 500 frames, or 500 * 19656 = 9828000 cycles. The rates printed
        // below use this exact cycle count rather than the nominal 10 s.
        const int frames = (int)(seconds * 50);
        auto t0 = std::chrono::steady_clock::now();
        long samples = 0;
        for (int f = 0; f < frames; f++) {
            int delta = 19656;
            /* A register change every frame, as a player routine does. */
            sid.write(0x01, 0x10 + (f & 7));
            // clock() lowers delta by the cycles it has used and may return early when the buffer
            // is full, so it is called until nothing is left. A frame yields about 19656 * 44100 /
            // 985248 = 880 samples, which fit in the 2048 of buf.
            while (delta) {
                samples += sid.clock(delta, buf.data(), (int)buf.size(), 1);
            }
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cycles = (double)frames * 19656;
        // With 9828000 cycles done in one host second this prints 9.8 Mcycles/s and 10.0 x real
        // time.
        std::printf("Sorvu %-16s %8.1f Mcycles/s  %7.1f x real time  (%ld samples)\n", names[m],
                    cycles / wall / 1e6, cycles / wall / 985248.0, samples);
    }

    /* The fast engine, through its engine table. */
    resources_init("C64");
    // The SID resources are registered before resources_set_defaults(), so that they get their
    // default values too.
    sid_resources_init();
    resources_set_defaults();
    BYTE regs[32] = {0};
    sound_t *psid = ruveded_hooks.open(regs);
    ruveded_hooks.init(psid, 44100, 985248);
    const unsigned char tune[] = {0xd6, 0x1c, 0x00, 0x08, 0x41, 0x09, 0xa9, 0x6b, 0x0e, 0x00,
                                  0x00, 0x21, 0x22, 0xf8, 0x00, 0x40, 0x00, 0x00, 0x81, 0x00,
                                  0xf0, 0x03, 0x40, 0xf3, 0x1f};
    for (unsigned i = 0; i < sizeof tune; i++) {
        ruveded_hooks.store(psid, (WORD)i, tune[i]);
    }
    // One PAL frame of output at this rate: 44100 / 50 = 882 samples.
    std::vector<SWORD> out(882);
    const int frames = (int)(seconds * 50);
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++) {
        int dt = 0;
        ruveded_hooks.store(psid, 0x01, (BYTE)(0x10 + (f & 7)));
        ruveded_hooks.calculate_samples(psid, out.data(), 882, 1, &dt);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("RuveDED                  %8.1f Mcycles/s  %7.1f x real time\n",
                frames * 19656.0 / wall / 1e6, frames * 19656.0 / wall / 985248.0);
    ruveded_hooks.close(psid);
    return 0;
}
