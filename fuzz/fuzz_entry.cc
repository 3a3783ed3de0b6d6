/*
 * fuzz_entry.cc - the file readers fed with arbitrary bytes.
 */
#include "fuzz_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "attach.h"
#include "c64/cart/c64cart.h"
#include "c64/psid.h"
#include "c64/reloc65.h"
#include "c64_harness.h"
#include "event.h"
#include "fileio/fileio.h"
#include "imagecontents/imagecontents.h"
#include "keyboard.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "maincpu.h"
#include "palette.h"
#include "resources.h"
#include "romset.h"
#include "snapshot.h"
#include "tape/tape.h"
#include "vdrive/vdrive.h"

namespace {

/* Files longer than this are cut: every reader refuses them or reads a prefix. */
constexpr size_t MAX_INPUT = 1 << 20;

// The directory is made on the first call and kept in a static, so all inputs of one process share
// it and reuse the same few file names.
std::string work_dir()
{
    static std::string dir;
    if (dir.empty()) {
        /* TMPDIR on a memory file system spares the disk a file per input. */
        const char *tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp() replaces the six X in place, which is why it
        // is given the string's own buffer.
        std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vizo-fuzz-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) {
            std::abort();
        }
        dir = tmpl;
    }
    return dir;
}

/* The whole machine with its ROMs, once; quiet logs. */
void machine_once()
{
    static bool done;
    if (done) {
        return;
    }
    // The flag can be set before the work, because a failed set-up aborts the process and no later
    // call sees a half-built machine.
    done = true;
    std::string why;
    if (!harness_machine(&why)) {
        std::fprintf(stderr, "fuzz: %s\n", why.c_str());
        std::abort();
    }
    // Any value of VIZO_FUZZ_LOG, even an empty one, keeps the log on.
    if (std::getenv("VIZO_FUZZ_LOG") == nullptr) {
        log_enable(0);
    }
}

/* The input as a read-only file; checked unchanged when the reader is done. */
class input_file {
public:
    // Writes the input, cut to MAX_INPUT, under a fixed name in the work directory. bytes keeps
    // the same cut copy, so size() and the check in the destructor refer to what is really on
    // disk.
    input_file(const uint8_t *data, size_t size, const char *name)
        : bytes(data, data + (size < MAX_INPUT ? size : MAX_INPUT)), path(work_dir() + "/" + name)
    {
        ::chmod(path.c_str(), 0600);
        // The file of the previous input is still there and read-only. Its removal lets fopen()
        // create a new one, and on the first input there is simply nothing to remove.
        std::remove(path.c_str());
        FILE *f = std::fopen(path.c_str(), "wb");
        // A short write, such as on a full disk, must stop here; otherwise the destructor would
        // blame the reader for the difference.
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            std::abort();
        }
        std::fclose(f);
        ::chmod(path.c_str(), 0444);
    }
    // Reads the file back and compares it with bytes. A file that has vanished reads as empty,
    // which is a difference unless the input was empty as well. On a difference the file is kept
    // under a .changed name and the process aborts, so the fuzzer records the input as a crash.
    ~input_file()
    {
        std::vector<uint8_t> now;
        FILE *f = std::fopen(path.c_str(), "rb");
        if (f != nullptr) {
            uint8_t buf[65536];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
                now.insert(now.end(), buf, buf + n);
            }
            std::fclose(f);
        }
        if (now != bytes) {
            size_t at = 0;
            // Finds the first differing offset. If one version is just the start of the other,
            // this is the shorter length: 100 bytes cut to 90 reports 90.
            while (at < now.size() && at < bytes.size() && now[at] == bytes[at]) {
                at++;
            }
            std::fprintf(stderr, "fuzz: the reader changed its input file %s (%zu bytes, now %zu; first at %zu)\n",
                         path.c_str(), bytes.size(), now.size(), at);
            std::rename(path.c_str(), (path + ".changed").c_str());
            std::abort();
        }
    }
    const char *name() const { return path.c_str(); }
    size_t size() const { return bytes.size(); }

private:
    std::vector<uint8_t> bytes;
    std::string path;
};

/* Reads channel secondary to its end, at most limit bytes (a looped chain
   of sectors never ends). */
