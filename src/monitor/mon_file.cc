/*
 * mon_file.cc - loading and saving memory (host files or virtual
 * drives), disk commands and blocks, media, labels, command files,
 * snapshots, screenshots and the other outside-world commands.
 */
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arch/unix/gp2x/ui.h"
#include "attach.h"
#include "datasette.h"
#include "diskimage/diskimage.h"
#include "drivecpu.h"
#include "ioutil.h"
#include "kbdbuf.h"
#include "lib.h"
#include "machine.h"
#include "mem.h"
#include "monitor/mon_internal.h"
#include "resources.h"
#include "screenshot.h"
#include "sysfile.h"
#include "tape/tape.h"
#include "vdrive/vdrive.h"

// Connects the monitor to things outside emulated memory: files, drives, labels, command files and
// machine-level actions. Loads and saves go through mon_file_open, read, write and close, which
// hide whether the bytes belong to the host (device 0) or a virtual drive (8 to 11); they share fp
// and vdrive, so one transfer must be closed before another is opened. Each label has an entry in
// a name list and one in an address hash, both pointing to the same text. Command files are first
// queued by name and then run line by line, and a line may queue a nested file.
bool mon_labels_only = false;

namespace {

/* ---------------------------------------------------------------- files */

FILE *fp = nullptr;
vdrive_t *vdrive = nullptr;
// One flag per drive 8 to 11 and secondary address. The read that delivers the last byte sets it,
// so the end is reported on the call after that.
bool mon_file_read_eof[4][16];

// Returns 0 or -1. Secondary 0 opens for reading; on the host, any other value truncates the file
// for writing.
int mon_file_open(const char *filename, unsigned int secondary, int device)
{
    if (device == 0) {
        fp = std::fopen(filename, secondary == 0 ? "r" : "w");
        return fp != nullptr ? 0 : -1;
    }
    if (device >= 8 && device <= 11) {
        vdrive = file_system_get_vdrive((unsigned int)device);
        if (vdrive == nullptr || vdrive->image == nullptr) {
            return -1;
        }
        if (vdrive_iec_open(vdrive, (const BYTE *)filename, (unsigned int)std::strlen(filename), secondary, nullptr)
            != 0) {
            return -1;
        }
        // A flag left over from an earlier transfer would make the first read of this one fail.
        mon_file_read_eof[device - 8][secondary] = false;
        return 0;
    }
    return -1;
}

int mon_file_read(BYTE *data, unsigned int secondary, int device)
{
    if (device == 0) {
        int c = std::fgetc(fp);
        if (c == EOF) {
            return -1;
        }
        *data = (BYTE)c;
        return 0;
    }
    if (mon_file_read_eof[device - 8][secondary]) {
        *data = 0xc7;
        return -1;
    }
    // The byte that comes with a nonzero status still counts, so this call returns 0 and the next
    // one -1. If the third read of a file sets the flag, the caller gets three bytes.
    if (vdrive_iec_read(vdrive, data, secondary) != 0) {
        mon_file_read_eof[device - 8][secondary] = true;
    }
    return 0;
}

int mon_file_write(BYTE data, unsigned int secondary, int device)
{
    if (device == 0) {
        return std::fputc(data, fp) == EOF ? -1 : 0;
    }
    return vdrive_iec_write(vdrive, data, secondary) != 0 ? -1 : 0;
}

int mon_file_close(unsigned int secondary, int device)
{
    if (device == 0) {
        int rc = std::fclose(fp);
        fp = nullptr;
        return rc == 0 ? 0 : -1;
    }
    return vdrive_iec_close(vdrive, secondary) != 0 ? -1 : 0;
}

/* --------------------------------------------------------------- labels */

struct symbol_entry {
    WORD addr;
    char *name;
    symbol_entry *next;
};

// Each label has two entries: name_list finds the address for a name, addr_hash_table the name for
// an address. The shared name string is freed through name_list only.
struct symbol_table {
    symbol_entry *name_list;
    symbol_entry *addr_hash_table[256];
};

symbol_table monitor_labels[NUM_MEMSPACES];

// Gives 0 to 254, within the 256 slots: $1234 is 4660 and falls in slot 70. Adding, lookup and
// removal must all use this function, or entries can't be found again.
unsigned int hash_of(WORD addr)
{
    return addr % 255;
}

MEMSPACE resolve(MEMSPACE mem)
{
    return mem == e_default_space ? default_memspace : mem;
}

/* Unlinks the label from both lists and frees it; false when unknown. */
bool remove_label(MEMSPACE mem, const char *name)
{
    symbol_table &t = monitor_labels[mem];
    for (symbol_entry **p = &t.name_list; *p != nullptr; p = &(*p)->next) {
        if (std::strcmp((*p)->name, name) != 0) {
            continue;
        }
        symbol_entry *e = *p;
        *p = e->next;
        for (symbol_entry **h = &t.addr_hash_table[hash_of(e->addr)]; *h != nullptr; h = &(*h)->next) {
            // Compares the pointers, not the text: the shared string identifies the twin entry
            // among other labels in this slot. The twin has to be unlinked before the name is
            // freed below.
            if ((*h)->name == e->name) {
                symbol_entry *he = *h;
                *h = he->next;
                lib_free(he);
                break;
            }
        }
        lib_free(e->name);
        lib_free(e);
        return true;
    }
    return false;
}

/* --------------------------------------------------------- command files */

int playback = 0;
// Name of a queued file that has not been started; nullptr means that nothing is waiting.
// playback, by contrast, counts queued and running files.
char *playback_name = nullptr;
bool playback_labels_only = false;
bool recording = false;
FILE *recording_fp = nullptr;
char *recording_name = nullptr;

// Decides from the first word alone, ignoring case: blank lines, ; comments, al and add_label
// pass. "AL c:1000 start" has n = 2 and passes, "alx" has n = 3 and doesn't.
bool is_label_line(const char *line)
{
    while (*line == ' ' || *line == '\t') {
        line++;
    }
    if (*line == '\0' || *line == ';') {
        return true;
    }
    size_t n = 0;
    while (line[n] != '\0' && line[n] != ' ' && line[n] != '\t') {
        n++;
    }
    return (n == 2 && strncasecmp(line, "al", 2) == 0) || (n == 9 && strncasecmp(line, "add_label", 9) == 0);
}

// Runs the queued file and gives back its playback level on the way out, also when it can't be
// opened. Nested files recurse, so the outer file continues with its next line once the inner one
// is done.
void playback_commands(int level)
{
    FILE *f = std::fopen(playback_name, "r");
    if (f == nullptr) {
        f = sysfile_open(playback_name, nullptr, "r");
    }
    if (f == nullptr) {
        mon_out("Playback for `%s' failed.\n", playback_name);
        lib_free(playback_name);
        playback_name = nullptr;
        playback--;
        return;
    }
    // Taken into locals because a line may queue another file, which overwrites these globals.
    // Clearing playback_name also keeps mon_playback_init from freeing the name still in use here.
    bool labels_only = playback_labels_only;
    char *name = playback_name;
    playback_name = nullptr;
    char line[300];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        size_t len = std::strlen(line);
        // No newline and no end of file means the 300-byte buffer was too small. The rest must be
        // consumed, or it would be run as a command of its own.
        if (len > 0 && line[len - 1] != '\n' && !std::feof(f)) {
            /* longer than a command line may be: skip the rest */
            mon_out("Line too long in `%s'.\n", name);
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        if (len > 0 && line[len - 1] == '\n') {
            line[--len] = '\0';
        }
        if (len > 0 && line[len - 1] == '\r') {
            line[--len] = '\0';
        }
        if (len > 254) {
            mon_out("Line too long in `%s'.\n", name);
            continue;
        }
        // Ends only this file, and is tested before the label filter, which would reject the word.
        if (std::strcmp(line, "stop") == 0) {
            break;
        }
        if (labels_only && !is_label_line(line)) {
            mon_out("Not a label line in `%s': %s\n", name, line);
            continue;
        }
        parse_and_execute_line(line);
        // The line just run may have queued a file; it is played now, before the next line is
        // read.
        if (playback > level && playback_name != nullptr) {
            playback_commands(playback);
        }
    }
    std::fclose(f);
    lib_free(name);
    playback--;
}

} // namespace

