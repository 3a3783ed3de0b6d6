/*
 * SID-player mode hooks: the tune's data is written to the log, and the tune
 * list is kept for a menu.
 */
#include "arch/unix/gp2x/mulo.h"

#include "arch/unix/gp2x/gp2x.h"
#include "arch/unix/gp2x/ui.h"
#include "c64/psid.h"
#include "lib.h"
#include "log.h"
#include "machine.h"

// Logs what is known about the tune and keeps a menu list of its tunes. mulo_ui_init asks for the
// number of tunes and rebuilds the list, which hangs below ui_tune_menu; the display hooks keep no
// state and only write a line. The list owns its strings, and tunes_listed records how far it is
// filled.
ui_menu_entry_t ui_tune_menu = { nullptr, nullptr, nullptr, nullptr, 0, 0 };
int num_checkmark_menu_items = 0;

namespace {

/* 254 tunes besides the default entry, and the end entry. */
constexpr int MAX_TUNE_ENTRIES = 256;

ui_menu_entry_t tune_list[MAX_TUNE_ENTRIES];
// The highest index in use, not a count: 3 means entries 0 to 3 are filled, -1 means none.
int tunes_listed = -1;

void free_tune_list(void)
{
    for (int k = 0; k <= tunes_listed && k < MAX_TUNE_ENTRIES; k++) {
        lib_free(tune_list[k].string);
        // Clearing the entry keeps the list ended. Going from 10 tunes to 3 empties entries 0 to
        // 10 and refills 0 to 3, so entry 4 has a null string.
        tune_list[k] = ui_menu_entry_t{};
    }
}

void build_tune_list(int count)
{
    free_tune_list();
    ui_tune_menu.sub_menu = tune_list;
    if (count < 0) {
        tunes_listed = -1;
        return;
    }
    // Caps the index at 254, which leaves entry 255 null as the end.
    if (count > MAX_TUNE_ENTRIES - 2) {
        count = MAX_TUNE_ENTRIES - 2;
    }
    for (int k = 0; k <= count; k++) {
        ui_menu_entry_t &entry = tune_list[k];
        entry.string = k == 0 ? lib_stralloc("*Default Tune") : lib_msprintf("*Tune %d", k);
        entry.callback = radio_PSIDTune;
        // The tune number itself travels in the pointer; it must not be dereferenced.
        entry.callback_data = reinterpret_cast<void *>(static_cast<intptr_t>(k));
        entry.sub_menu = nullptr;
        // Only 0 to 9 have a digit key; later tunes get none.
        entry.hotkey_keysym = k <= 9 ? '0' + k : 0;
        entry.hotkey_modifier = 0;
    }
    tunes_listed = count;
}

} // namespace

int mulo_ui_init(void)
{
    int default_tune = 0;
    num_checkmark_menu_items = 0;
    video_add_handlers();
    build_tune_list(psid_tunes(&default_tune));
    return 0;
}

void mulo_ui_close(void)
{
}

void radio_PSIDTune(void)
{
    _ui_menu_radio_helper();
}

void mulo_ui_display_name(char *name)
{
    log_message(LOG_PLAIN, "Name: %s", name);
}

void mulo_ui_display_author(char *author)
{
    log_message(LOG_PLAIN, "Author: %s", author);
}

void mulo_ui_display_copyright(char *copyright)
{
    log_message(LOG_PLAIN, "Copyright: %s", copyright);
}

void mulo_ui_display_sync(int sync)
{
    log_message(LOG_PLAIN, "Using %s sync", sync == MACHINE_SYNC_PAL ? "PAL" : "NTSC");
}

void mulo_ui_display_sid_model(int model)
{
    log_message(LOG_PLAIN, "Using %s emulation", model == 0 ? "MOS6581" : "MOS8580");
}

void mulo_ui_set_default_tune(int nr)
{
    log_message(LOG_PLAIN, "Default tune: %i", nr);
}

void mulo_ui_display_tune_nr(int nr)
{
    log_message(LOG_PLAIN, "Playing tune: %i", nr);
}

void mulo_ui_display_nr_of_tunes(int count)
{
    log_message(LOG_PLAIN, "Number of tunes: %i", count);
}

void mulo_ui_display_irqtype(const char *text)
{
    log_message(LOG_PLAIN, "Using %s interrupt", text);
}

void mulo_ui_setdrv(char *driver_text)
{
    (void)driver_text;
}
