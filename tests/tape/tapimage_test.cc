/*
 * TAP and T64 containers, the tape image layer and the TAP decoder, on
 * the real tapes and on fixtures built from the encodings' bit rules.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "diskimage/diskimage.h"
#include "imagecontents/imagecontents.h"
#include "services/testdir.h"
#include "tape/t64.h"
#include "tape/tap.h"
#include "tape/tape.h"
#include "tapfixture.h"

using namespace tapfix;

namespace {

// Takes exactly 16 bytes and needs no terminator, so n must point at a full name field. Trailing
// spaces, NULs and $A0 bytes are cut, while the same bytes inside the name stay; a field of
// nothing but padding gives "".
std::string name16(const BYTE *n)
{
    std::string s(reinterpret_cast<const char *>(n), 16);
    // The cast on 0xa0 matters where char is signed: back() then yields -96, which would not equal
    // the int 160. Testing empty() first keeps back() off an empty string.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0' || s.back() == (char)0xa0)) {
        s.pop_back();
    }
    return s;
}

// Repeatable contents: 3, 10, 17 and so on, modulo 256. As 7 is odd, no value repeats within 256
// bytes, so a lost or shifted byte shows up in a comparison.
std::vector<BYTE> prg_data(size_t n)
{
    std::vector<BYTE> d(n);
    for (size_t i = 0; i < n; i++) {
        d[i] = (BYTE)(i * 7 + 3);
    }
    return d;
}

} // namespace

TEST(TapContainer, OpensOnlyWellFormedImages)
{
    TestDir dir;
    // Three pulse bytes after the 20-byte header make 23 bytes, the smallest size in the table
    // that opens. The shorter and mis-signed cases are cut from this one string.
    std::string ok23 = tap_image({0x30, 0x30, 0x30});
    /* pulses: what tap_pulse_bytes tells of the file (-2: no TAP header) */
    struct Case {
        const char *what;
        std::string bytes;
        bool opens;
        long pulses;
    } cases[] = {
        {"23 bytes: three data bytes", ok23, true, 3},
        {"22 bytes: two data bytes", ok23.substr(0, 22), false, 2},
        {"20 bytes: header alone", ok23.substr(0, 20), false, 0},
        {"header cut short", ok23.substr(0, 15), false, -2},
        {"C16 signature", "C16-TAPE-RAW" + ok23.substr(12), true, 3},
        {"wrong signature", "C64-TAPE-RAX" + ok23.substr(12), false, -2},
        {"empty file", "", false, -2},
    };
    // Checked before anything is written: a file that is not there gives -1, distinct from the -2
    // for a file without a TAP header.
    EXPECT_EQ(tap_pulse_bytes(dir.file("none.tap").c_str()), -1);
    for (const auto &c : cases) {
        dir.write("t.tap", c.bytes);
        // Passed by address, so it is set afresh for each case and no open inherits a value from
        // the one before.
        unsigned int ro = 0;
        EXPECT_EQ(tap_pulse_bytes(dir.file("t.tap").c_str()), c.pulses) << c.what;
        tap_t *tap = tap_open(dir.file("t.tap").c_str(), &ro);
        EXPECT_EQ(tap != nullptr, c.opens) << c.what;
        if (tap != nullptr) {
            // The size counts pulse bytes alone, so the 23-byte file reports 3.
            EXPECT_EQ(tap->size, (int)c.bytes.size() - 20) << c.what;
            EXPECT_EQ(tap->offset, 20);
            // Opening selects no file yet; the number becomes 0 or more once a file has been
            // found.
            EXPECT_EQ(tap->current_file_number, -1);
            tap_close(tap);
        }
    }
}

TEST(TapContainer, SizeComesFromTheFileAndCreateMakesAnEmptyVersion1Tape)
{
    TestDir dir;
    std::string img = tap_image({1, 2, 3, 4, 5, 6});
    // Byte 16 is the low byte of the header's size field. It now claims 99 bytes while 6 follow,
    // and the open must report the 6.
    img[16] = 99; /* lying size field */
    dir.write("t.tap", img);
    unsigned int ro = 0;
    tap_t *tap = tap_open(dir.file("t.tap").c_str(), &ro);
    ASSERT_NE(tap, nullptr);
    EXPECT_EQ(tap->size, 6);
    EXPECT_EQ(ro, 0u);
    tap_close(tap);

    std::string made = dir.file("new.tap");
    ASSERT_EQ(cbmimage_create_image(made.c_str(), DISK_IMAGE_TYPE_TAP), 0);
    std::string bytes = dir.read("new.tap");
    // 20 header bytes and 4 bytes of pulse data.
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 12), "C64-TAPE-RAW");
    EXPECT_EQ(bytes[12], 1);
    // The explicit length of 11 is needed because the literal starts with a NUL and would
    // otherwise give an empty string. It covers three zero bytes, the size 4 with its low byte
    // first, and the four zero data bytes.
    EXPECT_EQ(bytes.substr(13), std::string("\0\0\0\x04\0\0\0\0\0\0\0", 11));
}