// Picks the target in this order: an explicit address; for files whose own address has low byte
// $01, the BASIC start; otherwise the file's own address in the default space. A bload has no
// address in the file and is refused without an explicit one.
void mon_file_load(const char *filename, int device, MON_ADDR start_addr, bool is_bload)
{
    if (mon_file_open(filename, 0, device) < 0) {
        mon_out("Cannot open %s.\n", filename);
        return;
    }
    BYTE b1 = 0;
    BYTE b2 = 0;
    WORD file_addr = 0;
    if (!is_bload) {
        // The two address bytes must be read even when an explicit address overrides them, so that
        // the data loop starts at the third byte.
        if (mon_file_read(&b1, 0, device) < 0 || mon_file_read(&b2, 0, device) < 0) {
            mon_out("Cannot open %s.\n", filename);
            mon_file_close(0, device);
            return;
        }
        file_addr = (WORD)(b1 | (b2 << 8));
    }
    MEMSPACE mem;
    WORD addr;
    bool own_address_elsewhere = false;
    if (mon_is_valid_addr(start_addr)) {
        mon_evaluate_default_addr(&start_addr);
        mem = addr_memspace(start_addr);
        addr = addr_location(start_addr);
    } else if (is_bload) {
        mon_out("No LOAD address given.\n");
        mon_file_close(0, device);
        return;
    } else if ((file_addr & 0xff) == 0x01) {
        mem = e_comp_space;
        // The BASIC start is read low byte first from $2b/$2c, so a $0801 file loads at $1c01 when
        // these hold 01 and 1c.
        addr = (WORD)(mon_get_mem_val(e_comp_space, 0x2b) | (mon_get_mem_val(e_comp_space, 0x2c) << 8));
    } else {
        mem = default_memspace;
        addr = file_addr;
        own_address_elsewhere = mem != e_comp_space;
    }
    mon_out("Loading %s", filename);
    mon_out(" from %04X\n", addr);
    WORD start = addr;
    unsigned int count = 0;
    BYTE b;
    while (mon_file_read(&b, 0, device) == 0) {
        mon_set_mem_val(mem, addr, b);
        // The cast wraps the address from $ffff to $0000; after the loop addr is one past the last
        // byte stored.
        addr = (WORD)(addr + 1);
        count++;
    }
    mon_out("to %04X (%x bytes)\n", addr, count);
    if (!is_bload && !own_address_elsewhere && (start & 0xff) == 0x01) {
        mem_set_basic_text(start, addr);
    }
    mon_file_close(0, device);
}

