/*
 * video.h - the video canvas: frame buffer, viewport, render configuration,
 * colour model and the platform's display hooks.
 */
#ifndef VIZO_VIDEO_H
#define VIZO_VIDEO_H

#include "types.h"
#include "palette.h"

/* ---- Colour model (what a chip says about its colours) ---- */

typedef struct video_cbm_color_s {
    float luminance;    /* 0-256 */
    float angle;        /* degrees */
    int direction;      /* 0 no colour, >0 chroma as is, <0 chroma inverted */
    const char *name;
} video_cbm_color_t;

/* A chip's constant colour description. The entries are reached through a const pointer, so code
   using the palette must not alter them. */
typedef struct video_cbm_palette_s {
    unsigned int num_entries;
    const video_cbm_color_t *entries;
    float saturation;
    float phase;        /* degrees */
} video_cbm_palette_t;

/* One colour as a luma value and two colour differences, the form from which video_calc_palette
   makes RGB. */
typedef struct video_ycbcr_color_s {
    float y;
    float cb;
    float cr;
} video_ycbcr_color_t;

typedef struct video_ycbcr_palette_s {
    unsigned int num_entries;
    /* Holds num_entries colours and, unlike the entries of video_cbm_palette_t, can be written
       through this pointer. */
    video_ycbcr_color_t *entries;
} video_ycbcr_palette_t;

/* Lookup tables of the software renderers. */
typedef struct video_render_color_tables_s {
    /* Output colour for each possible byte of the draw buffer, so a lookup by index needs no range
       check. A 16-colour chip with PAL emulation has 16 * 16 = 256 entries and fills it exactly. */
    DWORD physical_colors[256];
    SDWORD ytableh[256];
    SDWORD ytablel[256];
    SDWORD cbtable[256];
    /* Same length as cbtable, as with the other _odd tables, so one byte index is valid in either
       set. */
    SDWORD cbtable_odd[256];
    SDWORD crtable[256];
    SDWORD crtable_odd[256];
    SDWORD cutable[256];
    SDWORD cutable_odd[256];
    SDWORD cvtable[256];
    SDWORD cvtable_odd[256];
    DWORD yuv_table[256];
    /* Working storage for the renderers, kept here so that each configuration has its own. The
       fixed lengths of this and the next two buffers bound how much of a line can be put in them. */
    SDWORD line_yuv_0[3072];
    SWORD prevrgbline[3072];
    BYTE rgbscratchbuffer[4096];
} video_render_color_tables_t;

/* ---- Capabilities of a video chip ---- */

struct video_canvas_s;

/* What the chip wants at one size setting. Chip setup and the DoubleSize setter ask only whether
   sizex and sizey are above 1, so 2 and 3 both mean doubled. */
typedef struct cap_render_s {
    unsigned int sizex;
    unsigned int sizey;
    /* One of the VIDEO_RENDER_ values; it is cast to int when copied to rendermode. */
    unsigned int rmode;
} cap_render_t;

/* Dimensions the device names, the mode callbacks and the stored modes, which must stay the same
   length because a device number indexes them. */
#define FULLSCREEN_MAXDEV 4

typedef struct cap_fullscreen_s {
    /* Must not exceed FULLSCREEN_MAXDEV, the number of slots in the arrays below. Zero means there
       are no devices. */
    unsigned int device_num;
    const char *device_name[FULLSCREEN_MAXDEV];
    int (*enable)(struct video_canvas_s *canvas, int enable);
    int (*statusbar)(struct video_canvas_s *canvas, int enable);
    int (*double_size)(struct video_canvas_s *canvas, int double_size);
    int (*double_scan)(struct video_canvas_s *canvas, int double_scan);
    int (*device)(struct video_canvas_s *canvas, const char *device);
    int (*mode[FULLSCREEN_MAXDEV])(struct video_canvas_s *canvas, int mode);
} cap_fullscreen_t;

