/*
 * screenshot.cc - the current frame to a picture file through a writer.
 */
#include "screenshot.h"

#include <cstring>

#include "arch/unix/gp2x/ui.h"
#include "gfxoutputdrv/gfxoutput.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "video/video.h"

// Hands the current frame to a picture writer, which fetches its pixels line by line through the
// convert_line callback. screenshot_save looks up the writer, has machine_screenshot fill in the
// geometry and runs the shared save core. A writer with a record function then stays registered,
// and screenshot_record passes it further frames until screenshot_stop_recording. Copies of the
// last recording's names and its canvas are kept apart from that state, so a stopped recording can
// be started again.
static log_t screenshot_log = LOG_PLAIN;

static gfxoutputdrv_t *recording_driver = nullptr;
static video_canvas_t *recording_canvas = nullptr;
static int reopen = 0;
// Both strings are owned copies. They outlive the recording and are freed on replacement or at
// shutdown.
static char *reopen_recording_drivername = nullptr;
static char *reopen_filename = nullptr;
static video_canvas_t *reopen_recording_canvas = nullptr;

int screenshot_init(void)
{
    screenshot_log = log_open("Screenshot");
    recording_driver = nullptr;
    recording_canvas = nullptr;
    return 0;
}

void screenshot_shutdown(void)
{
    lib_free(reopen_recording_drivername);
    reopen_recording_drivername = nullptr;
    lib_free(reopen_filename);
    reopen_filename = nullptr;
}

// Converts one picture line into the caller's buffer, which must hold width pixels of 1, 4 or 3
// bytes depending on the mode.
static void screenshot_line_data(screenshot_t *screenshot, BYTE *data, unsigned int line, int mode)
{
    if (line >= screenshot->height) {
        log_error(screenshot_log, "Invalild line `%i' request.", (int)line);
        return;
    }
    const BYTE *src = screenshot->draw_buffer
                      + (size_t)screenshot->draw_buffer_line_size * screenshot->size_height
                            * (line + screenshot->y_offset);
    const palette_entry_t *entries = screenshot->palette->entries;

    switch (mode) {
        case SCREENSHOT_MODE_PALETTE:
            for (unsigned int c = 0; c < screenshot->width; c++) {
                // Stepping by size_width takes one sample from each enlarged pixel; x_offset
                // itself is in buffer bytes and is not scaled.
                data[c] = screenshot->color_map[src[screenshot->x_offset + c * screenshot->size_width]];
            }
            break;
        case SCREENSHOT_MODE_RGB32:
            for (unsigned int c = 0; c < screenshot->width; c++) {
                const palette_entry_t *e = &entries[screenshot->color_map[src[screenshot->x_offset + c * screenshot->size_width]]];
                data[4 * c] = e->red;
                data[4 * c + 1] = e->green;
                data[4 * c + 2] = e->blue;
                data[4 * c + 3] = 0;
            }
            break;
        case SCREENSHOT_MODE_RGB24:
            for (unsigned int c = 0; c < screenshot->width; c++) {
                const palette_entry_t *e = &entries[screenshot->color_map[src[screenshot->x_offset + c * screenshot->size_width]]];
                data[3 * c] = e->red;
                data[3 * c + 1] = e->green;
                data[3 * c + 2] = e->blue;
            }
            break;
        default:
            log_error(screenshot_log, "Invalid mode %i.", mode);
            break;
    }
}

