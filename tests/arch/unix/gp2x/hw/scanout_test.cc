// The simulated display controller's LCD picture: composed by spans only when
// someone looks, pixel for pixel what a per-pixel scan-out of the same
// registers, palette and frame buffer gives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "arch/unix/gp2x/hw/hw.h"
#include "arch/unix/gp2x/wiz.h"

namespace {

// Base address of the mapped RAM. The layer address registers take this base plus an offset, while
// reference() indexes the mapping with the offset alone.
const DWORD upper = 0x2A00000;
const size_t upper_size = 0x40000;

// The window edges are inclusive, so 0 to 319 is 320 pixels wide, and a window with left greater
// than right covers nothing. Stride and bpp both count bytes.
struct layer_setup {
    bool on;
    DWORD format, bpp, stride, offset;    /* offset of the layer in the upper RAM */
    unsigned int left, top, right, bottom;
};

// bgcol holds 8 bits per channel with red on top, so 0x123456 gives the bytes 0x12, 0x34, 0x56.
// layer[0] is drawn over layer[1].
struct scene {
    const char *name;
    unsigned int screen_w, screen_h;
    DWORD bgcol;
    layer_setup layer[2];
};

/* One pixel at a time: black outside the screen, the background, then
   layer 1 and layer 0 above it where each covers and its bytes exist. */
std::vector<BYTE> reference(const scene &sc, const BYTE *ram, const WORD *palram)
{
    // Repeats the top bits of each channel in the low bits that the shift leaves free, so full
    // scale stays full scale: red 31 becomes 255 and red 16 becomes 132, not 128.
    auto widen = [](WORD c, BYTE *out) {
        unsigned int r = (c >> 11) & 0x1F, g = (c >> 5) & 0x3F, b = c & 0x1F;
        out[0] = (BYTE)((r << 3) | (r >> 2));
        out[1] = (BYTE)((g << 2) | (g >> 4));
        out[2] = (BYTE)((b << 3) | (b >> 2));
    };
    std::vector<BYTE> lcd(320 * 240 * 3);
    for (unsigned int y = 0; y < 240; y++) {
        for (unsigned int x = 0; x < 320; x++) {
            BYTE *px = &lcd[(y * 320 + x) * 3];
            if (x >= sc.screen_w || y >= sc.screen_h) {
                px[0] = px[1] = px[2] = 0;
                continue;
            }
            px[0] = (BYTE)(sc.bgcol >> 16);
            px[1] = (BYTE)(sc.bgcol >> 8);
            px[2] = (BYTE)sc.bgcol;
            // Counts down so that layer 0 is written last and replaces layer 1 where both cover
            // the pixel.
            for (int n = 1; n >= 0; n--) {
                const layer_setup &l = sc.layer[n];
                // This has to come before the address is worked out: the coordinates are unsigned,
                // so x - l.left would wrap for a pixel left of the window.
                if (!l.on || x < l.left || x > l.right || y < l.top || y > l.bottom) {
                    continue;
                }
                size_t at = l.offset + (size_t)(y - l.top) * l.stride + (size_t)(x - l.left) * l.bpp;
                // Two bytes must exist even for a one-byte pixel. In the scene that runs past the
                // RAM, layer 1 starts at 246137, so on row 50 x = 5 reads offset 262142 and is
                // drawn, while x = 6 gives 262143 and is skipped.
                if (at + 2 > upper_size) {
                    continue;
                }
                // Any other pairing of format and depth draws nothing, which leaves the background
                // or the lower layer visible.
                if (l.format == 0x443A && l.bpp == 1) {
                    widen(palram[ram[at]], px);
                } else if (l.format == 0x4432 && l.bpp == 2) {
                    widen((WORD)(ram[at] | (ram[at + 1] << 8)), px);
                }
            }
        }
    }
    return lcd;
}

// Writes the scene to the registers that reference() models from the struct. The registers must be
// mapped first, and the picture changes only with the next present().
void apply(const scene &sc)
{
    const wiz_hw_t *hw = wiz_hw_sim();
    // Sizes are stored less one, with the height in the upper half: 320 by 240 becomes 0x00EF013F.
    hw->reg_write32(0x4004, ((sc.screen_h - 1) << 16) | (sc.screen_w - 1));
    hw->reg_write32(0x4008, sc.bgcol);
    hw->reg_write32(0x4000, 0x8);
    for (int n = 0; n < 2; n++) {
        const layer_setup &l = sc.layer[n];
        DWORD base = n == 0 ? 0x4024 : 0x4058;
        hw->reg_write32(n == 0 ? 0x400C : 0x4040, (l.left << 16) | l.right);
        hw->reg_write32(n == 0 ? 0x4010 : 0x4044, (l.top << 16) | l.bottom);
        hw->reg_write32(n == 0 ? 0x4038 : 0x406C, upper + l.offset);
        hw->reg_write32(base + 4, l.bpp);
        hw->reg_write32(base + 8, l.stride);
        // The control word goes last, so window, address, depth and stride are already set when
        // bit 0x20 switches the layer on.
        hw->reg_write32(base, (l.format << 16) | 0xD000 | (l.on ? 0x20 : 0) | 0x10);
    }
}

TEST(WizSimScanout, SpansGiveThePixelsOfAPerPixelScanOut)
{
    const DWORD ind = 0x443A, rgb = 0x4432;
    // In each entry the first layer is layer 0, the upper one. A new case needs only a row here,
    // as the expected picture is computed from it.
    const scene scenes[] = {
        { "one indexed layer over the whole screen", 320, 240, 0x123456,
          { { false, ind, 1, 320, 0, 0, 0, 319, 239 }, { true, ind, 1, 320, 0x10000, 0, 0, 319, 239 } } },
        { "layer 0 inside layer 1, background around both", 320, 240, 0x80FF01,
          { { true, ind, 1, 100, 0x1000, 50, 30, 149, 99 }, { true, ind, 1, 300, 0x20000, 7, 5, 301, 230 } } },
        { "screen smaller than the LCD, layers past its edges", 200, 150, 0x00A0B0,
          { { true, ind, 1, 320, 0, 190, 140, 319, 239 }, { true, ind, 1, 320, 0x10000, 0, 0, 319, 239 } } },
        { "RGB565 layer 0 over an indexed layer 1", 320, 240, 0,
          { { true, rgb, 2, 640, 0x20000, 10, 10, 200, 120 }, { true, ind, 1, 320, 0, 0, 0, 319, 239 } } },
        { "layers running past the end of the upper RAM", 320, 240, 0x445566,
          { { true, rgb, 2, 640, upper_size - 640 * 20 - 100, 0, 200, 319, 239 },
            { true, ind, 1, 320, upper_size - 320 * 50 - 7, 0, 0, 319, 239 } } },
        { "unknown format, wrong depth, disabled, empty window", 320, 240, 0x0F0F0F,
          { { true, 0x8653, 4, 1280, 0, 0, 0, 319, 239 }, { true, ind, 2, 640, 0, 0, 0, 319, 239 } } },
        { "disabled layer 0, layer 1 window reversed", 320, 240, 0xABCDEF,
          { { false, ind, 1, 320, 0, 0, 0, 319, 239 }, { true, ind, 1, 320, 0, 200, 10, 100, 100 } } },
        { "one-pixel layers", 320, 240, 0x010203,
          { { true, ind, 1, 1, 0x100, 319, 239, 319, 239 }, { true, ind, 1, 1, 0x200, 0, 0, 0, 0 } } },
    };
    setenv("VIZO_HW", "headless", 1);
    unsetenv("VIZO_HW_SHOT");
    unsetenv("VIZO_HW_SCRIPT");
    unsetenv("VIZO_HW_FRAMES");
    for (const scene &sc : scenes) {
        SCOPED_TRACE(sc.name);
        wiz_sim_reset();
        const wiz_hw_t *hw = wiz_hw_sim();
        ASSERT_EQ(hw->regs_map(), 0);
        BYTE *ram = hw->upper_map(upper, upper_size);
        ASSERT_NE(ram, nullptr);
        // The fixed seed gives every scene the same bytes, so a failure can be repeated. Bits 16
        // to 23 are taken because the low bits of such a generator repeat after short periods.
        unsigned int seed = 12345;
        for (size_t i = 0; i < upper_size; i++) {
            seed = seed * 1103515245u + 12345u;
            ram[i] = (BYTE)(seed >> 16);
        }
        WORD palram[256];
        for (int i = 0; i < 256; i++) {
            // The largest value is 255 * 251 + 17 = 64022, so the entries are all different and
            // none is 0xFFFF, the colour written later to force a change.
            palram[i] = (WORD)(i * 251 + 17);
            hw->reg_write32(0x4070, ((DWORD)i << 24) | palram[i]);
        }
        apply(sc);
        hw->present();
        std::vector<BYTE> want = reference(sc, ram, palram);
        const BYTE *got = wiz_sim_lcd();
        int differ = 0;
        for (size_t i = 0; i < want.size(); i++) {
            // The count rises at every mismatch, but only the first three are printed. Byte 1000,
            // for example, is reported as pixel 13,1 byte 1.
            if (got[i] != want[i] && differ++ < 3) {
                ADD_FAILURE() << "pixel " << (i / 3) % 320 << "," << i / 3 / 320 << " byte " << i % 3
                              << ": " << (int)got[i] << " != " << (int)want[i];
            }
        }
        EXPECT_EQ(differ, 0);

        /* a palette change shows from the next flip on, through a rebuilt table */
        hw->reg_write32(0x4070, ((DWORD)ram[sc.layer[1].offset] << 24) | 0xFFFF);
        // No flip has followed the palette write, so the old picture must still be there. The
        // local palette is updated only after this check.
        EXPECT_EQ(std::memcmp(wiz_sim_lcd(), want.data(), want.size()), 0);
        palram[ram[sc.layer[1].offset]] = 0xFFFF;
        hw->present();
        EXPECT_TRUE(std::memcmp(wiz_sim_lcd(), reference(sc, ram, palram).data(), want.size()) == 0);
        // reference() reads through ram, so the mapping must last until the final comparison is
        // done.
        hw->upper_unmap(ram, upper_size);
        hw->regs_unmap();
    }
    wiz_sim_reset();
}

// Uses the composition counter to show that the work is put off: it stays at 0 over 100 flips,
// reaches 1 at the first request, and a repeated request returns the same buffer.
TEST(WizSimScanout, FlipsComposeNothingUntilThePictureIsAskedFor)
{
    setenv("VIZO_HW", "headless", 1);
    unsetenv("VIZO_HW_SCRIPT");
    unsetenv("VIZO_HW_FRAMES");
    unsetenv("VIZO_HW_SHOT");
    wiz_sim_reset();
    ASSERT_EQ(wiz_init(8, 22025, 16, 1), 0);
    for (int frame = 0; frame < 100; frame++) {
        std::memset(fb0_8bit, frame & 15, 320 * 240);
        wiz_video_flip_single();
    }
    EXPECT_EQ(wiz_sim_compositions(), 0u);
    const BYTE *lcd = wiz_sim_lcd();
    EXPECT_EQ(wiz_sim_compositions(), 1u);
    // The last of the 100 frames was filled with 99 & 15 = 3, so the first pixel must show palette
    // entry 3. Only its red byte is checked, widened as in reference().
    DWORD c = wiz_sim_palette_ram(99 & 15);
    EXPECT_EQ(lcd[0], (BYTE)((((c >> 11) & 0x1F) << 3) | ((c >> 13) & 7)));
    /* asked again without a flip: the same picture, not composed again */
    EXPECT_EQ(wiz_sim_lcd(), lcd);
    EXPECT_EQ(wiz_sim_compositions(), 1u);
    wiz_deinit();
    // With VIZO_HW_SHOT unset, shutting down has no picture to write and so must not compose one.
    EXPECT_EQ(wiz_sim_compositions(), 1u);
    wiz_sim_reset();
}

TEST(WizSimScanout, VideoSetUpDoesNotWaitForTheSimulatedController)
{
    setenv("VIZO_HW", "headless", 1);
    unsetenv("VIZO_HW_SHOT");
    wiz_sim_reset();
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(wiz_init(8, 22025, 16, 1), 0);
    auto took = std::chrono::steady_clock::now() - start;
    /* the device waits 100 ms twice for its controller */
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 150);
    wiz_deinit();
    wiz_sim_reset();
}

