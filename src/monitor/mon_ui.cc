/*
 * mon_ui.cc - window views of the monitor: navigation, disassembly and
 * memory pane lines, checkpoint marks and the popup choices.
 */
#include "monitor/mon_ui.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib.h"
#include "monitor/mon_internal.h"
#include "resources.h"

void mon_ui_init(void)
{
}

/* ------------------------------------------------------------ navigation */

void mon_navigate_init(mon_navigate_private_t *p)
{
    p->memspace = e_comp_space;
    p->StartAddress = 0;
    p->EndAddress = 0;
    p->CurrentAddress = 0;
    p->have_label = false;
    p->Lines = 0;
}

MEMSPACE mon_navigate_get_memspace(const mon_navigate_private_t *p) { return p->memspace; }
void mon_navigate_set_memspace(mon_navigate_private_t *p, MEMSPACE mem) { p->memspace = mem; }
WORD mon_navigate_get_startaddress(const mon_navigate_private_t *p) { return p->StartAddress; }
void mon_navigate_set_startaddress(mon_navigate_private_t *p, WORD a) { p->StartAddress = a; }
WORD mon_navigate_get_currentaddress(const mon_navigate_private_t *p) { return p->CurrentAddress; }
void mon_navigate_set_currentaddress(mon_navigate_private_t *p, WORD a) { p->CurrentAddress = a; }
WORD mon_navigate_get_endaddress(const mon_navigate_private_t *p) { return p->EndAddress; }
void mon_navigate_set_endaddress(mon_navigate_private_t *p, WORD a) { p->EndAddress = a; }
bool mon_navigate_get_have_label(const mon_navigate_private_t *p) { return p->have_label; }
void mon_navigate_set_have_label(mon_navigate_private_t *p, bool v) { p->have_label = v; }
int mon_navigate_get_lines(const mon_navigate_private_t *p) { return p->Lines; }
void mon_navigate_set_lines(mon_navigate_private_t *p, int lines) { p->Lines = lines; }

WORD mon_navigate_scroll_to(mon_navigate_private_t *p, WORD a)
{
    p->StartAddress = a;
    return a;
}

void mon_navigate_goto_address(mon_navigate_private_t *p, WORD a)
{
    p->CurrentAddress = a;
    if (!mon_is_in_range(new_addr(p->memspace, p->StartAddress), new_addr(p->memspace, p->EndAddress), a)) {
        p->StartAddress = a;
        p->EndAddress = 0;
    }
}

void mon_navigate_goto_pc(mon_navigate_private_t *p)
{
    monitor_cpu_type_t *ct = monitor_cpu_for_memspace[p->memspace];
    if (ct != nullptr && mon_interfaces[p->memspace] != nullptr) {
        mon_navigate_goto_address(p, (WORD)ct->mon_register_get_val(p->memspace, e_PC));
    }
}

void mon_navigate_goto_string(mon_navigate_private_t *p, const char *text)
{
    char *end = nullptr;
    unsigned long v = std::strtoul(text, &end, 16);
    if (end != text && *end == '\0' && v <= 0xffff) {
        mon_navigate_goto_address(p, (WORD)v);
    }
}

/* One disassembly line at loc: its size (0 for a label line). */
static unsigned int line_size(MEMSPACE mem, WORD loc, bool *label_flag)
{
    unsigned int size = 0;
    char *t = mon_disassemble_with_label(mem, loc, 1, &size, label_flag);
    lib_free(t);
    return size;
}

static WORD scroll_down(mon_navigate_private_t *p, int n)
{
    WORD a = p->StartAddress;
    for (int i = 0; i < n; i++) {
        a = (WORD)(a + line_size(p->memspace, a, &p->have_label));
    }
    p->StartAddress = a;
    return a;
}

static WORD scroll_up(mon_navigate_private_t *p, int n)
{
    if (n <= 0) {
        return p->StartAddress;
    }
    /* disassemble from 3n+3 bytes before; the line n starts back wins */
    std::vector<WORD> ring((size_t)n);
    unsigned int dist = 3u * (unsigned int)n + 3u;
    WORD a = (WORD)(p->StartAddress - dist);
    unsigned int done = 0;
    unsigned int count = 0;
    while (done < dist) {
        ring[count % (unsigned int)n] = a;
        count++;
        const asm_opcode_info_t *op = asm_opcode_info_6502(mon_get_mem_val(p->memspace, a));
        unsigned int size = asm_addr_mode_size(op->addr_mode);
        a = (WORD)(a + size);
        done += size;
    }
    WORD start = count >= (unsigned int)n ? ring[count % (unsigned int)n] : ring[0];
    p->StartAddress = start;
    p->have_label = false;
    return start;
}

