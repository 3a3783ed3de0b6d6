/*
 * video-color.cc - colour pipeline: chip colour model (luminance, angle,
 * direction) or palette file -> YCbCr -> RGB through a brightness,
 * contrast and gamma curve, plus the lookup tables of the PAL renderers.
 */
#include <cmath>

#include "lib.h"
#include "palette.h"
#include "video/video.h"
#include "video/video-internal.h"

// Turns the chip's colour model or a palette file into the RGB palette of a canvas and fills the
// lookup tables of the PAL renderers. video_color_update_palette drives the work: it picks the
// source, converts it to YCbCr, builds the tables, derives the RGB entries and gives the result to
// the canvas. The raw colour arrays here have to be filled through video_render_setrawrgb first,
// because the gamma tables copy their values. User settings are read from video_resources during
// the calculation, so a changed setting shows after the next update.
DWORD color_red[256];
DWORD color_grn[256];
DWORD color_blu[256];
DWORD alpha;
// Indexed by value + 256 for values from -256 to 511, so a sum that falls below black or above
// white can be looked up without clamping it first.
DWORD gamma_red[256 * 3];
DWORD gamma_grn[256 * 3];
DWORD gamma_blu[256 * 3];
// Two entries per value, for the value itself and for the value plus one half. Value 100 is at 2 *
// (100 + 256) = 712, and 100.5 is at 713.
DWORD gamma_red_fac[256 * 3 * 2];
DWORD gamma_grn_fac[256 * 3 * 2];
DWORD gamma_blu_fac[256 * 3 * 2];

video_canvas_t *video_current_canvas = nullptr;

void video_color_set_canvas(video_canvas_t *canvas)
{
    video_current_canvas = canvas;
}

// Stores the pointer, not a copy. It is read again at each palette update, so the table must stay
// valid as long as the canvas uses it.
void video_color_palette_internal(video_canvas_t *canvas, const video_cbm_palette_t *cbm_palette)
{
    canvas->videoconfig->cbm_palette = cbm_palette;
}

void video_color_palette_free(palette_t *palette)
{
    palette_free(palette);
}

/* ---- Display format ---- */

void video_render_setrawrgb(unsigned int index, DWORD r, DWORD g, DWORD b)
{
    color_red[index & 0xff] = r;
    color_grn[index & 0xff] = g;
    color_blu[index & 0xff] = b;
}

void video_render_setrawalpha(DWORD a)
{
    alpha = a;
}

// The gamma tables hold copies of the raw colours, so this has to run after the raw colours are
// set.
void video_render_initraw(void)
{
    video_calc_gammatable();
}

// Repeats the pixel value for the shallow depths, so that one write can cover two neighbouring
// pixels: at depth 8, 0x12 becomes 0x1212, and at depth 16, 0x1234 becomes 0x12341234. Other
// depths keep the colour as given.
void video_render_setphysicalcolor(video_render_config_t *config, int index, DWORD color, int depth)
{
    switch (depth) {
        case 8:
            color &= 0xff;
            color |= color << 8;
            break;
        case 16:
            color &= 0xffff;
            color |= color << 16;
            break;
        default:
            break;
    }
    config->color_tables.physical_colors[index & 0xff] = color;
}

/* ---- Gamma ---- */

float video_gamma(float value, float gamma, float bri, float con)
{
    // Brightness shifts the value before contrast scales it, so contrast also scales the shift.
    float v = (value + bri) * con;
    // Zero and below end here, because a negative base with a fractional exponent has no real
    // power.
    if (v <= 0.0f) {
        return 0.0f;
    }
    // The first factor keeps 255 fixed for any gamma, since 255^(1-g) * 255^g = 255, so gamma
    // bends just the range between. The result can exceed 255, and the callers do the limiting.
    float factor = (float)(std::pow(255.0, (double)(1.0f - gamma)) * std::pow((double)v, (double)gamma));
    if (factor < 0.0f) {
        factor = 0.0f;
    }
    return factor;
}

struct color_settings {
    float sat, bri, con, gam, tin;
};

// Scales the integer settings so that 1000 is neutral for all five: saturation, contrast and gamma
// become 1.0, brightness becomes 0 and tint becomes 1000 / 40 - 25 = 0. A brightness of 2000 adds
// 128.
static color_settings current_settings(void)
{
    color_settings s;
    s.sat = (float)video_resources.color_saturation / 1000.0f;
    s.bri = (float)(video_resources.color_brightness - 1000) * 0.128f;
    s.con = (float)video_resources.color_contrast / 1000.0f;
    s.gam = (float)video_resources.color_gamma / 1000.0f;
    s.tin = (float)video_resources.color_tint / 40.0f - 25.0f;
    return s;
}

