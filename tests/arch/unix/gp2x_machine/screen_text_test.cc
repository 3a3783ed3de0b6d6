// The text screen read back as ASCII lines, on the machine at its prompt.
#include <gtest/gtest.h>

#include <string>

#include "arch/unix/gp2x/ui.h"
#include "c64_harness.h"
#include "lib.h"
#include "machine.h"

TEST(ScreenText, RowsWithoutTrailingBlanksAndTheirLineEnding)
{
    std::string why;
    if (!harness_machine(&why)) {
        GTEST_SKIP() << why;
    }
    harness_powerup_and_run(MACHINE_SYNC_PAL, 2955744, {});
    char *text = clipboard_read_screen_output("\r\n");
    std::string s = text;
    lib_free(text);
    /* screen codes go through PETSCII, so the capitals read as ASCII lower case */
    EXPECT_EQ(s.rfind("\r\n    **** commodore 64 basic v2 ****\r\n\r\n"
                      " 64k ram system  38911 basic bytes free\r\n\r\nready.\r\n", 0), 0u)
        << s.substr(0, 200);
    /* 25 rows, each ended once */
    size_t rows = 0;
    for (size_t at = s.find("\r\n"); at != std::string::npos; at = s.find("\r\n", at + 2)) {
        rows++;
    }
    EXPECT_EQ(rows, 25u);
    EXPECT_EQ(s.size() >= 2 && s.substr(s.size() - 2) == "\r\n", true);
}
