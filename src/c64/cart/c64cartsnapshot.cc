/*
 * c64cartsnapshot.cc - the "CARTRIDGE" snapshot module: the attached
 * container and its image file, the port's mapping state (EXROM/GAME,
 * ROML/ROMH banks, the RAM bit, the VIC-II's Ultimax view), the
 * cartridge RAM of the types that have it, and the family's own
 * registers.  The IEEE-488 interface adds its TPI's module.
 *
 * Reading comes in two steps.  cartridge_snapshot_read_setup runs before
 * any other module: it attaches the named image when the running one
 * differs (or detaches), without the reset an attach would otherwise
 * ask for.  cartridge_snapshot_read_module runs after the memory module
 * and puts the mapping and the registers back.
 */
#include "c64/cart/c64cart.h"

#include <cstring>
#include <string>

#include "arch/unix/gp2x/ui.h"
#include "c64/c64mem.h"
#include "c64/cart/actionreplay.h"
#include "c64/cart/banked.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/c64cartsystem.h"
#include "c64/cart/cartsnapshot.h"
#include "c64/cart/easyflash.h"
#include "c64/cart/freezers.h"
#include "c64/cart/generic.h"
#include "c64/cart/ide64.h"
#include "c64/cart/ieee488.h"
#include "c64/cart/retroreplay.h"
#include "core/tpicore.h"
#include "ioutil.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "util.h"

namespace {

const char SNAP_MODULE[] = "CARTRIDGE";
constexpr BYTE SNAP_MAJOR = 0;
constexpr BYTE SNAP_MINOR = 1; /* 1: the IDE64's image position in 64 bits */

/* The types that keep RAM in export_ram0. */
bool uses_export_ram0(int type)
{
    switch (type) {
        case CARTRIDGE_ACTION_REPLAY:
        case CARTRIDGE_ATOMIC_POWER:
        case CARTRIDGE_RETRO_REPLAY:
        case CARTRIDGE_SUPER_SNAPSHOT:
        case CARTRIDGE_SUPER_SNAPSHOT_V5:
        case CARTRIDGE_KCS_POWER:
        case CARTRIDGE_MAGIC_FORMEL:
        case CARTRIDGE_IDE64:
            return true;
        default:
            return false;
    }
}

/* The container, its image and the CRT's hardware type head the module. */
struct cart_head {
    int container = CARTRIDGE_NONE;
    int hwtype = CARTRIDGE_NONE;
    std::string file;
};

void head_fields(snapshot_io &io, cart_head &h)
{
    io.integer(h.container);
    io.integer(h.hwtype);
    io.text(h.file);
}

cart_head running_head(void)
{
    cart_head h;
    h.container = cart_container_type();
    h.hwtype = h.container == CARTRIDGE_CRT ? crttype : CARTRIDGE_NONE;
    const char *name = cartridge_get_file_name(0);
    h.file = name != nullptr ? name : "";
    /* Kept absolute, so that the snapshot resumes from any directory. */
    if (!h.file.empty() && h.file[0] != '/') {
        char *cwd = ioutil_current_dir();
        if (cwd != nullptr) {
            h.file = std::string(cwd) + "/" + h.file;
            lib_free(cwd);
        }
    }
    return h;
}

/* The port's mapping state, staged so that a refused module changes nothing. */
struct cart_mapping {
    BYTE exrom = 0, game = 0;
    int roml = 0, romh = 0;
    int ram = 0;
    unsigned int ultimax_phi1 = 0, ultimax_phi2 = 0;
};

void mapping_fields(snapshot_io &io, cart_mapping &p)
{
    io.byte(p.exrom);
    io.byte(p.game);
    io.integer(p.roml);
    io.integer(p.romh);
    io.flag(p.ram);
    io.integer(p.ultimax_phi1);
    io.integer(p.ultimax_phi2);
}

bool mapping_valid(const cart_mapping &p, int type)
{
    /* The IDE64's banks are 16 KB. */
    int banks = type == CARTRIDGE_IDE64 ? 32 : 64;
    return p.exrom <= 1 && p.game <= 1 && p.roml >= 0 && p.roml < banks && p.romh >= 0 && p.romh < banks
           && p.ultimax_phi1 <= 1 && p.ultimax_phi2 <= 1;
}

/* The family's registers; -1 when a read value is out of range. */
int family_fields(snapshot_io &io, int type)
{
    if (uses_export_ram0(type)) {
        io.bytes(export_ram0, sizeof export_ram0);
    }
    int rc = 0;
    if (actionreplay_is_type(type)) {
        actionreplay_snapshot(io);
    } else if (type == CARTRIDGE_RETRO_REPLAY) {
        retroreplay_snapshot(io);
    } else if (freezers_is_type(type)) {
        rc = freezers_snapshot(type, io);
    } else if (generic_is_type(type)) {
        generic_snapshot(type, io);
    } else if (type == CARTRIDGE_EASYFLASH) {
        rc = easyflash_snapshot(io);
    } else if (type == CARTRIDGE_IDE64) {
        rc = ide64_snapshot(io);
    } else if (type == CARTRIDGE_IEEE488) {
        ieee488_snapshot(io);
    }
    return io.ok() ? rc : -1;
}

int fail_module(snapshot_module_t *m)
{
    snapshot_module_close(m);
    return -1;
}

snapshot_module_t *open_module(snapshot_t *s, bool *refused, BYTE *minor)
{
    return cart_snapshot_module_open(s, SNAP_MODULE, SNAP_MAJOR, SNAP_MINOR, refused, minor);
}

/* Attach and detach here belong to the snapshot: no reset follows. */
class no_cartridge_reset {
public:
    no_cartridge_reset() : saved(c64cartridge_reset) { c64cartridge_reset = 0; }
    ~no_cartridge_reset() { c64cartridge_reset = saved; }
    no_cartridge_reset(const no_cartridge_reset &) = delete;
    no_cartridge_reset &operator=(const no_cartridge_reset &) = delete;

private:
    int saved;
};

bool same_cartridge(const cart_head &a, const cart_head &b)
{
    return a.container == b.container && a.file == b.file
           && (a.container != CARTRIDGE_CRT || a.hwtype == b.hwtype);
}

/* The machine's snapshot reader shows the refusal on the LCD. */
void refuse(const char *format, const std::string &file)
{
    log_error(LOG_PLAIN, format, file.c_str());
}

/* The cartridge attached before the snapshot read, and the name it was
   attached by. */
cart_head kept;
std::string kept_name;
/* The note that the snapshot's cartridge took the place of the attached
   one, shown when the snapshot is resumed. */
std::string replaced;

} // namespace

