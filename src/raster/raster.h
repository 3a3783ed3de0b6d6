/*
 * raster.h - chip-independent raster engine: line driver, change lists,
 * display-mode table, line cache and sprite status.
 *
 * A video chip embeds one raster_t, declares its geometry, registers its
 * drawing functions and calls raster_line_emulate() once per raster line.
 */
#ifndef VIZO_RASTER_H
#define VIZO_RASTER_H

#include "types.h"
#include "video/video.h"

/* Holds the data of the raster engine and the inline code that times changes to its variables
   along a line. An add function takes a position, a variable and a value: the value is written at
   once if the position lies before the line's range, queued for this line if it falls inside, and
   put on next_line if it lies beyond. When a list is full the change takes effect immediately
   instead of being lost. The change lists, mode table, sprite status and line cache all hang off
   one raster_s. */
struct raster_s;
struct raster_cache_s;
typedef struct raster_s raster_t;

/* ---- Change lists ---- */

typedef enum raster_changes_type_e {
    RASTER_CHANGES_TYPE_INT = 0,
    RASTER_CHANGES_TYPE_PTR = 1
} raster_changes_type_t;

/* A postponed assignment of `newone` to the variable at `oldp`. `type` tells which union member is
   valid, so the two must be set together. Only the address is kept, so the target variable has to
   outlive the queued action. */
typedef struct raster_changes_action_s {
    int where;
    raster_changes_type_t type;
    union {
        struct {
            int *oldp;
            int newone;
        } integer;
        struct {
            void **oldp;    /* address of a pointer variable */
            void *newone;
        } ptr;
    } value;
} raster_changes_action_t;

/* Capacity of each list: slot 1023 is the last one filled, and the next add is refused with -1. */
#define RASTER_CHANGES_MAX 1024

/* The first `count` entries are valid; emptying a list resets the count and leaves the old entries
   in memory. */
typedef struct raster_changes_s {
    unsigned int count;
    raster_changes_action_t actions[RASTER_CHANGES_MAX];
} raster_changes_t;

/* Changes are kept apart by kind, so each list has its own order. Background, border and sprite
   positions are pixels, foreground positions are character columns, and next_line entries carry
   position 0. */
typedef struct raster_changes_all_s {
    raster_changes_t background;
    raster_changes_t foreground;
    raster_changes_t border;
    raster_changes_t sprites;
    raster_changes_t next_line;
    /* Raised when an action enters one of the four lists for this line, but not for next_line. */
    int have_on_this_line;
    int overflow_warned;    /* a full list was reported once */
} raster_changes_all_t;

/* ---- Display modes ---- */

typedef int (*raster_modes_fill_cache_function_t)(struct raster_cache_s *cache,
                                                   unsigned int *xs, unsigned int *xe, int rr);
typedef void (*raster_modes_draw_line_cached_function_t)(struct raster_cache_s *cache,
                                                          unsigned int xs, unsigned int xe);
/* Takes no arguments, so a mode function must find its raster and line through the chip's own
   state. */
typedef void (*raster_modes_draw_line_function_t)(void);
typedef void (*raster_modes_draw_background_function_t)(unsigned int start_pixel,
                                                         unsigned int end_pixel);
/* The range is in character columns, the unit of the foreground list, whereas the background
   function takes pixels like the background list. */
typedef void (*raster_modes_draw_foreground_function_t)(unsigned int start_char,
                                                         unsigned int end_char);

typedef struct raster_modes_def_s {
    raster_modes_fill_cache_function_t fill_cache;
    raster_modes_draw_line_cached_function_t draw_line_cached;
    raster_modes_draw_line_function_t draw_line;
    raster_modes_draw_background_function_t draw_background;
    raster_modes_draw_foreground_function_t draw_foreground;
} raster_modes_def_t;

/* raster_shutdown calls raster_modes_shutdown and then frees this struct itself, so the former
   must leave the struct allocated. */
typedef struct raster_modes_s {
    unsigned int num_modes;
    raster_modes_def_t *modes;
    unsigned int idle_mode;
} raster_modes_t;

/* ---- Sprites ---- */

typedef struct raster_sprite_cache_s {
    unsigned int c1;        /* mc_sprite_color_1 */
    unsigned int c2;        /* mc_sprite_color_2 */
    unsigned int c3;        /* the sprite's colour */
    DWORD data;             /* 3-byte row */
    int x_expanded;
    int x;
    int visible;
    int in_background;
    int multicolor;
} raster_sprite_cache_t;

