/*
 * mon_ui.h - window views of the monitor: a scrollable disassembly pane
 * and memory panes with checkpoint marks, for a windowed front end.  The
 * handheld shows none; monitor_init calls mon_ui_init only.
 */
#ifndef VIZO_MON_UI_H
#define VIZO_MON_UI_H

#include <cstddef>

#include "monitor/monitor.h"

typedef enum {
    MON_SCROLL_NOTHING = 0,
    MON_SCROLL_UP,
    MON_SCROLL_DOWN,
    MON_SCROLL_PAGE_UP,
    MON_SCROLL_PAGE_DOWN
} MON_SCROLL_TYPE;

typedef struct mon_navigate_private_s {
    MEMSPACE memspace;
    WORD StartAddress;
    WORD EndAddress;
    WORD CurrentAddress;
    bool have_label;
    int Lines;
} mon_navigate_private_t;

typedef struct mon_disassembly_private_s {
    mon_navigate_private_t nav;
    unsigned int AddrClicked; /* MON_ADDR */
} mon_disassembly_private_t;

typedef mon_disassembly_private_t mon_memory_private_t;

typedef struct mon_disassembly_s {
    struct mon_disassembly_s *next;
    struct {
        bool active_line;
        bool is_breakpoint;
        bool breakpoint_active;
    } flags;
    size_t length;
    char *content;
} mon_disassembly_t;

typedef mon_disassembly_t mon_memory_t;

void mon_ui_init(void);

void mon_navigate_init(mon_navigate_private_t *p);
MEMSPACE mon_navigate_get_memspace(const mon_navigate_private_t *p);
void mon_navigate_set_memspace(mon_navigate_private_t *p, MEMSPACE mem);
WORD mon_navigate_get_startaddress(const mon_navigate_private_t *p);
void mon_navigate_set_startaddress(mon_navigate_private_t *p, WORD a);
WORD mon_navigate_get_currentaddress(const mon_navigate_private_t *p);
void mon_navigate_set_currentaddress(mon_navigate_private_t *p, WORD a);
WORD mon_navigate_get_endaddress(const mon_navigate_private_t *p);
void mon_navigate_set_endaddress(mon_navigate_private_t *p, WORD a);
bool mon_navigate_get_have_label(const mon_navigate_private_t *p);
void mon_navigate_set_have_label(mon_navigate_private_t *p, bool v);
int mon_navigate_get_lines(const mon_navigate_private_t *p);
void mon_navigate_set_lines(mon_navigate_private_t *p, int lines);
WORD mon_navigate_scroll_to(mon_navigate_private_t *p, WORD a);
void mon_navigate_goto_address(mon_navigate_private_t *p, WORD a);
void mon_navigate_goto_pc(mon_navigate_private_t *p);
void mon_navigate_goto_string(mon_navigate_private_t *p, const char *text);
WORD mon_navigate_scroll(mon_navigate_private_t *p, MON_SCROLL_TYPE type);

void mon_disassembly_init(mon_disassembly_private_t *p);
void mon_disassembly_update(mon_disassembly_private_t *p);
mon_disassembly_t *mon_disassembly_get_lines(mon_disassembly_private_t *p, int visible, int fully_visible);
void mon_disassembly_determine_popup_commands(mon_disassembly_private_t *p, int x, int line, unsigned int *mask,
                                              unsigned int *default_cmd);
void mon_disassembly_set_next_instruction(mon_disassembly_private_t *p);
void mon_disassembly_set_breakpoint(mon_disassembly_private_t *p);
void mon_disassembly_unset_breakpoint(mon_disassembly_private_t *p);
void mon_disassembly_enable_breakpoint(mon_disassembly_private_t *p);
void mon_disassembly_disable_breakpoint(mon_disassembly_private_t *p);

void mon_memory_init(mon_memory_private_t *p);
void mon_memory_deinit(mon_memory_private_t *p);
void mon_memory_update(mon_memory_private_t *p);
mon_memory_t *mon_memory_get_lines(mon_memory_private_t *p, int visible, int fully_visible);
mon_memory_t *mon_dump_get_lines(mon_memory_private_t *p, int visible, int fully_visible);
/* Frees a list of produced lines. */
void mon_lines_free(mon_disassembly_t *list);

char *mon_disassemble_with_label(MEMSPACE mem, WORD loc, int hex, unsigned int *size, bool *label_flag);
char *mon_dump_with_label(MEMSPACE mem, WORD loc, int hex, bool *label_flag);

#endif
