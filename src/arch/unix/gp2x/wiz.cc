/*
 * wiz.cc - the Wiz hardware layer on the Pollux SoC.
 *
 * Layer 1 of the multi-layer controller shows the LCD in 8-bit palette
 * mode; the front end draws into a back buffer that is copied to layer 1
 * once per frame.  Frame buffers sit in the upper RAM above the kernel's.
 */
#include "arch/unix/gp2x/wiz.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/utsname.h>

#include "arch/unix/archdep.h"
#include "arch/unix/gp2x/hw/hw.h"

// Drives the display, input, timer, volume, cache module and a memory allocator through the wiz_hw
// function table, with the shared state in globals. wiz_init has to run before any drawing: it
// maps the registers, saves a set of them, maps the upper window and then places the frame buffers
// there; wiz_deinit restores and unmaps them. The lc_ functions program the layers and move
// fb0_8bit and fb1_8bit, between which the video functions copy. Upper allocations are tracked in
// upper_map, with the C heap as the alternative. Each input read merges buttons and stick into
// keys_out.
BYTE *fb0_8bit = nullptr;
BYTE *fb1_8bit = nullptr;
WORD *fb0_16bit = nullptr;
WORD *fb1_16bit = nullptr;
BYTE *fb0_0 = nullptr, *fb0_1 = nullptr, *fb1_0 = nullptr, *fb1_1 = nullptr;
BYTE *uppermem = nullptr;
// Set by lc_layerpos and read by lc_setlayer to work out the line stride, so position a layer
// before choosing its format.
int layer_width[2];
wiz_palette_entry_t wiz_video_RGB_palette[256];
int wiz_rotated_video = 0;
int wiz_ram_tweaks = 0;
int rotate_controls = 0;
// Persists between reads: stick directions and buttons each change only their own bits, so a held
// direction survives a read that brings no stick event.
DWORD keys_out = 0;
DWORD oldgpkey = 0;
int wiz_volume = 100;