void cartridge_snapshot_keep(void)
{
    replaced.clear();
    kept = running_head();
    const char *name = cartridge_get_file_name(0);
    kept_name = name != nullptr ? name : "";
}

void cartridge_snapshot_resumed(void)
{
    if (!replaced.empty()) {
        log_message(LOG_PLAIN, "%s", replaced.c_str());
        ui_error("%s", replaced.c_str());
        replaced.clear();
    }
}

void cartridge_snapshot_put_back(void)
{
    replaced.clear();
    if (same_cartridge(kept, running_head())) {
        return;
    }
    no_cartridge_reset guard;
    cartridge_detach_image();
    if (kept.container == CARTRIDGE_NONE) {
        return;
    }
    bool named = kept.container != CARTRIDGE_EXPERT || !kept_name.empty();
    if (cartridge_attach_image(kept.container, named ? kept_name.c_str() : nullptr) < 0) {
        log_error(LOG_PLAIN, "Cannot attach cartridge image `%s' again.", kept_name.c_str());
    }
}

int cartridge_snapshot_write_module(snapshot_t *s)
{
    snapshot_module_t *m = snapshot_module_create(s, SNAP_MODULE, SNAP_MAJOR, SNAP_MINOR);
    if (m == nullptr) {
        return -1;
    }
    snapshot_io io(m, false, SNAP_MINOR);
    cart_head head = running_head();
    head_fields(io, head);
    int type = mem_cartridge_type;
    {
        cart_mapping p;
        p.exrom = export_lines.exrom;
        p.game = export_lines.game;
        p.roml = roml_bank;
        p.romh = romh_bank;
        p.ram = export_ram;
        p.ultimax_phi1 = cart_ultimax_phi1;
        p.ultimax_phi2 = cart_ultimax_phi2;
        mapping_fields(io, p);
        if (head.container != CARTRIDGE_NONE) {
            family_fields(io, type);
        }
    }
    if (!io.ok()) {
        return fail_module(m);
    }
    if (snapshot_module_close(m) < 0) {
        return -1;
    }
    if (head.container != CARTRIDGE_NONE && type == CARTRIDGE_IEEE488 && machine_context.tpi1 != nullptr) {
        return tpicore_snapshot_write_module(machine_context.tpi1, s);
    }
    return 0;
}

