/*
 * ui.cc - the handheld's platform hooks and the per-frame refresh.
 *
 * The emulator calls these hooks; most do nothing here.  The front end
 * itself runs from video_canvas_refresh: copy the 320x240 window into the
 * back buffer, poll the buttons, draw the overlays, flip; SELECT opens the
 * menu, which runs in a main-CPU trap while the machine stands still.
 */
#include "arch/unix/gp2x/ui.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arch/unix/archdep.h"
#include "arch/unix/gp2x/gp2x.h"
#include "arch/unix/gp2x/hw/hw.h"
#include "arch/unix/gp2x/wiz.h"
#include "console.h"
#include "interrupt.h"
#include "lib.h"
#include "main.h"
#include "video/video.h"
#include "vsync.h"

int prefs_open = 0;
int vkeyb_open = 0;
int stats_open = 0;
int input_up = 0, input_down = 0, input_left = 0, input_right = 0;
int input_a = 0, input_b = 0, input_x = 0, input_y = 0, input_select = 0, input_start = 0;
int menu_fg = 0, menu_bg = 1, menu_hl = 7;
int display_width = 320;
int xoffset = 0, yoffset = 0;
int xoffset_centred = 0, yoffset_centred = 0;
int xoffset_uncentred = 0, yoffset_uncentred = 0;
int machine_ui_done = 0;
video_canvas_t *current_canvas = nullptr;
float emu_speed = 0.0f, emu_fps = 0.0f;
int drive8_status = 0, drive9_status = 0;
int drive8_half_track = 0, drive9_half_track = 0;
const char *drive8_image = nullptr;
const char *drive9_image = nullptr;
int tape_counter = 0;

namespace {

console_t *monitor_console = nullptr;

/* The ui_error messages since the last button press, shown over the top
   of the picture (and the menu) until a button is pressed; each message
   starts a line of its own, 40 characters a line, broken at spaces. */
std::vector<std::string> error_texts;
DWORD error_keys = 0;
const size_t error_cols = 40;
const size_t error_lines = 240 / 8;

/* The picture the menu is drawn over: the machine's frame as it stood when
   the menu opened, without the overlays, so that whatever a menu screen or
   a message leaves is gone at the next step. */
std::vector<BYTE> menu_backdrop;

/* A message's lines: each as many whole words as fit, the spaces at a
   break dropped; only a word longer than a line is cut. */
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (text.size() - at > error_cols) {
        size_t end = text.rfind(' ', at + error_cols);
        size_t next = end;
        if (end == std::string::npos || end <= at) {
            end = next = at + error_cols;
        }
        while (end > at && text[end - 1] == ' ') {
            end--;
        }
        lines.push_back(text.substr(at, end - at));
        at = text.find_first_not_of(' ', next);
        if (at == std::string::npos) {
            return lines;
        }
    }
    lines.push_back(text.substr(at));
    return lines;
}

/* A button pressed since the last look puts the messages away. */
void error_poll(void)
{
    DWORD pressed = keys_out & ~error_keys;
    error_keys = keys_out;
    if (pressed != 0) {
        error_texts.clear();
    }
}

void draw_error(BYTE *screen)
{
    int y = 0;
    for (const std::string &text : error_texts) {
        for (std::string &line : lines_of(text)) {
            if (y >= 240) {
                return;
            }
            line.resize(error_cols, ' ');
            draw_ascii_string(screen, display_width, 0, y, line.c_str(), menu_fg, menu_hl);
            y += 8;
        }
    }
}

void keep_menu_backdrop(void)
{
    menu_backdrop.assign(fb0_8bit, fb0_8bit + 320 * 240);
}

