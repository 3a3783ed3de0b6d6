/*
 * Control ports through the latch, opposite directions, keyset diagonals,
 * the user-port adapters, and RESTORE on the NMI line.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "c64/c64cia.h"
#include "c64_harness.h"
#include "interrupt.h"
#include "joystick.h"
#include "keyboard.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"
#include "snapshot.h"

namespace {

// Clock of the first trap in the timed tests. Later traps follow at steps of settle, so an edit
// made in one trap is live by the next.
const CLOCK start = 200000;
const CLOCK settle = 16384;   /* longest latch delay */

// Gives the tests a machine with the joystick latch on and a known JoyOpposite. googletest calls
// TearDown even after a skip or a failed assertion, so the ports and the joystick resources it
// names are reset in those cases too.
class Joystick : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!harness_machine(&why)) {
            GTEST_SKIP() << why;
        }
        harness_enable_joystick_latch();
        resources_set_int("JoyOpposite", 0);
    }
    void TearDown() override
    {
        joystick_clear_all();
        resources_set_int("JoyOpposite", 0);
        resources_set_int("ExtraJoy", 0);
        resources_set_int("JoyDevice1", 0);
    }
};

// Each trap reads the value left by the edit of the trap before, then makes the next edit. The
// results are kept in locals and checked after the run.
TEST_F(Joystick, EditsBecomeLiveAfterTheLatchAndOppositesCancel)
{
    // The starting values differ from the expected ones, so a trap that never fires makes the test
    // fail.
    BYTE before = 0xff, after_or = 0, after_left = 0, with_opposite = 0;
    harness_powerup_and_run(
        MACHINE_SYNC_PAL, start + 4 * settle,
        { { start, [&] {
                joystick_clear_all();
                joystick_set_value_or(2, 0x08);            /* right */
                // Read in the same trap as the edit: the latch delay has not passed, so the port
                // still shows 0.
                before = joystick_value[2];
            } },
          { start + settle, [&] {
                after_or = joystick_value[2];
                joystick_set_value_or(2, 0x04);            /* left wins over right */
            } },
          { start + 2 * settle, [&] {
                after_left = joystick_value[2];
                // With opposites allowed, right is added to the held left: $04 | $08 = $0C. Before
                // this, the same pair gave a single direction.
                resources_set_int("JoyOpposite", 1);
                joystick_set_value_or(2, 0x08);
            } },
          { start + 3 * settle, [&] { with_opposite = joystick_value[2]; } } });
    EXPECT_EQ(before, 0x00);
    EXPECT_EQ(after_or, 0x08);
    EXPECT_EQ(after_left, 0x04);
    EXPECT_EQ(with_opposite, 0x0c);
}

// West is bit $04 and south bit $02, so south-west sets both. Releasing the diagonal must drop $02
// but keep $04, because the west key still holds it.
TEST_F(Joystick, KeysetDiagonalReleaseKeepsAHeldStraightDirection)
{
    // The key codes are free choices; they need only match the codes pressed and released below.
    resources_set_int("KeySet1West", 1001);
    resources_set_int("KeySet1SouthWest", 1002);
    resources_set_int("KeySet1South", 1003);
    // Device 2 puts key set 1 on port 1, which is read as joystick_value[1].
    resources_set_int("JoyDevice1", 2);
    BYTE both = 0, after = 0;
    harness_powerup_and_run(
        MACHINE_SYNC_PAL, start + 3 * settle,
        { { start, [] {
                joystick_clear_all();
                keyboard_key_pressed(1001);   /* W */
                keyboard_key_pressed(1002);   /* SW */
            } },
          { start + settle, [&] {
                both = joystick_value[1];
                keyboard_key_released(1002);
            } },
          { start + 2 * settle, [&] {
                after = joystick_value[1];
                // Releases the last held key, so none stays down after the run.
                keyboard_key_released(1001);
            } } });
    EXPECT_EQ(both, 0x06);
    EXPECT_EQ(after, 0x04);   /* left kept (W held), down dropped */
}