int cartridge_snapshot_present(snapshot_t *s)
{
    BYTE major = 0, minor = 0;
    snapshot_module_t *m = snapshot_module_open(s, SNAP_MODULE, &major, &minor);
    if (m == nullptr) {
        return 0;
    }
    snapshot_module_close(m);
    return 1;
}

int cartridge_snapshot_read_setup(snapshot_t *s)
{
    bool refused;
    BYTE minor = 0;
    snapshot_module_t *m = open_module(s, &refused, &minor);
    if (m == nullptr) {
        return refused ? -1 : 0; /* saved without it: the port stays as it is */
    }
    snapshot_io io(m, true, minor);
    cart_head want;
    head_fields(io, want);
    if (!io.ok()) {
        return fail_module(m);
    }
    snapshot_module_close(m);

    cart_head now = running_head();
    if (same_cartridge(want, now)) {
        return 1;
    }
    /* A cartridge attached by hand (an option given with the snapshot)
       gives way to the snapshot's, and says so once the snapshot is
       resumed. */
    if (now.container != CARTRIDGE_NONE) {
        /* one plugged in without a file (-cartexpert) has no name to give */
        replaced = "The snapshot replaces the attached cartridge";
        replaced += now.file.empty() ? "." : " `" + now.file + "'.";
    }
    if (want.container == CARTRIDGE_NONE) {
        no_cartridge_reset guard;
        cartridge_detach_image();
        return 1;
    }
    if (want.container != CARTRIDGE_CRT && !cartridge_type_available(want.container)) {
        log_error(LOG_PLAIN, "Cartridge type %d is not supported.", want.container);
        return -1;
    }
    bool named = want.container != CARTRIDGE_EXPERT || !want.file.empty();
    if (named && !util_file_exists(want.file.c_str())) {
        refuse("Cartridge image `%s' of the snapshot not found.", want.file);
        return -1;
    }
    no_cartridge_reset guard;
    if (cartridge_attach_image(want.container, named ? want.file.c_str() : nullptr) < 0
        || !same_cartridge(want, running_head())) {
        refuse("Cannot attach cartridge image `%s' of the snapshot.", want.file);
        return -1;
    }
    return 1;
}

int cartridge_snapshot_read_module(snapshot_t *s)
{
    bool refused;
    BYTE minor = 0;
    snapshot_module_t *m = open_module(s, &refused, &minor);
    if (m == nullptr) {
        return refused ? -1 : 0;
    }
    snapshot_io io(m, true, minor);
    cart_head head;
    head_fields(io, head);
    if (!io.ok() || !same_cartridge(head, running_head())) {
        return fail_module(m);
    }
    int type = mem_cartridge_type;
    cart_mapping p;
    mapping_fields(io, p);
    if (!io.ok() || !mapping_valid(p, type)
        || (head.container != CARTRIDGE_NONE && family_fields(io, type) < 0)) {
        return fail_module(m);
    }
    if (snapshot_module_close(m) < 0) {
        return -1;
    }
    export_lines.exrom = p.exrom;
    export_lines.game = p.game;
    roml_bank = p.roml;
    romh_bank = p.romh;
    export_ram = p.ram;
    cart_ultimax_phi1 = p.ultimax_phi1;
    cart_ultimax_phi2 = p.ultimax_phi2;
    mem_pla_config_changed();
    machine_update_memory_ptrs();
    if (type == CARTRIDGE_IEEE488 && machine_context.tpi1 != nullptr) {
        return tpicore_snapshot_read_module(machine_context.tpi1, s) < 0 ? -1 : 0;
    }
    return 0;
}
