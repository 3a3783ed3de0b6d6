// LOCAL ONLY - not committed. Fakes for neighbours not yet on main.
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <cstdarg>
#include <map>
#include <array>
#include <string>
#include <vector>
#include "types.h"
#include "alarm.h"
#include "clkguard.h"
#include "interrupt.h"
#include "maincpu.h"
#include "raster/raster.h"
#include "video/video.h"
#include "lib.h"
#include "log.h"
#include "resources.h"
#include "cmdline.h"
#include "c64/c64mem.h"

int vsync_do_vsync(struct video_canvas_s *, int){ return 0; }
void machine_change_timing(int){}

BYTE mem_ram[C64_RAM_SIZE];
BYTE mem_color_ram[C64_COLOR_RAM_SIZE];
BYTE mem_chargen_rom[C64_CHARGEN_ROM_SIZE];
// Both pointers lead to the arrays above, so a test that writes the arrays changes what the chip
// reads through them.
BYTE *mem_color_ram_vicii = mem_color_ram;
BYTE *mem_chargen_rom_ptr = mem_chargen_rom;
BYTE romh_banks[0x80000];
int romh_bank;
unsigned int cart_ultimax_phi1, cart_ultimax_phi2;

// cpu
CLOCK maincpu_clk; int maincpu_rmw_flag; interrupt_cpu_status_t *maincpu_int_status;
alarm_context_t *maincpu_alarm_context; clk_guard_t *maincpu_clk_guard; unsigned int last_opcode_info; unsigned int reg_pc;
#define Z16 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0
// Only entry 14 * 16 + 14 = $EE, INC absolute, is nonzero: two write cycles. Every other opcode
// counts as having none.
const CLOCK maincpu_opcode_write_cycles[256] = { Z16,Z16,Z16,Z16,Z16,Z16,Z16,Z16,Z16,Z16,Z16,Z16,Z16,Z16, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,2,0, Z16 };
// An empty context must report CLOCK_MAX, since the zero left by calloc would look like an alarm
// due at clock 0.
alarm_context_t *alarm_context_new(const char *n){ auto *c=(alarm_context_t*)calloc(1,sizeof(alarm_context_t)); c->name=strdup(n); c->next_pending_alarm_clk=CLOCK_MAX; return c; }
// Index -1 marks the alarm as not pending, as 0 would be a valid slot.
alarm_t *alarm_new(alarm_context_t *c, const char *n, alarm_callback_t cb, void *d){ auto *a=(alarm_t*)calloc(1,sizeof(alarm_t)); a->name=strdup(n); a->context=c; a->callback=cb; a->data=d; a->pending_idx=-1; return a; }
void alarm_log_too_many_alarms(void){ fprintf(stderr,"too many alarms\n"); }
clk_guard_t *clk_guard_new(CLOCK *p, CLOCK m){ auto *g=(clk_guard_t*)calloc(1,sizeof(clk_guard_t)); g->clk_ptr=p; g->clk_max_value=m; return g; }
void clk_guard_add_callback(clk_guard_t *, clk_guard_callback_t, void *){}
interrupt_cpu_status_t *interrupt_cpu_status_new(void){ return (interrupt_cpu_status_t*)calloc(1,sizeof(interrupt_cpu_status_t)); }
// Must run before sources are added: the null pointer and the zero count let the first realloc act
// as a plain allocation.
void interrupt_cpu_status_init(interrupt_cpu_status_t *cs, unsigned int *p){ cs->last_opcode_info_ptr=p; cs->num_ints=0; cs->pending_int=nullptr; cs->int_name=nullptr; }
// Adds one cleared slot and returns its index, so sources are numbered 0, 1, 2 in order of
// registration.
int interrupt_cpu_status_int_new(interrupt_cpu_status_t *cs, const char *){ cs->pending_int=(unsigned*)realloc(cs->pending_int,(cs->num_ints+1)*sizeof(unsigned)); cs->pending_int[cs->num_ints]=0; return cs->num_ints++; }
// Clears the pending flags and clocks but keeps the slots, so source numbers stay valid after a
// reset.
void interrupt_cpu_status_reset(interrupt_cpu_status_t *cs){ for(unsigned i=0;i<cs->num_ints;i++) cs->pending_int[i]=0; cs->nirq=0; cs->irq_clk=0; cs->global_pending_int=0; cs->num_dma_per_opcode=0; cs->last_stolen_cycles_clk=0; cs->num_last_stolen_cycles=0;}
void interrupt_log_wrong_nirq(void){}
void interrupt_fixup_int_clk(interrupt_cpu_status_t *, CLOCK cpu_clk, CLOCK *int_clk){ *int_clk=cpu_clk; }
// Moves the CPU clock on and delays the interrupt clock. With s = 100 and num = 43, an irq_clk of
// 90 becomes 133, while one of 120 becomes 143, the end of the steal. A num of 0 changes nothing.
void dma_maincpu_steal_cycles(CLOCK start_clk, int num, CLOCK sub){ if(!num) return; auto*cs=maincpu_int_status; CLOCK s=start_clk+sub; maincpu_clk+=num; cs->last_stolen_cycles_clk=s+num; if(s>=cs->irq_clk) cs->irq_clk+=num; else cs->irq_clk=s+num; }

// The caller's buffer must hold 0x400 bytes, 24 more than the 1000 visible cells.
void mem_color_ram_to_snapshot(BYTE *c){ memcpy(c, mem_color_ram, 0x400); }
void mem_color_ram_from_snapshot(BYTE *c){ memcpy(mem_color_ram, c, 0x400); }
// A nonzero v adds the IRQ flag to slot n, and zero leaves the slot as it was. n must be an index
// returned by interrupt_cpu_status_int_new.
void interrupt_restore_irq(interrupt_cpu_status_t *cs, int n, int v){ if(v) cs->pending_int[n]|=IK_IRQ; }