// The argument must not be negative, as converting a negative float to unsigned is undefined.
// video_gamma returns nothing below 0.
static unsigned int limit_255(float g)
{
    unsigned int k = (unsigned int)g;
    return k > 255 ? 255 : k;
}

void video_calc_gammatable(void)
{
    color_settings s = current_settings();
    float shade = (float)video_resources.pal_scanlineshade / 1000.0f;

    for (int v = -256; v < 512; v++) {
        int i = v + 256;
        float g = video_gamma((float)v, s.gam, s.bri, s.con);
        unsigned int k = limit_255(g);
        gamma_red[i] = color_red[k];
        gamma_grn[i] = color_grn[k];
        gamma_blu[i] = color_blu[k];
        // The scanline shade is applied after the gamma curve, so it darkens the finished output
        // in proportion: a shade of 0.5 turns 200 into 100.
        unsigned int k1 = limit_255(shade * g);
        gamma_red_fac[2 * i] = color_red[k1];
        gamma_grn_fac[2 * i] = color_grn[k1];
        gamma_blu_fac[2 * i] = color_blu[k1];
        float g2 = video_gamma((float)v + 0.5f, s.gam, s.bri, s.con);
        unsigned int k2 = limit_255(shade * g2);
        gamma_red_fac[2 * i + 1] = color_red[k2];
        gamma_grn_fac[2 * i + 1] = color_grn[k2];
        gamma_blu_fac[2 * i + 1] = color_blu[k2];
    }
}

/* ---- Conversions ---- */

static void video_convert_cbm_to_ycbcr(const video_cbm_color_t *src, float basesat, float phase,
                                       video_ycbcr_color_t *dst)
{
    dst->y = src->luminance;
    // The angle is in degrees, and the factor is pi / 180.
    double a = (double)(phase + src->angle) * 0.017453292519943295;
    dst->cb = (float)((double)basesat * std::cos(a));
    dst->cr = (float)((double)basesat * std::sin(a));
    // The division turns the U and V components into plain B-Y and R-Y differences, which is why
    // the way back to RGB can simply add them to the luminance.
    dst->cb = dst->cb / 0.493111f;
    dst->cr = dst->cr / 0.877283f;
    // Direction 0 marks a grey without chroma. A negative direction flips both components, which
    // equals turning the angle by 180 degrees.
    if (src->direction == 0) {
        dst->cb = 0.0f;
        dst->cr = 0.0f;
    } else if (src->direction < 0) {
        dst->cb = -dst->cb;
        dst->cr = -dst->cr;
    }
}

static void video_convert_rgb_to_ycbcr(const palette_entry_t *src, video_ycbcr_color_t *dst)
{
    float r = (float)src->red, g = (float)src->green, b = (float)src->blue;
    // The luminance weights add up to 1 and the weights of each chroma row add up to 0, so a grey
    // keeps its level and gets no colour.
    dst->y = 0.2989f * r + 0.5866f * g + 0.1145f * b;
    dst->cb = -0.168736f * r - 0.331264f * g + 0.5f * b;
    dst->cr = 0.5f * r - 0.418688f * g - 0.081312f * b;
}

static void video_convert_ycbcr_to_rgb(const video_ycbcr_color_t *src, const color_settings &s,
                                       palette_entry_t *dst)
{
    float cbs = src->cb * s.sat;
    // Tint is added before the scaling, so a saturation of 0 still gives pure grey.
    float crs = (src->cr + s.tin) * s.sat;
    float r = crs + src->y;
    // Green follows from the luminance formula once red and blue are known: 0.1145 / 0.5866 =
    // 0.1952 and 0.2989 / 0.5866 = 0.5095. With y 100, cb 40 and cr 0 at neutral settings, green
    // is about 92 and blue is 140 before the curve.
    float g = (cbs * -0.19519264f + src->y) + crs * -0.5095466f;
    float b = cbs + src->y;

    // Limits the value while it is still an int; a 300 narrowed directly to BYTE would wrap to 44.
    auto channel = [&](float v) -> BYTE {
        int c = (int)video_gamma(v, s.gam, s.bri, s.con);
        if (c < 0) {
            c = 0;
        }
        if (c > 255) {
            c = 255;
        }
        return (BYTE)c;
    };
    dst->red = channel(r);
    dst->green = channel(g);
    dst->blue = channel(b);
    dst->name = nullptr;
    dst->dither = 0;
}

