// REL files on the virtual drive: records, side sectors, growth, and files made by
// other tools.
#include <gtest/gtest.h>

#include <cstring>

#include "diskfixture.h"
#include "diskimage/diskimage.h"
#include "vdrive/vdrive.h"

using namespace disktest;

namespace {

// The record length goes in as one raw byte, not as digits: "R" with 100 gives "R,L,d", as 'd' is
// 100.
std::string rel_name(const char *name, int reclen)
{
    std::string s = std::string(name) + ",L,";
    s += (char)reclen;
    return s;
}

// Reads the image underneath the drive's channels. A failed read is reported and leaves the zeros
// in place, so the test goes on.
Bytes sector(Drive &d, unsigned t, unsigned s)
{
    Bytes b(256);
    EXPECT_EQ(disk_image_read_sector(d.vd->image, b.data(), t, s), 0);
    return b;
}

/* The first directory entry (32 bytes). */
Bytes first_entry(Drive &d)
{
    Bytes dir = sector(d, d.vd->Dir_Track, d.vd->Dir_Sector);
    return Bytes(dir.begin(), dir.begin() + 32);
}

// Builds the positioning command: 'P', the channel plus $60, the record number with its low byte
// first, then the position. Records and positions count from 1. P(2, 300) gives $50 $62 $2C $01
// $01.
std::string P(unsigned channel, unsigned record, unsigned pos = 1)
{
    std::string c = "P";
    c += (char)(0x60 + channel);
    c += (char)(record & 0xff);
    c += (char)(record >> 8);
    c += (char)pos;
    return c;
}

/* Reads the current record: bytes up to the one that comes with status 64. */
std::string read_record(Drive &d, unsigned channel)
{
    std::string s;
    // The bound keeps a channel that never reports an end from looping forever.
    for (int i = 0; i < 300; i++) {
        BYTE b;
        int st = vdrive_iec_read(d.vd, &b, channel);
        s += (char)b;
        if (st != SERIAL_OK) {
            break;
        }
    }
    return s;
}

// Sends bytes at the current position and does not end the record; the next position command,
// LISTEN or close does that.
void write_record(Drive &d, unsigned channel, const std::string &data)
{
    for (char c : data) {
        EXPECT_EQ(vdrive_iec_write(d.vd, (BYTE)c, channel), SERIAL_OK);
    }
}

// The argument must be a string literal, as it is joined to the message at compile time. The skip
// returns from the function, so the macro belongs in a test body.
#define NEED_TOOL(t)                                                   \
    if (!have_tool(t)) {                                               \
        GTEST_SKIP() << t " is not installed (scripts/install-deps.sh)"; \
    }

} // namespace

