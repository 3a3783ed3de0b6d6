/*
 * sounddump.cc - text log of every sound-register store with the cycles
 * since the previous one, and the engine's state once per frame.
 */
#include <cstdio>

#include "sound.h"
#include "sounddrv/soundfile.h"

namespace {

FILE *dump_fd;

int dump_init(const char *param, int *, int *, int *, int *channels)
{
    *channels = 1;
    dump_fd = fopen(soundfile::name_or(param, "kobusnd.sid"), "w");
    return dump_fd ? 0 : 1;
}

int dump_write(SWORD *, size_t)
{
    return 0;
}

int dump_dump(WORD addr, BYTE byte, CLOCK clks)
{
    return fprintf(dump_fd, "%d %d %d\n", (int)clks, addr, byte) < 0;
}

int dump_flush(char *state)
{
    if (fprintf(dump_fd, "%s", state) < 0) {
        return 1;
    }
    return fflush(dump_fd) != 0;
}

void dump_close(void)
{
    fclose(dump_fd);
    dump_fd = nullptr;
}

sound_device_t dump_device = {"dump", dump_init, dump_write, dump_dump, dump_flush, nullptr,
                              dump_close, nullptr, nullptr, 0};

} // namespace

int sound_init_dump_device(void)
{
    return sound_register_device(&dump_device);
}