namespace {

const DWORD upper_phys = 0x2A00000;
const size_t upper_size = 0x1600000;
const size_t fb_size = 307200;
// One map entry per 1024-byte block of the window: 0x1600000 / 1024 = 22528. It must change
// together with upper_size.
const int upper_blocks = 22528;
// Indexed by layer, then buffer. Neighbouring buffers lie 0x25800 = 153600 bytes apart, which is
// 320 * 240 pixels of two bytes.
const DWORD fb_phys[2][2] = { { 0x2A00000, 0x2A25800 }, { 0x2A4B000, 0x2A70800 } };
/* Polls of a hardware busy bit before giving up. */
const int busy_polls = 0x100000;

bool initialised = false;
int gpiofd = -1;
int stickfd = -1;
int warm_fd = -1;
// Set only when insmod succeeded here, so that warm_finish leaves a module loaded by someone else
// in place.
bool warm_loaded_here = false;
// For each layer, the buffer the controller was last told to show. After a double-buffered flip
// the drawing pointer refers to the other one.
int flip_index[2];
// Entries 0 to 12 follow the order of saved_regs, 13 holds the 16-bit register 0x308E and 14 holds
// 0x4004.
DWORD bkregs32[15];
// The first block of an allocation holds its length in blocks; the blocks behind it stay 0.
// Zeroing that one entry therefore frees the whole run, and it joins free neighbours without a
// merge step.
int upper_map[upper_blocks];
BYTE *upper_base_ptr = nullptr;

const DWORD saved_regs[13] = { 0x4038, 0x406C, 0x4024, 0x4058, 0x400C, 0x4010, 0x4040,
                               0x4044, 0x4008, 0x4028, 0x402C, 0x405C, 0x4060 };

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Diagnostic lines go to the device's console. */
void say(const char *format, ...)
{
    // Longer messages are cut to 255 characters by vsnprintf.
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    wiz_hw->print(text);
}

DWORD r32(DWORD off)
{
    return wiz_hw->reg_read32(off);
}

void w32(DWORD off, DWORD v)
{
    wiz_hw->reg_write32(off, v);
}

DWORD layer_reg(int layer, DWORD off0, DWORD off1)
{
    return layer == 0 ? off0 : off1;
}

// The 8-bit and 16-bit pointers are two views of one buffer and must move together.
void set_pointers(int layer, BYTE *buffer)
{
    if (layer == 0) {
        fb0_8bit = buffer;
        fb0_16bit = reinterpret_cast<WORD *>(buffer);
    } else {
        fb1_8bit = buffer;
        fb1_16bit = reinterpret_cast<WORD *>(buffer);
    }
}

BYTE *layer_buffer(int layer, int n)
{
    if (layer == 0) {
        return n == 0 ? fb0_0 : fb0_1;
    }
    return n == 0 ? fb1_0 : fb1_1;
}

// Leaves all entries black except 255, which is white. Marking each one dirty makes
// wiz_video_setpalette write the full table, whatever was sent before.
void palette_reset(void)
{
    for (int i = 0; i < 256; i++) {
        wiz_video_RGB_palette[i].value = i == 255 ? 0xFFFF : 0;
        wiz_video_RGB_palette[i].dirty = 1;
    }
    wiz_video_setpalette();
}

void clear_layer1(void)
{
    // Each flip points fb1_8bit at the buffer not being shown, so two passes clear both. From
    // flip_index 0, the first shows buffer 1 and clears buffer 0, the second shows 0 and clears 1,
    // which leaves flip_index as it was.
    for (int i = 0; i < 2; i++) {
        lc_flipfb(1, 0);
        std::memset(fb1_8bit, 0, 320 * 240 * 2);
    }
}

// Tells which allocator owns a pointer. Without a mapped window the answer is false, so upper
// blocks have to be released before wiz_deinit clears upper_base_ptr; after that wiz_free would
// hand them to the C heap.
bool in_upper(const void *p)
{
    const BYTE *b = static_cast<const BYTE *>(p);
    return upper_base_ptr != nullptr && b >= upper_base_ptr && b < upper_base_ptr + upper_size;
}

int run_program(const char *const *argv)
{
    return wiz_hw->run(argv);
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Layers. */

void lc_dirtymlc(void)
{
    w32(0x4000, r32(0x4000) | 0x8);
}

// The setters call this after their register writes. It ORs the bit into the layer's control
// register, so the other control bits are kept.
void lc_dirtylayer(int layer)
{
    DWORD reg = layer_reg(layer, 0x4024, 0x4058);
    w32(reg, r32(reg) | 0x10);
}

void lc_layerpos(int layer, int x1, int y1, int x2, int y2)
{
    // Both corners are inclusive, with the start in the high half. For x1 = 0 and x2 = 319 the
    // word is 0x13F and the width becomes 319 - 0 + 1 = 320.
    w32(layer_reg(layer, 0x400C, 0x4040), (DWORD)x2 | ((DWORD)x1 << 16));
    w32(layer_reg(layer, 0x4010, 0x4044), (DWORD)y2 | ((DWORD)y1 << 16));
    lc_dirtylayer(layer);
    layer_width[layer] = x2 - x1 + 1;
}

void lc_setbgcol(DWORD colour)
{
    w32(0x4008, colour);
    lc_dirtymlc();
}

void lc_setfb(int layer, int buffer)
{
    w32(layer_reg(layer, 0x4038, 0x406C), fb_phys[layer][buffer ? 1 : 0]);
    lc_dirtylayer(layer);
}

void lc_flipfb(int layer, int single)
{
    // Single mode shows and draws the same buffer 0, and resets flip_index so that the next
    // double-buffered flip starts from a known state.
    if (single) {
        lc_setfb(layer, 0);
        set_pointers(layer, layer_buffer(layer, 0));
        flip_index[layer] = 0;
        return;
    }
    // Shown and drawn buffers are always opposite here: index 1 shows buffer 1 while the pointers
    // go to buffer 0, and index 0 does the reverse. Callers must reread fb0_8bit or fb1_8bit after
    // a flip.
    flip_index[layer] ^= 1;
    if (flip_index[layer] == 1) {
        lc_setfb(layer, 1);
        set_pointers(layer, layer_buffer(layer, 0));
    } else {
        lc_setfb(layer, 0);
        set_pointers(layer, layer_buffer(layer, 1));
    }
}

// Builds the whole control word anew, so flags from an earlier call do not carry over. An enabled
// PTRGB565 layer with no other flag gives 0x443AD020.
void lc_setlayer(int layer, int on, int alpha, int invert, int transparent, unsigned int format)
{
    DWORD ctrl = 0xD000 | ((DWORD)format << 16);
    if (on && alpha) {
        ctrl |= 0x24;
    } else if (on) {
        ctrl |= 0x20;
    } else if (alpha) {
        ctrl |= 0x04;
    }
    if (invert) {
        ctrl |= 2;
    }
    if (transparent) {
        ctrl |= 1;
    }
    // Bytes per pixel. XRGB8888 and XBGR8888 have the same values as RGB888 and BGR888, so they
    // take the 3-byte case too.
    DWORD bpp;
    switch (format) {
        case ARGB8888:
        case 0x8653:
            bpp = 4;
            break;
        case PTRGB565:
            bpp = 1;
            break;
        case RGB888:
        case BGR888:
            bpp = 3;
            break;
        default:
            bpp = 2;
            break;
    }
    w32(layer_reg(layer, 0x4024, 0x4058), ctrl);
    w32(layer_reg(layer, 0x4028, 0x405C), bpp);
    // Stride in bytes, using the width left by the last lc_layerpos: 1 * 320 = 320 in palette
    // mode, 2 * 320 = 640 for RGB565.
    w32(layer_reg(layer, 0x402C, 0x4060), bpp * (DWORD)layer_width[layer]);
    lc_dirtylayer(layer);
}

void lc_screensize(int width, int height)
{
    if (width == 320 && height == 240) {
        wiz_hw->lcd_mode(5);
    } else if (width == 240 && height == 320) {
        wiz_hw->lcd_mode(6);
    } else {
        say("Tried to set invalid screen size\n");
    }
    // Both sizes are stored less one, with the height in the high half: 320x240 gives 0x00EF013F.
    w32(0x4004, (DWORD)(width - 1) | ((DWORD)(height - 1) << 16));
    lc_dirtymlc();
}

/* ------------------------------------------------------------------------ */
/* Video. */

void wiz_video_setpalette(void)
{
    // Only dirty entries are sent, so code that changes a value must also set its dirty flag. The
    // index goes in the top byte: entry 255 with 0xFFFF is written as 0xFF00FFFF.
    for (int j = 0; j < 256; j++) {
        if (wiz_video_RGB_palette[j].dirty) {
            w32(0x4070, wiz_video_RGB_palette[j].value | ((DWORD)j << 24));
            wiz_video_RGB_palette[j].dirty = 0;
        }
    }
    lc_dirtylayer(1);
}

void wiz_video_flip_single(void)
{
    // Copies one byte per pixel, which is a full picture in 8-bit mode.
    std::memcpy(fb1_8bit, fb0_8bit, 320 * 240);
    lc_flipfb(1, 1);
    wiz_hw->present();
}

void wiz_video_flip(void)
{
    lc_flipfb(1, 0);
    wiz_hw->present();
}

// The screen geometry comes from wiz_rotated_video; width and height only appear in the message.
// Layer 0 is switched off and serves as drawing memory, while layer 1 is shown.
void wiz_set_video_mode(int bpp, int width, int height)
{
    clear_layer1();
    std::memcpy(fb1_8bit, fb0_8bit, 320 * 240);
    if (wiz_rotated_video) {
        // The positions have to be set before lc_setlayer, because its stride uses layer_width:
        // 240 when rotated, 320 otherwise.
        lc_screensize(240, 320);
        lc_layerpos(0, 0, 0, 239, 319);
        lc_layerpos(1, 0, 0, 239, 319);
    } else {
        lc_screensize(320, 240);
        lc_layerpos(0, 0, 0, 319, 239);
        lc_layerpos(1, 0, 0, 319, 239);
    }
    lc_setbgcol(0);
    unsigned int format = bpp == 16 ? RGB565 : PTRGB565;
    lc_setlayer(0, 0, 0, 0, 0, format);
    lc_setlayer(1, 1, 0, 0, 0, format);
    if (bpp != 16) {
        palette_reset();
    }
    lc_flipfb(0, 1);
    lc_flipfb(1, 1);
    wiz_hw->settle_us(100000);
    say("Wizlib: Video Mode Set %dx%dx%d\n", width, height, bpp);
}

void wiz_video_wait_vsync(void)
{
    // The poll is bounded, so a status bit that never rises delays the caller but cannot hang it.
    for (int i = 0; i < busy_polls; i++) {
        if (wiz_hw->reg_read16(0x308C) & 0x400) {
            break;
        }
    }
    wiz_hw->reg_write16(0x308C, (WORD)(wiz_hw->reg_read16(0x308C) | 0x400));
}

// Returns 0 on success or when already initialised, and -1 when a mapping fails. A missing stick,
// GPIO device or cache module is not fatal; the code that uses them checks the descriptors.
int wiz_init(int bpp, int rate, int bits, int stereo)
{
    (void)rate;
    (void)bits;
    (void)stereo;
    say("wiz_init()...\n");
    if (initialised) {
        say("Wizlib already run\n");
        return 0;
    }
    if (wiz_hw->regs_map() < 0) {
        say("Could not mmap hardware registers\n");
        return -1;
    }
    // Saved before the first register write below, so that wiz_deinit can put back the values
    // found at start.
    for (int i = 0; i < 13; i++) {
        bkregs32[i] = r32(saved_regs[i]);
    }
    bkregs32[13] = wiz_hw->reg_read16(0x308E);
    bkregs32[14] = r32(0x4004);

    uppermem = wiz_hw->upper_map(upper_phys, upper_size);
    if (uppermem == nullptr) {
        say("Could not mmap hardware registers\n");
        wiz_hw->regs_unmap();
        return -1;
    }
    warm_init();
    warm_change_cb_upper(3, 1);
    stickfd = wiz_hw->stick_open();
    say("%s", stickfd >= 0 ? "Caanoo stick open\n" : "ERROR Caanoo stick NOT open\n");
    gpiofd = wiz_hw->gpio_open();
    say("%s", gpiofd >= 0 ? "GPH GPIO open\n" : "GPH GPIO  NOT open\n");

    // Resets upper_map, so it must come before the upper_take calls that record the fixed areas.
    upper_malloc_init(uppermem);
    fb0_0 = static_cast<BYTE *>(upper_take(fb_phys[0][0], fb_size));
    fb0_1 = static_cast<BYTE *>(upper_take(fb_phys[0][1], fb_size));
    fb1_0 = static_cast<BYTE *>(upper_take(fb_phys[1][0], fb_size));
    fb1_1 = static_cast<BYTE *>(upper_take(fb_phys[1][1], fb_size));
    // Marks 4944 blocks from block 750 as taken, so that upper_malloc steps over this range. The
    // returned pointer is not needed.
    upper_take(0x2ABB800, 0x4D4000);
    set_pointers(0, fb0_1);
    set_pointers(1, fb1_1);
    std::memset(fb0_0, 0, fb_size);
    std::memset(fb0_1, 0, fb_size);
    std::memset(fb1_0, 0, fb_size);
    std::memset(fb1_1, 0, fb_size);
    flip_index[0] = flip_index[1] = 0;

    lc_screensize(320, 240);
    lc_setbgcol(0);
    lc_layerpos(0, 0, 0, 319, 239);
    lc_layerpos(1, 0, 0, 319, 239);
    unsigned int format = bpp == 16 ? RGB565 : PTRGB565;
    if (bpp != 16) {
        palette_reset();
    }
    lc_setlayer(0, 0, 0, 0, 0, format);
    lc_setlayer(1, 1, 0, 0, 0, format);

    lc_flipfb(0, 1);
    lc_flipfb(1, 1);
    wiz_hw->settle_us(100000);
    wiz_ptimer_init();
    // Set only once everything that can fail has succeeded; until then wiz_deinit does nothing.
    initialised = true;
    // Start-up ends in 8-bit palette mode, whatever bpp the caller passed.
    wiz_set_video_mode(8, 320, 240);
    say("Wizlib Init OK\n");
    return 0;
}

void wiz_deinit(void)
{
    if (!initialised) {
        return;
    }
    say("wiz_deinit()... ");
    /* the requested picture is the last flip's, before anything is restored */
    wiz_hw->quit();
    wiz_ptimer_cleanup();
    // Needs both the registers and the frame buffers, so it has to run before either is unmapped.
    clear_layer1();
    std::memcpy(fb1_8bit, fb0_8bit, 320 * 240);
    warm_finish();
    if (gpiofd >= 0) {
        wiz_hw->dev_close(gpiofd);
        gpiofd = -1;
    }
    if (stickfd >= 0) {
        wiz_hw->dev_close(stickfd);
        stickfd = -1;
    }
    for (int i = 0; i < 13; i++) {
        w32(saved_regs[i], bkregs32[i]);
    }
    wiz_hw->reg_write16(0x308E, (WORD)bkregs32[13]);
    w32(0x4004, bkregs32[14]);
    // The dirty bits are set after all saved values are back, since the loop above also rewrites
    // the layer control registers that hold them.
    lc_dirtylayer(0);
    lc_dirtylayer(1);
    lc_dirtymlc();
    wiz_hw->upper_unmap(uppermem, upper_size);
    uppermem = nullptr;
    upper_base_ptr = nullptr;
    // These pointers led into the window just unmapped, so they are cleared together with
    // upper_base_ptr.
    fb0_8bit = fb1_8bit = fb0_0 = fb0_1 = fb1_0 = fb1_1 = nullptr;
    fb0_16bit = fb1_16bit = nullptr;
    wiz_hw->regs_unmap();
    initialised = false;
    say("OK\n");
}

/* ------------------------------------------------------------------------ */
/* Upper memory. */

void upper_malloc_init(void *base)
{
    upper_base_ptr = static_cast<BYTE *>(base);
    std::memset(upper_map, 0, sizeof upper_map);
}

// Reserves a fixed physical range without checking whether it is already taken, and returns its
// mapped address. The length is rounded up to whole blocks.
void *upper_take(DWORD physical_start, size_t size)
{
    DWORD block = (physical_start - upper_phys) / 1024;
    // The subtraction is unsigned, so an address below the window wraps to a large number and,
    // like one above it, leaves the map untouched.
    if (block < (DWORD)upper_blocks) {
        upper_map[block] = (int)((size + 1023) / 1024);
    }
    return upper_base_ptr + (physical_start - upper_phys);
}

void *upper_malloc(size_t size)
{
    if (upper_base_ptr == nullptr) {
        return nullptr;
    }
    // Rounds up to whole blocks: 2049 bytes need (2049 + 1023) / 1024 = 3. A request for zero
    // bytes still takes one block, because a length of 0 would mark it as free.
    int need = (int)((size + 1023) / 1024);
    if (need == 0) {
        need = 1;
    }
    // First fit: jumps over each allocation by its stored length and measures each free run until
    // one is long enough.
    int i = 0;
    while (i < upper_blocks) {
        if (upper_map[i] != 0) {
            i += upper_map[i];
            continue;
        }
        int run = 0;
        while (run < need && i + run < upper_blocks && upper_map[i + run] == 0) {
            run++;
        }
        if (run == need) {
            upper_map[i] = need;
            return upper_base_ptr + (size_t)i * 1024;
        }
        // The free run reached the end of the window, so no later gap can exist.
        if (i + run >= upper_blocks) {
            return nullptr;
        }
        // The run ended at the head of another allocation, which the next pass skips.
        i += run;
    }
    return nullptr;
}

void wiz_free(void *pointer)
{
    if (pointer == nullptr) {
        return;
    }
    if (in_upper(pointer)) {
        // The pointer must be the one the allocator returned, because only the entry of the first
        // block holds the length.
        size_t block = (size_t)(static_cast<BYTE *>(pointer) - upper_base_ptr) / 1024;
        upper_map[block] = 0;
        return;
    }
    std::free(pointer);
}

// Requests of 2048 bytes or more try the upper window first, to spare the heap, and smaller ones
// try the heap first. Each falls back to the other, and null is returned only when both fail.
void *wiz_malloc(size_t size)
{
    void *p = nullptr;
    if (size >= 2048) {
        p = upper_malloc(size);
    }
    if (p == nullptr) {
        p = std::malloc(size);
    }
    if (p == nullptr) {
        p = upper_malloc(size);
    }
    if (p == nullptr) {
        say("Could not malloc %d\n", (int)size);
    }
    return p;
}

void *wiz_realloc(void *pointer, size_t size)
{
    if (pointer == nullptr) {
        return wiz_malloc(size);
    }
    if (size == 0) {
        wiz_free(pointer);
        return nullptr;
    }
    // A heap block stays on the heap even when it grows past 2048 bytes. If realloc fails, the old
    // block remains valid and still belongs to the caller.
    if (!in_upper(pointer)) {
        void *p = std::realloc(pointer, size);
        if (p == nullptr) {
            say("Could not realloc %d\n", (int)size);
        }
        return p;
    }
    size_t block = (size_t)(static_cast<BYTE *>(pointer) - upper_base_ptr) / 1024;
    // The map knows only whole blocks, so the old size may be up to 1023 bytes more than was
    // requested. Copying the smaller of the two sizes keeps within both areas.
    size_t old = (size_t)upper_map[block] * 1024;
    // The new block is obtained while the old one is still held, so both must fit at once. On
    // failure the old one is kept; a shrink below 2048 bytes normally moves the data to the heap.
    void *p = wiz_malloc(size);
    if (p != nullptr) {
        std::memcpy(p, pointer, old < size ? old : size);
        wiz_free(pointer);
    }
    return p;
}

void *wiz_calloc(size_t count, size_t size)
{
    size_t n = count * size;
    if (n == 0) {
        return nullptr;
    }
    void *p = wiz_malloc(n);
    if (p != nullptr) {
        // Needed for both sources, as neither malloc nor a reused upper block comes back cleared.
        std::memset(p, 0, n);
    }
    return p;
}

/* ------------------------------------------------------------------------ */
/* Buttons and stick. */

void ReadEvents(int fd)
{
    wiz_input_event_t ev[16];
    int n = wiz_hw->stick_read(fd, ev, sizeof ev);
    if (n <= 0) {
        return;
    }
    // Handles at most 16 events a call; the integer division drops an incomplete record at the
    // end.
    for (int i = 0; i < n / (int)sizeof(wiz_input_event_t); i++) {
        const wiz_input_event_t &e = ev[i];
        if (e.type == 0) {
            continue;
        }
        if (e.type == 3 && e.code == 0) {
            // Each axis event settles both directions: 200 sets right and clears left, while 64 to
            // 192 clears both and forms the dead zone.
            keys_out = e.value > 192 ? (keys_out | WIZ_RIGHT) : (keys_out & ~WIZ_RIGHT);
            keys_out = e.value < 64 ? (keys_out | WIZ_LEFT) : (keys_out & ~WIZ_LEFT);
            say("x = 0x%x\n", (unsigned int)e.value);
        } else if (e.type == 3 && e.code == 1) {
            keys_out = e.value < 64 ? (keys_out | WIZ_UP) : (keys_out & ~WIZ_UP);
            keys_out = e.value > 192 ? (keys_out | WIZ_DOWN) : (keys_out & ~WIZ_DOWN);
            say("y = 0x%x\n", (unsigned int)e.value);
        } else {
            say("type = 0x%x, code = 0x%x\n", e.type, e.code);
        }
    }
}

void SendGPKeyEvents(void)
{
    static const struct {
        DWORD gpio;
        DWORD bits;
    } map[] = {
        { GPIO_L, WIZ_L }, { GPIO_R, WIZ_R }, { GPIO_Y, WIZ_Y }, { GPIO_A, WIZ_A },
        { GPIO_X, WIZ_X }, { GPIO_B, WIZ_B }, { GPIO_MENU, WIZ_MENU },
        { GPIO_SELECT, WIZ_SELECT },
        /* the extra button fires only; volume has keys of its own */
        { GPIO_EXTRA, 0x42 }, { GPIO_VOLUP, WIZ_VOLUP }, { GPIO_VOLDOWN, WIZ_VOLDOWN },
    };
    DWORD gp = 0;
    if (gpiofd < 0 || wiz_hw->gpio_read(gpiofd, &gp) != 4) {
        // A missing device or short read counts as no buttons pressed, so keys held at the last
        // read are released below instead of sticking.
        gp = 0;
    }
    if (stickfd >= 0) {
        ReadEvents(stickfd);
    }
    for (const auto &m : map) {
        if (gp & m.gpio) {
            // A bit is cleared only if its button was down at the previous read. A button that was
            // up both times leaves keys_out alone, which is why oldgpkey is updated after the
            // loop.
            keys_out |= m.bits;
        } else if (oldgpkey & m.gpio) {
            keys_out &= ~m.bits;
        }
    }
    oldgpkey = gp;
}

DWORD wiz_joystick_read(int n)
{
    (void)n;
    SendGPKeyEvents();
    return keys_out;
}

/* ------------------------------------------------------------------------ */
/* Clock, timer, volume. */

void wiz_set_clock(int mhz)
{
    // The multiplier is a third of the frequency, rounded down: 533 gives 4797 / 27 = 177, so the
    // register gets 0x24B100. The mask keeps ten bits of it.
    DWORD m = (DWORD)((9 * mhz) / 27);
    w32(0xF004, 0x240000 | ((m << 8) & 0x3FF00));
    w32(0xF07C, r32(0xF07C) | 0x8000);
    // Waits for the bit just set to drop again, giving up after busy_polls reads.
    for (int i = 0; i < busy_polls && (r32(0xF07C) & 0x8000); i++) {
    }
    say("Wiz clock set to %d\n", mhz);
}

void wiz_ptimer_init(void)
{
    w32(0x19C4, 0x922);
    w32(0x19C0, 0x0C);
    w32(0x1988, 0x6B);
    say("Wiz hardware timer started\n");
}

void wiz_ptimer_cleanup(void)
{
    w32(0x19C0, 0x0C);
    w32(0x1988, 0x23);
    w32(0x1980, 0);
    w32(0x19C0, 0);
    w32(0x19C4, 0);
    say("Wiz hardware timer stoped\n");
}

DWORD wiz_ptimer_get_ticks_ms(void)
{
    // This write has to precede the read of 0x1980. The division by 1000 treats the counter as
    // microseconds, so the result cannot exceed 4294967.
    w32(0x1988, 0x4B);
    return r32(0x1980) / 1000;
}

void wiz_ptimer_delay_ms(DWORD ms)
{
    DWORD start = wiz_ptimer_get_ticks_ms();
    // The cap ends the wait even if the counter stands still, so the timer should have been
    // started by wiz_ptimer_init.
    for (int i = 0; i < busy_polls * 16; i++) {
        if (wiz_ptimer_get_ticks_ms() - start >= ms) {
            break;
        }
    }
}

void wiz_sound_volume(int left, int right)
{
    // Left goes in the high byte and right in the low one: 100 on both sides gives 0x6464.
    wiz_hw->mixer_pcm((left << 8) | right);
}

void volume_up(void)
{
    if (wiz_volume < 100) {
        wiz_volume += 5;
    }
    wiz_sound_volume(wiz_volume, wiz_volume);
}

void volume_down(void)
{
    // The test is for exactly zero, so wiz_volume has to stay a multiple of 5 or the steps would
    // pass below it.
    if (wiz_volume != 0) {
        wiz_volume -= 5;
    }
    wiz_sound_volume(wiz_volume, wiz_volume);
}

void gp2x_sound_frame(void *data)
{
    (void)data;
}

/* ------------------------------------------------------------------------ */
/* Cache module. */

int warm_init(void)
{
    warm_fd = wiz_hw->warm_open();
    if (warm_fd < 0) {
        struct utsname u;
        if (uname(&u) == 0) {
            /* only the module shipped beside the program, by absolute path */
            const char *dir = archdep_boot_path();
            std::string module = std::string(dir != nullptr ? dir : ".") + "/warm_" + u.release + ".ko";
            const char *argv[] = { "/sbin/insmod", module.c_str(), nullptr };
            // When no boot path is known the name starts with a dot, so it fails this test and
            // insmod is not run.
            if (module[0] == '/' && run_program(argv) == 0) {
                warm_loaded_here = true;
            }
        }
        warm_fd = wiz_hw->warm_open();
    }
    if (warm_fd < 0) {
        say("wARM: can't init, acting as sys_cacheflush wrapper\n");
        return -1;
    }
    return 0;
}

void warm_finish(void)
{
    if (warm_fd >= 0) {
        // Closed before rmmod, because an open descriptor normally keeps a kernel module in use.
        wiz_hw->dev_close(warm_fd);
        warm_fd = -1;
    }
    if (warm_loaded_here) {
        const char *argv[] = { "/sbin/rmmod", "warm", nullptr };
        run_program(argv);
        warm_loaded_here = false;
    }
}

int warm_change_cb_range(int cb, int is_set, void *address, unsigned long size)
{
    if (warm_fd < 0) {
        return -1;
    }
    // The module takes the fields by position as 32-bit words: address, size, cb, is_set.
    DWORD rec[4] = { (DWORD)(uintptr_t)address, (DWORD)size, (DWORD)cb, (DWORD)is_set };
    if (wiz_hw->warm_request(warm_fd, 0x40104101, rec) < 0) {
        say("WARMC_CHANGE_CB failed: %s\n", std::strerror(errno));
        return -1;
    }
    return 0;
}

int warm_change_cb_upper(int cb, int is_set)
{
    return warm_change_cb_range(cb, is_set, nullptr, 0);
}

int warm_cache_op_range(int op, void *address, unsigned long size)
{
    if (warm_fd < 0) {
        uintptr_t start = (uintptr_t)address;
        // Without the module the range is flushed through cache_flush, which takes an end address
        // instead of a size and gets no op. The result is still -1, so that value does not mean
        // nothing was done.
        wiz_hw->cache_flush(address, (void *)(start + size), 0);
        return -1;
    }
    DWORD rec[3] = { (DWORD)(uintptr_t)address, (DWORD)size, (DWORD)op };
    if (wiz_hw->warm_request(warm_fd, 0x400C4100, rec) < 0) {
        say("WARMC_CACHE_OP failed: %s\n", std::strerror(errno));
        return -1;
    }
    return 0;
}

int warm_cache_op_all(int op)
{
    return warm_cache_op_range(op, nullptr, 0xFFFFFFFFul);
}

unsigned long warm_virt2phys(const void *address)
{
    if (warm_fd < 0) {
        return (unsigned long)-1;
    }
    // The same word carries the virtual address in and the physical address out. Failure is
    // reported as all bits set, so callers must compare with (unsigned long)-1 and not with 0.
    DWORD a = (DWORD)(uintptr_t)address;
    if (wiz_hw->warm_request(warm_fd, 0xC0044102, &a) < 0) {
        say("WARMC_VIRT2PHYS failed: %s\n", std::strerror(errno));
        return (unsigned long)-1;
    }
    return a;
}
