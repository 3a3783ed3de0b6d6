/*
 * c64cart.cc - cartridge settings and options, attach and detach of CRT
 * and raw images, the freeze button.
 *
 * An attach reads the image into a zeroed 1 MB scratch image, which the
 * type's set-up copies into the banks.  A CRT's header is checked before
 * the attached cartridge goes, so a bad file keeps it; so is a raw image
 * the settings attach read.  Before the machine is initialised (options
 * and the settings file are applied first) an attach installs the banks
 * and claims its lines but maps nothing and resets nothing; the first
 * memory-table build maps it.
 *
 * CartridgeType and CartridgeFile only record until the machine is
 * initialised; cartridge_init then attaches the recorded pair unless an
 * attaching option has already decided.  Later a changed value attaches
 * at once; a value that does not attach is refused and not kept.
 */
#include "c64/cart/c64cart.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "alarm.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/c64cartsystem.h"
#include "c64/cart/crt.h"
#include "c64/cart/actionreplay.h"
#include "c64/cart/banked.h"
#include "c64/cart/freezers.h"
#include "c64/cart/generic.h"
#include "c64/cart/ide64.h"
#include "c64/cart/isepic.h"
#include "c64/cart/ieee488.h"
#include "c64/cart/retroreplay.h"
#include "cmdline.h"
#include "interrupt.h"
#include "monitor/monitor.h"
#include "lib.h"
#include "log.h"
#include "maincpu.h"
#include "resources.h"
#include "util.h"

// Tracks the one main cartridge and hands each operation to the module that knows its type.
// Options, settings and monitor commands meet in cartridge_attach_image, which checks the image,
// has a loader fill the scratch buffer, records the container type and file name, and passes the
// result to cartridge_attach. Loaders call back through cart_claim or cart_detach_before_load to
// remove the old cartridge at the right moment. A freeze raises the NMI at once and maps the
// cartridge a little later, from the alarm or from the NMI hook, whichever comes first.
int crttype = CARTRIDGE_NONE;
int cart_machine_ready;
int c64cartridge_reset = 1;

