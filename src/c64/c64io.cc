/*
 * c64io.cc - I/O 1 and I/O 2 dispatch and the ROML/ROMH claims.
 *
 * A store goes to every device that listens at the address. A read asks
 * every device in order; the one that drives the bus sets io_source. One
 * answer is returned as it is, none gives the VIC-II's bus byte, two or
 * more are a collision: the user is told and all devices involved are
 * detached.
 */
#include "c64/c64io.h"

#include <cstring>
#include <string>
#include <vector>

#include "c64/emuid.h"
#include "c64/cart/actionreplay.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/georam.h"
#include "c64/cart/ide64.h"
#include "c64/cart/isepic.h"
#include "c64/cart/mmc64.h"
#include "c64/cart/plus256k.h"
#include "c64/cart/ramcart.h"
#include "c64/cart/retroreplay.h"
#include "c64/cart/reu.h"
#include "c64/cart/soundcarts.h"
#include "monitor/monitor.h"
#include "resources.h"
#include "sid/sid.h"
#include "arch/unix/gp2x/ui.h"
#include "vicii/vicii.h"

// Shares the two expansion port I/O pages among the devices registered for them, and keeps a
// record of who holds ROML and ROMH. The global io_source links a device's read function to the
// dispatcher: the device sets it, read_state::check records and clears it, and the record decides
// which byte the CPU gets. A recorded id leads through io_source_table to a name for the message
// and to the way the device is detached. The monitor's register list is built apart from this,
// from enable flags and the cartridge type. The ROML/ROMH claims share no state with the dispatch.
int io_source;
int emu_id_enabled;

// The row with id -1 ends the table; both lookups stop there, so it must stay last. Rows with
// detach_id 0 have a null resource_name, so test detach_id before using the name.
const io_source_t io_source_table[] = {
    { 0, "NONE", 0, nullptr },
    { 1, "ACIA/SWIFTLINK/TURBO232", 1, "Acia1Enable" },
    { 2, "C64 256K", 1, "C64_256K" },
    { 3, "GEORAM", 1, "GEORAM" },
    { 4, "RAMCART", 1, "RAMCART" },
    { 5, "REU", 1, "REU" },
    { 6, "ETHERNET CART", 1, "ETHERNET_ACTIVE" },
    { 7, "STEREO SID", 1, "SidStereo" },
    { 8, "ACTION_REPLAY", 0, nullptr },
    { 9, "ATOMIC POWER", 0, nullptr },
    { 10, "EPYX FASTLOAD", 0, nullptr },
    { 11, "FINAL I", 0, nullptr },
    { 12, "FINAL III", 0, nullptr },
    { 13, "IDE64", 0, nullptr },
    { 14, "IEEE488", 0, nullptr },
    { 15, "KCS POWER", 0, nullptr },
    { 16, "MAGIC FORMEL", 0, nullptr },
    { 17, "RETRO REPLAY", 0, nullptr },
    { 18, "SUPER SNAPSHOT 4", 0, nullptr },
    { 19, "SUPER SNAPSHOT 5", 0, nullptr },
    { 20, "WARPSPEED", 0, nullptr },
    { 21, "EMU ID", 1, "EmuID" },
    { 22, "MIKRO ASSEMBLER", 0, nullptr },
    { 23, "MMC64", 1, "MMC64" },
    { 24, "DIGIMAX", 1, "DIGIMAX" },
    { 25, "ACTION REPLAY 4", 0, nullptr },
    { 26, "STARDOS", 0, nullptr },
    { 27, "MIDI", 1, "MIDIEnable" },
    { 28, "ISEPIC", 1, "Isepic" },
    { 29, "SFX SOUND EXPANDER", 1, "SFXSoundExpander" },
    { 30, "EASYFLASH", 0, nullptr },
    { -1, nullptr, 0, nullptr }
};

// Gives a string from the table or a literal, so the caller must not free it. An id without a row
// yields "Unknown" rather than null, which keeps the message building free of null checks.
const char *get_io_source_name(int id)
{
    if (id == 0) {
        return "NONE";
    }
    for (int i = 0; io_source_table[i].id != -1; i++) {
        if (io_source_table[i].id == id) {
            return io_source_table[i].name;
        }
    }
    return "Unknown";
}

// The result is never null. An id without a row falls back to row 0, whose detach_id of 0 makes
// the caller detach the cartridge.
static const io_source_t *find_source(int id)
{
    for (int i = 0; io_source_table[i].id != -1; i++) {
        if (io_source_table[i].id == id) {
            return &io_source_table[i];
        }
    }
    return &io_source_table[0];
}

/* ------------------------------------------------------------------------ */
/* Device lists. */

static std::vector<const c64io_device_t *> devices[2];

