#include <gtest/gtest.h>

#include "types.h"

TEST(Types, Widths)
{
    EXPECT_EQ(sizeof(CLOCK), 4u);
    EXPECT_EQ(sizeof(WORD), 2u);
    EXPECT_EQ((CLOCK)(CLOCK_MAX + 1), 0u);
}