WORD mon_navigate_scroll(mon_navigate_private_t *p, MON_SCROLL_TYPE type)
{
    switch (type) {
        case MON_SCROLL_DOWN: return scroll_down(p, 1);
        case MON_SCROLL_PAGE_DOWN: return scroll_down(p, p->Lines - 1);
        case MON_SCROLL_UP: return scroll_up(p, 1);
        case MON_SCROLL_PAGE_UP: return scroll_up(p, p->Lines - 1);
        default: return p->StartAddress;
    }
}

/* ------------------------------------------------------------ line texts */

char *mon_disassemble_with_label(MEMSPACE mem, WORD loc, int hex, unsigned int *size, bool *label_flag)
{
    const char *label = mon_symbol_table_lookup_name(mem, loc);
    if (!*label_flag && label != nullptr) {
        *label_flag = true;
        *size = 0;
        return lib_msprintf("%s:", label);
    }
    *label_flag = false;
    BYTE b[4];
    for (unsigned int i = 0; i < 4; i++) {
        b[i] = mon_get_mem_val(mem, (WORD)(loc + i));
    }
    const char *text = mon_disassemble_to_string_ex(mem, loc, b[0], b[1], b[2], b[3], hex, size);
    return lib_msprintf("%04X: %s%10s", loc, text, "");
}

char *mon_dump_with_label(MEMSPACE mem, WORD loc, int hex, bool *label_flag)
{
    (void)hex;
    const char *label = mon_symbol_table_lookup_name(mem, loc);
    if (!*label_flag && label != nullptr) {
        *label_flag = true;
        return lib_msprintf("%s:", label);
    }
    *label_flag = false;
    BYTE v = mon_get_mem_val(mem, loc);
    return lib_msprintf("%04X: $%02X   %03u   '%c'", loc, v, v, v < 0x80 && std::isprint(v) ? v : ' ');
}

/* ------------------------------------------------------------ panes */

static mon_disassembly_t *new_line(char *content, mon_disassembly_t ***tail)
{
    auto *l = static_cast<mon_disassembly_t *>(lib_calloc(1, sizeof(mon_disassembly_t)));
    l->content = content;
    l->length = std::strlen(content);
    **tail = l;
    *tail = &l->next;
    return l;
}

static void mark_line(mon_disassembly_t *l, const mon_navigate_private_t *p, WORD a)
{
    l->flags.active_line = a == p->CurrentAddress;
    mon_breakpoint_type_t bt = mon_breakpoint_is(new_addr(p->memspace, a));
    l->flags.is_breakpoint = bt != BP_NONE;
    l->flags.breakpoint_active = bt == BP_ACTIVE;
}

enum pane_kind { PANE_DISASSEMBLY, PANE_DUMP, PANE_MEMORY };

/* Eight bytes a line of memory, as ">C:a0e0  54 4f d0 4f  ce 57 41 49   TO.O.WAI". */
static char *memory_line(MEMSPACE mem, WORD a)
{
    BYTE b[8];
    char text[9];
    for (unsigned int k = 0; k < 8; k++) {
        b[k] = mon_get_mem_val(mem, (WORD)(a + k));
        text[k] = b[k] < 0x80 && std::isprint(b[k]) ? (char)b[k] : '.';
    }
    text[8] = '\0';
    return lib_msprintf(">%s:%04x  %02x %02x %02x %02x  %02x %02x %02x %02x   %s", mon_memspace_string[mem], a, b[0],
                        b[1], b[2], b[3], b[4], b[5], b[6], b[7], text);
}