// Returns a new palette owned by the caller, with n entries, or with n * n mixed entries when the
// delay line is emulated.
palette_t *video_calc_palette(const video_ycbcr_palette_t *p)
{
    color_settings s = current_settings();
    unsigned int n = p->num_entries;
    palette_t *prgb;

    // Mixing stops at 16 colours because 16 * 16 = 256 entries is the most a byte index can reach.
    if (video_resources.delayloop_emulation == 0 || n > 16) {
        prgb = palette_create(n, nullptr);
        for (unsigned int i = 0; i < n; i++) {
            video_convert_ycbcr_to_rgb(&p->entries[i], s, &prgb->entries[i]);
        }
    } else {
        prgb = palette_create(n * n, nullptr);
        for (unsigned int i = 0; i < n; i++) {
            for (unsigned int j = 0; j < n; j++) {
                video_ycbcr_color_t mixed;
                // Colour j gives the luminance and half the chroma, colour i the other half, as a
                // PAL delay line averages the chroma of two lines. For n = 16, i = 2 and j = 5 the
                // entry is 2 * 16 + 5 = 37; where i equals j the plain colour results.
                mixed.y = p->entries[j].y;
                mixed.cb = (p->entries[i].cb + p->entries[j].cb) * 0.5f;
                mixed.cr = (p->entries[i].cr + p->entries[j].cr) * 0.5f;
                video_convert_ycbcr_to_rgb(&mixed, s, &prgb->entries[i * n + j]);
            }
        }
    }
    return prgb;
}

/* ---- Renderer tables ---- */

static DWORD to_byte(double v)
{
    // Must come before the cast, since converting a negative double to unsigned is undefined.
    if (v < 0.0) {
        return 0;
    }
    return ((DWORD)v) & 0xff;
}

static void video_calc_ycbcrtable(video_render_config_t *config, const video_ycbcr_palette_t *p)
{
    video_render_color_tables_t *t = &config->color_tables;
    // Blur of 0 to 1000 becomes a side weight of 0 to 64. The centre keeps 255 - 2 * b, so centre
    // and two sides add up to 255: a blur of 500 gives 32, 191 and 32.
    int b = video_resources.pal_blur * 64 / 1000;
    // The tables are fixed point with 8 fraction bits: a neutral saturation of 1000 gives the
    // factor 256.
    float sat = (float)video_resources.color_saturation * 0.256f;
    // Same scale as in current_settings, but cut to a whole number: 1030 gives 0.75 there and 0
    // here.
    int tint = (int)((float)video_resources.color_tint * 0.025f - 25.0f);

    for (unsigned int i = 0; i < p->num_entries && i < 256; i++) {
        const video_ycbcr_color_t *c = &p->entries[i];
        SDWORD yi = (SDWORD)(c->y * 256.0f);
        t->ytablel[i] = yi * b;
        t->ytableh[i] = yi * (255 - 2 * b);
        t->cbtable[i] = (SDWORD)(c->cb * sat);
        // The factor undoes the division made in video_convert_cbm_to_ycbcr and gives U again,
        // without the saturation setting.
        t->cutable[i] = (SDWORD)((double)c->cb * 0.493111 * 256.0);
        float crt = c->cr + (float)tint;
        t->crtable[i] = (SDWORD)(crt * sat);
        t->cvtable[i] = (SDWORD)((double)crt * 0.877283 * 256.0);

        // Packs Y, U and V into bits 16-23, 8-15 and 0-7, with chroma centred on 128. White with y
        // 255 and no chroma becomes 0xFE8080. Saturation and tint are not applied here.
        DWORD yb = to_byte((double)(c->y * 255.0f * (1.0f / 256.0f)) + 0.5);
        DWORD ub = to_byte((double)c->cb * 0.493111 * 255.0 * (1.0 / 256.0) + 128.5);
        DWORD vb = to_byte((double)c->cr * 0.877283 * 255.0 * (1.0 / 256.0) + 128.5);
        t->yuv_table[i] = (yb << 16) | (ub << 8) | vb;
    }
}