TEST(T64Archive, DirectoryRulesAndSizes)
{
    TestDir dir;
    std::string data(100, 'x');
    /* count 0 reads as 1 */
    dir.write("a.t64", t64_image(0, 0, {{1, 0x0801, 0x0811, 96, "ONE"}}, data));
    unsigned int ro = 0;
    t64_t *t = t64_open(dir.file("a.t64").c_str(), &ro);
    ASSERT_NE(t, nullptr);
    // The flag went in as 0 and comes back as 1: the archive is opened read-only even when writing
    // was asked for.
    EXPECT_EQ(ro, 1u);
    EXPECT_EQ(t->header.num_entries, 1);
    EXPECT_EQ(t64_seek_to_next_file(t, 0), 0);
    // The end address is one past the last byte: $0811 - $0801 = $10.
    EXPECT_EQ(t64_file_record_get_size(t64_get_current_file_record(t)), 0x10);
    t64_close(t);

    /* 3 used of 2 entries is refused */
    dir.write("b.t64", t64_image(2, 3, {{1, 0x801, 0x810, 128, "A"}, {1, 0x801, 0x810, 128, "B"}}, data));
    EXPECT_EQ(t64_open(dir.file("b.t64").c_str(), &ro), nullptr);

    /* a directory cut short is refused */
    dir.write("c.t64", t64_image(3, 1, {{1, 0x801, 0x810, 128, "A"}}, ""));
    EXPECT_EQ(t64_open(dir.file("c.t64").c_str(), &ro), nullptr);

    /* next-file skips free and non-normal entries, and wraps once */
    std::vector<t64_entry> entries = {{0, 0, 0, 0, ""},          {1, 0x801, 0x803, 320, "FIRST"},
                                      {2, 0x801, 0x803, 320, "H"}, {3, 0x801, 0x803, 320, "S"},
                                      {4, 0x801, 0x803, 320, "B"}, {5, 0x801, 0x803, 320, "X"},
                                      {1, 0xc000, 0x0800, 320, "LAST"}};
    dir.write("d.t64", t64_image(7, 7, entries, data));
    t = t64_open(dir.file("d.t64").c_str(), &ro);
    ASSERT_NE(t, nullptr);
    // Entry 0 has type 0, a free slot, so the first hit is entry 1.
    EXPECT_EQ(t64_seek_to_next_file(t, 0), 1);
    // Entries 2 to 5 carry the types 2 to 5 and are passed over.
    EXPECT_EQ(t64_seek_to_next_file(t, 0), 6);
    // Sizes are 16-bit and wrap: $0800 - $C000 gives $4800. Without the cast the expected value
    // would be a negative int.
    EXPECT_EQ(t64_file_record_get_size(t64_get_current_file_record(t)), (WORD)(0x0800 - 0xc000));
    EXPECT_EQ(t64_seek_to_next_file(t, 0), -1);
    // Puts the position back on the last entry after the failed seek. With wrapping allowed the
    // search then restarts at the top, passes the free entry 0 and ends on 1.
    t64_seek_to_file(t, 6);
    EXPECT_EQ(t64_seek_to_next_file(t, 1), 1);
    /* reading stops at the file's end */
    BYTE buf[8];
    EXPECT_EQ(t64_read(t, buf, 8), 2);
    // A read at the end of a T64 file gives -1, where the TAP test below expects 0 from the tape
    // layer.
    EXPECT_EQ(t64_read(t, buf, 8), -1);
    t64_close(t);
}