TEST(VdriveRel, RecordsSideSectorsAndGrowthOnD64AndD81)
{
    TempDir dir;
    struct Case {
        unsigned type;
        const char *file;
        // Three records are 300 bytes: two data blocks of 254 and one side sector. The D81 adds a
        // super side sector, which makes 4.
        unsigned blocks_after_three;
        bool super;
    } cases[] = {
        {1541, "r.d64", 3, false},
        {1581, "r.d81", 4, true},
    };
    for (const auto &c : cases) {
        std::string img = dir / c.file;
        ASSERT_EQ(vdrive_internal_create_format_disk_image(img.c_str(), "REL,01", c.type), 0);
        {
            Drive d(img);
            ASSERT_EQ(d.open(rel_name("R", 100), 2), SERIAL_OK) << c.file;
            // A new file holds the records of one block (two of 100 bytes); a write to
            // record 3 grows it.
            for (unsigned r = 1; r <= 3; r++) {
                EXPECT_EQ(d.command(P(2, r)), r <= 2 ? "00, OK,00,00" : "50,RECORD NOT RESENT,00,00")
                    << r;
                // Error 50 above is no refusal: record 3 is missing until this write creates it.
                write_record(d, 2, "RECORD " + std::to_string(r));
            }
            EXPECT_EQ(vdrive_iec_close(d.vd, 2), SERIAL_OK);

            Bytes e = first_entry(d);
            // $80 marks a properly closed file and 4 is the REL type.
            EXPECT_EQ(e[SLOT_TYPE_OFFSET], 0x84) << c.file;
            EXPECT_EQ(e[SLOT_RECORD_LENGTH], 100) << c.file;
            EXPECT_EQ(e[SLOT_NR_BLOCKS] | (e[SLOT_NR_BLOCKS + 1] << 8), (int)c.blocks_after_three)
                << c.file;
            Bytes side = sector(d, e[SLOT_SIDE_TRACK], e[SLOT_SIDE_SECTOR]);
            if (c.super) {
                // $FE in byte 2 tells a super side sector from an ordinary one; bytes 3 and 4
                // point to the first side sector of its group.
                EXPECT_EQ(side[2], 0xfe);
                side = sector(d, side[3], side[4]);
            }
            EXPECT_EQ(side[0], 0);
            // With track 0, byte 1 is the index of the last byte used. Block pointers start at 16
            // and take two bytes each, so two data blocks give 16 + 4 - 1 = 19.
            EXPECT_EQ(side[1], 19) << c.file;
            EXPECT_EQ(side[2], 0);
            EXPECT_EQ(side[3], 100);
            EXPECT_EQ(side[16], e[SLOT_FIRST_TRACK]);
            EXPECT_EQ(side[17], e[SLOT_FIRST_SECTOR]);
        }
        {
            Drive d(img);
            // Opened without a length, which must then come from the directory entry.
            ASSERT_EQ(d.open("R", 2), SERIAL_OK);
            for (unsigned r = 1; r <= 3; r++) {
                EXPECT_EQ(d.command(P(2, r)), "00, OK,00,00");
                // The zero padding up to 100 bytes is not delivered: reading ends with the last
                // character of the text.
                EXPECT_EQ(read_record(d, 2), "RECORD " + std::to_string(r));
            }
            // A position inside the record reads from there; one past it overflows.
            EXPECT_EQ(d.command(P(2, 2, 3)), "00, OK,00,00");
            EXPECT_EQ(read_record(d, 2), "CORD 2");
            // Position 101 is the first one past a 100-byte record.
            EXPECT_EQ(d.command(P(2, 2, 101)), "51,OVERFLOW IN RECORD,00,00");
            // Record 100 is not there yet: a write grows the file; the records between
            // are empty ($FF).
            EXPECT_EQ(d.command(P(2, 100)), "50,RECORD NOT RESENT,00,00");
            write_record(d, 2, "LAST");
            EXPECT_EQ(d.command(P(2, 50)), "00, OK,00,00");
            EXPECT_EQ(read_record(d, 2), "\xff");
            EXPECT_EQ(d.command(P(2, 100)), "00, OK,00,00");
            EXPECT_EQ(read_record(d, 2), "LAST");
            // Each LISTEN after written bytes moves on to the next record (one PRINT# a record).
            EXPECT_EQ(d.command(P(2, 5)), "00, OK,00,00");
            write_record(d, 2, "AB");
            vdrive_iec_listen(d.vd, 2);
            write_record(d, 2, "CD");
            vdrive_iec_listen(d.vd, 2);
            // The two LISTENs moved the file on to record 7, so it is positioned back on 5. The
            // reads that follow step through records 5, 6 and 7 with no further command.
            EXPECT_EQ(d.command(P(2, 5)), "00, OK,00,00");
            EXPECT_EQ(read_record(d, 2), "AB");
            EXPECT_EQ(read_record(d, 2), "CD");
            EXPECT_EQ(read_record(d, 2), "\xff");
            // 101 bytes into a 100-byte record: the last is refused.
            EXPECT_EQ(d.command(P(2, 4)), "00, OK,00,00");
            // Each of the 101 writes still returns SERIAL_OK; the overflow shows up on channel 15
            // alone.
            write_record(d, 2, std::string(101, 'x'));
            EXPECT_EQ(d.status(), "51,OVERFLOW IN RECORD,00,00");
            EXPECT_EQ(vdrive_iec_close(d.vd, 2), SERIAL_OK);
            Bytes e = first_entry(d);
            // 10000 bytes: 40 data blocks, one side sector (and the super side sector).
            EXPECT_EQ(e[SLOT_NR_BLOCKS], c.super ? 42 : 41) << c.file;
        }
    }
}