// Expects entries converted with the odd-line phase, which is turned by about 180 degrees; the
// negation turns them back.
static void video_calc_ycbcrtable_oddlines(video_render_config_t *config,
                                           const video_ycbcr_palette_t *p)
{
    video_render_color_tables_t *t = &config->color_tables;
    float sat = (float)video_resources.color_saturation * 0.256f;
    int tint = (int)((float)video_resources.color_tint * 0.025f - 25.0f);

    for (unsigned int i = 0; i < p->num_entries && i < 256; i++) {
        const video_ycbcr_color_t *c = &p->entries[i];
        t->cbtable_odd[i] = -(SDWORD)(c->cb * sat);
        t->cutable_odd[i] = -(SDWORD)((double)c->cb * 0.493111 * 256.0);
        // Subtracted because the result is negated afterwards. A cr of 20 with tint 5 gives 25 on
        // even lines, and its turned value -20 gives -(-20 - 5) = 25 here, so tint moves both line
        // types the same way.
        float crt = c->cr - (float)tint;
        t->crtable_odd[i] = -(SDWORD)(crt * sat);
        t->cvtable_odd[i] = -(SDWORD)((double)crt * 0.877283 * 256.0);
    }
}

static video_ycbcr_palette_t *ycbcr_palette_new(unsigned int n)
{
    video_ycbcr_palette_t *p = (video_ycbcr_palette_t *)lib_malloc(sizeof(*p));
    p->num_entries = n;
    // Asks for at least one entry, so an empty palette does not lead to a zero-sized allocation.
    p->entries = (video_ycbcr_color_t *)lib_calloc(n ? n : 1, sizeof(video_ycbcr_color_t));
    return p;
}

static void ycbcr_palette_free(video_ycbcr_palette_t *p)
{
    if (p != nullptr) {
        lib_free(p->entries);
        lib_free(p);
    }
}

// On success the caller owns *result; on -1 it is left unset. With video disabled the file is not
// read and the entries stay as palette_create made them.
static int video_load_palette(video_render_config_t *config, const video_cbm_palette_t *cbm,
                              palette_t **result)
{
    palette_t *loaded = palette_create(cbm->num_entries, nullptr);
    if (!video_disabled_mode && palette_load(config->external_palette_name, loaded) < 0) {
        palette_free(loaded);
        return -1;
    }
    video_calc_gammatable();
    video_ycbcr_palette_t *yp = ycbcr_palette_new(cbm->num_entries);
    for (unsigned int i = 0; i < cbm->num_entries; i++) {
        video_convert_rgb_to_ycbcr(&loaded->entries[i], &yp->entries[i]);
    }
    video_calc_ycbcrtable(config, yp);
    // Without delay-line emulation the file's RGB values are used as they are. Otherwise they are
    // replaced by the mixed palette computed from yp, which holds its own converted values, so the
    // loaded palette can be freed first.
    if (video_resources.delayloop_emulation) {
        palette_free(loaded);
        loaded = video_calc_palette(yp);
    }
    ycbcr_palette_free(yp);
    *result = loaded;
    return 0;
}

static palette_t *video_calc_internal_palette(video_render_config_t *config,
                                              const video_cbm_palette_t *cbm)
{
    video_calc_gammatable();
    video_ycbcr_palette_t *yp = ycbcr_palette_new(cbm->num_entries);
    for (unsigned int i = 0; i < cbm->num_entries; i++) {
        video_convert_cbm_to_ycbcr(&cbm->entries[i], cbm->saturation, cbm->phase, &yp->entries[i]);
    }
    video_calc_ycbcrtable(config, yp);
    // Has to run before the loop below, which overwrites the entries of yp with the odd-line
    // phase.
    palette_t *prgb = video_calc_palette(yp);

    float odd_phase = cbm->phase + ((float)video_resources.pal_oddlines_phase / 22.222221f + 135.0f);
    for (unsigned int i = 0; i < cbm->num_entries; i++) {
        video_convert_cbm_to_ycbcr(&cbm->entries[i], cbm->saturation, odd_phase, &yp->entries[i]);
    }
    video_calc_ycbcrtable_oddlines(config, yp);
    ycbcr_palette_free(yp);
    return prgb;
}

// Returns 0 without doing anything when there is no canvas or no colour model, and -1 when the
// file cannot be loaded or the canvas refuses the palette; the old palette then stays in use.
int video_color_update_palette(video_canvas_t *canvas)
{
    if (canvas == nullptr) {
        return 0;
    }
    video_render_config_t *config = canvas->videoconfig;
    const video_cbm_palette_t *cbm = config->cbm_palette;
    if (cbm == nullptr) {
        return 0;
    }
    palette_t *palette;
    if (config->external_palette) {
        if (video_load_palette(config, cbm, &palette) < 0) {
            return -1;
        }
    } else {
        palette = video_calc_internal_palette(config, cbm);
    }
    // Ownership passes to the canvas on success. After a refusal the new palette still belongs to
    // this function and is freed here.
    if (video_canvas_palette_set(canvas, palette) < 0) {
        palette_free(palette);
        return -1;
    }
    return 0;
}
