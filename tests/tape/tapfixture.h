/*
 * tapfixture.h - TAP images built in memory from the encodings' bit rules:
 * the kernal's CBM blocks (two copies) and Turbo Tape, and T64 archives.
 */
#ifndef VIZO_TESTS_TAPE_TAPFIXTURE_H
#define VIZO_TESTS_TAPE_TAPFIXTURE_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "types.h"
#include "testfiles.h"

namespace tapfix {

// Builds tape and archive images byte by byte, so that tests know exactly what a decoder should
// find. The pulses type collects pulse lengths: its byte writers feed its block writers, and the
// header functions supply the data for a file's first block. Pass the collected p to tap_image for
// a complete TAP. t64_image does the same job for archives in one call. The remaining functions
// read reference files, among them the first program on a disk image, to compare with what a tape
// loaded.
constexpr BYTE S = 0x30, M = 0x42, L = 0x56; /* CBM pulses in 8-cycle units */
constexpr BYTE T0 = 0x1a, T1 = 0x28;       /* Turbo Tape bits */

struct pulses {
    std::vector<BYTE> p;

    void add(BYTE b, int n = 1) { p.insert(p.end(), (size_t)n, b); }

    /* One CBM byte; bad makes its first bit pair unreadable. */
    void cbm_byte(BYTE v, bool bad = false)
    {
        add(L);
        add(M);
        int x = 0;
        for (int i = 0; i < 9; i++) {
            // The ninth bit makes the number of ones odd. 0x41 has two ones, so x ends at 0 and
            // the parity bit is 1.
            int bit = i < 8 ? (v >> i) & 1 : 1 ^ x;
            if (i < 8) {
                // Updated for a bad byte as well, so its parity still belongs to the intended
                // value.
                x ^= bit;
            }
            if (bad && i == 0) {
                add(S);
                add(S);
            } else if (bit) {
                add(M);
                add(S);
            } else {
                add(S);
                add(M);
            }
        }
    }

    /* One copy of a block: pilot, countdown, bytes with checksum, end mark. */
    void cbm_copy(const std::vector<BYTE> &data, int copy, int pilot, const std::vector<size_t> &bad = {})
    {
        add(S, pilot);
        // The countdown tells the copies apart: 0x89 down to 0x81 for the first, 9 down to 1 for
        // the second.
        for (int i = 9; i >= 1; i--) {
            cbm_byte((BYTE)(copy == 1 ? 0x80 | i : i));
        }
        BYTE sum = 0;
        for (size_t i = 0; i < data.size(); i++) {
            bool is_bad = false;
            // The numbers in bad are positions in data, counted from 0; the countdown and the
            // checksum cannot be damaged this way.
            for (size_t b : bad) {
                is_bad = is_bad || b == i;
            }
            cbm_byte(data[i], is_bad);
            // Sums the intended bytes, damaged or not, so a decoder that repairs the block from
            // the other copy gets a matching checksum.
            sum ^= data[i];
        }
        cbm_byte(sum);
        add(L);
        add(S);
    }

    /* A block recorded twice, as the kernal saves it. */
    void cbm_block(const std::vector<BYTE> &data, int pilot, const std::vector<size_t> &bad1 = {},
                   const std::vector<size_t> &bad2 = {})
    {
        cbm_copy(data, 1, pilot, bad1);
        cbm_copy(data, 2, 79, bad2);
        add(S, 60);
    }

    void tt_byte(BYTE v)
    {
        // Highest bit first, the reverse of cbm_byte, and with one pulse per bit.
        for (int i = 7; i >= 0; i--) {
            add((v >> i) & 1 ? T1 : T0);
        }
    }