/* Filled in before the chip's settings are registered. The *_allowed flags decide which settings
   and options exist, and the configuration keeps a pointer to this record, so it must not be a
   temporary. */
typedef struct video_chip_cap_s {
    unsigned int dsize_allowed;
    unsigned int dsize_default;
    /* Largest canvas width, in chip pixels, that may still be doubled; 0 means no limit. The
       height limit works the same way, and one direction can be doubled without the other. */
    unsigned int dsize_limit_width;
    unsigned int dsize_limit_height;
    unsigned int dscan_allowed;
    unsigned int hwscale_allowed;
    unsigned int scale2x_allowed;
    /* When 0, external_palette is fixed at 1 and the user gets no choice of source. */
    unsigned int internal_palette_allowed;
    unsigned int palemulation_allowed;
    unsigned int double_buffering_allowed;
    /* Default of the PaletteFile setting. */
    const char *external_palette_name;
    cap_render_t single_mode;
    cap_render_t double_mode;
    cap_fullscreen_t fullscreen;
} video_chip_cap_t;

/* Render modes */
#define VIDEO_RENDER_NULL           0
/* The DoubleSize setter has no fallback for the PAL modes: if a size limit denies doubling,
   doublesizex and doublesizey become 0 but the mode stays. */
#define VIDEO_RENDER_PAL_1X1        1
#define VIDEO_RENDER_PAL_2X2        2
#define VIDEO_RENDER_RGB_1X1        3
#define VIDEO_RENDER_RGB_1X2        4
/* Used only with doubled width; otherwise the DoubleSize setter replaces it with
   VIDEO_RENDER_RGB_1X2 or VIDEO_RENDER_RGB_1X1. */
#define VIDEO_RENDER_RGB_2X2        5

typedef struct video_render_config_s {
    /* Borrowed from the caller of video_resources_chip_init, not a copy. */
    video_chip_cap_t *cap;
    int rendermode;
    /* What was asked for. doublesizex and doublesizey hold what was granted: a request of 1 on a
       canvas 800 wide with a limit of 400 leaves doublesizex at 0. */
    int double_size_enabled;
    int doublesizex;
    int doublesizey;
    int doublescan;
    int hwscale;
    int scale2x;
    int external_palette;
    /* Owned by the configuration and freed in video_resources_chip_shutdown, as is
       fullscreen_device. */
    char *external_palette_name;
    int double_buffer;
    const video_cbm_palette_t *cbm_palette;
    video_render_color_tables_t color_tables;
    int fullscreen_enabled;
    int fullscreen_statusbar_enabled;
    char *fullscreen_device;
    int fullscreen_device_num;
    int fullscreen_double_size_enabled;
    int fullscreen_double_scan_enabled;
    int fullscreen_mode[FULLSCREEN_MAXDEV];
} video_render_config_t;

/* ---- Frame buffer, viewport, geometry ---- */

typedef struct draw_buffer_s {
    BYTE *draw_buffer;              /* 8-bit colour indices */
    unsigned int draw_buffer_width;
    unsigned int draw_buffer_height;
    /* Step from one row to the next. It is kept apart from the width because the allocation
       callback reports it separately. */
    unsigned int draw_buffer_pitch;
    /* Compared with the chip's doubling limits. While it is 0, a chip with a width limit gets no
       doubled width. */
    unsigned int canvas_width;      /* shown window in chip pixels */
    unsigned int canvas_height;
} draw_buffer_t;

/* Lets the owner of a canvas supply the memory for its frame buffer. The three functions belong
   together: a buffer from draw_buffer_alloc goes back through draw_buffer_free of the same set. */