TEST(VdriveRel, ToolsReadOurRecordsAndWeReadTheirs)
{
    NEED_TOOL("cbmconvert");
    TempDir dir;
    std::string img = dir / "w.d64";
    ASSERT_EQ(vdrive_internal_create_format_disk_image(img.c_str(), "REL,01", 1541), 0);
    {
        Drive d(img);
        ASSERT_EQ(d.open(rel_name("DATA", 20), 3), SERIAL_OK);
        for (unsigned r = 1; r <= 30; r++) {
            // The reply is ignored here, since a record that does not exist yet answers with error
            // 50. With 20-byte records in 254-byte blocks, record 13 spans bytes 240 to 259 and so
            // crosses a block boundary.
            d.command(P(3, r));
            write_record(d, 3, "REC" + std::to_string(r));
        }
        EXPECT_EQ(vdrive_iec_close(d.vd, 3), SERIAL_OK);
    }
    run("cd '" + dir.path + "' && cbmconvert -P -d w.d64 >/dev/null 2>&1");
    Bytes r00 = read_file(dir / "data.r00");
    // A 26-byte header and 30 records of 20 bytes. If the tool failed, the file is missing and its
    // size is 0, so stopping here protects the indexing below.
    ASSERT_GE(r00.size(), 26u + 30 * 20);
    EXPECT_EQ(r00[25], 20);
    for (unsigned r = 1; r <= 30; r++) {
        std::string want = "REC" + std::to_string(r);
        std::string got(r00.begin() + 26 + (r - 1) * 20, r00.begin() + 26 + (r - 1) * 20 + 20);
        // Records come back at full length, filled up with NULs.
        EXPECT_EQ(got, want + std::string(20 - want.size(), '\0')) << r;
    }

    // The other way: a REL file written as R00 and put on a disk by cbmconvert.
    Bytes in{'C', '6', '4', 'F', 'i', 'l', 'e', 0, 'T', 'H', 'E', 'I', 'R', 'S'};
    // The name field is filled with $A0 up to byte 24; a zero byte follows, and byte 25 holds the
    // record length of 64.
    in.resize(24, 0xa0);
    in.push_back(0);
    in.push_back(64);
    for (unsigned r = 0; r < 12; r++) {
        Bytes rec(64, 0);
        std::string t = "THEIR RECORD " + std::to_string(r + 1);
        memcpy(rec.data(), t.data(), t.size());
        in.insert(in.end(), rec.begin(), rec.end());
    }
    write_file(dir / "theirs.r00", in);
    std::string their = dir / "t.d64";
    ASSERT_EQ(vdrive_internal_create_format_disk_image(their.c_str(), "T,01", 1541), 0);
    run("cd '" + dir.path + "' && cbmconvert -D4 t.d64 -p theirs.r00 >/dev/null 2>&1");
    Drive d(their);
    ASSERT_EQ(d.open("THEIRS", 2), SERIAL_OK);
    for (unsigned r = 1; r <= 12; r++) {
        EXPECT_EQ(d.command(P(2, r)), "00, OK,00,00");
        EXPECT_EQ(read_record(d, 2), "THEIR RECORD " + std::to_string(r));
    }
    // Twelve records are 768 bytes, three full blocks and 6 bytes. Record 13 would start right
    // after them, and room left in the last block does not count as records.
    EXPECT_EQ(d.command(P(2, 13)), "50,RECORD NOT RESENT,00,00");
    vdrive_iec_close(d.vd, 2);
}

TEST(VdriveRel, MalformedFilesAreRefused)
{
    TempDir dir;
    std::string good = dir / "good.d64";
    ASSERT_EQ(vdrive_internal_create_format_disk_image(good.c_str(), "BAD,01", 1541), 0);
    unsigned ss_t, ss_s;
    {
        Drive d(good);
        ASSERT_EQ(d.open(rel_name("R", 50), 2), SERIAL_OK);
        write_record(d, 2, "X");
        vdrive_iec_close(d.vd, 2);
        Bytes e = first_entry(d);
        // The drive chose where the side sector went, so its place is read from the entry and not
        // assumed.
        ss_t = e[SLOT_SIDE_TRACK];
        ss_s = e[SLOT_SIDE_SECTOR];
    }
    // Offsets in the D64 file: the entry at 18/1, the side sector.
    auto offset = [](unsigned t, unsigned s) {
        // Adds up the sectors of the tracks before t. Tracks count from 1 and sectors from 0: 18/1
        // comes after 17 tracks of 21 sectors, at (357 + 1) * 256 = 91648.
        unsigned n = 0;
        for (unsigned i = 1; i < t; i++) {
            n += disk_image_sector_per_track(DISK_TYPE_D64, i);
        }
        return (n + s) * 256;
    };
    unsigned entry = offset(18, 1), side = offset(ss_t, ss_s);
    struct Case {
        const char *what;
        unsigned at;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"record length 0", entry + SLOT_RECORD_LENGTH, {0}},
        {"side sector byte 1 = 3", side + 1, {3}},
        {"self-linked side sector", side, {(BYTE)ss_t, (BYTE)ss_s}},
        {"side sector numbered 2", side + 2, {2}},
        {"data block off the disk", side + 16, {99, 0}},
        {"side sector off the disk", entry + SLOT_SIDE_TRACK, {0, 0}},
    };
    for (const auto &c : cases) {
        // Starts again from the good image, so each case carries its own damage and no other.
        Bytes f = read_file(good);
        std::copy(c.bytes.begin(), c.bytes.end(), f.begin() + c.at);
        std::string bad = dir / "bad.d64";
        write_file(bad, f);
        Drive d(bad);
        EXPECT_EQ(d.open("R", 2), SERIAL_ERROR) << c.what;
        EXPECT_EQ(d.status(), "64,FILE TYPE MISMATCH,00,00") << c.what;
        BYTE b;
        // A refused open must leave the channel without data to read.
        EXPECT_NE(vdrive_iec_read(d.vd, &b, 2), SERIAL_OK) << c.what;
    }
    // No record length on a new file.
    Drive d(good);
    // The name ends right after the L, with no length byte, and R is the one file on the disk, so
    // there is no stored length to fall back on.
    EXPECT_EQ(d.open("NEW,L", 2), SERIAL_ERROR);
    EXPECT_EQ(d.status(), "30,SYNTAX ERROR,00,00");
}
