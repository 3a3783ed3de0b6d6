// CRT images: the fixtures' header bytes, the generic kinds, the Retro
// Replay's type 36, and malformed files that must be refused without
// reading past their data.
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "c64/c64io.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/c64cartsystem.h"
#include "c64/cart/crt.h"
#include "cart_fixture.h"
#include "resources.h"
#include "testfiles.h"

using namespace carttest;

namespace {

// The buffer needs the full CRT_IMAGE_SIZE because crt_attach gets a bare pointer and no length.
// It starts as zeros, so a non-zero byte found later shows that packet data was put there.
std::vector<BYTE> scratch()
{
    return std::vector<BYTE>(CRT_IMAGE_SIZE, 0);
}

/* Is the line free for another claimant? */
bool line_free(bool roml)
{
    // Just one of the two flags is set, so a claim on the other line cannot change the answer. The
    // probe is handed to the query alone and is not registered, so asking leaves no claim to give
    // back.
    c64export_resource_t probe = { "probe", roml ? 1u : 0u, roml ? 0u : 1u };
    return c64export_query(&probe) == 0;
}

} // namespace

// Checks the fixture against bytes written out by hand, without going through the CRT reader, so a
// wrongly built fixture is told apart from a reader fault.
TEST(CrtFixture, HeaderAndPacketBytesFollowThePublishedLayout)
{
    NEED_FIXTURE("cart8.crt");
    std::vector<BYTE> crt = read_file(fixture("cart8.crt"));
    // Must be an ASSERT: the comparisons below read from the vector at fixed offsets and would run
    // past the end of a short file. The sum is 8272 bytes: header, one packet header and 8 KB of
    // data.
    ASSERT_EQ(crt.size(), 64u + 16u + 8192u);
    // Only 38 bytes are listed. The language fills the other 26 with zeros, so the comparison also
    // demands that the name field is padded with zeros.
    const BYTE header[64] = {
        'C', '6', '4', ' ', 'C', 'A', 'R', 'T', 'R', 'I', 'D', 'G', 'E', ' ', ' ', ' ',
        0x00, 0x00, 0x00, 0x40,   // header length
        0x01, 0x00,               // version 1.0
        0x00, 0x00,               // hardware type 0
        0x00, 0x01,               // EXROM active, GAME inactive
        0, 0, 0, 0, 0, 0,
        'C', 'A', 'R', 'T', '8', 0,
    };
    EXPECT_EQ(std::memcmp(crt.data(), header, 64), 0);
    // Numbers are stored high byte first: packet length $2010 (16 + 8192), chip type 0, bank 0,
    // load address $8000, data size $2000.
    const BYTE packet[16] = { 'C', 'H', 'I', 'P', 0x00, 0x00, 0x20, 0x10, 0x00, 0x00,
                              0x00, 0x00, 0x80, 0x00, 0x20, 0x00 };
    EXPECT_EQ(std::memcmp(crt.data() + 64, packet, 16), 0);
    // CBM80 at $8004 of the ROM.
    EXPECT_EQ(std::memcmp(crt.data() + 80 + 4, "\xc3\xc2\xcd\x38\x30", 5), 0);
}

