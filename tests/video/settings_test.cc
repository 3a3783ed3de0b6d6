/*
 * Per-chip video settings and the machine-wide colour settings.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "raster/raster.h"
#include "resources.h"
#include "video/video.h"

namespace {

// The empty braces zero the fields that are not set below. The two modes differ in scale and
// renderer, which is what switching VICIIDoubleSize has to show.
video_chip_cap_t vic_like_cap()
{
    video_chip_cap_t cap = {};
    cap.dsize_allowed = 1;
    cap.dscan_allowed = 1;
    cap.hwscale_allowed = 1;
    cap.scale2x_allowed = 1;
    cap.internal_palette_allowed = 1;
    cap.palemulation_allowed = 1;
    cap.external_palette_name = "default";
    cap.single_mode = { 1, 1, VIDEO_RENDER_PAL_1X1 };
    cap.double_mode = { 2, 2, VIDEO_RENDER_PAL_2X2 };
    return cap;
}

} // namespace

TEST(VideoSettings, ClampsCacheAndDoubleSize)
{
    ASSERT_EQ(0, resources_init("C64"));
    // Static storage keeps raster and cap in place for as long as anything registered below may
    // refer to their addresses.
    static raster_t raster;
    std::memset(&raster, 0, sizeof(raster));
    static video_chip_cap_t cap = vic_like_cap();
    // The chip's settings and the shared colour settings are registered before
    // resources_set_defaults, so that the defaults reach both groups.
    ASSERT_EQ(0, raster_resources_chip_init("VICII", &raster, &cap));
    ASSERT_EQ(0, video_resources_pal_init());
    ASSERT_EQ(0, resources_set_defaults());

    struct Case {
        const char *name;
        int set, stored;
    };
    // Out-of-range values are accepted with result 0 and pulled to the nearest limit, for example
    // 2500 to 2000 for ColorGamma. PALEmulation keeps 7 as given. The cache rows come last because
    // the check after the loop relies on 99 having left the cache switched on.
    const Case cases[] = {
        { "PALBlur", 5000, 1000 }, { "ColorTint", -7, 0 }, { "PALEmulation", 7, 7 },
        { "ColorGamma", 2500, 2000 }, { "PALScanLineShade", 1001, 1000 },
        { "VICIIVideoCache", 0, 0 }, { "VICIIVideoCache", 99, 1 },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(0, resources_set_int(c.name, c.set)) << c.name;
        // A start value that no row expects, so a read that stores nothing is noticed.
        int v = -12345;
        ASSERT_EQ(0, resources_get_int(c.name, &v)) << c.name;
        EXPECT_EQ(c.stored, v) << c.name << " set to " << c.set;
    }
    EXPECT_EQ(1, raster.cache_enabled);
    // Cleared first, so that a 1 afterwards can only come from the call with -1.
    raster.dont_cache = 0;
    EXPECT_EQ(0, resources_set_int("VICIIVideoCache", -1));
    EXPECT_EQ(1, raster.cache_enabled) << "negative values leave the setting";
    EXPECT_EQ(1, raster.dont_cache) << "but force a repaint";

    video_render_config_t *cfg = raster.canvas->videoconfig;
    ASSERT_EQ(0, resources_set_int("VICIIDoubleSize", 1));
    EXPECT_EQ(VIDEO_RENDER_PAL_2X2, cfg->rendermode);
    EXPECT_EQ(1, cfg->doublesizex);
    EXPECT_EQ(1, cfg->doublesizey);
    ASSERT_EQ(0, resources_set_int("VICIIDoubleSize", 0));
    EXPECT_EQ(VIDEO_RENDER_PAL_1X1, cfg->rendermode);
    EXPECT_EQ(0, cfg->doublesizex);

    /* HwScale is refused while the platform cannot scale */
    EXPECT_EQ(0, resources_set_int("VICIIHwScale", 1));
    // The set call reports success even though the value is not taken over, so the stored value
    // has to be read back; -1 shows whether that read wrote anything.
    int hw = -1;
    resources_get_int("VICIIHwScale", &hw);
    EXPECT_EQ(0, hw);

    const char *pal = nullptr;
    ASSERT_EQ(0, resources_get_string("VICIIPaletteFile", &pal));
    EXPECT_STREQ("default", pal);

    raster_resources_chip_shutdown(&raster);
    video_canvas_shutdown(raster.canvas);
    resources_shutdown();
}
