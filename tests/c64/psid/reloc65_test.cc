/*
 * The o65 relocator against the cc65 linker: one source linked as an o65
 * image and as plain binaries at other addresses must agree byte for byte
 * after relocation; hand-made images for the table rules and refusals.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "c64/psiddrv.h"
#include "c64/reloc65.h"

namespace {

// Runs reloc65 on linker-built fixtures, on the built-in driver image and on images assembled in
// memory by o65_image. The test keeps the image in a vector and passes the addresses of a pointer
// and a size, and relocation happens in place. On success the pointer has moved to the text
// segment and the size has become the text length, so header and export fields are then read
// through the vector, not the pointer. On refusal the result is 0 and the image must be untouched.
const std::string fixtures = std::string(VIZO_PRG_DIR) + "/c64/psid/";

// A file that cannot be opened gives an empty vector rather than an error; the callers test for
// that to skip or fail.
std::vector<char> read_file(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* A minimal o65 image: no options, text at $1000 unless given. */
struct o65_image {
    std::vector<unsigned char> text;
    std::vector<unsigned char> data;
    std::vector<std::string> undefined;
    // A lone 0 is a table with no entries, so an image without relocations still carries both end
    // bytes.
    std::vector<unsigned char> text_relocs = { 0 };
    std::vector<unsigned char> data_relocs = { 0 };
    // Starts with a 16-bit count, low byte first; the default is a count of zero.
    std::vector<unsigned char> exports = { 0, 0 };
    int mode = 0;
    int tbase = 0x1000;

    // Joins the parts in file order: 26 header bytes, the option end byte at 26, text from 27,
    // data, undefined names, the two relocation tables, exports. Lengths come from the vectors,
    // but table bytes are copied unchecked, which lets a test build a damaged image.
    std::vector<char> bytes() const
    {
        std::vector<unsigned char> b = { 0x01, 0x00, 'o', '6', '5', 0 };
        auto word = [&b](int v) {
            b.push_back(static_cast<unsigned char>(v & 0xff));
            b.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
        };
        word(mode);
        // Lands at offset 8, the text base that the linker test reads back after relocation.
        word(tbase);
        word(static_cast<int>(text.size()));
        word(0x2000);
        word(static_cast<int>(data.size()));
        word(0x3000);
        word(0);
        word(0x40);
        word(0);
        word(0);
        b.push_back(0); /* no options */
        b.insert(b.end(), text.begin(), text.end());
        b.insert(b.end(), data.begin(), data.end());
        word(static_cast<int>(undefined.size()));
        for (const auto &n : undefined) {
            b.insert(b.end(), n.begin(), n.end());
            b.push_back(0);
        }
        b.insert(b.end(), text_relocs.begin(), text_relocs.end());
        b.insert(b.end(), data_relocs.begin(), data_relocs.end());
        b.insert(b.end(), exports.begin(), exports.end());
        return std::vector<char>(b.begin(), b.end());
    }
};

// Reads a little-endian word; pos + 1 must lie inside the vector. The casts matter where char is
// signed: 0xc0 would otherwise turn negative and spoil the OR.
int word_at(const std::vector<char> &b, size_t pos)
{
    return static_cast<unsigned char>(b[pos]) | (static_cast<unsigned char>(b[pos + 1]) << 8);
}

TEST(Reloc65, AgreesWithTheLinkerAtEveryAddress)
{
    std::vector<char> o65 = read_file(fixtures + "relocsrc.o65");
    if (o65.empty()) {
        GTEST_SKIP() << "relocsrc.o65 not built (cc65 missing)";
    }
    for (int address : { 0xc000, 0x0400, 0xe800 }) {
        SCOPED_TRACE(address);
        char name[32];
        // Four padded hex digits, so 0x0400 gives relocsrc_0400.bin.
        std::snprintf(name, sizeof name, "relocsrc_%04X.bin", address);
        std::vector<char> expected = read_file(fixtures + name);
        ASSERT_FALSE(expected.empty()) << name;

        // Relocation overwrites its input, so each address starts from a fresh copy of the file.
        std::vector<char> image = o65;
        char *text = image.data();
        int size = static_cast<int>(image.size());
        ASSERT_EQ(reloc65(&text, &size, address), 1);
        ASSERT_EQ(size, static_cast<int>(expected.size()));
        EXPECT_EQ(std::vector<char>(text, text + size), expected);
        // The header must also record the new text base, not just the moved code.
        EXPECT_EQ(word_at(image, 8), address);
    }
}