// Calls crt_attach directly, below cartridge_attach_image, so the test itself must give back the
// lines each image claims.
TEST(CrtRead, GenericKindsAndTheirClaims)
{
    NEED_MACHINE();
    temp_files tmp;
    struct generic_case {
        const char *what;
        crt_image crt;
        int kind;
        size_t marker_at;     // where the image's first data byte lands
        bool roml, romh;      // lines held afterwards
    } cases[] = {
        { "8 KB at $8000", crt_image(0).chip(0, 0x8000, 0x2000, 0x11), CARTRIDGE_GENERIC_8KB, 0, true, false },
        { "16 KB at $8000", crt_image(0).chip(0, 0x8000, 0x4000, 0x22), CARTRIDGE_GENERIC_16KB, 0, true, true },
        { "$8000 then $E000", crt_image(0).chip(0, 0x8000, 0x2000, 0x33).chip(0, 0xe000, 0x2000, 0x44),
          CARTRIDGE_ULTIMAX, 0x2000, true, true },
        { "lone $F000, 16 pages", crt_image(0).chip(0, 0xf000, 0x1000, 0x55), CARTRIDGE_ULTIMAX, 0x3000,
          false, true },
    };
    for (generic_case &c : cases) {
        std::vector<BYTE> image = scratch();
        std::string path = tmp.write("generic.crt", c.crt.bytes);
        ASSERT_EQ(crt_attach(path.c_str(), image.data()), 0) << c.what;
        EXPECT_EQ(crttype, c.kind) << c.what;
        // The fill bytes $11 to $55 are all non-zero, unlike the scratch buffer. $8000 data starts
        // at offset 0 and $E000 data at $2000, so the lone packet at $F000 belongs at $2000 +
        // $1000 = $3000.
        EXPECT_NE(image[c.marker_at], 0) << c.what;
        // Both directions count: a held line must be refused to others, and a line the image does
        // not use must stay free, as ROMH does for the 8 KB kind.
        EXPECT_EQ(line_free(true), !c.roml) << c.what;
        EXPECT_EQ(line_free(false), !c.romh) << c.what;
        // Without this release the next case would meet the claims of this one.
        cart_release(crttype);
        EXPECT_TRUE(line_free(true) && line_free(false)) << c.what;
    }
    // crttype is a global that crt_attach sets, so it is put back for the tests that follow.
    crttype = CARTRIDGE_NONE;
}

TEST(CrtRead, OpenRomsExtromIsReadAsRetroReplayBanks)
{
    NEED_MACHINE();
    NEED_MEDIA("real/openroms-extrom_generic_crt.crt");
    const std::string real = test_media("real/openroms-extrom_generic_crt.crt");
    std::vector<BYTE> crt = read_file(real);
    ASSERT_FALSE(crt.empty()) << real;
    temp_files tmp;
    std::vector<BYTE> image = scratch();
    ASSERT_EQ(crt_attach(real.c_str(), image.data()), 0);
    EXPECT_EQ(crttype, CARTRIDGE_RETRO_REPLAY);
    for (size_t bank = 0; bank < 4; bank++) {
        // Packets lie one after another, each 16 + 8192 bytes. Bank 1 starts at 64 + 8208 = 8272
        // and its data at 8288.
        size_t packet = 64 + bank * (16 + 0x2000);
        EXPECT_EQ(std::memcmp(image.data() + bank * 0x2000, crt.data() + packet + 16, 0x2000), 0)
            << "bank " << bank;
    }
    // Gives the lines back first, as the same file is attached again below through the full path.
    cart_release(CARTRIDGE_RETRO_REPLAY);

    EXPECT_EQ(cartridge_attach_image(CARTRIDGE_CRT, real.c_str()), 0);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_RETRO_REPLAY);
    cartridge_detach_image();

    std::vector<BYTE> bank8 = crt;
    // Offset 11 is the low byte of the packet's bank number. Only the fourth packet's number
    // changes, from 3 to 8, just past the eight 8 KB banks of a 64 KB ROM, while its data stays
    // good.
    bank8[64 + 3 * (16 + 0x2000) + 11] = 8;
    std::vector<BYTE> short_last(crt.begin(), crt.end() - 100);
    for (const auto &variant : { bank8, short_last }) {
        std::vector<BYTE> img = scratch();
        std::string path = tmp.write("variant.crt", variant);
        EXPECT_EQ(crt_attach(path.c_str(), img.data()), -1);
        // A refused file must leave no claim behind, even when earlier packets were read well.
        EXPECT_TRUE(line_free(true) && line_free(false));
    }
    crttype = CARTRIDGE_NONE;
}

