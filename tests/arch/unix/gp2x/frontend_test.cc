// The handheld front end on the simulated display controller: button word,
// stick, poll rules, virtual keyboard, refresh copy, palette, clock, volume.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "arch/unix/gp2x/font.h"
#include "arch/unix/gp2x/gp2x.h"
#include "arch/unix/gp2x/hw/hw.h"
#include "arch/unix/gp2x/ui.h"
#include "arch/unix/gp2x/wiz.h"
#include "joystick.h"
#include "keyboard.h"
#include "palette.h"
#include "resources.h"
#include "sounddrv/ossdev.h"
#include "video/video.h"
#include "vsync.h"

namespace {

// The simulated board is started once for the suite, and its state lives in globals that the tests
// share. SetUp puts back buttons, input flags, overlays, key matrix and joystick values, but not
// `cur_port`, `wiz_volume`, `joystick_port_map`, the palette or the keyboard and cursor positions.
// A test that depends on one of those has to set it first or put it back.
class Gp2x : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The environment has to be settled before wiz_init. The other three variables are removed
        // so that values from the caller's shell cannot reach the run.
        setenv("VIZO_HW", "headless", 1);
        unsetenv("VIZO_HW_SCRIPT");
        unsetenv("VIZO_HW_FRAMES");
        unsetenv("VIZO_HW_SHOT");
        resources_init("C64");
        // Goes before the next line, which sets a resource that must be registered by then. The
        // repeat test counts polls at this refresh rate.
        ASSERT_EQ(vsync_resources_init(), 0);
        ASSERT_EQ(resources_set_int("RefreshRate", 1), 0);
        ASSERT_EQ(wiz_init(8, 22025, 16, 1), 0);
        EXPECT_NE(std::string(wiz_sim_console()).find("Wizlib Init OK\n"), std::string::npos);
        c64ui_init();
    }
    static void TearDownTestSuite()
    {
        wiz_deinit();
        wiz_sim_reset();
    }
    void SetUp() override
    {
        // Releases come first, then one poll takes up whatever presses are still pending, and only
        // then are the flags cleared. In another order a press left by the previous test could
        // show up in the next one.
        for (const char *b : { "A", "B", "X", "Y", "L", "R", "SELECT", "MENU", "EXTRA", "VOLUP",
                               "VOLDOWN", "UP", "DOWN", "LEFT", "RIGHT" }) {
            wiz_sim_button(b, 0);
        }
        poll_quiet();
        keys_out = 0;
        prefs_open = vkeyb_open = stats_open = 0;
        input_up = input_down = input_left = input_right = 0;
        input_a = input_b = input_x = input_y = input_select = input_start = 0;
        gp2x_input_reset();
        keyboard_clear_keymatrix();
        // A key assigned to A or X would otherwise be typed whenever a later test presses that
        // button.
        mapped_key_a = mapped_key_x = 0;
        std::memset(joystick_value, 0, sizeof joystick_value);
    }
    static void poll_quiet()
    {
        SendGPKeyEvents();
    }
    static void poll_input()
    {
        gp2x_poll_input();
    }
    static bool latched(int row, int col)
    {
        // Each matrix row is a word with one bit per column: "7/6" in the comments below is bit 6
        // of latch_keyarr[7].
        return (latch_keyarr[row] >> col) & 1;
    }
};

TEST_F(Gp2x, GpioBitsMakeTheButtonWord)
{
    const struct {
        const char *button;
        DWORD bits;
    } rows[] = {
        { "L", WIZ_L }, { "R", WIZ_R }, { "Y", WIZ_Y }, { "A", WIZ_A }, { "X", WIZ_X },
        { "B", WIZ_B }, { "MENU", WIZ_MENU }, { "SELECT", WIZ_SELECT },
        /* the extra button fires only; the volume keys have bits of their own */
        { "EXTRA", 0x42 }, { "VOLUP", WIZ_VOLUP }, { "VOLDOWN", WIZ_VOLDOWN },
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.button);
        // Each button is read once while down and once after release, so a bit that stuck would
        // show in its own row and not in the next.
        ASSERT_EQ(wiz_sim_button(r.button, 1), 0);
        EXPECT_EQ(wiz_joystick_read(0), r.bits);
        wiz_sim_button(r.button, 0);
        EXPECT_EQ(wiz_joystick_read(0), 0u);
    }
    /* two at once, one let go */
    wiz_sim_button("A", 1);
    wiz_sim_button("L", 1);
    EXPECT_EQ(wiz_joystick_read(0), (DWORD)(WIZ_A | WIZ_L));
    wiz_sim_button("A", 0);
    EXPECT_EQ(wiz_joystick_read(0), (DWORD)WIZ_L);
    // An unknown button name is refused with -1.
    EXPECT_EQ(wiz_sim_button("START", 1), -1);
}

