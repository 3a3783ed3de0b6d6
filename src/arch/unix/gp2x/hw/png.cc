/*
 * png.cc - the LCD picture as an 8-bit RGB PNG.
 *
 * The image data go into stored (uncompressed) deflate blocks, so no
 * compressor is needed; the file is about 230 KB for the 320x240 LCD.
 */
#include "arch/unix/gp2x/hw/hw.h"

#include <cstdio>
#include <vector>

namespace {

// Builds a complete PNG in memory and then writes it in one go. Each pixel row gets a filter byte,
// the rows are wrapped as a zlib stream of stored blocks, and that stream becomes the one IDAT
// chunk between IHDR and IEND. The chunk checksums come from a table filled on first use.
DWORD crc_table[256];
bool crc_ready = false;

// An earlier result passed as crc continues that checksum, as the inversion on entry undoes the
// one on exit.
DWORD crc32(const BYTE *data, size_t n, DWORD crc = 0)
{
    if (!crc_ready) {
        for (DWORD i = 0; i < 256; i++) {
            DWORD c = i;
            for (int k = 0; k < 8; k++) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            crc_table[i] = c;
        }
        crc_ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

void put32(std::vector<BYTE> &v, DWORD x)
{
    v.push_back((BYTE)(x >> 24));
    v.push_back((BYTE)(x >> 16));
    v.push_back((BYTE)(x >> 8));
    v.push_back((BYTE)x);
}

// The length counts the data alone, but the checksum covers type and data, hence the joined body.
void chunk(std::vector<BYTE> &out, const char *type, const std::vector<BYTE> &data)
{
    put32(out, (DWORD)data.size());
    std::vector<BYTE> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, crc32(body.data(), body.size()));
}

} // namespace

int wiz_png_write(const char *file_name, const BYTE *rgb, unsigned int width, unsigned int height)
{
    std::vector<BYTE> raw;
    raw.reserve((size_t)(width * 3 + 1) * height);
    for (unsigned int y = 0; y < height; y++) {
        raw.push_back(0); /* no filter */
        raw.insert(raw.end(), rgb + (size_t)y * width * 3, rgb + (size_t)(y + 1) * width * 3);
    }
    std::vector<BYTE> z = { 0x78, 0x01 };
    size_t pos = 0;
    do {
        // A stored block has a 16-bit length. A 320x240 picture gives 961 * 240 = 230640 bytes:
        // three full blocks and a last one of 34035.
        size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
        bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        // Length and its complement go low byte first, unlike the numbers put32() writes.
        z.push_back((BYTE)n);
        z.push_back((BYTE)(n >> 8));
        z.push_back((BYTE)~n);
        z.push_back((BYTE)(~n >> 8));
        z.insert(z.end(), raw.begin() + (long)pos, raw.begin() + (long)(pos + n));
        pos += n;
    } while (pos < raw.size());
    // Adler-32 over the unwrapped rows, without the block headers; zlib wants it high byte first.
    DWORD a = 1, b = 0;
    for (BYTE c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);

    std::vector<BYTE> out = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    std::vector<BYTE> ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr.insert(ihdr.end(), { 8, 2, 0, 0, 0 }); /* 8-bit RGB */
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});

    FILE *f = std::fopen(file_name, "wb");
    if (f == nullptr) {
        return -1;
    }
    size_t w = std::fwrite(out.data(), 1, out.size(), f);
    // Closing flushes buffered data, so a full disk may show only here. It is tested first so that
    // the file is closed after a short write too.
    if (std::fclose(f) != 0 || w != out.size()) {
        return -1;
    }
    return 0;
}