// Each case starts with a good cartridge attached, which shows when the refusal came: a bad header
// leaves that cartridge in place, while a bad packet leaves the port empty.
TEST(CrtRead, MalformedFilesAreRefusedAndHeaderRefusalsKeepTheCartridge)
{
    NEED_MACHINE();
    NEED_FIXTURE("cart8.crt");
    resources_set_int("CartridgeReset", 0);
    temp_files tmp;
    std::vector<BYTE> full = crt_image(0).chip(0, 0x8000, 0x2000).bytes;
    struct bad_case {
        const char *what;
        std::vector<BYTE> bytes;
        bool header_refusal;  // the attached cartridge stays
        bool accepted;
    } cases[] = {
        { "truncated header", std::vector<BYTE>(full.begin(), full.begin() + 40), true, false },
        { "two-blank signature", crt_image(0, "C64 CARTRIDGE  \x01").chip(0, 0x8000, 0x2000).bytes, true, false },
        { "type 29", crt_image(29).chip(0, 0x8000, 0x2000).bytes, true, false },
        { "type 33", crt_image(33).chip(0, 0x8000, 0x2000).bytes, true, false },
        { "type 35", crt_image(35).chip(0, 0x8000, 0x2000).bytes, true, false },
        { "type 4660", crt_image(0x1234).chip(0, 0x8000, 0x2000).bytes, true, false },
        { "Action Replay three packets", crt_image(CARTRIDGE_ACTION_REPLAY).chip(0, 0x8000, 0x2000)
                                            .chip(1, 0x8000, 0x2000).chip(2, 0x8000, 0x2000).bytes, false, false },
        { "no packet", crt_image(0).bytes, false, false },
        { "bad CHIP", crt_image(5).chip(0, 0x8000, 0x2000, 0, -1, "CHIQ").bytes, false, false },
        { "size mismatch", crt_image(5).chip(0, 0x8000, 0x1000).bytes, false, false },
        { "generic size not in pages", crt_image(0).chip(0, 0x8000, 0x1ff0).bytes, false, false },
        { "bank 64", crt_image(5).chip(0, 0x8000, 0x2000).chip(64, 0x8000, 0x2000).bytes, false, false },
        { "truncated data", crt_image(5).chip(0, 0x8000, 0x2000, 0, 100).bytes, false, false },
        { "partial packet header", crt_image(19).chip(0, 0x8000, 0x2000).raw(8).bytes, false, false },
        { "packet past 1 MB", crt_image(18).chip(0, 0x8000, 0x2000).chip(0, 0xa000, 0x2000)
                                  .chip(200, 0xa000, 0x2000).bytes, false, false },
        { "Super Games packet not at $8000", crt_image(8).chip(0, 0xa000, 0x4000).bytes, false, false },
        { "Ross 8 KB packet", crt_image(23).chip(0, 0x8000, 0x2000).bytes, false, false },
        { "Simon's Basic one packet short", crt_image(4).chip(0, 0x8000, 0x2000).bytes, false, false },
        { "clean end after a packet", crt_image(5).chip(0, 0x8000, 0x2000).bytes, false, true },
        { "EP64 32 KB after 8 KB", crt_image(24).chip(0, 0x8000, 0x2000).chip(1, 0x8000, 0x2000)
                                      .chip(2, 0x8000, 0x8000).bytes, false, false },
        { "EP256 bank 33", crt_image(26).chip(33, 0x8000, 0x2000).bytes, false, false },
        { "REX EP256 past 264 KB", [] {
              crt_image c(27);
              c.chip(0, 0x8000, 0x2000);
              // Adds nine 32 KB packets to the first 8 KB, 296 KB in all. The mask gives the ninth
              // packet bank 1 again, so no bank number is above 8 and the excess lies in the
              // amount of data alone.
              for (int i = 0; i < 9; i++) {
                  c.chip(1 + (i & 7), 0x8000, 0x8000);
              }
              return c.bytes;
          }(), false, false },
    };
    for (bad_case &c : cases) {
        // Attached anew for every case, since a packet error in the case before has removed it.
        ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, fixture("cart8.crt").c_str()), 0);
        std::string path = tmp.write("bad.crt", c.bytes);
        int result = 0;
        std::string log = harness_log_of([&] { result = cartridge_attach_image(CARTRIDGE_CRT, path.c_str()); });
        EXPECT_EQ(result, c.accepted ? 0 : -1) << c.what;
        if (c.header_refusal) {
            /* a valid header names its type; anything else is no CRT */
            int type = c.bytes.size() >= 64 && c.bytes[15] == ' ' ? c.bytes[22] * 256 + c.bytes[23] : -1;
            // The 40-byte file and the signature ending in $01 give -1 and expect the "not a valid
            // CRT" text. Type $1234 gives $12 * 256 + $34 = 4660.
            std::string want = type >= 0 ? "Cartridge type " + std::to_string(type) + " is not supported."
                                         : "`" + path + "' is not a valid CRT file.";
            EXPECT_NE(log.find(want), std::string::npos) << c.what << ": " << log;
            EXPECT_EQ(mem_cartridge_type, CARTRIDGE_GENERIC_8KB) << c.what;
            // An ASSERT, because the next line builds a string from this pointer.
            ASSERT_NE(cartridge_get_file_name(0), nullptr) << c.what;
            EXPECT_EQ(std::string(cartridge_get_file_name(0)), fixture("cart8.crt")) << c.what;
        } else if (!c.accepted) {
            // Neither the old cartridge nor a half-read new one may remain.
            EXPECT_EQ(mem_cartridge_type, CARTRIDGE_NONE) << c.what;
            EXPECT_EQ(cartridge_get_file_name(0), nullptr) << c.what;
        }
        // Runs after every outcome, also when nothing is attached any more.
        cartridge_detach_image();
        EXPECT_TRUE(line_free(true) && line_free(false)) << c.what;
    }
    resources_set_int("CartridgeReset", 1);
}