TEST(WizSimScanout, PictureAtTheEndIsTheLastFlipsNotTheRestoredRegisters)
{
    // A writable array is needed because mkstemp() replaces the X characters in place. It also
    // creates the file, which is removed before the first run so that finding it afterwards would
    // mean a shot was written.
    char name[] = "/tmp/vizo-scanout-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("VIZO_HW", "headless", 1);
    setenv("VIZO_HW_SHOT", name, 1);
    unsetenv("VIZO_HW_SCRIPT");
    unsetenv("VIZO_HW_FRAMES");
    /* a run that ends before its first refresh (a failed start) writes none */
    std::remove(name);
    wiz_sim_reset();
    ASSERT_EQ(wiz_init(8, 22025, 16, 1), 0);
    wiz_deinit();
    EXPECT_NE(access(name, F_OK), 0);

    wiz_sim_reset();
    ASSERT_EQ(wiz_init(8, 22025, 16, 1), 0);
    for (int i = 0; i < 320 * 240; i++) {
        // Values run from 1 to 15 and never 0. As 320 is not a multiple of 15, row 1 starts at 6
        // instead of 1, so neighbouring rows differ.
        fb0_8bit[i] = (BYTE)(1 + i % 15);
    }
    /* two refreshes: each starts the frame, then flips */
    wiz_hw->frame();
    wiz_video_flip_single();
    // Copied, because the picture is fetched again after wiz_deinit() and compared with this one.
    // The frame buffer is not refilled between the flips, so both show the same pixels.
    std::vector<BYTE> want(wiz_sim_lcd(), wiz_sim_lcd() + 320 * 240 * 3);
    // Taken before the second flip, whose picture nobody asks for until shutdown; that leaves
    // exactly one composition for the shot.
    unsigned long before = wiz_sim_compositions();
    wiz_hw->frame();
    wiz_video_flip_single();
    wiz_deinit();
    /* the shot was composed once, before the layers were cleared and restored */
    EXPECT_EQ(wiz_sim_compositions(), before + 1);
    EXPECT_EQ(std::memcmp(wiz_sim_lcd(), want.data(), want.size()), 0);
    FILE *f = std::fopen(name, "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    // The file must be longer than the 230400 bytes of raw RGB, so an empty or cut-off shot fails.
    EXPECT_GT(std::ftell(f), 320L * 240 * 3);
    std::fclose(f);
    std::remove(name);
    // The environment belongs to the whole process, so a test run later would otherwise inherit
    // the shot name.
    unsetenv("VIZO_HW_SHOT");
    wiz_sim_reset();
}

} // namespace