TEST(Reloc65, DriverImageIsTheDriverSourceLinked)
{
    std::vector<char> built = read_file(fixtures + "psiddrv.o65");
    if (built.empty()) {
        GTEST_SKIP() << "psiddrv.o65 not built (cc65 missing)";
    }
    /* The linker's header options (file name, version, date) differ from
       build to build: compare without them. */
    size_t pos = 26;
    // Each option starts with a length that counts itself, so adding it reaches the next option; a
    // zero length ends the list.
    while (static_cast<unsigned char>(built[pos]) != 0) {
        pos += static_cast<unsigned char>(built[pos]);
    }
    std::vector<char> stripped(built.begin(), built.begin() + 26);
    stripped.push_back(0);
    // Continues after the end byte found at pos, because stripped has just been given its own.
    stripped.insert(stripped.end(), built.begin() + static_cast<long>(pos) + 1, built.end());
    std::vector<char> committed(psid_driver_o65, psid_driver_o65 + psid_driver_o65_size);
    EXPECT_EQ(stripped, committed) << "run scripts/psiddrv.py after changing psiddrv.s";

    std::vector<char> image = committed;
    char *text = image.data();
    int size = static_cast<int>(image.size());
    ASSERT_EQ(reloc65(&text, &size, 0x1e00), 1);
    EXPECT_LE(size, 512) << "the driver must fit two pages";
    /* Offset 0 jumps to the start routine at offset 32. */
    EXPECT_EQ(static_cast<unsigned char>(text[0]), 0x4c);
    EXPECT_EQ(static_cast<unsigned char>(text[1]) | (static_cast<unsigned char>(text[2]) << 8), 0x1e20);
}

// Moves the text from $1000 to $1234, a distance of $0234. Entries hold distances between patched
// bytes, counted from one before the segment: a first distance of 3 means offset 2, and 3 more
// means 5.
TEST(Reloc65, TableRules)
{
    o65_image img;
    img.text.assign(300, 0);
    // Shows why the table keeps the low byte: $10F0 + $0234 = $1324, so the high byte becomes $13.
    // Adding only $10 + $02 would lose the carry and give $12.
    img.text[2] = 0x10;   /* high byte of $10F0; its low byte sits in the table */
    img.text[5] = 0xf0;   /* low byte */
    img.text[8] = 0x77;   /* word naming undefined reference 0: left alone */
    img.text[9] = 0x66;
    // A 255 advances 254 bytes without patching, then 10 more: 8 + 254 + 10 = 272. The word there
    // goes from $1234 to $1468.
    img.text[272] = 0x34; /* word, 255 then 10 after the previous entry */
    img.text[273] = 0x12;
    img.undefined = { "ext" };
    img.text_relocs = { 3, 0x42, 0xf0,   /* -> 2 */
                        3, 0x22,         /* -> 5 */
                        3, 0x80, 0, 0,   /* -> 8, index skipped */
                        255, 10, 0x82,   /* -> 8 + 264 */
                        0 };
    img.data = { 0x00, 0x10 };
    img.data_relocs = { 1, 0x82, 0 };
    img.exports = { 2, 0, 'a', 0, 2, 0x10, 0x10, 'b', 0, 3, 0x00, 0x20 };

    std::vector<char> image = img.bytes();
    char *text = image.data();
    int size = static_cast<int>(image.size());
    ASSERT_EQ(reloc65(&text, &size, 0x1234), 1);
    // The size covers text only, though the data still follows it in the buffer and is read below
    // at offset 300.
    EXPECT_EQ(size, 300);
    const int d = 0x0234;
    auto at = [text](int i) { return static_cast<unsigned char>(text[i]); };
    EXPECT_EQ(at(2), ((0x10f0 + d) >> 8) & 0xff);
    EXPECT_EQ(at(5), (0xf0 + d) & 0xff);
    EXPECT_EQ(at(8), 0x77);
    EXPECT_EQ(at(9), 0x66);
    EXPECT_EQ(at(272) | (at(273) << 8), 0x1234 + d);
    /* The data segment's table is applied too: its word names the text. */
    EXPECT_EQ(at(300) | (at(301) << 8), 0x1000 + d);
    /* Exports: the text symbol moves, the data symbol stays. */
    size_t ex = image.size() - img.exports.size() + 2;
    EXPECT_EQ(word_at(image, ex + 3), 0x1010 + d);
    EXPECT_EQ(word_at(image, ex + 8), 0x2000);
}

