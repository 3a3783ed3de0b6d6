/*
 * video-render.cc - software renderers from the 8-bit colour-index frame
 * buffer into 8, 16, 24 or 32-bit targets: plain 1x1 and 2x2, Scale2x, and
 * PAL emulation (luminance blur, chroma averaged over neighbouring pixels
 * and over two lines, shaded scan lines).
 *
 * Every renderer is one template over the target depth. Neighbour reads
 * are clamped to the frame buffer: columns 0 .. pitch - 1 and rows from 0
 * to the source height - 1 (when the caller gives it).
 */
#include <cstring>

#include "video/video.h"

namespace {

// Read-only view of the frame buffer that the renderers sample through. A read outside the picture
// repeats the nearest edge pixel, so filters can ask for x - 2 or y - 1 without their own border
// code.
struct source_t {
    const BYTE *buf;
    int pitch;      /* bytes per line, also the frame-buffer width */
    int height;     /* lines; 0 = unknown (no clamp at the bottom) */

    int clamp_x(int x) const { return x < 0 ? 0 : (x >= pitch ? pitch - 1 : x); }
    // With height 0 only the top is clamped, so the caller must then keep every row it reads,
    // including the y + 1 row of Scale2x, inside the buffer.
    int clamp_y(int y) const
    {
        if (y < 0) {
            return 0;
        }
        return (height > 0 && y >= height) ? height - 1 : y;
    }
    // The row is widened to size_t before the multiplication so that a large offset does not
    // overflow int.
    BYTE at(int x, int y) const { return buf[(size_t)clamp_y(y) * pitch + clamp_x(x)]; }
};

// Writes one target pixel of the given depth. The 16 and 32-bit cases go through memcpy because p
// need not be aligned, and they store in the host's byte order; the 24-bit case puts the low byte
// first on every host.
template <int Depth>
inline void store_pixel(BYTE *p, DWORD v)
{
    if constexpr (Depth == 8) {
        p[0] = (BYTE)v;
    } else if constexpr (Depth == 16) {
        WORD w = (WORD)v;
        std::memcpy(p, &w, 2);
    } else if constexpr (Depth == 24) {
        p[0] = (BYTE)v;
        p[1] = (BYTE)(v >> 8);
        p[2] = (BYTE)(v >> 16);
    } else {
        std::memcpy(p, &v, 4);
    }
}

constexpr int bytes_per_pixel(int depth) { return depth / 8; }

// Address of target pixel (x, y). pitcht counts bytes while x counts pixels, hence the scaling of
// x alone.
template <int Depth>
inline BYTE *target_at(BYTE *trg, int pitcht, int x, int y)
{
    return trg + (size_t)y * pitcht + (size_t)x * bytes_per_pixel(Depth);
}

/* ---- Plain 1x1 ---- */

template <int Depth>
void render_1x1_04(const video_render_color_tables_t *t, const source_t &src, BYTE *trg,
                   int width, int height, int xs, int ys, int xt, int yt, int pitcht)
{
    for (int j = 0; j < height; j++) {
        BYTE *p = target_at<Depth>(trg, pitcht, xt, yt + j);
        for (int i = 0; i < width; i++) {
            store_pixel<Depth>(p + i * bytes_per_pixel(Depth),
                               t->physical_colors[src.at(xs + i, ys + j)]);
        }
    }
}

/* ---- Plain 2x2 and 2x2 with PAL colour pairs ---- */

template <int Depth, typename Color>
void render_2x2_generic(const video_render_color_tables_t *t, const source_t &, BYTE *trg,
                        int width, int height, int xs, int ys, int xt, int yt, int pitcht,
                        int doublescan, Color color)
{
    int j0 = 2 * ys + (yt & 1);
    int sy = ys;
    // An odd xt starts on the right half of source pixel xs, so that pixel is stored once and the
    // rest in pairs. With xt = 3 and width = 5 the row shows xs, xs + 1, xs + 1, xs + 2, xs + 2.
    int odd_start = xt & 1;
    int w = width - odd_start;
    for (int j = j0; j < j0 + height; j++) {
        BYTE *p = target_at<Depth>(trg, pitcht, xt, yt + (j - j0));
        // Lower halves are drawn in every mode, upper halves only with doublescan; otherwise the
        // upper row is filled with colour 0 to form the gap between scan lines.
        if ((j & 1) || doublescan) {
            int sx = xs;
            int n = 0;
            if (odd_start) {
                store_pixel<Depth>(p, color(sx, sy));
                sx++;
                n++;
            }
            for (int i = 0; i < w; i++) {
                store_pixel<Depth>(p + (n + i) * bytes_per_pixel(Depth), color(sx + i / 2, sy));
            }
        } else {
            DWORD c0 = t->physical_colors[0];
            for (int i = 0; i < width; i++) {
                store_pixel<Depth>(p + i * bytes_per_pixel(Depth), c0);
            }
        }
        // The source line advances after its lower half, so a picture that starts on a lower half
        // uses its first line for one row only.
        if (j & 1) {
            sy++;
        }
    }
}

template <int Depth>
void render_2x2_04(const video_render_color_tables_t *t, const source_t &src, BYTE *trg,
                   int width, int height, int xs, int ys, int xt, int yt, int pitcht, int doublescan)
{
    render_2x2_generic<Depth>(t, src, trg, width, height, xs, ys, xt, yt, pitcht, doublescan,
                              [&](int x, int y) { return t->physical_colors[src.at(x, y)]; });
}

// Colour depends on the pixel and its upper left neighbour, which together form a pair index.
template <int Depth>
void render_2x2_08(const video_render_color_tables_t *t, const source_t &src, BYTE *trg,
                   int width, int height, int xs, int ys, int xt, int yt, int pitcht, int doublescan)
{
    render_2x2_generic<Depth>(t, src, trg, width, height, xs, ys, xt, yt, pitcht, doublescan,
                              [&](int x, int y) {
                                  // Neighbour 3 and pixel 5 give 16 * 3 + 5 = 53. The mask keeps
                                  // the index within 0 .. 255 when the neighbour's value is above
                                  // 15. At the top and left edges the clamped read supplies the
                                  // neighbour.
                                  unsigned int idx = 16u * src.at(x - 1, y - 1) + src.at(x, y);
                                  return t->physical_colors[idx & 0xff];
                              });
}

/* ---- Scale2x ---- */

template <int Depth>
void render_scale2x(const video_render_color_tables_t *t, const source_t &src, BYTE *trg,
                    int width, int height, int xs, int ys, int xt, int yt, int pitcht)
{
    // Neighbours are compared as target colours, not as indices, so two indices that map to the
    // same colour count as equal.
    auto col = [&](int x, int y) { return t->physical_colors[src.at(x, y)]; };
    int j0 = 2 * ys + (yt & 1);
    int sy = ys;
    for (int j = j0; j < j0 + height; j++) {
        BYTE *p = target_at<Depth>(trg, pitcht, xt, yt + (j - j0));
        int lower = j & 1;
        /* target pixel i covers half (i + (xt & 1)) & 1 of source pixel (i + (xt & 1)) / 2 */
        for (int i = 0; i < width; i++) {
            int h = i + (xt & 1);
            int sx = xs + h / 2;
            int right = h & 1;
            DWORD e = col(sx, sy);
            DWORD b = col(sx, sy - 1), hh = col(sx, sy + 1);
            DWORD d = col(sx - 1, sy), f = col(sx + 1, sy);
            // vert is the neighbour above or below that touches this quarter of the source pixel,
            // and other is the one on the far side.
            DWORD vert = lower ? hh : b, other = lower ? b : hh;
            DWORD out = e;
            if (!right) {
                // The left quarter takes the side colour only where the left and vertical
                // neighbours match and the other two differ from them, which marks a diagonal
                // edge. If the left and upper pixels are A, the right and lower ones B, the upper
                // left quarter becomes A; in flat areas and along straight lines the centre colour
                // stays.
                if (d == vert && f != vert && d != other) {
                    out = d;
                }
            } else {
                if (f == vert && d != vert && f != other) {
                    out = f;
                }
            }
            store_pixel<Depth>(p + i * bytes_per_pixel(Depth), out);
        }
        if (lower) {
            sy++;
        }
    }
}

/* ---- PAL emulation ---- */

inline int odd_line_factor(void)
{
    // Chroma weight of odd lines, on the scale where even lines use 32. An offset of 1000 gives
    // (0.75 + 0.25) * 32 = 32, equal to even lines; 500 gives 20 and 0 gives 8.
    return (int)(((float)video_resources.pal_oddlines_offset * 0.00075f + 0.25f) * 32.0f);
}

// Shifts a colour level so that -256 .. 511 maps to table entries 0 .. 767, and pins anything
// beyond to the end entries. Levels leave 0 .. 255 when strong chroma is added to dark or bright
// luminance.
inline int gamma_index(int v)
{
    v += 256;
    return v < 0 ? 0 : (v > 767 ? 767 : v);
}

// Same idea for the sum of two lines' levels, which spans twice the range: -512 .. 1023 maps to 0
// .. 1535.
inline int fac_index(int v)
{
    v += 512;
    return v < 0 ? 0 : (v > 1535 ? 1535 : v);
}

// Fixed-point colour with the whole part in the upper 16 bits. For RGB targets u and v are the
// amounts to add for blue and red; for YUV targets they are the chroma values before the 128 bias.
struct yuv_t {
    SDWORD y, u, v;
};

/* Chroma sums of pixels x - 2 .. x + 1 of line y. */
inline void chroma_sums(const source_t &src, const SDWORD *cbt, const SDWORD *crt, int x, int y,
                        SDWORD *c, SDWORD *d)
{
    SDWORD cs = 0, ds = 0;
    // Clamping at the left edge counts column 0 more than once: for x = 0 the columns are 0, 0, 0
    // and 1. The sum therefore has four terms at every position.
    for (int k = -2; k <= 1; k++) {
        BYTE p = src.at(x + k, y);
        cs += cbt[p];
        ds += crt[p];
    }
    *c = cs;
    *d = ds;
}

/* Fills the chroma memory from the line above ys (ys itself at the top). */
void prepare_chroma(video_render_color_tables_t *t, const source_t &src, int xs, int ys, int count)
{
    // The top line has no predecessor, so it is averaged with itself.
    int above = ys > 0 ? ys - 1 : ys;
    // The tables are those of the line above, hence the opposite of what line ys uses: an odd ys
    // has an even line above it.
    const SDWORD *cbt = (ys & 1) ? t->cbtable : t->cbtable_odd;
    const SDWORD *crt = (ys & 1) ? t->crtable : t->crtable_odd;
    // Same limit as the i < 1536 test in pal_pixel, which reads and rewrites these pairs.
    if (count > 1536) {
        count = 1536;
    }
    for (int i = 0; i < count; i++) {
        chroma_sums(src, cbt, crt, xs + i, above, &t->line_yuv_0[2 * i], &t->line_yuv_0[2 * i + 1]);
    }
}

/* Y, U, V of pixel xs + i on line y; updates the chroma memory. */
inline yuv_t pal_pixel(video_render_color_tables_t *t, const source_t &src, int x, int y, int i,
                       const SDWORD *cbt, const SDWORD *crt, int e)
{
    yuv_t r;
    // Horizontal blur: the pixel itself goes through ytableh and each of its two neighbours
    // through ytablel.
    r.y = t->ytablel[src.at(x - 1, y)] + t->ytableh[src.at(x, y)] + t->ytablel[src.at(x + 1, y)];
    SDWORD c, d;
    chroma_sums(src, cbt, crt, x, y, &c, &d);
    // Adds this line's sums to those left by the line before, then leaves its own for the next
    // one. The stored sums are unweighted, since e belongs to the current line only. Each position
    // must therefore be visited once per line, with lines going downwards; a second visit would
    // average the line with itself.
    if (i < 1536) {
        r.u = e * (c + t->line_yuv_0[2 * i]);
        r.v = e * (d + t->line_yuv_0[2 * i + 1]);
        t->line_yuv_0[2 * i] = c;
        t->line_yuv_0[2 * i + 1] = d;
    } else {
        // Past the memory the line's own sum counts twice, which keeps the result on the same
        // scale as the sum of two lines.
        r.u = e * 2 * c;
        r.v = e * 2 * d;
    }
    return r;
}

// Adds u to get blue and v to get red, and takes a weighted part of both from green. With whole
// parts y = 128, u = 0, v = 16 this gives r = 144, b = 128 and g = 119 (128 - 8.125, rounded
// down). Results are not clamped here; gamma_index and fac_index do that.
inline void yuv_to_rgb_index(const yuv_t &p, int *r, int *g, int *b)
{
    *r = (p.y + p.v) >> 16;
    *b = (p.y + p.u) >> 16;
    *g = (p.y - ((50 * p.u + 130 * p.v) >> 8)) >> 16;
}

// Combines the three gamma table entries with OR, so each entry must already hold its channel at
// the target's bit position.
template <int Depth>
inline DWORD rgb_pixel(int r, int g, int b)
{
    DWORD v = gamma_red[gamma_index(r)] | gamma_grn[gamma_index(g)] | gamma_blu[gamma_index(b)];
    if constexpr (Depth == 32) {
        v |= alpha;
    }
    return v;
}

template <int Depth>
void render_1x1_pal(video_render_color_tables_t *t, const source_t &src, BYTE *trg,
                    int width, int height, int xs, int ys, int xt, int yt, int pitcht)
{
    // Moves the start one pixel left to an even target column, redrawing the pixel before the
    // requested area. This has to come before prepare_chroma so that memory entry i matches source
    // pixel xs + i.
    if (xs > 0 && (xt & 1)) {
        width++;
        xs--;
        xt--;
    }
    prepare_chroma(t, src, xs, ys, width);
    int e_odd = odd_line_factor();
    for (int y = ys; y < ys + height; y++) {
        int odd = y & 1;
        const SDWORD *cbt = odd ? t->cbtable_odd : t->cbtable;
        const SDWORD *crt = odd ? t->crtable_odd : t->crtable;
        int e = odd ? e_odd : 32;
        BYTE *p = target_at<Depth>(trg, pitcht, xt, yt + (y - ys));
        for (int i = 0; i < width; i++) {
            yuv_t px = pal_pixel(t, src, xs + i, y, i, cbt, crt, e);
            int r, g, b;
            yuv_to_rgb_index(px, &r, &g, &b);
            store_pixel<Depth>(p + i * bytes_per_pixel(Depth), rgb_pixel<Depth>(r, g, b));
        }
    }
}

// Each pass of the outer loop produces one picture row and the shaded scan row above it, which
// mixes this source line with the previous one. Values of the previous line are carried in
// prevrgbline, so lines must be processed in order.
template <int Depth>
void render_2x2_pal(video_render_color_tables_t *t, const source_t &src, BYTE *trg,
                    int width, int height, int xs, int ys, int xt, int yt, int pitcht,
                    const viewport_t *viewport)
{
    // Taking 1 off width here and adding it back in total leaves the number of target pixels
    // unchanged; the split is only needed to count source pixels.
    int odd_start = xt & 1;
    if (odd_start) {
        width--;
    }
    if (width + odd_start > 1024) {
        width = 1024 - odd_start;
    }
    // Source pixels to compute, including one more for the in-between pixel at the right end. An
    // even xt with width 6 covers three source pixels and needs four.
    int count = odd_start + width / 2 + 1;
    prepare_chroma(t, src, xs, ys, count);
    int e_odd = odd_line_factor();
    int k0 = 2 * ys + (yt & 1);
    int total = width + odd_start;
    yuv_t line[1537];

    // The bound lets an even height run one pass further, because the last requested row is a scan
    // row. With height 4 the passes fill row 0, then rows 2 and 1, then row 3 alone.
    for (int k = k0, n = 0; k < k0 + height + 1; k += 2, n++) {
        int sy = ys + n;
        // k is 2 * (ys + n) plus the parity of yt, so bit 1 is the parity of source line sy.
        int odd = (k & 2) != 0;
        const SDWORD *cbt = odd ? t->cbtable_odd : t->cbtable;
        const SDWORD *crt = odd ? t->crtable_odd : t->crtable;
        int e = odd ? e_odd : 32;

        // The first pass has no previous line from this call to mix with, and its scan row would
        // lie above the requested area. Rows outside the viewport's line range are hidden too.
        int scan_hidden = n == 0 || k <= 2 * (int)viewport->first_line
                          || k > 2 * (int)viewport->last_line;
        // In the extra pass the picture row falls just below the requested area and only the scan
        // row is wanted; if that is hidden as well, nothing is left to draw.
        int extra = (k == k0 + height);
        if (extra && scan_hidden) {
            break;
        }
        // Unwanted rows go to the scratch buffer instead of being skipped, so the pixel loop still
        // runs and updates prevrgbline for the next pass.
        BYTE *line_ptr = extra ? t->rgbscratchbuffer : target_at<Depth>(trg, pitcht, xt, yt + 2 * n);
        BYTE *scan_ptr = scan_hidden ? t->rgbscratchbuffer
                                     : target_at<Depth>(trg, pitcht, xt, yt + 2 * n - 1);

        // The whole source line is computed first because pal_pixel may run only once per
        // position, while the loop below uses each entry for several target pixels.
        for (int i = 0; i < count; i++) {
            line[i] = pal_pixel(t, src, xs + i, sy, i, cbt, crt, e);
        }
        for (int tx = 0; tx < total; tx++) {
            int h = tx + odd_start;
            int i = h / 2;
            yuv_t px = line[i];
            // The right half of a doubled pixel is the mean of this source pixel and the next,
            // which smooths the enlarged picture horizontally.
            if (h & 1) {
                const yuv_t &nx = line[i + 1 < count ? i + 1 : i];
                px.y = (px.y + nx.y) >> 1;
                px.u = (px.u + nx.u) >> 1;
                px.v = (px.v + nx.v) >> 1;
            }
            int r, g, b;
            yuv_to_rgb_index(px, &r, &g, &b);
            SWORD *prev = &t->prevrgbline[3 * tx];
            DWORD lv = rgb_pixel<Depth>(r, g, b);
            // The index is the sum of both lines' levels, not their mean, so the _fac tables are
            // addressed over the doubled range of fac_index.
            DWORD sv = gamma_red_fac[fac_index(r + prev[0])] | gamma_grn_fac[fac_index(g + prev[1])]
                       | gamma_blu_fac[fac_index(b + prev[2])];
            if constexpr (Depth == 32) {
                sv |= alpha;
            }
            // Saved only after sv has used the old values, and before clamping, so the next sum
            // works with the full levels.
            prev[0] = (SWORD)r;
            prev[1] = (SWORD)g;
            prev[2] = (SWORD)b;
            BYTE *lp = line_ptr + tx * bytes_per_pixel(Depth);
            BYTE *sp = scan_ptr + tx * bytes_per_pixel(Depth);
            store_pixel<Depth>(lp, lv);
            store_pixel<Depth>(sp, sv);
        }
    }
}

/* ---- PAL emulation into packed YUV targets ---- */

/* Byte positions of Y1, U, Y2, V in a 4-byte macro-pixel */
struct yuv_order {
    int y1, u, y2, v;
};
// Indexed by the format number, in the order video_render_pal_yuv takes it.
constexpr yuv_order kOrders[3] = {
    { 1, 0, 3, 2 },     /* UYVY */
    { 0, 1, 2, 3 },     /* YUY2 */
    { 0, 3, 2, 1 },     /* YVYU */
};

inline void store_macro(BYTE *p, const yuv_order &o, int y1, int y2, int u, int v)
{
    p[o.y1] = (BYTE)y1;
    p[o.y2] = (BYTE)y2;
    p[o.u] = (BYTE)u;
    p[o.v] = (BYTE)v;
}

// A macro-pixel holds two luminance values and one shared U and V, so pixels are rendered in pairs
// and the chroma of each pair is averaged.
template <int Fmt>
void render_yuv_1x1_pal(video_render_color_tables_t *t, const source_t &src, BYTE *trg,
                        int width, int height, int xs, int ys, int xt, int yt, int pitcht)
{
    const yuv_order &o = kOrders[Fmt];
    // A macro-pixel starts on an even target column, so an odd start is moved one pixel left when
    // the source has one there.
    if (xs > 0 && (xt & 1)) {
        width++;
        xs--;
        xt--;
    }
    int above = ys > 0 ? ys - 1 : ys;
    {
        // Does the work of prepare_chroma with the U and V tables, again taking the tables of the
        // line above.
        const SDWORD *cut = (ys & 1) ? t->cutable : t->cutable_odd;
        const SDWORD *cvt = (ys & 1) ? t->cvtable : t->cvtable_odd;
        for (int i = 0; i < width + 1 && i < 1536; i++) {
            chroma_sums(src, cut, cvt, xs + i, above, &t->line_yuv_0[2 * i], &t->line_yuv_0[2 * i + 1]);
        }
    }
    int e_odd = odd_line_factor();
    for (int y = ys; y < ys + height; y++) {
        int odd = y & 1;
        const SDWORD *cut = odd ? t->cutable_odd : t->cutable;
        const SDWORD *cvt = odd ? t->cvtable_odd : t->cvtable;
        int e = odd ? e_odd : 32;
        BYTE *p = trg + (size_t)(yt + (y - ys)) * pitcht + (size_t)(xt / 2) * 4;
        // Takes whole pairs only: a width of 5 writes two macro-pixels, four pixels in all.
        for (int i = 0; i + 1 < width; i += 2) {
            yuv_t a = pal_pixel(t, src, xs + i, y, i, cut, cvt, e);
            yuv_t b = pal_pixel(t, src, xs + i + 1, y, i + 1, cut, cvt, e);
            // Shifting by 17 instead of 16 also halves the sum of the two pixels; 128 moves signed
            // chroma to the unsigned byte range.
            store_macro(p + 2 * i, o, a.y >> 16, b.y >> 16, ((a.u + b.u) >> 17) + 128,
                        ((a.v + b.v) >> 17) + 128);
        }
    }
}

// Row order, hidden rows and the extra pass work as in render_2x2_pal. Here each target step
// writes a complete 4-byte macro-pixel with the same luminance twice, so xt and tx are scaled by
// 4.
template <int Fmt>
void render_yuv_2x2_pal(video_render_color_tables_t *t, const source_t &src, BYTE *trg,
                        int width, int height, int xs, int ys, int xt, int yt, int pitcht,
                        const viewport_t *viewport)
{
    const yuv_order &o = kOrders[Fmt];
    int odd_start = xt & 1;
    if (odd_start) {
        width--;
    }
    if (width + odd_start > 1024) {
        width = 1024 - odd_start;
    }
    int count = odd_start + width / 2 + 1;
    {
        int above = ys > 0 ? ys - 1 : ys;
        const SDWORD *cut = (ys & 1) ? t->cutable : t->cutable_odd;
        const SDWORD *cvt = (ys & 1) ? t->cvtable : t->cvtable_odd;
        for (int i = 0; i < count && i < 1536; i++) {
            chroma_sums(src, cut, cvt, xs + i, above, &t->line_yuv_0[2 * i], &t->line_yuv_0[2 * i + 1]);
        }
    }
    int e_odd = odd_line_factor();
    // Scan-line brightness in 1/256 steps: a setting of 1000 gives 256, full brightness, and 500
    // gives 128.
    int shade = (int)((float)video_resources.pal_scanlineshade / 1000.0f * 256.0f);
    int k0 = 2 * ys + (yt & 1);
    int total = width + odd_start;
    yuv_t line[1537];

    for (int k = k0, n = 0; k < k0 + height + 1; k += 2, n++) {
        int sy = ys + n;
        int odd = (k & 2) != 0;
        const SDWORD *cut = odd ? t->cutable_odd : t->cutable;
        const SDWORD *cvt = odd ? t->cvtable_odd : t->cvtable;
        int e = odd ? e_odd : 32;
        int scan_hidden = n == 0 || k <= 2 * (int)viewport->first_line
                          || k > 2 * (int)viewport->last_line;
        int extra = (k == k0 + height);
        if (extra && scan_hidden) {
            break;
        }
        BYTE *line_ptr = extra ? t->rgbscratchbuffer : trg + (size_t)(yt + 2 * n) * pitcht + (size_t)xt * 4;
        BYTE *scan_ptr = scan_hidden ? t->rgbscratchbuffer
                                     : trg + (size_t)(yt + 2 * n - 1) * pitcht + (size_t)xt * 4;
        for (int i = 0; i < count; i++) {
            line[i] = pal_pixel(t, src, xs + i, sy, i, cut, cvt, e);
        }
        for (int tx = 0; tx < total; tx++) {
            int h = tx + odd_start;
            int i = h / 2;
            yuv_t px = line[i];
            if (h & 1) {
                const yuv_t &nx = line[i + 1 < count ? i + 1 : i];
                px.y = (px.y + nx.y) >> 1;
                px.u = (px.u + nx.u) >> 1;
                px.v = (px.v + nx.v) >> 1;
            }
            int y = px.y >> 16, u = px.u >> 16, v = px.v >> 16;
            store_macro(line_ptr + 4 * tx, o, y, y, u + 128, v + 128);
            SWORD *prev = &t->prevrgbline[3 * tx];
            // Chroma is shaded while still signed, so it fades towards 0, which is grey; shading
            // after the 128 bias would shift the hue.
            int sy_ = (y * shade) >> 8, su = (u * shade) >> 8, sv = (v * shade) >> 8;
            // Mean of two lines that are both shaded already, since prev keeps shaded values. With
            // shade 128, luminance 60 above and 100 here become 30 and 50, and the scan row gets
            // 40.
            int my = (prev[0] + sy_) >> 1, mu = (prev[1] + su) >> 1, mv = (prev[2] + sv) >> 1;
            store_macro(scan_ptr + 4 * tx, o, my, my, mu + 128, mv + 128);
            prev[0] = (SWORD)sy_;
            prev[1] = (SWORD)su;
            prev[2] = (SWORD)sv;
        }
    }
}

/* ---- Dispatch ---- */

video_render_func_t render_1x2_func = nullptr;
// These stay null until a setter runs; video_render_main draws nothing for a mode whose pointer is
// null.
video_render_func_t render_2x2_func = nullptr;
video_render_func_t render_pal_func = nullptr;

template <int Depth>
void plain_1x1(video_render_config_t *config, const source_t &src, BYTE *trg, int width,
               int height, int xs, int ys, int xt, int yt, int pitcht)
{
    render_1x1_04<Depth>(&config->color_tables, src, trg, width, height, xs, ys, xt, yt, pitcht);
}

// Turns the run-time depth into a template argument; a depth other than 8, 16, 24 or 32 draws
// nothing.
void plain_1x1_depth(video_render_config_t *config, const source_t &src, BYTE *trg, int width,
                     int height, int xs, int ys, int xt, int yt, int pitcht, int depth)
{
    switch (depth) {
        case 8: plain_1x1<8>(config, src, trg, width, height, xs, ys, xt, yt, pitcht); break;
        case 16: plain_1x1<16>(config, src, trg, width, height, xs, ys, xt, yt, pitcht); break;
        case 24: plain_1x1<24>(config, src, trg, width, height, xs, ys, xt, yt, pitcht); break;
        case 32: plain_1x1<32>(config, src, trg, width, height, xs, ys, xt, yt, pitcht); break;
        default: break;
    }
}

// doublescan is a parameter, not read from config, because the PAL path may override it.
void plain_2x2_depth(video_render_config_t *config, const source_t &src, BYTE *trg, int width,
                     int height, int xs, int ys, int xt, int yt, int pitcht, int depth,
                     int doublescan)
{
    const video_render_color_tables_t *t = &config->color_tables;
    switch (depth) {
        case 8: render_2x2_04<8>(t, src, trg, width, height, xs, ys, xt, yt, pitcht, doublescan); break;
        case 16: render_2x2_04<16>(t, src, trg, width, height, xs, ys, xt, yt, pitcht, doublescan); break;
        case 24: render_2x2_04<24>(t, src, trg, width, height, xs, ys, xt, yt, pitcht, doublescan); break;
        case 32: render_2x2_04<32>(t, src, trg, width, height, xs, ys, xt, yt, pitcht, doublescan); break;
        default: break;
    }
}

void scale2x_depth(video_render_config_t *config, const source_t &src, BYTE *trg, int width,
                   int height, int xs, int ys, int xt, int yt, int pitcht, int depth)
{
    const video_render_color_tables_t *t = &config->color_tables;
    switch (depth) {
        case 8: render_scale2x<8>(t, src, trg, width, height, xs, ys, xt, yt, pitcht); break;
        case 16: render_scale2x<16>(t, src, trg, width, height, xs, ys, xt, yt, pitcht); break;
        case 24: render_scale2x<24>(t, src, trg, width, height, xs, ys, xt, yt, pitcht); break;
        case 32: render_scale2x<32>(t, src, trg, width, height, xs, ys, xt, yt, pitcht); break;
        default: break;
    }
}

// Shared by all configurations and read by make_source on every render call. It stays in force
// until set again, so it must follow a change of frame buffer.
int source_height_hint = 0;

source_t make_source(const BYTE *src, int pitchs)
{
    source_t s;
    s.buf = src;
    s.pitch = pitchs;
    s.height = source_height_hint;
    return s;
}

// Scale2x takes precedence, and doublescan has no effect on it.
void video_render_2x2_main(video_render_config_t *config, const BYTE *src, BYTE *trg,
                           int width, int height, int xs, int ys, int xt, int yt,
                           int pitchs, int pitcht, int depth, viewport_t *viewport)
{
    (void)viewport;
    source_t s = make_source(src, pitchs);
    if (config->scale2x) {
        scale2x_depth(config, s, trg, width, height, xs, ys, xt, yt, pitcht, depth);
    } else {
        plain_2x2_depth(config, s, trg, width, height, xs, ys, xt, yt, pitcht, depth,
                        config->doublescan);
    }
}

// Picks the PAL emulation when delayloop_emulation is on and the target is not 8-bit; otherwise
// the same render modes fall back to the plain or Scale2x renderers.
void video_render_pal_main(video_render_config_t *config, const BYTE *src, BYTE *trg,
                           int width, int height, int xs, int ys, int xt, int yt,
                           int pitchs, int pitcht, int depth, viewport_t *viewport)
{
    source_t s = make_source(src, pitchs);
    video_render_color_tables_t *t = &config->color_tables;
    int rendermode = config->rendermode;
    int doublescan = config->doublescan;
    int pal = video_resources.delayloop_emulation;

    // A shade of 0 or less means black scan lines, so the plain 2x2 fallback leaves gap rows. The
    // local copy is changed, not config, and the emulating renderers do not look at it.
    if ((rendermode == VIDEO_RENDER_PAL_1X1 || rendermode == VIDEO_RENDER_PAL_2X2)
        && video_resources.pal_scanlineshade <= 0) {
        doublescan = 0;
    }
    if (rendermode == VIDEO_RENDER_PAL_1X1) {
        if (pal && depth != 8) {
            switch (depth) {
                case 16: render_1x1_pal<16>(t, s, trg, width, height, xs, ys, xt, yt, pitcht); break;
                case 24: render_1x1_pal<24>(t, s, trg, width, height, xs, ys, xt, yt, pitcht); break;
                case 32: render_1x1_pal<32>(t, s, trg, width, height, xs, ys, xt, yt, pitcht); break;
                default: break;
            }
        } else {
            plain_1x1_depth(config, s, trg, width, height, xs, ys, xt, yt, pitcht, depth);
        }
    } else if (rendermode == VIDEO_RENDER_PAL_2X2) {
        if (pal && depth != 8) {
            switch (depth) {
                case 16: render_2x2_pal<16>(t, s, trg, width, height, xs, ys, xt, yt, pitcht, viewport); break;
                case 24: render_2x2_pal<24>(t, s, trg, width, height, xs, ys, xt, yt, pitcht, viewport); break;
                case 32: render_2x2_pal<32>(t, s, trg, width, height, xs, ys, xt, yt, pitcht, viewport); break;
                default: break;
            }
        } else if (config->scale2x) {
            scale2x_depth(config, s, trg, width, height, xs, ys, xt, yt, pitcht, depth);
        } else {
            plain_2x2_depth(config, s, trg, width, height, xs, ys, xt, yt, pitcht, depth, doublescan);
        }
    }
}

} // namespace

