/*
 * soundfs.cc - raw recorder: the 16-bit samples as they come, mono.
 */
#include <cstdio>

#include "sound.h"
#include "sounddrv/soundfile.h"

namespace {

FILE *fs_fd;

int fs_init(const char *param, int *, int *, int *, int *channels)
{
    *channels = 1;
    fs_fd = fopen(soundfile::name_or(param, "kobusnd.raw"), "w");
    return fs_fd ? 0 : 1;
}

// The samples keep the host's byte order and no header is written, so a reader must already know
// the order and the rate.
int fs_write(SWORD *pbuf, size_t nr)
{
    return fwrite(pbuf, sizeof(SWORD), nr, fs_fd) == nr ? 0 : 1;
}

// With no header there are no lengths to patch, so closing the file is enough.
void fs_close(void)
{
    fclose(fs_fd);
    fs_fd = nullptr;
}

sound_device_t fs_device = {"fs", fs_init, fs_write, nullptr, nullptr, nullptr,
                            fs_close, nullptr, nullptr, 0};

} // namespace

int sound_init_fs_device(void)
{
    return sound_register_device(&fs_device);
}