void mon_file_save(const char *filename, int device, MON_ADDR start_addr, MON_ADDR end_addr, bool is_bsave)
{
    long len = mon_evaluate_address_range(&start_addr, &end_addr, true, 0);
    if (len < 0) {
        mon_out("Invalid range.\n");
        return;
    }
    if (addr_location(end_addr) < addr_location(start_addr)) {
        mon_out("Start address must be below end address.\n");
        return;
    }
    if (mon_file_open(filename, 1, device) < 0) {
        mon_out("Cannot open %s.\n", filename);
        return;
    }
    std::printf("Saving file `%s'...\n", filename);
    MEMSPACE mem = addr_memspace(start_addr);
    WORD s = addr_location(start_addr);
    bool ok = true;
    if (!is_bsave) {
        // Two address bytes, low one first: $0801 is written as 01 08, the form mon_file_load
        // reads back.
        ok = mon_file_write((BYTE)(s & 0xff), 1, device) == 0 && mon_file_write((BYTE)(s >> 8), 1, device) == 0;
    }
    for (long i = 0; ok && i < len; i++) {
        ok = mon_file_write(mon_get_mem_val(mem, (WORD)(s + i)), 1, device) == 0;
    }
    // Closing happens even after a failed write and counts as part of the save, since buffered
    // host data may only fail to reach the file here.
    if (mon_file_close(1, device) < 0) {
        ok = false;
    }
    if (!ok) {
        mon_out("Saving for `%s' failed.\n", filename);
    }
}

