/*
 * menu.cc - the handheld's main menu and the machine's UI set-up.
 *
 * While the menu is open the menu loop calls draw_prefs every 20 ms: it runs
 * a sub-screen (key mapping, file requester, image browser) or draws the 26
 * rows and acts on the button events.  Rows that need a file set a pending
 * action that the file requester then serves.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "arch/unix/archdep.h"
#include "arch/unix/gp2x/filereq.h"
#include "arch/unix/gp2x/gp2x.h"
#include "arch/unix/gp2x/hw/hw.h"
#include "arch/unix/gp2x/ui.h"
#include "arch/unix/gp2x/wiz.h"
#include "attach.h"
#include "autostart.h"
#include "c64/cart/c64cart.h"
#include "datasette.h"
#include "interrupt.h"
#include "keyboard.h"
#include "lib.h"
#include "machine.h"
#include "resources.h"
#include "screenshot.h"
#include "tape/tap.h"
#include "zfile.h"

// Turns button presses into changes of settings, media and machine state. draw_prefs is the way
// in: a sub-screen that stays open ends the call early; otherwise one direction event moves the
// cursor or goes to change_row, and B goes to activate_row. What depends on the machine runs
// through hook pointers that are null until c64ui_init fills them, so it has to run before the
// first draw_prefs. A request for a file lives across many calls in pending, file_chosen and
// chosen_path until serve_pending finishes or cancels it. The input flags are globals, and the
// code here clears each one it acts on, so a press counts once.
int cur_port = 2;

namespace {

/* Machine hooks, installed by the machine's UI set-up. */
int (*ui_handle_X)(int n) = nullptr;
void (*ui_attach_cart)(const char *file, int kind) = nullptr;
void (*ui_handle_sidengine_resource)(int value) = nullptr;
void (*ui_draw_sorvu_string)(BYTE *screen, int x, int y) = nullptr;
// draw_values passes 0 for value; the C64 version ignores it and shows the tape counter.
void (*ui_draw_memory_string)(BYTE *screen, int x, int y, int value) = nullptr;
// Called by LEFT and RIGHT on row 11; the C64 version winds the tape with it.
int (*ui_set_ramblocks)(int value) = nullptr;

// The row number, 0 to 25, is the key that ties option_txt, the fixed table in draw_prefs,
// change_row, activate_row and the y positions in draw_values together. Inserting a row means
// renumbering all of them.
const int menu_rows = 26;
const char blank_line[] = "                                 ";
// Filled from two places: draw_prefs rewrites the rows common to machines on each full call,
// c64ui_init sets the machine's own rows once.
std::string option_txt[menu_rows];

enum class pending_t { none, autostart, browse, attach8, attach9, attach_cart };

int menu_cursor = 0;
pending_t pending = pending_t::none;
// Set once the file requester has returned a path. Browsing needs it, because the image browser
// then runs over further calls with the same chosen_path.
bool file_chosen = false;
std::string chosen_path;
bool keymapping = false;
int keymap_cursor = 0;
// In MHz; change_row moves it in steps of 50 between 300 and 800.
int cpu_speed = 650;
int centred = 1;
int hwscaling = 0;

const char snapshot_dir[] = "./snapshots";

/* A row text padded to 33 characters. */
std::string row_text(const char *text)
{
    std::string s = text;
    // The array size counts the terminating zero, hence the minus one. resize pads a short text
    // and cuts a long one, so "Keymapping" gets 23 spaces and each row covers the same width on
    // the screen.
    s.resize(sizeof blank_line - 1, ' ');
    return s;
}

void text(BYTE *screen, int x, int y, const char *s, int bg)
{
    draw_ascii_string(screen, display_width, x, y, s, menu_fg, bg);
}

int get_int(const char *name)
{
    // Starting from 0 gives a defined result even if the lookup leaves v untouched.
    int v = 0;
    resources_get_int(name, &v);
    return v;
}

/* ---- this machine's hooks ---- */

