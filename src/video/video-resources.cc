/*
 * video-resources.cc - per-chip video settings and options generated from
 * the chip's capability record, and the machine-wide colour settings.
 */
#include <cstdint>

#include "cmdline.h"
#include "lib.h"
#include "log.h"
#include "resources.h"
#include "util.h"
#include "video/video.h"
#include "video/video-internal.h"

// Registers the colour, PAL and per-chip display settings and carries out their changes. A setter
// stores the new value, then has the palette, viewport or picture brought up to date; the colour
// and palette setters put the old value back and return -1 when the palette cannot be rebuilt.
// video_resources_chip_init fills the canvas's configuration and registers what the capability
// record allows, and video_cmdline_options_chip_init adds options under the same conditions, so
// both need the same record and chip name. The registered settings point into the configuration,
// which in turn points to the record, so both must stay alive while the settings are in use.
video_resources_t video_resources;
// One flag for the whole program, not one per canvas. It is consulted when a chip's HwScale goes
// from off to on.
int hwscale_possible = 0;

/* ---- Colour and PAL-emulation settings ---- */

static int clamp_value(int v, int hi)
{
    // Out-of-range input is pulled to the nearest bound instead of being refused: with hi = 2000,
    // 2500 becomes 2000 and -5 becomes 0.
    return v < 0 ? 0 : (v > hi ? hi : v);
}

// The setter signature has no room for a field or a limit, so both are template arguments and each
// table row gets its own instance. A new setting in thousandths needs just a field and a row.
template <int video_resources_t::*Field, int Max>
static int set_color_value(int val, void *param)
{
    (void)param;
    /* a palette that cannot be made keeps the value and the palette shown */
    int old = video_resources.*Field;
    // Stored before the rebuild because video_color_update_palette is given the canvas and not the
    // new value. Setting 2500 with Max = 2000 stores 2000, and a failed rebuild restores what was
    // there before.
    video_resources.*Field = clamp_value(val, Max);
    if (video_color_update_palette(video_current_canvas) < 0) {
        video_resources.*Field = old;
        return -1;
    }
    return 0;
}

// Works like set_color_value but without the clamp, so the value is stored exactly as given.
static int set_delayloop_emulation(int val, void *param)
{
    (void)param;
    int old = video_resources.delayloop_emulation;
    video_resources.delayloop_emulation = val;
    if (video_color_update_palette(video_current_canvas) < 0) {
        video_resources.delayloop_emulation = old;
        return -1;
    }
    return 0;
}

// In each row the field whose address is given must also be the one named in the setter's template
// argument; otherwise the setting would be read from one field and written to another. The row
// with the null name ends the table.
static const resource_int_t resources_pal[] = {
    { "ColorSaturation", 1000, RES_EVENT_NO, nullptr, &video_resources.color_saturation,
      set_color_value<&video_resources_t::color_saturation, 2000>, nullptr },
    { "ColorContrast", 1000, RES_EVENT_NO, nullptr, &video_resources.color_contrast,
      set_color_value<&video_resources_t::color_contrast, 2000>, nullptr },
    { "ColorBrightness", 1000, RES_EVENT_NO, nullptr, &video_resources.color_brightness,
      set_color_value<&video_resources_t::color_brightness, 2000>, nullptr },
    { "ColorGamma", 880, RES_EVENT_NO, nullptr, &video_resources.color_gamma,
      set_color_value<&video_resources_t::color_gamma, 2000>, nullptr },
    { "ColorTint", 1000, RES_EVENT_NO, nullptr, &video_resources.color_tint,
      set_color_value<&video_resources_t::color_tint, 2000>, nullptr },
    { "PALEmulation", 0, RES_EVENT_NO, nullptr, &video_resources.delayloop_emulation,
      set_delayloop_emulation, nullptr },
    { "PALScanLineShade", 667, RES_EVENT_NO, nullptr, &video_resources.pal_scanlineshade,
      set_color_value<&video_resources_t::pal_scanlineshade, 1000>, nullptr },
    { "PALBlur", 500, RES_EVENT_NO, nullptr, &video_resources.pal_blur,
      set_color_value<&video_resources_t::pal_blur, 1000>, nullptr },
    { "PALOddLinePhase", 1250, RES_EVENT_NO, nullptr, &video_resources.pal_oddlines_phase,
      set_color_value<&video_resources_t::pal_oddlines_phase, 2000>, nullptr },
    { "PALOddLineOffset", 750, RES_EVENT_NO, nullptr, &video_resources.pal_oddlines_offset,
      set_color_value<&video_resources_t::pal_oddlines_offset, 2000>, nullptr },
    { nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr }
};