void mon_drive_execute_disk_cmd(const char *cmd)
{
    vdrive_t *vd = file_system_get_vdrive(8);
    if (vd == nullptr) {
        return;
    }
    /* the command letters before the colon in upper case (PETSCII); the
       names after it stay as typed, as for load */
    std::string text = cmd;
    size_t colon = text.find(':');
    // Without a colon find returns npos, so the whole text is converted; s0:name becomes S0:name.
    for (size_t i = 0; i < text.size() && i < colon; i++) {
        text[i] = (char)std::toupper((unsigned char)text[i]);
    }
    vdrive_command_execute(vd, (const BYTE *)text.c_str(), (unsigned int)text.size());
}

// Moves a whole 256-byte sector of drive 8. A nonzero op writes memory to the disk; zero reads
// into memory, or prints a dump when addr is invalid.
void mon_drive_block_cmd(int op, int track, int sector, MON_ADDR addr)
{
    vdrive_t *vd = file_system_get_vdrive(8);
    if (vd == nullptr || vd->image == nullptr) {
        mon_out("No disk attached\n");
        return;
    }
    BYTE buf[256];
    if (op != 0) {
        mon_evaluate_default_addr(&addr);
        for (unsigned int i = 0; i < 256; i++) {
            buf[i] = mon_get_mem_val(addr_memspace(addr), (WORD)(addr_location(addr) + i));
        }
        if (disk_image_write_sector(vd->image, buf, (unsigned int)track, (unsigned int)sector) < 0) {
            mon_out("Error writing track %d sector %d\n", track, sector);
        } else {
            mon_out("Write data from address $%04x to track %d sector %d\n", addr_location(addr), track, sector);
        }
        return;
    }
    // Reading goes to buf first, so a failed read leaves emulated memory untouched.
    if (disk_image_read_sector(vd->image, buf, (unsigned int)track, (unsigned int)sector) < 0) {
        mon_out("Error reading track %d sector %d\n", track, sector);
        return;
    }
    if (mon_is_valid_addr(addr)) {
        mon_evaluate_default_addr(&addr);
        for (unsigned int i = 0; i < 256; i++) {
            mon_set_mem_val(addr_memspace(addr), (WORD)(addr_location(addr) + i), buf[i]);
        }
        mon_out("Read track %d sector %d into address $%04x\n", track, sector, addr_location(addr));
        return;
    }
    for (unsigned int row = 0; row < 16; row++) {
        mon_out(">%04x", row * 16);
        for (unsigned int g = 0; g < 4; g++) {
            mon_out(" ");
            for (unsigned int i = 0; i < 4; i++) {
                mon_out(" %02x", buf[row * 16 + g * 4 + i]);
            }
        }
        mon_out("\n");
    }
}

void mon_attach(const char *filename, int device)
{
    int rc;
    switch (device) {
        case 1:
            rc = tape_image_attach(1, filename);
            break;
        case 8: case 9: case 10: case 11:
            rc = file_system_attach_disk((unsigned int)device, filename);
            break;
        case 32:
            // The cartridge hooks are function pointers that may be unset, so each use needs this
            // check.
            if (mon_cart_cmd.cartridge_attach_image == nullptr) {
                mon_out("Unsupported.\n");
                return;
            }
            rc = mon_cart_cmd.cartridge_attach_image(0, filename);
            break;
        default:
            mon_out("Unknown device %i.\n", device);
            return;
    }
    if (rc < 0) {
        mon_out("Failed.\n");
    }
}

void mon_detach(int device)
{
    switch (device) {
        case 1:
            tape_image_detach(1);
            break;
        case 8: case 9: case 10: case 11:
            file_system_detach_disk(device);
            break;
        case 32:
            if (mon_cart_cmd.cartridge_detach_image == nullptr) {
                mon_out("Unsupported.\n");
            } else {
                mon_cart_cmd.cartridge_detach_image();
            }
            break;
        default:
            mon_out("Unknown device %i.\n", device);
            break;
    }
}