int c64_handle_X(int n)
{
    // Only 1 is a question: the answer 1 tells activate_row to open the file requester for a
    // cartridge. The other numbers act at once and return 0, as do unknown ones.
    switch (n) {
        case 1:
            return 1;
        case 2:
            cartridge_detach_image();
            return 0;
        case 3:
            cartridge_trigger_freeze();
            return 0;
        case 4:
            datasette_control(DATASETTE_CONTROL_START);
            return 0;
        case 5:
            datasette_control(DATASETTE_CONTROL_STOP);
            return 0;
        case 7:
            datasette_control(DATASETTE_CONTROL_RECORD);
            return 0;
        default:
            return 0;
    }
}

/* A medium the menu could not attach: the cause when it is packed and
   gives nothing to open, else otherwise. */
void refused(const char *file, const std::string &otherwise)
{
    // The cause is an allocated string that belongs to this function, so it is freed after the
    // message is shown.
    char *cause = zfile_refusal_cause(file);
    if (cause != nullptr) {
        ui_error("%s", cause);
        lib_free(cause);
    } else {
        ui_error("%s", otherwise.c_str());
    }
}

void c64_attach_cart(const char *file, int kind)
{
    (void)kind;
    // The image type passed on is 0 whatever kind says.
    if (cartridge_attach_image(0, file) < 0) {
        refused(file, std::string("Cannot attach cartridge `") + file + "'.");
    }
}

void c64_sidengine(int value)
{
    resources_set_int("SidEngine", value);
}

void c64_draw_sorvu_string(BYTE *screen, int x, int y)
{
    text(screen, x, y, get_int("SidEngine") ? "Sorvu" : "RuveDED", menu_bg);
}

/* The datasette's counter. */
void c64_draw_memory_string(BYTE *screen, int x, int y, int value)
{
    (void)value;
    char buf[8];
    // The counter takes at least three digits, so 7 is drawn as "007".
    std::snprintf(buf, sizeof buf, "%03d", tape_counter);
    text(screen, x, y, buf, menu_bg);
}

/* The datasette's rewind (0) and wind forward (1). */
int c64_set_ramblocks(int value)
{
    datasette_control(value ? DATASETTE_CONTROL_FORWARD : DATASETTE_CONTROL_REWIND);
    return 0;
}

void c64_set_shift(int value)
{
    // Left SHIFT sits at row 1, column 7 of the C64 keyboard matrix.
    keyboard_set_keyarr(1, 7, value);
}

/* ---- actions ---- */

void close_menu(void)
{
    prefs_open = 0;
}

void clear_pending(void)
{
    pending = pending_t::none;
    file_chosen = false;
    chosen_path.clear();
}

/* A refused file is reported by autostart with its reason. */
void autostart(const std::string &path, const char *program)
{
    autostart_autodetect(path.c_str(), program, 0, 0);
}

void attach(unsigned int unit, const std::string &path)
{
    if (file_system_attach_disk(unit, path.c_str()) < 0) {
        refused(path.c_str(), "Cannot attach `" + path + "' to unit " + std::to_string(unit) + ".");
    }
}

bool snapshot_taken(int n)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s/%04d.sna", snapshot_dir, n);
    struct stat st;
    // lstat looks at the name itself, so a symbolic link whose target is gone still counts as
    // taken and its number is skipped.
    return lstat(name, &st) == 0;
}

/* A failed write's message with the system's reason, when it gave one. */
void write_error(const char *what, const char *name, int err)
{
    // ui_error_write returns an allocated string; only the message on the screen is wanted here,
    // so it is freed at once.
    lib_free(ui_error_write(what, name, err));
}

