/*
 * The snapshot container: byte layout against an independent writer,
 * module search, bounded readers, compressed files, and the "MAINCPU"
 * module.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib.h"
#include "maincpu.h"
#include "snapshot.h"

namespace {

// Checks the snapshot code from both sides: files it writes are compared with bytes put together
// by layout_writer, and files made by layout_writer are given to its readers. write_sample and
// expected_sample describe the same content and must be changed together, along with
// read_sample_back, which reads it again. The last two tests cover the CPU module and the
// interrupt blocks. The CPU module test works on the global main CPU state and puts back the
// clock. The tests create their files under the build directory and remove them at the end.
std::string tmp_path(const char *name)
{
    return std::string(VIZO_BUILD_DIR) + "/snapshot_test_" + name;
}

// A file that cannot be opened gives an empty vector, so it shows up as a mismatch in the
// comparison.
std::vector<BYTE> read_all(const std::string &path)
{
    std::vector<BYTE> d;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f) {
        // c must be an int: in a BYTE, EOF could not be told from the data byte $FF.
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            d.push_back((BYTE)c);
        }
        std::fclose(f);
    }
    return d;
}

// Replaces the whole file, so a test can patch its bytes in memory and write them to the same path
// again.
void write_all(const std::string &path, const std::vector<BYTE> &d)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(d.data(), 1, d.size(), f);
    std::fclose(f);
}

/* Independent writer: the file layout spelled out byte by byte. */
struct layout_writer {
    std::vector<BYTE> out;
    // Offset in out of the latest module's header; end_module needs it to find the size field.
    size_t module_start = 0;
    void bytes(const char *s, size_t n) { out.insert(out.end(), s, s + n); }
    void u8(unsigned int v) { out.push_back((BYTE)v); }
    // Low byte first: 0x3456 becomes 56 34.
    void u16(unsigned int v) { u8(v & 0xff); u8(v >> 8); }
    // Low word first, so 0x789abcde becomes de bc 9a 78.
    void u32(unsigned long v) { u16(v & 0xffff); u16(v >> 16); }
    // Writes exactly len bytes: a shorter string is filled up with pad, a longer one is cut.
    void padded(const std::string &s, size_t len, BYTE pad)
    {
        for (size_t i = 0; i < len; i++) {
            u8(i < s.size() ? (BYTE)s[i] : pad);
        }
    }
    void header(unsigned int major, unsigned int minor, const std::string &machine)
    {
        // 18 characters and the byte $1A, without a terminator. With two version bytes and the
        // 16-byte machine name the file header is 37 bytes long.
        bytes("Vizo Snapshot File\x1a", 19);
        u8(major);
        u8(minor);
        padded(machine, 16, 0);
    }
    void begin_module(const std::string &name, unsigned int major, unsigned int minor)
    {
        module_start = out.size();
        padded(name, 16, 0);
        u8(major);
        u8(minor);
        // Placeholder for the size, which end_module fills in. It completes a module header of 16
        // + 1 + 1 + 4 = 22 bytes.
        u32(0);
    }
    void end_module()
    {
        // The size includes the header, so a module with one data byte has size 23. The field lies
        // at offset 18, after the name and the two version bytes.
        unsigned long size = out.size() - module_start;
        for (int i = 0; i < 4; i++) {
            out[module_start + 18 + i] = (BYTE)(size >> (8 * i));
        }
    }
};

const WORD kWords[3] = {0x0102, 0xfffe, 0x8000};
const DWORD kDwords[2] = {0x11223344, 0xdeadbeef};
const BYTE kBytes[4] = {9, 8, 7, 6};

