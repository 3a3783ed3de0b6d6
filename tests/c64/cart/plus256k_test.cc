// The +256K and 256K extensions in the headless machine: which bank or
// segment the CPU and the VIC-II see for each register value, the zero
// page going with the low bank, the image file, and only one
// internal extension at a time.
#include "c64/c64mem.h"
#include "c64/cart/plus256k.h"
#include "cart_fixture.h"
#include "mem.h"
#include "resources.h"
#include "vicii/viciitypes.h"

using namespace carttest;

namespace {

// Marks each bank or segment with its own byte, then sets the mapping registers and reads the
// marks back to learn which memory the CPU and the VIC-II are looking at. The mark for n is $A0 +
// n, so segment 15 holds $AF and no two of the sixteen are alike. Switching an extension off
// writes its memory to the image file, where the same marks are looked up by offset. The last test
// maps nothing and checks that a second extension is refused while one is on.
BYTE tag(int n)
{
    return (BYTE)(0xa0 + n);
}

} // namespace

TEST(Plus256k, RegisterPicksTheBanksOfCpuAndVic)
{
    NEED_MACHINE();
    temp_files tmp;
    std::string image = tmp.write("p256.img", {});
    // Only the path is wanted: with the file gone, the image read back later must have been
    // created by the extension.
    std::remove(image.c_str());
    ASSERT_EQ(resources_set_string("PLUS256Kfilename", image.c_str()), 0);
    ASSERT_EQ(resources_set_int("PLUS256K", 1), 0);
    harness_powerup_and_run(-1, 40000, {});

    for (int b = 0; b < 4; b++) {
        // Puts the same bank in the low and the high part: b = 2 gives $82. The write to $FF00
        // lands in the RAM under the kernal.
        mem_store(0xd100, (BYTE)(b << 6 | b));
        mem_store(0x0080, tag(b));
        mem_store(0x0880, tag(b));
        mem_store(0x2000, tag(b));
        mem_store(0xff00, tag(b));
    }
    EXPECT_EQ(mem_ram[0x2000], 0) << "the computer's RAM is not used";

    struct row {
        BYTE reg;
        int low, high, video;
    };
    // Bits 0-1 pick the low bank, bits 2-3 the VIC-II's and bits 6-7 the high one. $86 is 10 00 01
    // 10: high 2, video 1, low 2.
    const row rows[] = {
        { 0x00, 0, 0, 0 }, { 0x01, 1, 0, 0 }, { 0x42, 2, 1, 0 }, { 0xc3, 3, 3, 0 },
        { 0x04, 0, 0, 1 }, { 0x88, 0, 2, 2 }, { 0x2d, 1, 0, 3 }, { 0x86, 2, 2, 1 },
    };
    for (const row &r : rows) {
        mem_store(0xd100, r.reg);
        SCOPED_TRACE((int)r.reg);
        EXPECT_EQ(mem_read(0x0080), tag(r.low)) << "zero page";
        EXPECT_EQ(mem_read(0x0880), tag(r.low));
        EXPECT_EQ(mem_read(0x2000), tag(r.high));
        EXPECT_EQ(vicii.ram_base_phi1[0x0880], tag(r.video)) << "VIC-II bank";
        EXPECT_EQ(vicii.ram_base_phi1[0x2000], tag(r.video));
    }
    EXPECT_EQ(mem_read(0xd100), 0xff);
    EXPECT_EQ(mem_read(0xd2ff), 0xd2) << "VIC-II mirror";
    mem_store(0xd000, 0x5c);
    EXPECT_EQ(mem_read(0xd000), 0x5c) << "the VIC-II stays at $D000";

    // $11 selects low bank 1 and sets bit 4, which locks the register until a reset. Unlocked, $C0
    // would give low 0 and high 3.
    mem_store(0xd100, 0x11);
    mem_store(0xd100, 0xc0);
    EXPECT_EQ(mem_read(0x0880), tag(1)) << "protected: $C0 ignored";
    EXPECT_EQ(mem_read(0x2000), tag(0));
    harness_powerup_and_run(-1, 40000, {});
    mem_store(0xd100, 0xc0);
    EXPECT_EQ(mem_read(0x2000), tag(3)) << "reset lifts the protection";
    mem_store(0xd100, 0x00);

    ASSERT_EQ(resources_set_int("PLUS256K", 0), 0);
    std::vector<BYTE> saved = read_file(image);
    ASSERT_EQ(saved.size(), 262144u);
    for (int b = 0; b < 4; b++) {
        // Banks lie end to end, 64K each, so the mark of bank 2 for $0880 is at offset $20880.
        EXPECT_EQ(saved[b * 0x10000 + 0x0880], tag(b));
        EXPECT_EQ(saved[b * 0x10000 + 0x2000], tag(b));
        EXPECT_EQ(saved[b * 0x10000 + 0xff00], tag(b)) << "under the kernal";
    }
    EXPECT_EQ(saved[3 * 0x10000 + 0x0080], tag(3)) << "zero page in the low bank";
    EXPECT_EQ(vicii.ram_base_phi1, mem_ram) << "off: the VIC-II sees the computer's RAM";

    ASSERT_EQ(resources_set_int("PLUS256K", 1), 0);
    harness_powerup_and_run(-1, 40000, {});
    mem_store(0xd100, 0xc3);
    EXPECT_EQ(mem_read(0x2000), tag(3)) << "read back from the image";
    mem_store(0xd100, 0x00);
    ASSERT_EQ(resources_set_int("PLUS256K", 0), 0);
    resources_set_string("PLUS256Kfilename", "");
}

