/*
 * vicii.h - MOS 6569/6567 VIC-II video chip.
 *
 * The picture is drawn one raster line at a time (at cycle 0 of the next
 * line); everything the CPU can observe inside a line is computed from
 * maincpu_clk. Three alarms on the main CPU drive the chip: the line alarm,
 * the memory-fetch alarm (bad lines, sprite DMA, stolen cycles) and the
 * raster-compare interrupt. Every register access and every store into the
 * current VIC bank first catches the chip up to the access cycle.
 */
#ifndef VIZO_VICII_H
#define VIZO_VICII_H

#include "types.h"

struct raster_s;
struct video_canvas_s;
struct screenshot_s;
struct canvas_refresh_s;
struct machine_timing_s;
struct snapshot_s;

/* Life cycle (machine set-up). */
struct raster_s *vicii_init(int model);
void vicii_powerup(void);
void vicii_reset(void);
void vicii_reset_registers(void);
void vicii_shutdown(void);
void vicii_change_timing(struct machine_timing_s *machine_timing, int border_mode);
void vicii_timing_set(struct machine_timing_s *machine_timing, int border_mode);

/* Settings and command-line options. */
int vicii_resources_init(void);
int vicii_cmdline_options_init(void);

/* Catch-up before another part touches the bus or the chip. */
void vicii_handle_pending_alarms(int num_write_cycles);
void vicii_handle_pending_alarms_external(int num_write_cycles);
void vicii_handle_pending_alarms_external_write(void);

/* Registers ($D000-$D3FF, 64 registers repeated). */
BYTE vicii_read(WORD addr);
BYTE vicii_peek(WORD addr);
void vicii_store(WORD addr, BYTE value);

/* CPU stores into RAM of the current VIC bank (full CPU address). */
void vicii_mem_vbank_store(WORD addr, BYTE value);
void vicii_mem_vbank_39xx_store(WORD addr, BYTE value);
void vicii_mem_vbank_3fxx_store(WORD addr, BYTE value);

/* The byte the chip drives on the bus in the first clock phase. */
BYTE vicii_read_phi1(void);
BYTE vicii_read_phi1_lowlevel(void);

/* Memory pointers. */
void vicii_update_memory_ptrs_external(void);
void vicii_set_chargen_addr_options(WORD mask, WORD value);
void vicii_set_phi1_chargen_addr_options(WORD mask, WORD value);
void vicii_set_phi2_chargen_addr_options(WORD mask, WORD value);
void vicii_set_phi1_addr_options(WORD mask, WORD offset);
void vicii_set_phi2_addr_options(WORD mask, WORD offset);
void vicii_set_vbank(int num_vbank);
void vicii_set_phi1_vbank(int num_vbank);
void vicii_set_phi2_vbank(int num_vbank);
void vicii_set_ram_base(BYTE *base);
/* The same, for RAM about to be freed: nothing the VIC-II queued still
   points into it. */
void vicii_release_ram_base(BYTE *base);
void vicii_set_phi1_ram_base(BYTE *base);
void vicii_set_phi2_ram_base(BYTE *base);

/* Light pen: latch the beam position as seen at clock mclk (once a frame). */
void vicii_trigger_light_pen(CLOCK mclk);
/* Clock at which the beam reaches canvas position (x, y); 0 left of it. */
CLOCK vicii_lightpen_timing(int x, int y);

/* Canvas (forwards to the raster engine). */
struct video_canvas_s *vicii_get_canvas(void);
void vicii_screenshot(struct screenshot_s *screenshot);
void vicii_async_refresh(struct canvas_refresh_s *refresh);
void vicii_set_canvas_refresh(int enable);

/* Snapshot module "VIC-II". */
void vicii_snapshot_prepare(void);
int vicii_snapshot_write_module(struct snapshot_s *s);
int vicii_snapshot_read_module(struct snapshot_s *s);

/* Hooks of a family member this machine does not have (empty here). */
void vicii_delay_clk(void);
void vicii_delay_oldclk(CLOCK num);
int vicii_extended_regs(void);

#endif