TEST_F(Gp2x, StickThresholds)
{
    // Both limits are strict: 64 to 192 is the dead zone, 63 is already left or up, and 193 right
    // or down.
    const struct {
        int code, value;
        DWORD bits;
    } rows[] = {
        { 0, 192, 0 }, { 0, 193, WIZ_RIGHT }, { 0, 64, 0 }, { 0, 63, WIZ_LEFT },
        { 0, 0, WIZ_LEFT }, { 0, 255, WIZ_RIGHT }, { 0, 128, 0 },
        { 1, 63, WIZ_UP }, { 1, 64, 0 }, { 1, 193, WIZ_DOWN }, { 1, 192, 0 },
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "code " << r.code << " value " << r.value);
        // Directions are kept here between reads, so a row that expects 0 must not inherit the one
        // before it.
        keys_out = 0;
        // These are Linux input events: type 3 is an absolute axis, with code 0 for x and 1 for y,
        // and type 0 closes the report.
        wiz_sim_push_event(3, r.code, r.value);
        wiz_sim_push_event(0, 0, 0);
        wiz_sim_console_clear();
        EXPECT_EQ(wiz_joystick_read(0), r.bits);
        std::string out = wiz_sim_console();
        char expect[32];
        // The value is reported in hex even when it lies in the dead zone: 193 on axis 0 gives "x
        // = 0xc1".
        std::snprintf(expect, sizeof expect, "%s = 0x%x\n", r.code == 0 ? "x" : "y", r.value);
        EXPECT_EQ(out, expect);
    }
}

TEST_F(Gp2x, HeldDirectionRepeatsEverySixthPollAtRefreshRateOne)
{
    vkeyb_open = 1;
    wiz_sim_button("RIGHT", 1);
    std::vector<int> events;
    for (int poll = 1; poll <= 20; poll++) {
        poll_input();
        if (input_right) {
            events.push_back(poll);
            // Taken back by hand, as the consumer of the event would do; otherwise one event would
            // be counted again on the following polls.
            input_right = 0;
        }
    }
    // The first poll reports at once, then five are passed over before the next: 1, 7, 13, 19.
    EXPECT_EQ(events, (std::vector<int>{ 1, 7, 13, 19 }));
    /* the joystick port does not change while an overlay is open */
    EXPECT_EQ(joystick_value[cur_port], 0);
}

TEST_F(Gp2x, ButtonsWorkTheJoystickPortAndToggleOverlays)
{
    // Port bits: 1 up, 2 down, 4 left, 8 right, 16 fire. VOLDOWN stands here because it must set
    // none of them.
    const struct {
        const char *button;
        BYTE value;
    } rows[] = { { "UP", 1 }, { "DOWN", 2 }, { "LEFT", 4 }, { "RIGHT", 8 }, { "B", 16 },
                 { "EXTRA", 16 }, { "VOLDOWN", 0 } };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.button);
        // The top three bits do not belong to the stick and must survive both press and release:
        // with B held the value is 0xE0 | 16 = 0xF0.
        joystick_value[cur_port] = 0xE0;
        wiz_sim_button(r.button, 1);
        poll_input();
        EXPECT_EQ(joystick_value[cur_port], 0xE0 | r.value);
        wiz_sim_button(r.button, 0);
        poll_input();
        EXPECT_EQ(joystick_value[cur_port], 0xE0);
    }
    /* SELECT, L and R toggle on the press only */
    for (int i = 0; i < 2; i++) {
        wiz_sim_button("L", 1);
        poll_input();
        // The second poll, with L still held, must not toggle again. The first round therefore
        // ends with the keyboard open and the second with it closed.
        poll_input();
        wiz_sim_button("L", 0);
        poll_input();
        EXPECT_EQ(vkeyb_open, i == 0 ? 1 : 0);
    }
    wiz_sim_button("R", 1);
    poll_input();
    EXPECT_EQ(stats_open, 1);
    wiz_sim_button("SELECT", 1);
    poll_input();
    EXPECT_EQ(prefs_open, 1);
}

