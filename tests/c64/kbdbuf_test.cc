/*
 * Keyboard buffer injection: portions of at most ten characters, only
 * when the kernal has taken the last portion, not before one second of
 * emulated time; the queue limit; the escape syntax.
 */
#include <gtest/gtest.h>

#include <string>

#include "c64/c64mem.h"
#include "c64_harness.h"
#include "kbdbuf.h"
#include "machine.h"
#include "maincpu.h"
#include "mem.h"

namespace {

std::string kernal_buffer(int n)
{
    std::string s;
    for (int i = 0; i < n; i++) {
        s += (char)mem_ram[0x0277 + i];
    }
    return s;
}

void drain(void)
{
    while (mem_store(0xc6, 0), kbdbuf_flush(), mem_ram[0xc6] != 0) {
    }
    mem_store(0xc6, 0);
}

TEST(KbdBuf, PortionsThresholdQueueLimitAndEscapes)
{
    std::string why;
    if (!harness_machine(&why)) {
        GTEST_SKIP() << why;
    }
    const CLOCK one_second = C64_PAL_CYCLES_PER_SEC;
    std::vector<std::string> portions;
    std::vector<int> counts;
    int feed_result = 0, overflow_result = 0, full_result = 0;
    std::string escaped, ascii;

    auto portion = [&] {
        kbdbuf_flush();
        counts.push_back(mem_ram[0xc6]);
        portions.push_back(kernal_buffer(mem_ram[0xc6]));
    };

    harness_powerup_and_run(
        MACHINE_SYNC_PAL, one_second + 100,
        { { 500000, [&] { feed_result = kbdbuf_feed("ABCDEFGHIJKLMNOPQRSTUVWXY"); } },
          { one_second - 100, [&] { portion(); } },
          { one_second, [&] {
                portion();                 /* first ten */
                portion();                 /* kernal has not taken them: nothing */
                mem_store(0xc6, 0);
                portion();                 /* next ten */
                mem_store(0xc6, 0);
                portion();                 /* last five */
                mem_store(0xc6, 0);

                mem_store(0xc6, 1);        /* the kernal has a key pending */
                std::string big(KBDBUF_QUEUE_SIZE, 'Z');
                full_result = kbdbuf_feed(big.c_str());
                overflow_result = kbdbuf_feed("Q");
                drain();

                kbdbuf_feed_string("A\\0DB\\x\\4");
                escaped = kernal_buffer(mem_ram[0xc6]);
                mem_store(0xc6, 0);
                kbdbuf_feed_string("load\"$\",8\\0d");
                ascii = kernal_buffer(mem_ram[0xc6]);
                mem_store(0xc6, 0);
            } } });

    EXPECT_EQ(feed_result, 0);
    ASSERT_EQ(counts.size(), 5u);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 10);
    EXPECT_EQ(portions[1], "ABCDEFGHIJ");
    EXPECT_EQ(counts[2], 10);
    EXPECT_EQ(portions[2], "ABCDEFGHIJ");
    EXPECT_EQ(portions[3], "KLMNOPQRST");
    EXPECT_EQ(counts[4], 5);
    EXPECT_EQ(portions[4], "UVWXY");
    EXPECT_EQ(full_result, 0);
    EXPECT_EQ(overflow_result, -1);
    /* lower-case letters are typed as the C64's unshifted letters */
    EXPECT_EQ(escaped, std::string("A\rB\\X\\4"));
    EXPECT_EQ(ascii, std::string("LOAD\"$\",8\r"));
}

}  // namespace