int video_resources_pal_init(void)
{
    return resources_register_int(resources_pal);
}

int video_resources_init(void)
{
    return video_arch_resources_init();
}

void video_resources_shutdown(void)
{
    video_arch_resources_shutdown();
}

// Resets the render mode, the double-scan flag and the 256 output colours. Other fields keep what
// they held, so the caller must have initialised the structure by other means.
void video_render_initconfig(video_render_config_t *config)
{
    config->rendermode = VIDEO_RENDER_NULL;
    config->doublescan = 0;
    for (int i = 0; i < 256; i++) {
        config->color_tables.physical_colors[i] = 0;
    }
}

/* ---- Per-chip settings; the setter parameter is the canvas ---- */

static int set_double_scan_enabled(int val, void *param)
{
    video_canvas_t *canvas = (video_canvas_t *)param;
    canvas->videoconfig->doublescan = val;
    // Settings can be applied before the canvas is ready. Until then the value is just stored, and
    // the picture is redrawn only for an initialised canvas.
    if (canvas->initialized) {
        video_canvas_refresh_all(canvas);
    }
    return 0;
}

static int set_scale2x_enabled(int val, void *param)
{
    video_canvas_t *canvas = (video_canvas_t *)param;
    canvas->videoconfig->scale2x = val;
    if (canvas->initialized) {
        video_canvas_refresh_all(canvas);
    }
    return 0;
}

static int set_hwscale_enabled(int val, void *param)
{
    video_canvas_t *canvas = (video_canvas_t *)param;
    // Refuses just the step from off to on while hwscale_possible is 0. The refusal leaves hwscale
    // at 0 and still returns 0, so the caller sees success. A canvas with scaling already on
    // passes this test whatever the flag says.
    if (val && !canvas->videoconfig->hwscale && !hwscale_possible) {
        log_message(LOG_PLAIN, "HW scale not available, forcing to disabled");
        return 0;
    }
    canvas->videoconfig->hwscale = val;
    if (canvas->initialized) {
        video_viewport_resize(canvas);
        video_color_update_palette(canvas);
    }
    return 0;
}

// Changes the flag alone: canvases that already scale keep doing so, and the new value counts at
// the next attempt to turn HwScale on.
static int set_hwscale_possible(int val, void *param)
{
    (void)param;
    hwscale_possible = val;
    return 0;
}