void mon_add_name_to_symbol_table(MON_ADDR addr, const char *name)
{
    // mon_symbol_table_lookup_addr answers .PC from the CPU before it looks at the list, so a
    // stored label of that name could not be reached.
    if (std::strcmp(name, ".PC") == 0) {
        mon_out("Error: .PC is a reserved label.\n");
        return;
    }
    MEMSPACE mem = resolve(addr_memspace(addr));
    WORD loc = addr_location(addr);
    const char *old_name = mon_symbol_table_lookup_name(mem, loc);
    int old_addr = mon_symbol_table_lookup_addr(mem, name);
    // An address may carry several labels, and the warning doesn't stop the addition. A name moves
    // instead: its old entry is removed below before the new one is linked.
    if (old_name != nullptr && old_addr != loc) {
        mon_out("Warning: label(s) for address $%04x already exist.\n", loc);
    }
    if (old_addr >= 0 && old_addr != loc) {
        mon_out("Changing address of label %s from $%04x to $%04x\n", name, (unsigned int)old_addr, loc);
        remove_label(mem, name);
    }
    symbol_table &t = monitor_labels[mem];
    char *text = lib_stralloc(name);
    auto *e = static_cast<symbol_entry *>(lib_malloc(sizeof(symbol_entry)));
    e->addr = loc;
    e->name = text;
    // New entries go to the front, so with foo and then bar at $1000, an address lookup gives bar,
    // while both names still resolve.
    e->next = t.name_list;
    t.name_list = e;
    auto *h = static_cast<symbol_entry *>(lib_malloc(sizeof(symbol_entry)));
    h->addr = loc;
    h->name = text;
    h->next = t.addr_hash_table[hash_of(loc)];
    t.addr_hash_table[hash_of(loc)] = h;
}

void mon_remove_name_from_symbol_table(MEMSPACE mem, const char *name)
{
    mem = resolve(mem);
    if (!remove_label(mem, name)) {
        mon_out("Symbol %s not found.\n", name);
    }
}

const char *mon_symbol_table_lookup_name(MEMSPACE mem, WORD addr)
{
    mem = resolve(mem);
    for (symbol_entry *e = monitor_labels[mem].addr_hash_table[hash_of(addr)]; e != nullptr; e = e->next) {
        if (e->addr == addr) {
            return e->name;
        }
    }
    return nullptr;
}

// Returns int so that -1 for an unknown name stays distinct from $ffff.
int mon_symbol_table_lookup_addr(MEMSPACE mem, const char *name)
{
    mem = resolve(mem);
    if (std::strcmp(name, ".PC") == 0) {
        return (int)monitor_cpu_for_memspace[mem]->mon_register_get_val(mem, e_PC);
    }
    for (symbol_entry *e = monitor_labels[mem].name_list; e != nullptr; e = e->next) {
        if (std::strcmp(e->name, name) == 0) {
            return e->addr;
        }
    }
    return -1;
}

void mon_print_symbol_table(MEMSPACE mem)
{
    mem = resolve(mem);
    for (symbol_entry *e = monitor_labels[mem].name_list; e != nullptr && !mon_stop_output; e = e->next) {
        mon_out("$%04x %s\n", e->addr, e->name);
    }
}

void mon_save_symbols(MEMSPACE mem, const char *filename)
{
    mem = resolve(mem);
    FILE *f = std::fopen(filename, "w");
    if (f == nullptr) {
        mon_out("Saving for `%s' failed.\n", filename);
        return;
    }
    mon_out("Saving symbol table to `%s'...\n", filename);
    for (symbol_entry *e = monitor_labels[mem].name_list; e != nullptr; e = e->next) {
        // Lines in the al form get past is_label_line, so they aren't filtered out of a
        // labels-only playback.
        std::fprintf(f, "al %s:%04x %s\n", mon_memspace_string[mem], e->addr, e->name);
    }
    if (std::fclose(f) != 0) {
        mon_out("Saving for `%s' failed.\n", filename);
    }
}