void save_snapshot(void)
{
    struct stat st;
    errno = 0;
    // mkdir is tried only when stat finds nothing under the name. If that fails too, no snapshot
    // is started and the menu closes.
    if (stat(snapshot_dir, &st) != 0 && archdep_mkdir(snapshot_dir, 0755) < 0) {
        write_error("Cannot create directory", snapshot_dir, errno);
        close_menu();
        return;
    }
    // Takes the lowest free number: with 0000.sna and 0001.sna present n ends at 2, and a gap left
    // by a deleted file is filled first. Only the .sna names are looked at; the screenshot uses
    // the same number.
    int n = 0;
    while (snapshot_taken(n)) {
        n++;
    }
    char *sna = lib_msprintf("%s/%04d.sna", snapshot_dir, n);
    // The snapshot is written later, from the CPU trap, so sna must outlive this function.
    // write_snapshot frees it.
    interrupt_maincpu_trigger_trap(write_snapshot, sna);
    char *bmp = lib_msprintf("%s/screen%04d.bmp", snapshot_dir, n);
    // Cleared so that an old error is not given as the reason, above all when there is no canvas
    // and no system call was made.
    errno = 0;
    if (current_canvas == nullptr || screenshot_save("BMP", bmp, current_canvas) < 0) {
        write_error("Cannot write screenshot", bmp, errno);
    }
    lib_free(bmp);
    close_menu();
}

/* The settings are saved, or the reason they cannot be stays on the LCD
   until a button is pressed; then the program ends. */
[[noreturn]] void exit_vizo(void)
{
    int status = 0;
    errno = 0;
    if (int rc = resources_save(nullptr); rc < 0) {
        // Kept before the name is built, since the allocation below may change errno.
        int err = errno;
        // Both branches give an allocated copy, so the single lib_free below fits either of them.
        char *name = vizo_config_file != nullptr ? lib_stralloc(vizo_config_file)
                                                 : archdep_default_resource_file_name();
        /* -3: the file is there but could not be read, and stays as it is */
        write_error(rc == -3 ? "Settings not saved over unreadable" : "Cannot save settings to", name, err);
        lib_free(name);
        // Waits for the button before the hardware layer is shut down, so that the message can
        // still be read.
        ui_error_wait();
        status = 1;
    }
    wiz_hw->quit();
    std::exit(status);
}

/* Serves the pending action; false while its sub-screen stays open. */
bool serve_pending(BYTE *screen)
{
    // First stage: the file requester runs once per call until it yields a path. Later calls skip
    // it and go straight to the action.
    if (!file_chosen) {
        req_result_t r = file_req(screen, nullptr);
        if (r.state == req_state::open) {
            return false;
        }
        if (r.state == req_state::cancelled) {
            clear_pending();
            return true;
        }
        // From here the path is kept, and control falls through to the action in the same call.
        file_chosen = true;
        chosen_path = r.value;
    }
    switch (pending) {
        case pending_t::autostart:
            autostart(chosen_path, nullptr);
            close_menu();
            break;
        case pending_t::browse: {
            req_result_t r = image_file_req(screen, chosen_path.c_str());
            if (r.state == req_state::open) {
                return false;
            }
            // Leaving the image browser goes back one step only: pending stays at browse while the
            // path is dropped, so the next call opens the file requester again.
            if (r.state == req_state::cancelled) {
                file_chosen = false;
                chosen_path.clear();
                return true;
            }
            // The name picked in the browser is the program to start from the image.
            autostart(chosen_path, r.value.c_str());
            close_menu();
            break;
        }
        case pending_t::attach8:
            attach(8, chosen_path);
            close_menu();
            break;
        case pending_t::attach9:
            attach(9, chosen_path);
            close_menu();
            break;
        case pending_t::attach_cart:
            // Unlike the other actions this one leaves the menu open.
            ui_attach_cart(chosen_path.c_str(), 0);
            break;
        case pending_t::none:
            break;
    }
    // Reached when the action is done, whether or not it succeeded, so a refused file is not tried
    // again on the next call.
    clear_pending();
    return true;
}

void set_on_off(const char *resource, int value)
{
    resources_set_int(resource, value);
}