// Completes the geometry, then calls save when a driver is given, or record on the registered
// driver when drv is null.
static int screenshot_save_core(screenshot_t *screenshot, gfxoutputdrv_t *drv, const char *filename)
{
    // Rounds the width down to a multiple of four, so 383 becomes 380.
    screenshot->width = screenshot->max_width & ~3u;
    screenshot->height = screenshot->last_displayed_line - screenshot->first_displayed_line + 1;
    screenshot->y_offset = screenshot->first_displayed_line;

    // The map is the identity for existing palette entries, and the zero fill sends every index
    // beyond them to entry 0.
    screenshot->color_map = (BYTE *)lib_calloc(256, 1);
    unsigned int n = screenshot->palette != nullptr ? screenshot->palette->num_entries : 0;
    for (unsigned int i = 0; i < n && i < 256; i++) {
        screenshot->color_map[i] = (BYTE)i;
    }
    screenshot->convert_line = screenshot_line_data;

    int rc = 0;
    if (drv != nullptr) {
        if (drv->save(screenshot, filename) < 0) {
            log_error(screenshot_log, "Saving failed...");
            rc = -1;
        }
    } else if (recording_driver != nullptr && recording_driver->record != nullptr) {
        if (recording_driver->record(screenshot) < 0) {
            log_error(screenshot_log, "Recording failed...");
            rc = -1;
        }
    }
    // The map lives only for this call, so convert_line must not be used once save or record has
    // returned.
    lib_free(screenshot->color_map);
    screenshot->color_map = nullptr;
    return rc;
}

// Saves one frame and, for a writer that can record, begins a recording. A writer without a record
// function can still take single pictures while another one is recording.
int screenshot_save(const char *drvname, const char *filename, video_canvas_t *canvas)
{
    gfxoutputdrv_t *drv = gfxoutput_get_driver(drvname);
    if (drv == nullptr) {
        return -1;
    }
    if (recording_driver == drv) {
        ui_error("Sorry. Multiple recording is not supported.");
        return -1;
    }

    screenshot_t screenshot;
    std::memset(&screenshot, 0, sizeof(screenshot));
    if (machine_screenshot(&screenshot, canvas) < 0) {
        log_error(screenshot_log, "Retrieving screen geometry failed.");
        return -1;
    }

    if (drv->record != nullptr) {
        recording_driver = drv;
        recording_canvas = canvas;
        // Copy first, free afterwards: screenshot_try_reopen passes these very strings in as
        // drvname and filename, and freeing them first would leave the arguments dangling.
        char *name = lib_stralloc(drvname);
        lib_free(reopen_recording_drivername);
        reopen_recording_drivername = name;
        char *file = lib_stralloc(filename);
        lib_free(reopen_filename);
        reopen_filename = file;
        reopen_recording_canvas = canvas;
    }

    int rc = screenshot_save_core(&screenshot, drv, filename);
    // A failed start must not leave the driver registered, or later calls would try to record with
    // it. The reopen data is kept.
    if (rc < 0 && drv->record != nullptr) {
        recording_driver = nullptr;
        recording_canvas = nullptr;
    }
    return rc;
}

// Does nothing and returns 0 when no recording runs. The geometry is fetched anew for every frame,
// so changes on the canvas are picked up.
int screenshot_record(void)
{
    if (recording_driver == nullptr) {
        return 0;
    }
    if (recording_canvas == nullptr) {
        log_error(screenshot_log, "Canvas is unknown.");
        return -1;
    }
    screenshot_t screenshot;
    std::memset(&screenshot, 0, sizeof(screenshot));
    if (machine_screenshot(&screenshot, recording_canvas) < 0) {
        log_error(screenshot_log, "Retrieving screen geometry failed.");
        return -1;
    }
    return screenshot_save_core(&screenshot, nullptr, nullptr);
}

// Harmless without a recording. The reopen names stay, which is what allows a later restart.
void screenshot_stop_recording(void)
{
    if (recording_driver != nullptr && recording_driver->close != nullptr) {
        recording_driver->close(nullptr);
    }
    recording_driver = nullptr;
    recording_canvas = nullptr;
}

int screenshot_is_recording(void)
{
    return recording_driver != nullptr ? 1 : 0;
}

// Notes whether a recording is running, so it has to be called before that recording is stopped.
void screenshot_prepare_reopen(void)
{
    reopen = screenshot_is_recording();
}

// Restarts the noted recording once, then clears the note. The old recording must be stopped by
// then, since screenshot_save refuses a driver that is already recording.
void screenshot_try_reopen(void)
{
    if (reopen == 1) {
        screenshot_save(reopen_recording_drivername, reopen_filename, reopen_recording_canvas);
    }
    reopen = 0;
}