TEST(Reloc65, RefusedImagesStayUnchanged)
{
    o65_image good;
    good.text = { 0x4c, 0x00, 0x10 };
    // Distance 2 from one before the segment is offset 1, the operand of the jump.
    good.text_relocs = { 2, 0x82, 0 };
    good.exports = { 1, 0, 's', 0, 2, 0x00, 0x10 };
    const std::vector<char> base = good.bytes();

    struct bad_case {
        const char *what;
        std::vector<char> image;
    };
    std::vector<bad_case> cases;
    for (int mode : { 0x2000, 0x4000 }) {
        o65_image m = good;
        m.mode = mode;
        cases.push_back({ "mode", m.bytes() });
    }
    // Ends inside the 26-byte header.
    cases.push_back({ "short header", std::vector<char>(base.begin(), base.begin() + 20) });
    cases.push_back({ "no marker", [&] { auto v = base; v[2] = 'x'; return v; }() });
    {
        o65_image t = good;
        t.text_relocs = { 2, 0x82 }; /* table without its end byte ... */
        t.data_relocs = {};
        t.exports = {};
        cases.push_back({ "cut table", t.bytes() });
    }
    {
        o65_image t = good;
        // Reaches offset 199 in a text of three bytes.
        t.text_relocs = { 200, 0x82, 0 }; /* word past the segment */
        cases.push_back({ "past segment", t.bytes() });
    }
    {
        o65_image t = good;
        // The text table before it is valid, so this case also catches text being patched before
        // the exports have been checked.
        t.exports = { 1, 0, 's', 0, 2 }; /* export value missing */
        cases.push_back({ "cut exports", t.bytes() });
    }
    {
        o65_image t = good;
        t.undefined = { "name" };
        auto v = t.bytes();
        // Header, option end, three text bytes, name count, then only "nam".
        v.resize(26 + 1 + 3 + 2 + 3); /* name without its terminator */
        cases.push_back({ "cut names", v });
    }
    {
        auto v = base;
        // The option would end at 66, but the whole image is 42 bytes long.
        v[26] = 40; /* an option running off the end */
        cases.push_back({ "options", v });
    }
    {
        o65_image t = good;
        auto v = t.bytes();
        // Only the low length byte changes, so the header claims 255 text bytes.
        v[10] = static_cast<char>(0xff); /* text length past the end */
        cases.push_back({ "text length", v });
    }
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> image = c.image;
        char *text = image.data();
        int size = static_cast<int>(image.size());
        EXPECT_EQ(reloc65(&text, &size, 0xc000), 0);
        EXPECT_EQ(image, c.image);
        // The caller's pointer must not move either.
        EXPECT_EQ(text, image.data());
    }

    // The undamaged base is accepted, so the refusals above come from the damage and not from a
    // fault shared by all the cases.
    std::vector<char> image = base;
    char *text = image.data();
    int size = static_cast<int>(image.size());
    ASSERT_EQ(reloc65(&text, &size, 0xc000), 1);
    EXPECT_EQ(static_cast<unsigned char>(text[2]), 0xc0);
}

} // namespace