TEST_F(Gp2x, ButtonTapBetweenTwoPollsIsSeenByOnePoll)
{
    const struct {
        const char *button;
        BYTE value;
    } rows[] = { { "B", 16 }, { "UP", 1 }, { "RIGHT", 8 } };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.button);
        joystick_value[cur_port] = 0;
        wiz_sim_button(r.button, 1);
        wiz_sim_button(r.button, 0);
        // Press and release have both happened before this poll, so looking only at the current
        // state would miss the tap. It has to be remembered for exactly one poll, and the next one
        // finds the port at rest.
        poll_input();
        EXPECT_EQ(joystick_value[cur_port], r.value);
        poll_input();
        EXPECT_EQ(joystick_value[cur_port], 0);
        /* held across polls: released at once */
        wiz_sim_button(r.button, 1);
        poll_input();
        wiz_sim_button(r.button, 0);
        poll_input();
        EXPECT_EQ(joystick_value[cur_port], 0);
    }
    /* a tap of L opens the virtual keyboard */
    wiz_sim_button("L", 1);
    wiz_sim_button("L", 0);
    poll_input();
    EXPECT_EQ(vkeyb_open, 1);
}

TEST_F(Gp2x, JoyDeviceSettingsChooseTheStickPort)
{
    // Of these pairs only 1/0 moves the stick to port 1; the others, including both set and none
    // set, give port 2.
    const struct {
        int dev1, dev2;
        int port;
    } rows[] = { { 1, 0, 1 }, { 0, 1, 2 }, { 1, 1, 2 }, { 2, 0, 2 }, { 0, 0, 2 } };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.dev1) + "/" + std::to_string(r.dev2));
        joystick_port_map[0] = r.dev1;
        joystick_port_map[1] = r.dev2;
        std::memset(joystick_value, 0, sizeof joystick_value);
        wiz_sim_button("UP", 1);
        poll_input();
        EXPECT_EQ(cur_port, r.port);
        EXPECT_EQ(joystick_value[r.port], 1);
        // 3 - port is the other port: 1 gives 2 and 2 gives 1. The map is indexed from 0, while
        // joystick_value is indexed by port number.
        EXPECT_EQ(joystick_value[3 - r.port], 0);
        wiz_sim_button("UP", 0);
        poll_input();
        EXPECT_EQ(joystick_value[r.port], 0);
    }
    /* the menu may move the stick while the settings stay */
    cur_port = 1;
    wiz_sim_button("B", 1);
    poll_input();
    EXPECT_EQ(joystick_value[1], 16);
    wiz_sim_button("B", 0);
    poll_input();
    // SetUp leaves the port alone, so this returns to the one that the last settings pair, 0/0,
    // had chosen.
    cur_port = 2;
}

TEST_F(Gp2x, VirtualKeyboardDragStopsAtTheScreenEdges)
{
    std::vector<BYTE> screen(320 * 240);
    const struct {
        int *flag;
        int x, y;
    } drags[] = {
        { &input_right, 88, 160 }, { &input_down, 88, 176 },
        { &input_left, 0, 176 }, { &input_up, 0, 0 },
    };
    for (const auto &d : drags) {
        // Each round stands for one frame with B and the direction held. The longest way, from 176
        // up to 0, is 22 cells of 8 pixels, so 60 rounds leave many that push against the edge.
        for (int i = 0; i < 60; i++) {
            input_b = WIZ_B;
            *d.flag = 1;
            draw_vkeyb(screen.data());
        }
        // The limits are the screen less the picture: 320 - 88 = 232 pixels wide and 240 - 176 =
        // 64 high, which is 29 by 8 character cells.
        EXPECT_EQ(vkeyb_x, d.x);
        EXPECT_EQ(vkeyb_y, d.y);
        /* the cursor stays on the picture's top row */
        EXPECT_EQ(cursor_y, vkeyb_y / 8);
    }
    // The cursor moves along with the picture. It began in column 15 with the picture at x = 64;
    // at x = 0 it is 8 cells further left, in column 7. This relies on the start position, which
    // no earlier test may have changed.
    EXPECT_EQ(cursor_x, 15 + (0 - 64) / 8 + 0);
}