/* LEFT (dir -1) or RIGHT (dir 1) on a row. */
void change_row(int row, int dir)
{
    bool right = dir > 0;
    switch (row) {
        case 11:
            ui_set_ramblocks(right ? 1 : 0);
            break;
        case 14:
            cur_port = right ? 2 : 1;
            break;
        case 17: {
            // The resource is kept within 0 to 50: LEFT stops at 0 and RIGHT acts up to 49, giving
            // 50. Zero is shown as "auto", see draw_values.
            int rate = get_int("RefreshRate");
            if (!right && rate >= 1) {
                resources_set_int("RefreshRate", rate - 1);
            } else if (right && rate <= 49) {
                resources_set_int("RefreshRate", rate + 1);
            }
            break;
        }
        case 18:
            set_on_off("WarpMode", right ? 1 : 0);
            break;
        case 19:
            set_on_off("DriveTrueEmulation", right ? 1 : 0);
            break;
        case 20:
            set_on_off("VirtualDevices", right ? 1 : 0);
            break;
        case 21:
            ui_handle_sidengine_resource(right ? 1 : 0);
            break;
        case 22:
            hwscaling = right ? 1 : 0;
            break;
        case 23:
            if (right) {
                // The offsets are copied from the pairs set by c64ui_init: 136 and 32 when
                // centred, 104 and 16 when not.
                xoffset = xoffset_centred;
                yoffset = yoffset_centred;
                centred = 1;
            } else {
                xoffset = xoffset_uncentred;
                yoffset = yoffset_uncentred;
                centred = 0;
            }
            break;
        case 24:
            // The limits are tested before the step, so the speed stays within 300 to 800. From
            // 650 three presses of RIGHT give 800 and a fourth changes nothing.
            if (!right && cpu_speed > 300) {
                cpu_speed -= 50;
            } else if (right && cpu_speed < 800) {
                cpu_speed += 50;
            }
            set_FCLK(cpu_speed);
            break;
        default:
            break;
    }
}

void activate_row(int row)
{
    // For the rows that call the hook, its number is the row minus 3: row 4 asks with 1, row 10
    // records with 7. Rows that need a file only set pending here; serve_pending starts on the
    // next call of draw_prefs.
    switch (row) {
        case 0:
            pending = pending_t::autostart;
            break;
        case 1:
            pending = pending_t::browse;
            break;
        case 2:
            pending = pending_t::attach8;
            break;
        case 3:
            pending = pending_t::attach9;
            break;
        case 4:
            // The machine decides whether it takes a cartridge file; any other answer than 1
            // leaves nothing pending.
            if (ui_handle_X(1) == 1) {
                pending = pending_t::attach_cart;
            }
            break;
        case 5:
            ui_handle_X(2);
            break;
        case 6:
            ui_handle_X(3);
            break;
        case 7:
            ui_handle_X(4);
            break;
        case 8:
            ui_handle_X(5);
            break;
        case 9:
            close_menu();
            machine_trigger_reset(MACHINE_RESET_MODE_HARD);
            break;
        case 10:
            ui_handle_X(7);
            break;
        case 12:
            save_snapshot();
            break;
        case 13:
            keymapping = true;
            break;
        case 25:
            // Does not return, so no break is needed before the default label.
            exit_vizo();
        default:
            break;
    }
}

const char *on_off(const char *resource)
{
    return get_int(resource) ? "On" : "Off";
}

void draw_values(BYTE *screen)
{
    char buf[16];
    ui_draw_memory_string(screen, 200, 16 + 8 * 11, 0);
    text(screen, 224, 16 + 8 * 14, cur_port == 1 ? "1" : "2", menu_bg);
    int rate = get_int("RefreshRate");
    if (rate == 0) {
        text(screen, 224, 16 + 8 * 17, "auto", menu_bg);
    } else {
        // The number shown is one less than the resource, because 0 is used for "auto": a
        // RefreshRate of 1 is shown as "0" and 50 as "49".
        std::snprintf(buf, sizeof buf, "%d", rate - 1);
        text(screen, 224, 16 + 8 * 17, buf, menu_bg);
    }
    text(screen, 224, 16 + 8 * 18, on_off("WarpMode"), menu_bg);
    text(screen, 224, 16 + 8 * 19, on_off("DriveTrueEmulation"), menu_bg);
    text(screen, 224, 16 + 8 * 20, on_off("VirtualDevices"), menu_bg);
    ui_draw_sorvu_string(screen, 200, 16 + 8 * 21);
    text(screen, 200, 16 + 8 * 22, "1:1", menu_bg);
    text(screen, 200, 16 + 8 * 23, "on", menu_bg);
    std::snprintf(buf, sizeof buf, "%dmhz", cpu_speed);
    text(screen, 200, 16 + 8 * 24, buf, menu_bg);
}