// A failed ASSERT returns only from this helper, and the calling test goes on.
void write_sample(const std::string &path)
{
    snapshot_t *s = snapshot_create(path.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    snapshot_module_t *m = snapshot_module_create(s, "TESTMOD", 2, 3);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(snapshot_module_write_byte(m, 0x12), 0);
    EXPECT_EQ(snapshot_module_write_word(m, 0x3456), 0);
    EXPECT_EQ(snapshot_module_write_dword(m, 0x789abcde), 0);
    // A string is stored as a word length that counts the terminator, then its bytes: "AB" gives
    // 3, 'A', 'B', 0. A null pointer gives length 0 and no bytes.
    EXPECT_EQ(snapshot_module_write_string(m, "AB"), 0);
    EXPECT_EQ(snapshot_module_write_string(m, nullptr), 0);
    EXPECT_EQ(snapshot_module_write_padded_string(m, "XY", ' ', 4), 0);
    // Cut to "TOO", as the field is only 3 bytes wide.
    EXPECT_EQ(snapshot_module_write_padded_string(m, "TOOLONG", '-', 3), 0);
    EXPECT_EQ(snapshot_module_write_byte_array(m, kBytes, 4), 0);
    // An empty array must add nothing to the file, so expected_sample has no line for it.
    EXPECT_EQ(snapshot_module_write_byte_array(m, kBytes, 0), 0);
    EXPECT_EQ(snapshot_module_write_word_array(m, kWords, 3), 0);
    EXPECT_EQ(snapshot_module_write_dword_array(m, kDwords, 2), 0);
    EXPECT_EQ(snapshot_module_close(m), 0);
    m = snapshot_module_create(s, "ABCDEFGHIJKLMNOP", 0, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(snapshot_module_write_byte(m, 0xaa), 0);
    EXPECT_EQ(snapshot_module_close(m), 0);
    EXPECT_EQ(snapshot_close(s), 0);
}

std::vector<BYTE> expected_sample()
{
    layout_writer w;
    w.header(1, 0, "C64");
    w.begin_module("TESTMOD", 2, 3);
    w.u8(0x12);
    w.u16(0x3456);
    w.u32(0x789abcde);
    w.u16(3);
    // The third byte is the terminator of the literal.
    w.bytes("AB", 3);
    w.u16(0);
    w.padded("XY", 4, ' ');
    w.padded("TOO", 3, '-');
    for (BYTE b : kBytes) {
        w.u8(b);
    }
    for (WORD v : kWords) {
        w.u16(v);
    }
    for (DWORD v : kDwords) {
        w.u32(v);
    }
    w.end_module();
    w.begin_module("ABCDEFGHIJKLMNOP", 0, 0);
    w.u8(0xaa);
    w.end_module();
    return w.out;
}

void read_sample_back(const std::string &path)
{
    BYTE major = 0, minor = 0;
    snapshot_t *s = snapshot_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);

    /* modules in any order; a 16-character name has no terminator */
    snapshot_module_t *m = snapshot_module_open(s, "ABCDEFGHIJKLMNOP", &major, &minor);
    ASSERT_NE(m, nullptr);
    BYTE b = 0;
    EXPECT_EQ(snapshot_module_read_byte(m, &b), 0);
    EXPECT_EQ(b, 0xaa);
    // A marker value: it shows that the failing read leaves its output alone.
    b = 0x5a;
    EXPECT_EQ(snapshot_module_read_byte(m, &b), -1); /* exactly consumed */
    EXPECT_EQ(b, 0x5a);
    EXPECT_EQ(snapshot_module_close(m), 0);

    EXPECT_EQ(snapshot_module_open(s, "TESTMO", &major, &minor), nullptr); /* prefix only */
    m = snapshot_module_open(s, "TESTMOD", &major, &minor);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 3);
    WORD w = 0;
    DWORD dw = 0;
    int i = 0;
    // Starts as an allocated string, so that the first read has to replace a pointer that is not
    // null. The second read meets length 0 and must leave null.
    char *str = lib_stralloc("old");
    EXPECT_EQ(snapshot_module_read_byte_into_int(m, &i), 0);
    EXPECT_EQ(i, 0x12);
    EXPECT_EQ(snapshot_module_read_word(m, &w), 0);
    EXPECT_EQ(w, 0x3456);
    EXPECT_EQ(snapshot_module_read_dword(m, &dw), 0);
    EXPECT_EQ(dw, 0x789abcdeu);
    EXPECT_EQ(snapshot_module_read_string(m, &str), 0);
    EXPECT_STREQ(str, "AB");
    EXPECT_EQ(snapshot_module_read_string(m, &str), 0);
    EXPECT_EQ(str, nullptr);
    // Takes both padded fields in one read, 4 + 3 bytes.
    BYTE pad[7];
    EXPECT_EQ(snapshot_module_read_byte_array(m, pad, 7), 0);
    EXPECT_EQ(std::string((char *)pad, 7), "XY  TOO");
    BYTE arr[4];
    EXPECT_EQ(snapshot_module_read_byte_array(m, arr, 4), 0);
    EXPECT_EQ(arr[3], 6);
    WORD words[3];
    EXPECT_EQ(snapshot_module_read_word_array(m, words, 3), 0);
    EXPECT_EQ(words[1], 0xfffe);
    // Only 8 bytes are left, while three dwords need 12. The read must fail without storing
    // anything or moving on, since the two-dword read below still expects both values.
    DWORD dwords[3] = {1, 2, 3};
    EXPECT_EQ(snapshot_module_read_dword_array(m, dwords, 3), -1); /* one too many */
    EXPECT_EQ(dwords[0], 1u);
    EXPECT_EQ(snapshot_module_read_dword_array(m, dwords, 2), 0);
    EXPECT_EQ(dwords[1], 0xdeadbeefu);
    EXPECT_EQ(snapshot_module_close(m), 0);
    EXPECT_EQ(snapshot_close(s), 0);
}

