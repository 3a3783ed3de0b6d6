/*
 * sid.cc - the SID front end: CPU access to the chip registers (with the
 * read-modify-write double store and the one-cycle read offset), the
 * second SID, engine selection, and the machine sound layer through which
 * the sound core reaches the engine.
 */
#include "sid/sid.h"

#include <cstdlib>
#include <cstring>

#include "lib.h"
#include "lightpen.h"
#include "log.h"
#include "machine.h"
#include "maincpu.h"
#include "mouse.h"
#include "resources.h"
#include "sid/soundcart.h"
#include "sound.h"

int sid_stereo = 0;
int sid_stereo_address_start = 0xde00;
// The end is exclusive: the window is 32 bytes, one for each register address.
int sid_stereo_address_end = 0xde20;

namespace {

// The last byte the CPU stored to each register of each chip. The engine is opened on this array
// and snapshots save and restore it, so it is kept up to date even when no store function is set.
BYTE siddata[2][32];
// The last value read from either chip; sid_store_chip replays it as the old value of a
// read-modify-write instruction.
BYTE lastsidread;
sid_engine_t sid_engine;
// The engine chosen at the last open. It can differ from sid_engine_type, which follows the
// setting at once.
int sidengine;
int sid_enable;
int sid_engine_type = -1;

// Both pointers are null until set_sound_func first fills them. sid_read_chip then uses its
// fallback values, and sid_store_chip just records the byte.
int (*sid_read_func)(WORD addr, int chipno);
void (*sid_store_func)(WORD addr, BYTE val, int chipno);

int sid_read_off(WORD addr, int)
{
    switch (addr) {
    case 0x19:
    case 0x1a:
        return 0xff;
    case 0x1b:
    case 0x1c:
        // sid_read_chip has already moved the clock on by one: a read at clock 0x1234 returns 0x35
        // here, whereas its own fallback, taken after the clock is restored, gives 0x34.
        return (int)(maincpu_clk & 0xff);
    default:
        return 0;
    }
}

void sid_write_off(WORD, BYTE, int) {}

void set_sound_func(void)
{
    // Runs on a change of engine and on a change of the enable flag, so the two may come in either
    // order. Enabled without a known engine, the pointers keep their former values.
    if (sid_enable) {
        if (sid_engine_type == SID_ENGINE_RUVEDED || sid_engine_type == SID_ENGINE_SORVU) {
            sid_read_func = sound_read;
            sid_store_func = sound_store;
        }
    } else {
        sid_read_func = sid_read_off;
        sid_store_func = sid_write_off;
    }
}

BYTE sid_read_chip(WORD addr, int chipno)
{
    machine_handle_pending_alarms(0);
    // The 32 registers repeat through the address range: 0xd43b is register 0x1b.
    const WORD reg = addr & 0x1f;
    int val;

    // Mouse and light pen are wired to the first chip alone, and the mouse wins if both are
    // enabled. This path bypasses the engine and the clock offset, but still records lastsidread.
    if (chipno == 0 && (reg == 0x19 || reg == 0x1a) && (mouse_enabled || lightpen_enabled)) {
        if (mouse_enabled) {
            val = reg == 0x19 ? mouse_get_x() : mouse_get_y();
        } else {
            val = reg == 0x19 ? lightpen_read_button_x() : lightpen_read_button_y();
        }
        lastsidread = (BYTE)val;
        return (BYTE)val;
    }

    /* The chip answers one cycle into the access. */
    maincpu_clk++;
    val = sid_read_func ? sid_read_func(reg, chipno) : -1;
    // The offset must be undone before anything else uses the clock, or every read would cost the
    // CPU an extra cycle.
    maincpu_clk--;

    // A negative result means that no engine supplied a value, so fixed or clock-based ones stand
    // in.
    if (val < 0) {
        if (reg == 0x19 || reg == 0x1a) {
            val = 0xff;
        } else if (reg == 0x1b || reg == 0x1c) {
            val = (int)(maincpu_clk & 0xff);
        } else {
            val = 0;
        }
    }
    lastsidread = (BYTE)val;
    return (BYTE)val;
}

void sid_store_chip(WORD addr, BYTE byte, int chipno)
{
    const int rmw = maincpu_rmw_flag;
    siddata[chipno][addr & 0x1f] = byte;
    // The argument is the number of write cycles: 1 for a plain store, 2 for a read-modify-write
    // instruction.
    machine_handle_pending_alarms(rmw + 1);
    if (!sid_store_func) {
        return;
    }
    /* A read-modify-write instruction writes the old value one cycle earlier. */
    if (maincpu_rmw_flag) {
        // For a final write at clock 1000, the old value goes out at 999 and the new one at 1000.
        // The clock is put back before the second store.
        maincpu_clk--;
        sid_store_func(addr & 0x1f, lastsidread, chipno);
        maincpu_clk++;
    }
    sid_store_func(addr & 0x1f, byte, chipno);
}

inline bool in_stereo_range(WORD addr)
{
    // With the default window, 0xde1f belongs to the second chip and 0xde20 to the first.
    return sid_stereo && addr >= sid_stereo_address_start && addr < sid_stereo_address_end;
}

} // namespace

