/*
 * mon_breakpoint.cc - checkpoints (break, trace, watch, until) and their
 * conditions.
 */
#include <vector>

#include "interrupt.h"
#include "lib.h"
#include "log.h"
#include "monitor/mon_internal.h"

namespace {

// Holds the monitor's checkpoints in linked lists per memory space, separate for execution, load
// and store, and tests an address against such a list. Adding goes through
// breakpoint_add_checkpoint and deleting through remove_checkpoint; these two also keep
// monitor_mask and the interrupt trap in step with the lists. monitor_breakpoint_check_checkpoint
// walks the matches, evaluates their conditions, prints the hits and runs the attached commands.
// Since a command may delete checkpoints, removal during a walk only unlinks them, and the
// outermost walk frees them at its end. Numbers come from breakpoint_count, which also bounds the
// loops over all checkpoints.
int breakpoint_count = 1;
/* Walks in progress; checkpoints deleted meanwhile wait in the graveyard. */
int walk_depth = 0;
std::vector<breakpoint_t *> graveyard;

const char *cond_op_string[] = { "", "==", "!=", ">", "<", ">=", "<=", "&&", "||" };
// Indexed by the low 16 bits of a node's reg_num. mon_print_conditional guards the index with a
// literal 5, so a new entry needs that number raised too.
const char *register_string[] = { "A", "X", "Y", "PC", "SP" };

// Puts bp behind the leading entries whose start is not above bp's end. With starts $1000, $1080
// and $2000 in the list, a new $1000-$10ff skips the first two and lands before $2000. Single
// addresses that are equal keep their order of insertion, which is also the order in which hits
// are handled.
void list_insert(break_list_t **head, breakpoint_t *bp)
{
    auto *node = static_cast<break_list_t *>(lib_malloc(sizeof(break_list_t)));
    node->brkpt = bp;
    while (*head != nullptr && addr_location((*head)->brkpt->start_addr) <= addr_location(bp->end_addr)) {
        head = &(*head)->next;
    }
    node->next = *head;
    *head = node;
}

// Frees only the list node and not the checkpoint, because a watch on both load and store has
// nodes in two lists that point to the same breakpoint_t.
void list_remove(break_list_t **head, breakpoint_t *bp)
{
    for (; *head != nullptr; head = &(*head)->next) {
        if ((*head)->brkpt == bp) {
            break_list_t *n = *head;
            *head = n->next;
            lib_free(n);
            return;
        }
    }
    log_error(LOG_PLAIN, "Invalid checkpoint entry!");
}

void mask_on(MEMSPACE mem, unsigned int bit)
{
    monitor_mask[mem] |= bit;
    if (mon_interfaces[mem] != nullptr && mon_interfaces[mem]->int_status != nullptr) {
        interrupt_monitor_trap_on(mon_interfaces[mem]->int_status);
    }
}

void mask_off(MEMSPACE mem, unsigned int bit)
{
    monitor_mask[mem] &= ~bit;
    // Breaks and watches share one trap, so it goes off only with the last bit: dropping the last
    // watch while breaks remain leaves it on.
    if (monitor_mask[mem] == 0 && mon_interfaces[mem] != nullptr && mon_interfaces[mem]->int_status != nullptr) {
        interrupt_monitor_trap_off(mon_interfaces[mem]->int_status);
    }
}

breakpoint_t *find_checkpoint(int num)
{
    for (int m = e_comp_space; m <= e_disk11_space; m++) {
        break_list_t *lists[] = { breakpoints[m], watchpoints_load[m], watchpoints_store[m] };
        for (break_list_t *l : lists) {
            for (; l != nullptr; l = l->next) {
                if (l->brkpt->brknum == num) {
                    return l->brkpt;
                }
            }
        }
    }
    return nullptr;
}

void print_checkpoint_info(breakpoint_t *bp)
{
    // The first kind that matches gives the label: a temporary watch prints as WATCH, not as
    // UNTIL.
    if (bp->trace) {
        mon_out("TRACE: ");
    } else if (bp->watch_load || bp->watch_store) {
        mon_out("WATCH: ");
    } else if (bp->temporary) {
        mon_out("UNTIL: ");
    } else {
        mon_out("BREAK: ");
    }
    mon_out("%d %s:$%04x", bp->brknum, mon_memspace_string[addr_memspace(bp->start_addr)],
            addr_location(bp->start_addr));
    if (mon_is_valid_addr(bp->end_addr) && bp->start_addr != bp->end_addr) {
        mon_out("-$%04x", addr_location(bp->end_addr));
    }
    if (bp->watch_load) {
        mon_out(" load");
    }
    if (bp->watch_store) {
        mon_out(" store");
    }
    mon_out("   %s\n", bp->enabled ? "enabled" : "disabled");
    if (bp->condition != nullptr) {
        mon_out("\tCondition: ");
        mon_print_conditional(bp->condition);
        mon_out("\n");
    }
    if (bp->command != nullptr) {
        mon_out("\tCommand: %s\n", bp->command);
    }
}

void free_checkpoint(breakpoint_t *bp)
{
    mon_delete_conditional(bp->condition);
    lib_free(bp->command);
    lib_free(bp);
}

void remove_checkpoint(breakpoint_t *bp)
{
    MEMSPACE mem = addr_memspace(bp->start_addr);
    if (bp->watch_load || bp->watch_store) {
        if (bp->watch_load) {
            list_remove(&watchpoints_load[mem], bp);
        }
        if (bp->watch_store) {
            list_remove(&watchpoints_store[mem], bp);
        }
        // Load and store watches share the interface hook and the MI_WATCH bit, so both lists must
        // be empty before these are turned off.
        if (watchpoints_load[mem] == nullptr && watchpoints_store[mem] == nullptr) {
            monitor_interface_t *mi = mon_interfaces[mem];
            if (mi != nullptr && mi->toggle_watchpoints_func != nullptr) {
                mi->toggle_watchpoints_func(0, mi->context);
            }
            mask_off(mem, MI_WATCH);
        }
    } else {
        list_remove(&breakpoints[mem], bp);
        if (breakpoints[mem] == nullptr) {
            mask_off(mem, MI_BREAK);
        }
    }
    // A walk may still hold this pointer in its copy of the hits. The deleted flag makes it skip
    // the entry, and the memory stays valid until the outermost walk ends.
    if (walk_depth > 0) {
        bp->deleted = true;
        graveyard.push_back(bp);
    } else {
        free_checkpoint(bp);
    }
}

// Creates, numbers and links a checkpoint and returns its number. Numbers only count upwards, so a
// deleted one isn't reused until mon_breakpoint_init restarts them.
int breakpoint_add_checkpoint(MON_ADDR start, MON_ADDR end, bool is_trace, bool is_load, bool is_store,
                              bool is_temp, bool do_print)
{
    mon_evaluate_address_range(&start, &end, false, 0);
    auto *bp = static_cast<breakpoint_t *>(lib_calloc(1, sizeof(breakpoint_t)));
    bp->brknum = breakpoint_count++;
    bp->start_addr = start;
    bp->end_addr = end;
    bp->trace = is_trace;
    bp->enabled = true;
    bp->watch_load = is_load;
    bp->watch_store = is_store;
    bp->temporary = is_temp;
    MEMSPACE mem = addr_memspace(start);
    if (is_load || is_store) {
        // Has to be tested before the insertion: only the change from empty to non-empty turns the
        // hook and the trap on.
        if (watchpoints_load[mem] == nullptr && watchpoints_store[mem] == nullptr) {
            monitor_interface_t *mi = mon_interfaces[mem];
            if (mi != nullptr && mi->toggle_watchpoints_func != nullptr) {
                mi->toggle_watchpoints_func(1, mi->context);
            }
            mask_on(mem, MI_WATCH);
        }
        if (is_load) {
            list_insert(&watchpoints_load[mem], bp);
        }
        if (is_store) {
            list_insert(&watchpoints_store[mem], bp);
        }
    } else {
        if (breakpoints[mem] == nullptr) {
            mask_on(mem, MI_BREAK);
        }
        list_insert(&breakpoints[mem], bp);
    }
    if (is_temp) {
        exit_mon = 1;
    }
    if (do_print) {
        print_checkpoint_info(bp);
    }
    return bp->brknum;
}

// Looks only at the execution list, so watches aren't found here. Where ranges overlap, the
// earliest entry in the list wins.
break_list_t *first_covering(MON_ADDR address)
{
    MEMSPACE mem = addr_memspace(address);
    for (break_list_t *l = breakpoints[mem]; l != nullptr; l = l->next) {
        if (mon_is_in_range(l->brkpt->start_addr, l->brkpt->end_addr, addr_location(address))) {
            return l;
        }
    }
    return nullptr;
}

} // namespace