TEST(Snapshot, WrittenFileEqualsTheLayoutByteForByte)
{
    std::string path = tmp_path("layout.vsf");
    write_sample(path);
    EXPECT_EQ(read_all(path), expected_sample());
    read_sample_back(path);
    std::remove(path.c_str());
}

TEST(Snapshot, GzippedFileReadsTheSame)
{
    if (std::system("gzip --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no gzip on this system";
    }
    std::string path = tmp_path("packed.vsf");
    write_sample(path);
    // gzip does not simply overwrite an existing output file, so one left from an earlier run has
    // to go first.
    std::remove((path + ".gz").c_str());
    ASSERT_EQ(std::system(("gzip -9 '" + path + "'").c_str()), 0);
    // gzip has replaced the plain file with the .gz one, so that is the only file left to read and
    // remove.
    read_sample_back(path + ".gz");
    std::remove((path + ".gz").c_str());
}

TEST(Snapshot, ForeignMachineAndBrokenFilesAreRefused)
{
    std::string path = tmp_path("foreign.vsf");
    layout_writer w;
    w.header(1, 0, "C128");
    write_all(path, w.out);
    BYTE major, minor;
    // Both streams are captured, so the check does not depend on which one the message is written
    // to.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(snapshot_open(path.c_str(), &major, &minor, "C64"), nullptr);
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("SNAPSHOT: Wrong machine type."), std::string::npos) << out;

    // The machine name asked for below now matches the file, so only the changed first byte can
    // cause the refusal.
    w.out[0] = 'X'; /* wrong magic */
    write_all(path, w.out);
    EXPECT_EQ(snapshot_open(path.c_str(), &major, &minor, "C128"), nullptr);

    /* a module whose size is below its own header ends the walk */
    layout_writer v;
    v.header(1, 0, "C64");
    v.begin_module("BROKEN", 1, 0);
    // Offset 18 is the low byte of the size; 10 is less than the 22 bytes of the header.
    v.out[v.module_start + 18] = 10;
    v.begin_module("LATER", 1, 0);
    v.u16(0xffff); /* a string claiming more than the module holds */
    v.end_module();
    write_all(path, v.out);
    snapshot_t *s = snapshot_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(snapshot_module_open(s, "LATER", &major, &minor), nullptr);
    EXPECT_EQ(snapshot_close(s), 0);

    // module_start now belongs to LATER at offset 59. BROKEN begins 22 bytes earlier at 37, so its
    // size byte is at 55.
    v.out[v.module_start - 22 + 18] = 22; /* repair: the empty module is skipped */
    write_all(path, v.out);
    s = snapshot_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    snapshot_module_t *m = snapshot_module_open(s, "LATER", &major, &minor);
    ASSERT_NE(m, nullptr);
    char *str = nullptr;
    // The length word claims 65535 bytes but nothing follows it in the module.
    EXPECT_EQ(snapshot_module_read_string(m, &str), -1);
    EXPECT_EQ(str, nullptr);
    EXPECT_EQ(snapshot_module_close(m), 0);
    EXPECT_EQ(snapshot_close(s), 0);
    std::remove(path.c_str());
}