void drain(vdrive_t *vd, unsigned int secondary, size_t limit)
{
    // Any status but SERIAL_OK ends the loop, whether it means the end of the file or an error.
    for (size_t i = 0; i < limit; i++) {
        BYTE b;
        if (vdrive_iec_read(vd, &b, secondary) != SERIAL_OK) {
            break;
        }
    }
}

// Goes through the image twice: the directory listing code opens it by its host name, then the
// drive reads the directory and each listed file. Without a drive only the listing is exercised.
void read_disk(vdrive_t *vd, const char *image, size_t limit)
{
    image_contents_t *contents = diskcontents_filesystem_read(image);
    std::vector<std::string> names;
    if (contents != nullptr) {
        // The text itself is not needed; it is built only to run the conversion on arbitrary
        // names.
        char *text = image_contents_to_string(contents, 1);
        lib_free(text);
        for (image_contents_file_list_t *p = contents->file_list; p != nullptr && names.size() < 300; p = p->next) {
            const char *n = reinterpret_cast<const char *>(p->name);
            // The names are copied because contents is destroyed before the drive opens them.
            // strnlen() bounds the copy for a name that fills its field without a terminating
            // zero.
            names.emplace_back(n, strnlen(n, IMAGE_CONTENTS_NAME_LEN));
        }
        image_contents_destroy(contents);
    }
    if (vd == nullptr) {
        return;
    }
    if (vdrive_iec_open(vd, reinterpret_cast<const BYTE *>("$"), 1, 0, nullptr) == SERIAL_OK) {
        drain(vd, 0, limit);
        vdrive_iec_close(vd, 0);
    }
    /* As LOAD does: secondary address 0 reads, whatever the name asks for. */
    for (const std::string &n : names) {
        if (vdrive_iec_open(vd, reinterpret_cast<const BYTE *>(n.data()), (unsigned int)n.size(), 0, nullptr)
            == SERIAL_OK) {
            drain(vd, 0, limit);
            vdrive_iec_close(vd, 0);
        }
        // The status channel is read after failed opens too, so the error messages of the drive
        // are also exercised.
        drain(vd, 15, 100);
    }
}

int fuzz_disk(const uint8_t *data, size_t size)
{
    machine_once();
    input_file in(data, size, "disk.d64");
    // A refused image is an ordinary outcome for arbitrary bytes, so it returns 0 like a good one.
    if (file_system_attach_disk(8, in.name()) < 0) {
        return 0;
    }
    // The limit leaves room for any file that fits in the image and still ends a looped chain: a
    // 174848-byte D64 allows 240384 bytes per file.
    read_disk(file_system_get_vdrive(8), in.name(), in.size() + 65536);
    // The detach comes before in is destroyed, so the unchanged check sees the file after the
    // drive has finished with it.
    file_system_detach_disk(8);
    return 0;
}

/* Past this size the file requester's listing (tapecontents_read) only
   repeats the decoding that the pass below does once. */
constexpr size_t TAPE_LIST_MAX = 16384;

int fuzz_tape(const uint8_t *data, size_t size)
{
    machine_once();
    input_file in(data, size, "tape.tap");
    if (in.size() <= TAPE_LIST_MAX) {
        image_contents_t *contents = tapecontents_read(in.name());
        if (contents != nullptr) {
            char *text = image_contents_to_string(contents, 1);
            lib_free(text);
            image_contents_destroy(contents);
        }
    }
    if (tape_image_attach(1, in.name()) < 0) {
        return 0;
    }
    /* Lists the files as the listing does and reads each as the tape
       device does: one decoding pass. */
    tape_image_t *image = tape_image_dev1;
    if (image != nullptr && image->data != nullptr) {
        BYTE name[IMAGE_CONTENTS_NAME_LEN + 1];
        tape_get_header(image, name);
        // Reading the header may have moved the position, so the tape is wound back before the
        // files are stepped through.
        tape_seek_start(image);
        // Two limits keep a hostile tape finite: 1000 files, and the input size plus 65536 bytes
        // for each of them.
        for (int files = 0; files < 1000 && tape_seek_to_next_file(image, 0) >= 0; files++) {
            const tape_file_record_t *rec = tape_get_current_file_record(image);
            if (rec == nullptr) {
                break;
            }
            BYTE buf[256];
            for (size_t total = 0; total < in.size() + 65536;) {
                int n = tape_read(image, buf, sizeof buf);
                if (n <= 0) {
                    break;
                }
                total += (size_t)n;
            }
        }
    }
    tape_image_detach(1);
    return 0;
}

