// Autostart state machine: screen checks, typing, warp and the trap-served load.
#include "autostart.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "arch/unix/archdep.h"
#include "arch/unix/gp2x/ui.h"
#include "c64/psid.h"
#include "zfile.h"
#include "attach.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/crt.h"
#include "charset.h"
#include "cmdline.h"
#include "translate.h"
#include "fileio/fileio.h"
#include "imagecontents/imagecontents.h"
#include "interrupt.h"
#include "ioutil.h"
#include "kbdbuf.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "maincpu.h"
#include "mem.h"
#include "resources.h"
#include "serial/serial.h"
#include "snapshot.h"
#include "util.h"
#include "vdrive/vdrive.h"
#include "datasette.h"
#include "tape/tap.h"
#include "tape/tape.h"

// Outcome of comparing screen text: YES when it is there, NO when other text stands in its place,
// NOT_YET when the screen may still be changing and the caller should look again on a later step.
enum check_result { YES, NO, NOT_YET };

static int autostartmode = AUTOSTART_NONE;
// Set by autostart_reinit; a start-up time of 0 cycles turns the whole module off.
static int autostart_enabled = 0;
static log_t autostart_log = LOG_DISCARD;

// The clock value before which autostart_advance does not look at the screen, so that the machine
// can get through its start-up.
static CLOCK autostart_min_cycles;
static int handle_drive_true_emulation_by_machine;
// Memory addresses of the screen editor's variables: blink switch (0 when there is none to test),
// two-byte pointer to the cursor's line, cursor column, and line length. A negative lnmx is not an
// address but the length itself, negated.
static int autostart_blnsw, autostart_pnt, autostart_pntr, autostart_lnmx;

// Owned by this module. Null means that no name was given: a disk load then asks for "*" and a
// tape load for the next file. While a snapshot is pending it holds the path of the snapshot file.
static char *autostart_program_name;
static unsigned int autostart_run_mode;
// Set when a reset has been requested and cleared once the clock is seen below
// autostart_min_cycles. Until then the screen is still that of the old session.
static int autostart_wait_for_reset;
// Makes autostart_reset pass over one reset, the one that reboot_for_autostart asks for; without
// it that reset would cancel the autostart it belongs to.
int autostart_ignore_reset = 0;
// Set once the program counter has been seen at $E000 or above; leaving the ROMs counts only after
// that. Cleared where a new load begins.
static int entered_rom;
// The drive setting to return to after the load; -1 means it has not been read yet.
static int orig_drive_true_emulation_state = -1;
static int orig_warp_mode = -1;
// Set only when autostart itself turned warp on, so a warp mode the user had chosen is left alone.
static int warp_switched_on = 0;
// True when both the user's setting and the machine allow autostart to switch true drive
// emulation; worked out in set_handle_tde.
static int handle_drive_true_emulation_overridden;

// The program read by load_prg, without its two address bytes. data is owned here and is non-null
// while a program waits to be injected or written to a disk image; whoever uses it up frees it and
// nulls the pointer.
static struct {
    BYTE *data;
    WORD start;
    WORD size;
} inject_prg;

static int AutostartRunWithColon;
static int AutostartHandleTrueDriveEmulation;
static int AutostartWarp = 1;
static int AutostartPrgMode;
static char *AutostartPrgDiskImage;
// Kept for as long as the resource table lives, since the table's factory value points at this
// string.
static char *autostart_default_diskimage;

/* ------------------------------------------------------------------------ */
/* Settings */

static int set_run_with_colon(int val, void *)
{
    AutostartRunWithColon = val ? 1 : 0;
    return 0;
}

static int set_handle_tde(int val, void *)
{
    AutostartHandleTrueDriveEmulation = val ? 1 : 0;
    // Both inputs can change, so autostart_reinit calls this setter again with the stored value
    // after it takes over a new machine flag.
    handle_drive_true_emulation_overridden =
        AutostartHandleTrueDriveEmulation ? handle_drive_true_emulation_by_machine : 0;
    return 0;
}

static int set_warp(int val, void *)
{
    AutostartWarp = val ? 1 : 0;
    return 0;
}

static int set_prg_mode(int val, void *)
{
    // Stored without a range check; autostart_prg refuses a mode it does not know when a program
    // is started.
    AutostartPrgMode = val;
    return 0;
}

static int set_prg_disk_image(const char *val, void *)
{
    util_string_set(&AutostartPrgDiskImage, val);
    return 0;
}

static const resource_int_t resources_int[] = {
    {"AutostartRunWithColon", 0, RES_EVENT_NO, nullptr, &AutostartRunWithColon,
     set_run_with_colon, nullptr},
    {"AutostartHandleTrueDriveEmulation", 0, RES_EVENT_NO, nullptr,
     &AutostartHandleTrueDriveEmulation, set_handle_tde, nullptr},
    {"AutostartWarp", 1, RES_EVENT_NO, nullptr, &AutostartWarp, set_warp, nullptr},
    {"AutostartPrgMode", 0, RES_EVENT_NO, nullptr, &AutostartPrgMode, set_prg_mode, nullptr},
    {nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr},
};

// Not const, unlike the integer table: the factory value is a path known only at run time, and
// autostart_resources_init fills it in before registering.
static resource_string_t resources_string[] = {
    {"AutostartPrgDiskImage", nullptr, RES_EVENT_NO, nullptr, &AutostartPrgDiskImage,
     set_prg_disk_image, nullptr},
    {nullptr, nullptr, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr},
};