namespace {

log_t cart_log = LOG_DISCARD;

int c64cart_type = CARTRIDGE_NONE;  /* the attached container */
char *cartfile;                     /* its file name */

/* Setting values. */
int cartridge_type = CARTRIDGE_NONE;
char *cartridge_file;
int cartridge_mode;
// The working copy of the mode, which cartridge_mode_value returns. It is written together with
// cartridge_mode, so the two stay equal.
int cartmode;

/* The next attach is the deferred one and detaches nothing. */
int trying_cart;
/* The current attach detaches nothing before its CRT body is read. */
bool attach_deferred;
/* An attaching option decided the start-up cartridge. */
bool option_decided;
/* cartridge_set_default records the settings without attaching. */
bool recording_only;
/* A setting's attach: a raw image is read before the attached cartridge
   goes, so one refused keeps it. */
bool keep_on_refusal;

// Null until cartridge_init creates it, as the interrupt number below is -1. An option can reach
// cartridge_detach_image before that, so it tests both.
alarm_t *cartridge_alarm;
int cartridge_int_num = -1;

/* Options attach before the machine opens its logs. */
log_t cartridge_log(void)
{
    // LOG_DISCARD doubles as the mark for a log not opened yet, so the first message opens it and
    // later ones reuse it.
    if (cart_log == LOG_DISCARD) {
        cart_log = log_open("Cartridge");
    }
    return cart_log;
}

// For a CRT the container type says nothing about the hardware, so crttype stands in for it; a raw
// image's type is already the hardware type. The result depends on both variables, so they may be
// cleared only after the last use of it, as cartridge_detach_image does.
int effective_type(void)
{
    return c64cart_type == CARTRIDGE_CRT ? crttype : c64cart_type;
}

/* Claim names and lines; the generic Ultimax claim's ROML flag follows
   the CRT. */
c64export_resource_t claims[] = {
    { "Generic 8KB", 1, 0 },
    { "Generic 16KB", 1, 1 },
    { "Generic Ultimax", 0, 1 },
    { "Simon's Basic", 1, 1 },
    { "Westermann", 1, 0 },
    { "Warpspeed", 1, 0 },
    { "REX", 0, 0 },
    { "Epyx Fastload", 0, 0 },
    { "Mikro Assembler", 1, 0 },
    { "Structured Basic", 1, 0 },
    { "StarDOS", 1, 1 },
    { "Zaxxon", 1, 1 },
    { "Ross", 1, 1 },
    { "Super Games", 1, 1 },
    { "Comal-80", 1, 1 },
    { "Dela EP64", 1, 0 },
    { "Dela EP7x8", 1, 0 },
    { "Dela EP256", 1, 0 },
    { "REX EP256", 1, 0 },
    { "Retro Replay", 1, 1 },
    { "Action Replay", 1, 1 },
    { "Action Replay III", 1, 1 },
    { "Action Replay 4", 1, 1 },
    { "Action Power", 1, 1 },
    { "Final V1", 1, 1 },
    { "Final V3", 1, 1 },
    { "Super Snapshot V4", 1, 1 },
    { "Super Snapshot V5", 1, 1 },
    { "KCS Power", 1, 1 },
    { "Expert", 1, 1 },
    { "Magic Formel", 1, 1 },
    { "IDE64", 1, 1 },
    { "IEEE-488 Interface", 1, 0 },
};

// The indexes here must stay in step with the order of claims[]: CARTRIDGE_SUPER_GAMES gives
// claims[13], "Super Games". An entry inserted in the middle shifts the later ones, so add new
// entries at the end. A type without an entry, such as CARTRIDGE_EASYFLASH, gives null, which
// cart_claim and cart_release accept.
c64export_resource_t *claim_of(int type)
{
    switch (type) {
        case CARTRIDGE_GENERIC_8KB: return &claims[0];
        case CARTRIDGE_GENERIC_16KB: return &claims[1];
        case CARTRIDGE_ULTIMAX: return &claims[2];
        case CARTRIDGE_SIMONS_BASIC: return &claims[3];
        case CARTRIDGE_WESTERMANN: return &claims[4];
        case CARTRIDGE_WARPSPEED: return &claims[5];
        case CARTRIDGE_REX: return &claims[6];
        case CARTRIDGE_EPYX_FASTLOAD: return &claims[7];
        case CARTRIDGE_MIKRO_ASSEMBLER: return &claims[8];
        case CARTRIDGE_STRUCTURED_BASIC: return &claims[9];
        case CARTRIDGE_STARDOS: return &claims[10];
        case CARTRIDGE_ZAXXON: return &claims[11];
        case CARTRIDGE_ROSS: return &claims[12];
        case CARTRIDGE_SUPER_GAMES: return &claims[13];
        case CARTRIDGE_COMAL80: return &claims[14];
        case CARTRIDGE_DELA_EP64: return &claims[15];
        case CARTRIDGE_DELA_EP7x8: return &claims[16];
        case CARTRIDGE_DELA_EP256: return &claims[17];
        case CARTRIDGE_REX_EP256: return &claims[18];
        case CARTRIDGE_RETRO_REPLAY: return &claims[19];
        case CARTRIDGE_ACTION_REPLAY: return &claims[20];
        case CARTRIDGE_ACTION_REPLAY3: return &claims[21];
        case CARTRIDGE_ACTION_REPLAY4: return &claims[22];
        case CARTRIDGE_ATOMIC_POWER: return &claims[23];
        case CARTRIDGE_FINAL_I: return &claims[24];
        case CARTRIDGE_FINAL_III: return &claims[25];
        case CARTRIDGE_SUPER_SNAPSHOT: return &claims[26];
        case CARTRIDGE_SUPER_SNAPSHOT_V5: return &claims[27];
        case CARTRIDGE_KCS_POWER: return &claims[28];
        case CARTRIDGE_EXPERT: return &claims[29];
        case CARTRIDGE_MAGIC_FORMEL: return &claims[30];
        case CARTRIDGE_IDE64: return &claims[31];
        case CARTRIDGE_IEEE488: return &claims[32];
        default: return nullptr;
    }
}

// Lists the types that attach_raw can load from a plain image. Others, such as
// CARTRIDGE_SIMONS_BASIC, are accepted only inside a CRT, and cartridge_attach_image refuses them
// as raw images before anything is detached.
bool raw_image_available(int type)
{
    switch (type) {
        case CARTRIDGE_GENERIC_8KB:
        case CARTRIDGE_GENERIC_16KB:
        case CARTRIDGE_EPYX_FASTLOAD:
        case CARTRIDGE_WESTERMANN:
        case CARTRIDGE_WARPSPEED:
        case CARTRIDGE_STRUCTURED_BASIC:
        case CARTRIDGE_STARDOS:
        case CARTRIDGE_ACTION_REPLAY:
        case CARTRIDGE_ACTION_REPLAY3:
        case CARTRIDGE_ACTION_REPLAY4:
        case CARTRIDGE_ATOMIC_POWER:
        case CARTRIDGE_RETRO_REPLAY:
        case CARTRIDGE_SUPER_SNAPSHOT:
        case CARTRIDGE_SUPER_SNAPSHOT_V5:
        case CARTRIDGE_EXPERT:
        case CARTRIDGE_IDE64:
        case CARTRIDGE_IEEE488:
            return true;
        default:
            return false;
    }
}

// Picks the loader by type; the special cases come before the generic loader, which takes whatever
// is left. That works because cartridge_attach_image has already filtered the type through
// raw_image_available. A negative result means the image was not attached.
int attach_raw(int type, const char *filename, BYTE *rawcart)
{
    if (actionreplay_is_type(type)) {
        return actionreplay_attach_raw(type, filename, rawcart);
    }
    if (type == CARTRIDGE_RETRO_REPLAY) {
        return retroreplay_attach_raw(filename, rawcart);
    }
    // Tested ahead of the general freezer branch because the Expert also needs its mode set. Its
    // filename may be null, which cartridge_attach_image allows for this type alone.
    if (type == CARTRIDGE_EXPERT) {
        /* The Expert's RAM starts empty, in program mode. */
        if (freezers_attach_raw(type, filename, rawcart) < 0) {
            return -1;
        }
        resources_set_int("CartridgeMode", 1);
        return 0;
    }
    if (freezers_is_type(type)) {
        return freezers_attach_raw(type, filename, rawcart);
    }
    if (type == CARTRIDGE_IDE64) {
        return ide64_bin_attach(filename, rawcart);
    }
    if (type == CARTRIDGE_IEEE488) {
        return ieee488_attach_raw(filename, rawcart);
    }
    return generic_attach_raw(type, filename, rawcart);
}

/* The freezers: the button raises the NMI and maps the freeze mode. */
bool freeze_button_type(int type)
{
    // Retro Replay is asked directly, since whether it may freeze depends on its own state. The
    // Expert is not listed, so with it attached the button acts only when ISEPIC is switched on.
    switch (type) {
        case CARTRIDGE_ACTION_REPLAY:
        case CARTRIDGE_KCS_POWER:
        case CARTRIDGE_FINAL_III:
        case CARTRIDGE_ATOMIC_POWER:
        case CARTRIDGE_FINAL_I:
        case CARTRIDGE_SUPER_SNAPSHOT_V5:
        case CARTRIDGE_ACTION_REPLAY4:
        case CARTRIDGE_ACTION_REPLAY3:
        case CARTRIDGE_SUPER_SNAPSHOT:
            return cartridge_type_available(type) != 0;
        case CARTRIDGE_RETRO_REPLAY:
            return retroreplay_freeze_allowed() != 0;
        default:
            return false;
    }
}

// Runs either as the alarm's callback or straight from cartridge_nmi_hook, which is why neither
// argument is used.
void cartridge_change_mapping(CLOCK offset, void *data)
{
    (void)offset;
    (void)data;
    // When the NMI hook calls in, the alarm is still pending; left set, it would apply the freeze
    // a second time.
    alarm_unset(cartridge_alarm);
    cartridge_freeze(effective_type());
    if (isepic_switched_on()) {
        isepic_freeze();
    }
}

/* The CPU fetches the NMI vector five cycles into the interrupt
   sequence, always after the freeze mapping (press + 3) is due, but the
   sequence runs as one step: a mapping still pending is applied here. */
void cartridge_nmi_hook(void)
{
    // A negative pending_idx means the alarm has already run or was never set. For a press at
    // cycle 1000 the alarm is due at 1003; if the NMI is taken at 1001, the limit is 1006 and the
    // mapping is applied now.
    if (cartridge_alarm != nullptr && cartridge_alarm->pending_idx >= 0
        && cartridge_alarm->context->pending_alarms[cartridge_alarm->pending_idx].clk <= maincpu_clk + 5) {
        cartridge_change_mapping(0, nullptr);
    }
    cartridge_nmi_trap();
}

/* ------------------------------------------------------------------------ */
/* Settings. */

int attach_kept(int type, const char *filename)
{
    // The flag makes cartridge_attach_image leave out its early detach for raw images, so the old
    // cartridge goes only when the loader asks for it. It is cleared on success and failure alike,
    // so that option and monitor attaches still detach first.
    keep_on_refusal = true;
    int result = cartridge_attach_image(type, filename);
    keep_on_refusal = false;
    return result;
}

/* While the machine runs, a type or file that does not attach is refused
   and the setting keeps its value: it names what is attached, or nothing
   when the attach could not keep the old cartridge. */
int set_cartridge_type(int val, void *param)
{
    (void)param;
    int old = cartridge_type;
    cartridge_type = val;
    // An unchanged value does not attach again. A new type with no file name yet is simply kept,
    // because cartridge_attach_image returns 0 for an empty name; setting CartridgeFile afterwards
    // then does the attach.
    if (!cart_machine_ready || recording_only || val == old) {
        return 0;
    }
    // Remembered to tell the two kinds of failure apart. If c64cart_type is the same afterwards,
    // the old cartridge was not detached and the setting returns to its old value; if it has
    // changed, the old one is gone and the setting becomes CARTRIDGE_NONE.
    int attached = c64cart_type;
    if (attach_kept(val, cartridge_file) < 0) {
        cartridge_type = c64cart_type == attached ? old : CARTRIDGE_NONE;
        return -1;
    }
    return 0;
}

int set_cartridge_file(const char *val, void *param)
{
    (void)param;
    // Null and the empty string are treated alike, both here and in the comparison below.
    const char *now = val != nullptr ? val : "";
    if (!cart_machine_ready || recording_only) {
        util_string_set(&cartridge_file, now);
        return 0;
    }
    if (std::strcmp(cartridge_file != nullptr ? cartridge_file : "", now) == 0) {
        return 0;
    }
    // The attach comes before the name is stored, so a refused file leaves the old name in place.
    // The type is whatever CartridgeType holds; with CARTRIDGE_NONE nothing is attached and the
    // name is just stored.
    if (attach_kept(cartridge_type, now) < 0) {
        return -1;
    }
    util_string_set(&cartridge_file, now);
    return 0;
}

int set_cartridge_mode(int val, void *param)
{
    (void)param;
    cartridge_mode = val;
    cartmode = val;
    // The first test asks what is recorded as attached, the second what is mapped. Both must say
    // Expert before the change is passed on; otherwise, as in the middle of an attach, the value
    // is only stored.
    if (effective_type() == CARTRIDGE_EXPERT && mem_cartridge_type == CARTRIDGE_EXPERT) {
        expert_mode_changed(val);
    }
    return 0;
}

int set_cartridge_reset(int val, void *param)
{
    (void)param;
    c64cartridge_reset = val;
    return 0;
}

const resource_string_t resources_string[] = {
    { "CartridgeFile", "", RES_EVENT_NO, nullptr, &cartridge_file, set_cartridge_file, nullptr },
    RESOURCE_STRING_LIST_END
};

const resource_int_t resources_int[] = {
    { "CartridgeType", CARTRIDGE_NONE, RES_EVENT_STRICT, (resource_value_t)(intptr_t)CARTRIDGE_NONE,
      &cartridge_type, set_cartridge_type, nullptr },
    { "CartridgeMode", 0, RES_EVENT_NO, nullptr, &cartridge_mode, set_cartridge_mode, nullptr },
    { "CartridgeReset", 1, RES_EVENT_NO, nullptr, &c64cartridge_reset, set_cartridge_reset, nullptr },
    RESOURCE_INT_LIST_END
};

/* ------------------------------------------------------------------------ */
/* Options. */

int attach_cartridge_cmdline(const char *param, void *extra_param)
{
    // The cartridge type travels in the pointer argument and is turned back into an integer
    // through intptr_t, matching the casts in the option table.
    int type = (int)(intptr_t)extra_param;
    // Set before the outcome is known, so even a failed attach or +cart keeps cartridge_init from
    // attaching the recorded CartridgeType.
    option_decided = true;
    if (type == CARTRIDGE_EXPERT) {
        return cartridge_attach_image(CARTRIDGE_EXPERT, nullptr);
    }
    // Only +cart arrives here without a parameter, since the Expert has been handled above and the
    // other options require a name.
    if (param == nullptr) {
        cartridge_detach_image();
        return 0;
    }
    return cartridge_attach_image(type, param);
}

// For options that take one file name. The two without an argument, -cartexpert and +cart, are
// written out in the table.
#define CART_OPTION(opt, type, help) \
    { opt, CALL_FUNCTION, 1, attach_cartridge_cmdline, (void *)(intptr_t)(type), nullptr, nullptr, \
      0, 0, 65537, 65537, "<name>", help }

const cmdline_option_t cmdline_options[] = {
    { "-cartreset", SET_RESOURCE, 0, nullptr, nullptr, "CartridgeReset", (resource_value_t)1,
      0, 0, 65537, 65537, nullptr, "Reset machine if a cartridge is attached or detached" },
    { "+cartreset", SET_RESOURCE, 0, nullptr, nullptr, "CartridgeReset", (resource_value_t)0,
      0, 0, 65537, 65537, nullptr, "Do not reset machine if a cartridge is attached or detached" },
    CART_OPTION("-cartcrt", CARTRIDGE_CRT, "Attach CRT cartridge image"),
    CART_OPTION("-cart8", CARTRIDGE_GENERIC_8KB, "Attach generic 8KB cartridge image"),
    CART_OPTION("-cart16", CARTRIDGE_GENERIC_16KB, "Attach generic 16KB cartridge image"),
    CART_OPTION("-cartar", CARTRIDGE_ACTION_REPLAY, "Attach raw 32KB Action Replay cartridge image"),
    CART_OPTION("-cartar3", CARTRIDGE_ACTION_REPLAY3, "Attach raw 16KB Action Replay III cartridge image"),
    CART_OPTION("-cartar4", CARTRIDGE_ACTION_REPLAY4, "Attach raw 32KB Action Replay IV cartridge image"),
    CART_OPTION("-cartrr", CARTRIDGE_RETRO_REPLAY, "Attach raw 64KB Retro Replay cartridge image"),
    CART_OPTION("-cartide", CARTRIDGE_IDE64, "Attach raw 64KB IDE64 cartridge image"),
    CART_OPTION("-cartap", CARTRIDGE_ATOMIC_POWER, "Attach raw 32KB Atomic Power cartridge image"),
    CART_OPTION("-cartepyx", CARTRIDGE_EPYX_FASTLOAD, "Attach raw 8KB Epyx fastload cartridge image"),
    CART_OPTION("-cartss4", CARTRIDGE_SUPER_SNAPSHOT, "Attach raw 32KB Super Snapshot cartridge image"),
    CART_OPTION("-cartss5", CARTRIDGE_SUPER_SNAPSHOT_V5, "Attach raw 64KB Super Snapshot cartridge image"),
    CART_OPTION("-cartieee488", CARTRIDGE_IEEE488, "Attach CBM IEEE488 cartridge image"),
    CART_OPTION("-cartwestermann", CARTRIDGE_WESTERMANN, "Attach raw 16KB Westermann learning cartridge image"),
    CART_OPTION("-cartstb", CARTRIDGE_STRUCTURED_BASIC, "Attach raw Structured Basic cartridge image"),
    CART_OPTION("-cartstardos", CARTRIDGE_STARDOS, "Attach raw 16KB StarDOS cartridge image"),
    { "-cartexpert", CALL_FUNCTION, 0, attach_cartridge_cmdline, (void *)(intptr_t)CARTRIDGE_EXPERT, nullptr,
      nullptr, 0, 0, 65537, 65537, nullptr, "Enable expert cartridge" },
    { "+cart", CALL_FUNCTION, 0, attach_cartridge_cmdline, (void *)(intptr_t)CARTRIDGE_NONE, nullptr, nullptr,
      0, 0, 65537, 65537, nullptr, "Disable default cartridge" },
    CMDLINE_LIST_END
};

/* ------------------------------------------------------------------------ */
/* I/O devices. */

int io1_attached(WORD addr)
{
    (void)addr;
    // Goes by the mapped type, not by c64cart_type, so a cartridge that is recorded but not yet
    // mapped does not answer.
    return mem_cartridge_type != CARTRIDGE_NONE;
}

int io2_early_attached(WORD addr)
{
    (void)addr;
    return mem_cartridge_type == CARTRIDGE_RETRO_REPLAY;
}

int io2_attached(WORD addr)
{
    (void)addr;
    // The exact complement of io2_early_attached among mapped cartridges. Both devices share the
    // same handlers, so at most one of them may answer an access.
    return mem_cartridge_type != CARTRIDGE_NONE && mem_cartridge_type != CARTRIDGE_RETRO_REPLAY;
}

} // namespace