// Keeps the pointer, not a copy, so the device structure must outlive its registration. Pages
// other than 1 and 2 are ignored. A device registered twice on a page is asked twice, and if it
// drives the bus its two answers count as a collision.
void c64io_register_device(int page, const c64io_device_t *device)
{
    if (page == 1 || page == 2) {
        devices[page - 1].push_back(device);
    }
}

// Removes the first match only, so each registration needs its own removal. A device that is not
// in the list is ignored.
void c64io_unregister_device(int page, const c64io_device_t *device)
{
    if (page == 1 || page == 2) {
        auto &list = devices[page - 1];
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == device) {
                list.erase(it);
                // Leave at once: the erase has invalidated the iterator that the loop would
                // advance.
                return;
            }
        }
    }
}

/* ------------------------------------------------------------------------ */
/* Read bookkeeping. */

#define IO_POSITIONS 13

// The record of one read. Slots follow the order in which devices were asked, and a slot of 0
// means that the device stayed silent. start and end mark the first and last answering slots, and
// -1 means that none answered.
struct read_state {
    int io_source_return[IO_POSITIONS];
    int io_source_start = -1;
    int io_source_end = -1;
    int returned = 0;
    BYTE real_return_value = 0;
    int position = 0;

    read_state() { std::memset(io_source_return, 0, sizeof(io_source_return)); }

    // Must follow each device read directly, while io_source still tells whether that device drove
    // the bus. With answers 5, silent, 23 the slots become 5, 0, 23, start is 0, end is 2 and
    // returned is 2.
    void check(BYTE value)
    {
        if (io_source != 0) {
            real_return_value = value;
            returned++;
            // Answers past the last slot are still counted in returned, so a collision is noticed
            // even where its id cannot be stored.
            if (position < IO_POSITIONS) {
                io_source_return[position] = io_source;
            }
            if (io_source_start == -1) {
                io_source_start = position;
            }
            io_source_end = position;
            // Cleared for the next device; otherwise a silent one would be taken for a second
            // answer from this source.
            io_source = 0;
        }
        // Advances for silent devices too, which is why readers of the slots have to skip zeros.
        position++;
    }
};

// Builds the whole message and shows it before anything is detached. Call it only after at least
// one answer, because the loops begin at io_source_start.
static void io_source_msg_detach(WORD addr, const read_state &st)
{
    std::string msg;
    char head[64];
    std::snprintf(head, sizeof(head), "I/O read collision at %X from ", addr);
    // io_source_end can lie beyond the array, as check() moves it even when no slot was left, so
    // the loops are held to the last real slot.
    int last = st.io_source_end < IO_POSITIONS ? st.io_source_end : IO_POSITIONS - 1;
    bool first = true;
    for (int i = st.io_source_start; i <= last; i++) {
        int id = st.io_source_return[i];
        if (id == 0) {
            continue;
        }
        if (first) {
            msg = head;
            first = false;
        } else if (i == last) {
            // The last slot in range gets the "and": ids 5 and 23 give "REU and MMC64", while
            // three sources give "A, B and C".
            msg += " and ";
        } else {
            msg += ", ";
        }
        msg += get_io_source_name(id);
    }
    msg += ".\nAll the named devices will be detached.";
    ui_error("%s", msg.c_str());

    for (int i = st.io_source_start; i <= last; i++) {
        int id = st.io_source_return[i];
        if (id == 0) {
            continue;
        }
        const io_source_t *src = find_source(id);
        // Cartridges have no enable resource of their own here, so they go through the general
        // detach call. The other sources are switched off by setting their resource to 0.
        if (src->detach_id == 0) {
            cartridge_detach_image();
        } else {
            resources_set_int(src->resource_name, 0);
        }
        ui_update_menus();
    }
}

#define IO_SOURCE_STEREO_SID 7

// The end address is exclusive. The answer depends on the current settings, so it is worked out
// afresh for each access.
static bool stereo_sid_at(WORD addr)
{
    return sid_stereo && addr >= sid_stereo_address_start && addr < sid_stereo_address_end;
}