int fuzz_crt(const uint8_t *data, size_t size)
{
    machine_once();
    input_file in(data, size, "cart.crt");
    // Only a cartridge that was accepted is detached, which leaves the machine without one for the
    // next input.
    if (cartridge_attach_image(CARTRIDGE_CRT, in.name()) == 0) {
        cartridge_detach_image();
    }
    return 0;
}

int fuzz_psid(const uint8_t *data, size_t size)
{
    machine_once();
    input_file in(data, size, "tune.sid");
    // The tune count is asked for only after a successful load, and both the count and def are
    // discarded.
    if (psid_load_file(in.name()) == 0) {
        int def = 0;
        psid_tunes(&def);
    }
    return 0;
}

int fuzz_o65(const uint8_t *data, size_t size)
{
    // Works in memory without a machine or a file. An input over the limit is dropped here, not
    // cut as input_file does.
    if (size > MAX_INPUT) {
        return 0;
    }
    // The relocator gets a writable copy, as the fuzzer's data is const. It takes the address of
    // text and may move that pointer, while the vector goes on owning the memory.
    std::vector<char> image(data, data + size);
    char *text = image.data();
    int len = (int)image.size();
    reloc65(&text, &len, 0x1000);
    return 0;
}

int fuzz_snapshot(const uint8_t *data, size_t size)
{
    machine_once();
    input_file in(data, size, "snap.vsf");
    int rc = 0;
    // The snapshot is read from a trap at clock 100, since the load replaces the state of a
    // running machine. The stop is then set again, because the restored clock may be far past 200:
    // a snapshot taken at 5000000 runs on to 5002000. Unlike most entries here, this one returns
    // the result of the read.
    harness_powerup_and_run(-1, 200, { harness_in_trap(100, [&]() {
                                          rc = machine_read_snapshot(in.name(), 0);
                                          /* A refused file resets the machine: its clock starts again. */
                                          harness_set_stop((rc == 0 ? maincpu_clk : 0) + 2000);
                                      }) });
    return rc;
}

int fuzz_event(const uint8_t *data, size_t size)
{
    machine_once();
    input_file in(data, size, "history.vsf");
    BYTE major, minor;
    snapshot_t *s = snapshot_open(in.name(), &major, &minor, "C64");
    if (s == nullptr) {
        return 0;
    }
    // The result is ignored on purpose of coverage: whatever list the module left behind is walked
    // below, even after a failed read.
    event_snapshot_read_module(s, 1);
    snapshot_close(s);
    event_list_state_t *list = event_history_list();
    if (list != nullptr) {
        size_t n = 0;
        // Following each link makes a broken one show up as a crash, and the cap ends a list that
        // loops back on itself.
        for (event_list_t *e = list->base; e != nullptr && n < 10000000; e = e->next) {
            n++;
        }
    }
    return 0;
}

/* A text file read by one call on its name. */
template <void (*read)(const char *)>
int fuzz_named(const uint8_t *data, size_t size, const char *file)
{
    machine_once();
    input_file in(data, size, file);
    // These readers are wrapped as void functions, so a refused file and an accepted one look the
    // same and both return 0.
    read(in.name());
    return 0;
}

void load_settings(const char *name) { resources_load(name); }
void load_keymap(const char *name) { keyboard_parse_keymap(name); }
void load_romset(const char *name) { machine_romset_file_load(name); }
void load_palette(const char *name)
{
    // The palette is created with 16 entries for each input and freed whether or not the load
    // succeeded.
    palette_t *p = palette_create(16, nullptr);
    palette_load(name, p);
    palette_free(p);
}
void load_romarchive(const char *name)
{
    romset_archive_load(name, 0);
    // Clearing the archive keeps the sets of one input from piling up for the next.
    romset_archive_clear();
}

int fuzz_settings(const uint8_t *data, size_t size) { return fuzz_named<load_settings>(data, size, "vizorc"); }
int fuzz_keymap(const uint8_t *data, size_t size) { return fuzz_named<load_keymap>(data, size, "keys.kkm"); }
int fuzz_palette(const uint8_t *data, size_t size) { return fuzz_named<load_palette>(data, size, "colours.kpl"); }
int fuzz_romset(const uint8_t *data, size_t size) { return fuzz_named<load_romset>(data, size, "set.vrs"); }
int fuzz_romarchive(const uint8_t *data, size_t size)
{
    return fuzz_named<load_romarchive>(data, size, "sets.vra");
}

