/*
 * vicii-resources.cc - VIC-II settings, command-line options, capability
 * record and colour models.
 */
#include <cstring>

#include "cmdline.h"
#include "vicii/vicii-machine.h"
#include "raster/raster.h"
#include "resources.h"
#include "vicii/vicii.h"
#include "vicii/viciitypes.h"
#include "video/video.h"

// Keeps the VIC-II settings in one global record and ties them to the resource system, the command
// line, the machine timing and the palette. The resource setters store a value in vicii_resources
// and pass the change on where something depends on it. The on/off options reach those setters by
// naming a resource, while the border option has its own function that writes the record directly.
// vicii_resources_init has to run before vicii_cmdline_options_init, because it sets the
// vicii.video_chip_cap pointer that the latter hands to the raster options.
vicii_resources_t vicii_resources;

// Needs static storage, because vicii.video_chip_cap keeps pointing at this record after
// vicii_resources_init returns.
static video_chip_cap_t video_chip_cap;

/* Colour models: luminance, colour angle in degrees, chroma direction. */
static video_cbm_color_t vicii_colors[16] = {
    { 0.0f, -45.0f, 0, "Black" },
    { 256.0f, 157.5f, 0, "White" },
    { 74.0f, 112.5f, 1, "Red" },
    { 163.0f, 112.5f, -1, "Cyan" },
    { 92.0f, -135.0f, -1, "Purple" },
    { 128.0f, -135.0f, 1, "Green" },
    { 56.0f, 0.0f, 1, "Blue" },
    { 199.0f, 0.0f, -1, "Yellow" },
    { 92.0f, -45.0f, -1, "Orange" },
    { 56.0f, 157.5f, 1, "Brown" },
    { 128.0f, 112.5f, 1, "Light Red" },
    { 74.0f, 112.5f, 0, "Dark Grey" },
    { 117.0f, -135.0f, 0, "Medium Grey" },
    { 199.0f, -135.0f, 1, "Light Green" },
    { 117.0f, 0.0f, 1, "Light Blue" },
    { 163.0f, 0.0f, 0, "Light Grey" },
};

// Angles and directions equal those of the table above; only luminances differ. The 16 colours
// share five levels here (0, 56, 128, 191, 256) against nine above, so Red, Blue, Brown and Dark
// Grey all sit at 56.
static video_cbm_color_t vicii_colors_old[16] = {
    { 0.0f, -45.0f, 0, "Black" },
    { 256.0f, 157.5f, 0, "White" },
    { 56.0f, 112.5f, 1, "Red" },
    { 191.0f, 112.5f, -1, "Cyan" },
    { 128.0f, -135.0f, -1, "Purple" },
    { 128.0f, -135.0f, 1, "Green" },
    { 56.0f, 0.0f, 1, "Blue" },
    { 191.0f, 0.0f, -1, "Yellow" },
    { 128.0f, -45.0f, -1, "Orange" },
    { 56.0f, 157.5f, 1, "Brown" },
    { 128.0f, 112.5f, 1, "Light Red" },
    { 56.0f, 112.5f, 0, "Dark Grey" },
    { 128.0f, -135.0f, 0, "Medium Grey" },
    { 191.0f, -135.0f, 1, "Light Green" },
    { 128.0f, 0.0f, 1, "Light Blue" },
    { 191.0f, 0.0f, 0, "Light Grey" },
};

// The count has to match the length of the colour array. Both records carry the same last two
// values, so switching between them changes nothing but the luminances.
static video_cbm_palette_t vicii_palette = { 16, vicii_colors, 48.0f, -4.5f };
static video_cbm_palette_t vicii_palette_old = { 16, vicii_colors_old, 48.0f, -4.5f };

// Picks the table by the current new_luminances flag, so a caller that wants the other table must
// change the flag first. A negative result means the palette update failed.
int vicii_color_update_palette(struct video_canvas_s *canvas)
{
    video_color_palette_internal(canvas, vicii_resources.new_luminances ? &vicii_palette
                                                                        : &vicii_palette_old);
    return video_color_update_palette(canvas);
}

/* ------------------------------------------------------------------ */
/* Settings */

static int current_video_standard(void)
{
    int standard;
    if (resources_get_int("MachineVideoStandard", &standard) < 0) {
        // A failed lookup may leave the variable unset, so it gets a definite value here.
        standard = -1;
    }
    return standard;
}