/* CPU side. */

BYTE sid_read(WORD addr)
{
    return sid_read_chip(addr, in_stereo_range(addr) ? 1 : 0);
}

void sid_store(WORD addr, BYTE byte)
{
    sid_store_chip(addr, byte, in_stereo_range(addr) ? 1 : 0);
}

BYTE sid2_read(WORD addr)
{
    // Goes to the second chip whatever sid_stereo and the window say.
    return sid_read_chip(addr, 1);
}

void sid2_store(WORD addr, BYTE byte)
{
    sid_store_chip(addr, byte, 1);
}

void sid_reset(void)
{
    sound_reset();
    std::memset(siddata, 0, sizeof(siddata));
}

void sid_set_machine_parameter(long) {}

BYTE *sid_get_siddata(unsigned int channel)
{
    // The mask keeps the index within the two rows. Callers get the live array, and the snapshot
    // reader writes through it.
    return siddata[channel & 1];
}

void sid_state_read(unsigned int channel, sid_snapshot_state_t *sid_state)
{
    // Without an open sound or a state_read hook nothing is written, so the caller must initialise
    // the structure beforehand.
    sound_t *psid = sound_get_psid(channel);
    if (psid && sid_engine.state_read) {
        sid_engine.state_read(psid, sid_state);
    }
}

void sid_state_write(unsigned int channel, sid_snapshot_state_t *sid_state)
{
    sound_t *psid = sound_get_psid(channel);
    if (psid && sid_engine.state_write) {
        sid_engine.state_write(psid, sid_state);
    }
}

int sid_engine_set(int engine)
{
    sid_engine_type = engine;
    set_sound_func();
    return 0;
}

int machine_sid2_check_range(unsigned int sid2_adr)
{
    // The bounds are base addresses: 0xdfe0 is the last one whose 32 bytes still end below 0xe000.
    if ((sid2_adr >= 0xd420 && sid2_adr <= 0xd7e0) || (sid2_adr >= 0xde00 && sid2_adr <= 0xdfe0)) {
        return 0;
    }
    return -1;
}

int sid_set_sid_stereo_address(int val, void *)
{
    // A refused address leaves the old window in place, as both bounds are set only after the
    // check.
    if (machine_sid2_check_range((unsigned int)val) < 0) {
        return -1;
    }
    sid_stereo_address_start = val;
    sid_stereo_address_end = val + 32;
    return 0;
}

int sid_set_engine_model(int engine, int model)
{
    if (engine < 2 || engine > 6) {
        // Same numbering as the command line: engine 1 with model 2 gives 258 and passes, engine 0
        // with model 2 gives 2 and is refused.
        const int pair = engine * 256 + model;
        if (pair != 0 && pair != 1 && pair != 256 && pair != 257 && pair != 258) {
            return -1;
        }
    }
    resources_set_int("SidEngine", engine);
    resources_set_int("SidModel", model);
    return 0;
}

int sid_common_set_engine_model(const char *param, void *)
{
    if (!param) {
        return -1;
    }
    const long value = strtol(param, nullptr, 10);
    // The high byte is the engine and the low byte the model: 258 splits into 1 and 2.
    return sid_set_engine_model((int)((value >> 8) & 0xff), (int)(value & 0xff));
}

/* Engine side. */

sound_t *sid_sound_machine_open(int chipno)
{
    sidengine = 0;
    if (resources_get_int("SidEngine", &sidengine) < 0) {
        return nullptr;
    }
    // The whole hook table is copied, and one copy serves both chips, so the handles in use must
    // come from the same engine.
    sid_engine = ruveded_hooks;
    if (sidengine == SID_ENGINE_SORVU) {
        sid_engine = sorvu_hooks;
    }
    return sid_engine.open(siddata[chipno & 1]);
}

int sid_sound_machine_init(sound_t *psid, int speed, int cycles_per_sec)
{
    // This and the forwarders below need sid_sound_machine_open to have filled sid_engine first;
    // until then its hooks are null.
    return sid_engine.init(psid, speed, cycles_per_sec);
}

void sid_sound_machine_close(sound_t *psid)
{
    sid_engine.close(psid);
}

BYTE sid_sound_machine_read(sound_t *psid, WORD addr)
{
    return sid_engine.read(psid, addr);
}

void sid_sound_machine_store(sound_t *psid, WORD addr, BYTE byte)
{
    sid_engine.store(psid, addr, byte);
}

void sid_sound_machine_reset(sound_t *psid, CLOCK cpu_clk)
{
    sid_engine.reset(psid, cpu_clk);
}

int sid_sound_machine_calculate_samples(sound_t *psid, SWORD *pbuf, int nr, int interleave,
                                        int *delta_t)
{
    return sid_engine.calculate_samples(psid, pbuf, nr, interleave, delta_t);
}