/* The PAL colour-pair renderer is never selected; kept reachable for tests. */
void video_render_2x2_pairs(video_render_config_t *config, const BYTE *src, BYTE *trg,
                            int width, int height, int xs, int ys, int xt, int yt,
                            int pitchs, int pitcht, int depth)
{
    source_t s = make_source(src, pitchs);
    const video_render_color_tables_t *t = &config->color_tables;
    switch (depth) {
        case 8: render_2x2_08<8>(t, s, trg, width, height, xs, ys, xt, yt, pitcht, config->doublescan); break;
        case 16: render_2x2_08<16>(t, s, trg, width, height, xs, ys, xt, yt, pitcht, config->doublescan); break;
        case 24: render_2x2_08<24>(t, s, trg, width, height, xs, ys, xt, yt, pitcht, config->doublescan); break;
        case 32: render_2x2_08<32>(t, s, trg, width, height, xs, ys, xt, yt, pitcht, config->doublescan); break;
        default: break;
    }
}

/* The packed YUV renderers are never selected by the dispatch; reachable for tests. */
void video_render_pal_yuv(video_render_config_t *config, int format, int double_size,
                          const BYTE *src, BYTE *trg, int width, int height, int xs, int ys,
                          int xt, int yt, int pitchs, int pitcht, viewport_t *viewport)
{
    source_t s = make_source(src, pitchs);
    video_render_color_tables_t *t = &config->color_tables;
    // Packs both choices into one case number: format 1 at double size is 1 * 2 + 1 = 3. Formats
    // outside 0 .. 2 match no case and draw nothing.
    switch (format * 2 + (double_size ? 1 : 0)) {
        case 0: render_yuv_1x1_pal<0>(t, s, trg, width, height, xs, ys, xt, yt, pitcht); break;
        case 1: render_yuv_2x2_pal<0>(t, s, trg, width, height, xs, ys, xt, yt, pitcht, viewport); break;
        case 2: render_yuv_1x1_pal<1>(t, s, trg, width, height, xs, ys, xt, yt, pitcht); break;
        case 3: render_yuv_2x2_pal<1>(t, s, trg, width, height, xs, ys, xt, yt, pitcht, viewport); break;
        case 4: render_yuv_1x1_pal<2>(t, s, trg, width, height, xs, ys, xt, yt, pitcht); break;
        case 5: render_yuv_2x2_pal<2>(t, s, trg, width, height, xs, ys, xt, yt, pitcht, viewport); break;
        default: break;
    }
}