// Opens name in the work directory and reads it to the end. The total is tested before each read,
// so a file that does not end is left at most one 256-byte buffer past limit.
void read_p00(const char *name, unsigned int command, size_t limit)
{
    fileio_info_t *f = fileio_open(name, work_dir().c_str(), FILE_FORMAT_P00, command, 0);
    if (f != nullptr) {
        BYTE buf[256];
        size_t total = 0;
        unsigned int n;
        while (total <= limit && (n = fileio_read(f, buf, sizeof buf)) > 0) {
            total += n;
        }
        fileio_close(f);
    }
}

/* By its host name, then by the C64 name in its header, as the host-folder
   drive finds it among the folder's files. */
int fuzz_p00(const uint8_t *data, size_t size)
{
    machine_once();
    input_file in(data, size, "file.p00");
    read_p00("file.p00", FILE_MODE_READ | FILE_NAME_HOST, in.size());
    // The C64 name takes 16 bytes from offset 8 and so ends before offset 24, which a file of 25
    // bytes covers.
    if (size >= 25) {
        std::string c64name(reinterpret_cast<const char *>(data) + 8, strnlen(reinterpret_cast<const char *>(data) + 8, 16));
        // An empty name has nothing to look for, and one with a slash could lead out of the work
        // directory.
        if (!c64name.empty() && c64name.find('/') == std::string::npos) {
            read_p00(c64name.c_str(), FILE_MODE_READ, in.size());
        }
    }
    return 0;
}

} /* namespace */

// Writes seed files from one run of a real machine: two snapshots at the end of the boot, without
// and with the ROMs, then an event recording with a key press, its release and a soft reset. The
// results are ORed together, so one failed step leaves the return value nonzero.
int fuzz_make_machine_seeds(const char *dir)
{
    machine_once();
    const std::string d = dir;
    const std::string snap = d + "/machine.vsf";
    const std::string roms = d + "/machine-roms.vsf";
    // Both settings must be in place before event_record_start() runs in the schedule below.
    resources_set_string("EventSnapshotDir", dir);
    resources_set_int("EventStartMode", 0);
    int rc = 0;
    const CLOCK boot = 2955744, frame = 312 * 63;
    // The times are machine clock values. The last one, 10 * frame, is lower than those before it
    // because the soft reset at boot + 8 * frame starts the clock again.
    harness_powerup_and_run(-1, boot + 12 * frame,
                            { harness_in_trap(boot, [&]() {
                                  rc |= machine_write_snapshot(snap.c_str(), 0, 0, 0);
                                  rc |= machine_write_snapshot(roms.c_str(), 1, 0, 0);
                              }),
                              { boot + frame, [&]() { rc |= event_record_start(); } },
                              { boot + 3 * frame, []() { keyboard_set_keyarr(7, 6, 1); } },
                              { boot + 6 * frame, []() { keyboard_set_keyarr(7, 6, 0); } },
                              { boot + 8 * frame, []() { machine_trigger_reset(MACHINE_RESET_MODE_SOFT); } },
                              { 10 * frame, [&]() { rc |= event_record_stop(); } } });
    return rc;
}

// The names are what fuzz_find() matches. The null entry ends the search, so new harnesses go
// above it.
const fuzz_harness fuzz_harnesses[] = {
    { "disk", fuzz_disk },
    { "tape", fuzz_tape },
    { "crt", fuzz_crt },
    { "psid", fuzz_psid },
    { "o65", fuzz_o65 },
    { "snapshot", fuzz_snapshot },
    { "event", fuzz_event },
    { "settings", fuzz_settings },
    { "keymap", fuzz_keymap },
    { "palette", fuzz_palette },
    { "romset", fuzz_romset },
    { "romarchive", fuzz_romarchive },
    { "p00", fuzz_p00 },
    { nullptr, nullptr },
};

// The match is exact and case-sensitive. An unknown name gives nullptr, which the caller has to
// check before calling the entry.
fuzz_entry_t fuzz_find(const char *name)
{
    for (const fuzz_harness *h = fuzz_harnesses; h->name != nullptr; h++) {
        if (std::strcmp(h->name, name) == 0) {
            return h->entry;
        }
    }
    return nullptr;
}