const c64io_device_t cartridge_io1_device = { io1_attached, cartridge_read_io1, cartridge_store_io1 };
const c64io_device_t cartridge_io2_early_device = { io2_early_attached, cartridge_read_io2, cartridge_store_io2 };
const c64io_device_t cartridge_io2_device = { io2_attached, cartridge_read_io2, cartridge_store_io2 };

// Covers the hardware types that may appear in a CRT header, which is a wider set than
// raw_image_available: CARTRIDGE_EASYFLASH passes here but cannot be attached as a raw image.
int cartridge_type_available(int type)
{
    return generic_is_type(type) || banked_is_type(type) || actionreplay_is_type(type)
           || type == CARTRIDGE_RETRO_REPLAY || freezers_is_type(type) || type == CARTRIDGE_EASYFLASH
           || type == CARTRIDGE_IDE64 || type == CARTRIDGE_IEEE488;
}

// For a CRT this is CARTRIDGE_CRT, not the hardware inside it.
int cart_container_type(void)
{
    return c64cart_type;
}

// The old cartridge goes first, so that its claim is out before the new one is added; attaching
// the same type again would otherwise add the same entry twice. A type without an entry counts as
// a success and returns 0.
int cart_claim(int type)
{
    cart_detach_before_load();
    c64export_resource_t *claim = claim_of(type);
    return claim == nullptr ? 0 : c64export_add(claim);
}