typedef struct raster_sprite_s {
    int x;
    int y;
    int x_expanded;
    int y_expanded;
    int x_shift;
    int x_shift_sum;
    int multicolor;
    int mc_bug;
    int in_background;
    unsigned int color;
    int memptr;
    int memptr_inc;
    int exp_flag;
    int dma_flag;
} raster_sprite_t;

typedef void (*raster_sprite_status_draw_function_t)(BYTE *line_ptr, BYTE *gfx_msk);
typedef void (*raster_sprite_status_cache_function_t)(struct raster_cache_s *cache);
typedef void (*raster_sprite_status_draw_partial_function_t)(BYTE *line_ptr, BYTE *gfx_msk,
                                                              int xs, int xe);

/* Sprite state and drawing hooks of one raster. The masks are a byte wide, which gives room for
   eight sprites at one bit each, the same number as RASTER_CACHE_MAX_SPRITES. */
typedef struct raster_sprite_status_s {
    unsigned int num_sprites;
    raster_sprite_t *sprites;
    raster_sprite_status_draw_function_t draw_function;
    raster_sprite_status_cache_function_t cache_function;
    raster_sprite_status_draw_partial_function_t draw_partial_function;
    BYTE visible_msk;
    BYTE dma_msk;       /* displayed on the line being drawn */
    BYTE new_dma_msk;   /* displayed on the next line */
    unsigned int mc_sprite_color_1;
    unsigned int mc_sprite_color_2;
    BYTE sprite_sprite_collisions;
    BYTE sprite_background_collisions;
    DWORD *sprite_data_1;
    DWORD *sprite_data_2;
    DWORD *sprite_data;         /* rows of this line */
    DWORD *new_sprite_data;     /* rows of the next line */
    void (*cache_init_func)(raster_sprite_cache_t *);
} raster_sprite_status_t;

/* ---- Line cache ---- */

#define RASTER_CACHE_MAX_SPRITES 8
/* Length of the per-column arrays in an entry. The fill helpers are given a `length` but no array
   size, so a caller must keep it at 256 or below. */
#define RASTER_CACHE_DATA_SIZE 256

/* Record of what a raster line was drawn with, against which the fill helpers compare fresh values
   to find the changed range. raster_set_geometry allocates one entry per screen line. */
typedef struct raster_cache_s {
    int n;
    int is_dirty;
    BYTE xsmooth_color;
    BYTE idle_background_color;
    int xsmooth;
    unsigned int video_mode;
    int blank;
    int display_xstart;
    int display_xstop;
    unsigned int numcols;
    unsigned int numsprites;
    unsigned int sprmask;
    raster_sprite_cache_t sprites[RASTER_CACHE_MAX_SPRITES];
    /* A pointer, unlike the array in raster_s: copying an entry by assignment would leave two
       lines sharing one mask. */
    BYTE *gfx_msk;
    BYTE sprite_sprite_collisions;
    BYTE sprite_background_collisions;
    BYTE *chargen_ptr;
    unsigned int ycounter;
    int open_right_border;
    int open_left_border;
    unsigned int border_color;
    BYTE background_data[RASTER_CACHE_DATA_SIZE];
    BYTE foreground_data[RASTER_CACHE_DATA_SIZE];
    BYTE color_data_1[RASTER_CACHE_DATA_SIZE];
    BYTE color_data_2[RASTER_CACHE_DATA_SIZE];
    BYTE color_data_3[RASTER_CACHE_DATA_SIZE];
} raster_cache_t;

/* ---- The raster ---- */

typedef struct raster_canvas_area_s {
    unsigned int xs;
    unsigned int ys;
    unsigned int xe;
    unsigned int ye;
    int is_null;
} raster_canvas_area_t;

/* Serves as the parameter of the video cache setter, which reaches the raster through the back
   pointer. video_cache_enabled is the storage registered for the resource, so the record must live
   as long as the resource is in use. */
typedef struct raster_resource_chip_s {
    raster_t *raster;
    int video_cache_enabled;
} raster_resource_chip_t;

#define RASTER_GFX_MSK_SIZE 256

/* State of one raster. raster_shutdown releases the modes, line cache, fake line, resource record
   and canvas; viewport and geometry are filled in by video_viewport_get during raster_init, so
   they cannot be used before that. */
