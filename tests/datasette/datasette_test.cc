/*
 * Datasette mechanics with the "Datasette" alarm driven directly: motor
 * delays, gap lengths, long gaps, recording, the counter, rewind.
 * Flux changes are seen as CIA 1's FLAG bit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alarm.h"
#include "c64_harness.h"
#include "core/ciacore.h"
#include "datasette.h"
#include "machine.h"
#include "maincpu.h"
#include "services/testdir.h"
#include "tape/tap.h"
#include "tape/tape.h"

// While this is nonzero, datasette_reset stops the deck but keeps the tape position.
extern int autostart_ignore_reset;

namespace {

// Searches by name because the tests hold no pointer to the deck's alarm.
alarm_t *deck_alarm()
{
    for (alarm_t *a = maincpu_alarm_context->alarms; a != nullptr; a = a->next) {
        if (std::strcmp(a->name, "Datasette") == 0) {
            return a;
        }
    }
    return nullptr;
}

/* Fires the deck's alarm until none is due up to limit; the flux clocks. */
std::vector<CLOCK> run_until(CLOCK limit)
{
    std::vector<CLOCK> flux;
    alarm_t *a = deck_alarm();
    // A negative index means the alarm is not set. Index and clock are read again on each pass
    // because the callback may move or unset the alarm.
    while (a->pending_idx >= 0) {
        CLOCK at = maincpu_alarm_context->pending_alarms[a->pending_idx].clk;
        // An alarm exactly at limit still fires; the motor test relies on this when it runs to
        // played + 32000 and expects a flux change there.
        if (at > limit) {
            break;
        }
        // The clock is put on the alarm's own time, so the callback gets an offset of 0 and flux
        // clocks are exact.
        maincpu_clk = at;
        // Cleared before each callback, otherwise one flux change would be counted again for every
        // later alarm.
        machine_context.cia1->irqflags &= ~0x10;
        a->callback(0, a->data);
        if (machine_context.cia1->irqflags & 0x10) {
            flux.push_back(at);
        }
    }
    // Time moves on to limit even when the alarm stopped early, so callers can chain runs from
    // maincpu_clk.
    maincpu_clk = limit;
    return flux;
}

// Returns one value fewer than there are flux changes, and nothing for none or one.
std::vector<CLOCK> gaps(const std::vector<CLOCK> &flux)
{
    std::vector<CLOCK> g;
    for (size_t i = 1; i < flux.size(); i++) {
        g.push_back(flux[i] - flux[i - 1]);
    }
    return g;
}

// Builds a 20-byte header, 12 of signature, one of version and 7 zeros, followed by the pulse
// data. The size field at offset 16 therefore stays zero.
std::string tap(const std::vector<BYTE> &data, BYTE version)
{
    std::string img = "C64-TAPE-RAW";
    img += (char)version;
    img += std::string(7, '\0');
    img.append(reinterpret_cast<const char *>(data.data()), data.size());
    return img;
}

// Belongs to the image attached at the moment, so it is looked up again after each attach.
tap_t *deck()
{
    return (tap_t *)tape_image_dev1->data;
}

class Datasette : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!harness_machine(&why)) {
            GTEST_SKIP() << "no machine: " << why;
        }
        maincpu_clk = 1000;
    }
    void TearDown() override
    {
        datasette_set_motor(0);
        tape_image_detach(1);
    }
    void attach(const std::vector<BYTE> &pulses, BYTE version)
    {
        dir.write("t.tap", tap(pulses, version));
        ASSERT_EQ(tape_image_attach(1, dir.file("t.tap").c_str()), 0);
    }
    TestDir dir;
};

} // namespace

TEST_F(Datasette, GapsAsPlayed)
{
    // A pulse byte of 0x30 is 48 * 8 + 1 = 385 cycles. In version 1 a zero byte is followed by a
    // 24-bit count, low byte first: 0x40, 0x42, 0x0f is 0x0f4240 = 1000000, played without the
    // added cycle. In version 0 a zero stands alone and lasts 20000 + 1.
    struct Case {
        const char *what;
        BYTE version;
        std::vector<BYTE> pulses;
        std::vector<CLOCK> gaps; /* between flux changes; the last ends the last pulse */
    } cases[] = {
        {"one-byte pulses: 8 cycles a unit plus the tuning", 1, {0x30, 0x40, 0x30}, {385, 513, 385}},
        {"version 0 zero: the zero-gap delay plus the tuning", 0, {0x30, 0x00, 0x30}, {385, 20001, 385}},
        {"version 1 long gap: exactly its count", 1, {0x30, 0x00, 0x40, 0x42, 0x0f, 0x30}, {385, 1000000, 385}},
        {"version 1 zero count: the zero-gap delay", 1, {0x30, 0x00, 0x00, 0x00, 0x00, 0x30}, {385, 20000, 385}},
    };
    for (const auto &c : cases) {
        attach(c.pulses, c.version);
        datasette_control(DATASETTE_CONTROL_START);
        CLOCK start = maincpu_clk;
        datasette_set_motor(1);
        std::vector<CLOCK> flux = run_until(start + 3000000);
        ASSERT_FALSE(flux.empty()) << c.what;
        // The first flux change comes when the motor delay ends, before any pulse has been played,
        // so three pulses give four changes and three gaps.
        EXPECT_EQ(flux[0], start + 32000) << c.what;
        EXPECT_EQ(gaps(flux), c.gaps) << c.what;
        EXPECT_EQ(deck()->mode, DATASETTE_CONTROL_STOP) << c.what << ": stops at the end of the tape";
        datasette_set_motor(0);
        // Outlasts the 32000-cycle stop delay; otherwise the motor would still be running for the
        // next case, which expects a full start delay.
        run_until(maincpu_clk + 40000);
    }
}