// Restarts the numbering only. The loops over all checkpoints stop at breakpoint_count, so
// mon_breakpoint_shutdown must empty the lists before this is called again.
void mon_breakpoint_init(void)
{
    breakpoint_count = 1;
}

void mon_breakpoint_shutdown(void)
{
    // Goes by number instead of along the lists, because each removal relinks the lists and frees
    // their nodes.
    for (int n = 1; n < breakpoint_count; n++) {
        breakpoint_t *bp = find_checkpoint(n);
        if (bp != nullptr) {
            remove_checkpoint(bp);
        }
    }
}

int mon_breakpoint_add_checkpoint(MON_ADDR start, MON_ADDR end, bool is_trace, bool is_load, bool is_store,
                                  bool is_temp)
{
    return breakpoint_add_checkpoint(start, end, is_trace, is_load, is_store, is_temp, true);
}

void mon_breakpoint_print_checkpoints(void)
{
    bool any = false;
    for (int n = 1; n < breakpoint_count; n++) {
        breakpoint_t *bp = find_checkpoint(n);
        if (bp != nullptr) {
            print_checkpoint_info(bp);
            any = true;
        }
    }
    if (!any) {
        mon_out("No breakpoints are set\n");
    }
}

void mon_breakpoint_switch_checkpoint(int op, int num)
{
    breakpoint_t *bp = find_checkpoint(num);
    if (bp == nullptr) {
        mon_out("#%d not a valid breakpoint\n", num);
        return;
    }
    bp->enabled = op != 0;
    mon_out("Set breakpoint #%d to state: %s\n", num, bp->enabled ? "enabled" : "disabled");
}