    void tt_block(int type, const std::vector<BYTE> &data, bool checksum)
    {
        // The lead-in of 256 bytes of value 2 and the countdown from 9 to 1 let a reader find the
        // byte boundaries before the type byte arrives.
        for (int i = 0; i < 256; i++) {
            tt_byte(2);
        }
        for (int i = 9; i >= 1; i--) {
            tt_byte((BYTE)i);
        }
        tt_byte((BYTE)type);
        BYTE sum = 0;
        for (BYTE b : data) {
            tt_byte(b);
            sum ^= b;
        }
        if (checksum) {
            tt_byte(sum);
        }
        add(0x60, 40);
    }
};

inline std::vector<BYTE> cbm_header(BYTE type, WORD start, WORD end, const std::string &name)
{
    // Filled with spaces, so the part behind the name needs no further writing. Names longer than
    // 16 characters are cut.
    std::vector<BYTE> h(192, 0x20);
    h[0] = type;
    h[1] = (BYTE)start;
    h[2] = (BYTE)(start >> 8);
    h[3] = (BYTE)end;
    h[4] = (BYTE)(end >> 8);
    for (size_t i = 0; i < 16; i++) {
        h[5 + i] = i < name.size() ? (BYTE)name[i] : 0x20;
    }
    return h;
}

/* A program file as the kernal saves it: header, then data. */
inline void cbm_program(pulses *t, WORD start, const std::vector<BYTE> &data, const std::string &name)
{
    // The end address is one past the last byte: 702 bytes at 0x0801 give 0x0abf.
    t->cbm_block(cbm_header(1, start, (WORD)(start + data.size()), name), 2000);
    t->cbm_block(data, 500);
}

inline std::vector<BYTE> tt_header(WORD start, WORD end, const std::string &name)
{
    // Has no type byte of its own, because tt_block writes the type in front of the data; the
    // addresses therefore start at 0, one place earlier than in cbm_header.
    std::vector<BYTE> h(193, 0x20);
    h[0] = (BYTE)start;
    h[1] = (BYTE)(start >> 8);
    h[2] = (BYTE)end;
    h[3] = (BYTE)(end >> 8);
    h[4] = 0;
    for (size_t i = 0; i < 16; i++) {
        h[5 + i] = i < name.size() ? (BYTE)name[i] : 0x20;
    }
    return h;
}

inline std::string tap_image(const std::vector<BYTE> &data, BYTE version = 1)
{
    std::string img = "C64-TAPE-RAW";
    img += (char)version;
    // Three zero bytes bring the header to 16, and the four size bytes below complete its 20.
    img += std::string(3, '\0');
    DWORD n = (DWORD)data.size();
    for (int i = 0; i < 4; i++) {
        img += (char)(n >> (8 * i));
    }
    img.append(reinterpret_cast<const char *>(data.data()), data.size());
    return img;
}

struct t64_entry {
    BYTE entry_type;
    WORD start, end;
    DWORD offset;
    std::string name;
};

/* A T64 archive: header counts as given, then the entries, then data. */
inline std::string t64_image(WORD entries, WORD used, const std::vector<t64_entry> &dir, const std::string &data)
{
    std::string img(64, '\0');
    std::memcpy(&img[0], "C64S tape image file", 20);
    img[32] = 1;
    img[34] = (char)entries;
    img[35] = (char)(entries >> 8);
    img[36] = (char)used;
    img[37] = (char)(used >> 8);
    std::memcpy(&img[40], "FIXTURE TAPE            ", 24);
    // Offsets are written as the caller gives them. Data starts at 64 + 32 for each entry, so a
    // fixture with one entry uses 96 and one with three uses 160.
    for (const auto &e : dir) {
        std::string r(32, '\0');
        r[0] = (char)e.entry_type;
        r[1] = (char)0x82;
        r[2] = (char)e.start;
        r[3] = (char)(e.start >> 8);
        r[4] = (char)e.end;
        r[5] = (char)(e.end >> 8);
        for (int i = 0; i < 4; i++) {
            r[8 + i] = (char)(e.offset >> (8 * i));
        }
        std::string n = e.name;
        n.resize(16, ' ');
        std::memcpy(&r[16], n.data(), 16);
        img += r;
    }
    return img + data;
}

/* A whole file as bytes ("" when it cannot be read). */
inline std::string read_file(const std::string &path)
{
    std::string d;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
            d.append(buf, n);
        }
        std::fclose(f);
    }
    return d;
}

/* The bytes of the first file of a 35-track D64, start address excluded. */
inline std::vector<BYTE> d64_first_file(const std::string &img)
{
    std::string d = read_file(img);
    // 683 sectors of 256 bytes; an image of another size yields an empty result.
    if (d.size() != 174848) {
        return {};
    }
    auto sector = [&](int t, int s) {
        long off = 0;
        for (int i = 1; i < t; i++) {
            // Sectors per track shrink towards the centre: 21 up to track 17, 19 up to 24, 18 up
            // to 30, then 17. Track 18 thus begins at 17 * 21 * 256 = 91392.
            off += (i < 18 ? 21 : i < 25 ? 19 : i < 31 ? 18 : 17) * 256;
        }
        return reinterpret_cast<const BYTE *>(d.data()) + off + s * 256;
    };
    const BYTE *dir = sector(18, 1);
    // Bytes 3 and 4 of the first directory sector hold the track and sector where the first file
    // begins.
    int t = dir[3], s = dir[4];
    std::vector<BYTE> out;
    // The guard ends a chain that loops back on itself, as a disk has 683 sectors in all.
    for (int guard = 0; t != 0 && t <= 35 && guard < 700; guard++) {
        const BYTE *b = sector(t, s);
        // A link to track 0 marks the last sector, and the second byte is then the index of its
        // last used byte. The test program's 704 bytes fill two sectors with 254 each and leave
        // 196, so that byte is 197.
        int n = b[0] == 0 ? b[1] - 1 : 254;
        out.insert(out.end(), b + 2, b + 2 + n);
        t = b[0];
        s = b[1];
    }
    if (out.size() >= 2) {
        out.erase(out.begin(), out.begin() + 2);
    }
    return out;
}

/* A file of VIZO_MEDIA's real/ folder. */
inline std::string media(const char *name)
{
    return test_media(std::string("real/") + name);
}

inline bool readable(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    std::fclose(f);
    return true;
}

} // namespace tapfix

#endif
