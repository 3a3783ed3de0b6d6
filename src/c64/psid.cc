/*
 * PSID/RSID loader and player set-up.
 *
 * Header (all words big-endian): "PSID"/"RSID", version, data offset, load,
 * init and play addresses, tune count, default tune, speed (two words, high
 * first), name, author and copyright (32 bytes each); version 2 adds the
 * flags word, start page, page count and a reserved word. The data follows
 * the header; a load address of 0 means the data begins with its own
 * little-endian load address.
 */
#include "c64/psid.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "arch/unix/gp2x/mulo.h"
#include "c64/c64mem.h"
#include "c64/psiddrv.h"
#include "c64/reloc65.h"
#include "cmdline.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "main.h"
#include "resources.h"
#include "vsync.h"
#include "zfile.h"

// Loads a tune file and prepares C64 memory so that a small 6502 driver can play it.
// psid_load_file checks the file and chooses pages for the driver, psid_init_driver writes driver
// and tune into RAM, and psid_init_tune then selects the tune and hooks the driver into the reset.
// They have to run in that order, because the last one writes into the installed driver. All of
// them share the psid record, which is null while no tune is loaded, and psid_tune, where 0 stands
// for the file's default tune.
psid_t *psid = nullptr;
int psid_tune = 0;
int keepenv = 0;