struct raster_s {
    viewport_t *viewport;
    geometry_t *geometry;
    raster_modes_t *modes;
    raster_sprite_status_t *sprite_status;
    raster_changes_all_t *changes;
    video_canvas_t *canvas;
    raster_resource_chip_t *raster_resource_chip;
    BYTE *draw_buffer_ptr;          /* pixel x = 0 of the line being drawn */
    /* As wide as the frame buffer. raster_realize_frame_buffer frees it and allocates a zeroed
       one, so a saved copy of the pointer goes stale there. */
    BYTE *fake_draw_buffer_line;
    int xsmooth;
    int ysmooth;
    int sprite_xsmooth;
    int xsmooth_shift_left;
    int xsmooth_shift_right;
    int sprite_xsmooth_shift_right;
    int skip_frame;
    unsigned int current_line;
    unsigned int border_color;
    unsigned int background_color;
    int idle_background_color;
    int xsmooth_color;
    int blank_enabled;
    int blank_this_line;
    int open_right_border;
    int open_left_border;
    int can_disable_border;
    int border_disable;
    int blank_off;
    int blank;
    unsigned int display_ystart;
    unsigned int display_ystop;
    int display_xstart;
    int display_xstop;
    int draw_idle_state;
    unsigned int ycounter;
    int video_mode;
    int last_video_mode;
    /* Has geometry->screen_size.height entries. Changing that height anywhere but in
       raster_set_geometry would break the count used to destroy them. */
    raster_cache_t *cache;
    int cache_enabled;
    /* A request to bypass the cache, separate from cache_enabled, which holds the user's setting. */
    int dont_cache;
    unsigned int num_cached_lines;
    raster_canvas_area_t *update_area;
    BYTE gfx_msk[RASTER_GFX_MSK_SIZE];
    BYTE zero_gfx_msk[RASTER_GFX_MSK_SIZE];
    int (*line_changes)(raster_t *raster, unsigned int *start, unsigned int *end);
    void (*draw_sprites_when_cache_enabled)(raster_t *raster, raster_cache_t *cache);
    int (*fill_sprite_cache)(raster_t *raster, raster_cache_t *cache,
                             unsigned int *xs, unsigned int *xe);
    /* Goes to 1 at the start of raster_realize, so it stays set even if that call then returns -1. */
    int intialized;     /* (sic) set once raster_realize ran */
};

/* ---- Life cycle ---- */

int raster_init(raster_t *raster, unsigned int num_modes);
void raster_reset(raster_t *raster);
/* The canvas size is merely recorded in the draw buffer here; raster_realize and
   raster_mode_change pass it on to the video code. */
void raster_set_geometry(raster_t *raster,
                         unsigned int canvas_width, unsigned int canvas_height,
                         unsigned int screen_width, unsigned int screen_height,
                         unsigned int gfx_width, unsigned int gfx_height,
                         unsigned int text_width, unsigned int text_height,
                         unsigned int gfx_position_x, unsigned int gfx_position_y,
                         int gfx_area_moves,
                         unsigned int first_displayed_line, unsigned int last_displayed_line,
                         unsigned int extra_offscreen_border_left,
                         unsigned int extra_offscreen_border_right);
int raster_realize(raster_t *raster);
int raster_realize_frame_buffer(raster_t *raster);
/* Sums both offscreen borders and the screen width: 32 + 504 + 48 gives 584 pixels per line. */
unsigned int raster_calc_frame_buffer_width(raster_t *raster);
void raster_shutdown(raster_t *raster);
void raster_mode_change(void);

/* ---- Per frame and line ---- */

void raster_line_emulate(raster_t *raster);
void raster_skip_frame(raster_t *raster, int skip);
void raster_force_repaint(raster_t *raster);
void raster_enable_cache(raster_t *raster, int enable);
void raster_set_canvas_refresh(raster_t *raster, int enable);
void raster_set_title(raster_t *raster, const char *name);
int raster_line_get_real_mode(raster_t *raster);
void raster_line_fill_xsmooth_region(raster_t *raster);
void raster_line_draw_borders(raster_t *raster);
void raster_line_draw_blank(raster_t *raster, int start, int end);

struct screenshot_s;
void raster_screenshot(raster_t *raster, struct screenshot_s *screenshot);

/* x and y are doubled for an axis shown double size, while draw_buffer_line_size stays the
   undoubled buffer width. The buffer is borrowed from the canvas. */
