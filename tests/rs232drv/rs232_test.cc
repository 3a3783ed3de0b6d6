/*
 * User-port RS-232 and the ACIA cartridge against a host back end of the
 * test's own: device 0 is one end of a pseudo-terminal pair or of a TCP
 * connection on 127.0.0.1, the test holds the other end. Harness steps
 * call the line and register operations at given clocks.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "c64/c64cia.h"
#include "c64_harness.h"
#include "interrupt.h"
#include "log.h"
#include "maincpu.h"
#include "resources.h"
#include "rs232drv/rs232drv.h"
#include "snapshot.h"

namespace fs = std::filesystem;

namespace {

// Runs the emulated serial ports against a descriptor pair held in lnk: the back-end callbacks use
// one end, the peer helpers the other. A test lists steps at chosen clocks, and the harness runs
// them while the machine executes; the steps store what they see in locals that are checked after
// the run. Rs232 puts the settings back to a known state, and Rs232Link adds the link and then
// installs the back end. Step times count from BOOT_CLK, which is 3 * 985248 clocks.
constexpr CLOCK BOOT_CLK = 2955744;

/* The test's back end: device 0 only. */
struct link {
    int ours = -1;   /* handed to the emulator */
    int peer = -1;   /* the other end */
    // Counts successful be_open calls, so a test can require that a run opens the device just
    // once.
    int opens = 0;
    // The last line state handed to be_set_status.
    int status = 0;
} lnk;

// Returns the test's own descriptor, not a duplicate. lnk remains the owner.
int be_open(int device)
{
    if (device != 0 || lnk.ours < 0) {
        return -1;
    }
    lnk.opens++;
    return lnk.ours;
}

// Leaves the descriptor open on purpose: close_link closes it, and the link must survive a close
// and reopen by the emulator.
void be_close(int fd)
{
    (void)fd;
}

int be_putc(int fd, BYTE b)
{
    return write(fd, &b, 1) == 1 ? 0 : -1;
}

int be_getc(int fd, BYTE *b)
{
    pollfd p = { fd, POLLIN, 0 };
    // The zero timeout keeps the emulator from blocking when no byte is waiting; that case is
    // reported as -1.
    if (poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) {
        return -1;
    }
    return read(fd, b, 1) == 1 ? 0 : -1;
}

int be_set_status(int fd, int status)
{
    (void)fd;
    lnk.status = status;
    return 0;
}

int be_get_status(int fd)
{
    (void)fd;
    // Both input lines read as on, whatever the state of the link.
    return RS232_HSI_DSR | RS232_HSI_CTS;
}

void be_set_bps(int fd, unsigned int bps)
{
    (void)fd; (void)bps;
}

const rs232drv_backend_t test_backend = { be_open, be_close, be_putc, be_getc,
                                          be_set_status, be_get_status, be_set_bps };

// Marks both ends as -1 once closed, so a second call closes nothing and be_open refuses the
// device until a new link is made.
void close_link()
{
    for (int *fd : { &lnk.ours, &lnk.peer }) {
        if (*fd >= 0) {
            close(*fd);
        }
        *fd = -1;
    }
    lnk.opens = 0;
}

// The emulator gets the master side and the test the slave side. grantpt and unlockpt have to
// succeed before the slave can be opened.
bool open_pty_link()
{
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        return false;
    }
    int s = open(ptsname(m), O_RDWR | O_NOCTTY);
    if (s < 0) {
        close(m);
        return false;
    }
    termios t;
    tcgetattr(s, &t);
    // Without raw mode the terminal would hold the emulator's bytes until a newline and echo them
    // back to it as received data.
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    lnk.ours = m;
    lnk.peer = s;
    return true;
}

bool open_tcp_link()
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the system picks a free one at bind. getsockname then writes it
    // into a, which connect needs.
    socklen_t len = sizeof a;
    if (l < 0 || bind(l, (sockaddr *)&a, sizeof a) != 0 || listen(l, 1) != 0
        || getsockname(l, (sockaddr *)&a, &len) != 0) {
        if (l >= 0) {
            close(l);
        }
        return false;
    }
    int c = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(c, (sockaddr *)&a, sizeof a) != 0) {
        close(l);
        close(c);
        return false;
    }
    pollfd p = { l, POLLIN, 0 };
    // The wait is limited to two seconds so that a lost connection cannot hang the test. The
    // listener is closed afterwards, as one connection is enough.
    int s = poll(&p, 1, 2000) == 1 ? accept(l, nullptr, nullptr) : -1;
    close(l);
    if (s < 0) {
        close(c);
        return false;
    }
    lnk.ours = c;
    lnk.peer = s;
    return true;
}