void mon_breakpoint_set_ignore_count(int num, int count)
{
    breakpoint_t *bp = find_checkpoint(num);
    if (bp == nullptr) {
        mon_out("#%d not a valid breakpoint\n", num);
        return;
    }
    bp->ignore_count = count;
    mon_out("Ignoring the next %d crossings of breakpoint #%d\n", count, num);
}

// Takes ownership of cnode either way: the checkpoint keeps it, or it is deleted when the number
// is unknown. The former condition is freed.
void mon_breakpoint_set_checkpoint_condition(int num, cond_node_t *cnode)
{
    breakpoint_t *bp = find_checkpoint(num);
    if (bp == nullptr) {
        mon_out("#%d not a valid breakpoint\n", num);
        mon_delete_conditional(cnode);
        return;
    }
    mon_delete_conditional(bp->condition);
    bp->condition = cnode;
    mon_out("Setting breakpoint %d condition to: ", num);
    mon_print_conditional(cnode);
    mon_out("\n");
}

// Takes ownership of cmd even when the number is unknown, so the caller must not free it
// afterwards.
void mon_breakpoint_set_checkpoint_command(int num, char *cmd)
{
    breakpoint_t *bp = find_checkpoint(num);
    if (bp == nullptr) {
        mon_out("#%d not a valid breakpoint\n", num);
        lib_free(cmd);
        return;
    }
    lib_free(bp->command);
    bp->command = cmd;
    mon_out("Setting breakpoint %d command to: %s\n", num, cmd);
}