// Turns the requested size into what the chip and the current canvas allow. val picks the single
// or double mode of the capability record, the limits then decide about width and height
// separately, and the viewport is resized if the outcome differs from before. Calling it again
// with the same val is meaningful, because the canvas size may have changed and the limits are
// tested anew.
static int set_double_size_enabled(int val, void *param)
{
    video_canvas_t *canvas = (video_canvas_t *)param;
    video_render_config_t *config = canvas->videoconfig;
    const video_chip_cap_t *cap = config->cap;
    const cap_render_t *mode = val ? &cap->double_mode : &cap->single_mode;
    unsigned int cw = canvas->draw_buffer->canvas_width;
    unsigned int ch = canvas->draw_buffer->canvas_height;
    int old_x = config->doublesizex, old_y = config->doublesizey;

    config->rendermode = (int)mode->rmode;
    // Width doubles if the mode asks for it and the canvas fits the limit. With sizex = 2 and a
    // limit of 400, a width of 384 gives 1 and a width of 800 gives 0. A limit of 0 means no
    // limit; with a limit set, a width of 0 counts as not fitting.
    config->doublesizex = (mode->sizex > 1
                           && (cap->dsize_limit_width == 0
                               || (cw != 0 && cw <= cap->dsize_limit_width))) ? 1 : 0;
    config->doublesizey = (mode->sizey > 1
                           && (cap->dsize_limit_height == 0
                               || (ch != 0 && ch <= cap->dsize_limit_height))) ? 1 : 0;
    // The 2X2 renderer needs a doubled width. When the limit has denied that, the mode drops to
    // 1X2 if the height is still doubled and to 1X1 if it is not.
    if (config->rendermode == VIDEO_RENDER_RGB_2X2 && config->doublesizex == 0) {
        config->rendermode = config->doublesizey ? VIDEO_RENDER_RGB_1X2 : VIDEO_RENDER_RGB_1X1;
    }
    // Resizes only on a real change and only when the canvas is initialised and its viewport has
    // updates enabled, so repeating a setting costs no resize.
    if ((val != config->double_size_enabled || old_x != config->doublesizex
         || old_y != config->doublesizey)
        && canvas->initialized && canvas->viewport->update_canvas > 0) {
        video_viewport_resize(canvas);
    }
    // Written last because the test above compares val with the previous request.
    config->double_size_enabled = val;
    return 0;
}

// The lambda runs the palette rebuild as part of the string change, so its result decides whether
// the new name stays.
static int set_palette_file_name(const char *val, void *param)
{
    video_canvas_t *canvas = (video_canvas_t *)param;
    /* a palette file that does not load keeps the name and the palette shown */
    return util_string_set_taken(&canvas->videoconfig->external_palette_name, val,
                                 [canvas] { return video_color_update_palette(canvas); });
}

static int set_ext_palette(int val, void *param)
{
    video_canvas_t *canvas = (video_canvas_t *)param;
    int old = canvas->videoconfig->external_palette;
    // Switched before the rebuild, so that the rebuild sees the new source; old brings the
    // previous source back if it fails.
    canvas->videoconfig->external_palette = val;
    if (video_color_update_palette(canvas) < 0) {
        canvas->videoconfig->external_palette = old;
        return -1;
    }
    return 0;
}

static int set_double_buffer_enabled(int val, void *param)
{
    video_canvas_t *canvas = (video_canvas_t *)param;
    canvas->videoconfig->double_buffer = val;
    return 0;
}

// Registers a single integer setting whose name is the chip name followed by the suffix: "CHIP"
// and "HwScale" give "CHIPHwScale". A null chipname gives the bare suffix, for settings shared by
// all chips. ptr must stay valid after the call, unlike the local table.
static int register_int(const char *chipname, const char *suffix, int factory, int *ptr,
                        resource_set_func_int_t *setter, void *param)
{
    char *name = chipname != nullptr ? util_concat(chipname, suffix, nullptr) : lib_stralloc(suffix);
    resource_int_t table[2] = {
        { name, factory, RES_EVENT_NO, nullptr, ptr, setter, param },
        { nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr }
    };
    int rc = resources_register_int(table);
    // The name is released on success and on failure alike, once registration has returned.
    lib_free(name);
    return rc < 0 ? -1 : 0;
}

