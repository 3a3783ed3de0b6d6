/*
 * Checks the GCR codec in memory, without drives or files. The first test covers the code itself,
 * four bytes to five and back, together with both lookup tables. The others build a data block
 * with sector_block, encode it with gcr_convert_sector_to_GCR and place it on an otherwise empty
 * track, then search, read and write it by track and sector. They cover the record's layout,
 * deliberately recorded errors, tracks on which a search finds nothing, and sectors that run over
 * the end of the track.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drive/gcr.h"

namespace {

// Returns the 260 bytes that are encoded as a data block: the mark, 256 data bytes, a checksum and
// two zeros. The checksum is the XOR of the data bytes alone, without the mark. The seed varies
// the data between cases.
std::vector<BYTE> sector_block(unsigned seed, BYTE id = 0x07)
{
    std::vector<BYTE> b(260, 0);
    b[0] = id;
    BYTE chk = 0;
    for (int i = 0; i < 256; i++) {
        b[1 + i] = (BYTE)(seed * 37 + i * 11 + (i >> 3));
        chk ^= b[1 + i];
    }
    b[257] = chk;
    return b;
}

/* A track of $55 gap bytes with one recorded sector at pos (wrapping). */
std::vector<BYTE> track_with_sector(unsigned size, unsigned pos, const std::vector<BYTE> &block,
                                    unsigned t, unsigned s, BYTE err)
{
    std::vector<BYTE> track(size, 0x55);
    BYTE rec[360];
    gcr_convert_sector_to_GCR(block.data(), rec, t, s, 0x41, 0x42, err);
    for (unsigned i = 0; i < 360; i++) {
        // The modulo carries the record over the track end: with size 6666 and pos 6658, bytes 0
        // to 7 fill the end and byte 8 lands at 0.
        track[(pos + i) % size] = rec[i];
    }
    return track;
}

} // namespace

TEST(GcrCode, PublishedGroupsAndEveryByteRoundTrips)
{
    // Each half byte becomes five bits. 0 is coded as 01010, so eight of them in a row give 52 94
    // a5 29 4a; f is coded as 10101.
    struct Case {
        BYTE in[4];
        BYTE out[5];
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, {0x52, 0x94, 0xa5, 0x29, 0x4a}},
        {{0x08, 0x00, 0x01, 0x11}, {0x52, 0x54, 0xa5, 0x2d, 0x6b}},
        {{0xff, 0xff, 0xff, 0xff}, {0xad, 0x6b, 0x5a, 0xd6, 0xb5}},
    };
    for (const auto &c : cases) {
        BYTE g[5], back[4];
        gcr_convert_4bytes_to_GCR(c.in, g);
        EXPECT_EQ(0, memcmp(g, c.out, 5)) << "group of " << (int)c.in[0];
        gcr_convert_GCR_to_4bytes(g, back);
        EXPECT_EQ(0, memcmp(back, c.in, 4));
    }
    for (int v = 0; v < 256; v++) {
        // Each of the four expressions takes all 256 values as v runs, so every byte value is
        // tried in every position of the group.
        BYTE in[4] = {(BYTE)v, (BYTE)(255 - v), (BYTE)(v * 7), (BYTE)(v ^ 0x5a)};
        BYTE g[5], back[4];
        gcr_convert_4bytes_to_GCR(in, g);
        gcr_convert_GCR_to_4bytes(g, back);
        ASSERT_EQ(0, memcmp(back, in, 4)) << "byte " << v;
        /* No more than two 0 bits in a row inside a group. */
        unsigned long long bits = 0;
        for (int i = 0; i < 5; i++) {
            bits = (bits << 8) | g[i];
        }
        // Slides a three-bit window over the 40 bits of the group; a window of 0 would mean three
        // zeros in a row.
        for (int i = 0; i + 2 < 40; i++) {
            ASSERT_NE((bits >> i) & 7, 0u) << "byte " << v;
        }
    }
    /* Codes the table never produces decode to 0. */
    int unused = 0;
    for (int code = 0; code < 32; code++) {
        bool used = false;
        for (int n = 0; n < 16; n++) {
            used |= GCR_conv_data[n] == code;
        }
        if (!used) {
            unused++;
            EXPECT_EQ(From_GCR_conv_data[code], 0) << code;
        } else {
            EXPECT_EQ(GCR_conv_data[From_GCR_conv_data[code]], code);
        }
    }
    // 16 of the 32 five-bit codes are in use, which leaves 16.
    EXPECT_EQ(unused, 16);
}