static mon_disassembly_t *get_lines(mon_navigate_private_t *p, int visible, int fully_visible, pane_kind kind)
{
    p->Lines = fully_visible;
    if (fully_visible <= 0) {
        return nullptr;
    }
    mon_disassembly_t *head = nullptr;
    mon_disassembly_t **tail = &head;
    WORD a = p->StartAddress;
    bool label = p->have_label;
    for (int i = 0; i < visible; i++) {
        unsigned int size = 8;
        bool was_label = label;
        char *text;
        switch (kind) {
            case PANE_DISASSEMBLY: text = mon_disassemble_with_label(p->memspace, a, 1, &size, &label); break;
            case PANE_DUMP: text = mon_dump_with_label(p->memspace, a, 1, &label); size = 1; break;
            default: text = memory_line(p->memspace, a); break;
        }
        mon_disassembly_t *l = new_line(text, &tail);
        mark_line(l, p, a);
        p->EndAddress = a;
        bool label_line = label && !was_label;
        if (!label_line) {
            a = (WORD)(a + size);
        }
    }
    return head;
}

void mon_lines_free(mon_disassembly_t *list)
{
    while (list != nullptr) {
        mon_disassembly_t *n = list->next;
        lib_free(list->content);
        lib_free(list);
        list = n;
    }
}

void mon_disassembly_init(mon_disassembly_private_t *p)
{
    mon_navigate_init(&p->nav);
    p->AddrClicked = BAD_ADDR;
    mon_navigate_goto_pc(&p->nav);
}

void mon_disassembly_update(mon_disassembly_private_t *p)
{
    mon_navigate_goto_pc(&p->nav);
}

mon_disassembly_t *mon_disassembly_get_lines(mon_disassembly_private_t *p, int visible, int fully_visible)
{
    return get_lines(&p->nav, visible, fully_visible, PANE_DISASSEMBLY);
}

void mon_disassembly_determine_popup_commands(mon_disassembly_private_t *p, int x, int line, unsigned int *mask,
                                              unsigned int *default_cmd)
{
    (void)x;
    mon_navigate_private_t *n = &p->nav;
    WORD a = n->StartAddress;
    bool label = n->have_label;
    for (int i = 0; i < line; i++) {
        unsigned int size = 0;
        bool was_label = label;
        char *t = mon_disassemble_with_label(n->memspace, a, 1, &size, &label);
        lib_free(t);
        if (!(label && !was_label)) {
            a = (WORD)(a + size);
        }
    }
    p->AddrClicked = new_addr(n->memspace, a);
    switch (mon_breakpoint_is(p->AddrClicked)) {
        case BP_NONE: *mask = 1; *default_cmd = 1; break;
        case BP_INACTIVE: *mask = 7; *default_cmd = 1; break;
        default: *mask = 10; *default_cmd = 2; break;
    }
    int tde = 0;
    if (resources_get_int("DriveTrueEmulation", &tde) == 0 && tde) {
        for (int m = e_comp_space; m <= e_disk11_space; m++) {
            if (m != n->memspace) {
                *mask |= 0x10u << (m - e_comp_space);
            }
        }
    }
}

void mon_disassembly_set_next_instruction(mon_disassembly_private_t *p)
{
    MEMSPACE mem = addr_memspace(p->AddrClicked);
    if (mon_is_valid_addr(p->AddrClicked) && monitor_cpu_for_memspace[mem] != nullptr) {
        monitor_cpu_for_memspace[mem]->mon_register_set_val(mem, e_PC, addr_location(p->AddrClicked));
    }
}

void mon_disassembly_set_breakpoint(mon_disassembly_private_t *p) { mon_breakpoint_set(p->AddrClicked); }
void mon_disassembly_unset_breakpoint(mon_disassembly_private_t *p) { mon_breakpoint_unset(p->AddrClicked); }
void mon_disassembly_enable_breakpoint(mon_disassembly_private_t *p) { mon_breakpoint_enable(p->AddrClicked); }
void mon_disassembly_disable_breakpoint(mon_disassembly_private_t *p) { mon_breakpoint_disable(p->AddrClicked); }

void mon_memory_init(mon_memory_private_t *p)
{
    mon_navigate_init(&p->nav);
    p->AddrClicked = BAD_ADDR;
}

void mon_memory_deinit(mon_memory_private_t *p)
{
    (void)p;
}

void mon_memory_update(mon_memory_private_t *p)
{
    (void)p;
}

mon_memory_t *mon_memory_get_lines(mon_memory_private_t *p, int visible, int fully_visible)
{
    return get_lines(&p->nav, visible, fully_visible, PANE_MEMORY);
}

mon_memory_t *mon_dump_get_lines(mon_memory_private_t *p, int visible, int fully_visible)
{
    return get_lines(&p->nav, visible, fully_visible, PANE_DUMP);
}