// Reads *canvas once and does not replace it. The canvas must already have its videoconfig.
// Returns -1 at the first registration that fails and 0 otherwise.
int video_resources_chip_init(const char *chipname, video_canvas_t **canvas,
                              video_chip_cap_t *video_chip_cap)
{
    video_canvas_t *c = *canvas;
    video_render_config_t *config = c->videoconfig;

    // Must come first: it sets the render mode to VIDEO_RENDER_NULL, which the next assignment
    // replaces with the chip's single-size mode.
    video_render_initconfig(config);
    config->rendermode = (int)video_chip_cap->single_mode.rmode;
    // Set before anything is registered, because set_double_size_enabled reads the record through
    // this pointer.
    config->cap = video_chip_cap;
    config->doublesizex = video_chip_cap->single_mode.sizex > 1 ? 1 : 0;
    config->doublesizey = video_chip_cap->single_mode.sizey > 1 ? 1 : 0;

    if (video_chip_cap->dscan_allowed
        && register_int(chipname, "DoubleScan", 1, &config->doublescan, set_double_scan_enabled, c) < 0) {
        return -1;
    }
    if (video_chip_cap->hwscale_allowed
        && register_int(chipname, "HwScale", 0, &config->hwscale, set_hwscale_enabled, c) < 0) {
        return -1;
    }
    // No chip name here, since the variable behind this setting is shared and not part of one
    // canvas.
    if (register_int(nullptr, "HwScalePossible", 0, &hwscale_possible, set_hwscale_possible, c) < 0) {
        return -1;
    }
    if (video_chip_cap->scale2x_allowed
        && register_int(chipname, "Scale2x", 0, &config->scale2x, set_scale2x_enabled, c) < 0) {
        return -1;
    }
    if (video_chip_cap->dsize_allowed
        && register_int(chipname, "DoubleSize", (int)video_chip_cap->dsize_default,
                        &config->double_size_enabled, set_double_size_enabled, c) < 0) {
        return -1;
    }
    /* No fullscreen devices exist on this platform (device_num stays 0). */

    {
        // Built by hand because register_int handles integers only. The default file name comes
        // from the capability record.
        char *name = util_concat(chipname, "PaletteFile", nullptr);
        resource_string_t table[2] = {
            { name, video_chip_cap->external_palette_name, RES_EVENT_NO, nullptr,
              &config->external_palette_name, set_palette_file_name, c },
            { nullptr, nullptr, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr }
        };
        int rc = resources_register_string(table);
        lib_free(name);
        if (rc < 0) {
            return -1;
        }
    }
    if (video_chip_cap->internal_palette_allowed) {
        if (register_int(chipname, "ExternalPalette", 0, &config->external_palette,
                         set_ext_palette, c) < 0) {
            return -1;
        }
    } else {
        // Without an internal palette there is nothing to choose, so no setting is registered and
        // the external source is fixed.
        config->external_palette = 1;
    }
    if (video_chip_cap->double_buffering_allowed
        && register_int(chipname, "DoubleBuffer", 0, &config->double_buffer,
                        set_double_buffer_enabled, c) < 0) {
        return -1;
    }
    return 0;
}

// Frees the two strings that the configuration owns and clears the pointers, so that no stale
// address is left behind. The configuration itself is not freed.
void video_resources_chip_shutdown(video_canvas_t *canvas)
{
    lib_free(canvas->videoconfig->external_palette_name);
    canvas->videoconfig->external_palette_name = nullptr;
    lib_free(canvas->videoconfig->fullscreen_device);
    canvas->videoconfig->fullscreen_device = nullptr;
}

/* ---- Per-chip options ---- */

struct option_row {
    // The option name is prefix, chip name and suffix joined; resource_suffix after the chip name
    // gives the setting it changes.
    const char *prefix;
    const char *suffix;
    const char *resource_suffix;
    // Wide enough to be carried in the pointer-typed resource_value. Rows that take an argument
    // leave it at 0.
    intptr_t value;
    int need_arg;
    const char *param_name;
    const char *description;
};

