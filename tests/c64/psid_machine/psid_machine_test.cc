/*
 * SID-player mode inside the test harness: a tune change set through the
 * settings resets the machine and starts the driver again with the new song
 * index; the playing time is reported once a second of frames.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "arch/unix/gp2x/gp2x.h"
#include "arch/unix/gp2x/mulo.h"
#include "c64/c64mem.h"
#include "c64/psid.h"
#include "c64_harness.h"
#include "main.h"
#include "resources.h"

namespace {

/* (seconds shown, frame of the tune) */
std::vector<std::pair<unsigned int, unsigned int>> times_shown;

// Clock cycles in one PAL frame: 312 lines of 63 cycles.
constexpr CLOCK FRAME = 19656;

std::vector<char> read_file(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* A three-tune PSID v2 around the project tune at $1000. */
std::string write_tune(const std::vector<char> &code)
{
    // Header words are big-endian: version 2, data at $7C, load and init at $1000, play at $1003,
    // three songs, starting with song 1.
    std::vector<unsigned char> b = { 'P', 'S', 'I', 'D', 0, 2, 0, 0x7c, 0x10, 0x00, 0x10, 0x00, 0x10, 0x03,
                                     0, 3, 0, 1, 0, 0, 0, 0 };
    // Zero-fills the rest of the header so the code begins exactly at the data offset stated
    // above.
    b.resize(0x7c, 0);
    b.insert(b.end(), code.begin(), code.end());
    const std::string name = "psid_machine_tune.sid";
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    return name;
}

} // namespace

// The test's own definition of the display hook: it records each report with the frame count at
// that moment, or 0 when no tune is loaded.
void mulo_ui_display_time(unsigned int sec)
{
    times_shown.push_back({ sec, psid != nullptr ? psid->frames_played : 0 });
}

TEST(PsidMachine, TuneChangeRestartsTheTuneAndTheClock)
{
    std::vector<char> code = read_file(std::string(VIZO_PRG_DIR) + "/c64/psid/tune.bin");
    if (code.empty()) {
        GTEST_SKIP() << "tune.bin not built (cc65 missing)";
    }
    mulo_mode = 1;
    harness_registry();
    ASSERT_EQ(psid_load_file(write_tune(code).c_str()), 0);
    std::string why;
    if (!harness_machine(&why)) {
        GTEST_SKIP() << why;
    }

    mulo_ui_init();
    std::vector<std::string> entries;
    // The menu ends at an entry whose string is null.
    for (ui_menu_entry_t *e = ui_tune_menu.sub_menu; e != nullptr && e->string != nullptr; e++) {
        entries.push_back(e->string);
    }
    EXPECT_EQ(entries, (std::vector<std::string>{ "*Default Tune", "*Tune 1", "*Tune 2", "*Tune 3" }));

    int first_index = -1, first_calls = -1;
    // Frame 110 lies between the reports expected at frames 101 and 151. The 30 frames run after
    // it allow the new tune's first report but not its second.
    const CLOCK change_clk = 110 * FRAME;
    harness_run_on(change_clk + 30 * FRAME,
                   { harness_in_trap(change_clk, [&] {
                         // Read before the resource changes, while the first song's values are
                         // still in RAM.
                         first_index = ram_read(0x0340);
                         first_calls = ram_read(0x0341);
                         // A marker that separates reports made before the change from those after
                         // it.
                         times_shown.push_back({ 999, 0 });
                         resources_set_int("PSIDTune", 2);
                     }) });

    EXPECT_EQ(first_index, 0);
    EXPECT_EQ(first_calls, 1);
    // Songs are numbered from 1 in the resource but from 0 for init, so tune 2 arrives as index 1.
    EXPECT_EQ(ram_read(0x0340), 1) << "init again with the second song's index";
    EXPECT_EQ(ram_read(0x0341), 2);

    std::vector<std::pair<unsigned int, unsigned int>> expected = {
        { 0, 1 }, { 1, 51 }, { 2, 101 }, { 999, 0 }, { 0, 1 },
    };
    // Must come before the resize, which would pad a short list with zero pairs; reports beyond
    // the fifth are dropped.
    ASSERT_GE(times_shown.size(), expected.size());
    times_shown.resize(expected.size());
    EXPECT_EQ(times_shown, expected);
}
