/*
 * typing.h - a headless C64 with true drives driven like a user at the
 * keyboard: text typed at READY prompts, images opened, BASIC memory read.
 */
#ifndef VIZO_TESTS_DRIVE_TYPING_H
#define VIZO_TESTS_DRIVE_TYPING_H

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "c64_harness.h"
#include "c64/c64mem.h"
#include "diskimage/diskimage.h"
#include "drive/drive.h"
#include "drivecpu.h"
#include "lib.h"
#include "maincpu.h"
#include "mem.h"
#include "vdrive/diskfixture.h"

namespace drivetyping {

using disktest::Bytes;

// One PAL frame: 312 raster lines of 63 cycles.
inline const CLOCK frame_cycles = 19656;

// Opens a disk image file for reading and writing and gives the caller ownership. On failure both
// the media and the image are freed and the result is null.
inline disk_image_t *open_image(const std::string &name)
{
    disk_image_t *image = disk_image_create();
    image->device = DISK_DEVICE_FILE;
    image->read_only = 0;
    image->gcr = nullptr;
    disk_image_media_create(image);
    // The image gets its own heap copy of the name, independent of the caller's string.
    disk_image_name_set(image, lib_stralloc(name.c_str()));
    if (disk_image_open(image) < 0) {
        disk_image_media_destroy(image);
        disk_image_destroy(image);
        return nullptr;
    }
    return image;
}

// True when the cursor waits at column 0 just below a row that starts with READY. and no key is
// queued. $D1/$D2 point to the cursor's screen row, $D3 is its column and $C6 the number of queued
// keys.
inline bool ready_prompt()
{
    unsigned line = mem_ram[0xd1] | (mem_ram[0xd2] << 8);
    // The top row is ruled out, so line - 40 cannot fall below screen memory at $0400. With the
    // cursor row at $04F0 the text is looked for at $04C8.
    if (mem_ram[0xc6] != 0 || mem_ram[0xd3] != 0 || line < 0x0400 + 40) {
        return false;
    }
    // READY. in screen codes, where A is 1, not in PETSCII.
    static const BYTE ready[6] = {18, 5, 1, 4, 25, 46};
    return memcmp(&mem_ram[line - 40], ready, 6) == 0;
}

/* Types each text at a READY prompt; done when `until` holds after the last. */
inline int run_typed(const std::vector<std::string> &texts, int max_frames, const std::function<bool()> &until)
{
    size_t next = 0;
    std::string pending;
    int settle = 0;
    int frames = -1;
    std::vector<harness_step> steps;
    for (int f = 1; f <= max_frames; f++) {
        steps.push_back({(CLOCK)f * frame_cycles, [&, f] {
                             // After success the remaining steps do nothing, but the machine still
                             // runs to max_frames; memory read afterwards is from that later
                             // point.
                             if (frames >= 0) {
                                 return;
                             }
                             // Brings the drives up to the main clock before the state is looked
                             // at.
                             drivecpu_execute_all(maincpu_clk);
                             if (!pending.empty()) {
                                 if (mem_ram[0xc6] == 0) {
                                     // The kernal's buffer at $0277 holds 10 keys and is refilled
                                     // once empty: a text of 25 characters goes in as 10, 10 and
                                     // 5.
                                     size_t n = std::min<size_t>(pending.size(), 10);
                                     memcpy(&mem_ram[0x277], pending.data(), n);
                                     mem_ram[0xc6] = (BYTE)n;
                                     pending.erase(0, n);
                                 }
                                 // Three more frames pass after the last keys, so the old prompt
                                 // is not mistaken for the answer to the new command.
                                 settle = 3;
                                 return;
                             }
                             if (settle > 0) {
                                 settle--;
                                 return;
                             }
                             if (next == texts.size()) {
                                 if (until()) {
                                     frames = f;
                                 }
                                 return;
                             }
                             if (ready_prompt()) {
                                 pending = texts[next++];
                             }
                         }});
    }
    maincpu_clk = 0; /* the harness powers up from clock 0 */
    drive_reset();
    // The main clock is back at 0, so the drive clocks of an earlier run must not stay ahead of
    // it.
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        drivecpu_reset_clk(drive_context[dnr]);
    }
    // The extra cycle puts the end just past the step of the last frame. The steps refer to locals
    // of this function, so they have to run before it returns.
    harness_powerup_and_run(-1, (CLOCK)max_frames * frame_cycles + 1, steps);
    return frames;
}

// The BASIC program between the pointers $2B and $2D, led by its start address, low byte first, as
// in a PRG file. A program at $0801 starts with 01 08.
inline Bytes basic_program()
{
    unsigned start = mem_ram[0x2b] | (mem_ram[0x2c] << 8);
    unsigned end = mem_ram[0x2d] | (mem_ram[0x2e] << 8);
    Bytes p{(BYTE)(start & 0xff), (BYTE)(start >> 8)};
    for (unsigned a = start; a < end && a < 0x10000; a++) {
        p.push_back(mem_ram[a]);
    }
    return p;
}

} // namespace drivetyping

#endif