void video_render_1x2func_set(video_render_func_t func)
{
    render_1x2_func = func;
}

void video_render_2x2func_set(video_render_func_t func)
{
    render_2x2_func = func;
}

void video_render_palfunc_set(video_render_func_t func)
{
    render_pal_func = func;
}

// Has to run before video_render_main can draw the RGB 2x2 mode.
void video_render_2x2_init(void)
{
    video_render_2x2func_set(video_render_2x2_main);
}

// Has to run before either PAL mode can draw, including their fallback to the plain renderers.
void video_render_pal_init(void)
{
    video_render_palfunc_set(video_render_pal_main);
}

// Reports the same setting that video_render_pal_main tests to choose between emulation and plain
// output.
int video_render_get_fake_pal_state(void)
{
    return video_resources.delayloop_emulation;
}

void video_render_main(video_render_config_t *config, const BYTE *src, BYTE *trg,
                       int width, int height, int xs, int ys, int xt, int yt,
                       int pitchs, int pitcht, int depth, viewport_t *viewport)
{
    // The renderers rely on this test: at an odd xt, a width of 0 would still store one pixel per
    // drawn row in render_2x2_generic, and render_1x1_pal would widen it to 1 when xs is above 0.
    if (width <= 0) {
        return;
    }
    switch (config->rendermode) {
        case VIDEO_RENDER_PAL_1X1:
        case VIDEO_RENDER_PAL_2X2:
            if (render_pal_func != nullptr) {
                render_pal_func(config, src, trg, width, height, xs, ys, xt, yt, pitchs, pitcht,
                                depth, viewport);
            }
            break;
        case VIDEO_RENDER_RGB_1X1:
            // Called directly, so this mode works without any init or setter call.
            plain_1x1_depth(config, make_source(src, pitchs), trg, width, height, xs, ys, xt, yt,
                            pitcht, depth);
            break;
        case VIDEO_RENDER_RGB_1X2:
            if (render_1x2_func != nullptr) {
                render_1x2_func(config, src, trg, width, height, xs, ys, xt, yt, pitchs, pitcht,
                                depth, viewport);
            }
            break;
        case VIDEO_RENDER_RGB_2X2:
            if (render_2x2_func != nullptr) {
                render_2x2_func(config, src, trg, width, height, xs, ys, xt, yt, pitchs, pitcht,
                                depth, viewport);
            }
            break;
        default:
            break;
    }
}

void video_render_set_source_height(int height)
{
    source_height_hint = height;
}