void cart_release(int type)
{
    c64export_resource_t *claim = claim_of(type);
    // Entries that use neither line, REX and Epyx Fastload, are not removed. The Ultimax entry has
    // ROMH set at all times, so it is removed whatever its ROML flag says.
    if (claim != nullptr && (claim->use_roml || claim->use_romh)) {
        c64export_remove(claim);
    }
}

int cartridge_mode_value(void)
{
    return cartmode;
}

// Sets both copies directly, bypassing set_cartridge_mode, so expert_mode_changed is not called.
void cartridge_mode_restore(int mode)
{
    cartridge_mode = mode;
    cartmode = mode;
}

// Changes the shared table entry, and the value stays until the next call. Set it before
// cart_claim, so that the claim is added with the right lines.
void cart_ultimax_claim_roml(int on)
{
    claim_of(CARTRIDGE_ULTIMAX)->use_roml = on ? 1 : 0;
}

// Lets a loader decide when the old cartridge goes, normally once its image has proved readable. A
// second call in the same attach does nothing, because c64cart_type stays CARTRIDGE_NONE until the
// attach has succeeded.
void cart_detach_before_load(void)
{
    if (!attach_deferred) {
        cartridge_detach_image();
    }
}

int cartridge_resources_init(void)
{
    if (ide64_resources_init() < 0 || resources_register_string(resources_string) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

void cartridge_resources_shutdown(void)
{
    ide64_resources_shutdown();
    lib_free(cartridge_file);
    cartridge_file = nullptr;
    lib_free(cartfile);
    cartfile = nullptr;
}

int cartridge_cmdline_options_init(void)
{
    // The monitor reaches these functions through pointers, so its commands follow the same
    // attach, detach and freeze paths as the rest.
    mon_cart_cmd.cartridge_attach_image = cartridge_attach_image;
    mon_cart_cmd.cartridge_detach_image = cartridge_detach_image;
    mon_cart_cmd.cartridge_trigger_freeze = cartridge_trigger_freeze;
    mon_cart_cmd.cartridge_trigger_freeze_nmi_only = cartridge_trigger_freeze_nmi_only;
    if (ide64_cmdline_options_init() < 0) {
        return -1;
    }
    return cmdline_register_options(cmdline_options);
}

void cartridge_init(void)
{
    // A repeated call keeps the existing alarm and interrupt number instead of creating a second
    // pair.
    if (cartridge_alarm == nullptr) {
        cartridge_alarm = alarm_new(maincpu_alarm_context, "Cartridge", cartridge_change_mapping, nullptr);
        cartridge_int_num = interrupt_cpu_status_int_new(maincpu_int_status, "Cartridge");
    }
    cart_machine_ready = 1;
    if (!option_decided && cartridge_type != CARTRIDGE_NONE) {
        // cartridge_attach_image takes this flag over and clears it on entry, so it covers just
        // this one attach. A failure is only logged and does not stop the start-up.
        trying_cart = 1;
        if (cartridge_attach_image(cartridge_type, cartridge_file) < 0) {
            log_error(cartridge_log(), "Cannot attach cartridge image `%s'.", cartridge_file ? cartridge_file : "");
        }
    }
    trying_cart = 0;
}

// Returns 0 on success or when there is nothing to attach, and -1 on refusal. The checks that need
// no detach come first, then the loading, and the new state is recorded only after the loader has
// succeeded.
int cartridge_attach_image(int type, const char *filename)
{
    // Cleared before the first early return, so that a refused start-up attach cannot pass the
    // flag on to a later one.
    bool deferred = trying_cart != 0;
    trying_cart = 0;
    if (type == CARTRIDGE_NONE
        || (type != CARTRIDGE_EXPERT && (filename == nullptr || *filename == '\0'))) {
        return 0;
    }

    /* Refusals that keep the attached cartridge. */
    int kind = type;
    if (type == CARTRIDGE_CRT) {
        int hwtype;
        if (crt_read_header(filename, &hwtype) < 0) {
            log_error(cartridge_log(), "`%s' is not a valid CRT file.", filename);
            return -1;
        }
        // The CRT number for Retro Replay differs from the internal type, so it is translated;
        // other numbers are used as they are. A header whose number equals CARTRIDGE_CRT is let
        // through without the availability test.
        kind = hwtype == CRT_TYPE_RETRO_REPLAY ? CARTRIDGE_RETRO_REPLAY : hwtype;
        if (hwtype != CARTRIDGE_CRT && !cartridge_type_available(kind)) {
            log_error(cartridge_log(), "Cartridge type %d is not supported.", hwtype);
            return -1;
        }
    } else if (!raw_image_available(type)) {
        log_error(cartridge_log(), "Cartridge type %d is not supported.", type);
        return -1;
    }

    // Lives only until this function returns: the loader fills it and cartridge_attach receives
    // it, so nothing may keep a pointer into it.
    std::vector<BYTE> rawcart(CRT_IMAGE_SIZE, 0);
    attach_deferred = deferred;
    int result;
    if (type == CARTRIDGE_CRT) {
        result = crt_attach(filename, rawcart.data());
    } else {
        // A CRT is not detached here in any case; its loader does that through the callbacks. The
        // start-up attach has nothing to remove, and a setting's attach leaves the step to the raw
        // loader.
        if (!deferred && !keep_on_refusal) {
            cartridge_detach_image();
        }
        result = attach_raw(type, filename, rawcart.data());
    }
    attach_deferred = false;
    if (result < 0) {
        crttype = CARTRIDGE_NONE;
        return -1;
    }

    c64cart_type = type;
    // A detach during this attach has set the setting to CARTRIDGE_NONE, so it is written again
    // here. c64cart_type must also be in place before effective_type is called below.
    cartridge_type = type;
    util_string_set(&cartfile, filename);
    cartridge_attach(effective_type(), rawcart.data());
    return 0;
}

void cartridge_detach_image(void)
{
    if (c64cart_type == CARTRIDGE_NONE) {
        return;
    }
    /* A held freeze NMI would block RESTORE and CIA 2 for good. */
    if (cartridge_alarm != nullptr) {
        // A freeze still waiting for its three cycles must not map a cartridge that is gone.
        alarm_unset(cartridge_alarm);
    }
    if (cartridge_int_num >= 0 && interrupt_get_nmi(maincpu_int_status, cartridge_int_num)) {
        cartridge_release_freeze();
    }
    // Has to come before the types are cleared, because effective_type is worked out from them.
    // The CartridgeFile setting is left alone; only cartfile, the attached name, is freed.
    cartridge_detach(effective_type());
    cartridge_type = CARTRIDGE_NONE;
    c64cart_type = CARTRIDGE_NONE;
    crttype = CARTRIDGE_NONE;
    lib_free(cartfile);
    cartfile = nullptr;
}

void cartridge_set_default(void)
{
    // Without this flag, a cartridge attached by an option would be attached again here, since its
    // file name differs from the CartridgeFile setting.
    recording_only = true;
    // The container type is recorded, so a CRT is stored as CARTRIDGE_CRT and its hardware is read
    // from the header again at the next start.
    resources_set_int("CartridgeType", c64cart_type);
    resources_set_string("CartridgeFile", c64cart_type == CARTRIDGE_NONE || cartfile == nullptr ? "" : cartfile);
    recording_only = false;
}

// The string belongs to this module and is freed by the next detach, so a caller that needs it
// longer must copy it. It is null when nothing is attached.
const char *cartridge_get_file_name(WORD addr)
{
    (void)addr;
    return cartfile;
}

void cartridge_install_nmi_hook(void)
{
    if (maincpu_int_status == nullptr) {
        return;
    }
    interrupt_set_nmi_trap_func(maincpu_int_status, cartridge_nmi_hook);
}

// Does nothing unless a freezer is attached or ISEPIC is on. Needs cartridge_init to have run, as
// that creates the alarm and the interrupt number used here.
void cartridge_trigger_freeze(void)
{
    if (freeze_button_type(effective_type()) || isepic_switched_on()) {
        // The hook goes in before the NMI is raised, so it is in place whenever the CPU takes the
        // interrupt.
        cartridge_install_nmi_hook();
        interrupt_set_nmi(maincpu_int_status, cartridge_int_num, 1, maincpu_clk);
        alarm_set(cartridge_alarm, maincpu_clk + 3);
    }
}

// Raises the same NMI line but sets no alarm, so the memory mapping stays as it is.
void cartridge_trigger_freeze_nmi_only(void)
{
    if (cartridge_int_num >= 0) {
        interrupt_set_nmi(maincpu_int_status, cartridge_int_num, 1, maincpu_clk);
    }
}

// The line stays asserted after a freeze until this lowers it, and until then no new NMI edge can
// reach the CPU.
void cartridge_release_freeze(void)
{
    if (cartridge_int_num >= 0) {
        interrupt_set_nmi(maincpu_int_status, cartridge_int_num, 0, maincpu_clk);
    }
}
