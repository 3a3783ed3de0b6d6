// G64 files: creation, probing, sector access through the GCR codec, track write-back,
// and images made by cc1541.
#include <gtest/gtest.h>

#include <cstring>

#include "diskimage/diskimage.h"
#include "drive/gcr.h"
#include "lib.h"
#include "vdrive/diskfixture.h"

using namespace disktest;

namespace {

// Owns an opened image for the length of a scope. If the open fails, the constructor frees what it
// made and leaves image null, and the destructor then does nothing. Tests therefore check image
// before using it. Leaving the scope closes the file, so a test can reopen or rewrite it
// afterwards.
struct Image {
    disk_image_t *image = nullptr;
    explicit Image(const std::string &name, unsigned read_only = 0)
    {
        disk_image_init();
        image = disk_image_create();
        image->device = DISK_DEVICE_FILE;
        image->read_only = read_only;
        disk_image_media_create(image);
        disk_image_name_set(image, lib_stralloc(name.c_str()));
        if (disk_image_open(image) < 0) {
            disk_image_media_destroy(image);
            disk_image_destroy(image);
            image = nullptr;
        }
    }
    ~Image()
    {
        if (image != nullptr) {
            disk_image_close(image);
            disk_image_media_destroy(image);
            disk_image_destroy(image);
        }
    }
};

// Reads four bytes, lowest first. The top byte is cast to unsigned because shifting a value of
// 0x80 or more by 24 would not fit an int. The caller makes sure that at + 3 lies inside the
// buffer.
unsigned le32(const Bytes &b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((unsigned)b[at + 3] << 24);
}

// Counterpart of le32. It overwrites bytes that must already exist and does not grow the buffer:
// 684 is stored as ac 02 00 00.
void put_le32(Bytes &b, size_t at, unsigned v)
{
    for (int i = 0; i < 4; i++) {
        b[at + i] = (BYTE)(v >> (8 * i));
    }
}

/* Rewrites a packed G64 (any number of half tracks, records back to back) into
   84 half tracks of 7928-byte records. */
Bytes to_full_layout(const Bytes &in)
{
    // Byte 9 holds the number of half tracks, and with it the size of both tables. The output
    // header is 12 + 84 * 4 + 84 * 4 = 684 bytes: the offset table, then the speed table. The
    // input may have at most 84 half tracks, or its entries would not fit these tables.
    unsigned h = in[9];
    Bytes out(684, 0);
    memcpy(out.data(), "GCR-1541", 8);
    out[9] = 84;
    out[10] = 7928 & 0xff;
    out[11] = 7928 >> 8;
    // Steps over the odd entries, so only whole tracks are carried over: entry 0 is track 1, entry
    // 2 is track 2. Skipped or absent tracks keep offset 0.
    for (unsigned i = 0; i < h; i += 2) {
        unsigned off = le32(in, 12 + 4 * i);
        if (off == 0) {
            continue;
        }
        unsigned n = in[off] | (in[off + 1] << 8);
        // The offset has to be taken before the record is appended, while the end of out is still
        // where the record will start: 684 for the first one and 684 + 7930 = 8614 for the second.
        put_le32(out, 12 + 4 * i, (unsigned)out.size());
        // The speed entry is copied unchanged, so the input has to hold plain zone numbers here
        // and not offsets of speed maps.
        put_le32(out, 12 + 4 * 84 + 4 * i, le32(in, 12 + 4 * h + 4 * i));
        out.insert(out.end(), in.begin() + off, in.begin() + off + 2 + n);
        // Pads the record to its fixed length. n must not exceed 7928, as the unsigned difference
        // would wrap to a huge count.
        out.insert(out.end(), 7928 - n, 0);
    }
    return out;
}

} // namespace