typedef struct video_draw_buffer_callback_s {
    int (*draw_buffer_alloc)(struct video_canvas_s *canvas, BYTE **draw_buffer,
                             unsigned int fb_width, unsigned int fb_height,
                             unsigned int *fb_pitch);
    void (*draw_buffer_free)(struct video_canvas_s *canvas, BYTE *draw_buffer);
    void (*draw_buffer_clear)(struct video_canvas_s *canvas, BYTE *draw_buffer,
                              BYTE value, unsigned int fb_width, unsigned int fb_height,
                              unsigned int fb_pitch);
} video_draw_buffer_callback_t;

typedef struct viewport_s {
    char *title;
    unsigned int x_offset;
    unsigned int y_offset;
    unsigned int first_line;
    unsigned int last_line;
    unsigned int first_x;
    /* Must be above 0 for a DoubleSize change to resize the viewport. */
    int update_canvas;
} viewport_t;

typedef struct rectangle_s {
    unsigned int width;
    unsigned int height;
} rectangle_t;

typedef struct position_s {
    unsigned int x;
    unsigned int y;
} position_t;

typedef struct geometry_s {
    rectangle_t screen_size;
    rectangle_t gfx_size;
    rectangle_t text_size;
    position_t gfx_position;
    int gfx_area_moves;
    unsigned int first_displayed_line;
    unsigned int last_displayed_line;
    unsigned int extra_offscreen_border_left;
    unsigned int extra_offscreen_border_right;
} geometry_t;

/* Ties together the parts of one display. The setters in video-resources.cc receive this pointer
   as their parameter and follow videoconfig, draw_buffer and viewport without null tests, so those
   must be in place before settings are applied. */
typedef struct video_canvas_s {
    /* While 0, setters store their values but do not redraw or resize. */
    unsigned int initialized;
    unsigned int created;
    unsigned int width;
    unsigned int height;
    video_render_config_t *videoconfig;
    draw_buffer_t *draw_buffer;
    viewport_t *viewport;
    geometry_t *geometry;
    palette_t *palette;
    void *video_resource_chip;
    unsigned int depth;
    video_draw_buffer_callback_t *video_draw_buffer_callback;
} video_canvas_t;

/* Machine-wide colour and PAL-emulation settings (thousandths). */
typedef struct video_resources_s {
    int color_saturation;
    int color_contrast;
    int color_brightness;
    int color_gamma;
    int color_tint;
    /* Not in thousandths, unlike its neighbours, and stored without a range check. */
    int delayloop_emulation;
    /* This and pal_blur range from 0 to 1000; the other values in thousandths go up to 2000. */
    int pal_scanlineshade;
    int pal_blur;
    int pal_oddlines_phase;
    int pal_oddlines_offset;
} video_resources_t;

extern video_resources_t video_resources;
extern int hwscale_possible;
/* The colour settings are shared, but a change to one rebuilds the palette of this canvas alone. */
extern video_canvas_t *video_current_canvas;

/* ---- Canvas ---- */

video_canvas_t *video_canvas_init(void);
void video_canvas_create_set(video_canvas_t *canvas);
void video_canvas_refresh_all(video_canvas_t *canvas);
/* Easily confused with video_canvas_set_palette, which is the platform's hook. */
int video_canvas_palette_set(video_canvas_t *canvas, palette_t *palette);
void video_canvas_redraw_size(video_canvas_t *canvas, unsigned int width, unsigned int height);
void video_canvas_render(video_canvas_t *canvas, BYTE *trg, int width, int height,
                         int xs, int ys, int xt, int yt, int pitcht, int depth);
void video_canvas_shutdown(video_canvas_t *canvas);

/* ---- Viewport ---- */

void video_viewport_get(video_canvas_t *canvas, viewport_t **viewport, geometry_t **geometry);
void video_viewport_resize(video_canvas_t *canvas);
void video_viewport_title_set(video_canvas_t *canvas, const char *title);
void video_viewport_title_free(viewport_t *viewport);

/* ---- Settings and options ---- */

int video_resources_init(void);
void video_resources_shutdown(void);
int video_resources_pal_init(void);
/* Run this before the settings of the chip are used; canvas is read through the extra pointer and
   left unchanged. */
