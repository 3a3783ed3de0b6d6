/*
 * Mice, paddles and light pens through their register-level protocols.
 */
#include <gtest/gtest.h>

#include <vector>

#include "alarm.h"
#include "lightpen.h"
#include "maincpu.h"
#include "mouse.h"
#include "resources.h"

void ui_check_mouse_cursor(void);

namespace {

class Mouse : public ::testing::Test {
protected:
    void SetUp() override
    {
        resources_init("C64");
        maincpu_alarm_context = alarm_context_new("MainCPU");
        maincpu_clk = 1000;
        ASSERT_EQ(mouse_resources_init(), 0);
        ASSERT_EQ(lightpen_resources_init(), 0);
        resources_set_defaults();
        mouse_init();
        lightpen_init();
        resources_set_int("Mouse", 1);
        /* The host pointer follows in steps of 16 per read and keeps its
           place between tests: walk it back to 0, 0 first. */
        mouse_move(0, 256);
        for (int i = 0; i < 256; i++) {
            mousedrv_get_x();
            mousedrv_get_y();
        }
    }
    /* Runs the main CPU's alarms up to clk. */
    static void run_to(CLOCK clk)
    {
        while (alarm_context_next_pending_clk(maincpu_alarm_context) <= clk) {
            maincpu_clk = alarm_context_next_pending_clk(maincpu_alarm_context);
            alarm_context_dispatch(maincpu_alarm_context, maincpu_clk);
        }
        maincpu_clk = clk;
    }
};

TEST_F(Mouse, ProportionalMouseFollowsAJumpInStepsOfSixteen)
{
    resources_set_int("Mousetype", MOUSE_TYPE_1351);
    mouse_move(100, 256 - 40);
    std::vector<int> xs, ys;
    for (int i = 0; i < 8; i++) {
        xs.push_back(mouse_get_x());
        ys.push_back(mouse_get_y());
    }
    EXPECT_EQ(xs, (std::vector<int> { 16, 32, 48, 64, 80, 96, 100, 100 }));
    EXPECT_EQ(ys, (std::vector<int> { 16, 32, 40, 40, 40, 40, 40, 40 }));

    /* Positions are even and wrap within 7 bits. */
    mouse_move(100 + 16 + 13, 256 - 40);
    EXPECT_EQ(mouse_get_x(), (116 & 0x7e));
    EXPECT_EQ(mouse_get_x(), (129 & 0x7e));

    /* With the mouse off, host motion is ignored. */
    resources_set_int("Mouse", 0);
    mouse_move(0, 256);
    EXPECT_EQ(mouse_get_x(), (129 & 0x7e));
}

TEST_F(Mouse, PaddlesMoveOnlyOnTheirPortAndSaturate)
{
    resources_set_int("Mousetype", MOUSE_TYPE_PADDLE);
    resources_set_int("Mouseport", 2);
    mouse_set_paddle_port(1);
    /* Port 1 selected, mouse on port 2: the stored paddle, unmoved. */
    mouse_move(60, 256 - 60);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(mouse_get_x(), 0xff);
        EXPECT_EQ(mouse_get_y(), 0x00);
    }

    resources_set_int("Mouseport", 1);
    int host = 60;
    int pot = mouse_get_x();
    /* Moving right turns the paddle until it stops at 255 (POT 0). */
    for (int i = 0; i < 80; i++) {
        host += 8;
        mouse_move(host, 256 - 60);
        int next = mouse_get_x();
        EXPECT_LE(next, pot);
        pot = next;
    }
    EXPECT_EQ(pot, 0);
    host += 8;
    mouse_move(host, 256 - 60);
    EXPECT_EQ(mouse_get_x(), 0);
    /* ...and back left until it stops at 0 (POT 255). */
    for (int i = 0; i < 80; i++) {
        host -= 8;
        mouse_move(host, 256 - 60);
        pot = mouse_get_x();
    }
    EXPECT_EQ(pot, 0xff);

    /* Selecting no port reads that pair's stored values. */
    mouse_set_paddle_port(0x100 >> 6);
    EXPECT_EQ(mouse_get_x(), 0xff);
}