TEST_F(Gp2x, DownFromTheDragBarLandsOnTheDigitRow)
{
    std::vector<BYTE> screen(320 * 240);
    /* picture row the cursor reaches from a row with DOWN pressed n times;
       row 1 under the drag bar has no keys */
    const struct {
        int vkeyb_y, from_row, downs, to_row;
    } cases[] = {
        { 160, 0, 1, 2 }, { 160, 0, 2, 3 }, { 160, 2, 1, 3 }, { 160, 3, 3, 6 },
        { 176, 0, 1, 2 }, { 0, 0, 1, 2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "y " << c.vkeyb_y << " row " << c.from_row << " downs "
                                        << c.downs);
        vkeyb_x = 64;
        vkeyb_y = c.vkeyb_y;
        // With the picture at x = 64, column 15 of the screen is column 15 - 8 = 7 of the picture.
        cursor_x = 15;
        cursor_y = vkeyb_y / 8 + c.from_row;
        for (int i = 0; i < c.downs; i++) {
            input_down = 1;
            draw_vkeyb(screen.data());
        }
        EXPECT_EQ(cursor_y - vkeyb_y / 8, c.to_row);
        // Without B held, DOWN moves the cursor only and the keyboard stays where it is.
        EXPECT_EQ(vkeyb_y, c.vkeyb_y);
    }
    /* B there types the digit under the cursor: "2", matrix 7/3 */
    vkeyb_y = 160;
    // Row 20 is the drag bar, as 160 / 8 = 20. One DOWN passes over the empty row to 22, the digit
    // row.
    cursor_y = 20;
    input_down = 1;
    draw_vkeyb(screen.data());
    input_b = WIZ_B;
    draw_vkeyb(screen.data());
    EXPECT_TRUE(latched(7, 3));
    input_b = 0;
    // The key is let go by a draw that finds B up, so a press needs a second draw to end it.
    draw_vkeyb(screen.data());
    EXPECT_FALSE(latched(7, 3));
}

TEST_F(Gp2x, VirtualKeyboardPressesTheKeyUnderTheCursor)
{
    std::vector<BYTE> screen(320 * 240);
    // Turns a cell of the picture into a screen cell, so the cases hold wherever earlier tests
    // left the keyboard.
    auto move_to = [](int col, int row) {
        cursor_x = vkeyb_x / 8 + col;
        cursor_y = vkeyb_y / 8 + row;
    };
    /* Q at picture column 7, row 3: matrix 7/6 */
    move_to(7, 3);
    input_b = WIZ_B;
    draw_vkeyb(screen.data());
    EXPECT_TRUE(latched(7, 6));
    input_b = 0;
    draw_vkeyb(screen.data());
    EXPECT_FALSE(latched(7, 6));
    /* Y presses shift with the key */
    move_to(22, 4); /* "rtrn" */
    input_y = 1;
    draw_vkeyb(screen.data());
    EXPECT_TRUE(latched(0, 1));
    // 1/7 is the left shift key of the C64 matrix. It has to go down with the key and come up with
    // it again.
    EXPECT_TRUE(latched(1, 7));
    input_y = 0;
    draw_vkeyb(screen.data());
    EXPECT_FALSE(latched(0, 1));
    EXPECT_FALSE(latched(1, 7));
    /* "rstr" is not in the matrix */
    move_to(22, 3);
    input_b = WIZ_B;
    draw_vkeyb(screen.data());
    // On a C64 the RESTORE key is wired to the interrupt line and not to the matrix, so all eight
    // rows must stay empty.
    for (int r = 0; r < 8; r++) {
        EXPECT_EQ(latch_keyarr[r], 0u);
    }
    input_b = 0;
    draw_vkeyb(screen.data());
    /* A assigns the key; A then types it with the overlays closed */
    move_to(11, 5); /* C: matrix 2/4 */
    input_a = WIZ_A;
    draw_vkeyb(screen.data());
    // A here only records the key and types nothing; the press below goes through the poll with
    // the overlays closed.
    EXPECT_EQ(mapped_key_a, 1);
    wiz_sim_button("A", 1);
    poll_input();
    EXPECT_TRUE(latched(2, 4));
    wiz_sim_button("A", 0);
    poll_input();
    EXPECT_FALSE(latched(2, 4));
    /* A on an empty cell clears the assignment */
    move_to(0, 1);
    input_a = WIZ_A;
    draw_vkeyb(screen.data());
    EXPECT_EQ(mapped_key_a, 0);
}

TEST_F(Gp2x, VolumeStepsAndBounds)
{
    // One step is 5: ten steps down from 100 give 50. 21 steps would reach -5 and stop at 0, so
    // three up from there give 15, and 30 up stop at 100.
    const struct {
        int downs, ups, expect;
    } rows[] = { { 10, 0, 50 }, { 21, 0, 0 }, { 21, 3, 15 }, { 0, 30, 100 } };
    for (const auto &r : rows) {
        wiz_volume = 100;
        for (int i = 0; i < r.downs; i++) {
            volume_down();
        }
        for (int i = 0; i < r.ups; i++) {
            volume_up();
        }
        EXPECT_EQ(wiz_volume, r.expect);
    }
    /* a held volume key steps once per poll, without firing */
    wiz_volume = 100;
    wiz_sim_button("VOLDOWN", 1);
    poll_input();
    poll_input();
    // Two polls with the key held give two steps, 100 to 90, without the six-poll wait that
    // directions have.
    EXPECT_EQ(wiz_volume, 90);
    EXPECT_EQ(joystick_value[cur_port] & 16, 0);
    wiz_sim_button("VOLDOWN", 0);
    wiz_sim_button("VOLUP", 1);
    poll_input();
    EXPECT_EQ(wiz_volume, 95);
}