static int set_border_mode(int value, void *param)
{
    (void)param;
    int standard = current_video_standard();
    // Setting the mode that is already active does not trigger a timing change.
    if (vicii_resources.border_mode != value) {
        vicii_resources.border_mode = value;
        // The mode travels above the video standard in a single integer, from bit 12 up. Standard
        // 1 with mode 2 gives 1 ^ 0x2000 = 0x2001. The XOR acts as an OR as long as the standard
        // stays below bit 12.
        machine_change_timing(standard ^ (value << 12));
    }
    return 0;
}

static int set_sprite_sprite_collisions_enabled(int value, void *param)
{
    (void)param;
    // Nothing is derived from the collision switches, so storing the value is enough.
    vicii_resources.sprite_sprite_collisions_enabled = value;
    return 0;
}

static int set_sprite_background_collisions_enabled(int value, void *param)
{
    (void)param;
    vicii_resources.sprite_background_collisions_enabled = value;
    return 0;
}

// Stores the flag before updating, since vicii_color_update_palette reads it to choose the table.
// If the update fails, the old flag comes back and the resource call reports the failure.
static int set_new_luminances(int value, void *param)
{
    (void)param;
    int old = vicii_resources.new_luminances;
    vicii_resources.new_luminances = value;
    if (vicii_color_update_palette(vicii.raster.canvas) < 0) {
        /* the canvas keeps the palette it shows, and its table */
        vicii_resources.new_luminances = old;
        // Only the table selection is undone; the update that has just failed is not tried again.
        video_color_palette_internal(vicii.raster.canvas, old ? &vicii_palette : &vicii_palette_old);
        return -1;
    }
    return 0;
}

// The border mode and the collision switches affect the emulation and are marked RES_EVENT_SAME,
// while the luminances only affect the display and are marked RES_EVENT_NO. The entry with a NULL
// name ends the list and must stay last.
static const resource_int_t resources_int[] = {
    { "VICIIBorderMode", VICII_BORDER_MODE_NORMAL, RES_EVENT_SAME, NULL,
      &vicii_resources.border_mode, set_border_mode, NULL },
    { "VICIICheckSsColl", 1, RES_EVENT_SAME, NULL,
      &vicii_resources.sprite_sprite_collisions_enabled, set_sprite_sprite_collisions_enabled,
      NULL },
    { "VICIICheckSbColl", 1, RES_EVENT_SAME, NULL,
      &vicii_resources.sprite_background_collisions_enabled,
      set_sprite_background_collisions_enabled, NULL },
    { "VICIINewLuminances", 1, RES_EVENT_NO, NULL, &vicii_resources.new_luminances,
      set_new_luminances, NULL },
    { NULL, 0, RES_EVENT_NO, NULL, NULL, NULL, NULL }
};