/* A byte from the peer's end, waiting at most a second. */
int peer_read()
{
    pollfd p = { lnk.peer, POLLIN, 0 };
    BYTE b;
    if (poll(&p, 1, 1000) != 1 || read(lnk.peer, &b, 1) != 1) {
        // -1 lies outside the byte range 0 to 255, so a timeout cannot be taken for data.
        return -1;
    }
    return b;
}

/* Nothing more within a tenth of a second. */
bool peer_quiet()
{
    pollfd p = { lnk.peer, POLLIN, 0 };
    return poll(&p, 1, 100) == 0;
}

void peer_write(std::vector<BYTE> bytes)
{
    // A fatal assertion returns from the function it stands in, which is why this helper returns
    // void.
    ASSERT_EQ(write(lnk.peer, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    /* Let the bytes cross before the emulator polls. */
    pollfd p = { lnk.ours, POLLIN, 0 };
    poll(&p, 1, 1000);
}


// Looks the source up by name, so the test does not depend on the number it was given. An unknown
// name also yields false, so a test should see true at least once.
bool acia_nmi_asserted()
{
    for (unsigned int i = 0; i < maincpu_int_status->num_ints; i++) {
        if (std::strcmp(maincpu_int_status->int_name[i], "Acia1") == 0) {
            return (maincpu_int_status->pending_int[i] & IK_NMI) != 0;
        }
    }
    return false;
}

class Rs232 : public ::testing::Test {
protected:
    // GTEST_SKIP returns from this method only, so a derived SetUp has to ask IsSkipped before it
    // goes on.
    void SetUp() override
    {
        std::string why;
        if (!harness_machine(&why)) {
            GTEST_SKIP() << why;
        }
        rs232drv_set_backend(nullptr);
        resources_set_int("RsUserEnable", 0);
        resources_set_int("RsUserBaud", 300);
        resources_set_int("Acia1Mode", 0);
        resources_set_int("Acia1Irq", 2);
    }
    void TearDown() override
    {
        // The back end goes first, so that the emulator no longer holds callbacks to descriptors
        // that are about to be closed.
        rs232drv_set_backend(nullptr);
        close_link();
    }
    /* Power up and run to the boot clock. */
    void boot()
    {
        harness_powerup_and_run(-1, BOOT_CLK, {});
    }
};

TEST_F(Rs232, UserPortTimingAndReversalTable)
{
    resources_set_int("RsUserEnable", 1);
    // A character is ten bits: 985248 * 10 / 300 = 32841.6, cut to 32841, and one bit is 3284.
    EXPECT_EQ(rsuser_char_clk_ticks(), 32841);
    EXPECT_EQ(rsuser_bit_clk_ticks(), 3284);
    EXPECT_EQ(rsuser_read_ctrl() & 0x50, 0x50);
    for (int bad : { 0, -5 }) {
        EXPECT_EQ(resources_set_int("RsUserBaud", bad), -1);
    }
    // The refused rates must leave the timing at 300 baud.
    EXPECT_EQ(rsuser_char_clk_ticks(), 32841);
    EXPECT_EQ(resources_set_int("RsUserBaud", 4800), 0);
    EXPECT_EQ(rsuser_read_ctrl() & 0x10, 0);
    resources_set_int("RsUserEnable", 0);
    // With the port disabled the timing does not follow the 4800 baud setting, which would give
    // 2052. A bit is still a tenth of a character.
    EXPECT_EQ(rsuser_char_clk_ticks(), 21111);
    EXPECT_EQ(rsuser_bit_clk_ticks(), 2111);
    // The table reverses the bit order: 0x41 is 01000001 and becomes 10000010, or 0x82. 0xc3 reads
    // the same both ways.
    EXPECT_EQ(rsuser_code(0x01), 0x80);
    EXPECT_EQ(rsuser_code(0xc3), 0xc3);
    EXPECT_EQ(rsuser_code(0x41), 0x82);
}

TEST_F(Rs232, HostDriverHasNoDevicesByDefault)
{
    for (int dev = 0; dev < 4; dev++) {
        EXPECT_EQ(rs232drv_open(dev), -1);
    }
    BYTE b;
    EXPECT_EQ(rs232drv_getc(0, &b), -1);
    EXPECT_EQ(rs232drv_get_status(0), 0);
}

class Rs232Link : public Rs232, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        Rs232::SetUp();
        if (IsSkipped()) {
            return;
        }
        bool ok = std::strcmp(GetParam(), "pty") == 0 ? open_pty_link() : open_tcp_link();
        if (!ok) {
            GTEST_SKIP() << "no " << GetParam() << " link here";
        }
        // Installed after the link exists, because be_open fails while lnk.ours is negative.
        rs232drv_set_backend(&test_backend);
    }
    /* The frame of byte b on the transmit line from clock t (start, 8 data, stop). */
    static void frame(std::vector<harness_step> &steps, CLOCK t, BYTE b, int stop, int bit)
    {
        steps.push_back({ t, [] { rsuser_set_tx_bit(0); } });
        for (int i = 0; i < 8; i++) {
            // Data goes out lowest bit first: 'A' (0x41) is sent as 1, 0, 0, 0, 0, 0, 1, 0.
            int v = (b >> i) & 1;
            // v is captured by value because the step runs long after this loop has ended.
            steps.push_back({ t + (CLOCK)(bit * (i + 1)), [v] { rsuser_set_tx_bit(v); } });
        }
        steps.push_back({ t + (CLOCK)(bit * 9), [stop] { rsuser_set_tx_bit(stop); } });
        // Puts the line back to idle, which also ends the low level left by a stop bit of 0.
        steps.push_back({ t + (CLOCK)(bit * 10), [] { rsuser_set_tx_bit(1); } });
    }
};