TEST(CrtRead, ZaxxonAndRossDuplicateShortImages)
{
    NEED_MACHINE();
    temp_files tmp;
    std::vector<BYTE> image = scratch();
    std::string zaxxon = tmp.write("z.crt", crt_image(18).chip(0, 0x8000, 0x1000, 0x5a)
                                                .chip(0, 0xa000, 0x2000, 0x61).chip(1, 0xa000, 0x2000, 0x62).bytes);
    ASSERT_EQ(crt_attach(zaxxon.c_str(), image.data()), 0);
    // Offset $1FFF lies in the upper 4 KB, which the $1000-byte packet does not reach by itself.
    EXPECT_EQ(image[0x1fff], 0x5a);   // the 4 KB ROM seen twice
    EXPECT_EQ(image[0x2000], 0x61);
    EXPECT_EQ(image[0x4000], 0x62);
    cart_release(CARTRIDGE_ZAXXON);

    // A fresh buffer keeps bytes of the Zaxxon image from passing for Ross data.
    image = scratch();
    std::string ross = tmp.write("r.crt", crt_image(23).chip(0, 0x8000, 0x4000, 0x77).bytes);
    ASSERT_EQ(crt_attach(ross.c_str(), image.data()), 0);
    EXPECT_EQ(image[0x7fff], 0x77);   // one 16 KB bank serves both
    cart_release(CARTRIDGE_ROSS);
    crttype = CARTRIDGE_NONE;
}

/* A cartridge file written back (EasyFlash, Expert, MMC64 BIOS) through a
   link: the linked file takes the data and keeps its mode 0600. */
TEST(CrtWrite, ReplacedThroughALinkIntoTheFileItNames)
{
    temp_files tmp;
    std::string target = tmp.write("kept.crt", std::vector<BYTE>(64, 0x11));
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    std::string link = tmp.dir() + "/link.crt";
    // The link holds a relative name, which counts from the link's own directory and not from the
    // working directory.
    ASSERT_EQ(symlink("kept.crt", link.c_str()), 0);
    const std::vector<BYTE> data(100, 0x5a);
    ASSERT_EQ(cart_file_replace(link.c_str(), data.data(), data.size()), 0);
    struct stat st;
    // lstat looks at the link itself; stat would follow it and could not show whether the link was
    // replaced by a plain file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    FILE *f = std::fopen(target.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Larger than the 100 bytes expected, so surplus data at the end of the file would show in the
    // comparison.
    std::vector<BYTE> back(200);
    back.resize(std::fread(back.data(), 1, back.size(), f));
    std::fclose(f);
    EXPECT_EQ(back, data);
    std::remove(link.c_str());
}