namespace {

log_t vlog = LOG_DISCARD;
bool vlog_open = false;

/* Driver layout: see psiddrv.s. */
constexpr int DRV_SAVE = 3;
// Offsets count from the driver's first byte. The nine bytes saved from DRV_SAVE on fill offsets 3
// to 11, right up to this one; the three addresses take two bytes each and the speed bits four, 20
// to 23.
constexpr int DRV_TUNE = 12;
constexpr int DRV_SONGS = 13;
constexpr int DRV_LOAD = 14;
constexpr int DRV_INIT = 16;
constexpr int DRV_PLAY = 18;
constexpr int DRV_SPEED = 20;
constexpr int DRV_PAL = 24;

constexpr WORD CBM80_ADDR = 0x8000;

/* Set once the driver is in RAM, so a tune change can reset the machine. */
bool driver_installed = false;

log_t mulo_log(void)
{
    if (!vlog_open) {
        vlog = log_open("Mulo");
        vlog_open = true;
    }
    return vlog;
}

WORD be_word(const BYTE *p)
{
    return static_cast<WORD>((p[0] << 8) | p[1]);
}

// The last byte is forced to 0, so a field that fills all 32 bytes loses its final character but
// is always terminated.
void copy_text(BYTE *dest, const BYTE *src)
{
    std::memcpy(dest, src, 32);
    dest[31] = 0;
}

void free_tune(void)
{
    lib_free(psid);
    psid = nullptr;
}

// Files opened with zfile_fopen have to be closed by zfile_fclose; as the deleter it covers each
// early return of psid_load_file.
struct file_closer {
    void operator()(FILE *f) const { zfile_fclose(f); }
};

// Drops the partly filled record, so that the other functions see no tune instead of a broken one.
int load_error(const char *text)
{
    log_error(mulo_log(), "%s", text);
    free_tune();
    return -1;
}

/* Largest run of pages the tune, the system areas and the ROMs leave free. */
void find_driver_space(psid_t *t)
{
    bool used[256] = {};
    auto mark = [&used](unsigned int from, unsigned int to) {
        for (unsigned int p = from; p <= to && p < 256; p++) {
            used[p] = true;
        }
    };
    mark(0x00, 0x03);
    mark(0xa0, 0xbf);
    mark(0xd0, 0xff);
    // A tune at $1000 with $1000 bytes marks pages $10 to $1F. Free runs are then $04-$0F, $20-$9F
    // and $C0-$CF; the middle one wins with start page $20 and 128 pages.
    mark(t->load_addr >> 8, (t->load_addr + t->data_size - 1u) >> 8);

    int best_start = -1;
    int best_len = 0;
    for (int p = 0; p < 256;) {
        if (used[p]) {
            p++;
            continue;
        }
        int start = p;
        while (p < 256 && !used[p]) {
            p++;
        }
        // The strict comparison keeps the lowest of several equally long runs.
        if (p - start > best_len) {
            best_len = p - start;
            best_start = start;
        }
    }
    if (best_start < 0) {
        // Page $FF is the mark for no room, which psid_load_file turns into an error.
        t->start_page = 0xff;
        t->max_pages = 0;
    } else {
        t->start_page = static_cast<BYTE>(best_start);
        t->max_pages = static_cast<BYTE>(best_len);
    }
}

// Needs a loaded tune. With 5 songs, a request for 6 logs a warning and yields the default, while
// 0 yields it silently; psid_tune itself is not corrected.
int current_tune_number(void)
{
    int tune = psid_tune;
    if (tune == 0) {
        tune = psid->start_song;
    } else if (tune < 0 || tune > psid->songs) {
        log_warning(mulo_log(), "Tune out of range.");
        tune = psid->start_song;
    }
    return tune;
}

int speed_bit(int tune)
{
    // Tune 1 uses bit 0, and tunes from 32 on share bit 31. A header whose default tune is 0 would
    // give bit -1, which is raised to 0 below.
    int bit = std::min(tune - 1, 31);
    if (bit < 0) {
        bit = 0;
    }
    return (psid->speed >> bit) & 1;
}

const char *sid_model_name(int model)
{
    static const char *const names[] = {
        "6581", "8580", "8580D", "6581R4", "DTVSID", "?", "?", "?",
        "6581R3_4885", "6581R3_0486S", "6581R3_3984", "6581R4AR_3789", "6581R3_4485",
        "6581R4_1986S", "?", "?", "8580R5_3691", "8580R5_3691D", "8580R5_1489", "8580R5_1489D",
    };
    if (model < 0 || model >= static_cast<int>(sizeof names / sizeof names[0])) {
        // A number outside the table is shown under entry 9, so the index stays in bounds.
        model = 9;
    }
    return names[model];
}

int set_keepenv(int value, void *param)
{
    (void)param;
    keepenv = value;
    return 0;
}

int cmdline_keepenv(const char *param, void *extra)
{
    (void)param;
    (void)extra;
    keepenv = 1;
    return 0;
}

int cmdline_tune(const char *param, void *extra)
{
    (void)extra;
    /* A whole decimal number, as every number option takes. */
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(param, &end, 10);
    // Rejects an empty argument, trailing characters as in "12x", and values that fit a long but
    // not an int.
    if (end == param || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
        return -1;
    }
    psid_tune = static_cast<int>(v);
    return 0;
}

int cmdline_mulo(const char *param, void *extra)
{
    (void)param;
    (void)extra;
    mulo_mode = 1;
    return 0;
}

// Holds the value of the PSIDTune setting. The -tune option writes psid_tune directly instead, so
// it neither changes this nor causes a reset.
int psid_tune_setting = 0;

const resource_int_t resources_int[] = {
    { "PSIDKeepEnv", 0, RES_EVENT_NO, nullptr, &keepenv, set_keepenv, nullptr },
    { "PSIDTune", 0, RES_EVENT_NO, nullptr, &psid_tune_setting, psid_ui_set_tune, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-mulo", CALL_FUNCTION, 0, cmdline_mulo, nullptr, nullptr, nullptr,
      0, 0, 65537, 65537, nullptr, "SID player mode" },
    { "-keepenv", CALL_FUNCTION, 0, cmdline_keepenv, nullptr, nullptr, nullptr,
      0, 0, 65537, 65537, nullptr, "Override PSID settings for Video standard and SID model" },
    { "-tune", CALL_FUNCTION, 1, cmdline_tune, nullptr, nullptr, nullptr,
      0, 0, 65537, 65537, "<number>", "Specify PSID tune <number>" },
    CMDLINE_LIST_END
};

} // namespace

int psid_init_resources(void)
{
    return resources_register_int(resources_int);
}

int psid_init_cmdline_options(void)
{
    if (machine_video_standard_cmdline_options_init() < 0) {
        return -1;
    }
    return cmdline_register_options(cmdline_options);
}

// Consumes four bytes of the stream; a caller that goes on to parse it has to rewind.
bool psid_stream_is_tune(FILE *stream)
{
    char magic[4];
    return std::fread(magic, 1, sizeof magic, stream) == sizeof magic
           && (std::memcmp(magic, "PSID", 4) == 0 || std::memcmp(magic, "RSID", 4) == 0);
}