int autostart_resources_init(void)
{
    lib_free(autostart_default_diskimage);
    autostart_default_diskimage = archdep_default_autostart_disk_image_file_name();
    resources_string[0].factory_value = autostart_default_diskimage;
    if (resources_register_string(resources_string) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

void autostart_resources_shutdown(void)
{
    lib_free(AutostartPrgDiskImage);
    AutostartPrgDiskImage = nullptr;
    lib_free(autostart_default_diskimage);
    autostart_default_diskimage = nullptr;
}

// One switch that takes no argument and stores a fixed value; the - and + forms of an option are
// two entries with values 1 and 0.
#define OPT(name, res, val, desc)                                                         \
    {name, SET_RESOURCE, 0, nullptr, nullptr, res, (void *)val, 0, 0, IDCLS_UNUSED,       \
     IDCLS_UNUSED, nullptr, desc}

static const cmdline_option_t cmdline_options[] = {
    OPT("-autostartwithcolon", "AutostartRunWithColon", 1,
        "On autostart, use the 'RUN' command with a colon, i.e., 'RUN:'"),
    OPT("+autostartwithcolon", "AutostartRunWithColon", 0,
        "On autostart, do not use the 'RUN' command with a colon; i.e., 'RUN'"),
    OPT("-autostart-handle-tde", "AutostartHandleTrueDriveEmulation", 1,
        "Handle True Drive Emulation on autostart"),
    OPT("+autostart-handle-tde", "AutostartHandleTrueDriveEmulation", 0,
        "Do not handle True Drive Emulation on autostart"),
    OPT("-autostart-warp", "AutostartWarp", 1, "Enable warp mode during autostart"),
    OPT("+autostart-warp", "AutostartWarp", 0, "Disable warp mode during autostart"),
    {"-autostartprgmode", SET_RESOURCE, 1, nullptr, nullptr, "AutostartPrgMode", nullptr, 0, 0,
     IDCLS_UNUSED, IDCLS_UNUSED, "<mode>", "Set autostart mode for PRG files"},
    {"-autostartprgdiskimage", SET_RESOURCE, 1, nullptr, nullptr, "AutostartPrgDiskImage",
     nullptr, 0, 0, IDCLS_UNUSED, IDCLS_UNUSED, "<name>",
     "Set disk image for autostart of PRG files"},
    {nullptr, SET_RESOURCE, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

int autostart_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

/* ------------------------------------------------------------------------ */

static int get_int(const char *name, int fallback)
{
    // The type query comes first because not every setup registers every resource; an unknown name
    // gives the fallback.
    int v;
    if (resources_query_type(name) < 0 || resources_get_int(name, &v) < 0) {
        return fallback;
    }
    return v;
}

// A resource that is not registered is passed over silently, so callers need not know which ones
// the setup has.
static void set_int(const char *name, int value)
{
    if (resources_query_type(name) >= 0) {
        resources_set_int(name, value);
    }
}

static void set_true_drive_emulation(int on)
{
    set_int("DriveTrueEmulation", on);
}

static const char *run_command(void)
{
    // The \r is the Return key that makes BASIC carry out the line.
    return AutostartRunWithColon ? "RUN:\r" : "RUN\r";
}

/* Warp is switched back once for every time autostart switched it on,
   however the autostart ends. */
static void disable_warp_if_was_requested(void)
{
    if (warp_switched_on) {
        warp_switched_on = 0;
        log_message(autostart_log, "Turning Warp mode off");
        set_int("WarpMode", 0);
    }
}

static void enable_warp_if_requested(void)
{
    if (AutostartWarp) {
        // Warp that is already on is left alone and not marked as ours, so the end of the
        // autostart does not turn it off.
        orig_warp_mode = get_int("WarpMode", 0);
        if (!orig_warp_mode) {
            log_message(autostart_log, "Turning Warp mode on");
            set_int("WarpMode", 1);
            warp_switched_on = 1;
        }
    }
}

// Catches a program that starts itself, after which the prompt never comes back. First the program
// counter must be seen at $E000 or above; later a value below that and outside $A000-$BFFF ends
// the autostart. $A7AE is still BASIC and changes nothing, while $080D or $C000 means the program
// runs, so warp goes off and no RUN is typed.
static void check_rom_area(void)
{
    if (!entered_rom) {
        if (reg_pc >= 0xe000) {
            log_message(autostart_log, "Entered ROM at $%04x", reg_pc);
            entered_rom = 1;
        }
    } else if (reg_pc < 0xe000 && !(reg_pc >= 0xa000 && reg_pc <= 0xbfff)) {
        log_message(autostart_log, "Left ROM for $%04x", reg_pc);
        disable_warp_if_was_requested();
        autostartmode = AUTOSTART_DONE;
    }
}

// The pointer is stored low byte first: $78 then $04 gives $0478.
static int cursor_line(void)
{
    return mem_read((WORD)autostart_pnt) | (mem_read((WORD)(autostart_pnt + 1)) << 8);
}

// A negative setting is a fixed length, so -40 gives 40. Otherwise the byte at that address holds
// the last column, so 39 gives 40 as well.
static int line_length(void)
{
    return autostart_lnmx < 0 ? -autostart_lnmx : mem_read((WORD)autostart_lnmx) + 1;
}

// Compares s with the screen. Mode 0 expects a finished line with the cursor waiting at the start
// of the next one, as after "READY."; mode 1 expects the text on the cursor's own line, as with
// messages printed during a load. Only the length of s is compared, so whatever follows it on the
// line does not matter.
static check_result check(const char *s, int blink_mode)
{
    // Keys still queued mean that the typed command has not been taken in yet, so the screen says
    // nothing about its result.
    if (!kbdbuf_is_empty()) {
        return NOT_YET;
    }
    int line = cursor_line();
    int column = mem_read((WORD)autostart_pntr);
    int line_length = ::line_length();
    if (blink_mode == 0 && column != 0) {
        return NOT_YET;
    }
    int addr;
    if (blink_mode == 0) {
        // A nonzero switch means the cursor is off: the machine is busy and not waiting for input,
        // even if an old prompt stands above the cursor.
        if (autostart_blnsw != 0 && mem_read((WORD)autostart_blnsw) != 0) {
            return NOT_YET;
        }
        // With the cursor line at $0478 and 40 columns, the text is looked for at $0450.
        addr = line - line_length;
    } else {
        addr = line;
    }
    for (int i = 0; s[i] != 0; i++) {
        BYTE screen = mem_read((WORD)(addr + i));
        // Screen memory holds screen codes, not ASCII: 'R' is $52 and is stored as $12, which the
        // mask yields. Digits, spaces and punctuation from $20 to $3F stay as they are.
        if (screen != (BYTE)(s[i] & 0x3f)) {
            // A blank where a letter is due may still be filled in, so wait; any other character
            // means a different text.
            return screen == 0x20 ? NOT_YET : NO;
        }
    }
    return YES;
}

// Ends the autostart in the ERROR state. Within autostart_advance the code after the switch then
// puts the true drive setting back.
static void give_up(void)
{
    disable_warp_if_was_requested();
    autostart_disable();
}

/* With "READY." found above the cursor: the line above it holds BASIC's
   error ("?FILE NOT FOUND  ERROR", "?LOAD  ERROR") or the kernal's
   "I/O ERROR #n". */
static bool load_ended_in_error(void)
{
    int length = line_length();
    // Two lines up from the cursor: with the cursor line at $0518 and 40 columns, "READY." is at
    // $04F0 and the message at $04C8. The caller must have found the prompt first, or this reads
    // an unrelated line.
    int addr = cursor_line() - 2 * length;
    std::string text;
    for (int i = 0; i < length; i++) {
        BYTE c = mem_read((WORD)(addr + i));
        /* screen codes of letters and punctuation back to ASCII */
        text += (char)(c < 0x20 ? c + 0x40 : c);
    }
    return (text[0] == '?' && text.find(" ERROR") != std::string::npos)
           || text.compare(0, 10, "I/O ERROR ") == 0;
}

/* The prompt came back before the screen showed the load under way (an
   error at once, or a load too short to be seen): the next step judges it. */
static void prompt_back_early(void)
{
    // Any other result leaves the state as it is, and the next step looks for the load message
    // again.
    if (check("READY.", 0) == YES) {
        autostartmode = AUTOSTART_WAITLOADREADY;
    }
}

/* The prompt is back after the load: RUN (logged as run_text) unless the
   load failed. */
static void load_returned(const char *run_text)
{
    if (load_ended_in_error()) {
        log_message(autostart_log, "The load ended in an error.");
        give_up();
        return;
    }
    // Warp goes off before RUN is typed, so the program itself starts at normal speed.
    disable_warp_if_was_requested();
    autostartmode = AUTOSTART_DONE;
    if (autostart_run_mode == AUTOSTART_MODE_RUN) {
        log_message(autostart_log, "%s", run_text);
        kbdbuf_feed(run_command());
    }
}

// Ends a load served by the traps: puts the true drive setting back, types RUN if wanted, removes
// itself and turns warp off. autostart_reset also calls it, with the state set to NONE, to get the
// restoring without the messages and the RUN.
static void disk_eof_callback(void)
{
    if (handle_drive_true_emulation_overridden) {
        if (orig_drive_true_emulation_state) {
            log_message(autostart_log, "Turning true drive emulation on.");
        }
        set_true_drive_emulation(orig_drive_true_emulation_state);
    }
    if (autostartmode != AUTOSTART_NONE) {
        log_message(autostart_log, autostart_run_mode ? "Program loaded." : "Starting program.");
    }
    /* Typed at the end of the data, so a load that finds nothing runs nothing;
       the kernal reads it once the load has returned. */
    if (autostartmode == AUTOSTART_LOADINGDISK && autostart_run_mode == AUTOSTART_MODE_RUN) {
        // The state test keeps RUN from being typed when the load was not started by this
        // autostart or has been cancelled.
        kbdbuf_feed(run_command());
    }
    serial_trap_eof_callback_set(nullptr);
    disable_warp_if_was_requested();
    autostartmode = AUTOSTART_DONE;
}

// The end-of-file hook is set only once the bus has been addressed, so an end of file from before
// this load cannot be taken for its end. The hook removes itself and thus fires once for each
// load.
static void disk_attention_callback(void)
{
    serial_trap_attention_callback_set(nullptr);
    serial_trap_eof_callback_set(disk_eof_callback);
}

// Types the LOAD command and picks how its end will be noticed: by the bus hooks when the traps
// serve the drive, by the screen when warp has to be turned off afterwards, or not at all.
static void start_disk_load(void)
{
    log_message(autostart_log, "Loading program '%s'",
                autostart_program_name ? autostart_program_name : "*");
    orig_drive_true_emulation_state = get_int("DriveTrueEmulation", 0);
    int traps;
    if (handle_drive_true_emulation_overridden) {
        // When autostart may switch the drive, the virtual devices setting decides: on, true drive
        // emulation is turned off so that the traps do the load; off, it is turned on because
        // nothing else would answer.
        traps = get_int("VirtualDevices", 1);
        if (traps) {
            if (orig_drive_true_emulation_state) {
                log_message(autostart_log, "Turning true drive emulation off.");
            }
            set_true_drive_emulation(0);
        } else {
            if (!orig_drive_true_emulation_state) {
                log_message(autostart_log, "Turning true drive emulation on.");
            }
            set_true_drive_emulation(1);
        }
    } else {
        /* The traps serve unit 8 only while they are in the kernal and no true
           drive took the unit (a unit without a usable drive stays theirs).
           Else the kernal's own bus code loads from whatever answers on the
           lines, a true drive or the bit-level device, and no bus hook fires. */
        traps = get_int("VirtualDevices", 0) && serial_trap_serves_unit(8);
    }
    // The ,1 loads the file to the address stored in it. The colon ends the statement, so
    // characters left on the screen line behind it are not read as part of the command.
    char *cmd = lib_msprintf("LOAD\"%s\",8,1:\r",
                             autostart_program_name ? autostart_program_name : "*");
    kbdbuf_feed(cmd);
    lib_free(cmd);
    if (traps) {
        autostartmode = AUTOSTART_LOADINGDISK;
        serial_trap_attention_callback_set(disk_attention_callback);
    } else if (AutostartWarp) {
        // Without the traps no hook reports the end of the load, so the screen is followed through
        // SEARCHING FOR, LOADING and READY. to learn when to turn warp off.
        autostartmode = AUTOSTART_WAITSEARCHINGFOR;
    } else {
        if (autostart_run_mode == AUTOSTART_MODE_RUN) {
            // With no warp to turn off there is nothing to wait for: RUN is queued behind LOAD,
            // the kernal reads it when the load has returned, and the autostart is over at once.
            kbdbuf_feed(run_command());
        }
        autostartmode = AUTOSTART_DONE;
    }
    // The name was needed only for the command just typed.
    lib_free(autostart_program_name);
    autostart_program_name = nullptr;
}

static void start_tape_load(void)
{
    log_message(autostart_log, "Loading file.");
    if (autostart_program_name != nullptr) {
        char *cmd = util_concat("LOAD\"", autostart_program_name, "\":\r", nullptr);
        kbdbuf_feed(cmd);
        lib_free(cmd);
    } else {
        kbdbuf_feed("LOAD:\r");
    }
    // A TAP image plays through the emulated datasette, so the kernal first asks for the play key;
    // other tape images go straight to loading.
    autostartmode = tape_tap_attched() ? AUTOSTART_PRESSPLAYONTAPE : AUTOSTART_LOADINGTAPE;
    entered_rom = 0;
    lib_free(autostart_program_name);
    autostart_program_name = nullptr;
}

// Copies the waiting program into memory and frees it, so a second call without a new load_prg
// fails. BASIC is told where the text starts and ends, as a LOAD would have done: $0801 with size
// $0100 ends at $0901.
static int inject(void)
{
    if (inject_prg.data == nullptr) {
        log_error(autostart_log, "Nothing to inject!");
        return -1;
    }
    log_message(autostart_log, "Injecting program data at $%04x (size $%04x)",
                inject_prg.start, inject_prg.size);
    for (unsigned int i = 0; i < inject_prg.size; i++) {
        mem_store((WORD)(inject_prg.start + i), inject_prg.data[i]);
    }
    mem_set_basic_text(inject_prg.start, (WORD)(inject_prg.start + inject_prg.size));
    lib_free(inject_prg.data);
    inject_prg.data = nullptr;
    return 0;
}

/* A snapshot replaces the whole machine: it is loaded at the first
   instruction boundary, with no reset and no wait for the prompt. */
static void load_snapshot_trap(WORD, void *)
{
    /* A reset due at this boundary (the start-up one) goes first; the
       reset hook asks for the trap again. */
    if (autostartmode != AUTOSTART_HASSNAPSHOT || (maincpu_int_status->global_pending_int & IK_RESET)) {
        return;
    }
    // The state changes before the snapshot is read, so the trap has nothing left to do if it is
    // called again.
    autostartmode = AUTOSTART_DONE;
    log_message(autostart_log, "Restoring snapshot.");
    if (autostart_program_name == nullptr || machine_read_snapshot(autostart_program_name, 0) < 0) {
        ui_error("Cannot load snapshot file.");
    }
    lib_free(autostart_program_name);
    autostart_program_name = nullptr;
    ui_update_menus();
}

// Moves the state machine on by at most one step, so it has to be called again and again while the
// machine runs. NONE, DONE and ERROR have no case of their own and leave through the default.
void autostart_advance(void)
{
    if (!autostart_enabled) {
        return;
    }
    if (orig_drive_true_emulation_state == -1) {
        orig_drive_true_emulation_state = get_int("DriveTrueEmulation", 0);
    }
    // After a reset request the clock still has its old, high value and the flag below holds every
    // step back. The reset sets the clock back, which is seen here and clears the flag; the steps
    // begin once the clock has reached autostart_min_cycles again.
    if (maincpu_clk < autostart_min_cycles) {
        autostart_wait_for_reset = 0;
        return;
    }
    if (autostart_wait_for_reset) {
        return;
    }

    switch (autostartmode) {
        case AUTOSTART_HASTAPE:
            switch (check("READY.", 0)) {
                case YES:
                    start_tape_load();
                    break;
                case NO:
                    give_up();
                    break;
                case NOT_YET:
                    break;
            }
            break;
        case AUTOSTART_PRESSPLAYONTAPE:
            // Mode 1, because the message stands on the line where the cursor still is.
            switch (check("PRESS PLAY ON TAPE", 1)) {
                case YES:
                    autostartmode = AUTOSTART_LOADINGTAPE;
                    // The state is set first and the tape then started, as if the user had pressed
                    // play.
                    datasette_control(DATASETTE_CONTROL_START);
                    break;
                case NO:
                    /* BASIC may still be on the line of the typed command. */
                    if (check("LOAD", 1) != YES) {
                        give_up();
                    }
                    break;
                case NOT_YET:
                    break;
            }
            break;
        case AUTOSTART_LOADINGTAPE:
            switch (check("READY.", 0)) {
                case YES:
                    load_returned("Starting program.");
                    break;
                case NO:
                    give_up();
                    break;
                case NOT_YET:
                    // A tape program may start itself, in which case the prompt this state waits
                    // for does not appear.
                    check_rom_area();
                    break;
            }
            break;
        case AUTOSTART_HASDISK:
            switch (check("READY.", 0)) {
                case YES:
                    start_disk_load();
                    break;
                case NO:
                    // Nothing has been switched yet, so the current setting is taken as the one to
                    // return to; the restore after the switch then changes nothing.
                    orig_drive_true_emulation_state = get_int("DriveTrueEmulation", 0);
                    give_up();
                    break;
                case NOT_YET:
                    break;
            }
            break;
        case AUTOSTART_LOADINGDISK:
            /* The bus hooks end a load that delivers data; the prompt
               back without them is a load that failed (file not found,
               no device). */
            if (check("READY.", 0) == YES) {
                log_message(autostart_log, "Load returned to the prompt without data");
                // Both hooks go, so that later bus traffic of the user's own cannot end, or type
                // RUN for, a load that has already failed.
                serial_trap_attention_callback_set(nullptr);
                serial_trap_eof_callback_set(nullptr);
                give_up();
            }
            break;
        case AUTOSTART_HASSNAPSHOT:
            break; /* the trap loads it */
        // Reached from LOADING, from a prompt that came back early and from an injected program.
        // In each case the prompt is awaited, the line above it checked for an error and RUN typed
        // if wanted.
        case AUTOSTART_WAITLOADREADY:
            switch (check("READY.", 0)) {
                case YES:
                    log_message(autostart_log, "Ready");
                    load_returned("Running program");
                    break;
                case NO:
                    log_message(autostart_log, "NO Ready");
                    give_up();
                    break;
                case NOT_YET:
                    check_rom_area();
                    break;
            }
            break;
        case AUTOSTART_WAITLOADING:
            switch (check("LOADING", 1)) {
                case YES:
                    log_message(autostart_log, "Loading");
                    // The ROM test starts afresh here, so the program counter has to be seen in
                    // the kernal during this load before leaving it counts as a program start.
                    entered_rom = 0;
                    autostartmode = AUTOSTART_WAITLOADREADY;
                    break;
                case NO:
                    // The SEARCHING FOR line is still on the screen until LOADING replaces it on
                    // the cursor's line, so finding it is no failure.
                    if (check("SEARCHING FOR", 1) != YES) {
                        log_message(autostart_log, "NO Loading");
                        give_up();
                    }
                    break;
                case NOT_YET:
                    prompt_back_early();
                    break;
            }
            break;
        case AUTOSTART_WAITSEARCHINGFOR:
            switch (check("SEARCHING FOR", 1)) {
                case YES:
                    log_message(autostart_log, "Searching for ...");
                    autostartmode = AUTOSTART_WAITLOADING;
                    break;
                case NO:
                    log_message(autostart_log, "NO Searching for ...");
                    give_up();
                    break;
                case NOT_YET:
                    prompt_back_early();
                    break;
            }
            break;
        case AUTOSTART_INJECT:
            if (inject() == 0) {
                // An injected program skips the load messages; the start-up prompt is still
                // awaited before RUN is typed.
                autostartmode = AUTOSTART_WAITLOADREADY;
            } else {
                give_up();
            }
            break;
        default:
            return;
    }

    // Runs once, on the step that gave up: on later steps ERROR takes the default branch and
    // returns before this point.
    if (autostartmode == AUTOSTART_ERROR && handle_drive_true_emulation_overridden) {
        log_message(autostart_log, "Now turning true drive emulation %s.",
                    orig_drive_true_emulation_state ? "on" : "off");
        set_true_drive_emulation(orig_drive_true_emulation_state);
    }
}

/* ------------------------------------------------------------------------ */

static void reboot_for_autostart(const char *program_name, int mode, unsigned int runmode)
{
    // Common end of the disk, tape and program starts: stores what to do and resets the machine;
    // autostart_advance does the rest after the reset. program_name is copied after the old name
    // is freed, so it must not point to autostart_program_name.
    if (!autostart_enabled) {
        return;
    }
    log_message(autostart_log, "Resetting the machine to autostart '%s'",
                program_name ? program_name : "*");
    /* an autostart still under way ends here */
    disable_warp_if_was_requested();
    // Memory is put into its power-up state, so the old session's prompt is not left on the screen
    // to be taken for the new one.
    mem_powerup();
    // Set before the reset is requested, so that autostart_reset finds it whenever the reset is
    // carried out.
    autostart_ignore_reset = 1;
    lib_free(autostart_program_name);
    autostart_program_name = nullptr;
    // An empty name is stored as null, so a tape start without a name types LOAD: and not a pair
    // of empty quotes.
    if (program_name != nullptr && program_name[0] != 0) {
        autostart_program_name = lib_stralloc(program_name);
    }
    machine_trigger_reset(0);
    autostart_run_mode = runmode;
    autostart_wait_for_reset = 1;
    autostartmode = mode;
    if (mode != AUTOSTART_HASSNAPSHOT) {
        enable_warp_if_requested();
    }
}

// Drops a program left waiting, takes over the machine's values and opens the log on the first
// call. The log stays open across later calls.
int autostart_init(CLOCK min_cycles, int handle_drive_true_emulation, int blnsw, int pnt,
                   int pntr, int lnmx)
{
    lib_free(inject_prg.data);
    inject_prg.data = nullptr;
    autostart_reinit(min_cycles, handle_drive_true_emulation, blnsw, pnt, pntr, lnmx);
    if (autostart_log == LOG_DISCARD) {
        autostart_log = log_open("AUTOSTART");
    }
    return 0;
}

// Takes new addresses and timing without touching a state in progress. A min_cycles of 0 makes the
// entry points return failure and autostart_advance do nothing.
void autostart_reinit(CLOCK min_cycles, int handle_drive_true_emulation, int blnsw, int pnt,
                      int pntr, int lnmx)
{
    autostart_blnsw = blnsw;
    autostart_pnt = pnt;
    autostart_pntr = pntr;
    autostart_lnmx = lnmx;
    autostart_min_cycles = min_cycles;
    handle_drive_true_emulation_by_machine = handle_drive_true_emulation;
    set_handle_tde(AutostartHandleTrueDriveEmulation, nullptr);
    autostart_enabled = min_cycles != 0;
}

void autostart_shutdown(void)
{
    lib_free(autostart_program_name);
    autostart_program_name = nullptr;
    lib_free(inject_prg.data);
    inject_prg.data = nullptr;
}

// Ends the autostart in the ERROR state; the module stays enabled and a new autostart can be
// started at any time.
void autostart_disable(void)
{
    if (!autostart_enabled) {
        return;
    }
    disable_warp_if_was_requested();
    autostartmode = AUTOSTART_ERROR;
    lib_free(autostart_program_name);
    autostart_program_name = nullptr;
    log_error(autostart_log, "Turned off.");
}

int autostart_get_state(void)
{
    return autostartmode;
}

// Called on a machine reset. The autostart's own reset is let through, a pending snapshot is asked
// for again, and any other reset cancels what is under way.
void autostart_reset(void)
{
    if (!autostart_enabled) {
        return;
    }
    if (autostart_ignore_reset) {
        autostart_ignore_reset = 0;
        return;
    }
    /* The reset cleared the trap of a snapshot still to be loaded (the
       start-up reset comes after the command line). */
    if (autostartmode == AUTOSTART_HASSNAPSHOT) {
        interrupt_maincpu_trigger_trap(load_snapshot_trap, nullptr);
        return;
    }
    if (autostartmode != AUTOSTART_NONE && autostartmode != AUTOSTART_ERROR) {
        int old = autostartmode;
        // NONE keeps disk_eof_callback from typing RUN into the machine being reset, while it
        // still restores the drive setting and warp. It leaves the state at DONE, which is why
        // NONE is set again below.
        autostartmode = AUTOSTART_NONE;
        if (old != AUTOSTART_DONE) {
            disk_eof_callback();
        }
        autostartmode = AUTOSTART_NONE;
        serial_trap_attention_callback_set(nullptr);
        serial_trap_eof_callback_set(nullptr);
        lib_free(autostart_program_name);
        autostart_program_name = nullptr;
        log_message(autostart_log, "Turned off.");
    }
}

/* ------------------------------------------------------------------------ */
/* Entry points */

int autostart_disk(const char *file_name, const char *program_name,
                   unsigned int program_number, unsigned int runmode)
{
    // Attaches the image to unit 8 and reboots to load from it. The program is given by name, or
    // by number when there is no name; with neither, "*" takes the first file. Any failure returns
    // -1, with no reset asked for.
    if (file_name == nullptr || !autostart_enabled) {
        return -1;
    }
    char *name;
    if (program_number > 0 && program_name == nullptr) {
        name = image_contents_filename_by_number(diskcontents_filesystem_read(file_name),
                                                 program_number);
    } else {
        name = lib_stralloc(program_name ? program_name : "*");
    }
    if (name != nullptr) {
        // CBM directory names are padded with $A0; cutting at the first one keeps the padding out
        // of the LOAD command.
        char *a0 = strchr(name, (char)0xa0);
        if (a0 != nullptr) {
            *a0 = 0;
        }
        if (file_system_attach_disk(8, file_name) == 0) {
            log_message(autostart_log, "Attached file `%s' as a disk image.", file_name);
            reboot_for_autostart(name, AUTOSTART_HASDISK, runmode);
            lib_free(name);
            return 0;
        }
    }
    autostartmode = AUTOSTART_ERROR;
    lib_free(name);
    return -1;
}

int autostart_tape(const char *file_name, const char *program_name,
                   unsigned int program_number, unsigned int runmode)
{
    // Attaches the image and reboots to load from tape. The name is looked up before the attach,
    // so the lookup reads the file itself and not the attached image.
    if (file_name == nullptr || !autostart_enabled) {
        return -1;
    }
    char *name;
    if (program_number > 0 && program_name == nullptr) {
        name = image_contents_filename_by_number(tapecontents_read(file_name), program_number);
    } else {
        name = lib_stralloc(program_name ? program_name : "");
    }
    if (tape_image_attach(1, file_name) < 0) {
        autostartmode = AUTOSTART_ERROR;
        lib_free(name);
        return -1;
    }
    log_message(autostart_log, "Attached file `%s' as a tape image.", file_name);
    // A TAP image is wound to the wanted program, so no name is needed and LOAD: takes what comes
    // next. Program numbers start at 1 and the seek at 0: program 3 seeks to file 2.
    if (tape_tap_attched()) {
        if (program_number > 0) {
            lib_free(name);
            name = nullptr;
            tape_seek_to_file(tape_image_dev1, program_number - 1);
        } else {
            tape_seek_start(tape_image_dev1);
        }
    }
    set_int("VirtualDevices", 1);
    reboot_for_autostart(name, AUTOSTART_HASTAPE, runmode);
    lib_free(name);
    return 0;
}

// Checks that the file opens as a snapshot and leaves the loading to the trap, which runs between
// two instructions. No reset is made, so the session goes on if the check fails. The second
// argument is not used.
int autostart_snapshot(const char *file_name, const char *)
{
    if (file_name == nullptr || !autostart_enabled) {
        return -1;
    }
    BYTE major, minor;
    snapshot_t *snap = snapshot_open(file_name, &major, &minor, "C64");
    if (snap == nullptr) {
        autostartmode = AUTOSTART_ERROR;
        return -1;
    }
    snapshot_close(snap);
    log_message(autostart_log, "Loading snapshot file `%s'.", file_name);
    /* an autostart still under way ends here */
    disable_warp_if_was_requested();
    // A disk load that was under way may have left its hooks set; they would otherwise act on the
    // machine restored from the snapshot.
    serial_trap_attention_callback_set(nullptr);
    serial_trap_eof_callback_set(nullptr);
    lib_free(autostart_program_name);
    autostart_program_name = lib_stralloc(file_name);
    autostart_run_mode = AUTOSTART_MODE_RUN;
    // Set before the trap is asked for, because the trap does nothing in any other state.
    autostartmode = AUTOSTART_HASSNAPSHOT;
    interrupt_maincpu_trigger_trap(load_snapshot_trap, nullptr);
    return 0;
}

/* Reads a program file: start address, then the bytes up to $FFFF at most. */
static bool load_prg(fileio_info_t *finfo, const char *file_name)
{
    // The start address is stored low byte first: $01 $08 gives $0801.
    BYTE lo, hi;
    if (fileio_read(finfo, &lo, 1) != 1 || fileio_read(finfo, &hi, 1) != 1) {
        log_error(autostart_log, "Cannot read start address from '%s'", file_name);
        return false;
    }
    unsigned int start = (unsigned int)(lo | (hi << 8));
    uint64_t size = fileio_get_bytes_left(finfo);
    /* A load address alone is no program. */
    if (size == 0 || size > 0x10000u - start) {
        log_error(autostart_log, "Invalid size of '%s': %llu", file_name,
                  (unsigned long long)size);
        return false;
    }
    BYTE *data = (BYTE *)lib_malloc(size ? size : 1);
    for (unsigned int i = 0; i < size; i++) {
        if (fileio_read(finfo, &data[i], 1) != 1) {
            log_error(autostart_log, "Error loading data from '%s'", file_name);
            lib_free(data);
            return false;
        }
    }
    // The earlier program is replaced only after the new one has been read completely, so a failed
    // read leaves it as it was.
    lib_free(inject_prg.data);
    inject_prg.data = data;
    inject_prg.start = (WORD)start;
    inject_prg.size = (WORD)size;
    return true;
}

// Makes the directories on the way to path one after the other: "a/b/x.d64" makes "a" and then
// "a/b". A path without a directory part, or directly under the root, needs none. Results of the
// single steps are ignored, since a directory may exist already; creating the image shows whether
// the path works.
static bool ensure_parent_dir(const char *path)
{
    std::string p(path);
    size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return true;
    }
    std::string dir = p.substr(0, slash);
    // Starting at 1 skips the leading slash of an absolute path, which would give an empty name.
    for (size_t i = 1; i <= dir.size(); i++) {
        if (i == dir.size() || dir[i] == '/') {
            ioutil_mkdir(dir.substr(0, i).c_str(), 0755);
        }
    }
    return true;
}

/* Writes the loaded program (inject_prg) into a new autostart disk image. */
static int autostart_prg_with_disk_image(fileio_info_t *finfo, const char *image_name)
{
    int old_tde = get_int("DriveTrueEmulation", 0);
    // The file is written through the virtual drive, so the true drive is kept out of the way
    // while the image is attached and filled.
    set_true_drive_emulation(0);
    ensure_parent_dir(image_name);
    int rc = -1;
    vdrive_t *vdrive;
    char name[17];
    if (vdrive_internal_create_format_disk_image(image_name, "AUTOSTART", 1541) < 0) {
        log_error(autostart_log, "Error creating autostart disk image: %s", image_name);
    } else if (file_system_attach_disk(8, image_name) < 0) {
        log_error(autostart_log, "Could not attach disk image: %s", image_name);
    } else if ((vdrive = file_system_get_vdrive(8)) == nullptr) {
        log_error(autostart_log, "Could not attach disk image: %s", image_name);
    } else {
        // A CBM file name has at most 16 characters. strncpy sets no terminator when the name
        // fills all 16, hence the explicit one.
        strncpy(name, finfo->name, 16);
        name[16] = 0;
        // Secondary address 1 opens the file for saving a program.
        if (vdrive_iec_open(vdrive, (const BYTE *)name, (unsigned int)strlen(name), 1,
                            nullptr) != SERIAL_OK) {
            log_error(autostart_log, "Could not open file");
        } else {
            // The address bytes that load_prg took off go back in front, low byte first, so that
            // the file loads to the same place: $0801 is written as $01, $08.
            bool ok = vdrive_iec_write(vdrive, (BYTE)(inject_prg.start & 0xff), 1) == SERIAL_OK
                      && vdrive_iec_write(vdrive, (BYTE)(inject_prg.start >> 8), 1) == SERIAL_OK;
            for (unsigned int i = 0; ok && i < inject_prg.size; i++) {
                ok = vdrive_iec_write(vdrive, inject_prg.data[i], 1) == SERIAL_OK;
            }
            if (!ok) {
                log_error(autostart_log, "Could not write file");
                // The channel is closed after a failed write too, so that it does not stay open on
                // the attached disk.
                vdrive_iec_close(vdrive, 1);
            } else if (vdrive_iec_close(vdrive, 1) != SERIAL_OK) {
                log_error(autostart_log, "Could not close file");
            } else {
                rc = 0;
            }
        }
    }
    // Freed whether or not the writing worked: on success the program is on the disk and will be
    // loaded from there.
    lib_free(inject_prg.data);
    inject_prg.data = nullptr;
    if (rc == 0 && old_tde) {
        set_true_drive_emulation(1);
    }
    return rc;
}

// Declared ahead because autostart_prg needs it before the table of names it relies on.
static bool named_as_packed(const char *file_name);

int autostart_prg(const char *file_name, unsigned int runmode)
{
    // Cleared so that the test after a failed open sees an error of this open and not an older
    // one.
    errno = 0;
    fileio_info_t *finfo = fileio_open(file_name, nullptr, FILE_FORMAT_RAW | FILE_FORMAT_P00,
                                       FILE_MODE_READ | FILE_NAME_HOST | FILE_UNPACK, 2);
    if (finfo == nullptr) {
        if (zfile_packed_refusal(errno)) {
            log_error(autostart_log, "`%s' is not a valid packed file.", file_name);
        } else {
            log_error(autostart_log, "Cannot open `%s'.", file_name);
        }
        return -1;
    }
    bool unpacked = rawfile_member_name(finfo->rawfile) != nullptr;
    // The name promises a packed file but nothing was unpacked, so the bytes are not what the name
    // says and must not be run as a program.
    if (!unpacked && named_as_packed(file_name)) {
        log_error(autostart_log, "`%s' is not a valid packed file.", file_name);
        fileio_close(finfo);
        return -1;
    }
    /* A file named as a P00 file that reads raw has no valid header. */
    if (finfo->format != FILE_FORMAT_P00
        && p00_type_of_host_name(rawfile_data_name(finfo->rawfile)) >= 0) {
        log_error(autostart_log, "`%s' is not a valid P00 file.", file_name);
        fileio_close(finfo);
        return -1;
    }
    /* Every mode takes only a program that fits the memory. */
    if (!load_prg(finfo, file_name)) {
        fileio_close(finfo);
        return -1;
    }
    int rc;
    const char *boot_name = nullptr;
    int mode = AUTOSTART_HASDISK;
    // Declared outside the switch because boot_name may point into it until reboot_for_autostart
    // has made its own copy.
    std::string name_copy;
    switch (AutostartPrgMode) {
        case AUTOSTART_PRG_MODE_VFS: {
            log_message(autostart_log, "Loading PRG file `%s' with virtual FS on unit #8.",
                        file_name);
            char *dir = nullptr;
            // The file's folder becomes the directory of unit 8, so the machine loads the program
            // from the host by name. P00 files are made visible under their inner names.
            util_fname_split(file_name, &dir, nullptr);
            set_int("DriveTrueEmulation", 0);
            set_int("VirtualDevices", 1);
            if (resources_query_type("FSDevice8Dir") >= 0) {
                resources_set_string("FSDevice8Dir", dir != nullptr ? dir : ".");
                set_int("FSDevice8ConvertP00", 1);
            }
            lib_free(dir);
            // In this mode load_prg served only as the check of the size; the machine reads the
            // file itself.
            lib_free(inject_prg.data);
            inject_prg.data = nullptr;
            // Last of the preparations: removing an attached image puts the unit's own device
            // setting back into force, so that the folder can answer on unit 8.
            file_system_detach_disk(8);
            /* the drive finds a packed file by its host name only */
            if (unpacked) {
                name_copy = finfo->rawfile->name;
                charset_petconvstring(name_copy.data(), CONVERT_TO_PETSCII);
            } else {
                name_copy = finfo->name;
            }
            boot_name = name_copy.c_str();
            rc = 0;
            break;
        }
        case AUTOSTART_PRG_MODE_INJECT:
            log_message(autostart_log, "Loading PRG file `%s' with direct RAM injection.",
                        file_name);
            rc = 0;
            // The program stays in inject_prg until the state machine copies it into memory after
            // the reset.
            mode = AUTOSTART_INJECT;
            break;
        case AUTOSTART_PRG_MODE_DISK:
            log_message(autostart_log, "Loading PRG file `%s' with autostart disk image.",
                        file_name);
            rc = autostart_prg_with_disk_image(finfo, AutostartPrgDiskImage);
            // The image is freshly formatted and holds this one program, so "*" finds it.
            boot_name = "*";
            break;
        default:
            log_error(autostart_log, "Invalid PRG autostart mode: %d", AutostartPrgMode);
            lib_free(inject_prg.data);
            inject_prg.data = nullptr;
            rc = -1;
            break;
    }
    // The machine is reset only when the program is ready to be started; a failure leaves the
    // running session alone.
    if (rc == 0) {
        reboot_for_autostart(boot_name, mode, runmode);
    }
    fileio_close(finfo);
    return rc;
}

/* Opens the file as the probes do: *tune tells whether it is a PSID or
   RSID tune (started as a program it would run its header). What to tell
   the user when it is packed and gives nothing to open (the caller frees
   it), else null. */
static char *open_as_probes_do(const char *file_name, bool *tune)
{
    *tune = false;
    FILE *f = zfile_fopen(file_name, "rb");
    if (f == nullptr) {
        // Null here does not mean that the file can be opened; a file refused without a known
        // cause goes on to the probes, which report it.
        return zfile_refusal_cause(file_name);
    }
    *tune = psid_stream_is_tune(f);
    zfile_fclose(f);
    return nullptr;
}

/* What a file's name says it is; a file is taken as a program only when
   its name names no other medium. */
enum class medium { program, disk, tape, snapshot, cartridge, tune, packed };

// The extensions are in lower case and include the dot; medium_by_name lowers the file's extension
// before it compares.
static const struct {
    const char *ext;
    medium kind;
} medium_names[] = {
    {".prg", medium::program},  {".d64", medium::disk},       {".d67", medium::disk},
    {".d71", medium::disk},     {".d80", medium::disk},       {".d81", medium::disk},
    {".d82", medium::disk},     {".d1m", medium::disk},       {".d2m", medium::disk},
    {".d4m", medium::disk},     {".g64", medium::disk},       {".g71", medium::disk},
    {".g41", medium::disk},     {".p64", medium::disk},       {".x64", medium::disk},
    {".j64", medium::disk},     {".dsk", medium::disk},       {".tap", medium::tape},
    {".t64", medium::tape},     {".sna", medium::snapshot},   {".vsf", medium::snapshot},
    {".crt", medium::cartridge}, {".sid", medium::tune},      {".psid", medium::tune},
    {".rsid", medium::tune},    {".zip", medium::packed},     {".lzh", medium::packed},
    {".lha", medium::packed},   {".tar", medium::packed},     {".tgz", medium::packed},
    {".zoo", medium::packed},   {".lnx", medium::packed},
};

/* Packers that zfile undoes by their magic bytes: a file named so is what
   the rest of its name says once the bytes show it is packed. */
static const struct {
    const char *ext;
    const char *magic;
    size_t magic_len;
} packers[] = {
    {".gz", "\x1f\x8b", 2},
    {".z", "\x1f\x9d", 2},
    {".bz2", "BZh", 3},
};

static bool starts_with_bytes(const char *file_name, const char *magic, size_t len)
{
    FILE *f = std::fopen(file_name, "rb");
    if (f == nullptr) {
        return false;
    }
    // Bounds the magic of the packers table: an entry longer than 4 bytes needs a larger buffer. A
    // file shorter than the magic does not match.
    char buf[4];
    bool same = std::fread(buf, 1, len, f) == len && std::memcmp(buf, magic, len) == 0;
    std::fclose(f);
    return same;
}

/* *packed tells whether the name says the file is packed: an archive's
   name, or a packer's suffix over the packer's magic bytes. */
static medium medium_by_name(const char *file_name, bool *packed = nullptr)
{
    // Once a packer's suffix has been taken off, the file counts as packed whatever the rest of
    // the name says. The lambda sets *packed on every way out.
    bool stripped = false;
    auto kind = [&](medium m) {
        if (packed != nullptr) {
            *packed = stripped || m == medium::packed;
        }
        return m;
    };
    std::string name(file_name);
    size_t slash = name.rfind('/');
    // Only the part after the last slash counts, so a dot in a folder's name is not taken for an
    // extension.
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    // Each round takes one suffix. "game.d64.gz" with gzip bytes loses ".gz" and then counts as a
    // disk, packed; without those bytes it is a packed file at once. The loop ends because base
    // gets shorter each time round.
    for (;;) {
        size_t dot = base.rfind('.');
        // A dot in first place marks a hidden file and is no extension. Names without an
        // extension, and unknown ones, count as programs.
        if (dot == std::string::npos || dot == 0) {
            return kind(medium::program);
        }
        std::string ext = base.substr(dot);
        for (char &c : ext) {
            c = (char)std::tolower((unsigned char)c);
        }
        /* P00 to P99 */
        if (ext.size() == 4 && ext[1] == 'p' && std::isdigit((unsigned char)ext[2])
            && std::isdigit((unsigned char)ext[3])) {
            return kind(medium::program);
        }
        for (const auto &m : medium_names) {
            if (ext == m.ext) {
                return kind(m.kind);
            }
        }
        bool packer = false;
        for (const auto &p : packers) {
            if (ext == p.ext) {
                if (!starts_with_bytes(file_name, p.magic, p.magic_len)) {
                    return kind(medium::packed);
                }
                packer = true;
            }
        }
        if (!packer) {
            return kind(medium::program);
        }
        stripped = true;
        base.resize(dot);
    }
}

static bool named_as_packed(const char *file_name)
{
    bool packed = false;
    medium_by_name(file_name, &packed);
    return packed;
}

/* The reason given for a file of this kind that its probe refused without
   a message of its own. */
static const char *refusal_text(medium kind)
{
    // Each text holds exactly one %s for the file name, since refuse hands it to ui_error as the
    // format.
    switch (kind) {
        case medium::disk:
            return "Unknown disk image `%s'.";
        case medium::tape:
            return "`%s' is not a valid tape image.";
        case medium::snapshot:
            return "`%s' is not a valid snapshot file.";
        case medium::cartridge:
            return "`%s' is not a valid CRT file.";
        case medium::tune:
            return "`%s' is not a valid PSID file.";
        case medium::packed:
            return "`%s' is not a valid packed file.";
        case medium::program:
            break;
    }
    return "`%s' is not a valid file.";
}

/* Runs one probe with its log lines held back: they are written when the
   probe takes the file or the file is of the probe's own kind; the last
   error of such a refusal becomes *reason. */
template <typename Probe>
static bool probe(bool own_kind, std::string *reason, Probe &&try_it)
{
    // log_hold and log_release have to stay paired around the call. For "game.d64", a failed disk
    // probe has its lines written and its last error kept as the reason, while the failed tape
    // probe after it leaves no trace in the log.
    log_hold();
    bool taken = try_it();
    char *error = log_release(taken || own_kind);
    if (!taken && own_kind && error != nullptr) {
        *reason = error;
    }
    lib_free(error);
    return taken;
}

static int refuse(const char *file_name, medium kind, const std::string &reason)
{
    log_error(autostart_log, "`%s' is not a valid file.", file_name);
    if (reason.empty()) {
        ui_error(refusal_text(kind), file_name);
    } else {
        // The reason is finished text and may contain a file name with a percent sign, so it is
        // passed as an argument and not as the format.
        ui_error("%s", reason.c_str());
    }
    return -1;
}

// Tries disk, tape, snapshot, cartridge and program in that order, and the first that takes the
// file has also started it. The name does not limit the first three probes; it decides whose error
// is shown and whether the file may be run as a program.
int autostart_autodetect(const char *file_name, const char *program_name,
                         unsigned int program_number, unsigned int runmode)
{
    if (file_name == nullptr) {
        return -1;
    }
    if (!autostart_enabled) {
        log_error(autostart_log, "Autostart is not available on this setup.");
        ui_error("Autostart is not available on this setup.");
        return -1;
    }
    log_message(autostart_log, "Autodetecting image type of `%s'.", file_name);
    struct stat st;
    if (stat(file_name, &st) != 0) {
        log_error(autostart_log, "Cannot open `%s'.", file_name);
        ui_error("Cannot open `%s'.", file_name);
        return -1;
    }
    // Told apart here so that the user gets a clear message instead of the failure of each probe
    // in turn.
    if (S_ISDIR(st.st_mode)) {
        log_error(autostart_log, "`%s' is a folder, not a file.", file_name);
        ui_error("`%s' is a folder, not a file.", file_name);
        return -1;
    }
    medium kind = medium_by_name(file_name);
    bool tune = false;
    char *cause = open_as_probes_do(file_name, &tune);
    if (cause != nullptr) {
        ui_error("%s", cause);
        lib_free(cause);
        return -1;
    }
    // Tested before any probe: as a program the tune's header would be loaded and run.
    if (tune) {
        log_error(autostart_log, "`%s' is a SID tune; play it with -mulo.", file_name);
        ui_error("`%s' is a SID tune; play it with -mulo.", file_name);
        return -1;
    }
    std::string reason;
    if (probe(kind == medium::disk, &reason, [&] {
            return autostart_disk(file_name, program_name, program_number, runmode) == 0;
        })) {
        log_message(autostart_log, "`%s' recognized as disk image.", file_name);
        return 0;
    }
    if (probe(kind == medium::tape, &reason, [&] {
            return autostart_tape(file_name, program_name, program_number, runmode) == 0;
        })) {
        log_message(autostart_log, "`%s' recognized as tape image.", file_name);
        return 0;
    }
    if (probe(kind == medium::snapshot, &reason,
              [&] { return autostart_snapshot(file_name, program_name) == 0; })) {
        log_message(autostart_log, "`%s' recognized as snapshot image.", file_name);
        return 0;
    }
    // The file's signature is enough, so a cartridge with an unusual name is found too. Once here,
    // a refusal is final and the file is not tried as a program.
    if (kind == medium::cartridge || crt_has_signature(file_name)) {
        /* A cartridge starts from its own vectors, so always reset. */
        if (!probe(true, &reason,
                   [&] { return cartridge_attach_image(CARTRIDGE_CRT, file_name) == 0; })) {
            return refuse(file_name, medium::cartridge, reason);
        }
        log_message(autostart_log, "`%s' recognized as cartridge image.", file_name);
        // Starts at 1, so a setting that cannot be read counts as on. Only a setting of 0 makes
        // this code ask for the hard reset.
        int reset = 1;
        if (resources_get_int("CartridgeReset", &reset) == 0 && !reset) {
            machine_trigger_reset(MACHINE_RESET_MODE_HARD);
        }
        return 0;
    }
    /* what an archive holds may also be a program */
    if (kind != medium::program && kind != medium::packed) {
        return refuse(file_name, kind, reason);
    }
    // The last candidate, so its log lines and error are always kept, for archives as well.
    if (probe(true, &reason, [&] { return autostart_prg(file_name, runmode) == 0; })) {
        log_message(autostart_log, "`%s' recognized as program/p00 file.", file_name);
        return 0;
    }
    return refuse(file_name, kind, reason);
}

// Starts from what is already in the device, without attaching anything. The null name makes
// device 1 load the next file on the tape and device 8 load "*"; other numbers give -1.
int autostart_device(int num)
{
    if (!autostart_enabled) {
        return -1;
    }
    switch (num) {
        case 1:
            reboot_for_autostart(nullptr, AUTOSTART_HASTAPE, AUTOSTART_MODE_RUN);
            return 0;
        case 8:
            reboot_for_autostart(nullptr, AUTOSTART_HASDISK, AUTOSTART_MODE_RUN);
            return 0;
        default:
            return -1;
    }
}