void mon_breakpoint_delete_checkpoint(int num)
{
    if (num == -1) {
        mon_out("Deleting all breakpoints\n");
        for (int n = 1; n < breakpoint_count; n++) {
            breakpoint_t *bp = find_checkpoint(n);
            if (bp != nullptr) {
                remove_checkpoint(bp);
            }
        }
        return;
    }
    breakpoint_t *bp = find_checkpoint(num);
    if (bp == nullptr) {
        mon_out("#%d not a valid breakpoint\n", num);
        return;
    }
    remove_checkpoint(bp);
}

// Works in two passes: it collects the matches, then puts each through the enabled flag, the
// condition and the ignore count, in that order. mem must fit the list, since it picks the CPU
// whose PC is shown.
bool monitor_breakpoint_check_checkpoint(MEMSPACE mem, WORD addr, break_list_t *list)
{
    /* every covering checkpoint, in list order; the list may change while
       their commands run, so the walk works on a copy */
    break_list_t *first = list;
    while (first != nullptr && !mon_is_in_range(first->brkpt->start_addr, first->brkpt->end_addr, addr)) {
        first = first->next;
    }
    if (first == nullptr) {
        return false;
    }
    // The first 64 hits need no heap allocation; further ones go to the vector. With 70 hits, n is
    // 64 and i = 66 reads more[2].
    breakpoint_t *hits[64];
    std::vector<breakpoint_t *> more;
    unsigned int n = 0;
    for (break_list_t *l = first; l != nullptr; l = l->next) {
        if (mon_is_in_range(l->brkpt->start_addr, l->brkpt->end_addr, addr)) {
            if (n < 64) {
                hits[n++] = l->brkpt;
            } else {
                more.push_back(l->brkpt);
            }
        }
    }
    // A counter and not a flag, so that a walk started from inside a command can nest; only the
    // outermost one empties the graveyard.
    walk_depth++;
    bool result = false;
    for (unsigned int i = 0; i < n + more.size(); i++) {
        breakpoint_t *bp = i < n ? hits[i] : more[i - n];
        // An earlier command in this walk may have deleted or disabled this checkpoint, so the
        // flags are read here and not while collecting.
        if (bp->deleted || !bp->enabled) {
            continue;
        }
        if (bp->condition != nullptr && mon_evaluate_conditional(bp->condition) == 0) {
            continue;
        }
        // Counted down only for crossings that are enabled and meet the condition: with a count of
        // 2, two such crossings pass silently and the third is reported.
        if (bp->ignore_count != 0) {
            bp->ignore_count--;
            continue;
        }
        bp->hit_count++;
        WORD pc = (WORD)monitor_cpu_for_memspace[mem]->mon_register_get_val(mem, e_PC);
        const char *type;
        if (bp->trace) {
            type = "Trace";
            result = false;
        } else {
            type = bp->watch_load ? "Watch-load" : (bp->watch_store ? "Watch-store" : "Break");
            result = true;
        }
        mon_out("#%d (%s) ", bp->brknum, type);
        mon_disassemble_instr(new_addr(mem, pc));
        if (bp->command != nullptr) {
            mon_out("Executing: %s\n", bp->command);
            // Runs a copy, because the command may replace the checkpoint's own command text,
            // which frees the original.
            char *cmd = lib_stralloc(bp->command);
            parse_and_execute_line(cmd);
            lib_free(cmd);
        }
        // The command may have deleted it already; a second removal would queue it twice in the
        // graveyard and free it twice.
        if (bp->temporary && !bp->deleted) {
            remove_checkpoint(bp);
        }
    }
    walk_depth--;
    if (walk_depth == 0) {
        for (breakpoint_t *bp : graveyard) {
            free_checkpoint(bp);
        }
        graveyard.clear();
    }
    return result;
}

