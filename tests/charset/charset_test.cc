/*
 * Checks the conversions between ASCII, PETSCII and screen codes, first byte by byte against a
 * table, then on whole strings. Each table row runs one input byte through four conversions, so it
 * shows side by side how they differ. Strings are changed in place, while a screen code line comes
 * back in a buffer that the caller has to free.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "charset.h"
#include "lib.h"

TEST(Charset, ByteMappings)
{
    struct Case {
        BYTE in, to_petscii, to_ascii, to_ascii_cs, screencode;
    } cases[] = {
        // in    topet  ascii  ascii/cs screen
        {0x41, 0xc1, 0x61, 0x61, 0x01}, {0x61, 0x41, 0x41, 0x41, 0x41},
        {0x5b, 0x7b, 0x7b, 0x7b, 0x1b}, {0x7e, 0x5e, 0x5e, 0x5e, 0x5e},
        {0x0d, 0x0d, 0x0a, 0x4d, 0x0d}, {0x0a, 0x0a, 0x0a, 0x4a, 0x0a},
        {0x01, 0x01, '.', 0x41, 0x01},  {0x00, 0x00, '.', '.', 0x00},
        {0x40, 0x40, 0x40, 0x40, 0x00}, {0x60, 0x40, 0x60, 0x60, 0x40},
        {0xa0, 0xa0, 0x20, 0x20, 0x60}, {0xe0, 0xe0, 0x20, 0x20, 0x60},
        {0xc1, 0xc1, 0x41, 0x41, 0x41}, {0x85, 0x85, '.', '.', 0x85},
        {0xff, 0xff, '.', '.', 0x5e},   {0x31, 0x31, 0x31, 0x31, 0x31},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(charset_p_topetcii(c.in), c.to_petscii) << std::hex << (int)c.in;
        EXPECT_EQ(charset_p_toascii(c.in, 0), c.to_ascii) << std::hex << (int)c.in;
        EXPECT_EQ(charset_p_toascii(c.in, 1), c.to_ascii_cs) << std::hex << (int)c.in;
        EXPECT_EQ(charset_petcii_to_screencode(c.in, 0), c.screencode) << std::hex << (int)c.in;
    }
    // Several PETSCII codes share one screen code, so the way back must settle on one of them:
    // 0x7e and 0xff both give 0x5e, which returns as 0x7e.
    EXPECT_EQ(charset_screencode_to_petcii(0x5e), 0x7e);
    EXPECT_EQ(charset_screencode_to_petcii(0x01), 0x41);
    EXPECT_EQ(charset_screencode_to_petcii(0x20), 0x20);
}

TEST(Charset, StringsConvertInPlaceAndBack)
{
    char text[] = "Hello";
    charset_petconvstring(text, CONVERT_TO_PETSCII);
    // Six bytes take in the terminator, which has to survive the conversion.
    EXPECT_EQ(memcmp(text, "\xc8\x45\x4c\x4c\x4f", 6), 0);
    charset_petconvstring(text, CONVERT_TO_ASCII);
    EXPECT_STREQ(text, "Hello");
    char keep[] = "abc";
    charset_petconvstring(keep, 7);
    EXPECT_STREQ(keep, "abc");
    BYTE *sc = nullptr;
    unsigned int len = 0;
    charset_petcii_to_screencode_line((const BYTE *)"AB1", &sc, &len);
    ASSERT_EQ(len, 3u);
    EXPECT_EQ(sc[0], 1);
    EXPECT_EQ(sc[1], 2);
    EXPECT_EQ(sc[2], 0x31);
    lib_free(sc);
}
