/*
 * filereq.h - the menu's file requester and image browser.
 *
 * Both are run one step (20 ms) at a time by the menu: each step reads the
 * list when it is empty, draws it into the 320-wide back buffer and acts on
 * one button event.  A step answers that the screen stays open, that the
 * user cancelled, or what was chosen.
 */
#ifndef VIZO_GP2X_FILEREQ_H
#define VIZO_GP2X_FILEREQ_H

#include <string>
#include <vector>

#include "types.h"

enum class req_state { open, cancelled, chosen };

typedef struct req_result_s {
    req_state state = req_state::open;
    std::string value;      /* the chosen path or program name */
} req_result_t;

/* At most this many entries of a directory are listed. */
#define FILEREQ_MAX_ENTRIES 1024
/* At most this many files of an image are listed. */
#define IMAGEREQ_MAX_FILES 298

typedef struct filereq_entry_s {
    std::string name;
    int kind;               /* 0 directory, 1 file */
} filereq_entry_t;

/* One step of the file requester; dir, when given, becomes the current
   directory. */
req_result_t file_req(BYTE *screen, const char *dir);
/* One step of the image browser on an image file. */
req_result_t image_file_req(BYTE *screen, const char *image);
/* By name (byte order), directories in front of files when asked. */
void sort_dir(std::vector<filereq_entry_t> &list, int directories_first);

/* Inspection and reset (tests). */
const std::string &filereq_cwd(void);
const std::vector<filereq_entry_t> &filereq_entries(void);
int filereq_cursor(void);
void filereq_reset(void);

#endif