TEST_F(Datasette, MotorStopsOnly32000CyclesAfterThePortAsks)
{
    // 2000 pulses of 385 cycles last 770000 cycles, longer than the test plays, so silence can't
    // come from the end of the tape.
    attach(std::vector<BYTE>(2000, 0x30), 1);
    datasette_set_motor(1);
    run_until(maincpu_clk + 100000);
    EXPECT_TRUE(run_until(maincpu_clk + 100000).empty()) << "no pulses before PLAY";
    datasette_control(DATASETTE_CONTROL_START);
    CLOCK played = maincpu_clk;
    EXPECT_EQ(run_until(played + 32000)[0], played + 32000) << "PLAY with the motor on waits 32000 cycles";
    run_until(maincpu_clk + 50000);
    CLOCK off = maincpu_clk;
    datasette_set_motor(0);
    // 20000 is inside the stop delay, so the motor is still turning when it is switched on again.
    run_until(off + 20000);
    datasette_set_motor(1);
    EXPECT_FALSE(run_until(off + 100000).empty()) << "off and on again within 32000 cycles keeps it running";
    off = maincpu_clk;
    datasette_set_motor(0);
    std::vector<CLOCK> after = run_until(off + 200000);
    ASSERT_FALSE(after.empty());
    // One pulse of 385 cycles may still finish after the delay has run out.
    EXPECT_LE(after.back(), off + 32000 + 385);
}

TEST_F(Datasette, LongRecordedGapPlaysBackToTheSameTotal)
{
    std::string name = dir.file("rec.tap");
    ASSERT_EQ(tap_create(name.c_str()), 0);
    ASSERT_EQ(tape_image_attach(1, name.c_str()), 0);
    datasette_control(DATASETTE_CONTROL_RECORD);
    datasette_set_motor(1);
    CLOCK t0 = maincpu_clk;
    // Four writes make three gaps: 20000000, 400 and 400 cycles. The first write only starts the
    // measurement, and setting the bit back at the same clock adds no pulse.
    for (CLOCK at : {t0 + 100, t0 + 100 + 20000000, t0 + 100 + 20000000 + 400, t0 + 100 + 20000000 + 800}) {
        maincpu_clk = at;
        datasette_toggle_write_bit(8);
        datasette_toggle_write_bit(0);
    }
    datasette_control(DATASETTE_CONTROL_STOP);
    datasette_set_motor(0);
    // Detaching closes the file, which must happen before its bytes and size field are read.
    tape_image_detach(1);
    std::string bytes = dir.read("rec.tap");
    // The length is given because the data contains zero bytes. The gap exceeds 24 bits and is
    // split into two counts, the second being 0x312d01 = 3222785.
    std::string want = std::string("\0\xff\xff\xff\0\x01\x2d\x31\x32\x32", 10);
    ASSERT_EQ(bytes.size(), 20u + want.size()) << "recorded over the new tape's four zero bytes";
    EXPECT_EQ(bytes.substr(20), want) << "16777215 + 3222785 cycles, then two 400-cycle pulses";
    EXPECT_EQ(bytes[16], (char)want.size()) << "size field updated on close";

    ASSERT_EQ(tape_image_attach(1, name.c_str()), 0);
    datasette_control(DATASETTE_CONTROL_START);
    datasette_set_motor(1);
    std::vector<CLOCK> flux = run_until(maincpu_clk + 21000000);
    std::vector<CLOCK> g = gaps(flux);
    ASSERT_GE(g.size(), 4u);
    // Each of the two counts ends in a flux change, so only their sum matches the recorded gap.
    // The 400-cycle pulse is a single byte and plays one cycle longer.
    EXPECT_EQ(g[0] + g[1], 20000000u);
    EXPECT_EQ(g[2], 401u);
}

