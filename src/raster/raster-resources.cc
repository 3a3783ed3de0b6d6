/*
 * raster-resources.cc - the per-chip video-cache setting and its options.
 */
#include <cstdint>

#include "cmdline.h"
#include "lib.h"
#include "raster/raster.h"
#include "resources.h"
#include "util.h"
#include "video/video.h"

// Registers a video chip's line cache setting as an integer resource and as a pair of command line
// switches, and hands a changed value on to the raster engine. The init function hangs a small
// record on the raster; the setter later receives that record as its parameter, which is how it
// finds the raster to update. Shutdown frees the record again, and raster_shutdown calls it while
// the canvas still exists.
static int set_video_cache_enabled(int val, void *param)
{
    raster_resource_chip_t *chip = (raster_resource_chip_t *)param;
    if (val == 99) {
        chip->video_cache_enabled = 1;  /* automatic: on for this machine */
    } else if (val >= 0) {
        chip->video_cache_enabled = val;
    }
    // Also forces a repaint, so lines drawn under the previous setting no longer count as cached.
    raster_enable_cache(chip->raster, chip->video_cache_enabled);
    return 0;
}

int raster_resources_chip_init(const char *chipname, raster_t *raster,
                               video_chip_cap_t *video_chip_cap)
{
    raster_resource_chip_t *chip = (raster_resource_chip_t *)lib_calloc(1, sizeof(raster_resource_chip_t));
    chip->raster = raster;
    raster->raster_resource_chip = chip;
    // raster_init dereferences the canvas, so this has to run before it.
    raster->canvas = video_canvas_init();

    char *name = util_concat(chipname, "VideoCache", nullptr);
    resource_int_t table[2] = {
        { name, 99, RES_EVENT_NO, nullptr, &chip->video_cache_enabled, set_video_cache_enabled, chip },
        { nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr }
    };
    int rc = resources_register_int(table);
    lib_free(name);
    if (rc < 0) {
        return -1;
    }
    // Passes the address of the pointer; raster_realize may store a different canvas there later.
    return video_resources_chip_init(chipname, &raster->canvas, video_chip_cap);
}

void raster_resources_chip_shutdown(raster_t *raster)
{
    if (raster->canvas != nullptr) {
        video_resources_chip_shutdown(raster->canvas);
    }
    lib_free(raster->raster_resource_chip);
    raster->raster_resource_chip = nullptr;
}

int raster_cmdline_options_chip_init(const char *chipname, video_chip_cap_t *video_chip_cap)
{
    char *on = util_concat("-", chipname, "vcache", nullptr);
    char *off = util_concat("+", chipname, "vcache", nullptr);
    // Must match the name built in raster_resources_chip_init: for chipname "Chip" both give
    // "ChipVideoCache", which -Chipvcache sets to 1 and +Chipvcache to 0.
    char *res = util_concat(chipname, "VideoCache", nullptr);
    // Zeroed, so the third entry stays empty and ends the table.
    cmdline_option_t table[3] = {};
    table[0].name = on;
    table[0].type = SET_RESOURCE;
    table[0].resource_name = res;
    table[0].resource_value = (void *)(intptr_t)1;
    table[0].use_description_id = 1;
    table[0].param_name_trans = 65537;
    table[0].description_trans = 68228;
    table[1].name = off;
    table[1].type = SET_RESOURCE;
    table[1].resource_name = res;
    table[1].resource_value = (void *)(intptr_t)0;
    table[1].use_description_id = 1;
    table[1].param_name_trans = 65537;
    table[1].description_trans = 68238;
    int rc = cmdline_register_options(table);
    lib_free(on);
    lib_free(off);
    lib_free(res);
    if (rc < 0) {
        return -1;
    }
    return video_cmdline_options_chip_init(chipname, video_chip_cap);
}