void mon_labels_clear_all(void)
{
    for (auto &t : monitor_labels) {
        while (t.name_list != nullptr) {
            symbol_entry *e = t.name_list;
            t.name_list = e->next;
            lib_free(e->name);
            lib_free(e);
        }
        for (auto &h : t.addr_hash_table) {
            while (h != nullptr) {
                symbol_entry *e = h;
                h = e->next;
                // The name was already freed through name_list, so only the entry is freed here.
                lib_free(e);
            }
        }
    }
}

void mon_record_commands(const char *filename)
{
    if (recording) {
        mon_out("Recording already in progress. Use 'stop' to end recording.\n");
        return;
    }
    recording_fp = std::fopen(filename, "w");
    if (recording_fp == nullptr) {
        mon_out("Cannot create `%s'.\n", filename);
        return;
    }
    // Unbuffered, so each recorded line is handed to the system at once and a write error shows up
    // in mon_record_line.
    std::setbuf(recording_fp, nullptr);
    lib_free(recording_name);
    recording_name = lib_stralloc(filename);
    recording = true;
}

void mon_end_recording(void)
{
    if (!recording) {
        if (inside_monitor) {
            mon_out("No file is currently being recorded.\n");
        }
        return;
    }
    std::fclose(recording_fp);
    recording_fp = nullptr;
    mon_out("Closed file %s.\n", recording_name);
    recording = false;
}

void mon_record_line(const char *line)
{
    if (!recording) {
        return;
    }
    if (std::fprintf(recording_fp, "%s\n", line) < 0) {
        mon_out("Error while recording commands. Output file closed.\n");
        std::fclose(recording_fp);
        recording_fp = nullptr;
        recording = false;
    }
}

// Only queues the file; mon_playback_pending or the running playback_commands starts it. A name
// still waiting is replaced. At most 8 levels can be open: the eighth nested call sees playback at
// 7 and passes, the ninth is refused.
void mon_playback_init(const char *filename, bool labels_only)
{
    if (playback > 7) {
        mon_out("Playback for `%s' failed (recursion > %i).\n", filename, 8);
        return;
    }
    lib_free(playback_name);
    playback_name = lib_stralloc(filename);
    playback_labels_only = labels_only;
    playback++;
}

// Takes the first name it is given and ignores others while that one is pending. It sets playback
// to 1 rather than counting up, so it belongs before any playback has begun.
int set_playback_name(const char *param, void *extra)
{
    (void)extra;
    if (playback_name == nullptr && param != nullptr) {
        playback_name = lib_stralloc(param);
        playback_labels_only = false;
        playback = 1;
    }
    return 0;
}

void mon_playback_pending(void)
{
    if (playback > 0 && playback_name != nullptr) {
        playback_commands(playback - 1);
    }
}

int mon_playback_depth(void)
{
    return playback;
}

void mon_file_shutdown(void)
{
    if (recording_fp != nullptr) {
        std::fclose(recording_fp);
        recording_fp = nullptr;
    }
    recording = false;
    lib_free(recording_name);
    recording_name = nullptr;
    lib_free(playback_name);
    playback_name = nullptr;
    playback = 0;
}

namespace {

/* A failed write, on the LCD and here. */
void write_failed(const char *what, const char *name, int err)
{
    char *text = ui_error_write(what, name, err);
    mon_out("%s\n", text);
    lib_free(text);
}

} // namespace

void mon_dump(const char *filename)
{
    // Cleared first, so that a failure without a system error passes 0 and not a stale code.
    errno = 0;
    if (machine_write_snapshot(filename, 0, 0, 0) < 0) {
        write_failed("Cannot write snapshot file", filename, errno);
    }
}

void mon_undump(const char *filename)
{
    if (machine_read_snapshot(filename, 0) < 0) {
        mon_out("Failed.\n");
    }
}