// Leaves (e_INV) yield a register or a stored constant, inner nodes combine their children to 0 or
// 1. A missing tree or child counts as 0.
int mon_evaluate_conditional(cond_node_t *cnode)
{
    if (cnode == nullptr) {
        return 0;
    }
    if (cnode->operation == e_INV) {
        if (cnode->is_reg) {
            // The upper half of reg_num is the memory space, the lower half the register: 0x10003
            // means space 1, register 3.
            MEMSPACE mem = (MEMSPACE)(cnode->reg_num >> 16);
            if (mem == e_default_space) {
                mem = default_memspace;
            }
            cnode->value = (int)monitor_cpu_for_memspace[mem]->mon_register_get_val(mem, (int)(cnode->reg_num & 0xffff));
        }
        return cnode->value;
    }
    if (cnode->child1 == nullptr || cnode->child2 == nullptr) {
        log_error(LOG_PLAIN, "No conditional!");
        return 0;
    }
    // Both sides are evaluated before the operator is looked at, so && and || don't short-circuit
    // here.
    int v1 = mon_evaluate_conditional(cnode->child1);
    int v2 = mon_evaluate_conditional(cnode->child2);
    int r;
    switch (cnode->operation) {
        case e_EQU: r = v1 == v2; break;
        case e_NEQ: r = v1 != v2; break;
        case e_GT: r = v1 > v2; break;
        case e_LT: r = v1 < v2; break;
        case e_GTE: r = v1 >= v2; break;
        case e_LTE: r = v1 <= v2; break;
        case e_AND: r = v1 != 0 && v2 != 0; break;
        case e_OR: r = v1 != 0 || v2 != 0; break;
        default:
            log_error(LOG_PLAIN, "Unexpected conditional operator: %d\n", (int)cnode->operation);
            return 0;
    }
    cnode->value = r;
    return r;
}

// Prints in infix order. Parentheses come only from is_parenthized; they aren't derived from
// operator precedence.
void mon_print_conditional(cond_node_t *cnode)
{
    if (cnode == nullptr) {
        return;
    }
    if (cnode->is_parenthized) {
        mon_out("( ");
    }
    if (cnode->operation != e_INV) {
        if (cnode->child1 == nullptr || cnode->child2 == nullptr) {
            log_error(LOG_PLAIN, "No conditional!");
            return;
        }
        mon_print_conditional(cnode->child1);
        mon_out(" %s ", cond_op_string[cnode->operation]);
        mon_print_conditional(cnode->child2);
    } else if (cnode->is_reg) {
        unsigned int id = cnode->reg_num & 0xffff;
        mon_out(".%s", id < 5 ? register_string[id] : "?");
    } else {
        mon_out("%d", cnode->value);
    }
    if (cnode->is_parenthized) {
        mon_out(" )");
    }
}

void mon_delete_conditional(cond_node_t *cnode)
{
    if (cnode == nullptr) {
        return;
    }
    mon_delete_conditional(cnode->child1);
    mon_delete_conditional(cnode->child2);
    lib_free(cnode);
}

mon_breakpoint_type_t mon_breakpoint_is(MON_ADDR address)
{
    break_list_t *l = first_covering(address);
    if (l == nullptr) {
        return BP_NONE;
    }
    return l->brkpt->enabled ? BP_ACTIVE : BP_INACTIVE;
}

// Re-enables a covering checkpoint instead of adding a second one; a new one is added without
// being printed.
void mon_breakpoint_set(MON_ADDR address)
{
    break_list_t *l = first_covering(address);
    if (l != nullptr) {
        l->brkpt->enabled = true;
    } else {
        breakpoint_add_checkpoint(address, BAD_ADDR, false, false, false, false, false);
    }
}

// Removes the whole checkpoint: unset at $1050 also drops the rest of a $1000-$10ff range.
void mon_breakpoint_unset(MON_ADDR address)
{
    break_list_t *l = first_covering(address);
    if (l != nullptr) {
        remove_checkpoint(l->brkpt);
    }
}

void mon_breakpoint_enable(MON_ADDR address)
{
    break_list_t *l = first_covering(address);
    if (l != nullptr) {
        l->brkpt->enabled = true;
    }
}

void mon_breakpoint_disable(MON_ADDR address)
{
    break_list_t *l = first_covering(address);
    if (l != nullptr) {
        l->brkpt->enabled = false;
    }
}
