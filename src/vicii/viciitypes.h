/*
 * viciitypes.h - VIC-II state record and the chip's internal interfaces.
 */
#ifndef VIZO_VICIITYPES_H
#define VIZO_VICIITYPES_H

#include "types.h"
#include "raster/raster.h"

/* Holds the complete state of the video chip in one shared record, vicii, and declares the
   functions with which drawing, fetching, interrupts, sprites and colour reach each other. The
   parts meet in that record instead of passing state as arguments, so a changed field can affect
   several of them. Timing fields of type CLOCK are points on the main CPU clock, while the line
   and cycle fields are positions within a frame or a line. The constants come first because the
   arrays in the record are sized by them. */
struct alarm_s;
struct video_chip_cap_s;

/* The text and pixel sizes must agree: 40 columns of 8 pixels give 320, and 25 rows of 8 lines
   give 200. */
#define VICII_SCREEN_TEXTCOLS 40
#define VICII_SCREEN_TEXTLINES 25
#define VICII_SCREEN_CHARHEIGHT 8
#define VICII_SCREEN_WIDTH 320
#define VICII_SCREEN_HEIGHT 200
#define VICII_NUM_SPRITES 8
#define VICII_FETCH_CYCLE 11
#define VICII_NUM_VMODES 20
#define VICII_NUM_REGS 80

/* Lines times cycles give the frame length in CPU cycles: 312 * 63 = 19656 for PAL, 263 * 65 =
   17095 for NTSC and 262 * 64 = 16768 for old NTSC. */
#define VICII_PAL_SCREEN_LINES 312
#define VICII_NTSC_SCREEN_LINES 263
#define VICII_NTSCOLD_SCREEN_LINES 262
#define VICII_PAL_CYCLES_PER_LINE 63
#define VICII_NTSC_CYCLES_PER_LINE 65
#define VICII_NTSCOLD_CYCLES_PER_LINE 64

/* Both ends are inclusive: 247 - 48 + 1 = 200 lines, which is 25 character rows of 8 lines. */
#define VICII_FIRST_DMA_LINE 48
#define VICII_LAST_DMA_LINE 247
/* The stop line is the first one past the window: 251 - 51 = 200 lines for 25 rows, and 247 - 55 =
   192 lines for 24 rows. The shorter window loses four lines at the top and four at the bottom. */
#define VICII_25ROW_START_LINE 51
#define VICII_25ROW_STOP_LINE 251
#define VICII_24ROW_START_LINE 55
#define VICII_24ROW_STOP_LINE 247

#define VICII_BORDER_MODE_NORMAL 0
#define VICII_BORDER_MODE_FULL 1
#define VICII_BORDER_MODE_DEBUG 2

/* The first eight values are sums of three mode bits: 1 for multicolour, 2 for bitmap and 4 for
   extended colour. Extended plus multicolour is 4 + 1 = 5, an illegal mode. The order must
   therefore not change, and the idle mode at 19 is what makes VICII_NUM_VMODES 20. */
enum vicii_video_mode_s {
    VICII_NORMAL_TEXT_MODE = 0,
    VICII_MULTICOLOR_TEXT_MODE = 1,
    VICII_HIRES_BITMAP_MODE = 2,
    VICII_MULTICOLOR_BITMAP_MODE = 3,
    VICII_EXTENDED_TEXT_MODE = 4,
    VICII_ILLEGAL_TEXT_MODE = 5,
    VICII_ILLEGAL_BITMAP_MODE_1 = 6,
    VICII_ILLEGAL_BITMAP_MODE_2 = 7,
    /* 8-18 belong to a family member this machine does not have. */
    VICII_IDLE_MODE = 19
};

enum vicii_fetch_idx_t {
    VICII_FETCH_MATRIX = 0,
    VICII_CHECK_SPRITE_DMA = 1,
    VICII_FETCH_SPRITE = 2
};

/* In idle state the chip reads the last byte of its bank, $3FFF. Extended colour mode forces
   address bits 9 and 10 low, which turns that address into $39FF. */
enum vicii_idle_data_location_t {
    IDLE_NONE = 0,
    IDLE_3FFF = 1,
    IDLE_39FF = 2
};

typedef struct vicii_light_pen_s {
    int triggered;
    int x, y;
    int x_extra_bits;
} vicii_light_pen_t;

typedef struct idle_3fff_s {
    CLOCK cycle;
    BYTE value;
} idle_3fff_t;

#define VICII_IDLE_3FFF_ENTRIES 64