void mon_screenshot_save(const char *filename, int format)
{
    const char *drv;
    switch (format) {
        case 1: drv = "PCX"; break;
        case 2: drv = "PNG"; break;
        case 3: drv = "GIF"; break;
        case 4: drv = "IFF"; break;
        default: drv = "BMP"; break;
    }
    errno = 0;
    if (screenshot_save(drv, filename, machine_video_canvas_get(0)) < 0) {
        write_failed("Cannot write screenshot", filename, errno);
    }
}

void mon_tape_ctrl(int command)
{
    if (command < 0 || command > 6) {
        mon_out("Unknown command.\n");
        return;
    }
    datasette_control(command);
}

void mon_reset_machine(int type)
{
    // Resetting a drive (unit 8 becomes index 0) leaves exit_mon alone, while a machine reset sets
    // it. Type 1 is hard, any remaining value soft.
    if (type >= 8 && type <= 11) {
        drivecpu_trigger_reset((unsigned int)(type - 8));
        return;
    }
    machine_trigger_reset(type == 1 ? MACHINE_RESET_MODE_HARD : MACHINE_RESET_MODE_SOFT);
    exit_mon = 1;
}

void mon_keyboard_feed(const char *text)
{
    kbdbuf_feed_string(text);
}

void mon_resource_get(const char *name)
{
    if (resources_query_type(name) < 0) {
        mon_out("Unknown resource \"%s\".\n", name);
        return;
    }
    char *line = resources_write_item_to_string(name, "");
    mon_out("%s\n", line != nullptr ? line : "");
    lib_free(line);
}

void mon_resource_set(const char *name, const char *value)
{
    int type = resources_query_type(name);
    if (type < 0) {
        mon_out("Unknown resource \"%s\".\n", name);
        return;
    }
    int rc;
    if (type == RES_INTEGER) {
        int v = 0;
        // Text that can't be converted gives -1 without touching the resource; the menus are
        // refreshed either way.
        rc = resources_int_from_text(value, &v) < 0 ? -1 : resources_set_int(name, v);
    } else {
        rc = resources_set_string(name, value);
    }
    if (rc < 0) {
        mon_out("Failed.\n");
    }
    ui_update_menus();
}

void mon_show_pwd(void)
{
    char *dir = ioutil_current_dir();
    mon_out("%s\n", dir != nullptr ? dir : "");
    lib_free(dir);
}

void mon_change_dir(const char *path)
{
    if (ioutil_chdir(path) < 0) {
        mon_out("Cannot change to directory `%s':\n", path);
        return;
    }
    mon_out("Changing to directory: `%s'\n", path);
}

void mon_show_dir(const char *path)
{
    char *cur = nullptr;
    if (path == nullptr || path[0] == '\0') {
        cur = ioutil_current_dir();
        // path may now point to cur's text, so cur can be freed only after the last use of path,
        // on the error return too.
        path = cur != nullptr ? cur : ".";
    }
    mon_out("Displaying directory: `%s'\n", path);
    ioutil_dir_t *dir = ioutil_opendir(path);
    if (dir == nullptr) {
        mon_out("Couldn't open directory.\n");
        lib_free(cur);
        return;
    }
    char *name;
    while ((name = ioutil_readdir(dir)) != nullptr && !mon_stop_output) {
        char *full = lib_msprintf("%s/%s", path, name);
        uint64_t len = 0;
        unsigned int isdir = 0;
        // An entry that can't be examined is still listed, with question marks in place of its
        // size.
        if (ioutil_stat(full, &len, &isdir) < 0) {
            mon_out("%-20s?????\n", name);
        } else if (isdir) {
            mon_out("     <dir> %s\n", name);
        } else {
            mon_out("%10llu %s\n", (unsigned long long)len, name);
        }
        lib_free(full);
    }
    ioutil_closedir(dir);
    lib_free(cur);
}

void mon_cart_freeze(void)
{
    if (mon_cart_cmd.cartridge_trigger_freeze == nullptr) {
        mon_out("Unsupported.\n");
        return;
    }
    mon_cart_cmd.cartridge_trigger_freeze();
}