TEST_F(Mouse, NeosNibblesFollowTheStrobeAndTimeOut)
{
    resources_set_int("Mousetype", MOUSE_TYPE_NEOS);
    /* Motion since the last latch: x +20 (right), y +6. */
    mouse_move(20, 256 - 6);
    for (int i = 0; i < 4; i++) {
        mousedrv_get_x();
        mousedrv_get_y();
    }
    EXPECT_EQ(neos_mouse_read(), 0xff);
    const BYTE dx = static_cast<BYTE>(-(20 / 2)); /* halved and negated */
    const BYTE dy = 6 / 2;
    struct {
        BYTE store;
        int expect;
    } steps[] = {
        { 0xef, 0xf0 | (dx >> 4) },   /* falling: latch, X high */
        { 0xff, 0xf0 | (dx & 0x0f) }, /* rising: X low */
        { 0xef, 0xf0 | (dy >> 4) },   /* falling: Y high */
        { 0xff, 0xf0 | (dy & 0x0f) }, /* rising: Y low, timeout armed */
        { 0xef, 0xff },               /* done */
        { 0xff, 0xff },
    };
    for (const auto &s : steps) {
        neos_mouse_store(s.store);
        EXPECT_EQ(neos_mouse_read(), s.expect) << std::hex << int(s.store);
    }
    CLOCK fourth_edge = maincpu_clk;
    run_to(fourth_edge + 99);
    neos_mouse_store(0xef);
    EXPECT_EQ(neos_mouse_read(), 0xff);
    run_to(fourth_edge + 100);
    neos_mouse_store(0xff);
    neos_mouse_store(0xef);
    EXPECT_EQ(neos_mouse_read(), 0xf0); /* a new transfer, no motion since */

    /* The right button shows in POT X. */
    EXPECT_EQ(mouse_get_x(), 0x00);
    mouse_button_right(1);
    EXPECT_EQ(mouse_get_x(), 0xff);
    EXPECT_EQ(mouse_get_y(), 0xff);
}

TEST_F(Mouse, AmigaQuadratureStepsOncePerRead)
{
    resources_set_int("Mousetype", MOUSE_TYPE_AMIGA);
    const BYTE table[4] = { 0, 1, 5, 4 };
    mouse_move(10, 256);
    int x_count = 0;
    for (int i = 0; i < 8; i++) {
        BYTE v = amiga_mouse_read();
        /* a jump of 10 moves the signals by one step only */
        if (i == 0) {
            x_count++;
        }
        EXPECT_EQ(v & 0x0a, table[x_count & 3] << 1) << i;
        EXPECT_EQ(v & 0xf0, 0xf0);
    }
}

CLOCK timing_seen_x = 0, timing_seen_y = 0;
std::vector<CLOCK> triggers;

CLOCK fake_timing(int x, int y)
{
    timing_seen_x = static_cast<CLOCK>(x);
    timing_seen_y = static_cast<CLOCK>(y);
    return 5000;
}

void fake_trigger(CLOCK clk)
{
    triggers.push_back(clk);
}

TEST_F(Mouse, LightPenTypesTriggerAndReportButtons)
{
    triggers.clear();
    resources_set_int("Lightpen", 1);
    /* Nothing happens before the chip registers its callbacks. */
    lightpen_update(0, 100, 100, 1);
    EXPECT_TRUE(triggers.empty());
    ASSERT_EQ(lightpen_register_timing_callback(fake_timing, 0), 0);
    EXPECT_EQ(lightpen_register_timing_callback(fake_timing, 2), -1);
    lightpen_register_trigger_callback(fake_trigger);

    struct {
        int type;
        int buttons;
        size_t triggers;
        int potx, poty;
        CLOCK x, y;
    } cases[] = {
        { 0, 0, 0, 0xff, 0xff, 0, 0 },     /* pen without button 1 */
        { 0, 1, 1, 0xff, 0xff, 100, 100 }, /* pen with button 1 */
        { 2, 1, 1, 0xff, 0xff, 120, 95 },  /* offsets */
        { 3, 1, 1, 0xff, 0x00, 120, 90 },  /* gun: button 1 is POT Y */
        { 3, 0, 1, 0xff, 0xff, 120, 90 },  /* a gun fires on every update */
        { 4, 0, 1, 0xff, 0xff, 120, 100 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        triggers.clear();
        timing_seen_x = timing_seen_y = 0;
        resources_set_int("LightpenType", c.type);
        lightpen_update(0, 100, 100, c.buttons);
        EXPECT_EQ(triggers.size(), c.triggers);
        EXPECT_EQ(lightpen_read_button_x(), c.potx);
        EXPECT_EQ(lightpen_read_button_y(), c.poty);
        if (c.triggers) {
            EXPECT_EQ(triggers[0], 5000u);
            EXPECT_EQ(timing_seen_x, c.x);
            EXPECT_EQ(timing_seen_y, c.y);
        }
    }
    /* A position pushed off the canvas by the offset does not fire. */
    triggers.clear();
    resources_set_int("LightpenType", 3);
    lightpen_update(0, 100, 5, 1);
    EXPECT_TRUE(triggers.empty());
    /* Disabled: buttons read released. */
    lightpen_update(0, 100, 100, 1);
    resources_set_int("Lightpen", 0);
    EXPECT_EQ(lightpen_read_button_y(), 0xff);
}

TEST_F(Mouse, SettersRefuseOutOfRangeValues)
{
    struct {
        const char *name;
        int bad;
    } cases[] = { { "Mousetype", 4 }, { "Mousetype", -1 }, { "Mouseport", 0 }, { "Mouseport", 3 },
                  { "LightpenType", 5 } };
    for (const auto &c : cases) {
        int before = 0, after = 0;
        resources_get_int(c.name, &before);
        EXPECT_EQ(resources_set_int(c.name, c.bad), -1) << c.name;
        resources_get_int(c.name, &after);
        EXPECT_EQ(before, after) << c.name;
    }
}

} /* namespace */