// Returns 0 or -1. If the file cannot be opened, the former tune stays loaded; after any later
// failure psid is null.
int psid_load_file(const char *filename)
{
    std::unique_ptr<FILE, file_closer> f(zfile_fopen(filename, "rb"));
    if (!f) {
        return -1;
    }
    free_tune();
    // The zeroed record matters for version 1 files, which lack the flags and page fields: they
    // end up with no flags and start page 0, and so go through the driver space search.
    psid = static_cast<psid_t *>(lib_calloc(1, sizeof(psid_t)));

    BYTE head[6];
    if (std::fread(head, 1, sizeof head, f.get()) != sizeof head
        || (std::memcmp(head, "PSID", 4) != 0 && std::memcmp(head, "RSID", 4) != 0)) {
        free_tune();
        return -1;
    }
    psid->version = be_word(head + 4);
    if (psid->version != 1 && psid->version != 2) {
        log_error(mulo_log(), "Unknown PSID version number: %d.", psid->version);
        free_tune();
        return -1;
    }

    BYTE rest[118];
    // Six bytes have already been read, so an index into rest is the file offset minus 6: the load
    // address at file offset 8 is found at rest + 2.
    size_t rest_size = psid->version == 1 ? 112 : 118;
    if (std::fread(rest, 1, rest_size, f.get()) != rest_size) {
        return load_error("Reading PSID header.");
    }
    psid->data_offset = be_word(rest + 0);
    psid->load_addr = be_word(rest + 2);
    psid->init_addr = be_word(rest + 4);
    psid->play_addr = be_word(rest + 6);
    psid->songs = be_word(rest + 8);
    psid->start_song = be_word(rest + 10);
    psid->speed = (static_cast<DWORD>(be_word(rest + 12)) << 16) | be_word(rest + 14);
    copy_text(psid->name, rest + 16);
    copy_text(psid->author, rest + 48);
    copy_text(psid->copyright, rest + 80);
    if (psid->version == 2) {
        psid->flags = be_word(rest + 112);
        psid->start_page = rest[114];
        psid->max_pages = rest[115];
        psid->reserved = be_word(rest + 116);
    }

    if (psid->flags & 0x01) {
        return load_error("SIDPLAYER MUS files not supported.");
    }

    if (psid->load_addr == 0) {
        BYTE addr[2];
        if (std::fread(addr, 1, sizeof addr, f.get()) != sizeof addr) {
            return load_error("Reading PSID load address.");
        }
        psid->load_addr = static_cast<WORD>(addr[0] | (addr[1] << 8));
    }
    // Has to follow the step above, since the load address may only just have been read from the
    // data.
    if (psid->init_addr == 0) {
        psid->init_addr = psid->load_addr;
    }

    size_t got = std::fread(psid->data, 1, sizeof psid->data, f.get());
    if (std::ferror(f.get()) || got == 0) {
        return load_error("Reading PSID data.");
    }
    // The extra read detects data beyond the buffer. The tune also has to end by $FFFF: loaded at
    // $C000 it may have at most $4000 bytes. The last test keeps the count within the 16-bit
    // data_size.
    if (std::fgetc(f.get()) != EOF || psid->load_addr + got > 0x10000u || got > 0xffffu) {
        return load_error("More than 64K PSID data.");
    }
    psid->data_size = static_cast<WORD>(got);

    // A file that names its own start page skips the search, but it still has to offer at least
    // two pages.
    if (psid->start_page == 0) {
        find_driver_space(psid);
    }
    if (psid->start_page == 0xff || psid->max_pages < 2) {
        return load_error("No space for driver.");
    }
    return 0;
}