/* Each harness run starts with a reset, so every case is one run of steps. */
TEST_P(Rs232Link, UserPortSendsFramesAndReceivesThroughCia2)
{
    resources_set_int("RsUserEnable", 1);
    resources_set_int("RsUserBaud", 2400);
    const int bit = rsuser_bit_clk_ticks();
    const int chr = rsuser_char_clk_ticks();
    // 985248 * 10 / 2400 = 4105.2, cut to 4105; a bit is 410 clocks.
    ASSERT_EQ(chr, 4105);
    // Frames start 13 bit times apart. A frame takes 10, which leaves 3 for the peer to be checked
    // before the next one.
    const CLOCK t = BOOT_CLK + 1000, t2 = t + 100 + 13 * (CLOCK)bit, t3 = t2 + 13 * (CLOCK)bit;
    // Starts at -2 so that a step that never ran differs from a peer_read that timed out with -1.
    int first = -2, second = -2;
    bool quiet = false;
    CLOCK flag_clk = 0, sdr_clk = 0;
    std::vector<harness_step> steps;
    steps.push_back({ t, [] { rsuser_write_ctrl(0x06); rsuser_write_ctrl(0x02); } });
    frame(steps, t + 100, 'A', 1, bit);
    steps.push_back({ t + 100 + 12 * (CLOCK)bit, [&] { first = peer_read(); } });
    // The stop bit is 0, so this frame must be logged as an error and nothing may reach the peer.
    frame(steps, t2, 'B', 0, bit);
    steps.push_back({ t3 - 10, [&] { quiet = peer_quiet(); } });
    steps.push_back({ t3, [&] {
        peer_write({ 0x41 });
        // Sampled as soon as the byte is sent, when the shift register must not hold it yet.
        second = cia2_peek(0xdd0c);
    } });
    // Looks every 50 clocks, so a recorded clock can lag the event by about that much; the limits
    // at the end allow for it. Peeking matters, since a real read of the interrupt register clears
    // its flags.
    for (CLOCK c = t3 + 50; c < t3 + 3 * (CLOCK)chr; c += 50) {
        steps.push_back({ c, [&] {
            if (flag_clk == 0 && (cia2_peek(0xdd0d) & 0x10)) {
                flag_clk = maincpu_clk;
            }
            // 0x82 is the sent 0x41 reversed: the CIA shifts in the highest bit first, while
            // RS-232 sends the lowest first.
            if (sdr_clk == 0 && cia2_peek(0xdd0c) == 0x82) {
                sdr_clk = maincpu_clk;
            }
        } });
    }
    std::string log = harness_log_of([&] { harness_powerup_and_run(-1, t3 + 3 * (CLOCK)chr, steps); });
    EXPECT_EQ(lnk.opens, 1);
    EXPECT_EQ(first, 0x41);
    EXPECT_NE(log.find("Frame error!"), std::string::npos);
    EXPECT_TRUE(quiet);
    EXPECT_NE(second, 0x82);
    ASSERT_NE(flag_clk, 0u);
    ASSERT_NE(sdr_clk, 0u);
    EXPECT_LE(flag_clk, t3 + (CLOCK)chr + 50);
    // The flag marks the start of the character and the data follows one character time later, so
    // the gap must lie between 4055 and 4155 clocks.
    EXPECT_GE(sdr_clk - flag_clk, (CLOCK)chr - 50);
    EXPECT_LE(sdr_clk - flag_clk, (CLOCK)chr + 50);
}