typedef struct canvas_refresh_s {
    BYTE *draw_buffer;
    int draw_buffer_line_size;
    int x;
    int y;
} canvas_refresh_t;
void raster_async_refresh(raster_t *raster, canvas_refresh_t *ref);

/* ---- Update area ---- */

void raster_canvas_init(raster_t *raster);
void raster_canvas_shutdown(raster_t *raster);
void raster_canvas_handle_end_of_frame(raster_t *raster);
/* Adds line `line` (raster line number) with pixels xs..xe to the update area. */
void raster_canvas_update_area_add_line(raster_t *raster, unsigned int line,
                                        unsigned int xs, unsigned int xe);

/* ---- Modes ---- */

raster_modes_t *raster_modes_new(unsigned int num_modes);
void raster_modes_init(raster_modes_t *modes, unsigned int num_modes);
void raster_modes_set(raster_modes_t *modes, unsigned int num_mode,
                      raster_modes_fill_cache_function_t fill_cache,
                      raster_modes_draw_line_cached_function_t draw_line_cached,
                      raster_modes_draw_line_function_t draw_line,
                      raster_modes_draw_background_function_t draw_background,
                      raster_modes_draw_foreground_function_t draw_foreground);
int raster_modes_set_idle_mode(raster_modes_t *modes, unsigned int num_mode);
void raster_modes_shutdown(raster_modes_t *modes);

/* ---- Changes ---- */

void raster_changes_init(raster_t *raster);
void raster_changes_shutdown(raster_t *raster);
/* Called when a list is full: the change is applied at once (logged once). */
void raster_changes_overflow(raster_t *raster);
/* Every queued change takes effect at once (a reset, memory going away). */
void raster_changes_flush(raster_t *raster);

/* Does not look at `where`; whoever walks the list decides when an action is due. `i` must be
   below count, or a stale entry would be written through. */
static inline void raster_changes_apply(raster_changes_t *changes, unsigned int i)
{
    raster_changes_action_t *a = &changes->actions[i];
    if (a->type == RASTER_CHANGES_TYPE_INT) {
        *a->value.integer.oldp = a->value.integer.newone;
    } else {
        *a->value.ptr.oldp = a->value.ptr.newone;
    }
}

static inline void raster_changes_apply_all(raster_changes_t *changes)
{
    /* Runs from the lowest index up, so of two queued values for one variable the later entry
       wins. */
    for (unsigned int i = 0; i < changes->count; i++) {
        raster_changes_apply(changes, i);
    }
    changes->count = 0;
}

/* Discards the actions without carrying them out, so the target variables keep their present
   values. */
static inline void raster_changes_remove_all(raster_changes_t *changes)
{
    changes->count = 0;
}

/* The list-level adders return 0, or -1 when the list is full (nothing added). */
static inline int raster_changes_add_int(raster_changes_t *changes, int where, int *ptr, int value)
{
    /* Checked before a slot is taken, so a refused add leaves the list as it was and the caller
       can still handle the change. */
    if (changes->count >= RASTER_CHANGES_MAX) {
        return -1;
    }
    raster_changes_action_t *a = &changes->actions[changes->count++];
    a->where = where;
    a->type = RASTER_CHANGES_TYPE_INT;
    a->value.integer.oldp = ptr;
    a->value.integer.newone = value;
    return 0;
}

/* `ptr` is a plain void * so that the address of any kind of object pointer fits without a cast.
   The compiler therefore cannot catch a caller that passes the pointer's value instead of its
   address. */
static inline int raster_changes_add_ptr(raster_changes_t *changes, int where, void *ptr, void *value)
{
    if (changes->count >= RASTER_CHANGES_MAX) {
        return -1;
    }
    raster_changes_action_t *a = &changes->actions[changes->count++];
    a->where = where;
    a->type = RASTER_CHANGES_TYPE_PTR;
    a->value.ptr.oldp = (void **)ptr;
    a->value.ptr.newone = value;
    return 0;
}

/* Inserts after the last action whose position is <= where. */
int raster_changes_add_sorted_int(raster_changes_t *changes, int where, int *ptr, int value);

/* Fallback for a full list: the variable changes earlier than asked, but the value is not lost. */
static inline void raster_changes_int_at_once_(raster_t *raster, int *ptr, int value)
{
    raster_changes_overflow(raster);
    *ptr = value;
}