void psid_init_driver(void)
{
    if (psid == nullptr) {
        return;
    }
    if (!keepenv) {
        // Bits 2-3 give the video standard and bits 4-5 the SID model; flags of $14 select PAL and
        // 6581. Values 0 and 3 express no single choice and leave the user's setting alone.
        int video = (psid->flags >> 2) & 3;
        if (video == 1) {
            resources_set_int("MachineVideoStandard", MACHINE_SYNC_PAL);
        } else if (video == 2) {
            resources_set_int("MachineVideoStandard", MACHINE_SYNC_NTSC);
        }
        int model = (psid->flags >> 4) & 3;
        if (model == 1) {
            resources_set_int("SidModel", 0);
        } else if (model == 2) {
            resources_set_int("SidModel", 1);
        }
    }

    // Clearing comes before the copies below, because a tune may itself load under $0800.
    for (unsigned int addr = 0; addr < 0x0800; addr++) {
        ram_store(static_cast<WORD>(addr), 0);
    }

    // Relocation works on a copy, so the built-in image is unchanged for the next call. The vector
    // has to live until the copy loop ends, as text may point into it.
    std::vector<char> image(psid_driver_o65, psid_driver_o65 + psid_driver_o65_size);
    char *text = image.data();
    int size = static_cast<int>(image.size());
    WORD base = static_cast<WORD>(psid->start_page << 8);
    if (!reloc65(&text, &size, base) || base + size > 0x10000) {
        log_error(mulo_log(), "Relocation.");
        // Unloads the tune, so a following psid_init_tune returns at once instead of writing into
        // a driver that is not there.
        psid_set_tune(-1);
        return;
    }

    for (int i = 0; i < size; i++) {
        ram_store(static_cast<WORD>(base + i), static_cast<BYTE>(text[i]));
    }
    for (unsigned int i = 0; i < psid->data_size; i++) {
        ram_store(static_cast<WORD>(psid->load_addr + i), psid->data[i]);
    }

    int sync = MACHINE_SYNC_PAL;
    // Read after the file's flags were applied, so the driver is told the standard really in
    // force.
    resources_get_int("MachineVideoStandard", &sync);
    // Stores the low byte first, the order in which the 6502 reads addresses.
    auto put_word = [base](int offset, WORD value) {
        ram_store(static_cast<WORD>(base + offset), static_cast<BYTE>(value & 0xff));
        ram_store(static_cast<WORD>(base + offset + 1), static_cast<BYTE>(value >> 8));
    };
    // A placeholder until psid_init_tune stores the chosen number.
    ram_store(static_cast<WORD>(base + DRV_TUNE), 0);
    ram_store(static_cast<WORD>(base + DRV_SONGS), static_cast<BYTE>(psid->songs & 0xff));
    put_word(DRV_LOAD, psid->load_addr);
    put_word(DRV_INIT, psid->init_addr);
    put_word(DRV_PLAY, psid->play_addr);
    // Lowest byte first, so offset 20 holds the bits of tunes 1 to 8.
    for (int i = 0; i < 4; i++) {
        ram_store(static_cast<WORD>(base + DRV_SPEED + i), static_cast<BYTE>(psid->speed >> (8 * i)));
    }
    ram_store(static_cast<WORD>(base + DRV_PAL), sync == MACHINE_SYNC_PAL ? 1 : 0);
    driver_installed = true;
}