void sid_sound_machine_prevent_clk_overflow(sound_t *psid, CLOCK sub)
{
    sid_engine.prevent_clk_overflow(psid, sub);
}

char *sid_sound_machine_dump_state(sound_t *psid)
{
    return sid_engine.dump_state(psid);
}

int sid_sound_machine_cycle_based(void)
{
    // Answers for the engine that was opened, not for a setting changed since.
    return sidengine == SID_ENGINE_SORVU;
}

int sid_sound_machine_channels(void)
{
    return sid_stereo ? 2 : 1;
}

void sid_sound_machine_enable(int enable)
{
    sid_enable = enable;
    set_sound_func();
}

/* The machine sound layer. Sound addresses 0..31 are the SID registers,
   32..63 the Digimax, 64..95 the SFX Sound Sampler and 96..127 the SFX
   Sound Expander; the cartridges sit on chip 0. */

sound_t *sound_machine_open(int chipno)
{
    sound_t *psid = sid_sound_machine_open(chipno);
    // The cartridges are told once, for chip 0, and after the open, because
    // sid_sound_machine_cycle_based depends on the engine chosen there.
    if (psid && chipno == 0) {
        soundcart_engine_opened(sid_sound_machine_cycle_based());
    }
    return psid;
}

int sound_machine_init(sound_t *psid, int speed, int cycles_per_sec)
{
    digimax_sound_machine_init(psid, speed, cycles_per_sec);
    sfx_soundexpander_sound_machine_init(psid, speed, cycles_per_sec);
    sfx_soundsampler_sound_machine_init(psid, speed, cycles_per_sec);
    return sid_sound_machine_init(psid, speed, cycles_per_sec);
}

void sound_machine_close(sound_t *psid)
{
    // The expander is handed psid, so it closes first, while the engine behind that handle is
    // still open.
    sfx_soundexpander_sound_machine_close(psid);
    sid_sound_machine_close(psid);
}

void sound_machine_reset(sound_t *psid, CLOCK cpu_clk)
{
    digimax_sound_reset();
    sfx_soundexpander_sound_reset();
    sfx_soundsampler_sound_reset();
    sid_sound_machine_reset(psid, cpu_clk);
}

void sound_machine_store(sound_t *psid, WORD addr, BYTE byte)
{
    // Each device sees addresses counted from 0: 69 becomes register 5 of the sampler. Stores from
    // 128 up are dropped.
    if (addr < 32) {
        sid_sound_machine_store(psid, addr, byte);
    } else if (addr < 64) {
        digimax_sound_machine_store(psid, (WORD)(addr - 32), byte);
    } else if (addr < 96) {
        sfx_soundsampler_sound_machine_store(psid, (WORD)(addr - 64), byte);
    } else if (addr < 128) {
        sfx_soundexpander_sound_machine_store(psid, (WORD)(addr - 96), byte);
    }
}

BYTE sound_machine_read(sound_t *psid, WORD addr)
{
    if (addr < 32) {
        return sid_sound_machine_read(psid, addr);
    }
    if (addr < 64) {
        return digimax_sound_machine_read(psid, (WORD)(addr - 32));
    }
    if (addr < 96) {
        return sfx_soundsampler_sound_machine_read(psid, (WORD)(addr - 64));
    }
    if (addr < 128) {
        return sfx_soundexpander_sound_machine_read(psid, (WORD)(addr - 96));
    }
    // Reads from 128 up go to the engine with the address unreduced.
    return sid_sound_machine_read(psid, addr);
}

int sound_machine_calculate_samples(sound_t *psid, SWORD *pbuf, int nr, int interleave,
                                    int *delta_t)
{
    // The engine runs first and its count is the result; the enabled cartridges then work on the
    // same buffer, and their return values are not used.
    const int r = sid_sound_machine_calculate_samples(psid, pbuf, nr, interleave, delta_t);
    if (digimax_enabled) {
        digimax_sound_machine_calculate_samples(psid, pbuf, nr, interleave, delta_t);
    }
    if (sfx_soundexpander_enabled) {
        sfx_soundexpander_sound_machine_calculate_samples(psid, pbuf, nr, interleave, delta_t);
    }
    if (sfx_soundsampler_enabled) {
        sfx_soundsampler_sound_machine_calculate_samples(psid, pbuf, nr, interleave, delta_t);
    }
    return r;
}

void sound_machine_prevent_clk_overflow(sound_t *psid, CLOCK sub)
{
    sid_sound_machine_prevent_clk_overflow(psid, sub);
}

char *sound_machine_dump_state(sound_t *psid)
{
    return sid_sound_machine_dump_state(psid);
}

int sound_machine_cycle_based(void)
{
    return sid_sound_machine_cycle_based();
}

int sound_machine_channels(void)
{
    return sid_sound_machine_channels();
}

void sound_machine_enable(int enable)
{
    sid_sound_machine_enable(enable);
}