/* The volume keys are heard: the mixer level they set scales what the
   audio layer hands to the device (a plain file stands in for it). */
TEST_F(Gp2x, VolumeKeysScaleTheLiveOutput)
{
#if !__has_include(<sys/soundcard.h>)
    GTEST_SKIP() << "no OSS header on this host";
#endif
    // mkstemp writes the chosen name into this array, so it cannot be a literal. The descriptor is
    // closed at once because the audio layer opens the file by name.
    char name[] = "/tmp/vizo-volume-XXXXXX";
    const int tmp = mkstemp(name);
    ASSERT_GE(tmp, 0);
    close(tmp);
    wiz_volume = 100;
    for (int i = 0; i < 10; i++) {
        volume_down();
    }
    ASSERT_EQ(wiz_volume, 50);
    const int fd = ossdev_open(name);
    ASSERT_GE(fd, 0);
    const short in[2] = {12000, -8000};
    ASSERT_EQ(ossdev_write(fd, in, sizeof in), (long)sizeof in);
    ossdev_close(fd);
    // Goes from 95 to 100 by a real step, so the level is restored the way the keys set it and
    // later tests find it full.
    wiz_volume = 95;
    volume_up();
    std::ifstream f(name, std::ios::binary);
    short out[2] = {0, 0};
    f.read(reinterpret_cast<char *>(out), sizeof out);
    unlink(name);
    // Half volume halves each sample and keeps its sign: 12000 to 6000 and -8000 to -4000.
    EXPECT_EQ(out[0], 6000);
    EXPECT_EQ(out[1], -4000);
}

TEST_F(Gp2x, ClockSetThroughThePll)
{
    wiz_sim_console_clear();
    wiz_set_clock(650);
    EXPECT_EQ(std::string(wiz_sim_console()), "Wiz clock set to 650\n");
    DWORD pll = wiz_hw->reg_read32(0xF004);
    // The multiplier sits in bits 8 to 17. 216 yields 648 MHz, 3 MHz per step, so the requested
    // 650 falls between two steps and ends on the lower one.
    EXPECT_EQ(pll, 0x240000u | (216u << 8));
    EXPECT_EQ((pll >> 8) & 0x3FF, 216u);
    /* the request bit is cleared when the change is done */
    EXPECT_EQ(wiz_hw->reg_read32(0xF07C) & 0x8000, 0u);
    EXPECT_EQ(wiz_sim_cpu_mhz(), 648u);
}

TEST_F(Gp2x, SocSettingsFromText)
{
    wiz_sim_console_clear();
    EXPECT_EQ(pollux_set(wiz_hw, "ram_timings=2,9,4,1,1,1,1"), 0);
    /* CAS 1, tRC 9-2, tRAS 4-2, tWR tMRD tRP tRCD 1; the busy bit is done */
    EXPECT_EQ(wiz_hw->reg_read16(0x14804), 0x1000 | (7 << 8) | (2 << 4) | 1);
    EXPECT_EQ(wiz_hw->reg_read16(0x14802), 1 | (1 << 12) | (1 << 4));
    EXPECT_EQ(std::string(wiz_sim_console()), "applied: ram_timings\n");

    wiz_sim_console_clear();
    // An empty value is an error of form and gives -1. A value out of range or an unknown name is
    // only reported, and the call still returns 0, as the rows below show.
    EXPECT_EQ(pollux_set(wiz_hw, "cpuclk="), -1);
    EXPECT_NE(std::string(wiz_sim_console()).find("  valid format is: <MHZ>\n"), std::string::npos);

    // Parameters are parted by ";" or a space, and commas belong to the value. An unknown one does
    // not stop its neighbours from being applied.
    const struct {
        const char *text;
        const char *console;
    } rows[] = {
        { "lcd_timings=1,2,3,4,5,6,7,8;clkdiv0=5 foo=1", "unhandled param: foo=1\napplied: lcd_timings, clkdiv0\n" },
        { "clkdiv0=65", "pollux_set: invalid lcd clkdiv0: 65\npollux_set: failed to apply clkdiv0 (bad value?)\n" },
        { "ram_timings=2.5,1,2,3,4,5,6", "pollux_set: invalid RAM timing 1\npollux_set: failed to apply ram_timings (bad value?)\n" },
    };
    for (const auto &r : rows) {
        wiz_sim_console_clear();
        EXPECT_EQ(pollux_set(wiz_hw, r.text), 0);
        EXPECT_EQ(std::string(wiz_sim_console()), r.console) << r.text;
    }
    // Eight 16-bit registers in a row: the eighth lies 7 * 2 = 14 bytes after the first.
    EXPECT_EQ(wiz_hw->reg_read16(0x307C + 14), 8);
    // The divider is stored less one, so 5 is kept as 4. Six bits hold at most 63, which makes 64
    // the largest divider and 65 the first refused; this check also shows that the refused row
    // left the register alone.
    EXPECT_EQ((wiz_hw->reg_read16(0x31C4) >> 4) & 0x3F, 4);
    EXPECT_EQ(pollux_set(wiz_hw, nullptr), -1);
}