TEST_P(Rs232Link, AciaSendsReceivesAndFlagsOverrun)
{
    const CLOCK t = BOOT_CLK + 1000;
    // The starting values are the opposite of what is expected, so a step that does not run makes
    // the test fail.
    bool nmi_before = true, nmi_after = false, nmi_read = true;
    BYTE st_before = 0xff, st_after = 0, st_read = 0, st_rx = 0, rx = 0, st_rx_read = 0xff;
    int sent = -2;
    int lines = 0;
    harness_powerup_and_run(-1, t + 200 + 4 * 1282, {
        { t, [] {
            // On the 6551, 0x1e selects 9600 baud with 8 data bits. Command 0x05 then raises DTR
            // and RTS and enables the transmit interrupt.
            acia1_store(3, 0x1e);
            acia1_store(2, 0x05);
        } },
        { t + 10, [&] {
            acia1_store(0, 'Z');
            st_before = acia1_peek(1);
            nmi_before = acia_nmi_asserted();
        } },
        { t + 40, [&] {
            st_after = acia1_peek(1);
            // Taken before the status read below, because that read drops the NMI while a peek
            // leaves it alone.
            nmi_after = acia_nmi_asserted();
            sent = peer_read();
            st_read = acia1_read(1);
            nmi_read = acia_nmi_asserted();
            lines = lnk.status;
        } },
        { t + 100, [] { peer_write({ 'x', 'y' }); } },
        { t + 100 + 3 * 1282, [&] {
            // Three receive intervals of 1282 clocks let both bytes arrive unread. The status must
            // show data present (0x08) and overrun (0x04), and the data register holds the later
            // byte.
            st_rx = acia1_peek(1);
            rx = acia1_read(0);
            st_rx_read = acia1_peek(1);
            acia1_store(1, 0);
        } },
    });
    EXPECT_EQ(lnk.opens, 1);
    EXPECT_EQ(sent, 'Z');
    EXPECT_EQ(st_before & 0x90, 0x00);
    EXPECT_FALSE(nmi_before);
    EXPECT_EQ(st_after & 0x90, 0x90);
    EXPECT_TRUE(nmi_after);
    EXPECT_EQ(st_read & 0xc0, 0xc0);
    EXPECT_FALSE(nmi_read);
    EXPECT_EQ(lines, RS232_HSO_RTS | RS232_HSO_DTR);
    EXPECT_EQ(st_rx & 0x0c, 0x0c);
    EXPECT_EQ(rx, 'y');
    EXPECT_EQ(st_rx_read & 0x08, 0);
}

INSTANTIATE_TEST_SUITE_P(Links, Rs232Link, ::testing::Values("pty", "tcp"));

