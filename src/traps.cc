/*
 * traps.cc - the registry of ROM traps and the setting "VirtualDevices".
 */
#include "traps.h"

#include "cmdline.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "resources.h"
#include "translate.h"

// Keeps a linked list of ROM traps and patches opcode 0x02 over the first byte of each while
// "VirtualDevices" is on. traps_add and traps_remove maintain the list, the setting patches or
// restores its entries together, and traps_handler looks up the program counter in it and runs the
// matching function. The nodes only point at the trap_t records, which must outlive their
// registration.
typedef struct traplist_s {
    struct traplist_s *next;
    const trap_t *trap;
} traplist_t;

static traplist_t *traplist = nullptr;
static int traps_enabled = 1;
static log_t traps_log = LOG_PLAIN;

// All three bytes must match before anything is written, so a different ROM stays unpatched.
static int install_trap(const trap_t *t)
{
    for (unsigned int i = 0; i < 3; i++) {
        if (t->readfunc((WORD)(t->address + i)) != t->check[i]) {
            log_error(traps_log, "Incorrect checkbyte for trap `%s'.  Not installed.", t->name);
            return -1;
        }
    }
    t->storefunc(t->address, 0x02);
    return 0;
}

static int remove_trap(const trap_t *t)
{
    // Restores the opcode only where 0x02 is still present, so a trap that was never patched in
    // leaves the ROM unchanged.
    if (t->readfunc(t->address) != 0x02) {
        log_error(traps_log, "No trap `%s' installed?", t->name);
        return -1;
    }
    t->storefunc(t->address, t->check[0]);
    return 0;
}

static int set_traps_enabled(int new_value, void *param)
{
    (void)param;
    // Patches only on a real change. Enabling twice would fail the check bytes, since the first
    // byte already reads 0x02.
    if ((!traps_enabled && new_value) || (traps_enabled && !new_value)) {
        for (traplist_t *p = traplist; p != nullptr; p = p->next) {
            if (new_value) {
                install_trap(p->trap);
            } else {
                remove_trap(p->trap);
            }
        }
    }
    traps_enabled = new_value;
    machine_bus_status_virtualdevices_set(new_value ? 1 : 0);
    return 0;
}

static const resource_int_t resources_int[] = {
    {"VirtualDevices", 1, RES_EVENT_SAME, nullptr, &traps_enabled, set_traps_enabled, nullptr},
    RESOURCE_INT_LIST_END
};

int traps_resources_init(void)
{
    return resources_register_int(resources_int);
}

static const cmdline_option_t cmdline_options[] = {
    {"-virtualdev", SET_RESOURCE, 0, nullptr, nullptr, "VirtualDevices", (resource_value_t)1, 0, 0, IDCLS_UNUSED,
     IDCLS_UNUSED, nullptr, "Enable general mechanisms for fast disk/tape emulation"},
    {"+virtualdev", SET_RESOURCE, 0, nullptr, nullptr, "VirtualDevices", (resource_value_t)0, 0, 0, IDCLS_UNUSED,
     IDCLS_UNUSED, nullptr, "Disable general mechanisms for fast disk/tape emulation"},
    CMDLINE_LIST_END
};

int traps_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

void traps_init(void)
{
    traps_log = log_open("Traps");
}

// Frees the nodes without restoring any ROM bytes.
void traps_shutdown(void)
{
    traplist_t *p = traplist;
    while (p != nullptr) {
        traplist_t *next = p->next;
        lib_free(p);
        p = next;
    }
    traplist = nullptr;
}

// The trap is listed even when disabled or when its check bytes differ; set_traps_enabled tries it
// again when switched on.
int traps_add(const trap_t *trap)
{
    traplist_t *p = (traplist_t *)lib_malloc(sizeof(traplist_t));
    p->next = traplist;
    p->trap = trap;
    traplist = p;
    if (traps_enabled) {
        install_trap(trap);
    }
    return 0;
}

int traps_remove(const trap_t *trap)
{
    // Pointing at the link rather than the node lets the head be unlinked like any other entry.
    // The match is by address, not by pointer.
    traplist_t **pp = &traplist;
    while (*pp != nullptr) {
        if ((*pp)->trap->address == trap->address) {
            traplist_t *p = *pp;
            if (traps_enabled) {
                remove_trap(p->trap);
            }
            *pp = p->next;
            lib_free(p);
            return 0;
        }
        pp = &(*pp)->next;
    }
    log_error(traps_log, "Trap `%s' not found.", trap->name);
    return -1;
}

// Returns 0 when a trap did the work, or 0xffffffff when none sits at the program counter.
DWORD traps_handler(void)
{
    WORD pc = (WORD)maincpu_regs.pc;
    for (traplist_t *p = traplist; p != nullptr; p = p->next) {
        const trap_t *t = p->trap;
        if (t->address == pc) {
            if (t->func()) {
                maincpu_regs.pc = t->resume_address;
                return 0;
            }
            // The function declined, so the replaced bytes are returned with the opcode lowest: 20
            // 2c f7 becomes 0xf72c20.
            return (DWORD)t->check[0] | ((DWORD)t->check[1] << 8) | ((DWORD)t->check[2] << 16);
        }
    }
    return 0xffffffff;
}