// Reports the tune to the log or the player display, then plants the start-up header. Without a
// loaded tune it does nothing.
void psid_init_tune(void)
{
    if (psid == nullptr) {
        return;
    }
    psid->frames_played = 0;
    WORD base = static_cast<WORD>(psid->start_page << 8);
    char *driver_text = lib_msprintf("Driver=$%04X, Image=$%04X-$%04X, Init=$%04X, Play=$%04X",
                                     base, psid->load_addr,
                                     static_cast<unsigned int>(psid->load_addr + psid->data_size - 1),
                                     psid->init_addr, psid->play_addr);
    log_message(mulo_log(), "%s", driver_text);

    int tune = current_tune_number();
    if (psid->flags & 0x02) {
        log_warning(mulo_log(), "Image is PlaySID specific - trying anyway.");
    }

    char irq_text[32];
    // A set speed bit means the tune is driven by a CIA 1 timer, a clear one by the video chip's
    // interrupt. With a play address of 0 the tune installs its own handler, so the source is
    // shown as a guess.
    const char *timer = speed_bit(tune) ? "CIA 1" : "VICII";
    if (psid->play_addr == 0) {
        std::snprintf(irq_text, sizeof irq_text, "custom (%s ?)", timer);
    } else {
        std::snprintf(irq_text, sizeof irq_text, "%s", timer);
    }

    int sync = MACHINE_SYNC_PAL;
    int model = 0;
    resources_get_int("MachineVideoStandard", &sync);
    resources_get_int("SidModel", &model);

    if (console_mode) {
        static const char *const file_models[] = { "UNKNOWN", "6581", "8580", "ANY" };
        log_message(mulo_log(), "   Title: %s", reinterpret_cast<const char *>(psid->name));
        log_message(mulo_log(), "  Author: %s", reinterpret_cast<const char *>(psid->author));
        log_message(mulo_log(), "Released: %s", reinterpret_cast<const char *>(psid->copyright));
        log_message(mulo_log(), "Using %s sync", sync == MACHINE_SYNC_PAL ? "PAL" : "NTSC");
        log_message(mulo_log(), "SID model: %s  (Using %s)", file_models[(psid->flags >> 4) & 3],
                    sid_model_name(model));
        log_message(mulo_log(), "Using %s interrupt", irq_text);
        log_message(mulo_log(), "Playing tune %d out of %d (default=%d)", tune, psid->songs,
                    psid->start_song);
    } else {
        if (mulo_mode) {
            mulo_ui_setdrv(driver_text);
        }
        mulo_ui_display_name(reinterpret_cast<char *>(psid->name));
        mulo_ui_display_author(reinterpret_cast<char *>(psid->author));
        mulo_ui_display_copyright(reinterpret_cast<char *>(psid->copyright));
        mulo_ui_display_sync(sync);
        mulo_ui_display_sid_model(model);
        mulo_ui_display_irqtype(irq_text);
        mulo_ui_display_tune_nr(tune);
        mulo_ui_set_default_tune(psid->start_song);
        mulo_ui_display_nr_of_tunes(psid->songs);
        mulo_ui_display_time(0);
    }
    lib_free(driver_text);

    // A cartridge header for $8000: the cold-start vector, a zero warm-start vector and the CBM80
    // signature the KERNAL checks on reset. The vector is the driver's base, so the next reset
    // enters the driver.
    const BYTE header[9] = { static_cast<BYTE>(base & 0xff), static_cast<BYTE>(base >> 8), 0, 0,
                             0xc3, 0xc2, 0xcd, 0x38, 0x30 };
    for (int i = 0; i < 9; i++) {
        // The old byte has to be saved before it is overwritten, since the tune's own data may
        // cover $8000 to $8008.
        ram_store(static_cast<WORD>(base + DRV_SAVE + i), ram_read(static_cast<WORD>(CBM80_ADDR + i)));
        ram_store(static_cast<WORD>(CBM80_ADDR + i), header[i]);
    }
    ram_store(static_cast<WORD>(base + DRV_TUNE), static_cast<BYTE>(tune & 0xff));
}

// -1 unloads the tune and marks the driver as absent. Any other value is merely recorded,
// unchecked; current_tune_number checks its range when it is used.
void psid_set_tune(int tune)
{
    if (tune == -1) {
        psid_tune = 0;
        free_tune();
        driver_installed = false;
    } else {
        psid_tune = tune;
    }
}

int psid_tunes(int *default_tune)
{
    *default_tune = psid ? psid->start_song : 0;
    return psid ? psid->songs : 0;
}

unsigned int psid_increment_frames(void)
{
    if (psid == nullptr) {
        return 0;
    }
    // Incremented before it is returned, so the first call after psid_init_tune gives 1.
    return ++psid->frames_played;
}

int psid_ui_set_tune(int tune, void *param)
{
    (void)param;
    // Mapped to the default tune, because passing -1 on to psid_set_tune would unload the file.
    if (tune == -1) {
        tune = 0;
    }
    psid_tune_setting = tune;
    psid_set_tune(tune);
    /* Before the driver is in RAM the machine has not started: the first
       reset starts the tune anyway. */
    if (driver_installed) {
        // The new number is already stored at this point, so the reset triggered next starts the
        // chosen tune.
        vsync_suspend_speed_eval();
        machine_trigger_reset(MACHINE_RESET_MODE_SOFT);
    }
    return 0;
}