const char *const joy_rows[4] = { "Joystick UP     :", "Joystick DOWN   :", "Joystick LEFT   :",
                                  "Joystick RIGHT  :" };
// In the same order as joy_rows; keymap_cursor indexes both, so an assignment goes straight into
// the variable of the highlighted direction.
int *const joy_mapped[4] = { &mapped_up, &mapped_down, &mapped_left, &mapped_right };

const char *mapping_name(int bit)
{
    // Each name is four characters long, so that a new one fully covers the old one, such as "A"
    // after "none". A mapping of 0 gives "none".
    switch (bit) {
        case WIZ_A:
            return "A   ";
        case WIZ_X:
            return "X   ";
        case WIZ_Y:
            return "Y   ";
        default:
            return "none";
    }
}

} // namespace

void write_snapshot(WORD address, void *name)
{
    (void)address;
    // The name comes from save_snapshot through the trap and is owned here; it is freed on success
    // and on failure.
    char *path = static_cast<char *>(name);
    errno = 0;
    if (machine_write_snapshot(path, 1, 1, 0) < 0) {
        write_error("Cannot write snapshot file", path, errno);
    }
    lib_free(path);
}

void set_FCLK(int mhz)
{
    wiz_set_clock(mhz);
}

int keymapping_menu(BYTE *screen)
{
    text(screen, 32, 16, "KEYMAPPING MENU -- (MENU=reset)", menu_bg);
    for (int i = 0; i < 4; i++) {
        int y = 24 + 8 * i;
        text(screen, 32, y, joy_rows[i], i == keymap_cursor ? menu_hl : menu_bg);
        text(screen, 176, y, mapping_name(*joy_mapped[i]), menu_bg);
    }
    // Blanks the main menu's rows below the four directions, down to its last row at 16 + 8 * 25 =
    // 216.
    for (int y = 56; y <= 216; y += 8) {
        text(screen, 32, y, blank_line, menu_bg);
    }
    // One event is served per call, in this fixed order. The rows were drawn above, so a change
    // shows on the next call.
    if (input_down) {
        input_down = 0;
        if (keymap_cursor < 3) {
            keymap_cursor++;
        }
    } else if (input_up) {
        input_up = 0;
        if (keymap_cursor > 0) {
            keymap_cursor--;
        }
    } else if (input_left) {
        // LEFT leaves the screen. Its flag is cleared first, or draw_prefs would go on to apply
        // the same press to the row under the main cursor.
        input_left = 0;
        return 1;
    } else if (input_a) {
        input_a = 0;
        *joy_mapped[keymap_cursor] = WIZ_A;
    } else if (input_x) {
        input_x = 0;
        *joy_mapped[keymap_cursor] = WIZ_X;
    } else if (input_y) {
        input_y = 0;
        *joy_mapped[keymap_cursor] = WIZ_Y;
    } else if (input_start) {
        input_start = 0;
        *joy_mapped[keymap_cursor] = 0;
    }
    return 0;
}

