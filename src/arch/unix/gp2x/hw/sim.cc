/*
 * sim.cc - a simulated Pollux display controller for machines without one.
 *
 * The register block and the upper RAM are ordinary memory.  Writes have
 * the side effects the Wiz layer waits for: the palette port fills the
 * palette RAM, a PLL change request and the RAM timing busy bit clear at
 * once, the timer counts microseconds, the vsync bit always reads set.
 * Layer and MLC registers take effect only when their dirty bit is written,
 * as on the chip; the scan-out builds the LCD picture from those applied
 * registers, the palette RAM and the upper RAM alone.
 */
#include "arch/unix/gp2x/hw/hw.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include "keyboard.h"
#include "sounddrv/ossdev.h"

namespace {

const DWORD regs_size = 0x20000;
const DWORD upper_base = 0x2A00000;
const unsigned int lcd_w = 320;
const unsigned int lcd_h = 240;

struct layer_state {
    DWORD ctrl, bpp, stride, address, lr, tb;
};

/* What the LCD shows since the last flip: the applied registers and the
   palette RAM of that moment (the frame buffer itself is read when the
   picture is composed; nothing writes the shown buffer between flips). */
struct shown_state {
    DWORD screen_size = ((lcd_h - 1) << 16) | (lcd_w - 1);
    DWORD bgcol = 0;
    layer_state layer[2] = {};
    WORD palram[256] = {};
};

struct sim_state {
    std::vector<BYTE> regs;
    BYTE *upper = nullptr;
    size_t upper_size = 0;
    WORD palram[256] = {};
    unsigned int palwrites[256] = {};
    DWORD screen_size = ((lcd_h - 1) << 16) | (lcd_w - 1);
    DWORD bgcol = 0;
    layer_state layer[2] = {};
    BYTE lcd[lcd_w * lcd_h * 3 + 1] = {}; /* one spare byte for the last 4-byte store */
    unsigned int cpu_mhz = 0;
    std::chrono::steady_clock::time_point timer_start;
    /* input */
    DWORD gpio = 0;
    int dirs = 0; /* 1 up, 2 down, 4 left, 8 right */
    /* pressed since the last read; released before that read (let go
       after it); let go at the next read */
    DWORD gpio_unread = 0, gpio_release = 0, gpio_due = 0;
    int dirs_unread = 0, dirs_release = 0, dirs_due = 0;
    std::vector<wiz_input_event_t> events;
    int mixer = -1;
    /* presenter and script */
    bool env_read = false;
    bool headless = true;
    bool window_tried = false;
    bool window_open = false;
    long frames_limit = 0;
    long frame_no = 0;
    bool quit_flag = false;
    bool quit_done = false;
    std::string shot_file;
    wiz_script_line_t *script = nullptr;
    int script_count = 0;
    std::vector<std::string> pending_shots;
    std::string console;
    /* composing */
    shown_state shown;
    bool palette_changed = true;   /* palram differs from shown.palram */
    bool table_stale = true;       /* rgb_table not built from shown.palram */
    bool lcd_stale = false;        /* a flip since the last composition */
    DWORD rgb_table[256] = {};     /* palette entry as R | G << 8 | B << 16 */
    unsigned long compositions = 0;
};

sim_state *st = nullptr;

sim_state &S()
{
    if (st == nullptr) {
        st = new sim_state();
    }
    return *st;
}

DWORD rd32(DWORD off)
{
    DWORD v;
    std::memcpy(&v, &S().regs[off], 4);
    return v;
}

void wr32(DWORD off, DWORD v)
{
    std::memcpy(&S().regs[off], &v, 4);
}

WORD rd16(DWORD off)
{
    WORD v;
    std::memcpy(&v, &S().regs[off], 2);
    return v;
}

void wr16(DWORD off, WORD v)
{
    std::memcpy(&S().regs[off], &v, 2);
}

bool in_regs(DWORD off, DWORD width)
{
    return !S().regs.empty() && off <= regs_size - width;
}

void apply_layer(int n)
{
    const DWORD base = n == 0 ? 0x4024 : 0x4058;
    const DWORD lrr = n == 0 ? 0x400C : 0x4040;
    const DWORD tbr = n == 0 ? 0x4010 : 0x4044;
    const DWORD adr = n == 0 ? 0x4038 : 0x406C;
    layer_state &l = S().layer[n];
    l.ctrl = rd32(base) & ~0x10u;
    l.bpp = rd32(base + 4);
    l.stride = rd32(base + 8);
    l.address = rd32(adr);
    l.lr = rd32(lrr);
    l.tb = rd32(tbr);
}

void pll_change(void)
{
    DWORD pll = rd32(0xF004);
    DWORD m = (pll >> 8) & 0x3FF;
    DWORD p = (pll >> 18) & 0x3F;
    DWORD s = pll & 0xFF;
    if (p == 0) {
        p = 1;
    }
    /* The CPU clock is the 27 MHz crystal times M / P, halved S times; the
       front end writes $240000 OR M << 8 (P 9, S 0). */
    S().cpu_mhz = (unsigned int)((27u * m) / p) >> s;
}

unsigned long timer_us(void)
{
    auto d = std::chrono::steady_clock::now() - S().timer_start;
    return (unsigned long)std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

void sim_write32(DWORD off, DWORD v)
{
    if (!in_regs(off, 4)) {
        return;
    }
    switch (off) {
        case 0x4070: {
            int idx = (int)(v >> 24);
            S().palram[idx] = (WORD)v;
            S().palwrites[idx]++;
            S().palette_changed = true;
            wr32(off, v);
            return;
        }
        case 0x4000:
            wr32(off, v & ~0x8u);
            if (v & 0x8u) {
                S().screen_size = rd32(0x4004);
                S().bgcol = rd32(0x4008);
            }
            return;
        case 0x4024:
        case 0x4058:
            wr32(off, v & ~0x10u);
            if (v & 0x10u) {
                apply_layer(off == 0x4024 ? 0 : 1);
            }
            return;
        case 0xF07C:
            wr32(off, v & ~0x8000u);
            if (v & 0x8000u) {
                pll_change();
            }
            return;
        case 0x1988:
            wr32(off, v);
            if (v == 0x4B) {
                wr32(0x1980, (DWORD)timer_us());
            } else if (v == 0x6B) {
                S().timer_start = std::chrono::steady_clock::now();
            }
            return;
        default:
            wr32(off, v);
            return;
    }
}

DWORD sim_read32(DWORD off)
{
    return in_regs(off, 4) ? rd32(off) : 0;
}

void sim_write16(DWORD off, WORD v)
{
    if (!in_regs(off, 2)) {
        return;
    }
    switch (off) {
        case 0x308C:
            /* pending bits are cleared by writing them back */
            wr16(off, (WORD)(rd16(off) & ~v));
            return;
        case 0x14804:
            wr16(off, (WORD)(v & ~0x8000u));
            return;
        case 0xF07C:
            wr16(off, (WORD)(v & ~0x8000u));
            if (v & 0x8000u) {
                pll_change();
            }
            return;
        default:
            wr16(off, v);
            return;
    }
}

WORD sim_read16(DWORD off)
{
    if (!in_regs(off, 2)) {
        return 0;
    }
    if (off == 0x308C) {
        return (WORD)(rd16(off) | 0x400);
    }
    return rd16(off);
}

void read_env(void)
{
    sim_state &s = S();
    if (s.env_read) {
        return;
    }
    s.env_read = true;
    const char *mode = std::getenv("VIZO_HW");
    bool display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
    s.headless = (mode != nullptr && std::strcmp(mode, "headless") == 0) || !display;
    const char *frames = std::getenv("VIZO_HW_FRAMES");
    if (frames != nullptr && *frames != '\0') {
        s.frames_limit = std::strtol(frames, nullptr, 10);
    }
    const char *shot = std::getenv("VIZO_HW_SHOT");
    if (shot != nullptr && *shot != '\0') {
        s.shot_file = shot;
    }
}

int load_script(void)
{
    sim_state &s = S();
    const char *name = std::getenv("VIZO_HW_SCRIPT");
    if (name == nullptr || *name == '\0' || s.script != nullptr) {
        return 0;
    }
    FILE *f = std::fopen(name, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "VIZO_HW_SCRIPT: cannot open %s\n", name);
        return -1;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    std::fclose(f);
    int bad = 0;
    char err[200];
    if (wiz_script_parse(text.c_str(), &s.script, &s.script_count, &bad, err, sizeof err) < 0) {
        std::fprintf(stderr, "VIZO_HW_SCRIPT: %s:%d: %s\n", name, bad, err);
        return -1;
    }
    return 0;
}

int sim_regs_map(void)
{
    sim_state &s = S();
    read_env();
    if (load_script() < 0) {
        return -1;
    }
    s.regs.assign(regs_size, 0);
    s.timer_start = std::chrono::steady_clock::now();
    return 0;
}

void sim_regs_unmap(void)
{
    wiz_hw_sim()->quit();
    S().regs.clear();
    if (S().window_open) {
        wiz_window_close();
        S().window_open = false;
    }
}

BYTE *sim_upper_map(DWORD physical, size_t size)
{
    sim_state &s = S();
    if (physical != upper_base) {
        return nullptr;
    }
    if (s.upper == nullptr) {
        s.upper = static_cast<BYTE *>(std::calloc(size, 1));
        s.upper_size = s.upper != nullptr ? size : 0;
    }
    return s.upper;
}

void sim_upper_unmap(BYTE *base, size_t size)
{
    (void)size;
    if (base != nullptr && base == S().upper) {
        std::free(S().upper);
        S().upper = nullptr;
        S().upper_size = 0;
    }
}

void set_dirs(int dirs);

const int gpio_fd = 1000;
const int stick_fd = 1001;

int sim_gpio_open(void)
{
    return gpio_fd;
}

int sim_stick_open(void)
{
    return stick_fd;
}

int sim_gpio_read(int fd, DWORD *word)
{
    if (fd != gpio_fd) {
        return -1;
    }
    sim_state &s = S();
    /* releases held back for the last read */
    s.gpio &= ~s.gpio_due;
    set_dirs(s.dirs & ~s.dirs_due);
    if (s.window_open) {
        wiz_window_events();
    }
    *word = s.gpio;
    s.gpio_due = s.gpio_release;
    s.dirs_due = s.dirs_release;
    s.gpio_release = s.gpio_unread = 0;
    s.dirs_release = s.dirs_unread = 0;
    return 4;
}

int sim_stick_read(int fd, void *buffer, size_t size)
{
    sim_state &s = S();
    if (fd != stick_fd || s.events.empty()) {
        return -1;
    }
    size_t max = size / sizeof(wiz_input_event_t);
    size_t n = s.events.size() < max ? s.events.size() : max;
    std::memcpy(buffer, s.events.data(), n * sizeof(wiz_input_event_t));
    s.events.erase(s.events.begin(), s.events.begin() + (long)n);
    return (int)(n * sizeof(wiz_input_event_t));
}

void sim_dev_close(int fd)
{
    (void)fd;
}

/* The mixer scales what the stand-in audio layer plays. */
int sim_mixer_pcm(int value)
{
    S().mixer = value;
    ossdev_mixer_pcm(value);
    return 0;
}

int sim_lcd_mode(int mode)
{
    (void)mode;
    return 0;
}

int sim_run(const char *const *argv)
{
    (void)argv;
    return -1;
}

/* The cache module is simulated as loaded; its requests do nothing. */
const int warm_fd = 1002;

int sim_warm_open(void)
{
    return warm_fd;
}

int sim_warm_request(int fd, unsigned long request, void *arg)
{
    (void)request;
    (void)arg;
    return fd == warm_fd ? 0 : -1;
}

/* The simulated device has no console of its own: the text is kept. */
void sim_print(const char *text)
{
    std::string &c = S().console;
    c += text;
    if (c.size() > 65536) {
        c.erase(0, c.size() - 65536);
    }
}

int sim_cache_flush(void *start, void *end, int flags)
{
    (void)start;
    (void)end;
    (void)flags;
    return 0;
}

long sim_clock(void)
{
    return (long)std::clock();
}

void sim_sleep_us(unsigned int us)
{
    /* a scripted run steps through the menu without waiting for a person */
    if (S().script != nullptr && us > 1000) {
        us = 1000;
    }
    ::usleep(us);
}

void sim_settle_us(unsigned int us)
{
    (void)us;
}

/* The picture of the last flip, composed now if it is not yet. */
const BYTE *lcd_now(void)
{
    if (S().lcd_stale) {
        wiz_sim_scanout();
    }
    return S().lcd;
}

void write_shot(const std::string &name)
{
    if (wiz_png_write(name.c_str(), lcd_now(), lcd_w, lcd_h) < 0) {
        std::fprintf(stderr, "vizo: cannot write %s\n", name.c_str());
    }
}

/* A flip: the LCD shows the set-up of now.  The picture is composed only
   for whoever looks at it: a requested shot, the window (at most once per
   host display refresh), a test. */
void sim_present(void)
{
    sim_state &s = S();
    s.shown.screen_size = s.screen_size;
    s.shown.bgcol = s.bgcol;
    s.shown.layer[0] = s.layer[0];
    s.shown.layer[1] = s.layer[1];
    if (s.palette_changed) {
        std::memcpy(s.shown.palram, s.palram, sizeof s.palram);
        s.palette_changed = false;
        s.table_stale = true;
    }
    s.lcd_stale = true;
    for (const std::string &name : s.pending_shots) {
        write_shot(name);
    }
    s.pending_shots.clear();
    read_env();
    if (!s.headless && !s.window_tried) {
        s.window_tried = true;
        if (wiz_window_open() == 0) {
            s.window_open = true;
        } else {
            std::fprintf(stderr, "vizo: no window can be opened; running headless\n");
            s.headless = true;
        }
    }
    if (s.window_open && wiz_window_due()) {
        wiz_window_show(lcd_now());
    }
}

void sim_frame(void)
{
    sim_state &s = S();
    s.frame_no++;
    for (int i = 0; i < s.script_count; i++) {
        const wiz_script_line_t &l = s.script[i];
        if (l.frame != s.frame_no) {
            continue;
        }
        switch (l.kind) {
            case WIZ_SCRIPT_BUTTON:
                wiz_sim_button(l.arg, l.down);
                break;
            case WIZ_SCRIPT_KEY:
                wiz_sim_key(wiz_host_keynum(l.arg), l.down);
                break;
            case WIZ_SCRIPT_SHOT:
                s.pending_shots.emplace_back(l.arg);
                break;
            case WIZ_SCRIPT_QUIT:
                s.quit_flag = true;
                break;
        }
    }
    wiz_sim_keys_poll();
    if (s.frames_limit > 0 && s.frame_no >= s.frames_limit) {
        s.quit_flag = true;
    }
}

int sim_quit_requested(void)
{
    sim_state &s = S();
    if (s.window_open && wiz_window_closed()) {
        s.quit_flag = true;
    }
    return s.quit_flag ? 1 : 0;
}

void sim_quit(void)
{
    sim_state &s = S();
    if (s.quit_done) {
        return;
    }
    s.quit_done = true;
    for (const std::string &name : s.pending_shots) {
        write_shot(name);
    }
    s.pending_shots.clear();
    /* a run that ended before its first refresh (a failed start) has no
       picture to show */
    if (!s.shot_file.empty() && s.frame_no > 0) {
        write_shot(s.shot_file);
    }
}

const wiz_hw_t sim_table = {
    sim_regs_map, sim_regs_unmap, sim_read32, sim_write32, sim_read16, sim_write16,
    sim_upper_map, sim_upper_unmap,
    sim_gpio_open, sim_gpio_read, sim_stick_open, sim_stick_read, sim_dev_close,
    sim_mixer_pcm, sim_lcd_mode, sim_run, sim_warm_open, sim_warm_request, sim_cache_flush,
    sim_print, sim_clock, sim_sleep_us, sim_settle_us, sim_present, sim_frame, sim_quit_requested, sim_quit,
};

/* RGB565 widened to 8 bits by repeating the top bits, as R | G << 8 | B << 16. */
DWORD rgb565_to_888(WORD c)
{
    DWORD r = (c >> 11) & 0x1F, g = (c >> 5) & 0x3F, b = c & 0x1F;
    return ((r << 3) | (r >> 2)) | (((g << 2) | (g >> 4)) << 8) | (((b << 3) | (b >> 2)) << 16);
}

void put3(BYTE *px, DWORD c)
{
    px[0] = (BYTE)c;
    px[1] = (BYTE)(c >> 8);
    px[2] = (BYTE)(c >> 16);
}

/* Spans of n >= 1 pixels.  All but the last pixel are stored as 4 bytes
   whose fourth byte the next pixel overwrites; so is the last one of a span
   that ends the line (its fourth byte lands in the next line, composed
   later, or in the spare byte). */
void span_fill(BYTE *dst, unsigned int n, DWORD c)
{
    for (; n > 1; n--, dst += 3) {
        std::memcpy(dst, &c, 4);
    }
    put3(dst, c);
}

void span_8bit(BYTE *dst, const BYTE *src, unsigned int n, const DWORD *table, bool line_end)
{
    if (line_end) {
        n++;
    }
    for (; n > 16; n -= 16, src += 16, dst += 48) {
        for (int k = 0; k < 16; k++) {
            DWORD c = table[src[k]];
            std::memcpy(dst + 3 * k, &c, 4);
        }
    }
    for (; n > 1; n--, src++, dst += 3) {
        DWORD c = table[*src];
        std::memcpy(dst, &c, 4);
    }
    if (!line_end) {
        put3(dst, table[*src]);
    }
}

void span_16bit(BYTE *dst, const BYTE *src, unsigned int n)
{
    for (; n > 0; n--, src += 2, dst += 3) {
        put3(dst, rgb565_to_888((WORD)(src[0] | (src[1] << 8))));
    }
}

/* One layer as the composer sees it, clipped to the screen once. */
struct layer_span {
    bool on;
    bool indexed;
    unsigned int left, right; /* pixels left..right inclusive */
    unsigned int top, bottom;
    size_t offset;            /* of pixel (left, top) in the upper RAM */
    size_t stride, bpp;
};

layer_span clip_layer(const layer_state &l, unsigned int sw)
{
    const sim_state &s = S();
    layer_span c = {};
    DWORD format = (l.ctrl >> 16) & 0xFFFF;
    c.indexed = format == 0x443A && l.bpp == 1;
    bool direct = format == 0x4432 && l.bpp == 2;
    c.left = (l.lr >> 16) & 0xFFF;
    c.right = l.lr & 0xFFF;
    c.top = (l.tb >> 16) & 0xFFF;
    c.bottom = l.tb & 0xFFF;
    if (c.right >= sw) {
        c.right = sw - 1;
    }
    c.on = (l.ctrl & 0x20) && s.upper != nullptr && l.address >= upper_base
           && (c.indexed || direct) && c.left <= c.right && c.top <= c.bottom;
    c.offset = (size_t)(l.address - upper_base);
    c.stride = l.stride;
    c.bpp = l.bpp;
    return c;
}

} // namespace

/* The LCD picture by spans: per line, the top layer first, the layer below
   and the background only where nothing above covers. */
void wiz_sim_scanout(void)
{
    sim_state &s = S();
    s.compositions++;
    s.lcd_stale = false;
    const shown_state &v = s.shown;
    if (s.table_stale) {
        for (int i = 0; i < 256; i++) {
            s.rgb_table[i] = rgb565_to_888(v.palram[i]);
        }
        s.table_stale = false;
    }
    unsigned int sw = (v.screen_size & 0xFFF) + 1;
    unsigned int sh = ((v.screen_size >> 16) & 0xFFF) + 1;
    sw = sw < lcd_w ? sw : lcd_w;
    sh = sh < lcd_h ? sh : lcd_h;
    DWORD bg = ((v.bgcol >> 16) & 0xFF) | (v.bgcol & 0xFF00) | ((v.bgcol & 0xFF) << 16);
    /* layer 0 lies above layer 1 */
    layer_span layers[2] = { clip_layer(v.layer[0], sw), clip_layer(v.layer[1], sw) };
    for (unsigned int y = 0; y < lcd_h; y++) {
        BYTE *row = &s.lcd[y * lcd_w * 3];
        if (y >= sh) {
            std::memset(row, 0, lcd_w * 3);
            continue;
        }
        if (sw < lcd_w) {
            std::memset(row + sw * 3, 0, (lcd_w - sw) * 3);
        }
        /* uncovered pieces [a, b) of the line */
        unsigned int free_a[5] = { 0 }, free_b[5] = { sw };
        int nfree = 1;
        for (const layer_span &l : layers) {
            if (!l.on || y < l.top || y > l.bottom) {
                continue;
            }
            size_t at = l.offset + (size_t)(y - l.top) * l.stride;
            if (at + 2 > s.upper_size) {
                continue;
            }
            /* pixels whose last byte lies in the upper RAM (two bytes each, as read) */
            size_t fit = (s.upper_size - 2 - at) / l.bpp;
            unsigned int la = l.left;
            unsigned int lb = fit < (size_t)(l.right - l.left) ? l.left + (unsigned int)fit + 1
                                                                : l.right + 1;
            int n = nfree;
            for (int i = 0; i < n; i++) {
                unsigned int a = free_a[i] > la ? free_a[i] : la;
                unsigned int b = free_b[i] < lb ? free_b[i] : lb;
                if (a >= b) {
                    continue;
                }
                const BYTE *src = s.upper + at + (size_t)(a - la) * l.bpp;
                if (l.indexed) {
                    span_8bit(row + a * 3, src, b - a, s.rgb_table, b == lcd_w);
                } else {
                    span_16bit(row + a * 3, src, b - a);
                }
                /* what stays uncovered: [free_a, a) and [b, free_b) */
                if (b < free_b[i]) {
                    free_a[nfree] = b;
                    free_b[nfree] = free_b[i];
                    nfree++;
                }
                free_b[i] = a;
            }
        }
        for (int i = 0; i < nfree; i++) {
            if (free_a[i] < free_b[i]) {
                span_fill(row + free_a[i] * 3, free_b[i] - free_a[i], bg);
            }
        }
    }
}

namespace {

void push_axis(WORD code, SDWORD value)
{
    wiz_input_event_t e = {};
    e.type = 3;
    e.code = code;
    e.value = value;
    S().events.push_back(e);
    wiz_input_event_t syn = {};
    S().events.push_back(syn);
}

/* The d-pad as the stick device reports it: axis events on a change. */
void set_dirs(int dirs)
{
    sim_state &s = S();
    int old = s.dirs;
    s.dirs = dirs;
    auto axis = [](int lo, int hi) { return lo ? 0 : (hi ? 255 : 128); };
    if ((old ^ s.dirs) & 0xC) {
        push_axis(0, axis(s.dirs & 4, s.dirs & 8));
    }
    if ((old ^ s.dirs) & 0x3) {
        push_axis(1, axis(s.dirs & 1, s.dirs & 2));
    }
}

} // namespace

const wiz_hw_t *wiz_hw = &sim_table;

const wiz_hw_t *wiz_hw_sim(void)
{
    return &sim_table;
}

const BYTE *wiz_sim_lcd(void)
{
    return lcd_now();
}

unsigned long wiz_sim_compositions(void)
{
    return S().compositions;
}

const char *wiz_sim_console(void)
{
    return S().console.c_str();
}

void wiz_sim_console_clear(void)
{
    S().console.clear();
}

WORD wiz_sim_palette_ram(int index)
{
    return S().palram[index & 0xFF];
}

unsigned int wiz_sim_palette_writes(int index)
{
    return S().palwrites[index & 0xFF];
}

unsigned int wiz_sim_cpu_mhz(void)
{
    return S().cpu_mhz;
}

int wiz_sim_button(const char *name, int down)
{
    static const struct {
        const char *name;
        DWORD gpio;
        int dir;
    } buttons[] = {
        { "A", GPIO_A, 0 }, { "B", GPIO_B, 0 }, { "X", GPIO_X, 0 }, { "Y", GPIO_Y, 0 },
        { "L", GPIO_L, 0 }, { "R", GPIO_R, 0 }, { "SELECT", GPIO_SELECT, 0 },
        { "MENU", GPIO_MENU, 0 }, { "EXTRA", GPIO_EXTRA, 0 },
        { "VOLUP", GPIO_VOLUP, 0 }, { "VOLDOWN", GPIO_VOLDOWN, 0 },
        { "UP", 0, 1 }, { "DOWN", 0, 2 }, { "LEFT", 0, 4 }, { "RIGHT", 0, 8 },
    };
    sim_state &s = S();
    for (const auto &b : buttons) {
        if (std::strcmp(b.name, name) != 0) {
            continue;
        }
        if (b.dir == 0) {
            if (down) {
                s.gpio |= b.gpio;
                s.gpio_unread |= b.gpio;
                s.gpio_release &= ~b.gpio;
                s.gpio_due &= ~b.gpio;
            } else if (s.gpio_unread & b.gpio) {
                s.gpio_release |= b.gpio;
            } else {
                s.gpio &= ~b.gpio;
            }
            return 0;
        }
        if (down) {
            s.dirs_unread |= b.dir;
            s.dirs_release &= ~b.dir;
            s.dirs_due &= ~b.dir;
            set_dirs(s.dirs | b.dir);
        } else if (s.dirs_unread & b.dir) {
            s.dirs_release |= b.dir;
        } else {
            set_dirs(s.dirs & ~b.dir);
        }
        return 0;
    }
    return -1;
}

void wiz_sim_push_event(int type, int code, int value)
{
    wiz_input_event_t e = {};
    e.type = (WORD)type;
    e.code = (WORD)code;
    e.value = value;
    S().events.push_back(e);
}

void wiz_sim_reset(void)
{
    wiz_sim_keys_reset();
    if (st != nullptr) {
        std::free(st->upper);
        wiz_script_free(st->script, st->script_count);
        delete st;
        st = nullptr;
    }
}