int vicii_resources_init(void)
{
    // The capability record is filled completely before its address is given to the raster code
    // below.
    video_chip_cap.dsize_allowed = 1;
    video_chip_cap.dsize_default = 0;
    video_chip_cap.dsize_limit_width = 0;
    video_chip_cap.dsize_limit_height = 0;
    video_chip_cap.dscan_allowed = 1;
    video_chip_cap.hwscale_allowed = 1;
    video_chip_cap.scale2x_allowed = 1;
    video_chip_cap.internal_palette_allowed = 1;
    video_chip_cap.palemulation_allowed = 1;
    video_chip_cap.double_buffering_allowed = 0;
    video_chip_cap.external_palette_name = "default";
    video_chip_cap.single_mode.sizex = 1;
    video_chip_cap.single_mode.sizey = 1;
    video_chip_cap.single_mode.rmode = 1;
    video_chip_cap.double_mode.sizex = 2;
    video_chip_cap.double_mode.sizey = 2;
    video_chip_cap.double_mode.rmode = 2;
    fullscreen_capability(&video_chip_cap.fullscreen);

    // Also read later by vicii_cmdline_options_init, which would otherwise pass on an unset
    // pointer.
    vicii.video_chip_cap = &video_chip_cap;

    // A failure here returns before the VIC-II's own resources are registered.
    if (raster_resources_chip_init("VICII", &vicii.raster, &video_chip_cap) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

/* ------------------------------------------------------------------ */
/* Options */

static int border_set_func(const char *value, void *extra_param)
{
    (void)extra_param;
    /* the number or the name of the mode, nothing else */
    static const char *const modes[3][2] = { { "0", "normal" }, { "1", "full" }, { "2", "debug" } };
    // Stays -1 unless a spelling matches exactly: "2" and "debug" both give 2, while "Full" or
    // "01" is refused. A NULL value skips the loop and is refused as well.
    int mode = -1;
    for (int m = 0; m < 3 && value != NULL; m++) {
        if (strcmp(value, modes[m][0]) == 0 || strcmp(value, modes[m][1]) == 0) {
            mode = m;
        }
    }
    if (mode < 0) {
        return -1;
    }
    // Bypasses set_border_mode, so the timing change below also runs when the mode stays the same.
    // "full" sends the standard with 1 << 12 = 0x1000 mixed in.
    vicii_resources.border_mode = mode;
    machine_change_timing(current_video_standard() ^ (mode << 12));
    return 0;
}

// Fills the last six fields of an option entry, so that each entry spells out only its parameter
// text and its description.
#define OPT_TEXT(param, desc) 0, 0, 65537, 65537, param, desc

// The number after the action tells how many arguments the option takes. With 0 the entry carries
// the value itself, 1 for the "-" form and 0 for the "+" form; with 1 the value comes from the
// command line and the field is NULL. The NULL name ends the list.
static const cmdline_option_t cmdline_options[] = {
    { "-VICIIborders", CALL_FUNCTION, 1, border_set_func, NULL, "VICIIBorderMode", NULL,
      OPT_TEXT("<mode>", "Set VIC-II border display mode (0: normal, 1: full, 2: debug)") },
    { "-VICIIchecksb", SET_RESOURCE, 0, NULL, NULL, "VICIICheckSbColl", (resource_value_t)1,
      OPT_TEXT(NULL, "Enable sprite-background collision registers") },
    { "+VICIIchecksb", SET_RESOURCE, 0, NULL, NULL, "VICIICheckSbColl", (resource_value_t)0,
      OPT_TEXT(NULL, "Disable sprite-background collision registers") },
    { "-VICIIcheckss", SET_RESOURCE, 0, NULL, NULL, "VICIICheckSsColl", (resource_value_t)1,
      OPT_TEXT(NULL, "Enable sprite-sprite collision registers") },
    { "+VICIIcheckss", SET_RESOURCE, 0, NULL, NULL, "VICIICheckSsColl", (resource_value_t)0,
      OPT_TEXT(NULL, "Disable sprite-sprite collision registers") },
    { "-newluminance", SET_RESOURCE, 0, NULL, NULL, "VICIINewLuminances", (resource_value_t)1,
      OPT_TEXT(NULL, "Use new luminances") },
    { "+newluminance", SET_RESOURCE, 0, NULL, NULL, "VICIINewLuminances", (resource_value_t)0,
      OPT_TEXT(NULL, "Use old luminances") },
    { "-saturation", SET_RESOURCE, 1, NULL, NULL, "ColorSaturation", NULL,
      OPT_TEXT("<0-2000>", "Set saturation of internal calculated palette [1000]") },
    { "-contrast", SET_RESOURCE, 1, NULL, NULL, "ColorContrast", NULL,
      OPT_TEXT("<0-2000>", "Set contrast of internal calculated palette [1100]") },
    { "-brightness", SET_RESOURCE, 1, NULL, NULL, "ColorBrightness", NULL,
      OPT_TEXT("<0-2000>", "Set brightness of internal calculated palette [1100]") },
    { "-gamma", SET_RESOURCE, 1, NULL, NULL, "ColorGamma", NULL,
      OPT_TEXT("<0-2000>", "Set gamma of internal calculated palette [900]") },
    { "-tint", SET_RESOURCE, 1, NULL, NULL, "ColorTint", NULL,
      OPT_TEXT("<0-2000>", "Set tint of internal calculated palette [1000]") },
    { "-oddlinesphase", SET_RESOURCE, 1, NULL, NULL, "PALOddLinePhase", NULL,
      OPT_TEXT("<0-2000>", "Set phase for color carrier in odd lines [1250]") },
    { "-oddlinesoffset", SET_RESOURCE, 1, NULL, NULL, "PALOddLineOffset", NULL,
      OPT_TEXT("<0-2000>", "Set phase offset for color carrier in odd lines [750]") },
    { NULL, SET_RESOURCE, 0, NULL, NULL, NULL, NULL, OPT_TEXT(NULL, NULL) }
};

// Needs the capability pointer from vicii_resources_init. If the raster options fail, the VIC-II
// options are not registered.
int vicii_cmdline_options_init(void)
{
    if (raster_cmdline_options_chip_init("VICII", vicii.video_chip_cap) < 0) {
        return -1;
    }
    return cmdline_register_options(cmdline_options);
}

/* Empty hooks of the family member with a blitter and a DMA unit. */
int blitter_on_irq;
int dma_on_irq;
int dtvclockneg;

void c64dtvdma_trigger_dma(void)
{
}

void c64dtvblitter_trigger_blitter(void)
{
}