// Does nothing itself but reads what wiz_init left behind, so it fails if an earlier test changes
// the layer setup for good.
TEST_F(Gp2x, StartUpLayout)
{
    EXPECT_EQ(fb0_8bit, uppermem);
    EXPECT_EQ(wiz_hw->reg_read32(0x406C), 0x2A4B000u);
    EXPECT_EQ(layer_width[1], 320);
    /* layer 1 on in 8-bit palette mode */
    EXPECT_EQ(wiz_hw->reg_read32(0x4058) >> 16, (DWORD)PTRGB565);
    EXPECT_EQ(wiz_hw->reg_read32(0x405C), 1u);
    EXPECT_EQ(wiz_hw->reg_read32(0x4060), 320u);
}

TEST_F(Gp2x, UpperMemoryAllocatorCountsKilobyteBlocks)
{
    BYTE *a = static_cast<BYTE *>(upper_malloc(1));
    BYTE *b = static_cast<BYTE *>(upper_malloc(1025));
    BYTE *c = static_cast<BYTE *>(upper_malloc(1));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(b - a, 1024);
    // 1025 bytes need two blocks of 1024, hence a distance of 2048.
    EXPECT_EQ(c - b, 2048);
    wiz_free(b);
    // The two freed blocks between `a` and `c` are just large enough and are used again. The
    // result equals `b`, which is why `b` can be freed a second time below.
    EXPECT_EQ(upper_malloc(2048), b);
    wiz_free(a);
    wiz_free(b);
    wiz_free(c);
}

TEST_F(Gp2x, DirtyPaletteEntriesAreSentOnceWithTheirLastValue)
{
    // Counted as differences, because the simulator goes on counting through the whole suite.
    unsigned int before5 = wiz_sim_palette_writes(5);
    unsigned int before6 = wiz_sim_palette_writes(6);
    wiz_video_RGB_palette[5].value = 0x1234;
    wiz_video_RGB_palette[5].dirty = 1;
    wiz_video_RGB_palette[5].value = 0xF81F;
    wiz_video_RGB_palette[5].dirty = 1;
    wiz_video_setpalette();
    EXPECT_EQ(wiz_sim_palette_writes(5), before5 + 1);
    EXPECT_EQ(wiz_sim_palette_ram(5), 0xF81F);
    EXPECT_EQ(wiz_sim_palette_writes(6), before6);
    // Sending clears the dirty mark, so a second call writes nothing.
    wiz_video_setpalette();
    EXPECT_EQ(wiz_sim_palette_writes(5), before5 + 1);
}

// A canvas with its own pixels. `db` points into `pixels` and `canvas` to `db`, so the object must
// stay where it was built: a copy would still point into the first one.
struct fake_canvas {
    video_canvas_t canvas {};
    draw_buffer_t db {};
    std::vector<BYTE> pixels;
    fake_canvas(unsigned int w, unsigned int h)
    {
        pixels.resize((size_t)w * h);
        for (unsigned int y = 0; y < h; y++) {
            for (unsigned int x = 0; x < w; x++) {
                // One step right changes the value by 1 and one step down by 3, so a copy that is
                // off by a column or a row shows. The mask keeps the values within the 16 palette
                // entries.
                pixels[(size_t)y * w + x] = (BYTE)((x + 3 * y) & 15);
            }
        }
        db.draw_buffer = pixels.data();
        db.draw_buffer_width = w;
        db.draw_buffer_height = h;
        db.draw_buffer_pitch = w;
        canvas.draw_buffer = &db;
        canvas.width = 320;
    }
};