static inline void raster_changes_next_line_add_int(raster_t *raster, int *ptr, int value)
{
    if (raster_changes_add_int(&raster->changes->next_line, 0, ptr, value) < 0) {
        raster_changes_int_at_once_(raster, ptr, value);
    }
}

static inline void raster_changes_next_line_add_ptr(raster_t *raster, void *ptr, void *value)
{
    if (raster_changes_add_ptr(&raster->changes->next_line, 0, ptr, value) < 0) {
        raster_changes_overflow(raster);
        *(void **)ptr = value;
    }
}

/* Picks the time of a change by its pixel position. With a screen width of 504, x = 0 or less is
   written now, 1 to 503 is queued for this line, and 504 or more waits for the next line. Actions
   are appended in call order, so the list is sorted only if callers add rising positions. */
static inline void raster_changes_background_add_int(raster_t *raster, int x, int *ptr, int value)
{
    if (x <= 0) {
        *ptr = value;
    } else if (x < (int)raster->geometry->screen_size.width) {
        if (raster_changes_add_int(&raster->changes->background, x, ptr, value) < 0) {
            raster_changes_int_at_once_(raster, ptr, value);
        } else {
            /* The flag is raised only for a queued action; the fallback has already written the
               value and leaves nothing to do later in the line. */
            raster->changes->have_on_this_line = 1;
        }
    } else {
        raster_changes_next_line_add_int(raster, ptr, value);
    }
}

/* Uses the same three ranges as the background adder, but a list of its own, so border changes are
   unaffected by a full background list. */
static inline void raster_changes_border_add_int(raster_t *raster, int x, int *ptr, int value)
{
    if (x <= 0) {
        *ptr = value;
    } else if (x < (int)raster->geometry->screen_size.width) {
        if (raster_changes_add_int(&raster->changes->border, x, ptr, value) < 0) {
            raster_changes_int_at_once_(raster, ptr, value);
        } else {
            raster->changes->have_on_this_line = 1;
        }
    } else {
        raster_changes_next_line_add_int(raster, ptr, value);
    }
}

/* The position counts characters, not pixels. With 40 text columns, column 0 is written at once, 1
   to 39 are queued and 40 goes to the next line; a pixel position of 100 would land on the next
   line too. */
static inline void raster_changes_foreground_add_int(raster_t *raster, int char_x, int *ptr, int value)
{
    if (char_x <= 0) {
        *ptr = value;
    } else if (char_x < (int)raster->geometry->text_size.width) {
        if (raster_changes_add_int(&raster->changes->foreground, char_x, ptr, value) < 0) {
            raster_changes_int_at_once_(raster, ptr, value);
        } else {
            raster->changes->have_on_this_line = 1;
        }
    } else {
        raster_changes_next_line_add_int(raster, ptr, value);
    }
}

/* `ptr` is the address of a pointer variable. */
static inline void raster_changes_foreground_add_ptr(raster_t *raster, int char_x, void *ptr, void *value)
{
    /* The same ranges as for integers. What gets queued is an address, so the memory behind
       `value` must stay valid until the change is applied and for as long as the variable is used. */
    if (char_x <= 0) {
        *(void **)ptr = value;
    } else if (char_x < (int)raster->geometry->text_size.width) {
        if (raster_changes_add_ptr(&raster->changes->foreground, char_x, ptr, value) < 0) {
            raster_changes_overflow(raster);
            *(void **)ptr = value;
        } else {
            raster->changes->have_on_this_line = 1;
        }
    } else {
        raster_changes_next_line_add_ptr(raster, ptr, value);
    }
}

/* The range includes the offscreen borders. With borders of 32 and 48 and a width of 504, x below
   -32 is written at once, -32 to 551 is queued, and 552 or more waits for the next line. Positions
   may arrive in any order, because the insertion sorts them. */
static inline void raster_changes_sprites_add_int(raster_t *raster, int x, int *ptr, int value)
{
    const geometry_t *g = raster->geometry;
    /* The border width is unsigned, so the cast has to come before the minus. Without it -32 would
       wrap to a huge number and x = 5 would count as left of the border. */
    if (x < -(int)g->extra_offscreen_border_left) {
        *ptr = value;
    } else if (x >= (int)(g->screen_size.width + g->extra_offscreen_border_right)) {
        raster_changes_next_line_add_int(raster, ptr, value);
    } else {
        if (raster_changes_add_sorted_int(&raster->changes->sprites, x, ptr, value) < 0) {
            raster_changes_int_at_once_(raster, ptr, value);
        } else {
            raster->changes->have_on_this_line = 1;
        }
    }
}

