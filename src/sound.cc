/*
 * sound.cc - the sound core: turns elapsed CPU cycles into samples through
 * the machine sound layer, hands them to one playback and one optional
 * recording device, and matches the emulated cycle rate to the device's
 * sample rate once per frame.
 */
#include "sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <memory>
#include <vector>

#include "clkguard.h"
#include "cmdline.h"
#include "lib.h"
#include "log.h"
#include "main.h"
#include "maincpu.h"
#include "resources.h"
#include "util.h"
#include "vsync.h"
#include "arch/unix/gp2x/ui.h"

namespace {

// Keeps the engines in step with the CPU clock by running them up to the present before each
// register access and at each frame flush. The samples collect in snddata.buffer; sound_flush
// hands them to the playback device and the recorder and moves what is left to the front. The
// device is opened by the first run that finds none, while changed device settings raise a flag
// that makes the next flush close it. Failures go through sound_error, which closes everything and
// switches playback off, so callers must return at once and not touch the device again.
const int SOUND_BUFSIZE = 32768; /* frames */

// The single instance has static storage and so starts zeroed: null devices, null engines and a
// clkstep of 0 mean that nothing has been opened yet.
struct snddata_t {
    int channels;
    sound_t *psid[2];
    // CPU cycles per sample frame now in force: origclkstep times clkfactor. At 1000000 cycles and
    // 50000 frames a second the original step is 20.
    soundclk_t clkstep;
    double origclkstep;
    double clkfactor;
    // Clock up to which an engine that is not cycle based has produced samples. It is a double so
    // that the fraction of a sample left over carries into the next run.
    double fclk;
    // Clock of the last register write given to a dumping device; the next write is dumped with
    // its distance from here.
    CLOCK wclk;
    // Clock up to which a cycle-based engine has run.
    CLOCK lastclk;
    // Channels are interleaved. bufptr counts frames, so it has to be multiplied by channels to
    // index this array.
    SWORD buffer[2 * SOUND_BUFSIZE];
    int bufptr;
    sound_device_t *playdev;
    sound_device_t *recdev;
    int fragsize;
    int fragnr;
    int bufsize;
    // Frames queued in the device at the previous flush, the reference for the adjusting mode.
    int prevused;
    int prevfill;
    int issuspended;
    // Last frame taken out of the buffer, per channel. Filler and fades start from this level so
    // that the signal does not jump.
    SWORD lastsample[2];
};

snddata_t snddata;

log_t sound_log = LOG_PLAIN;

sound_device_t *sound_devices[SOUND_MAX_DEVICES];
char *devlist;

int playback_enabled;
int sample_rate;
int buffer_size;
int fragment_size;
int suspend_time;
int speed_adjustment_setting;
int volume;
char *device_name;
char *device_arg;
char *recorddevice_name;
char *recorddevice_arg;

int sdev_open;
int cycle_based;
long cycles_per_sec;
long cycles_per_rfsh;
double rfsh_per_sec;
int speed_percent;
int warp_mode_enabled;
// Nonzero while sound is paused by suspendsound. It counts only when suspend_time is above 0.
time_t disabletime;
// Asks the next flush to close the device so that it is reopened with new settings;
// sid_state_changed asks for no more than a new engine set-up.
int sound_state_changed;
int sid_state_changed;

// Indexed by fragment_size, which is why the setter rejects anything outside 0 to 2.
const int fragment_divisor[] = {4, 2, 1};

/* Texts of the sound core's error messages. */
const char *const text_record_device_not_exist = "Recording device %s doesn't exist!";
const char *const text_record_different_playback =
    "Recording device must be different from playback device";
const char *const text_warning_recording_realtime =
    "Warning! Recording device %s seems to be a realtime device!";
const char *const text_init_failed_for_device = "initialization failed for device `%s'.";
const char *const text_record_not_support_sound_par =
    "The recording device doesn't support current sound parameters";
const char *const text_write_to_sound_device_failed = "write to sound device failed.";
const char *const text_cannot_open_sid_engine = "Cannot open SID engine";
const char *const text_cannot_init_sid_engine = "Cannot initialize SID engine";
const char *const text_device_not_found_support = "device '%s' not found or not supported.";
const char *const text_sound_buffer_overflow_cycle = "Sound buffer overflow (cycle based)";
const char *const text_sound_buffer_overflow = "Sound buffer overflow.";
const char *const text_cannot_flush = "cannot flush.";
const char *const text_fragment_problems = "fragment problems.";
const char *const text_running_too_slow = "running too slow.";
const char *const text_store_sounddevice_failed = "store to sounddevice failed.";

/* Settings. */

int set_string_changed(const char *val, char **var)
{
    util_string_set(var, val);
    sound_state_changed = 1;
    return 0;
}

int set_device_name(const char *val, void *) { return set_string_changed(val, &device_name); }
int set_device_arg(const char *val, void *) { return set_string_changed(val, &device_arg); }
int set_recorddevice_name(const char *val, void *)
{
    return set_string_changed(val, &recorddevice_name);
}
int set_recorddevice_arg(const char *val, void *)
{
    return set_string_changed(val, &recorddevice_arg);
}

// Does not open or close the device itself: the next run opens it when playback is on, and the
// next flush closes it when playback is off.
int set_playback_enabled(int val, void *)
{
    playback_enabled = val ? 1 : 0;
    sound_machine_enable(playback_enabled);
    if (val) {
        vsync_disable_timer();
    }
    return 0;
}

int set_sample_rate(int val, void *)
{
    // Stored as given. sound_open replaces a rate outside 8000 to 96000 by 44100 and then writes
    // the rate really used back here.
    sample_rate = val;
    sound_state_changed = 1;
    return 0;
}

int set_buffer_size(int val, void *)
{
    buffer_size = val;
    sound_state_changed = 1;
    return 0;
}

int set_fragment_size(int val, void *)
{
    /* Only small, medium and large exist. */
    if (val < 0 || val > 2) {
        return -1;
    }
    fragment_size = val;
    sound_state_changed = 1;
    return 0;
}

int set_suspend_time(int val, void *)
{
    // With 0 there are no pauses: running too slow then switches playback off instead of
    // suspending it.
    suspend_time = val < 0 ? 0 : val;
    sound_state_changed = 1;
    return 0;
}

int set_speed_adjustment_setting(int val, void *)
{
    // Needs no reopening, because the flush reads the setting afresh.
    speed_adjustment_setting = val;
    return 0;
}

int set_volume(int val, void *)
{
    // The volume is applied while samples are made, so frames already waiting in the buffer keep
    // the old level.
    volume = val < 0 ? 0 : val > 100 ? 100 : val;
    ui_display_volume(volume);
    return 0;
}

const resource_string_t resources_string[] = {
    {"SoundDeviceName", "", RES_EVENT_NO, nullptr, &device_name, set_device_name, nullptr},
    {"SoundDeviceArg", "", RES_EVENT_NO, nullptr, &device_arg, set_device_arg, nullptr},
    {"SoundRecordDeviceName", "", RES_EVENT_STRICT, (resource_value_t) "", &recorddevice_name,
     set_recorddevice_name, nullptr},
    {"SoundRecordDeviceArg", "", RES_EVENT_NO, nullptr, &recorddevice_arg, set_recorddevice_arg,
     nullptr},
    {nullptr, nullptr, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_t resources_int[] = {
    {"Sound", 1, RES_EVENT_SAME, nullptr, &playback_enabled, set_playback_enabled, nullptr},
    {"SoundSampleRate", 44100, RES_EVENT_NO, nullptr, &sample_rate, set_sample_rate, nullptr},
    {"SoundBufferSize", 100, RES_EVENT_NO, nullptr, &buffer_size, set_buffer_size, nullptr},
    {"SoundFragmentSize", 1, RES_EVENT_NO, nullptr, &fragment_size, set_fragment_size, nullptr},
    {"SoundSuspendTime", 0, RES_EVENT_NO, nullptr, &suspend_time, set_suspend_time, nullptr},
    {"SoundSpeedAdjustment", SOUND_ADJUST_FLEXIBLE, RES_EVENT_NO, nullptr,
     &speed_adjustment_setting, set_speed_adjustment_setting, nullptr},
    {"SoundVolume", 100, RES_EVENT_NO, nullptr, &volume, set_volume, nullptr},
    {nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr},
};

const cmdline_option_t cmdline_options[] = {
    {"-sound", SET_RESOURCE, 0, nullptr, nullptr, "Sound", (resource_value_t)1, 0, 0, 0, 0, nullptr,
     "Enable sound playback"},
    {"+sound", SET_RESOURCE, 0, nullptr, nullptr, "Sound", (resource_value_t)0, 0, 0, 0, 0, nullptr,
     "Disable sound playback"},
    {"-soundrate", SET_RESOURCE, 1, nullptr, nullptr, "SoundSampleRate", nullptr, 0, 0, 0, 0, "<value>",
     "Set sound sample rate to <value> Hz"},
    {"-soundbufsize", SET_RESOURCE, 1, nullptr, nullptr, "SoundBufferSize", nullptr, 0, 0, 0, 0, "<value>",
     "Set sound buffer size to <value> msec"},
    {"-soundfragsize", SET_RESOURCE, 1, nullptr, nullptr, "SoundFragmentSize", nullptr, 0, 0, 0, 0, "value",
     "Set sound fragment size (0 = small, 1 = medium, 2 = large)"},
    {"-sounddev", SET_RESOURCE, 1, nullptr, nullptr, "SoundDeviceName", nullptr, 0, 0, 0, 0, "<name>",
     "Specify sound driver"},
    {"-soundarg", SET_RESOURCE, 1, nullptr, nullptr, "SoundDeviceArg", nullptr, 0, 0, 0, 0, "<args>",
     "Specify initialization parameters for sound driver"},
    {"-soundrecdev", SET_RESOURCE, 1, nullptr, nullptr, "SoundRecordDeviceName", nullptr, 0, 0, 0, 0,
     "<name>", "Specify recording sound driver"},
    {"-soundrecarg", SET_RESOURCE, 1, nullptr, nullptr, "SoundRecordDeviceArg", nullptr, 0, 0, 0, 0,
     "<args>", "Specify initialization parameters for recording sound driver"},
    {"-soundsync", SET_RESOURCE, 1, nullptr, nullptr, "SoundSpeedAdjustment", nullptr, 0, 0, 0, 0, "<sync>",
     "Set sound speed adjustment (0: flexible, 1: adjusting, 2: exact)"},
    {nullptr, SET_RESOURCE, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

/* Helpers. */

const char *absent_if_empty(const char *s)
{
    return (s && *s) ? s : nullptr;
}

// A null name gives the first registered device, so the order of registration decides the default.
// Slots are filled from the front, which lets the first empty one end the search.
sound_device_t *find_device(const char *name)
{
    for (sound_device_t *dev : sound_devices) {
        if (!dev) {
            break;
        }
        if (!name) {
            return dev;
        }
        if (dev->name && !strcasecmp(dev->name, name)) {
            return dev;
        }
    }
    return nullptr;
}

void apply_volume(SWORD *p, int nr, int interleave)
{
    if (volume >= 100) {
        return;
    }
    for (int i = 0; i < nr; i++) {
        // Touches one channel's samples and steps over the other's. At volume 50 a sample of 10000
        // becomes 5000; the product is formed in int and cannot overflow.
        p[i * interleave] = (SWORD)(p[i * interleave] * volume / 100);
    }
}

int sid_init(void)
{
    cycle_based = sound_machine_cycle_based();
    // The engine gets a rate scaled against the relative speed. At 200 percent and 44100 Hz it is
    // set up for 22050, because twice as many cycles pass per real second and the device still
    // receives 44100 samples. A speed of 0 means no limit and counts as 100.
    const int speed = sample_rate * 100 / (speed_percent ? speed_percent : 100);
    for (int c = 0; c < snddata.channels; c++) {
        if (!sound_machine_init(snddata.psid[c], speed, (int)cycles_per_sec)) {
            // By the time this returns, sound_error has closed the device and the engines, so a
            // nonzero result leaves nothing for the caller to clean up.
            sound_error(text_cannot_init_sid_engine);
            return 1;
        }
    }
    snddata.origclkstep = (double)cycles_per_sec / sample_rate;
    snddata.clkstep = snddata.origclkstep;
    snddata.clkfactor = 1.0;
    // The three clocks restart together at the present; cycles before this point no longer produce
    // samples.
    snddata.fclk = maincpu_clk;
    snddata.wclk = maincpu_clk;
    snddata.lastclk = maincpu_clk;
    return 0;
}

int write_playback(SWORD *p, int frames)
{
    // The device is given a count of single samples, not frames. One without a write function
    // counts as a success.
    if (snddata.playdev->write && snddata.playdev->write(p, (size_t)frames * snddata.channels)) {
        sound_error(text_write_to_sound_device_failed);
        return 1;
    }
    return 0;
}

/* Filler at the last sample's level: constant (rise 0), fading in (rise >
   0) or fading out (rise < 0). */
int fill_buffer(int size, int rise)
{
    if (size <= 0) {
        return 0;
    }
    std::vector<SWORD> p((size_t)size * snddata.channels);
    for (int c = 0; c < snddata.channels; c++) {
        for (int i = 0; i < size; i++) {
            double factor = 1.0;
            if (rise > 0) {
                // With a size of 4 the fade-in factors are 0, 0.25, 0.5 and 0.75, and the fade-out
                // factors 1, 0.75, 0.5 and 0.25.
                factor = (double)i / size;
            } else if (rise < 0) {
                factor = (double)(size - i) / size;
            }
            p[(size_t)i * snddata.channels + c] = (SWORD)(snddata.lastsample[c] * factor);
        }
    }
    return write_playback(p.data(), size);
}

void suspendsound(const char *reason)
{
    disabletime = std::time(nullptr);
    log_warning(sound_log, "suspend, disabling sound for %d secs (%s)", suspend_time, reason);
    // The device is closed by the next flush, not here, as the caller is still in the middle of
    // using it. Until the pause is over sound_run_sound refuses to run and so does not reopen it.
    sound_state_changed = 1;
}

/* In warp a recorder, or a playback device that writes a file, takes every
   sample; a live device takes what fits and "dummy" nothing. */
static bool warp_keeps_samples(void)
{
    const sound_device_t *p = snddata.playdev;
    return snddata.recdev != nullptr || (p != nullptr && p->init != nullptr && p->bufferspace == nullptr);
}

// Returns nonzero when there is no sound to work with, be it switched off, paused or failed.
// Callers must then leave the engines alone, since they may just have been closed.
int sound_run_sound(void)
{
    if (!playback_enabled || (suspend_time > 0 && disabletime)) {
        return 1;
    }
    if (!snddata.playdev) {
        const int i = sound_open();
        if (i) {
            return i;
        }
    }

    /* In warp with nothing that keeps them the samples would be dropped at
       the flush: the engines run without producing them. */
    const bool unheard = warp_mode_enabled && !warp_keeps_samples();

    if (cycle_based) {
        int nr = 0;
        for (int c = 0; c < snddata.channels; c++) {
            int delta_t = (int)(maincpu_clk - snddata.lastclk);
            SWORD *p = unheard ? nullptr : &snddata.buffer[snddata.bufptr * snddata.channels + c];
            // The engine lowers delta_t by the cycles it has run. A rest afterwards means that the
            // buffer filled up before the present was reached, which ends in an error.
            nr = sound_machine_calculate_samples(snddata.psid[c], p, SOUND_BUFSIZE - snddata.bufptr,
                                                 snddata.channels, &delta_t);
            if (p) {
                apply_volume(p, nr, snddata.channels);
            }
            if (delta_t) {
                return sound_error(text_sound_buffer_overflow_cycle);
            }
        }
        // The count comes from the last channel and stands for both, so the channels have to yield
        // equal numbers of samples for the same cycles.
        snddata.bufptr += nr;
        snddata.lastclk = maincpu_clk;
    } else {
        // Whole samples only. With a clkstep of 20 and 50 cycles elapsed, two are made, fclk moves
        // on by 40 and the other 10 cycles wait for the next run.
        const int nr = (int)((maincpu_clk - snddata.fclk) / snddata.clkstep);
        if (!nr) {
            return 0;
        }
        if (!unheard && snddata.bufptr + nr > SOUND_BUFSIZE) {
            return sound_error(text_sound_buffer_overflow);
        }
        for (int c = 0; c < snddata.channels; c++) {
            // This kind of engine is told how many samples to make, not how many cycles to run, so
            // the count is passed as nr and the cycles as 0.
            int delta_t = 0;
            SWORD *p = unheard ? nullptr : &snddata.buffer[snddata.bufptr * snddata.channels + c];
            sound_machine_calculate_samples(snddata.psid[c], p, nr, snddata.channels, &delta_t);
            if (p) {
                apply_volume(p, nr, snddata.channels);
            }
        }
        snddata.fclk += nr * snddata.clkstep;
        if (!unheard) {
            snddata.bufptr += nr;
        }
        snddata.lastclk = maincpu_clk;
    }
    return 0;
}

// Called when the main clock is set back by sub. The stored clocks must move by the same amount,
// or the next difference from maincpu_clk would be wrong and a wrong number of samples would be
// made.
void prevent_clk_overflow_callback(CLOCK sub, void *)
{
    snddata.lastclk -= sub;
    snddata.fclk -= sub;
    snddata.wclk -= sub;
    for (int c = 0; c < snddata.channels; c++) {
        if (snddata.psid[c]) {
            sound_machine_prevent_clk_overflow(snddata.psid[c], sub);
        }
    }
}

} // namespace

/* Registry and set-up. */

int sound_register_device(sound_device_t *device)
{
    for (int i = 0; i < SOUND_MAX_DEVICES; i++) {
        if (!sound_devices[i]) {
            // The pointer itself is kept, so the device structure must outlive its registration.
            sound_devices[i] = device;
            // A space goes before the name, so the list can be logged straight after the colon.
            char *joined = util_concat(devlist ? devlist : "", " ", device->name, nullptr);
            lib_free(devlist);
            devlist = joined;
            return 0;
        }
    }
    log_error(sound_log, "available sound devices exceed VADOd storage");
    return -1;
}

int sound_device_num(void)
{
    int n = 0;
    while (n < SOUND_MAX_DEVICES && sound_devices[n]) {
        n++;
    }
    return n;
}

const char *sound_device_name(unsigned int num)
{
    return num < SOUND_MAX_DEVICES && sound_devices[num] ? sound_devices[num]->name : nullptr;
}

int sound_resources_init(void)
{
    if (resources_register_string(resources_string) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

int sound_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

void sound_resources_shutdown(void)
{
    lib_free(device_name);
    lib_free(device_arg);
    lib_free(recorddevice_name);
    lib_free(recorddevice_arg);
    device_name = device_arg = recorddevice_name = recorddevice_arg = nullptr;
}

void sound_init(unsigned int clock_rate, unsigned int ticks_per_frame)
{
    sound_log = log_open("Sound");
    sound_state_changed = 0;
    sid_state_changed = 0;
    cycles_per_sec = clock_rate;
    cycles_per_rfsh = ticks_per_frame;
    // Frames per second: 1000000 cycles a second and 20000 per frame give 50.
    rfsh_per_sec = 1.0 / ((double)cycles_per_rfsh / (double)cycles_per_sec);
    clk_guard_add_callback(maincpu_clk_guard, prevent_clk_overflow_callback, nullptr);

    // Guards against registering the devices twice when called again. The first one registered
    // here is the default for an empty device name.
    if (!sound_devices[0]) {
        lib_free(devlist);
        devlist = lib_stralloc("");
        sound_init_uss_device();
        sound_init_dummy_device();
        sound_init_fs_device();
        sound_init_dump_device();
        sound_init_wav_device();
        sound_init_voc_device();
        sound_init_iff_device();
        sound_init_aiff_device();
        sound_init_movie_device();
    }
    log_message(sound_log, "Available sound devices:%s", devlist);
}

void sound_set_machine_parameter(long clock_rate, long ticks_per_frame)
{
    // The engines are set up again at the next flush. The fragment size derives from the frame
    // rate in sound_open and stays as it is until the device is reopened.
    sid_state_changed = 1;
    cycles_per_sec = clock_rate;
    cycles_per_rfsh = ticks_per_frame;
    rfsh_per_sec = 1.0 / ((double)cycles_per_rfsh / (double)cycles_per_sec);
}

void sound_set_relative_speed(int percent)
{
    if (percent != speed_percent) {
        sid_state_changed = 1;
    }
    speed_percent = percent;
}

void sound_set_warp_mode(int on)
{
    warp_mode_enabled = on;
    if (on) {
        // Silences the device on entry. If samples are kept in warp, the next flush resumes it.
        sound_suspend();
    } else {
        sound_resume();
    }
}

void sound_state_changed_set(void)
{
    sound_state_changed = 1;
}

void sid_state_changed_set(void)
{
    sid_state_changed = 1;
}

SWORD sound_audio_mix(int e, int n)
{
    long long r;
    if (e == 0) {
        r = n;
    } else if (n == 0) {
        return (SWORD)e;
    } else if ((e > 0) != (n > 0)) {
        r = (long long)e + n;
    } else if (e > 0) {
        // Two values of equal sign are added less their scaled product, which bends the sum so
        // that it stays in range: 16384 and 16384 give 32768 - 8192 = 24576. Opposite signs cannot
        // exceed the larger input and are simply added.
        r = (long long)e + n - ((long long)e * n) / 32768;
    } else {
        r = (long long)e + n + ((long long)e * n) / 32768;
    }
    return (SWORD)std::clamp<long long>(r, -32768, 32767);
}

/* Opening and closing. */

int sound_open(void)
{
    if (suspend_time > 0 && disabletime) {
        return 1;
    }
    vsync_suspend_speed_eval();
    snddata.channels = sound_machine_channels();

    const char *name = absent_if_empty(device_name);
    const char *param = absent_if_empty(device_arg);

    int speed = (sample_rate >= 8000 && sample_rate <= 96000) ? sample_rate : 44100;
    const double bufsize_s =
        (buffer_size >= 1 && buffer_size <= 1000) ? buffer_size / 1000.0 : 0.1;
    int fps = (int)rfsh_per_sec;
    if (fps < 1) {
        fps = 1;
    }
    // Frames per video frame over the divisor, then rounded up to a power of two: 44100 / 50 / 2 =
    // 441 becomes 512.
    const int g = speed / fps / fragment_divisor[fragment_size];
    int fragsize = 2;
    while (fragsize < g) {
        fragsize *= 2;
    }
    // Rounds up to whole fragments. A tenth of a second at 44100 Hz is 4410 frames, and (512 +
    // 4410 - 1) / 512 gives 9 fragments, or 4608 frames.
    int fragnr = (int)((fragsize + bufsize_s * speed - 1) / fragsize);
    if (fragnr < 3) {
        fragnr = 3;
    }

    sound_device_t *pdev = sound_devices[0] ? find_device(name) : nullptr;
    if (!pdev) {
        char *err = lib_msprintf(text_device_not_found_support, name ? name : "");
        sound_error(err);
        lib_free(err);
        return 1;
    }

    int channels = snddata.channels;
    if (pdev->init) {
        // The device may change the values behind these pointers, so the sizes and the rate are
        // stored only after this call. On failure playdev is still null and the device's close is
        // not called.
        if (pdev->init(param, &speed, &fragsize, &fragnr, &channels)) {
            char *err = lib_msprintf(text_init_failed_for_device, pdev->name);
            sound_error(err);
            lib_free(err);
            return 1;
        }
        if (channels != snddata.channels) {
            log_warning(sound_log, "sound device lacks stereo capability");
            // A device with another channel count gets mono: just one engine is opened, and
            // accesses to a second chip are ignored.
            snddata.channels = 1;
        }
    }

    snddata.issuspended = 0;
    snddata.lastsample[0] = snddata.lastsample[1] = 0;
    snddata.fragsize = fragsize;
    snddata.fragnr = fragnr;
    snddata.bufsize = fragsize * fragnr;
    // Set before the engines are opened, so that an error from there on closes the device too.
    snddata.playdev = pdev;
    snddata.bufptr = 0;
    log_message(sound_log, "Opened device `%s', speed %dHz, fragment size %dms, buffer size %dms%s",
                pdev->name, speed, (int)(fragsize * 1000.0 / speed),
                (int)(snddata.bufsize * 1000.0 / speed), snddata.channels > 1 ? ", stereo" : "");
    // Must come before sid_init, which derives the engine rate and clkstep from it. Writing the
    // variable directly avoids raising sound_state_changed.
    sample_rate = speed;

    for (int c = 0; c < snddata.channels; c++) {
        snddata.psid[c] = sound_machine_open(c);
        if (!snddata.psid[c]) {
            sound_error(text_cannot_open_sid_engine);
            return 1;
        }
    }
    if (sid_init()) {
        return 1;
    }
    sid_state_changed = 0;

    if (mulo_mode && !pdev->bufferspace) {
        resources_set_int("WarpMode", 1);
    }

    if (pdev->bufferspace) {
        // Queues silence in whole fragments and leaves one fragment free, so that the first flush
        // does not find the device empty. With 4608 frames free and fragments of 512, 4096 are
        // filled.
        int space = pdev->bufferspace() - snddata.fragsize;
        if (space > 0) {
            space -= space % snddata.fragsize;
            if (fill_buffer(space, 0)) {
                return 1;
            }
        }
    }

    sdev_open = 1;
    sound_state_changed = 0;

    /* The recording device. */
    const char *recname = absent_if_empty(recorddevice_name);
    if (recname) {
        const char *recparam = absent_if_empty(recorddevice_arg);
        sound_device_t *rdev = find_device(recname);
        if (!rdev) {
            char *err = lib_msprintf(text_record_device_not_exist, recname);
            ui_error("%s", err);
            lib_free(err);
            return 0;
        }
        if (rdev == pdev) {
            ui_error("%s", text_record_different_playback);
            // With the name emptied, the next open does not try the same recorder again.
            resources_set_string("SoundRecordDeviceName", "");
            return 0;
        }
        if (rdev->bufferspace) {
            char *err = lib_msprintf(text_warning_recording_realtime, rdev->name);
            ui_error("%s", err);
            lib_free(err);
        }
        if (!rdev->init) {
            return 0;
        }
        int rspeed = speed, rfragsize = fragsize, rfragnr = fragnr, rchannels = snddata.channels;
        if (rdev->init(recparam, &rspeed, &rfragsize, &rfragnr, &rchannels)) {
            char *err = lib_msprintf(text_init_failed_for_device, rdev->name);
            ui_error("%s", err);
            lib_free(err);
            resources_set_string("SoundRecordDeviceName", "");
            return 0;
        }
        // The recorder is fed from the same buffer as the playback device, without conversion, so
        // it has to accept exactly the same parameters.
        if (rspeed != speed || rfragsize != fragsize || rfragnr != fragnr
            || rchannels != snddata.channels) {
            ui_error("%s", text_record_not_support_sound_par);
            if (rdev->close) {
                rdev->close();
            }
            resources_set_string("SoundRecordDeviceName", "");
            return 0;
        }
        snddata.recdev = rdev;
        log_message(sound_log, "Opened recording device device `%s'", rdev->name);
    }
    return 0;
}

// May be called with nothing open, or after a sound_open that stopped halfway: whatever is not
// there is skipped.
void sound_close(void)
{
    if (snddata.playdev) {
        log_message(sound_log, "Closing device `%s'", snddata.playdev->name);
        if (snddata.playdev->close) {
            snddata.playdev->close();
        }
        snddata.playdev = nullptr;
    }
    if (snddata.recdev) {
        /* What the live device has not taken yet was made all the same: the
           recording holds every sample up to the close, however fast the
           host's device played. */
        if (snddata.bufptr > 0 && snddata.recdev->write) {
            snddata.recdev->write(snddata.buffer, (size_t)snddata.bufptr * snddata.channels);
        }
        // The pending frames are now in the recording and must not be counted a second time.
        snddata.bufptr = 0;
        log_message(sound_log, "Closing recording device `%s'", snddata.recdev->name);
        if (snddata.recdev->close) {
            snddata.recdev->close();
        }
        snddata.recdev = nullptr;
    }
    for (int c = 0; c < 2; c++) {
        if (snddata.psid[c]) {
            sound_machine_close(snddata.psid[c]);
            snddata.psid[c] = nullptr;
        }
    }
    sound_state_changed = 0;
    snddata.prevused = 0;
    snddata.prevfill = 0;
    sdev_open = 0;
    vsync_suspend_speed_eval();
}

int sound_error(const char *msg)
{
    // Comes first, so that the device is already released while the message is shown. The message
    // must therefore not belong to anything that closing frees.
    sound_close();
    if (console_mode || mulo_mode) {
        log_message(sound_log, "%s", msg);
    } else {
        ui_error("Sound: %s", msg);
    }
    // Keeps the next run from reopening the failed device; playback stays off until the setting is
    // switched on again.
    playback_enabled = 0;
    if (!console_mode) {
        ui_update_menus();
    }
    // The fixed result lets callers fail with a plain return of this call.
    return 1;
}

/* Run time. */

void sound_store(WORD addr, BYTE byte, int chipno)
{
    // Samples up to this cycle are made with the old register value before the new one is stored;
    // the other way round, the change would be heard too early.
    if (sound_run_sound()) {
        return;
    }
    if (chipno >= snddata.channels) {
        return;
    }
    sound_machine_store(snddata.psid[chipno], addr, byte);
    /* A register dump records as well as it plays. */
    const CLOCK cycles = maincpu_clk - snddata.wclk;
    // The interval was taken before the loop because the loop moves wclk; both devices are thus
    // given the same distance.
    for (sound_device_t *dev : { snddata.playdev, snddata.recdev }) {
        if (dev && dev->dump) {
            snddata.wclk = maincpu_clk;
            if (dev->dump(addr, byte, cycles)) {
                sound_error(text_store_sounddevice_failed);
                return;
            }
        }
    }
}

int sound_read(WORD addr, int chipno)
{
    if (sound_run_sound()) {
        // Tells the caller that no chip answered.
        return -1;
    }
    if (chipno >= snddata.channels) {
        return -1;
    }
    return sound_machine_read(snddata.psid[chipno], addr);
}

void sound_reset(void)
{
    snddata.fclk = maincpu_clk;
    snddata.lastclk = maincpu_clk;
    snddata.wclk = maincpu_clk;
    // Frames made but not yet flushed are dropped, since they belong to the time before the reset.
    snddata.bufptr = 0;
    for (int c = 0; c < snddata.channels; c++) {
        if (snddata.psid[c]) {
            sound_machine_reset(snddata.psid[c], maincpu_clk);
        }
    }
}

void sound_snapshot_prepare(void)
{
    // Brings the engines up to the present clock, so that their state fits the moment of the
    // snapshot.
    sound_run_sound();
}

void sound_snapshot_finish(void)
{
    snddata.lastclk = maincpu_clk;
}

long sound_sample_position(void)
{
    // Samples due since the last ones were made. Before the first open clkstep is 0, and the test
    // avoids dividing by it.
    return snddata.clkstep == 0 ? 0 : (long)((maincpu_clk - snddata.fclk) / snddata.clkstep);
}

sound_t *sound_get_psid(unsigned int channel)
{
    return channel < 2 ? snddata.psid[channel] : nullptr;
}

/* Per-frame flush with the speed adjustment. */

namespace {

/* Free space of the live device in whole fragments, or -1 after reporting
   a device that answers nonsense. */
int live_space(void)
{
    int space = snddata.playdev->bufferspace();
    if (space < 0 || space > snddata.bufsize) {
        log_warning(sound_log, "fragment problems %d %d", space, snddata.bufsize);
        sound_error(text_fragment_problems);
        return -1;
    }
    // With 1300 frames free and fragments of 512 the result is 1024.
    return space - space % snddata.fragsize;
}

} // namespace

// Returns the playing time in seconds for which the device still has room, for a cycle-based
// engine or the exact mode with a live device outside warp. In other cases, and after errors, it
// returns 0.
double sound_flush(void)
{
    if (!playback_enabled) {
        if (sdev_open) {
            sound_close();
        }
        return 0;
    }
    if (sound_state_changed) {
        if (sdev_open) {
            // Closing before the run below is enough for a reopening, because that run opens a
            // missing device with the new settings.
            sound_close();
        }
        sound_state_changed = 0;
    }
    if (suspend_time > 0 && disabletime) {
        const time_t now = std::time(nullptr);
        // A negative difference means that the host's clock was set back; the pause then ends at
        // once instead of lasting until the old time comes round again.
        if (now - disabletime < 0 || now - disabletime >= suspend_time) {
            disabletime = 0;
        }
    }
    if (sound_run_sound()) {
        return 0;
    }
    if (sid_state_changed) {
        // Done after the run, so that the cycles up to now were still turned into samples at the
        // old rate.
        if (sid_init()) {
            return 0;
        }
        sid_state_changed = 0;
    }
    if (warp_mode_enabled && !warp_keeps_samples()) {
        snddata.bufptr = 0;
        return 0;
    }
    sound_resume();

    if (snddata.playdev->flush) {
        char *state = sound_machine_dump_state(snddata.psid[0]);
        const int i = snddata.playdev->flush(state);
        lib_free(state);
        if (i) {
            sound_error(text_cannot_flush);
            return 0;
        }
    }

    // Whole fragments only: 1300 pending frames with fragments of 512 give 1024, and the other 276
    // wait for the next flush.
    int nr = snddata.bufptr - snddata.bufptr % snddata.fragsize;
    if (!nr) {
        return 0;
    }

    if (warp_mode_enabled) {
        /* Nothing paces the machine: a live device takes only what fits
           without blocking, a file device and the recorder take everything. */
        if (snddata.playdev->bufferspace) {
            const int space = live_space();
            if (space < 0) {
                return 0;
            }
            // Frames beyond this are lost to the live device, as the whole buffer is emptied
            // below, but a recorder still gets them.
            nr = std::min(nr, space);
        } else {
            nr = snddata.bufptr;
        }
    } else if (snddata.playdev->bufferspace) {
        const int space = live_space();
        if (space < 0) {
            return 0;
        }
        const int used = snddata.bufsize - space;

        // Less than one fragment is queued, so the device has run dry or is about to.
        if (used < snddata.fragsize) {
            static time_t prev;
            if (suspend_time > 0) {
                const time_t now = std::time(nullptr);
                // Running dry twice within the same second of the host's clock pauses the sound.
                // The check is skipped when pauses are switched off.
                if (now == prev) {
                    suspendsound("buffer overruns");
                    return 0;
                }
                prev = now;
            }
            // Fills the device up to the room needed for the frames about to be written: with 4608
            // in all and 1024 pending, 3584.
            const int fill = snddata.bufsize - nr;
            if (fill > 0 && fill_buffer(fill, 0)) {
                return 0;
            }
            snddata.prevfill = fill;
            log_warning(sound_log, "Buffer drained");
            vsync_sync_reset();
        }

        if (speed_adjustment_setting == SOUND_ADJUST_ADJUSTING && !cycle_based) {
            if (snddata.prevfill) {
                // After filler was written the change in level says nothing about speed, so the
                // difference below is made zero.
                snddata.prevused = used;
            }
            // A growing queue means too many samples, so more cycles are spent on each. A rise
            // from 2000 to 2400 in a buffer of 4000 multiplies the factor by 1.09.
            snddata.clkfactor *= 1.0 + 0.9 * (used - snddata.prevused) / snddata.bufsize;
            snddata.prevfill = 0;
            snddata.prevused = used;
        } else {
            if (speed_percent > 0) {
                // Starts afresh from the speed setting in this mode: 200 percent gives 2.0, twice
                // the cycles per sample.
                snddata.clkfactor = speed_percent / 100.0;
            }
            snddata.prevused = used;
            snddata.prevfill = 0;
        }

        if (speed_adjustment_setting != SOUND_ADJUST_EXACT && !cycle_based && !snddata.recdev) {
            // Steers by the fill level after this write. An empty buffer gives 0.9 and thus more
            // samples, five sixths full gives 1.0 and a full one 1.02. With a recorder this step
            // is left out, so the host's timing does not bend the recording through it.
            snddata.clkfactor *= 0.9 + 0.12 * (used + nr) / snddata.bufsize;
        }

        snddata.clkstep = snddata.origclkstep * snddata.clkfactor;
        // One video frame would yield as many samples as the whole device buffer holds, so no
        // flush could keep up.
        if (cycles_per_rfsh / snddata.clkstep >= snddata.bufsize) {
            if (suspend_time < 1) {
                sound_error(text_running_too_slow);
            } else {
                suspendsound("running too slow");
            }
            return 0;
        }
        if (nr > space) {
            // What does not fit stays in the buffer for the next flush. space is a multiple of the
            // fragment size, so nr remains one.
            nr = space;
        }
    }

    if (nr > 0 && write_playback(snddata.buffer, nr)) {
        return 0;
    }
    /* Unpaced (warp, or no speed limit) every pending frame leaves the
       buffer, and the recorder gets each of them. */
    const int taken = (warp_mode_enabled || !speed_percent) ? snddata.bufptr : nr;
    if (taken > 0 && snddata.recdev && snddata.recdev->write
        && snddata.recdev->write(snddata.buffer, (size_t)taken * snddata.channels)) {
        sound_error(text_write_to_sound_device_failed);
        return 0;
    }
    if (taken > 0) {
        for (int c = 0; c < snddata.channels; c++) {
            snddata.lastsample[c] = snddata.buffer[(taken - 1) * snddata.channels + c];
        }
    }
    const int remaining = snddata.bufptr - taken;
    if (remaining > 0) {
        // The two regions may overlap, which memcpy would not allow.
        std::memmove(snddata.buffer, snddata.buffer + (size_t)taken * snddata.channels,
                     (size_t)remaining * snddata.channels * sizeof(SWORD));
    }
    snddata.bufptr = remaining;

    if (!warp_mode_enabled && snddata.playdev->bufferspace
        && (cycle_based || speed_adjustment_setting == SOUND_ADJUST_EXACT)) {
        // Asks the device again, since the write above has changed its free space, and subtracts
        // the frames still waiting here.
        return (double)(snddata.playdev->bufferspace() - snddata.bufptr) / sample_rate;
    }
    return 0;
}

void sound_suspend(void)
{
    if (!snddata.playdev) {
        return;
    }
    if (snddata.playdev->write && !snddata.issuspended && snddata.playdev->need_attenuation) {
        // Fades out over one fragment, so that the device stops at silence and does not click.
        fill_buffer(snddata.fragsize, -1);
    }
    // The fade may have failed, and sound_error then closed the device and cleared the pointer.
    if (!snddata.playdev) {
        return;
    }
    if (snddata.playdev->suspend && !snddata.issuspended) {
        if (snddata.playdev->suspend()) {
            // The device refused, so it stays marked as running.
            return;
        }
    }
    snddata.issuspended = 1;
}

void sound_resume(void)
{
    if (!snddata.playdev || !snddata.issuspended) {
        return;
    }
    // The result of resume becomes the new state: nonzero leaves the device suspended, and the
    // next call tries again. A device without a resume function counts as running at once.
    snddata.issuspended = snddata.playdev->resume ? snddata.playdev->resume() : 0;
    if (snddata.playdev->write && !snddata.issuspended && snddata.playdev->need_attenuation) {
        // Fades back in to the level of the last sample, from which the real samples go on.
        fill_buffer(snddata.fragsize, 1);
    }
}