TEST_F(Gp2x, RefreshCopiesTheWindowAndTheLcdShowsThePaletteThroughRgb565)
{
    const unsigned int w = 504, h = 312;
    fake_canvas fc(w, h);
    palette_t *pal = palette_create(16, nullptr);
    for (unsigned int i = 0; i < 16; i++) {
        palette_set_entry(pal, i, 17 * i, 255 - 13 * i, (37 * i) & 255, 0);
    }
    video_canvas_set_palette(&fc.canvas, pal);
    // The offsets choose the window: columns 136 to 455 and rows 32 to 271, which lies wholly
    // inside 504 by 312.
    xoffset = 136;
    yoffset = 32;
    video_canvas_refresh(&fc.canvas, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(fb0_8bit[0], fc.pixels[32 * w + 136]);
    // The two opposite corners prove both the start and the row length of the copy.
    EXPECT_EQ(fb0_8bit[239 * 320 + 319], fc.pixels[271 * w + 136 + 319]);
    const BYTE *lcd = wiz_sim_lcd();
    for (unsigned int y = 0; y < 240; y += 7) {
        for (unsigned int x = 0; x < 320; x += 5) {
            const palette_entry_t &e = pal->entries[fc.pixels[(32 + y) * w + 136 + x]];
            // The panel shows what is left after RGB565, with the top bits repeated at the bottom.
            // Red 17 becomes 17 >> 3 = 2 and is shown as 16, while 255 becomes 31 and is shown as
            // 255 again.
            unsigned int r5 = e.red >> 3, g6 = e.green >> 2, b5 = e.blue >> 3;
            const BYTE *px = lcd + (y * 320 + x) * 3;
            ASSERT_EQ(px[0], (r5 << 3) | (r5 >> 2)) << x << "," << y;
            ASSERT_EQ(px[1], (g6 << 2) | (g6 >> 4)) << x << "," << y;
            ASSERT_EQ(px[2], (b5 << 3) | (b5 >> 2)) << x << "," << y;
        }
    }
    palette_free(pal);
}

TEST_F(Gp2x, RefreshCopyIsClampedToTheDrawBuffer)
{
    fake_canvas fc(200, 100);
    // From column 136 and row 32 only 200 - 136 = 64 columns and 100 - 32 = 68 rows are left in
    // the buffer.
    xoffset = 136;
    yoffset = 32;
    video_canvas_refresh(&fc.canvas, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(fb0_8bit[0], fc.pixels[32 * 200 + 136]);
    // The first pixel to the right of the copied part, and on the next line the first one below
    // it. After the larger refresh of the test before, these held 8 and 4, so 0 means that the
    // rest is blanked and not merely left alone.
    EXPECT_EQ(fb0_8bit[64], 0);
    EXPECT_EQ(fb0_8bit[68 * 320], 0);
}

TEST_F(Gp2x, TextClipsAtTheRightEdgeAndTheBottom)
{
    std::vector<BYTE> screen(320 * 240, 0xAA);
    // Only 4 by 4 pixels of the first glyph fit. Unclipped, the second one would run on into the
    // next row at the left, and the lower half would be written past the end of the buffer.
    draw_ascii_string(screen.data(), 320, 316, 236, "WW", 1, 2);
    /* glyph W rows 0-3, columns 0-3 of its first cell */
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            // The highest bit of a font byte is the leftmost pixel.
            int bit = (gp2x_font[(unsigned char)'W'][r] >> (7 - c)) & 1;
            EXPECT_EQ(screen[(236 + r) * 320 + 316 + c], bit ? 1 : 2);
        }
    }
    EXPECT_EQ(screen[235 * 320 + 316], 0xAA);
}