typedef struct vicii_s {
    int initialized;
    raster_t raster;
    /* Larger than the 64 registers that repeat through the I/O range, so an address masked to 0-63
       stays within the array. */
    int regs[VICII_NUM_REGS];

    int irq_status;
    unsigned int raster_irq_line;

    /* Base, mask and offset exist once for each clock phase, so the two phases can see different
       memory. A change meant for both must update both sets. */
    BYTE *ram_base_phi1;
    BYTE *ram_base_phi2;
    WORD vaddr_mask_phi1, vaddr_mask_phi2;
    WORD vaddr_offset_phi1, vaddr_offset_phi2;
    WORD vaddr_chargen_mask_phi1, vaddr_chargen_mask_phi2;
    WORD vaddr_chargen_value_phi1, vaddr_chargen_value_phi2;

    /* Raw pointers into memory, not copies: after a change of bank, RAM base or memory pointer
       register they have to be worked out again before the next use. */
    BYTE *screen_ptr;
    BYTE *chargen_ptr;
    BYTE *bitmap_low_ptr;
    BYTE *bitmap_high_ptr;
    BYTE *screen_base_phi1;
    BYTE *screen_base_phi2;

    int buf_offset;
    /* One text row of matrix and colour data. The chip fetches it on a bad line and reuses it for
       the remaining lines of the row, so it has to survive from line to line. */
    BYTE vbuf[VICII_SCREEN_TEXTCOLS];
    BYTE cbuf[VICII_SCREEN_TEXTCOLS];

    int allow_bad_lines;
    /* One bit per sprite, so the eight sprites fill the byte exactly. */
    BYTE sprite_sprite_collisions;
    BYTE sprite_background_collisions;
    int ext_background_color[3];

    int video_mode;
    int idle_state;
    int force_display_state;
    int memory_fetch_done;
    int memptr;
    int mem_counter;
    int mem_counter_inc;
    int bad_line;
    int ycounter_reset_checked;
    int force_black_overscan_background_color;
    int background_color_source;

    vicii_light_pen_t light_pen;

    int vbank_phi1;
    int vbank_phi2;
    int idle_data;
    vicii_idle_data_location_t idle_data_location;

    int log;

    struct alarm_s *raster_fetch_alarm;
    struct alarm_s *raster_draw_alarm;
    struct alarm_s *raster_irq_alarm;

    vicii_fetch_idx_t fetch_idx;
    unsigned int sprite_fetch_idx;
    unsigned int sprite_fetch_msk;
    CLOCK fetch_clk;
    CLOCK draw_clk;
    CLOCK raster_irq_clk;
    CLOCK last_emulate_line_clk;
    CLOCK sprite_fetch_clk;

    unsigned int screen_height;
    int first_displayed_line;
    int last_displayed_line;
    unsigned int row_25_start_line, row_25_stop_line;
    unsigned int row_24_start_line, row_24_stop_line;
    int screen_leftborderwidth;
    int screen_rightborderwidth;
    int cycles_per_line;
    int draw_cycle;
    int sprite_fetch_cycle;
    int sprite_wrap_x;
    unsigned int first_dma_line;
    unsigned int last_dma_line;

    int get_background_from_vbuf;

    CLOCK store_clk;
    WORD store_addr;
    BYTE store_value;

    /* Two lists held as count and pointer. The pointer carries no length, so the count is what
       bounds a walk through the entries. */
    unsigned int num_idle_3fff;
    idle_3fff_t *idle_3fff;
    unsigned int num_idle_3fff_old;
    idle_3fff_t *idle_3fff_old;

    unsigned int viciie;
    unsigned int viciidtv;

    BYTE last_read;

    struct video_chip_cap_s *video_chip_cap;
    unsigned int int_num;

    unsigned int extended_lockout;
} vicii_t;

extern vicii_t vicii;

/* vicii.cc */
void vicii_raster_draw_alarm_handler(CLOCK offset, void *data);
void vicii_update_memory_ptrs(unsigned int cycle);
void vicii_set_geometry(void);
int vicii_raster_line_of(CLOCK clk);
int vicii_raster_cycle_of(CLOCK clk);

/* vicii-mem.cc */
void vicii_update_video_mode(unsigned int cycle);

/* vicii-irq.cc */
void vicii_irq_init(void);
void vicii_irq_set_line(void);
void vicii_irq_raster_set(CLOCK mclk);
void vicii_irq_raster_clear(CLOCK mclk);
void vicii_irq_lightpen_set(CLOCK mclk);
void vicii_irq_lightpen_clear(CLOCK mclk);
void vicii_irq_sscoll_set(void);
void vicii_irq_sbcoll_set(void);
void vicii_irq_alarm_handler(CLOCK offset, void *data);
void vicii_irq_next_frame(void);
void vicii_irq_set_raster_line(unsigned int line);
void vicii_irq_check_state(BYTE value, unsigned int high);

/* vicii-fetch.cc */
typedef struct vicii_sprites_fetch_s {
    int cycle;
    int num;
    unsigned int first;
    unsigned int last;
} vicii_sprites_fetch_t;

/* Eight sprites can be on or off in 2^8 = 256 patterns, which is the range of the first index. */
extern const vicii_sprites_fetch_t vicii_sprites_fetch_table[256][4];
extern const int vicii_sprites_crunch_table[64];

void vicii_fetch_init(void);
void vicii_fetch_alarm_handler(CLOCK offset, void *data);
void vicii_fetch_matrix(int offs, int num, int num_0xff, int cycle);
void vicii_badline_check_state(BYTE value, int cycle, unsigned int line, int old_allow_bad_lines);

/* vicii-draw.cc */
void vicii_draw_init(void);

/* vicii-sprites.cc */
void vicii_sprites_init(void);
void vicii_sprites_shutdown(void);
void vicii_sprites_init_sprline(void);
void vicii_sprites_reset_sprline(void);
void vicii_sprites_reset_xshift(void);
void vicii_sprites_set_x_position(unsigned int num, int new_x, int raster_x);
int vicii_sprite_offset(void);

/* vicii-color.cc */
int vicii_color_update_palette(struct video_canvas_s *canvas);

/* vicii-resources.cc */
typedef struct vicii_resources_s {
    int border_mode;
    int sprite_sprite_collisions_enabled;
    int sprite_background_collisions_enabled;
    int new_luminances;
} vicii_resources_t;

extern vicii_resources_t vicii_resources;

#endif