void draw_prefs(BYTE *screen)
{
    // A null marks a row whose text the machine supplies. The loop below skips it and so keeps
    // what c64ui_init stored there.
    static const char *const fixed[menu_rows] = {
        "Autostart image...", "Browse d64...", "Attach unit8...", "Attach unit9...",
        nullptr, nullptr, nullptr, nullptr, nullptr, "Reset machine", nullptr, nullptr,
        "Save snapshot", "Keymapping", "GP2X Joystick in port", "USB Joystick 1 in port",
        "USB Joystick 2 in port", "Frameskip", "Warp mode", "True drive emulation",
        "Virtual devices", "SID engine", "Display scaling", "Display centred", "CPU speed",
        "Exit Vizo",
    };
    for (int i = 0; i < menu_rows; i++) {
        if (fixed[i] != nullptr) {
            option_txt[i] = row_text(fixed[i]);
        }
    }

    // The key mapping screen takes the whole call while it returns 0. Once it is left, the main
    // menu is drawn in the same call.
    if (keymapping) {
        if (keymapping_menu(screen) == 0) {
            return;
        }
        keymapping = false;
    }
    if (pending != pending_t::none && !serve_pending(screen)) {
        return;
    }

    // At most one direction is handled per call. The cursor stops at the first and last row and
    // does not wrap.
    if (input_down) {
        input_down = 0;
        if (menu_cursor < menu_rows - 1) {
            menu_cursor++;
        }
    } else if (input_up) {
        input_up = 0;
        if (menu_cursor > 0) {
            menu_cursor--;
        }
    } else if (input_left) {
        input_left = 0;
        change_row(menu_cursor, -1);
    } else if (input_right) {
        input_right = 0;
        change_row(menu_cursor, 1);
    }
    // Tested apart from the directions: when both flags are set, the cursor moves first and B acts
    // on the new row.
    if (input_b) {
        input_b = 0;
        activate_row(menu_cursor);
    }

    for (int i = 0; i < menu_rows; i++) {
        text(screen, 32, 16 + 8 * i, option_txt[i].c_str(), i == menu_cursor ? menu_hl : menu_bg);
    }
    // Comes after the rows, whose padding would otherwise be drawn over the values.
    draw_values(screen);
}

void menu_reset(void)
{
    // Puts the menu's state back to its starting values and drops any half-finished file request.
    // The hooks and row texts stay, so c64ui_init need not run again.
    menu_cursor = 0;
    clear_pending();
    keymapping = false;
    keymap_cursor = 0;
    cpu_speed = 650;
    centred = 1;
    hwscaling = 0;
    cur_port = 2;
    filereq_reset();
}

int c64ui_init(void)
{
    xoffset_uncentred = 104;
    yoffset_uncentred = 16;
    // The display starts centred, in step with the starting value of centred.
    xoffset = xoffset_centred = 136;
    yoffset = yoffset_centred = 32;
    menu_bg = 1;
    menu_fg = 0;
    menu_hl = 7;
    keytable = c64_keytable;
    keyb = keyb_c64vic;
    // The width is the length of the first keyboard row.
    kb_width = (int)std::string(keyb_c64vic[0]).size();
    kb_height = 8;
    kb_bg = 9;
    kb_fg = 1;
    cursor_bg = 7;
    cursor_fg = 7;
    ui_handle_X = c64_handle_X;
    ui_attach_cart = c64_attach_cart;
    ui_handle_sidengine_resource = c64_sidengine;
    ui_draw_sorvu_string = c64_draw_sorvu_string;
    ui_draw_memory_string = c64_draw_memory_string;
    ui_set_ramblocks = c64_set_ramblocks;
    ui_set_keyarr = c64_set_shift;
    // These are exactly the rows that are null in the fixed table of draw_prefs; a row missing
    // from both would be drawn empty.
    option_txt[4] = row_text("Attach cartridge...");
    option_txt[5] = row_text("Detach cartridge");
    option_txt[6] = row_text("Cartridge freeze");
    option_txt[7] = row_text("Datasette play");
    option_txt[8] = row_text("Datasette stop");
    option_txt[10] = row_text("Datasette record");
    option_txt[11] = row_text("Datasette rew/ff");
    machine_ui_done = 1;
    return 0;
}

void c64ui_shutdown(void)
{
}