TEST(TapDecoder, RealTapesListAndReadTheProgramOfTheTestDisk)
{
    NEED_MEDIA("real/openroms-testdisk.d64");
    std::string disk = media("openroms-testdisk.d64");
    std::vector<BYTE> want = d64_first_file(disk);
    // Stops here if the reference program was not extracted, as the comparisons below would mean
    // nothing.
    ASSERT_EQ(want.size(), 702u);
    for (const char *name : {"openroms-testtape-c64-pal-normal.tap", "openroms-testtape-c64-pal-normal-errors.tap",
                             "openroms-testtape-c64-ntsc-normal.tap"}) {
        // Skipping returns from the whole test, so the first missing tape also leaves the later
        // ones unchecked.
        NEED_MEDIA(std::string("real/") + name);
        std::string path = media(name);
        image_contents_t *c = tapecontents_read(path.c_str());
        ASSERT_NE(c, nullptr) << name;
        ASSERT_NE(c->file_list, nullptr) << name;
        EXPECT_EQ(name16(c->file_list->name), "ROMEO & JULIET") << name;
        // A single entry is expected, so the repeated copy of a block on tape must not be listed
        // as another file.
        EXPECT_EQ(c->file_list->next, nullptr) << name;
        // The list counts disk blocks of 254 bytes: 702 bytes need 3.
        EXPECT_EQ(c->file_list->size, 3u) << name;
        image_contents_destroy(c);

        tape_image_t *t = tape_internal_open_tape_image(path.c_str(), 1);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(tape_seek_to_next_file(t, 0), 0);
        tape_file_record_t *rec = tape_get_current_file_record(t);
        EXPECT_EQ(rec->start_addr, 0x0801) << name;
        // The end is exclusive here too: $0ABF - $0801 = 702, the length read below.
        EXPECT_EQ(rec->end_addr, 0x0abf) << name;
        EXPECT_EQ(rec->encoding, TAPE_ENCODING_CBM);
        // Larger than the program, so the 702 comes from the decoder finding the end and not from
        // a full buffer.
        std::vector<BYTE> got(1000);
        int n = tape_read(t, got.data(), got.size());
        ASSERT_EQ(n, 702) << name;
        // Vectors compare by length as well, so the unused tail has to go first.
        got.resize(702);
        EXPECT_EQ(got, want) << name;
        // Once the file is used up, a further read reports 0 bytes and no error.
        EXPECT_EQ(tape_read(t, got.data(), 10), 0);
        tape_internal_close_tape_image(t);
    }
}

TEST(TapDecoder, BadBytesOfTheFirstCopyAreRepairedFromTheSecond)
{
    TestDir dir;
    std::vector<BYTE> data = prg_data(100);
    std::vector<BYTE> block = data;
    // The block ends with the XOR of its data bytes, and the reader hands that byte back too, so
    // 100 data bytes become a block of 101.
    BYTE sum = 0;
    for (BYTE b : data) {
        sum ^= b;
    }
    block.push_back(sum);
    std::vector<size_t> bad30, bad31;
    // Damages every third byte: indices 0 to 87 for 30 errors and up to 90 for 31. All lie inside
    // the 100 data bytes, so the checksum byte itself is left alone.
    for (size_t i = 0; i < 31; i++) {
        if (i < 30) {
            bad30.push_back(i * 3);
        }
        bad31.push_back(i * 3);
    }
    struct Case {
        const char *what;
        std::vector<size_t> bad1, bad2;
        bool second_copy;
        // 0 means the block came out whole. The two failures have different codes: -5 for too many
        // errors with no second copy, -6 for a byte that is bad in both copies. In the last case
        // byte 5 comes from the second copy, whose bad byte 6 must not replace the good one
        // already read.
        int result;
    } cases[] = {
        {"30 bad bytes repaired", bad30, {}, true, 0},
        {"31 bad bytes and no second copy", bad31, {}, false, -5},
        {"same byte bad in both copies", {5}, {5}, true, -6},
        {"bad second-copy byte where the first is good", {5}, {6}, true, 0},
    };
    for (const auto &c : cases) {
        pulses p;
        // cbm_block lays down both copies, each with its own list of bad bytes; cbm_copy writes
        // the first copy alone.
        if (c.second_copy) {
            p.cbm_block(data, 500, c.bad1, c.bad2);
        } else {
            p.cbm_copy(data, 1, 500, c.bad1);
        }
        dir.write("b.tap", tap_image(p.p));
        unsigned int ro = 1;
        tap_t *tap = tap_open(dir.file("b.tap").c_str(), &ro);
        ASSERT_NE(tap, nullptr);
        // The block reader is called directly, with no file seek before it, so the stream has to
        // be placed on the first pulse by hand.
        std::fseek(tap->fd, tap->offset, SEEK_SET);
        std::vector<BYTE> out(block.size(), 0);
        EXPECT_EQ(tap_cbm_read_block(tap, out.data(), (int)out.size()), c.result) << c.what;
        // After a failure the buffer's contents are not specified by this test, so they are
        // compared just for the successful cases.
        if (c.result == 0) {
            EXPECT_EQ(out, block) << c.what;
        }
        tap_close(tap);
    }
}

