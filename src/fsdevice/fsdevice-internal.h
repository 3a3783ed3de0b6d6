// Shared between the host-directory drive's source files.
#pragma once

#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "ioutil.h"
#include "types.h"

struct vdrive_s;
struct tape_image_s;

enum fsmode { Write = 0, Read = 1, Append = 2, Directory = 3 };

struct fs_channel {
    fileio_info_t *fileio_info = nullptr;
    ioutil_dir_t *ioutil_dir = nullptr;
    struct tape_image_s *tape = nullptr; /* a tape image read as its first file */
    BYTE start_addr[2] = {};
    unsigned int buflen = 0;    /* start-address bytes still to deliver */
    fsmode mode = Read;
    std::string dir;            /* the listed host folder */
    std::vector<BYTE> name;     /* the current listing line */
    size_t bufp = 0;
    bool eof = false;           /* the listing's last line is out */
    unsigned int type = 0;
    BYTE buffered = 0;
    bool isbuffered = false;
    bool iseof = false;
    std::string dirmask;        /* listing pattern, PETSCII */
    unsigned int format = 0;    /* listing format bits */
    bool at_root = false;
};

struct fs_unit {
    std::vector<BYTE> errorl;   /* the message */
    size_t eptr = 0;
    int latch = 0;
    std::vector<BYTE> cmdbuf;
    fs_channel bufinfo[16];
    std::string root;           /* resolved root folder, empty when unusable */
    std::string sub;            /* current subdirectory, relative to root */
};

fs_unit *fsdevice_unit(unsigned int unit);

/* Format bits for finding, listing, renaming and deleting. */
unsigned int fsdevice_format_bits(unsigned int unit);
int fsdevice_save_p00(unsigned int unit);

/* The unit's current folder (root plus subdirectory); empty when unusable. */
std::string fsdevice_current_dir(unsigned int unit);
/* Resolves a relative name below the current folder.  An existing path must
   lie inside the root; with may_be_new a missing last component is accepted
   when its parent lies inside.  Stores the resolved path. */
bool fsdevice_resolve(unsigned int unit, const std::string &rel, bool may_be_new,
                      std::string *out);
/* Is this existing host path inside the unit's root once links are followed? */
bool fsdevice_inside_root(unsigned int unit, const std::string &path);
/* Moves the current subdirectory to rel ("..": one level up); a CBM DOS code. */
int fsdevice_change_dir(unsigned int unit, const std::string &rel);