TEST(C64_256k, PortsPickTheSegmentsOfCpuAndVic)
{
    NEED_MACHINE();
    temp_files tmp;
    std::string image = tmp.write("c256.img", {});
    std::remove(image.c_str());
    ASSERT_EQ(resources_set_int("C64_256Kbase", 0xde80), 0);
    // A refused base must leave the old one in force, as the register reads from $DE80 up confirm.
    EXPECT_EQ(resources_set_int("C64_256Kbase", 0xde40), -1);
    ASSERT_EQ(resources_set_string("C64_256Kfilename", image.c_str()), 0);
    ASSERT_EQ(resources_set_int("C64_256K", 1), 0);
    harness_powerup_and_run(-1, 40000, {});

    EXPECT_EQ(mem_read(0xde81), 0x04) << "control A";
    EXPECT_EQ(mem_read(0xdeff), 0x04) << "register 3, control B";
    EXPECT_EQ(mem_read(0xde80), 0xdc) << "port A";
    EXPECT_EQ(mem_read(0xdefe), 0xfe) << "port B";
    mem_store(0xdf02, 0x00);
    EXPECT_EQ(mem_read(0xdeff), 0x04) << "$DF00 is not the expansion";

    for (int s = 0; s < 16; s++) {
        // The low nibble of port A maps the first 16K quarter, so segment s shows at $0000-$3FFF.
        mem_store(0xde80, (BYTE)s);
        mem_store(0x0080, tag(s));
        mem_store(0x0880, tag(s));
        mem_store(0x3fff, tag(s));
    }
    // Makes bits 0 and 1 of CIA 2's port A outputs, so that the writes to $DD00 below set the
    // VIC-II bank.
    mem_store(0xdd02, 0x3f);

    struct row {
        BYTE a, b;
        int ciabank;
        int seg[4];
        int video;
    };
    // Each port nibble is the segment of one quarter, low nibble first: $5A and $3E give 10, 5,
    // 14, 3. The VIC-II's segment is port B's top two bits times four plus the CIA bank: $7E with
    // bank 1 gives 1 * 4 + 1 = 5.
    const row rows[] = {
        { 0xdc, 0xfe, 0, { 12, 13, 14, 15 }, 12 },
        { 0x10, 0x32, 0, { 0, 1, 2, 3 }, 0 },
        { 0x5a, 0x3e, 2, { 10, 5, 14, 3 }, 2 },
        { 0x00, 0x7e, 1, { 0, 0, 14, 7 }, 5 },
        { 0x00, 0xbe, 3, { 0, 0, 14, 11 }, 11 },
        { 0xff, 0xff, 3, { 15, 15, 15, 15 }, 15 },
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)r.a << " " << (int)r.b << " " << r.ciabank);
        mem_store(0xde80, r.a);
        mem_store(0xde82, r.b);
        // The CIA's bank bits are inverted: bank 2 is written as $3D.
        mem_store(0xdd00, (BYTE)(0x3c | (~r.ciabank & 3)));
        for (int q = 0; q < 4; q++) {
            EXPECT_EQ(mem_read((WORD)(q * 0x4000 + 0x0880)), tag(r.seg[q])) << "quarter " << q;
        }
        EXPECT_EQ(mem_read(0x0080), tag(r.seg[0])) << "zero page";
        EXPECT_EQ(vicii.ram_base_phi1[0x0880], tag(r.video)) << "VIC-II segment";
        EXPECT_EQ(mem_get_vbank(), 0);
    }

    // Clearing bit 2 of control B puts the direction register at $DE82 in place of the port. Taken
    // as a port value, the $32 stored next would move quarter 2 from segment 15 to segment 2.
    mem_store(0xde83, 0x00);
    EXPECT_EQ(mem_read(0xde82), 0x00) << "direction B selected";
    mem_store(0xde82, 0x32);
    EXPECT_EQ(mem_read(0xde82), 0x32);
    EXPECT_EQ(mem_read(0x8880), tag(15)) << "a direction write maps nothing";
    mem_store(0xde83, 0xff);
    EXPECT_EQ(mem_read(0xde83), 0x3f);
    mem_store(0xdd00, 0x3f);

    ASSERT_EQ(resources_set_int("C64_256K", 0), 0);
    std::vector<BYTE> saved = read_file(image);
    ASSERT_EQ(saved.size(), 262144u);
    for (int s = 0; s < 16; s++) {
        EXPECT_EQ(saved[s * 0x4000 + 0x0880], tag(s));
        EXPECT_EQ(saved[s * 0x4000 + 0x3fff], tag(s));
    }
    EXPECT_EQ(saved[9 * 0x4000 + 0x0080], tag(9)) << "zero page in segment 0";
    EXPECT_EQ(vicii.ram_base_phi1, mem_ram);
    harness_powerup_and_run(-1, 40000, {});
    EXPECT_NE(mem_read(0xde81), 0x04) << "off: no registers";
    resources_set_string("C64_256Kfilename", "");
    resources_set_int("C64_256Kbase", 0xdf80);
}

TEST(InternalRam, OnlyOneExtensionAtATime)
{
    NEED_MACHINE();
    const char *names[] = { "PLUS60K", "PLUS256K", "C64_256K" };
    const char *shown[] = { "PLUS60K", "PLUS256K", "256K" };
    for (int on = 0; on < 3; on++) {
        ASSERT_EQ(resources_set_int(names[on], 1), 0);
        for (int other = 0; other < 3; other++) {
            if (other == on) {
                continue;
            }
            testing::internal::CaptureStderr();
            EXPECT_EQ(resources_set_int(names[other], 1), -1) << names[other] << " beside " << names[on];
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find(std::string("Resource CPU-LINES blocked by ") + shown[on] + "."), std::string::npos)
                << err;
            // Starts at -1 so that a failed lookup can't pass for a setting of 0.
            int value = -1;
            resources_get_int(names[other], &value);
            EXPECT_EQ(value, 0);
        }
        // Has to go off before the next round, whose first step must succeed.
        ASSERT_EQ(resources_set_int(names[on], 0), 0);
    }
}