TEST(TapDecoder, TurboTapeAndCbmFilesStepAndWrapOnlyWhenAllowed)
{
    TestDir dir;
    std::vector<BYTE> tt = prg_data(300), cbm = prg_data(40);
    pulses p;
    p.add(0x60, 100);
    // tt_header is given the address of the last byte, hence the -1: 300 bytes from $1000 end at
    // $112B.
    p.tt_block(1, tt_header(0x1000, (WORD)(0x1000 + tt.size() - 1), "TURBO"), false);
    p.tt_block(0, tt, true);
    cbm_program(&p, 0x0801, cbm, "PLAIN");
    dir.write("m.tap", tap_image(p.p));

    image_contents_t *c = tapecontents_read(dir.file("m.tap").c_str());
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->file_list, nullptr);
    EXPECT_EQ(name16(c->file_list->name), "TURBO");
    // The type text starts with a column that is T for TurboTape and blank for the CBM format,
    // which tells the two encodings apart in a listing.
    EXPECT_EQ(std::string((char *)c->file_list->type), "TPRG ");
    ASSERT_NE(c->file_list->next, nullptr);
    EXPECT_EQ(name16(c->file_list->next->name), "PLAIN");
    EXPECT_EQ(std::string((char *)c->file_list->next->type), " PRG ");
    EXPECT_EQ(c->file_list->next->next, nullptr);
    image_contents_destroy(c);

    unsigned int ro = 1;
    tap_t *tap = tap_open(dir.file("m.tap").c_str(), &ro);
    ASSERT_NE(tap, nullptr);
    std::vector<BYTE> buf(1000);
    ASSERT_EQ(tap_seek_to_file(tap, 0), 0);
    ASSERT_EQ(tap_read(tap, buf.data(), buf.size()), (int)tt.size());
    EXPECT_TRUE(std::equal(tt.begin(), tt.end(), buf.begin()));
    ASSERT_EQ(tap_seek_to_next_file(tap, 0), 0);
    EXPECT_EQ(tap->current_file_number, 1);
    ASSERT_EQ(tap_read(tap, buf.data(), buf.size()), (int)cbm.size());
    EXPECT_TRUE(std::equal(cbm.begin(), cbm.end(), buf.begin()));
    // Kept because the failed search below runs on towards the end of the tape; seeking back to
    // file 1 must restore exactly this position.
    int seek = tap->current_file_seek_position;
    EXPECT_EQ(tap_seek_to_next_file(tap, 0), -1);
    ASSERT_EQ(tap_seek_to_file(tap, 1), 0);
    EXPECT_EQ(tap->current_file_seek_position, seek);
    // The same step that gave -1 above succeeds once wrapping is allowed and lands on the first
    // file, which is the TurboTape one.
    ASSERT_EQ(tap_seek_to_next_file(tap, 1), 0);
    EXPECT_EQ(tap->current_file_number, 0);
    EXPECT_EQ(tap_get_current_file_record(tap)->encoding, TAPE_ENCODING_TURBOTAPE);
    tap_close(tap);
}