// Asks the second SID first, then the registered devices, then the EMU ID, and only afterwards
// decides on the byte. Each device is read even when an earlier one has answered, since otherwise
// a collision could not be seen.
static BYTE io_read(int page, WORD addr)
{
    vicii_handle_pending_alarms_external(0);

    read_state st;
    // Drops an id left over from outside this read, which would be charged to the first silent
    // device.
    io_source = 0;
    /* Copy: a collision detaches devices, which edits the list. */
    if (stereo_sid_at(addr)) {
        BYTE value = sid2_read(addr);
        // Set here, after the read, so the source is right whatever sid2_read left in io_source.
        // The EMU ID below is handled the same way.
        io_source = IO_SOURCE_STEREO_SID;
        st.check(value);
    }
    std::vector<const c64io_device_t *> list = devices[page - 1];
    for (const c64io_device_t *dev : list) {
        if (dev->read == nullptr || !dev->enabled(addr)) {
            continue;
        }
        BYTE value = dev->read(addr);
        st.check(value);
    }
    // The EMU ID sits at the top of I/O 2 and takes an offset from 0xdfa0: a read of 0xdfa5 asks
    // for register 5.
    if (page == 2 && emu_id_enabled && addr >= 0xdfa0) {
        BYTE value = emuid_read((WORD)(addr - 0xdfa0));
        io_source = IO_SOURCE_EMU_ID;
        st.check(value);
    }

    if (st.returned == 0) {
        return vicii_read_phi1();
    }
    if (st.returned == 1) {
        return st.real_return_value;
    }
    // None of the colliding values is used: after the detach the CPU gets the VIC-II's byte, as if
    // nobody had answered.
    io_source_msg_detach(addr, st);
    return vicii_read_phi1();
}

// Stores have no collision check, as several devices may listen to the same write. The pending
// alarms are handled first, before any device sees the value.
static void io_store(int page, WORD addr, BYTE value)
{
    vicii_handle_pending_alarms_external_write();
    if (stereo_sid_at(addr)) {
        sid2_store(addr, value);
    }
    std::vector<const c64io_device_t *> list = devices[page - 1];
    for (const c64io_device_t *dev : list) {
        if (dev->store != nullptr && dev->enabled(addr)) {
            dev->store(addr, value);
        }
    }
}

BYTE c64io1_read(WORD addr)
{
    return io_read(1, addr);
}

void c64io1_store(WORD addr, BYTE value)
{
    io_store(1, addr, value);
}

BYTE c64io2_read(WORD addr)
{
    return io_read(2, addr);
}

void c64io2_store(WORD addr, BYTE value)
{
    io_store(2, addr, value);
}

/* A register range of a device while it answers there. */
static void add_while(mem_ioreg_list_t **list, int on, const char *name, WORD start, WORD end)
{
    if (on) {
        mon_ioreg_add_list(list, name, start, end);
    }
}