/* The scripted or user-requested end: leave through the exit handler. */
void quit_trap(WORD address, void *data)
{
    (void)address;
    (void)data;
    wiz_hw->quit();
    std::exit(0);
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Start-up and shut-down. */

void archdep_ui_init(int argc, char *argv[])
{
    (void)argc;
    (void)argv;
}

int ui_resources_init(void)
{
    return 0;
}

void ui_resources_shutdown(void)
{
}

int ui_cmdline_options_init(void)
{
    return 0;
}

int ui_init(int *argc, char **argv)
{
    (void)argc;
    (void)argv;
    return wiz_init(8, 22025, 16, 1);
}

int ui_init_finish(void)
{
    return 0;
}

void ui_init_finalize(void)
{
    /* The machine's UI set-up, for as long as the machine does not run it. */
    if (!machine_ui_done && !console_mode && !mulo_mode) {
        c64ui_init();
    }
}

void ui_shutdown(void)
{
}

int video_arch_resources_init(void)
{
    return 0;
}

void video_arch_resources_shutdown(void)
{
    wiz_deinit();
}

int video_init_cmdline_options(void)
{
    return 0;
}

int video_init(void)
{
    return 0;
}

void video_shutdown(void)
{
}

void fullscreen_capability(cap_fullscreen_t *cap_fullscreen)
{
    (void)cap_fullscreen;
}

void video_arch_canvas_init(video_canvas_t *canvas)
{
    canvas->video_draw_buffer_callback = nullptr;
}

video_canvas_t *video_canvas_create(video_canvas_t *canvas, unsigned int *width,
                                    unsigned int *height, int mapped)
{
    (void)width;
    (void)height;
    (void)mapped;
    display_width = 320;
    canvas->width = 320;
    canvas->height = 240;
    canvas->depth = 8;
    if (canvas->palette != nullptr) {
        video_canvas_set_palette(canvas, canvas->palette);
    }
    current_canvas = canvas;
    return canvas;
}

int video_canvas_set_palette(video_canvas_t *canvas, palette_t *palette)
{
    (void)canvas;
    if (palette == nullptr) {
        return 0;
    }
    for (unsigned int j = 0; j < palette->num_entries && j < 256; j++) {
        const palette_entry_t &e = palette->entries[j];
        wiz_video_RGB_palette[j].value
            = (WORD)(((e.red / 8) << 11) | ((e.green / 4) << 5) | (e.blue / 8));
        wiz_video_RGB_palette[j].dirty = 1;
    }
    if (fb0_8bit != nullptr) {
        wiz_video_setpalette();
    }
    return 0;
}

void video_canvas_resize(video_canvas_t *canvas, unsigned int width, unsigned int height)
{
    (void)canvas;
    (void)width;
    (void)height;
}

void video_canvas_destroy(video_canvas_t *canvas)
{
    (void)canvas;
}

void video_add_handlers(void)
{
}

/* ------------------------------------------------------------------------ */
/* Per-frame refresh. */

void video_canvas_refresh(video_canvas_t *canvas, unsigned int xs, unsigned int ys,
                          unsigned int xi, unsigned int yi, unsigned int w, unsigned int h)
{
    (void)xs;
    (void)ys;
    (void)xi;
    (void)yi;
    (void)w;
    (void)h;
    if (fb0_8bit == nullptr) {
        return;
    }
    wiz_hw->frame();
    if (canvas->width != 0 && machine_ui_done && canvas->draw_buffer != nullptr
        && canvas->draw_buffer->draw_buffer != nullptr) {
        const draw_buffer_t *db = canvas->draw_buffer;
        unsigned int bw = db->draw_buffer_width;
        unsigned int bh = db->draw_buffer_height;
        unsigned int pitch = db->draw_buffer_pitch != 0 ? db->draw_buffer_pitch : bw;
        if (xoffset_centred == 0) {
            xoffset_centred = xoffset = bw > 320 ? (int)(bw - 320) / 2 : 0;
            yoffset_centred = yoffset = bh > 240 ? (int)(bh - 240) / 2 : 0;
        }
        /* word copy: the column counts in multiples of 4 */
        unsigned int x0 = (unsigned int)(xoffset / 4) * 4;
        unsigned int y0 = yoffset > 0 ? (unsigned int)yoffset : 0;
        /* clamped to the draw buffer */
        unsigned int cols = x0 < bw ? bw - x0 : 0;
        if (cols > 320) {
            cols = 320;
        }
        for (unsigned int r = 0; r < 240; r++) {
            BYTE *dst = fb0_8bit + r * 320;
            if (y0 + r < bh && cols > 0) {
                std::memcpy(dst, db->draw_buffer + (size_t)(y0 + r) * pitch + x0, cols);
                if (cols < 320) {
                    std::memset(dst + cols, 0, 320 - cols);
                }
            } else {
                std::memset(dst, 0, 320);
            }
        }

        gp2x_poll_input();
        error_poll();
        if (prefs_open) {
            keep_menu_backdrop();
        }
        if (stats_open) {
            draw_stats(fb0_8bit);
        }
        if (prefs_open) {
            interrupt_maincpu_trigger_trap(pause_trap, nullptr);
        } else if (vkeyb_open) {
            draw_vkeyb(fb0_8bit);
        }
        draw_error(fb0_8bit);
        wiz_video_flip_single();
    }
    if (wiz_hw->quit_requested()) {
        interrupt_maincpu_trigger_trap(quit_trap, nullptr);
    }
}

void pause_trap(WORD address, void *data)
{
    (void)address;
    (void)data;
    vsync_suspend_speed_eval();
    if (menu_backdrop.empty()) {
        keep_menu_backdrop();
    }
    while (prefs_open) {
        wiz_hw->sleep_us(20000);
        /* scripted input and the run's end count menu steps as frames */
        wiz_hw->frame();
        gp2x_poll_input();
        error_poll();
        std::memcpy(fb0_8bit, menu_backdrop.data(), menu_backdrop.size());
        draw_prefs(fb0_8bit);
        draw_error(fb0_8bit);
        wiz_video_flip_single();
        if (wiz_hw->quit_requested()) {
            quit_trap(address, data);
        }
    }
    menu_backdrop.clear();
}

void ui_error_wait(void)
{
    if (fb0_8bit == nullptr || error_texts.empty()) {
        return;
    }
    std::vector<BYTE> under(fb0_8bit, fb0_8bit + 320 * 240);
    while (!error_texts.empty() && !wiz_hw->quit_requested()) {
        std::memcpy(fb0_8bit, under.data(), under.size());
        draw_error(fb0_8bit);
        wiz_video_flip_single();
        wiz_hw->sleep_us(20000);
        wiz_hw->frame();
        gp2x_poll_input();
        error_poll();
        signals_check();
    }
}

/* Each field has its own columns, so a speed of five digits in warp moves
   nothing: " SSSSS%, FFFfps volVVV drive8 * TT.T ", the star the LED. */
void draw_stats(BYTE *screen)
{
    std::string line(37, ' ');
    auto put = [&line](size_t column, size_t width, const char *format, double value) {
        char field[16];
        std::snprintf(field, sizeof field, format, value);
        line.replace(column, width, std::string(field).substr(0, width));
    };
    auto bounded = [](double v, double max) { return v < 0.0 ? 0.0 : v > max ? max : v; };
    put(1, 6, "%5.0f%%", bounded(emu_speed, 99999.0));
    line[7] = ',';
    put(9, 6, "%3.0ffps", bounded(emu_fps, 999.0));
    put(16, 6, "vol%3.0f", bounded(wiz_volume, 100.0));
    line.replace(23, 6, "drive8");
    put(32, 4, "%4.1f", bounded(drive8_half_track * 0.5, 99.5));
    draw_ascii_string(screen, display_width, 0, 232, line.c_str(), menu_fg, menu_bg);
    draw_ascii_string(screen, display_width, 8 * 30, 232, "*", drive8_status ? 2 : 1, menu_bg);
}

/* ------------------------------------------------------------------------ */
/* Reports and questions. */

void ui_error(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *text = lib_mvsprintf(format, ap);
    va_end(ap);
    std::fprintf(stderr, "ui_error: %s\n", text);
    error_texts.emplace_back(text);
    lib_free(text);
    /* the oldest go when the screen is full */
    size_t lines = 0;
    for (const std::string &t : error_texts) {
        lines += lines_of(t).size();
    }
    while (lines > error_lines && error_texts.size() > 1) {
        lines -= lines_of(error_texts.front()).size();
        error_texts.erase(error_texts.begin());
    }
}

char *ui_error_write(const char *what, const char *name, int err)
{
    char *text = err != 0 ? lib_msprintf("%s `%s': %s.", what, name, std::strerror(err))
                          : lib_msprintf("%s `%s'.", what, name);
    ui_error("%s", text);
    return text;
}

const char *ui_error_shown(void)
{
    static std::string shown;
    shown.clear();
    for (const std::string &t : error_texts) {
        shown += (shown.empty() ? "" : "\n") + t;
    }
    return shown.c_str();
}

ui_jam_action_t ui_jam_dialog(const char *format, ...)
{
    (void)format;
    return UI_JAM_NONE;
}

int ui_extend_image_dialog(void)
{
    return 1;
}

char *ui_get_file(const char *format, ...)
{
    (void)format;
    return nullptr;
}

void ui_display_speed(float speed, float frame_rate, int warp_enabled)
{
    (void)warp_enabled;
    emu_speed = speed;
    emu_fps = frame_rate;
}

void ui_display_drive_led(int drive, unsigned int pwm1, unsigned int pwm2)
{
    int v = (pwm1 > 100 ? 1 : 0) + 2 * (pwm2 > 100 ? 1 : 0);
    if (drive == 0) {
        drive8_status = v;
    } else if (drive == 1) {
        drive9_status = v;
    }
}

void ui_display_drive_track(unsigned int drive, unsigned int drive_base, unsigned int half_track)
{
    (void)drive_base;
    if (drive == 0) {
        drive8_half_track = (int)half_track;
    } else if (drive == 1) {
        drive9_half_track = (int)half_track;
    }
}

/* The display keeps its own copy: the caller's name may go away. */
void ui_display_drive_current_image(unsigned int drive, const char *image)
{
    static std::string names[2];
    if (drive > 1) {
        return;
    }
    names[drive] = image != nullptr ? image : "";
    const char *shown = names[drive].empty() ? nullptr : names[drive].c_str();
    (drive == 0 ? drive8_image : drive9_image) = shown;
}

void ui_update_menus(void)
{
}

void ui_display_tape_current_image(const char *image)
{
    (void)image;
}

void ui_display_tape_counter(int counter)
{
    tape_counter = counter;
}

void ui_display_tape_motor_status(int motor)
{
    (void)motor;
}

void ui_display_tape_control_status(int control)
{
    (void)control;
}

void ui_set_tape_status(int tape_status)
{
    (void)tape_status;
}

void ui_display_recording(int recording_status)
{
    (void)recording_status;
}

void ui_display_playback(int playback_status, char *version)
{
    (void)playback_status;
    (void)version;
}

void ui_display_joyport(BYTE *joyport)
{
    (void)joyport;
}

void ui_display_event_time(unsigned int current, unsigned int total)
{
    (void)current;
    (void)total;
}

void ui_display_volume(int vol)
{
    (void)vol;
}

void ui_enable_drive_status(int state, int *drive_led_color)
{
    (void)state;
    (void)drive_led_color;
}

void ui_check_mouse_cursor(void)
{
}

/* Per-frame event pump: the safe point where a pending SIGINT or SIGTERM
   ends the program. */
void ui_dispatch_events(void)
{
    signals_check();
    /* A tune run draws nothing, so its frames count here. */
    if (mulo_mode && !console_mode) {
        wiz_hw->frame();
        if (wiz_hw->quit_requested()) {
            interrupt_maincpu_trigger_trap(quit_trap, nullptr);
        }
    }
}

void _ui_menu_radio_helper(void)
{
}

int joy_arch_init(void)
{
    return 0;
}

void ui_cmdline_show_help(unsigned int num_options, cmdline_option_ram_t *options, void *userparam)
{
    (void)userparam;
    std::printf("\nAvailable command-line options:\n\n");
    for (unsigned int i = 0; i < num_options; i++) {
        int n = static_cast<int>(i);
        std::fputs(cmdline_options_get_name(n), stdout);
        const char *param = cmdline_options_get_param(n);
        if (options[i].need_arg && param != nullptr) {
            std::printf(" %s", param);
        }
        const char *desc = cmdline_options_get_description(n);
        std::printf("\n\t%s\n", desc != nullptr ? desc : "");
    }
    std::putchar('\n');
}

/* ------------------------------------------------------------------------ */
/* Monitor console. */

console_t *uimon_window_open(void)
{
    monitor_console = console_open("Monitor");
    return monitor_console;
}

console_t *uimon_window_resume(void)
{
    return uimon_window_open();
}

void uimon_window_close(void)
{
    if (monitor_console != nullptr) {
        console_close(monitor_console);
        monitor_console = nullptr;
    }
    ui_check_mouse_cursor();
}

void uimon_window_suspend(void)
{
    uimon_window_close();
}

char *uimon_get_in(char **command_line, const char *prompt)
{
    (void)command_line;
    return console_in(monitor_console, prompt);
}

int uimon_out(const char *buffer)
{
    if (monitor_console != nullptr) {
        console_out(monitor_console, "%s", buffer);
    }
    return 0;
}

void uimon_notify_change(void)
{
}

void uimon_set_interface(struct monitor_interface_s **monitor_interface_init, int count)
{
    (void)monitor_interface_init;
    (void)count;
}