TEST(Snapshot, MainCpuModuleRoundTripsByteForByte)
{
    // The status is global and may already have been set up, so it is created only when missing.
    if (maincpu_int_status == nullptr) {
        maincpu_early_init();
        maincpu_init();
    }
    /* One raised IRQ source needs a source to be raised. */
    if (maincpu_int_status->num_ints == 0) {
        interrupt_cpu_status_int_new(maincpu_int_status, "Test");
    }
    interrupt_cpu_status_reset(maincpu_int_status);
    CLOCK saved_clk = maincpu_clk;
    maincpu_clk = 0x01020304;
    // P is $7D, with bits 7 and 1 clear. N and Z are held outside it, as $80 and 0, and merging
    // them in gives the status byte $FF expected below.
    maincpu_regs = mos6510_regs_t{0x1234, 0xa1, 0xb2, 0xc3, 0xd4, 0x7d, 0x80, 0};
    last_opcode_info = 0x2ea;
    maincpu_int_status->irq_clk = 77;
    maincpu_int_status->nmi_clk = 88;
    maincpu_int_status->nirq = 1;
    maincpu_int_status->global_pending_int = IK_IRQ;

    std::string p1 = tmp_path("cpu1.vsf"), p2 = tmp_path("cpu2.vsf");
    snapshot_t *s = snapshot_create(p1.c_str(), 1, 0, "C64");
    ASSERT_EQ(maincpu_snapshot_write_module(s), 0);
    snapshot_close(s);
    std::vector<BYTE> first = read_all(p1);
    // 37 bytes of file header, 22 of module header and 43 of data, 102 in all. The last two terms
    // match the four and three dwords of the interrupt blocks that the next test writes.
    ASSERT_EQ(first.size(), 37u + 22u + 4 + 4 + 2 + 1 + 4 + 16 + 12);
    EXPECT_EQ(first[37 + 22 + 4 + 4 + 2], 0xff); /* status: N, Z, bit 5 and P */

    // The state is wiped so that the values checked after the read can only come from the file.
    maincpu_clk = 0;
    maincpu_regs = mos6510_regs_t{};
    last_opcode_info = 0;
    interrupt_cpu_status_reset(maincpu_int_status);
    BYTE major, minor;
    s = snapshot_open(p1.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(maincpu_snapshot_read_module(s), 0);
    snapshot_close(s);
    EXPECT_EQ(maincpu_clk, 0x01020304u);
    EXPECT_EQ(maincpu_regs.pc, 0x1234u);
    EXPECT_EQ(maincpu_regs.p, 0x7d);
    EXPECT_EQ(maincpu_regs.z, 0); /* Z set */
    EXPECT_EQ(last_opcode_info, 0x2eau);
    EXPECT_EQ(maincpu_int_status->nirq, 1);

    s = snapshot_create(p2.c_str(), 1, 0, "C64");
    // Writing the restored state again also covers fields that are not checked one by one above.
    ASSERT_EQ(maincpu_snapshot_write_module(s), 0);
    snapshot_close(s);
    EXPECT_EQ(read_all(p2), first);

    /* a newer major version is refused */
    std::vector<BYTE> newer = first;
    // Offset 53 is the module's major version, behind the 37-byte file header and the 16-byte
    // name. The minor version stays 1, hence "2.1" in the message.
    newer[37 + 16] = 2;
    write_all(p2, newer);
    s = snapshot_open(p2.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(maincpu_snapshot_read_module(s), -1);
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Snapshot module version (2.1) newer than 1.1."), std::string::npos) << out;
    snapshot_close(s);

    std::remove(p1.c_str());
    std::remove(p2.c_str());
    // The state is global, so the interrupt status, clock and opcode info are reset for whatever
    // test runs next.
    interrupt_cpu_status_reset(maincpu_int_status);
    maincpu_clk = saved_clk;
    last_opcode_info = 0;
}

TEST(Snapshot, InterruptBlocksAndLineRestore)
{
    // The module holds 16 bytes of data in the older form and 28 with the second block.
    for (bool second_block : {false, true}) {
        SCOPED_TRACE(second_block ? "with the second block" : "older file without it");
        std::string path = tmp_path("int.vsf");
        layout_writer w;
        w.header(1, 0, "C64");
        w.begin_module("INT", 1, 0);
        w.u32(100); /* irq_clk */
        w.u32(200); /* nmi_clk */
        w.u32(3);
        w.u32(300);
        if (second_block) {
            w.u32(1); /* nirq */
            w.u32(0);
            w.u32(IK_IRQ);
        }
        w.end_module();
        write_all(path, w.out);

        unsigned int loi = 0;
        interrupt_cpu_status_t *cs = interrupt_cpu_status_new();
        interrupt_cpu_status_init(cs, &loi);
        int src = interrupt_cpu_status_int_new(cs, "CIA1");
        // Stale values that the read has to replace; the checks below would fail if they survived.
        cs->pending_int[src] = IK_NMI;
        cs->nirq = 5;
        BYTE major, minor;
        snapshot_t *s = snapshot_open(path.c_str(), &major, &minor, "C64");
        ASSERT_NE(s, nullptr);
        snapshot_module_t *m = snapshot_module_open(s, "INT", &major, &minor);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(interrupt_read_snapshot(cs, m), 0);
        EXPECT_EQ(cs->pending_int[src], 0u);
        EXPECT_EQ(cs->irq_clk, 100u);
        EXPECT_EQ(cs->last_stolen_cycles_clk, 300u);
        // Continues where the first block ended, so the two reads must stay in this order. A
        // missing second block is not an error: the call still returns 0 and sets
        // needs_global_restore.
        EXPECT_EQ(interrupt_read_new_snapshot(cs, m), 0);
        EXPECT_EQ(cs->needs_global_restore, second_block ? 0 : 1);
        snapshot_module_close(m);
        snapshot_close(s);

        /* the device re-asserts its line after the CPU module */
        interrupt_restore_irq(cs, src, 1);
        EXPECT_EQ(cs->pending_int[src], (unsigned int)IK_IRQ);
        // The count must be 1 on both paths. With the second block it was already loaded as 1, so
        // restoring the line must not add to it; without the block, the restore itself has to
        // bring it to 1.
        EXPECT_EQ(cs->nirq, 1);
        EXPECT_EQ(cs->global_pending_int & IK_IRQ, (unsigned int)IK_IRQ);
        interrupt_cpu_status_destroy(cs);
        std::remove(path.c_str());
    }
}

} // namespace