// The ranges are listed by hand and are not taken from the registered devices, so a change to a
// device's addresses has to be made here as well.
void c64io_ioreg_add_list(mem_ioreg_list_t **list)
{
    add_while(list, c64_256k_enabled, "C64_256K", (WORD)c64_256k_start, (WORD)(c64_256k_start + 127));
    digimax_ioreg_add_list(list);
    // GEORAM answers in two separate places, a data page in I/O 1 and two registers at the very
    // end of I/O 2, so it needs two entries.
    if (georam_is_enabled()) {
        mon_ioreg_add_list(list, "GEORAM", 0xde00, 0xdeff);
        mon_ioreg_add_list(list, "GEORAM", 0xdffe, 0xdfff);
    }
    add_while(list, isepic_is_enabled(), "ISEPIC", 0xde00, 0xdfff);
    add_while(list, mmc64_enabled, "MMC64", 0xdf10, 0xdf13);
    if (ramcart_is_enabled()) {
        mon_ioreg_add_list(list, "RAMCART", 0xde00, 0xde01);
        mon_ioreg_add_list(list, "RAMCART", 0xdf00, 0xdfff);
    }
    add_while(list, reu_is_enabled(), "REU", 0xdf00, 0xdf0f);
    sfx_soundexpander_ioreg_add_list(list);
    add_while(list, sid_stereo, "STEREO SID", (WORD)sid_stereo_address_start, (WORD)(sid_stereo_address_start + 31));
    // mem_cartridge_type holds one value, so at most one main cartridge is listed, in addition to
    // the devices above.
    switch (mem_cartridge_type) {
        case CARTRIDGE_ACTION_REPLAY:
            add_while(list, actionreplay_get_active(), "ACTION REPLAY", 0xdf00, 0xdfff);
            break;
        case CARTRIDGE_KCS_POWER: mon_ioreg_add_list(list, "KCS POWER", 0xde00, 0xdfff); break;
        case CARTRIDGE_FINAL_III: mon_ioreg_add_list(list, "FINAL CARTRIDGE III", 0xde00, 0xdfff); break;
        case CARTRIDGE_SUPER_GAMES: mon_ioreg_add_list(list, "ACTION REPLAY", 0xde00, 0xdeff); break;
        case CARTRIDGE_EPYX_FASTLOAD: mon_ioreg_add_list(list, "EPYX FASTLOAD", 0xdf00, 0xdfff); break;
        case CARTRIDGE_FINAL_I: mon_ioreg_add_list(list, "FINAL CARTRIDGE I", 0xde00, 0xdfff); break;
        case CARTRIDGE_MAGIC_FORMEL: mon_ioreg_add_list(list, "MAGIC FORMEL", 0xde00, 0xdeff); break;
        case CARTRIDGE_WARPSPEED: mon_ioreg_add_list(list, "WARPSPEED", 0xde00, 0xdfff); break;
        case CARTRIDGE_SUPER_SNAPSHOT_V5: mon_ioreg_add_list(list, "SUPER SNAPSHOT V5", 0xde00, 0xdeff); break;
        case CARTRIDGE_MIKRO_ASSEMBLER: mon_ioreg_add_list(list, "MIKRO ASSEMBLER", 0xde00, 0xdfff); break;
        case CARTRIDGE_ACTION_REPLAY4:
            add_while(list, actionreplay4_get_active(), "ACTION REPLAY 4", 0xdf00, 0xdfff);
            break;
        case CARTRIDGE_EASYFLASH: mon_ioreg_add_list(list, "EASYFLASH", 0xdf00, 0xdfff); break;
        case CARTRIDGE_SUPER_SNAPSHOT: mon_ioreg_add_list(list, "SUPER SNAPSHOT V4", 0xde00, 0xdfff); break;
        case CARTRIDGE_RETRO_REPLAY:
            if (rr_active) {
                /* the REU mapping moves the I/O window out of I/O 2 */
                mon_ioreg_add_list(list, "RETRO REPLAY", 0xde00, 0xde01);
                if (reu_mapping) {
                    mon_ioreg_add_list(list, "RETRO REPLAY", 0xde02, 0xdeff);
                } else {
                    mon_ioreg_add_list(list, "RETRO REPLAY", 0xdf00, 0xdfff);
                }
            }
            break;
        case CARTRIDGE_IDE64:
            mon_ioreg_add_list(list, "IDE64", 0xde30, 0xde32);
            // The upper range is listed only while the kill port is clear; the three bytes at
            // 0xde30 are listed regardless.
            add_while(list, !ide64_get_killport(), "IDE64", 0xde5f, 0xdeff);
            break;
        case CARTRIDGE_IEEE488: mon_ioreg_add_list(list, "IEEE488", 0xdf00, 0xdf07); break;
        case CARTRIDGE_ACTION_REPLAY3:
            add_while(list, actionreplay3_get_active(), "ACTION REPLAY 3", 0xdf00, 0xdfff);
            break;
        default: break;
    }
}

/* ------------------------------------------------------------------------ */
/* ROML/ROMH claims. */

static const char *usage_roml;
// Name of the present holder of each line, null when it is free. The claimant's own string is
// kept, not a copy, so it must stay valid as long as the claim.
static const char *usage_romh;

int c64export_resources_init(void)
{
    usage_roml = nullptr;
    usage_romh = nullptr;
    return 0;
}

// Holders are compared by text, not by pointer, so a claimant may ask again for a line it already
// has.
static bool held_by_other(const char *holder, const char *name)
{
    return holder != nullptr && std::strcmp(holder, name) != 0;
}

// Changes nothing, but reports a conflict to the user. ROML is tested first, so when both lines
// are taken only that one is named.
int c64export_query(const c64export_resource_t *res)
{
    if (res->use_roml && held_by_other(usage_roml, res->name)) {
        ui_error("Resource %s blocked by %s.", "ROML", usage_roml);
        return -1;
    }
    if (res->use_romh && held_by_other(usage_romh, res->name)) {
        ui_error("Resource %s blocked by %s.", "ROMH", usage_romh);
        return -1;
    }
    return 0;
}

// Both lines are checked before either is taken, so a refused claim leaves no half-made one
// behind.
int c64export_add(const c64export_resource_t *res)
{
    if (c64export_query(res) < 0) {
        return -1;
    }
    if (res->use_roml) {
        usage_roml = res->name;
    }
    if (res->use_romh) {
        usage_romh = res->name;
    }
    return 0;
}

int c64export_remove(const c64export_resource_t *res)
{
    /* Only lines this claimant holds are released. */
    if (res->use_roml && (usage_roml == nullptr || std::strcmp(usage_roml, res->name) != 0)) {
        return -1;
    }
    // Both ownership tests come before the first release. If the claimant holds ROML but not ROMH
    // and names both, the call returns -1 and ROML stays claimed.
    if (res->use_romh && (usage_romh == nullptr || std::strcmp(usage_romh, res->name) != 0)) {
        return -1;
    }
    if (res->use_roml) {
        usage_roml = nullptr;
    }
    if (res->use_romh) {
        usage_romh = nullptr;
    }
    return 0;
}