/* ---- Line cache ---- */

void raster_cache_new(raster_cache_t *cache, raster_sprite_status_t *status);
void raster_cache_destroy(raster_cache_t *cache, raster_sprite_status_t *status);
/* Takes the address of the array pointer because the array can move, so pointers to entries go
   stale. raster_set_geometry destroys the old entries before this call and sets up the new ones
   after it. */
void raster_cache_realloc(raster_cache_t **cache, unsigned int screen_height);
void raster_sprite_cache_init(raster_sprite_cache_t *sc);
raster_sprite_cache_t *raster_sprite_cache_new(void);

/* Installs the sprite-aware cache hooks of the raster. */
void raster_line_changes_sprite_init(raster_t *raster);
void update_cached_sprite_collisions(raster_t *raster);

/* Cache fill helpers for the mode functions: compare `length` fresh values with
   the entry's array from column 0, update and merge the changed range into
   xs..xe; `no_check` refills everything. Non-zero when something changed. */
int raster_cache_data_fill(BYTE *dest, const BYTE *src, unsigned int length,
                           unsigned int *xs, unsigned int *xe, int no_check);
int raster_cache_data_fill_nibbles(BYTE *dest_hi, BYTE *dest_lo, const BYTE *src,
                                   unsigned int length, unsigned int *xs,
                                   unsigned int *xe, int no_check);
/* Glyph byte: char_mem[8 * src[i] + ycounter]. */
int raster_cache_data_fill_text(BYTE *dest, const BYTE *src, const BYTE *char_mem,
                                unsigned int ycounter, unsigned int length,
                                unsigned int *xs, unsigned int *xe, int no_check);
/* Glyph of (src & 0x3f) into dest, selector src >> 6 into dest_sel. */
int raster_cache_data_fill_text_ext(BYTE *dest, BYTE *dest_sel, const BYTE *src,
                                    const BYTE *char_mem, unsigned int ycounter,
                                    unsigned int length, unsigned int *xs,
                                    unsigned int *xe, int no_check);
/* Bitmap byte at (8 * memptr + ycounter + 8 * i) wrapped at $2000, taken from
   src_base_low below $1000 and from src_base_high at and above it. */
int raster_cache_data_fill_1fff(BYTE *dest, const BYTE *src_base_low,
                                const BYTE *src_base_high, int memptr,
                                unsigned int ycounter, unsigned int length,
                                unsigned int *xs, unsigned int *xe, int no_check);
/* The same with address bits 9 and 10 forced to 0. */
int raster_cache_data_fill_39ff(BYTE *dest, const BYTE *src_base_low,
                                const BYTE *src_base_high, int memptr,
                                unsigned int ycounter, unsigned int length,
                                unsigned int *xs, unsigned int *xe, int no_check);

/* ---- Sprite status ---- */

void raster_sprite_status_new(raster_t *raster, unsigned int num_sprites, int sprite_offset);
void raster_sprite_status_reset(raster_sprite_status_t *status, int sprite_offset);
void raster_sprite_reset(raster_sprite_t *sprite, int sprite_offset);
void raster_sprite_status_set_draw_function(raster_sprite_status_t *status,
                                            raster_sprite_status_draw_function_t f);
void raster_sprite_status_set_cache_function(raster_sprite_status_t *status,
                                             raster_sprite_status_cache_function_t f);
void raster_sprite_status_set_draw_partial_function(raster_sprite_status_t *status,
                                                    raster_sprite_status_draw_partial_function_t f);
/* raster_cache_destroy takes the sprite status as an argument, so this must not run before
   raster_shutdown has destroyed the cache entries. */
void raster_sprite_status_destroy(raster_t *raster);

/* ---- Settings and options ---- */

int raster_resources_chip_init(const char *chipname, raster_t *raster,
                               video_chip_cap_t *video_chip_cap);
/* Hands the canvas to the video code if there is one, so it has to run before the canvas is
   destroyed. */
void raster_resources_chip_shutdown(raster_t *raster);
/* The switches set the resource by name, so they need the same chipname as
   raster_resources_chip_init. Returns -1 if registering them fails. */
int raster_cmdline_options_chip_init(const char *chipname, video_chip_cap_t *video_chip_cap);

#endif