TEST_F(Gp2x, StatusLineFieldsKeepTheirColumnsWhateverTheSpeed)
{
    /* the line as draw_ascii_string draws the text; column 30 is the LED star */
    struct Case {
        // The rows try the limits: speed stops at 99999 and the frame rate at 999, so the fields
        // after them do not shift. The track is given in halves: 37 is shown as 18.5. The star
        // takes colour 2 at a level of 101 but 1 at 100.
        float speed, fps;
        int volume, half_track;
        unsigned int pwm1;
        const char *line;
        int star;
    } cases[] = {
        { 100.0f, 50.0f, 100, 37, 101, "   100%,  50fps vol100 drive8 * 18.5 ", 2 },
        { 8657.0f, 395.0f, 45, 0, 100, "  8657%, 395fps vol 45 drive8 *  0.0 ", 1 },
        { 27000.0f, 1500.0f, 0, 84, 0, " 27000%, 999fps vol  0 drive8 * 42.0 ", 1 },
        { 250000.0f, 0.0f, 100, 2, 0, " 99999%,   0fps vol100 drive8 *  1.0 ", 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Both screens start with the same filler, so a pixel that only one of the two drawings
        // touches makes a difference.
        std::vector<BYTE> screen(320 * 240, 0xAA), want(320 * 240, 0xAA);
        ui_display_speed(c.speed, c.fps, 1);
        wiz_volume = c.volume;
        ui_display_drive_track(0, 8, (unsigned int)c.half_track);
        ui_display_drive_led(0, c.pwm1, 0);
        draw_stats(screen.data());
        draw_ascii_string(want.data(), 320, 0, 232, c.line, menu_fg, menu_bg);
        for (int y = 232; y < 240; y++) {
            for (int x = 0; x < 320; x++) {
                bool star_cell = x >= 8 * 30 && x < 8 * 31;
                int expect = want[y * 320 + x];
                // The reference line is drawn in a single colour, so the expected star is worked
                // out from its glyph: set bits in the LED colour, the others in the background.
                if (star_cell) {
                    int bit = (gp2x_font[(unsigned char)'*'][y - 232] >> (7 - (x - 8 * 30))) & 1;
                    expect = bit ? c.star : menu_bg;
                }
                ASSERT_EQ(screen[y * 320 + x], expect) << "x " << x << " y " << y;
            }
        }
        /* the bottom 8 rows only */
        EXPECT_EQ(screen[231 * 320], 0xAA);
    }
    // SetUp does not restore the volume.
    wiz_volume = 100;
}

TEST(Gp2xScript, Parsing)
{
    const char *good = "# boot\n"
                       "\n"
                       "10 down L\n"
                       "11 up L\n"
                       "12 key Left Shift down\n"
                       "13 key Return up\n"
                       "20 shot out.png\n"
                       "30 quit\n";
    wiz_script_line_t *lines = nullptr;
    int count = 0, bad = -1;
    char err[200];
    ASSERT_EQ(wiz_script_parse(good, &lines, &count, &bad, err, sizeof err), 0);
    // Eight lines give six entries, as the comment and the blank line make none.
    ASSERT_EQ(count, 6);
    EXPECT_EQ(lines[0].frame, 10);
    EXPECT_EQ(lines[0].kind, WIZ_SCRIPT_BUTTON);
    EXPECT_EQ(lines[0].down, 1);
    // A key name may contain spaces: the last word is the direction and all between is the name.
    EXPECT_STREQ(lines[2].arg, "Left Shift");
    EXPECT_EQ(lines[2].kind, WIZ_SCRIPT_KEY);
    EXPECT_EQ(lines[3].down, 0);
    EXPECT_STREQ(lines[4].arg, "out.png");
    EXPECT_EQ(lines[5].kind, WIZ_SCRIPT_QUIT);
    wiz_script_free(lines, count);

    const struct {
        const char *text;
        int line;
    } bads[] = {
        { "1 down L\n2 press L\n", 2 },
        { "1 down START\n", 1 },
        { "x down L\n", 1 },
        { "0 quit\n", 1 },
        { "1 quit\n\n3 key NoSuchKey down\n", 3 },
        { "1 key P sideways\n", 1 },
        { "1 shot\n", 1 },
        { "5 quit now\n", 1 },
    };
    for (const auto &b : bads) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(wiz_script_parse(b.text, &lines, &count, &bad, err, sizeof err), -1);
        EXPECT_EQ(bad, b.line);
        // One bad line discards the whole script, even when good lines came before it, and the
        // caller has nothing to free.
        EXPECT_EQ(lines, nullptr);
    }
}

TEST(Gp2xKeys, KeymapNamesAreDecimalHostKeyNumbers)
{
    char name[] = "1073741882";
    EXPECT_EQ(kbd_arch_keyname_to_keynum(name), 1073741882L);
    char bad[] = "Return";
    // A name that is not a number gives 0.
    EXPECT_EQ(kbd_arch_keyname_to_keynum(bad), 0L);
    EXPECT_STREQ(kbd_arch_keynum_to_keyname(-42), "-42");
    /* host key names resolve to the numbers the keymaps use */
    EXPECT_EQ(wiz_host_keynum("P"), 'p');
    // This and the next number are written out as the keymap files hold them, in decimal.
    EXPECT_EQ(wiz_host_keynum("Return"), 13);
    EXPECT_EQ(wiz_host_keynum("Left Shift"), 1073742049L);
}

} // namespace