int video_resources_chip_init(const char *chipname, video_canvas_t **canvas,
                              video_chip_cap_t *video_chip_cap);
void video_resources_chip_shutdown(video_canvas_t *canvas);
int video_cmdline_options_chip_init(const char *chipname, video_chip_cap_t *video_chip_cap);
void video_render_initconfig(video_render_config_t *config);

/* ---- Colour pipeline ---- */

void video_color_set_canvas(video_canvas_t *canvas);
void video_color_palette_internal(video_canvas_t *canvas, const video_cbm_palette_t *cbm_palette);
/* A negative result means that no palette could be made. Setters rely on this to restore the
   previous value. */
int video_color_update_palette(video_canvas_t *canvas);
void video_color_palette_free(palette_t *palette);
/* RGB palette from YCbCr colours with the current settings (n*n entries with PAL emulation). */
palette_t *video_calc_palette(const video_ycbcr_palette_t *p);
void video_calc_gammatable(void);
void video_render_setrawrgb(unsigned int index, DWORD r, DWORD g, DWORD b);
void video_render_setrawalpha(DWORD a);
void video_render_initraw(void);
void video_render_setphysicalcolor(video_render_config_t *config, int index, DWORD color, int depth);

/* Display format tables. */
extern DWORD color_red[256];
extern DWORD color_grn[256];
extern DWORD color_blu[256];
extern DWORD alpha;
/* The three gamma tables have 768 entries, three times a byte's range, so their index is not
   confined to 0-255 as it is for color_red. */
extern DWORD gamma_red[256 * 3];
extern DWORD gamma_grn[256 * 3];
extern DWORD gamma_blu[256 * 3];
extern DWORD gamma_red_fac[256 * 3 * 2];
extern DWORD gamma_grn_fac[256 * 3 * 2];
extern DWORD gamma_blu_fac[256 * 3 * 2];

/* ---- Software renderers ---- */

typedef void (*video_render_func_t)(video_render_config_t *config, const BYTE *src, BYTE *trg,
                                    int width, int height, int xs, int ys, int xt, int yt,
                                    int pitchs, int pitcht, int depth, viewport_t *viewport);

/* Takes the same parameters as a video_render_func_t, the type of renderer that the three setters
   below accept. */
void video_render_main(video_render_config_t *config, const BYTE *src, BYTE *trg,
                       int width, int height, int xs, int ys, int xt, int yt,
                       int pitchs, int pitcht, int depth, viewport_t *viewport);
void video_render_1x2func_set(video_render_func_t func);
void video_render_2x2func_set(video_render_func_t func);
void video_render_palfunc_set(video_render_func_t func);
void video_render_2x2_init(void);
void video_render_pal_init(void);
int video_render_get_fake_pal_state(void);

/* ---- Hooks of the platform (front end) ---- */

void video_arch_canvas_init(video_canvas_t *canvas);
/* Width and height go in by pointer, so the platform can hand back a different size. */
video_canvas_t *video_canvas_create(video_canvas_t *canvas, unsigned int *width,
                                    unsigned int *height, int mapped);
void video_canvas_refresh(video_canvas_t *canvas, unsigned int xs, unsigned int ys,
                          unsigned int xi, unsigned int yi, unsigned int w, unsigned int h);
int video_canvas_set_palette(video_canvas_t *canvas, palette_t *palette);
void video_canvas_resize(video_canvas_t *canvas, unsigned int width, unsigned int height);
void video_canvas_destroy(video_canvas_t *canvas);
/* The result is returned unchanged by video_resources_init, so a platform failure reaches its
   caller. */
int video_arch_resources_init(void);
void video_arch_resources_shutdown(void);
int video_init(void);
void video_shutdown(void);
int video_init_cmdline_options(void);
void fullscreen_capability(cap_fullscreen_t *cap_fullscreen);

#endif
