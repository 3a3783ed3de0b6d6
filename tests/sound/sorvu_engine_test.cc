/*
 * Tests of the cycle-exact engine's table: configuration from the settings,
 * the logged line, and the engine-neutral state record.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lib.h"
#include "log.h"
#include "resources.h"
#include "sid/sid.h"

namespace {

/* Runs init with the log going to a temporary file; returns what it logged. */
std::string init_logged(sound_t *psid, int speed, int *result)
{
    // The temporary file disappears when it is closed, so nothing is left behind.
    FILE *f = tmpfile();
    log_init_with_fd(f);
    *result = sorvu_hooks.init(psid, speed, 985248);
    // The log goes back to stdout before the file is closed, or later messages would go to a
    // closed stream. The rewind that follows also makes the switch from writing to reading that
    // stdio requires.
    log_init_with_fd(stdout);
    std::string text;
    rewind(f);
    char buf[256];
    while (fgets(buf, sizeof buf, f)) {
        text += buf;
    }
    fclose(f);
    return text;
}

} // namespace

TEST(SorvuAdapter, ConfigurationLineFromTheSettings)
{
    struct Case { int model; int sampling; int filters; int speed; int result; const char *line; };
    // Sampling 7 is no known method and falls back to fast. The pass frequency is 90 percent of
    // half the rate: 44100 / 2 * 0.9 = 19845. The last row is refused, so init returns 0 and logs
    // the reason instead of a configuration.
    const Case cases[] = {
        {0, 0, 1, 44100, 1, "Sorvu: MOS6581, filter on, sampling rate 44100Hz - fast"},
        {1, 7, 0, 44100, 1, "Sorvu: MOS8580, filter off, sampling rate 44100Hz - fast"},
        {2, 1, 1, 48000, 1, "Sorvu: MOS8580 + digi boost, filter on, sampling rate 48000Hz - interpolating"},
        {0, 2, 1, 44100, 1, "Sorvu: MOS6581, filter on, sampling rate 44100Hz - resampling, pass to 19845Hz"},
        {4, 0, 1, 44100, 1, "Sorvu: DTVSID, filter on, sampling rate 44100Hz - fast"},
        {0, 3, 1, 7500, 0, "Sorvu: Out of spec, increase sampling rate or decrease maximum speed"},
    };
    BYTE regs[32] = {0};
    regs[0x18] = 0x0f;
    for (const Case &k : cases) {
        sound_t *psid = sorvu_hooks.open(regs);
        // The settings are in place before init runs, because init builds its configuration and
        // log line from them.
        resources_set_int("SidModel", k.model);
        resources_set_int("SidSorvuSampling", k.sampling);
        resources_set_int("SidFilters", k.filters);
        resources_set_int("SidSorvuPassband", 90);
        int result;
        const std::string text = init_logged(psid, k.speed, &result);
        EXPECT_EQ(result, k.result) << k.line;
        EXPECT_NE(text.find(k.line), std::string::npos) << "logged: " << text;
        /* The bus value after opening is register 24's byte. */
        EXPECT_EQ(sorvu_hooks.read(psid, 0x00), 0x0f);
        sorvu_hooks.close(psid);
    }
    // Settings are global to the process, so the values from the last row would otherwise reach
    // later tests.
    resources_set_int("SidModel", 0);
    resources_set_int("SidSorvuSampling", 0);
    resources_set_int("SidFilters", 1);
}

TEST(SorvuAdapter, StateRecordRoundTripAndDefaultPeriods)
{
    BYTE regs[32] = {0};
    sound_t *a = sorvu_hooks.open(regs);
    sorvu_hooks.store(a, 0x0e, 0x55);
    sorvu_hooks.store(a, 0x0f, 0x12);
    // Attack 3 and decay 6 for voice 3; the gate bit in the next store starts the attack.
    sorvu_hooks.store(a, 0x13, 0x36);
    sorvu_hooks.store(a, 0x12, 0x41);
    // Attack 3 steps once per 95 cycles, so 5000 cycles give about 52 of the 255 steps and the
    // voice is still in attack when its state is read.
    int delta = 5000;
    SWORD buf[512];
    sorvu_hooks.calculate_samples(a, buf, 512, 1, &delta);
    sid_snapshot_state_t st;
    // The records are compared as raw bytes further down, padding included, so both have to start
    // from the same zeros.
    std::memset(&st, 0, sizeof st);
    sorvu_hooks.state_read(a, &st);
    EXPECT_EQ(st.sid_register[0x0e], 0x55);
    EXPECT_EQ(st.sid_register[0x12], 0x41);
    EXPECT_EQ(st.rate_counter_period[2], 95); /* attack 3 */
    EXPECT_EQ(st.envelope_state[2], 0);

    // This chip starts from zero registers, so whatever matches afterwards was brought in by
    // state_write.
    sound_t *b = sorvu_hooks.open(regs);
    sorvu_hooks.state_write(b, &st);
    sid_snapshot_state_t back;
    std::memset(&back, 0, sizeof back);
    sorvu_hooks.state_read(b, &back);
    EXPECT_EQ(0, std::memcmp(&st, &back, sizeof st));

    // A period of zero in a record means it was not given. The engine then puts in 9, the rate
    // period of attack 0, and 1 for the exponential counter.
    st.rate_counter_period[0] = st.rate_counter_period[1] = st.rate_counter_period[2] = 0;
    st.exponential_counter_period[0] = st.exponential_counter_period[1] = 0;
    st.exponential_counter_period[2] = 0;
    sorvu_hooks.state_write(b, &st);
    sorvu_hooks.state_read(b, &back);
    for (int j = 0; j < 3; j++) {
        EXPECT_EQ(back.rate_counter_period[j], 9);
        EXPECT_EQ(back.exponential_counter_period[j], 1);
    }

    // Each call returns a new string, even an empty one, and the caller releases it with lib_free.
    char *t1 = sorvu_hooks.dump_state(a);
    char *t2 = sorvu_hooks.dump_state(a);
    EXPECT_STREQ(t1, "");
    EXPECT_NE(t1, t2);
    lib_free(t1);
    lib_free(t2);
    sorvu_hooks.close(a);
    sorvu_hooks.close(b);
}
