/*
 * soundvoc.cc - Creative Voice recorder: one 16-bit PCM block (type 9),
 * continuation blocks (type 2) when a block would grow too long, and a
 * terminator block at the end.
 */
#include <cstdio>

#include "sound.h"
#include "sounddrv/soundfile.h"

using namespace soundfile;

namespace {

// Counted in 16-bit values. That many take 14647294 bytes, and with the 12 bytes of format data
// the length still fits its three-byte field, which ends at 16777215.
const DWORD VOC_BLOCK_LIMIT = 7323647;

FILE *voc_fd;
DWORD block_values;
// File offset of the current block's type byte; the three length bytes follow it.
long block_start;
bool first_block;

// Only the first block carries 12 bytes of format data, which its length includes. The position is
// left at the end of the file, where the callers go on writing.
void patch_block_length(void)
{
    const DWORD len = (first_block ? 12 : 0) + block_values * 2;
    fseek(voc_fd, block_start + 1, SEEK_SET);
    fputc((int)(len & 0xff), voc_fd);
    fputc((int)((len >> 8) & 0xff), voc_fd);
    fputc((int)((len >> 16) & 0xff), voc_fd);
    fseek(voc_fd, 0, SEEK_END);
}

int voc_init(const char *param, int *speed, int *, int *, int *channels)
{
    voc_fd = fopen(name_or(param, "kobusnd.voc"), "w");
    if (!voc_fd) {
        return 1;
    }
    block_values = 0;
    first_block = true;
    // The file header written below takes 26 bytes, so the first block's type byte lands here.
    block_start = 26;
    if (put_text(voc_fd, "Creative Voice File\032", 20) || put_le16(voc_fd, 0x001a)
        || put_le16(voc_fd, 0x0114) || put_le16(voc_fd, 0x111f) || fputc(9, voc_fd) == EOF
        || put_text(voc_fd, "sss", 3) || put_le32(voc_fd, (DWORD)*speed)
        || fputc(16, voc_fd) == EOF || fputc(*channels, voc_fd) == EOF
        || put_le16(voc_fd, 4) || put_le32(voc_fd, 0)) {
        fclose(voc_fd);
        voc_fd = nullptr;
        return 1;
    }
    return 0;
}

int voc_write(SWORD *pbuf, size_t nr)
{
    if (block_values + 2 * nr > VOC_BLOCK_LIMIT) {
        // The old block must be patched while first_block and block_values still describe it. The
        // patch leaves the position at the end of the file, so ftell then yields the start of the
        // new block.
        patch_block_length();
        block_start = ftell(voc_fd);
        if (fputc(2, voc_fd) == EOF || put_text(voc_fd, "sss", 3)) {
            return 1;
        }
        first_block = false;
        block_values = 0;
    }
    if (put_samples_le(voc_fd, pbuf, nr)) {
        return 1;
    }
    block_values += nr;
    return 0;
}

void voc_close(void)
{
    patch_block_length();
    // This zero byte is the terminator block, which has a type but no length.
    fputc(0, voc_fd);
    fclose(voc_fd);
    voc_fd = nullptr;
}

sound_device_t voc_device = {"voc", voc_init, voc_write, nullptr, nullptr, nullptr,
                             voc_close, nullptr, nullptr, 0};

} // namespace

int sound_init_voc_device(void)
{
    return sound_register_device(&voc_device);
}