// Sets the two extra joysticks directly in joystick_value, which needs no latch delay, and
// compares the byte each adapter returns. The lines are active low, so the table writes the
// expected byte as the complement of the pressed bits.
TEST_F(Joystick, UserPortAdapters)
{
    struct adapter_case { int type; BYTE joy3, joy4; BYTE want; };
    // In the first PET row joystick 3 gives $01 and joystick 4 gives $02 moved up four bits, $20,
    // together $21. PET fire pulls up and down at once, $03. OEM turns the order round: up is bit
    // 7 and fire bit 3. In the CGA row the fire of joystick 4 appears as bit 5.
    const adapter_case cases[] = {
        { EXTRA_JOYSTICK_PET, 0x01, 0x02, (BYTE)~0x21 },
        { EXTRA_JOYSTICK_PET, 0x10, 0x00, (BYTE)~0x03 },
        { EXTRA_JOYSTICK_HUMMER, 0x11, 0x00, (BYTE)~0x11 },
        { EXTRA_JOYSTICK_OEM, 0x01, 0x00, (BYTE)~0x80 },
        { EXTRA_JOYSTICK_OEM, 0x10, 0x00, (BYTE)~0x08 },
        { EXTRA_JOYSTICK_HIT, 0x04, 0x08, (BYTE)~0x84 },
        { EXTRA_JOYSTICK_CGA, 0x02, 0x10, (BYTE)~0x22 },  /* joystick 1 selected */
        { 5, 0x1f, 0x1f, 0xff },
    };
    for (const adapter_case &c : cases) {
        joystick_value[3] = c.joy3;
        joystick_value[4] = c.joy4;
        BYTE got;
        switch (c.type) {
            // CGA shows the directions of one joystick at a time, so the store that selects it has
            // to come before the read: bit 7 set picks joystick_value[3], clear picks
            // joystick_value[4].
            case EXTRA_JOYSTICK_CGA: extra_joystick_cga_store(0x80); got = extra_joystick_cga_read(); break;
            case EXTRA_JOYSTICK_PET: got = extra_joystick_pet_read(); break;
            case EXTRA_JOYSTICK_HUMMER: got = extra_joystick_hummer_read(); break;
            case EXTRA_JOYSTICK_OEM: got = extra_joystick_oem_read(); break;
            case EXTRA_JOYSTICK_HIT: got = extra_joystick_hit_read(); break;
            default:
                /* Port B of CIA 2 as inputs shows the adapter; an unknown kind reads $FF. */
                resources_set_int("ExtraJoy", 1);
                resources_set_int("ExtraJoyType", c.type);
                // A data direction of 0 makes all eight lines inputs, so the read returns what is
                // connected and not the output latch.
                cia2_store(0xdd03, 0x00);
                got = cia2_read(0xdd01);
                // Switched off again so that the adapter does not stay on port B.
                resources_set_int("ExtraJoy", 0);
                break;
        }
        EXPECT_EQ(got, c.want) << "type " << c.type;
    }
    /* CGA with joystick 2 selected: its directions, both fire buttons. */
    joystick_value[3] = 0x11;
    joystick_value[4] = 0x04;
    extra_joystick_cga_store(0x00);
    // $04 is left on joystick 4 and $10 the fire of joystick 3. The up bit of joystick 3, $01, is
    // missing because that joystick is not selected.
    EXPECT_EQ(extra_joystick_cga_read(), (BYTE)~0x14);
    // These values were written past the latch and are cleared the same way.
    joystick_value[3] = joystick_value[4] = 0;
}

// No CPU runs here to take the NMI, so the test clears the pending bit itself before each step and
// sees whether the next key change sets it.
TEST_F(Joystick, RestorePressRaisesOneNmiEdgeAndReleaseNone)
{
    maincpu_int_status->global_pending_int &= ~(unsigned int)IK_NMI;
    machine_set_restore_key(1);
    EXPECT_TRUE(maincpu_int_status->global_pending_int & IK_NMI);
    maincpu_int_status->global_pending_int &= ~(unsigned int)IK_NMI;
    machine_set_restore_key(0);
    EXPECT_FALSE(maincpu_int_status->global_pending_int & IK_NMI);
    // The second press raises the NMI again, which shows that the release in between let the line
    // go and made a new edge possible.
    machine_set_restore_key(1);
    EXPECT_TRUE(maincpu_int_status->global_pending_int & IK_NMI);
    maincpu_int_status->global_pending_int &= ~(unsigned int)IK_NMI;
    // Leaves the key up, with the pending bit cleared just before.
    machine_set_restore_key(0);
}

}  // namespace

namespace {

// Uses the registry without the Joystick fixture, so it clears the shared key and joystick arrays
// itself. One file is written with both modules and one with none; reading them in turn shows that
// values are restored, then that a missing module changes nothing.
TEST(InputSnapshot, KeyboardAndJoystickModulesRoundTrip)
{
    harness_registry();
    std::string path = std::string(VIZO_BUILD_DIR) + "/input_snapshot.vsf";
    std::string empty = std::string(VIZO_BUILD_DIR) + "/input_snapshot_empty.vsf";

    std::memset(keyarr, 0, sizeof(keyarr));
    std::memset(rev_keyarr, 0, sizeof(rev_keyarr));
    keyarr[3] = 0x10;
    rev_keyarr[4] = 0x08;
    joystick_value[0] = 2;
    joystick_value[1] = 0x05;
    joystick_value[2] = 0x1a;

    snapshot_t *s = snapshot_create(path.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(keyboard_snapshot_write_module(s), 0);
    ASSERT_EQ(joystick_snapshot_write_module(s), 0);
    snapshot_close(s);
    // A snapshot closed straight after creation holds neither module.
    s = snapshot_create(empty.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    snapshot_close(s);

    // Zeroed so that the values checked below can only have come from the file.
    std::memset(keyarr, 0, sizeof(keyarr));
    std::memset(rev_keyarr, 0, sizeof(rev_keyarr));
    std::memset(joystick_value, 0, sizeof(joystick_value));

    BYTE major, minor;
    s = snapshot_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(keyboard_snapshot_read_module(s), 0);
    EXPECT_EQ(joystick_snapshot_read_module(s), 0);
    snapshot_close(s);
    EXPECT_EQ(keyarr[3], 0x10u);
    EXPECT_EQ(rev_keyarr[4], 0x08u);
    EXPECT_EQ(joystick_value[1], 0x05);
    EXPECT_EQ(joystick_value[2], 0x1a);

    /* Without the modules the snapshot still loads and nothing changes. */
    s = snapshot_open(empty.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    // A missing module counts as success, not as an error.
    EXPECT_EQ(keyboard_snapshot_read_module(s), 0);
    EXPECT_EQ(joystick_snapshot_read_module(s), 0);
    snapshot_close(s);
    EXPECT_EQ(keyarr[3], 0x10u);
    EXPECT_EQ(joystick_value[2], 0x1a);

    // The arrays are global, so the test's keys and directions must not stay behind.
    std::memset(keyarr, 0, sizeof(keyarr));
    std::memset(rev_keyarr, 0, sizeof(rev_keyarr));
    std::memset(joystick_value, 0, sizeof(joystick_value));
}

}  // namespace