TEST(TapDecoder, FailedFileKeepsFailingAndDataFilesCollectTheirBlocks)
{
    TestDir dir;
    /* A header whose data block never comes. */
    pulses p;
    p.cbm_block(cbm_header(1, 0x0801, 0x0900, "LOST"), 2000);
    /* A data file: header type 4, then blocks starting with 2. */
    std::vector<BYTE> seq(192, 0);
    // The marker 2 is followed by the payload 1 to 191, so each block brings 191 bytes of content.
    seq[0] = 2;
    for (int i = 1; i < 192; i++) {
        seq[(size_t)i] = (BYTE)i;
    }
    p.cbm_block(cbm_header(4, 0x033c, 0x03fc, "SEQDATA"), 2000);
    p.cbm_block(seq, 500);
    p.cbm_block(seq, 500);
    dir.write("f.tap", tap_image(p.p));
    unsigned int ro = 1;
    tap_t *tap = tap_open(dir.file("f.tap").c_str(), &ro);
    ASSERT_NE(tap, nullptr);
    BYTE buf[400];
    // No seek comes first, so the read itself has to find LOST. The repeat must fail as well and
    // not slip on into the data file behind it.
    EXPECT_EQ(tap_read(tap, buf, sizeof(buf)), -1);
    EXPECT_EQ(tap_read(tap, buf, sizeof(buf)), -1);
    ASSERT_EQ(tap_seek_to_next_file(tap, 0), 0);
    EXPECT_EQ(tap_get_current_file_record(tap)->type, 4);
    // Two blocks of 191 payload bytes; the 400-byte buffer has room to spare, so the count marks
    // the end of the data.
    ASSERT_EQ(tap_read(tap, buf, sizeof(buf)), 382);
    EXPECT_EQ(buf[0], 1);
    // Index 191 is the first payload byte of the second block. A 2 here would mean that block's
    // marker had been left in the data.
    EXPECT_EQ(buf[191], 1);
    tap_close(tap);
}

TEST(TapeImages, HostileFilesNeitherHangNorCrash)
{
    TestDir dir;
    // A fixed seed, with plain % in place of a library distribution, gives the same random files
    // on each run and platform.
    std::mt19937 rng(1531);
    /* What each file gives: refused at open (-1 files), else the files the
       seeks find (rewinding, at most four) and the bytes of each read. */
    struct hostile {
        std::string what, bytes;
        int files;
        std::vector<int> reads;
    };
    std::vector<hostile> cases;
    pulses pilot;
    pilot.add(0x30, 5000);
    cases.push_back({"pilot without a block", tap_image(pilot.p), 0, {}});
    cases.push_back({"cut long pulse, version 1", tap_image({0, 0x10, 0x20}, 1), 0, {}});
    /* Two bytes of pulse data are too few to be a tape. */
    cases.push_back({"cut long pulse, version 2", tap_image({0, 0x10}, 2), -1, {}});
    for (int n = 0; n < 8; n++) {
        std::vector<BYTE> r(20000);
        for (auto &b : r) {
            // The first four files use all byte values, the last four stay below 120. With the
            // version taken as n % 3, both groups meet versions 0, 1 and 2.
            b = (BYTE)(rng() % (n < 4 ? 256 : 120));
        }
        cases.push_back({"random pulses " + std::to_string(n), tap_image(r, (BYTE)(n % 3)), 0, {}});
    }
    /* FAR wraps past $FFFF (32 bytes) and starts beyond the file's end;
       BACK ends before it starts (65279 bytes) and starts inside the
       header: its read stops at the file's end. */
    std::string t64 = t64_image(2, 2, {{1, 0xfff0, 0x0010, 5000, "FAR"}, {1, 0x0801, 0x0700, 10, "BACK"}}, "xyz");
    // BACK starts at file offset 10, so size - 10 bytes remain, far fewer than its addresses ask
    // for.
    const int back = (int)t64.size() - 10;
    // Two records give four files because the seek wraps: FAR, BACK, FAR, BACK.
    cases.push_back({"T64 with wrapped and reversed records", t64, 4, {0, back, 0, back}});
    // 70 bytes leave the 64-byte header and 6 bytes of the first 32-byte record.
    cases.push_back({"T64 cut inside its directory", t64.substr(0, 70), -1, {}});
    for (const hostile &c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("h.img", c.bytes);
        // Listing has to get through the file and return; what it lists is not checked.
        image_contents_t *contents = tapecontents_read(dir.file("h.img").c_str());
        image_contents_destroy(contents);
        tape_image_t *t = tape_internal_open_tape_image(dir.file("h.img").c_str(), 1);
        if (t == nullptr) {
            // A refusal is right just for the cases marked -1. Should one of those open after all,
            // the count below is 0 or more and fails against the -1.
            EXPECT_EQ(c.files, -1) << "refused at open";
            continue;
        }
        // More than any 16-bit file size, so the file and not the buffer limits each read.
        std::vector<BYTE> buf(70000);
        int files = 0;
        std::vector<int> reads;
        // With wrapping on, a tape that holds a file never runs out of next files, so the cap of
        // four ends the loop.
        for (; files < 4 && tape_seek_to_next_file(t, 1) == 0; files++) {
            reads.push_back(tape_read(t, buf.data(), buf.size()));
        }
        EXPECT_EQ(tape_internal_close_tape_image(t), 0);
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(reads, c.reads);
    }
}