TEST_F(Datasette, CounterResetsToZeroAndWrapsAtAThousand)
{
    attach(std::vector<BYTE>(20000, 0xff), 1);
    datasette_control(DATASETTE_CONTROL_START);
    datasette_set_motor(1);
    run_until(maincpu_clk + 4000000);
    tap_t *t = deck();
    EXPECT_GT(t->counter, 0);
    datasette_reset_counter();
    EXPECT_EQ(t->counter, 0);
    run_until(maincpu_clk + 8000000);
    EXPECT_GT(t->counter, 0);
    EXPECT_LT(t->counter, 10);
    /* Far along the tape the shown value wraps back through 000: the
       counter position for a shown value v, from the deck's reel model. */
    datasette_control(DATASETTE_CONTROL_RESET);
    datasette_control(DATASETTE_CONTROL_START);
    // Solves the reel model backwards, from shown value to seconds to tape position. The factor
    // 0.125 is there because cycle_counter counts units of 8 cycles; a value of 0 gives position
    // 0.
    auto position_for = [](double v) {
        double s = v / 0.525 + 842.51968503937;
        double seconds = (s * s - 709839.4196788392) / 1193.0354789591731;
        return (int)(seconds * 985248 * 0.125);
    };
    struct {
        double v;
        int shown;
    } marks[] = {{998.5, 998}, {999.5, 999}, {1000.5, 0}, {1001.5, 1}};
    for (const auto &m : marks) {
        // Moves the deck there directly instead of playing the distance. The marks lie halfway
        // between two counts, so the little tape played in the next run doesn't change the shown
        // value.
        t->cycle_counter = position_for(m.v);
        run_until(maincpu_clk + 40000);
        EXPECT_EQ(t->counter, m.shown) << m.v;
    }
}

TEST_F(Datasette, AutostartsResetKeepsThePositionOthersRewind)
{
    attach(std::vector<BYTE>(500, 0x30), 1);
    datasette_control(DATASETTE_CONTROL_START);
    datasette_set_motor(1);
    run_until(maincpu_clk + 100000);
    int pos = deck()->current_file_seek_position;
    // Makes sure the deck has really moved, since a position of 0 could not tell keeping from
    // rewinding.
    ASSERT_GT(pos, 100);
    autostart_ignore_reset = 1;
    datasette_reset();
    autostart_ignore_reset = 0;
    EXPECT_EQ(deck()->current_file_seek_position, pos);
    EXPECT_EQ(deck()->mode, DATASETTE_CONTROL_STOP);
    datasette_reset();
    EXPECT_EQ(deck()->current_file_seek_position, 0);
}

TEST_F(Datasette, RewindInsideALongGapGoesBackFromThePointReached)
{
    /* 385 cycles, then a gap of 1000000 cycles played in 100000 pieces. */
    attach({0x30, 0x00, 0x40, 0x42, 0x0f, 0x30}, 1);
    datasette_control(DATASETTE_CONTROL_START);
    CLOCK start = maincpu_clk;
    datasette_set_motor(1);
    run_until(start + 32000 + 385 + 250000);
    tap_t *t = deck();
    // Units of 8 cycles: 48 for the first pulse and 12500 for each piece of 100000. A piece counts
    // in full when it begins, so 250000 cycles into the gap three are counted.
    EXPECT_EQ(t->cycle_counter, 48 + 3 * 12500) << "three pieces into the gap";
    // One pulse byte plus the whole four-byte gap record: the file position is already past the
    // gap while most of it is unplayed, so rewind can't go by the record's full length.
    EXPECT_EQ(t->current_file_seek_position, 5);
    datasette_control(DATASETTE_CONTROL_REWIND);
    run_until(maincpu_clk + 50000000);
    EXPECT_EQ(t->cycle_counter, 0) << "back over the 300000 cycles played, then the first pulse";
    EXPECT_EQ(t->current_file_seek_position, 0);
    EXPECT_EQ(t->mode, DATASETTE_CONTROL_STOP);
}

TEST_F(Datasette, RecordOnAReadOnlyTapeIsRefused)
{
    attach({0x30, 0x30, 0x30}, 1);
    deck()->read_only = 1;
    datasette_control(DATASETTE_CONTROL_RECORD);
    EXPECT_EQ(deck()->mode, DATASETTE_CONTROL_STOP);
}

// Each tape gets PLAY, FORWARD and REWIND in turn without being attached again, so each command
// starts where the last one stopped. Even with a count cut short by the end of the data, the deck
// must stop and keep its position between 0 and size.
TEST_F(Datasette, HostileTapesPlayWindAndRewindToTheirEnds)
{
    struct Case {
        const char *what;
        BYTE version;
        std::vector<BYTE> pulses;
    } cases[] = {
        {"24-bit count cut short", 1, {0x30, 0x30, 0x00, 0x10}},
        {"zeros only", 1, std::vector<BYTE>(64, 0)},
        {"zeros only, version 0", 0, std::vector<BYTE>(64, 0)},
        {"half-waves with a cut count", 2, {0x30, 0x30, 0x00, 0x01, 0x00}},
    };
    for (const auto &c : cases) {
        attach(c.pulses, c.version);
        datasette_set_motor(1);
        for (int command : {DATASETTE_CONTROL_START, DATASETTE_CONTROL_FORWARD, DATASETTE_CONTROL_REWIND}) {
            datasette_control(command);
            run_until(maincpu_clk + 50000000);
            EXPECT_EQ(deck()->mode, DATASETTE_CONTROL_STOP) << c.what << ", command " << command;
            EXPECT_GE(deck()->current_file_seek_position, 0) << c.what;
            EXPECT_LE(deck()->current_file_seek_position, deck()->size) << c.what;
        }
        datasette_set_motor(0);
        run_until(maincpu_clk + 40000);
    }
}