TEST(GcrSector, LayoutAndRecordedErrorCodes)
{
    auto block = sector_block(3);
    BYTE rec[360];
    gcr_convert_sector_to_GCR(block.data(), rec, 18, 4, 0x41, 0x42, 0);
    // The record is 5 SYNC bytes, 10 header bytes from 5, a gap from 15 to 23, 5 SYNC bytes from
    // 24, 325 data bytes from 29 and a tail gap from 354 to 359. The checks hit the first and last
    // byte of each SYNC and gap.
    for (int i : {0, 4, 24, 28}) {
        EXPECT_EQ(rec[i], 0xff) << i;
    }
    for (int i : {15, 23, 354, 359}) {
        EXPECT_EQ(rec[i], 0x55) << i;
    }
    BYTE hdr[8];
    gcr_convert_GCR_to_4bytes(rec + 5, hdr);
    gcr_convert_GCR_to_4bytes(rec + 10, hdr + 4);
    // The second byte is the XOR of sector, track and both ID bytes, here 0x15. The second ID byte
    // is recorded before the first.
    const BYTE want[8] = {0x08, (BYTE)(4 ^ 18 ^ 0x41 ^ 0x42), 4, 18, 0x42, 0x41, 0x0f, 0x0f};
    EXPECT_EQ(0, memcmp(hdr, want, 8));

    // Errors 22 and 23 are made by the block passed in, through a wrong mark or an inverted
    // checksum. Only 20 hides the header; 27 and 29 alter it, but the search still finds it and
    // the data reads.
    struct Case {
        BYTE err;
        BYTE data_id;
        bool invert_checksum;
        bool header_found;
        int read_result;
    } cases[] = {
        {0, 0x07, false, true, 0},
        {20, 0x07, false, false, -1},
        {27, 0x07, false, true, 0},
        {29, 0x07, false, true, 0},
        {22, 0xff, false, true, -1},
        {23, 0x07, true, true, 0},
    };
    for (const auto &c : cases) {
        auto b = sector_block(c.err, c.data_id);
        if (c.invert_checksum) {
            b[257] = (BYTE)~b[257];
        }
        auto track = track_with_sector(7142, 1000, b, 18, 4, c.err);
        BYTE *h = gcr_find_sector_header(18, 4, track.data(), 7142);
        EXPECT_EQ(h != nullptr, c.header_found) << "error " << (int)c.err;
        BYTE data[256] = {0};
        EXPECT_EQ(gcr_read_sector(track.data(), 7142, data, 18, 4), c.read_result)
            << "error " << (int)c.err;
        if (c.read_result == 0) {
            EXPECT_EQ(0, memcmp(data, b.data() + 1, 256));
        }
        if (c.err == 27 || c.err == 29) {
            BYTE g[5], hb[4];
            // The search returns a pointer just behind the first five header bytes, so stepping
            // back 5 gives the group with the mark and checksum. The record starts at 1000, so
            // this does not cross the track start.
            memcpy(g, h - 5, 5);
            gcr_convert_GCR_to_4bytes(g, hb);
            BYTE id1 = (c.err == 29) ? (BYTE)~0x41 : 0x41;
            BYTE sum = (BYTE)(4 ^ 18 ^ id1 ^ 0x42);
            // Error 27 inverts the checksum itself, from 0x15 to 0xea. Error 29 inverts the first
            // ID byte, and the checksum is formed from the changed ID, so it still matches.
            EXPECT_EQ(hb[1], c.err == 27 ? (BYTE)~sum : sum);
        }
    }
}

TEST(GcrSector, SearchesEndOnTracksWithoutMarks)
{
    // A track that is one endless SYNC: the search has to give up instead of waiting for the SYNC
    // to end.
    std::vector<BYTE> ff(6250, 0xff);
    EXPECT_EQ(gcr_find_sector_header(1, 0, ff.data(), 6250), nullptr);
    BYTE data[256];
    EXPECT_EQ(gcr_read_sector(ff.data(), 6250, data, 1, 0), -1);
    EXPECT_EQ(gcr_write_sector(ff.data(), 6250, data, 1, 0), -1);

    /* Header followed by 600 bytes without any $FF: no data block. */
    auto block = sector_block(1);
    BYTE rec[360];
    gcr_convert_sector_to_GCR(block.data(), rec, 1, 0, 1, 2, 0);
    std::vector<BYTE> t(6250, 0x55);
    // Copies just the SYNC and the header, 5 + 10 bytes, so the header can be found but has no
    // data block behind it.
    memcpy(t.data(), rec, 15);
    BYTE *h = gcr_find_sector_header(1, 0, t.data(), 6250);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(gcr_find_sector_data(h, t.data(), 6250), nullptr);
    // A header counts only if both sector and track match.
    EXPECT_EQ(gcr_find_sector_header(1, 1, t.data(), 6250), nullptr);
    EXPECT_EQ(gcr_find_sector_header(2, 0, t.data(), 6250), nullptr);
}

TEST(GcrSector, SectorAcrossTheTrackEndReadsAndWrites)
{
    const unsigned size = 6666;
    /* Start positions that split the header, the gap and the data block. */
    for (unsigned pos : {size - 8u, size - 20u, size - 200u}) {
        auto block = sector_block(pos);
        auto track = track_with_sector(size, pos, block, 27, 9, 0);
        BYTE data[256];
        ASSERT_EQ(gcr_read_sector(track.data(), size, data, 27, 9), 0) << pos;
        EXPECT_EQ(0, memcmp(data, block.data() + 1, 256));

        BYTE fresh[256];
        for (int i = 0; i < 256; i++) {
            fresh[i] = (BYTE)(255 - i);
        }
        // The new data has to be written across the same break that the read has just crossed.
        ASSERT_EQ(gcr_write_sector(track.data(), size, fresh, 27, 9), 0);
        ASSERT_EQ(gcr_read_sector(track.data(), size, data, 27, 9), 0);
        EXPECT_EQ(0, memcmp(data, fresh, 256)) << pos;
        /* The write left the header alone. */
        EXPECT_NE(gcr_find_sector_header(27, 9, track.data(), size), nullptr);
    }
}