TEST_F(Rs232, AciaRatesByModeAndControl)
{
    boot();
    struct rate_case {
        int mode;
        BYTE ctrl, ectrl;
        int ticks, ticks_rx;
    };
    // For 9600 baud, 985248 * 10 / 9600 = 1026.3, cut to 1026. Receive ticks are 5/4 of that, cut
    // again: 1282. Mode 1 doubles the rate, giving 513. Control 0x3e selects 7 data bits, so a
    // frame has 9 bits and takes 923.
    const rate_case cases[] = {
        { 0, 0x1e, 0, 1026, 1282 },
        { 1, 0x1e, 0, 513, 641 },
        { 2, 0x10, 0, 42, 52 },
        { 2, 0x10, 3, 342, 427 },
        { 2, 0x1e, 3, 513, 641 },
        { 0, 0x3e, 0, 923, 1153 },
    };
    for (const rate_case &c : cases) {
        SCOPED_TRACE(c.mode * 1000 + c.ctrl);
        ASSERT_EQ(resources_set_int("Acia1Mode", c.mode), 0);
        if (c.mode == 2) {
            // Register 7 is written in mode 2 alone; there the same control value 0x10 gives 342
            // ticks instead of 42 when it holds 3.
            acia1_store(7, c.ectrl);
        }
        acia1_store(3, c.ctrl);
        EXPECT_EQ(acia1_ticks(), c.ticks);
        EXPECT_EQ(acia1_ticks_rx(), c.ticks_rx);
    }
    EXPECT_EQ(resources_set_int("Acia1Mode", 3), -1);
    EXPECT_EQ(resources_set_int("Acia1Irq", 3), -1);
    acia1_reset();
}

TEST_F(Rs232, AciaWithoutDeviceReportsEmptyAfterOneFrame)
{
    const CLOCK t = BOOT_CLK + 1000;
    const int ticks = 1026;
    BYTE written = 0xff, early = 0xff, late = 0;
    // No back end is set, so no device can be opened. The transmitter must still stay busy for one
    // frame of 1026 clocks; it is sampled 10 clocks before and 10 after that point.
    harness_powerup_and_run(-1, t + 1 + ticks + 20, {
        { t, [&] {
            acia1_store(3, 0x1e);
            acia1_store(2, 0x05);
            acia1_store(0, 'Q');
            written = acia1_peek(1);
        } },
        { t + 1 + ticks - 10, [&] { early = acia1_peek(1); } },
        { t + 1 + ticks + 10, [&] { late = acia1_peek(1); } },
    });
    // Confirms the constant from which the step times were worked out.
    EXPECT_EQ(acia1_ticks(), ticks);
    EXPECT_EQ(written & 0x10, 0);
    EXPECT_EQ(early & 0x10, 0);
    EXPECT_EQ(late & 0x10, 0x10);
    acia1_reset();
}

TEST_F(Rs232, AciaSnapshotRoundTripsAndRefusesOtherMajorVersions)
{
    boot();
    acia1_reset();
    acia1_store(3, 0x1e);
    acia1_store(2, 0x0a);
    // The process number keeps test runs in parallel out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("aciasnap" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string good = (dir / "good.vsf").string(), bad = (dir / "bad.vsf").string();
    snapshot_t *s = snapshot_create(good.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(acia1_snapshot_write_module(s), 0);
    snapshot_close(s);
    s = snapshot_create(bad.c_str(), 1, 0, "C64");
    // The module has the expected name but major version 2, so reading it must fail on the
    // version.
    snapshot_module_t *m = snapshot_module_create(s, "Acia1", 2, 0);
    for (int i = 0; i < 14; i++) {
        snapshot_module_write_byte(m, 0);
    }
    snapshot_module_close(m);
    snapshot_close(s);

    // Clears the registers, so the values checked below can come from the snapshot alone.
    acia1_reset();
    BYTE major, minor;
    s = snapshot_open(good.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(acia1_snapshot_read_module(s), 0);
    snapshot_close(s);
    EXPECT_EQ(acia1_peek(2), 0x0a);
    EXPECT_EQ(acia1_peek(3), 0x1e);
    EXPECT_EQ(acia1_peek(1) & 0x10, 0x10);
    // The tick count is not a register; it must be worked out again from the restored control
    // value.
    EXPECT_EQ(acia1_ticks(), 1026);

    s = snapshot_open(bad.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(acia1_snapshot_read_module(s), -1);
    snapshot_close(s);
    acia1_reset();
    fs::remove_all(dir);
}

} // namespace