TEST(G64, CreatedImageProbesAndReadsZeroSectors)
{
    TempDir dir;
    std::string name = dir / "new.g64";
    disk_image_init();
    ASSERT_EQ(disk_image_fsimage_create(name.c_str(), DISK_TYPE_G64), 0);
    // Only the 42 whole tracks get a record, each with 2 length bytes and 7928 bytes of track
    // data.
    EXPECT_EQ(read_file(name).size(), 684u + 42u * 7930u);
    Image img(name);
    ASSERT_NE(img.image, nullptr);
    EXPECT_EQ(img.image->type, (unsigned)DISK_TYPE_G64);
    EXPECT_EQ(img.image->tracks, 42u);
    Bytes zero(256, 0), buf(256);
    unsigned bad = 0;
    for (unsigned t = 1; t <= 42; t++) {
        // The sector count comes from the D64 geometry, which the G64 tracks follow.
        for (unsigned s = 0; s < disk_image_sector_per_track(DISK_TYPE_D64, t); s++) {
            if (disk_image_read_sector(img.image, buf.data(), t, s) != 0 || buf != zero) {
                bad++;
            }
        }
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_NE(disk_image_read_sector(img.image, buf.data(), 43, 0), 0);

    // A sector written goes into its track record and reads back.
    Bytes data = pattern(256, 3);
    ASSERT_EQ(disk_image_write_sector(img.image, data.data(), 18, 5), 0);
    ASSERT_EQ(disk_image_read_sector(img.image, buf.data(), 18, 5), 0);
    EXPECT_EQ(buf, data);
    ASSERT_EQ(disk_image_read_sector(img.image, buf.data(), 18, 6), 0);
    EXPECT_EQ(buf, zero);
    // The sector was replaced inside its record, so the file has not grown.
    EXPECT_EQ(read_file(name).size(), 684u + 42u * 7930u);
}

TEST(G64, Cc1541ImagesDecodeLikeTheirD64)
{
    if (!have_tool("cc1541")) {
        GTEST_SKIP() << "cc1541 is not installed (scripts/install-deps.sh)";
    }
    TempDir dir;
    write_file(dir / "data.prg", pattern(9000, 7));
    // The tool's output is discarded, so the size checks on the two files below are what shows
    // that it worked.
    run("cd '" + dir.path + "' && cc1541 -n 'gcr test' -i 'g6' -f 'data' -w data.prg -g packed.g64 "
        "plain.d64 >/dev/null 2>&1");
    Bytes packed = read_file(dir / "packed.g64");
    ASSERT_GT(packed.size(), 684u) << "cc1541 wrote no G64";
    write_file(dir / "full.g64", to_full_layout(packed));

    Bytes d64 = read_file(dir / "plain.d64");
    ASSERT_EQ(d64.size(), 174848u);
    for (const char *f : {"full.g64", "packed.g64"}) {
        Image img(dir / f);
        ASSERT_NE(img.image, nullptr) << f;
        EXPECT_EQ(img.image->type, (unsigned)DISK_TYPE_G64);
        // block runs on across tracks in step with the loops and so indexes the D64 directly; at
        // track 18 sector 0 it is 357. A failed read counts as a difference without looking at the
        // buffer.
        unsigned block = 0, differ = 0;
        Bytes buf(256);
        for (unsigned t = 1; t <= 35; t++) {
            for (unsigned s = 0; s < disk_image_sector_per_track(DISK_TYPE_D64, t); s++, block++) {
                if (disk_image_read_sector(img.image, buf.data(), t, s) != 0
                    || memcmp(buf.data(), &d64[block * 256], 256) != 0) {
                    differ++;
                }
            }
        }
        EXPECT_EQ(differ, 0u) << f;
    }

    // The packed file is read but never written: its records are shorter than 7928.
    {
        Image img(dir / "packed.g64");
        Bytes data(256, 0x55);
        EXPECT_NE(disk_image_write_sector(img.image, data.data(), 18, 1), 0);
    }
    EXPECT_EQ(read_file(dir / "packed.g64"), packed);
    // Only the full layout loads into a true drive's surface.
    gcr_t *gcr = gcr_create_image();
    {
        Image img(dir / "packed.g64");
        img.image->gcr = gcr;
        // The same file served sector reads above; loading whole tracks into the surface is
        // stricter about the layout.
        EXPECT_EQ(disk_image_read_gcr_image(img.image), -1);
        img.image->gcr = nullptr;
    }
    {
        Image img(dir / "full.g64");
        img.image->gcr = gcr;
        ASSERT_EQ(disk_image_read_gcr_image(img.image), 0);
        // track_size is indexed from 0 by track, while speed_zone holds one entry per byte with
        // NUM_MAX_BYTES_TRACK entries per track. Index 35 * NUM_MAX_BYTES_TRACK is therefore the
        // first byte of track 36.
        EXPECT_EQ(gcr->track_size[0], 7692u);
        EXPECT_EQ(gcr->speed_zone[0], 3);
        EXPECT_EQ(gcr->speed_zone[35 * NUM_MAX_BYTES_TRACK], 0);
        EXPECT_EQ(gcr->track_size[40], 6250u); // absent track: empty
        EXPECT_EQ(gcr->data[40 * NUM_MAX_BYTES_TRACK], 0xff);
        // The surface belongs to the test, which frees it once at the end, so it is detached
        // before the holder closes the image.
        img.image->gcr = nullptr;
    }
    gcr_destroy_image(gcr);
}

TEST(G64, TrackWriteBackAndBadFiles)
{
    TempDir dir;
    std::string name = dir / "w.g64";
    ASSERT_EQ(disk_image_fsimage_create(name.c_str(), DISK_TYPE_G64), 0);
    Bytes good = read_file(name);
    gcr_t *gcr = gcr_create_image();
    {
        Image img(name);
        img.image->gcr = gcr;
        ASSERT_EQ(disk_image_read_gcr_image(img.image), 0);
        // A track changed in the surface goes back to its record.
        Bytes data = pattern(256, 9), buf(256);
        // Changes sector 3 of track 20 in memory only; the file gets it through
        // disk_image_write_track.
        ASSERT_EQ(gcr_write_sector(gcr->data + 19 * NUM_MAX_BYTES_TRACK, gcr->track_size[19],
                                   data.data(), 20, 3), 0);
        // The two pointers differ in kind: the speed zones go in as the whole array, while the
        // data pointer already points at track 20.
        ASSERT_EQ(disk_image_write_track(img.image, 20, gcr->track_size[19], gcr->speed_zone,
                                         gcr->data + 19 * NUM_MAX_BYTES_TRACK), 0);
        img.image->gcr = nullptr;
        ASSERT_EQ(disk_image_read_sector(img.image, buf.data(), 20, 3), 0);
        EXPECT_EQ(buf, data);
        // Zones that differ along the track are refused.
        gcr->speed_zone[19 * NUM_MAX_BYTES_TRACK + 100] ^= 1;
        EXPECT_EQ(disk_image_write_track(img.image, 20, gcr->track_size[19], gcr->speed_zone,
                                         gcr->data + 19 * NUM_MAX_BYTES_TRACK), -1);
    }
    // A speed map (an offset in the speed table) loads; writing that track back is refused.
    {
        Bytes f = good;
        size_t map = f.size();
        // Each map byte holds four zones of two bits, so 0x55 is 1, 1, 1, 1 and 7928 / 4 = 1982
        // bytes cover a track. The map starts at the old end of the file, and that offset replaces
        // the zone number in track 1's speed entry.
        f.insert(f.end(), 7928 / 4, 0x55); // zone 1 everywhere
        put_le32(f, 12 + 4 * 84, (unsigned)map);
        write_file(name, f);
        Image img(name);
        img.image->gcr = gcr;
        ASSERT_EQ(disk_image_read_gcr_image(img.image), 0);
        EXPECT_EQ(gcr->speed_zone[0], 1);
        EXPECT_EQ(gcr->speed_zone[7000], 1);
        EXPECT_EQ(disk_image_write_track(img.image, 1, gcr->track_size[0], gcr->speed_zone,
                                         gcr->data), -1);
        img.image->gcr = nullptr;
        EXPECT_EQ(read_file(name), f);
    }
    // Offsets and lengths outside the file, short tracks and other constants.
    struct Case {
        const char *what;
        size_t at;
        unsigned value;
        int bytes;
    } cases[] = {
        {"track offset past the end", 12, 0x7fffff00, 4},
        {"track offset inside the tables", 12, 20, 4},
        {"speed map past the end", 12 + 4 * 84 + 8, 0x7fffff00, 4},
        {"track length 4000", 684, 4000, 2},
        {"track length 9000", 684, 9000, 2},
        {"80 half tracks", 9, 80, 1},
    };
    for (const auto &c : cases) {
        Bytes f = good;
        for (int i = 0; i < c.bytes; i++) {
            f[c.at + i] = (BYTE)(c.value >> (8 * i));
        }
        write_file(name, f);
        Image img(name);
        // Opening still succeeds with each of these files; the damage shows when the tracks are
        // loaded.
        ASSERT_NE(img.image, nullptr) << c.what;
        img.image->gcr = gcr;
        EXPECT_EQ(disk_image_read_gcr_image(img.image), -1) << c.what;
        img.image->gcr = nullptr;
        Bytes buf(256), data(256, 1);
        // These rows spoil track 1's own offset or length, so access to its sectors has to fail as
        // well.
        if (c.at == 684 || c.at == 12) {
            EXPECT_NE(disk_image_read_sector(img.image, buf.data(), 1, 0), 0) << c.what;
            EXPECT_NE(disk_image_write_sector(img.image, data.data(), 1, 0), 0) << c.what;
        }
        // None of the refused calls may have changed the file.
        EXPECT_EQ(read_file(name), f) << c.what;
    }
    gcr_destroy_image(gcr);
}