// n may be at most 3: names and resources have three slots, and table has a fourth for the end
// marker.
static int register_option_group(const char *chipname, const option_row *rows, int n)
{
    cmdline_option_t table[4];
    char *names[3], *resources[3];
    for (int i = 0; i < n; i++) {
        // For chip "X", the row "-", "dsize", "DoubleSize" yields the option "-Xdsize", which sets
        // "XDoubleSize".
        names[i] = util_concat(rows[i].prefix, chipname, rows[i].suffix, nullptr);
        resources[i] = util_concat(chipname, rows[i].resource_suffix, nullptr);
        cmdline_option_t o = {};
        o.name = names[i];
        o.type = SET_RESOURCE;
        o.need_arg = rows[i].need_arg;
        o.set_func = nullptr;
        o.extra_param = nullptr;
        o.resource_name = resources[i];
        o.resource_value = (void *)rows[i].value;
        o.use_param_name_id = 0;
        o.use_description_id = 0;
        o.param_name_trans = 65537;
        o.description_trans = 65537;
        o.param_name = rows[i].param_name;
        o.description = rows[i].description;
        table[i] = o;
    }
    // The zeroed entry has a null name and ends the list.
    table[n] = cmdline_option_t{};
    int rc = cmdline_register_options(table);
    for (int i = 0; i < n; i++) {
        lib_free(names[i]);
        lib_free(resources[i]);
    }
    return rc < 0 ? -1 : 0;
}

// Each test repeats the one in video_resources_chip_init, so that no option is offered for a
// setting that was not registered.
int video_cmdline_options_chip_init(const char *chipname, video_chip_cap_t *video_chip_cap)
{
    static const option_row size_rows[] = {
        { "-", "dsize", "DoubleSize", 1, 0, nullptr, "Enable double size" },
        { "+", "dsize", "DoubleSize", 0, 0, nullptr, "Disable double size" },
    };
    static const option_row scan_rows[] = {
        { "-", "dscan", "DoubleScan", 1, 0, nullptr, "Enable double scan" },
        { "+", "dscan", "DoubleScan", 0, 0, nullptr, "Disable double scan" },
    };
    static const option_row hwscale_rows[] = {
        { "-", "hwscale", "HwScale", 1, 0, nullptr, "Enable hardware scaling" },
        { "+", "hwscale", "HwScale", 0, 0, nullptr, "Disable hardware scaling" },
    };
    static const option_row scale2x_rows[] = {
        { "-", "scale2x", "Scale2x", 1, 0, nullptr, "Enable Scale2x" },
        { "+", "scale2x", "Scale2x", 0, 0, nullptr, "Disable Scale2x" },
    };
    // Both options start with "-", since they choose between two sources instead of switching one
    // feature on and off.
    static const option_row palsource_rows[] = {
        { "-", "intpal", "ExternalPalette", 0, 0, nullptr, "Use an internal calculated palette" },
        { "-", "extpal", "ExternalPalette", 1, 0, nullptr, "Use an external palette (file)" },
    };
    static const option_row palfile_rows[] = {
        { "-", "palette", "PaletteFile", 0, 1, "<name>", "Specify name of file of external palette" },
    };

    if (video_chip_cap->dsize_allowed && register_option_group(chipname, size_rows, 2) < 0) {
        return -1;
    }
    if (video_chip_cap->dscan_allowed && register_option_group(chipname, scan_rows, 2) < 0) {
        return -1;
    }
    if (video_chip_cap->hwscale_allowed && register_option_group(chipname, hwscale_rows, 2) < 0) {
        return -1;
    }
    if (video_chip_cap->scale2x_allowed && register_option_group(chipname, scale2x_rows, 2) < 0) {
        return -1;
    }
    if (video_chip_cap->internal_palette_allowed
        && register_option_group(chipname, palsource_rows, 2) < 0) {
        return -1;
    }
    // Added unconditionally, as the PaletteFile setting is registered for chips with and without
    // an internal palette.
    if (register_option_group(chipname, palfile_rows, 1) < 0) {
        return -1;
    }
    return 0;
}
