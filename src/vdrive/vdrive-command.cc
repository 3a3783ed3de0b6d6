// Virtual drive command channel: DOS messages, the error latch and the DOS commands.
#include <cstdio>
#include <cstring>
#include <string>

#include "diskimage/diskimage.h"
#include "drive/drive-glue.h"
#include "lib.h"
#include "vdrive/vdrive-internal.h"
#include "vdrive/vdrive.h"

/* The number of the message set and not yet released; shared by all drives. */
static int error_latch = 0;

/* The message has been read to its last byte: the next one may replace it. */
void vdrive_command_release_error(void)
{
    error_latch = 0;
}

// Replaces the text waiting in buffer 15. The first error wins: while the latch holds a number,
// later errors return without touching the buffer, so a precise message set deep in a command
// survives a general one set afterwards. CBMDOS_IPE_OK clears the latch and is written regardless.
// Each nonzero code sets the latch, including the version and memory-read replies.
void vdrive_command_set_error(vdrive_t *vdrive, int code, unsigned int track,
                              unsigned int sector)
{
    bufferinfo_t *p = &vdrive->buffers[15];
    if (p->buffer == nullptr) {
        p->buffer = (BYTE *)lib_malloc(256);
    }
    if (code == CBMDOS_IPE_OK) {
        error_latch = 0;
    } else {
        if (error_latch != 0) {
            return;
        }
        error_latch = code;
    }
    const char *text = cbmdos_errortext((unsigned int)code);
    if (code == CBMDOS_IPE_MEMORY_READ) {
        unsigned int n = vdrive->mem_length;
        if (n > 256) {
            n = 256;
        }
        if (n > 0 && vdrive->mem_buf != nullptr) {
            memcpy(p->buffer, vdrive->mem_buf, n);
        }
        // Here length is the index of the last byte, not a count: 5 bytes of memory give 4. The
        // unsigned subtraction must not run for n == 0, where it would wrap to a huge value.
        p->length = n > 0 ? n - 1 : 0;
    } else {
        char msg[64];
        // The remainders keep both number fields at two digits, so 123 scratched files read as 23.
        // The log line below prints the full numbers.
        int len = snprintf(msg, sizeof(msg), "%02d,%s,%02d,%02d\r", code, text, track % 100,
                           sector % 100);
        memcpy(p->buffer, msg, (size_t)len);
        p->length = (unsigned int)len - 1;
        if (code != CBMDOS_IPE_OK && code != CBMDOS_IPE_DOS_VERSION) {
            log_message(vdrive_command_log, "ERR = %02d, %s, %02d, %02d", code, text, track,
                        sector);
        }
    }
    // Reading starts again at the first byte, even if the previous message was partly read.
    p->bufptr = 0;
    p->readmode = 0;
}

/* ------------------------------------------------------------------------ */
/* Block commands */

int vdrive_get_block_parameters(char *buf, int *p1, int *p2, int *p3, int *p4)
{
    // Reads up to four decimal numbers. The result is minus the count found, or a positive error
    // code if a letter or digit follows the fourth. "2 0 18 1" stores 2, 0, 18, 1 and returns -4;
    // "2 5" returns -2 and leaves *p3 and *p4 as the caller set them, so callers must preset all
    // four.
    int *params[4] = {p1, p2, p3, p4};
    int count = 0;
    const unsigned char *b = (const unsigned char *)buf;
    auto sep = [](unsigned char c) {
        return c == ' ' || c == ',' || c == '#' || c == ')' || c == 0x1d;
    };
    while (count < 4) {
        while (*b != 0 && sep(*b)) {
            b++;
        }
        // The end of the string, or a character that is neither separator nor digit, ends the list
        // without an error.
        if (*b < '0' || *b > '9') {
            break;
        }
        int v = 0;
        while (*b >= '0' && *b <= '9') {
            v = v * 10 + (*b - '0');
            // Clamping after each digit keeps v small enough that the next multiplication by ten
            // cannot overflow, however long the digit string is.
            if (v > 0xffff) {
                v = 0xffff;
            }
            b++;
        }
        *params[count++] = v;
    }
    if (count == 4) {
        while (*b != 0 && sep(*b)) {
            b++;
        }
        // Other characters after the fourth number are ignored.
        if ((*b >= '0' && *b <= '9') || (*b >= 'A' && *b <= 'Z') || (*b >= 'a' && *b <= 'z')) {
            return CBMDOS_IPE_INVAL;
        }
    }
    return -count;
}

static bool block_channel(vdrive_t *vdrive, int channel)
{
    // The channel number comes straight from the command text and can be as large as 65535, so the
    // range test has to come before the array access.
    return channel >= 0 && channel < 16
           && vdrive->buffers[channel].mode == VDRIVE_CHANNEL_MEMORY;
}

int vdrive_command_block(vdrive_t *vdrive, unsigned char command, char *buffer)
{
    // The variable names fit the layout of the block read and write commands: channel, drive,
    // track, sector. The other commands use fewer numbers, so their values land in variables named
    // for something else. The zeros stand for numbers the command did not give.
    int channel = 0, drive = 0, track = 0, sector = 0;
    int rc = vdrive_get_block_parameters(buffer, &channel, &drive, &track, &sector);

    switch (command) {
        case 'A':
        case 'F': {
            // Positive results are error codes; zero and below are counts of numbers found.
            if (rc > 0) {
                // The parser's code goes back unchanged as the command's status.
                return rc;
            }
            /* B-A/B-F carry drive, track, sector */
            unsigned int t = (unsigned int)drive, s = (unsigned int)track;
            (void)sector;
            if (vdrive->image == nullptr) {
                return CBMDOS_IPE_NOT_READY;
            }
            if (command == 'A') {
                if (!vdrive_bam_allocate_sector(vdrive->image_format, vdrive->bam, t, s)) {
                    // The wanted sector is already taken. The search starts from it and looks for
                    // a free one, whose position goes into the error message.
                    unsigned int nt = t, ns = s;
                    if (vdrive_bam_alloc_next_free_sector(vdrive, vdrive->bam, &nt, &ns) < 0) {
                        // With nothing free, the message carries 0,0.
                        nt = 0;
                        ns = 0;
                    } else {
                        // The search also allocates what it finds. The sector is merely being
                        // suggested to the caller, so it is given back at once.
                        vdrive_bam_free_sector(vdrive->image_format, vdrive->bam, nt, ns);
                    }
                    // Must be set here, while the position is known. vdrive_command_execute later
                    // sets the same code with 0,0, and the latch makes that second call return
                    // early.
                    vdrive_command_set_error(vdrive, CBMDOS_IPE_NO_BLOCK, nt, ns);
                    return CBMDOS_IPE_NO_BLOCK;
                }
            } else {
                vdrive_bam_free_sector(vdrive->image_format, vdrive->bam, t, s);
            }
            return CBMDOS_IPE_OK;
        }
        case 'P':
            if (rc > 0) {
                return rc;
            }
            if (!block_channel(vdrive, channel)) {
                return CBMDOS_IPE_NO_CHANNEL;
            }
            // The second number is the position for this command, so it sits in drive: "2 5" sets
            // the pointer of channel 2 to 5. The mask keeps it inside the 256-byte block, so 256
            // becomes 0.
            vdrive->buffers[channel].bufptr = (unsigned int)drive & 0xff;
            return CBMDOS_IPE_OK;
        case 'R':
        case 'W':
        case 0xd2:
        case 0xd7: {
            if (rc > 0 || rc == 0) {
                log_error(vdrive_command_log, "B-R/W invalid parameter C:%i D:%i T:%i S:%i.",
                          channel, drive, track, sector);
                return CBMDOS_IPE_OK;
            }
            if (!block_channel(vdrive, channel)) {
                return CBMDOS_IPE_NO_CHANNEL;
            }
            if (vdrive->image == nullptr) {
                return CBMDOS_IPE_NOT_READY;
            }
            bufferinfo_t *p = &vdrive->buffers[channel];
            if (command == 'R' || command == 0xd2) {
                int r = disk_image_read_sector(vdrive->image, p->buffer, (unsigned int)track,
                                               (unsigned int)sector);
                // A negative result means the image could not be read. An illegal position is
                // passed on with the buffer pointer unchanged; other positive codes fall through,
                // so the pointer is set and the code still becomes the status.
                if (r < 0 || r == CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR) {
                    return r < 0 ? CBMDOS_IPE_NOT_READY : r;
                }
                if (command == 'R') {
                    // Byte 0 holds the block's count, which 'W' stores below, so the data starts
                    // at byte 1.
                    p->bufptr = 1;
                    p->length = (unsigned int)p->buffer[0] + 1;
                } else {
                    // 0xd2 treats the block as 256 plain bytes, with byte 0 as data.
                    p->bufptr = 0;
                }
                return r;
            }
            if (vdrive->image->read_only) {
                return CBMDOS_IPE_WRITE_PROTECT_ON;
            }
            if (command == 'W') {
                unsigned int pos = p->bufptr & 0xff;
                // Stores the position of the last byte written: with the pointer at 11, bytes 1 to
                // 10 are filled and byte 0 becomes 10. The smallest value stored is 1. It has to
                // be set before the sector is written.
                p->buffer[0] = (BYTE)(pos > 1 ? pos - 1 : 1);
            }
            if (disk_image_write_sector(vdrive->image, p->buffer, (unsigned int)track,
                                        (unsigned int)sector) < 0) {
                return CBMDOS_IPE_NOT_READY;
            }
            // Same starting points as after a read: past the count byte for 'W', at byte 0 for
            // 0xd7.
            p->bufptr = command == 'W' ? 1 : 0;
            return CBMDOS_IPE_OK;
        }
        default:
            return CBMDOS_IPE_SYNTAX;
    }
}

/* ------------------------------------------------------------------------ */

/* The drive model whose DOS a disk format belongs to. */
static unsigned int rom_type_of_format(unsigned int format)
{
    switch (format) {
        case VDRIVE_FORMAT_1571: return 1571;
        case VDRIVE_FORMAT_1581: return 1581;
        case VDRIVE_FORMAT_8050:
        case VDRIVE_FORMAT_8250: return 1001;
        case VDRIVE_FORMAT_2040: return 2040;
        default: return 1541;
    }
}

// Collects the bytes in mem_buf and returns CBMDOS_IPE_MEMORY_READ. The data reaches the reader
// when vdrive_command_execute hands that status to vdrive_command_set_error, which copies mem_buf
// into buffer 15. The vdrive owns mem_buf until the next call frees it.
int vdrive_command_memory_read(vdrive_t *vdrive, const BYTE *buf, WORD addr,
                               unsigned int length)
{
    (void)buf;
    // Counts outside 1 to 128 become 128, so 200 reads 128 bytes.
    if (length == 0 || length > 128) {
        length = 128;
    }
    lib_free(vdrive->mem_buf);
    vdrive->mem_buf = (BYTE *)lib_malloc(length);
    unsigned int type = rom_type_of_format(vdrive->image_format);
    for (unsigned int i = 0; i < length; i++) {
        // The cast wraps at the top of the address space: four bytes from 0xfffe come from 0xfffe,
        // 0xffff, 0x0000 and 0x0001, and the last two read as 0.
        WORD a = (WORD)(addr + i);
        /* No drive RAM here: it reads as 0; the DOS ROM as loaded, else $55. */
        BYTE b = 0;
        if (a >= 0x8000 && machine_drive_rom_read(type, a, &b) < 0) {
            b = 0x55;
        }
        vdrive->mem_buf[i] = b;
    }
    vdrive->mem_length = length;
    return CBMDOS_IPE_MEMORY_READ;
}

int vdrive_command_initialize(vdrive_t *vdrive)
{
    // Also runs without an image, in which case closing the channels is all that happens and the
    // result is still OK.
    vdrive_close_all_channels(vdrive);
    if (vdrive->image != nullptr) {
        vdrive_bam_read_bam(vdrive);
    }
    return CBMDOS_IPE_OK;
}

bool vdrive_bam_is_free(vdrive_t *vdrive, unsigned int track, unsigned int sector);

// Rebuilds the BAM from what is reachable: first each sector is marked free, then the system
// sectors and the chains of every closed file are allocated again. Work is done on vdrive->bam in
// memory, and the image's BAM is written at the very end. Open channels are closed by the
// initialize step.
int vdrive_command_validate(vdrive_t *vdrive)
{
    vdrive_command_initialize(vdrive);
    if (vdrive->image == nullptr) {
        return CBMDOS_IPE_NOT_READY;
    }
    if (vdrive->image->read_only) {
        return CBMDOS_IPE_WRITE_PROTECT_ON;
    }
    // Taken after initialize has reloaded the BAM, so it matches the image. It is copied back when
    // a chain is bad or a directory sector cannot be written.
    BYTE oldbam[VDRIVE_BAM_SIZE];
    memcpy(oldbam, vdrive->bam, VDRIVE_BAM_SIZE);
    vdrive_bam_clear_all(vdrive->image_format, vdrive->bam);
    for (unsigned int t = 1; t <= vdrive->num_tracks; t++) {
        // Tracks count from 1 and sectors from 0. The sector count differs by track, so it is
        // asked for each time, and positions past a track's end are not freed.
        int max = vdrive_get_max_sectors(vdrive->image_format, t);
        for (int s = 0; s < max; s++) {
            vdrive_bam_free_sector(vdrive->image_format, vdrive->bam, t, (unsigned int)s);
        }
    }
    // Follows the links from the first BAM sector, which also covers the directory sectors linked
    // behind it.
    int status = vdrive_bam_allocate_chain(vdrive, vdrive->Bam_Track, vdrive->Bam_Sector);
    if (status != 0) {
        memcpy(vdrive->bam, oldbam, VDRIVE_BAM_SIZE);
        return status;
    }
    // Track 53 holds the BAM of the second side. No chain leads there, so the whole track is
    // reserved by hand.
    if (vdrive->image_format == VDRIVE_FORMAT_1571) {
        for (int s = 0; s < vdrive_get_max_sectors(VDRIVE_FORMAT_1571, 53); s++) {
            vdrive_bam_allocate_sector(vdrive->image_format, vdrive->bam, 53, (unsigned int)s);
        }
    }
    // The 1581 keeps its BAM in the two sectors after the header, and the header's link skips them
    // to reach the directory. Without this they would be handed out for file data.
    if (vdrive->image_format == VDRIVE_FORMAT_1581) {
        vdrive_bam_allocate_sector(vdrive->image_format, vdrive->bam, vdrive->Bam_Track,
                                   vdrive->Bam_Sector + 1);
        vdrive_bam_allocate_sector(vdrive->image_format, vdrive->bam, vdrive->Bam_Track,
                                   vdrive->Bam_Sector + 2);
    }

    // The pattern "*" with type 0 walks through the directory entries whatever their name.
    vdrive_dir_find_first_slot(vdrive, "*", 1, 0);
    BYTE *entry;
    while ((entry = vdrive_dir_find_next_slot(vdrive)) != nullptr) {
        BYTE type = entry[SLOT_TYPE_OFFSET];
        if (type & CBMDOS_FT_CLOSED) {
            status = vdrive_bam_allocate_chain(vdrive, entry[SLOT_FIRST_TRACK],
                                               entry[SLOT_FIRST_SECTOR]);
            // The second chain holds the side sectors of a relative file. It is followed after the
            // data chain proved good, so the first failure is the one reported.
            if (status == 0) {
                status = vdrive_bam_allocate_chain(vdrive, entry[SLOT_SIDE_TRACK],
                                                   entry[SLOT_SIDE_SECTOR]);
            }
            if (status != 0) {
                memcpy(vdrive->bam, oldbam, VDRIVE_BAM_SIZE);
                return status;
            }
        } else {
            // A file that was not closed properly is dropped: type 0 marks the slot as deleted,
            // and its blocks stay free because its chain is not allocated. Entries are 32 bytes
            // each, so slot 3 starts at byte 96 of the directory sector the search has loaded.
            vdrive->Dir_buffer[vdrive->SlotNumber * 32 + SLOT_TYPE_OFFSET] = 0;
            if (disk_image_write_sector(vdrive->image, vdrive->Dir_buffer, vdrive->Curr_track,
                                        vdrive->Curr_sector) < 0) {
                memcpy(vdrive->bam, oldbam, VDRIVE_BAM_SIZE);
                return CBMDOS_IPE_WRITE_ERROR_VER;
            }
        }
    }
    if (vdrive_bam_write_bam(vdrive) != 0) {
        return CBMDOS_IPE_WRITE_ERROR_VER;
    }
    return CBMDOS_IPE_OK;
}

// Takes "name,id" and writes an empty directory sector and a new BAM. Data sectors are not erased.
// Unlike the other checks, the one for a missing name comes before the image is looked at.
int vdrive_command_format(vdrive_t *vdrive, const char *disk_name)
{
    if (disk_name == nullptr) {
        return CBMDOS_IPE_SYNTAX;
    }
    if (vdrive->image == nullptr) {
        return CBMDOS_IPE_NOT_READY;
    }
    if (vdrive->image->read_only) {
        return CBMDOS_IPE_WRITE_PROTECT_ON;
    }
    // media.fsimage is meaningful just for file-backed images, so the device test must stay first.
    if (vdrive->image->device == DISK_DEVICE_FILE
        && vdrive->image->media.fsimage->fd == nullptr) {
        return CBMDOS_IPE_NOT_READY;
    }
    char name[17];
    BYTE id[3] = {' ', ' ', 0};
    const char *comma = strchr(disk_name, ',');
    // The name ends at the first comma: "GAMES,A1" gives a length of 5 and the id "A1". Longer
    // names are cut to 16 characters, which leaves room in name for the terminator.
    size_t nlen = comma ? (size_t)(comma - disk_name) : strlen(disk_name);
    if (nlen > 16) {
        nlen = 16;
    }
    memcpy(name, disk_name, nlen);
    name[nlen] = 0;
    if (nlen == 0) {
        strcpy(name, " ");
    }
    if (comma != nullptr) {
        // Stopping at the terminator keeps a short id from reading past the string. "GAMES,A"
        // gives "A" and a space; with no comma the id is two spaces.
        for (int i = 0; i < 2 && comma[1 + i] != 0; i++) {
            id[i] = (BYTE)comma[1 + i];
        }
    }
    BYTE dir[256] = {0};
    // The first two bytes are the link: track 0 means no sector follows, and 0xff then marks this
    // last sector as used to its end. The zeros elsewhere make all eight entries free.
    dir[1] = 0xff;
    if (disk_image_write_sector(vdrive->image, dir, vdrive->Dir_Track, vdrive->Dir_Sector) < 0) {
        return CBMDOS_IPE_WRITE_ERROR_VER;
    }
    vdrive_bam_create_empty_bam(vdrive, name, id);
    // The new BAM must be on the image before validate runs, because validate starts by reading
    // the BAM back and would otherwise lose this one.
    if (vdrive_bam_write_bam(vdrive) != 0) {
        return CBMDOS_IPE_WRITE_ERROR_VER;
    }
    // Validate allocates the BAM and directory sectors and writes the BAM a second time. Its
    // status is the result of the format.
    return vdrive_command_validate(vdrive);
}

/* ------------------------------------------------------------------------ */

static BYTE *find_file(vdrive_t *vdrive, const char *name, unsigned int len, unsigned int type)
{
    // Starts a new search from the top of the directory. On success the search state (Dir_buffer,
    // SlotNumber, Curr_track, Curr_sector) describes the entry found, which command_rename relies
    // on.
    vdrive_dir_find_first_slot(vdrive, name, (int)len, type);
    if (len == 0) {
        // An empty name is set up by hand as a field of 0xa0, the padding of stored names. This
        // has to follow the call above, which prepares the search.
        memset(vdrive->find_nslot, 0xa0, CBMDOS_SLOT_NAME_LENGTH);
        vdrive->find_length = 0;
    }
    BYTE *slot;
    do {
        // The low three bits are the file type; the mask removes flags such as the closed bit.
        // Deleted entries are passed over.
        slot = vdrive_dir_find_next_slot(vdrive);
    } while (slot != nullptr && (slot[SLOT_TYPE_OFFSET] & 7) == CBMDOS_FT_DEL);
    return slot;
}

static int command_rename(vdrive_t *vdrive, const char *cmd)
{
    // The new name comes first: "R0:NEW=OLD" gives dest "NEW" and src "OLD". The '=' is looked for
    // after the colon.
    const char *colon = strchr(cmd, ':');
    const char *eq = colon ? strchr(colon, '=') : nullptr;
    if (colon == nullptr || eq == nullptr) {
        return CBMDOS_IPE_INVAL;
    }
    cbmdos_cmd_parse_t dest{}, src{};
    dest.cmd = (const BYTE *)(colon + 1);
    dest.cmdlength = (unsigned int)(eq - colon - 1);
    dest.secondary = 0;
    src.cmd = (const BYTE *)(eq + 1);
    src.cmdlength = (unsigned int)strlen(eq + 1);
    src.secondary = 0;
    // From here each outcome is kept in rc and runs to the end, so that both parsed names are
    // freed on one path.
    int rc = CBMDOS_IPE_OK;
    if (cbmdos_command_parse(&dest) != 0 || cbmdos_command_parse(&src) != 0) {
        rc = CBMDOS_IPE_INVAL;
    } else if (vdrive->image == nullptr) {
        rc = CBMDOS_IPE_NOT_READY;
    } else if (vdrive->image->read_only) {
        rc = CBMDOS_IPE_WRITE_PROTECT_ON;
    } else if (find_file(vdrive, dest.parsecmd, dest.parselength, 0) != nullptr) {
        rc = CBMDOS_IPE_FILE_EXISTS;
    } else if (find_file(vdrive, src.parsecmd, src.parselength, 0) == nullptr) {
        rc = CBMDOS_IPE_NOT_FOUND;
    } else {
        // The search for the old name has to be the last one made, since this address and the
        // sector written below come from its state. Searching for the new name afterwards would
        // change the wrong entry.
        BYTE *e = vdrive->Dir_buffer + vdrive->SlotNumber * 32;
        // Filling the field first removes the old name and pads the new one: "NEW" is followed by
        // 13 bytes of 0xa0.
        memset(e + SLOT_NAME_OFFSET, 0xa0, 16);
        unsigned int n = dest.parselength > 16 ? 16 : dest.parselength;
        memcpy(e + SLOT_NAME_OFFSET, dest.parsecmd, n);
        if (dest.filetype != 0) {
            // A type given with the new name replaces the low three bits and keeps the flags: 0x82
            // with type 1 becomes 0x81. Type 0 means that none was given.
            e[SLOT_TYPE_OFFSET] = (BYTE)((e[SLOT_TYPE_OFFSET] & ~7) | dest.filetype);
        }
        if (disk_image_write_sector(vdrive->image, vdrive->Dir_buffer, vdrive->Curr_track,
                                    vdrive->Curr_sector) < 0) {
            rc = CBMDOS_IPE_WRITE_ERROR_VER;
        }
    }
    lib_free(dest.parsecmd);
    lib_free(src.parsecmd);
    return rc;
}

static int command_scratch(vdrive_t *vdrive, const char *cmd)
{
    const char *colon = strchr(cmd, ':');
    // Without a colon the pattern starts right after the command letter.
    const char *arg = colon ? colon + 1 : cmd + 1;
    cbmdos_cmd_parse_t p{};
    p.cmd = (const BYTE *)arg;
    p.cmdlength = (unsigned int)strlen(arg);
    p.secondary = 0;
    if (cbmdos_command_parse(&p) != 0) {
        lib_free(p.parsecmd);
        return CBMDOS_IPE_NO_NAME;
    }
    if (vdrive->image == nullptr) {
        lib_free(p.parsecmd);
        return CBMDOS_IPE_NOT_READY;
    }
    if (vdrive->image->read_only) {
        lib_free(p.parsecmd);
        return CBMDOS_IPE_WRITE_PROTECT_ON;
    }
    vdrive->deleted_files = 0;
    BYTE *slot;
    unsigned int guard = 0;
    // Each round searches again from the top, and entries already removed are skipped as deleted.
    // The guard ends the loop if an entry cannot be removed and keeps being found.
    while (guard++ < VDRIVE_CHAIN_LIMIT
           && (slot = find_file(vdrive, p.parsecmd, p.parselength, 0)) != nullptr) {
        BYTE copy[32];
        // The removal works on a copy, so it does not depend on the search's own storage staying
        // unchanged.
        memcpy(copy, slot, 32);
        vdrive_dir_remove_slot(vdrive, copy);
        vdrive->deleted_files++;
    }
    lib_free(p.parsecmd);
    if (vdrive->deleted_files > 0) {
        // The count travels in the track field. vdrive_command_execute would pass 0 there, so it
        // leaves this status, and the not-found one below, alone.
        vdrive_command_set_error(vdrive, CBMDOS_IPE_DELETED, vdrive->deleted_files, 0);
        return CBMDOS_IPE_DELETED;
    }
    vdrive_command_set_error(vdrive, CBMDOS_IPE_NOT_FOUND, 1, 0);
    return CBMDOS_IPE_NOT_FOUND;
}

static int command_copy(vdrive_t *vdrive, const char *cmd)
{
    // Handles "C0:NEW=0:A,0:B" by appending the sources in order. The target is opened for writing
    // on channel 1 and each source for reading on channel 0, so both channels are taken over while
    // the copy runs.
    const char *colon = strchr(cmd, ':');
    const char *eq = colon ? strchr(colon, '=') : nullptr;
    if (colon == nullptr || eq == nullptr) {
        return CBMDOS_IPE_INVAL;
    }
    std::string dest(colon + 1, eq);
    if (vdrive_iec_open(vdrive, (const BYTE *)dest.c_str(), (unsigned int)dest.size(), 1,
                        nullptr) != SERIAL_OK) {
        return CBMDOS_IPE_FILE_EXISTS;
    }
    std::string sources(eq + 1);
    size_t start = 0;
    // For "A,B" the first pass takes "A" and moves start to 2; the second finds no comma, takes
    // "B" and leaves the loop. An empty list still makes one pass, with an empty name.
    while (start <= sources.size()) {
        size_t comma = sources.find(',', start);
        std::string src = sources.substr(start, comma == std::string::npos ? std::string::npos
                                                                            : comma - start);
        size_t c = src.find(':');
        if (c != std::string::npos) {
            // Drops a drive prefix, so "0:A" becomes "A".
            src = src.substr(c + 1);
        }
        if (vdrive_iec_open(vdrive, (const BYTE *)src.c_str(), (unsigned int)src.size(), 0,
                            nullptr) != SERIAL_OK) {
            // The target must be closed on this path too, or channel 1 would stay open.
            vdrive_iec_close(vdrive, 1);
            return CBMDOS_IPE_NOT_FOUND;
        }
        for (;;) {
            BYTE b;
            int st = vdrive_iec_read(vdrive, &b, 0);
            if (st == SERIAL_ERROR) {
                break;
            }
            if (vdrive_iec_write(vdrive, b, 1) != SERIAL_OK) {
                vdrive_iec_close(vdrive, 0);
                vdrive_iec_close(vdrive, 1);
                return CBMDOS_IPE_DISK_FULL;
            }
            // SERIAL_EOF arrives together with the last byte, so it is tested after the write.
            // Testing it earlier would lose that byte. SERIAL_ERROR delivers no byte and ends the
            // loop above.
            if (st == SERIAL_EOF) {
                break;
            }
        }
        vdrive_iec_close(vdrive, 0);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    vdrive_iec_close(vdrive, 1);
    return CBMDOS_IPE_OK;
}

// Entry point for text sent to the command channel. The first letter picks the command, and the
// status it returns is turned into the message at the end. An empty command leaves the present
// message as it is.
int vdrive_command_execute(vdrive_t *vdrive, const BYTE *buf, unsigned int length)
{
    if (length == 0) {
        return CBMDOS_IPE_OK;
    }
    if (length > 128) {
        vdrive_command_set_error(vdrive, CBMDOS_IPE_LONG_LINE, 0, 0);
        return CBMDOS_IPE_LONG_LINE;
    }
    char cmd[130];
    memcpy(cmd, buf, length);
    if (cmd[length - 1] == '\r') {
        length--;
    }
    // The terminator is needed by the string searches. Commands with binary arguments can contain
    // zero bytes, so the 'M' and 'P' cases go by length instead.
    cmd[length] = 0;
    char *colon = strchr(cmd, ':');
    char *minus = strchr(cmd, '-');

    int status = CBMDOS_IPE_SYNTAX;
    switch (cmd[0]) {
        case 'B':
            if (minus == nullptr) {
                status = CBMDOS_IPE_SYNTAX;
                break;
            }
            // strchr also finds the terminating zero of its string, so a command ending in '-'
            // needs the separate test.
            if (strchr("AFPRW", minus[1]) == nullptr || minus[1] == 0) {
                status = CBMDOS_IPE_SYNTAX;
                break;
            }
            // Without a colon the numbers start after three characters, as in "B-P 2 5". If
            // nothing follows, the pointer goes to the terminator and the parser sees an empty
            // string.
            status = vdrive_command_block(vdrive, (unsigned char)minus[1],
                                          colon ? colon + 1 : (length > 3 ? cmd + 3 : cmd + length));
            break;
        case 'U': {
            if (length < 2) {
                status = CBMDOS_IPE_SYNTAX;
                break;
            }
            // Digits and letters fold to the same number: '1' (0x31) and 'A' (0x41) both give 0,
            // '9' and 'I' give 8, ':' and 'J' give 9, and '0' gives 15.
            unsigned int u = ((unsigned int)(unsigned char)cmd[1] - 1) & 0x0f;
            char *args = colon ? colon + 1 : (length > 2 ? cmd + 2 : cmd + length);
            switch (u) {
                case 0: status = vdrive_command_block(vdrive, 0xd2, args); break;
                case 1: status = vdrive_command_block(vdrive, 0xd7, args); break;
                case 15: status = CBMDOS_IPE_OK; break;
                case 8:
                    // "UI+" and "UI-" select the bus speed on a real drive. They are accepted here
                    // and change nothing.
                    if (cmd[2] == '+' || cmd[2] == '-') {
                        status = CBMDOS_IPE_OK;
                    } else {
                        vdrive_close_all_channels(vdrive);
                        status = CBMDOS_IPE_DOS_VERSION;
                    }
                    break;
                case 9:
                    vdrive_close_all_channels(vdrive);
                    status = CBMDOS_IPE_DOS_VERSION;
                    break;
                default: status = CBMDOS_IPE_NOT_READY; break;
            }
            break;
        }
        case 'M':
            if (length >= 5 && cmd[1] == '-' && cmd[2] == 'R') {
                // The address is sent low byte first: 0x00, 0xc0 means 0xc000. The BYTE casts stop
                // a signed char from spreading its sign bit into the high byte.
                WORD addr = (WORD)((BYTE)cmd[3] | ((BYTE)cmd[4] << 8));
                unsigned int count = length >= 6 ? (BYTE)cmd[5] : 0;
                status = vdrive_command_memory_read(vdrive, (const BYTE *)cmd, addr, count);
            } else {
                status = CBMDOS_IPE_INVAL;
            }
            break;
        case 'C':
            status = command_copy(vdrive, cmd);
            break;
        case 'R':
            status = command_rename(vdrive, cmd);
            break;
        case 'S':
            status = command_scratch(vdrive, cmd);
            break;
        case 'I':
            status = vdrive_command_initialize(vdrive);
            break;
        case 'N':
            if (colon == nullptr) {
                status = CBMDOS_IPE_INVAL;
            } else {
                status = vdrive_command_format(vdrive, colon + 1);
            }
            break;
        case 'V':
            status = vdrive_command_validate(vdrive);
            break;
        case 'P':
            if (length < 3) {
                status = CBMDOS_IPE_NO_CHANNEL;
            } else {
                // The mask accepts the channel with or without the usual offset of 96: 0x62 and 2
                // both mean channel 2.
                unsigned int ch = (BYTE)cmd[1] & 0x0f;
                unsigned int rlo = (BYTE)cmd[2];
                // The record number is split into low and high bytes: 0x2c, 0x01 is record 300. A
                // missing high byte counts as 0 and a missing position as 1.
                unsigned int rhi = length > 3 ? (BYTE)cmd[3] : 0;
                unsigned int pos = length > 4 ? (BYTE)cmd[4] : 1;
                if (vdrive->buffers[ch].mode != VDRIVE_CHANNEL_RELATIVE) {
                    status = CBMDOS_IPE_NO_CHANNEL;
                } else {
                    status = vdrive_rel_position(vdrive, ch, rlo, rhi, pos);
                }
            }
            break;
        default:
            status = CBMDOS_IPE_SYNTAX;
            break;
    }
    if (status == CBMDOS_IPE_SYNTAX) {
        log_error(vdrive_command_log, "Wrong command `%s'.", cmd);
    }
    // Scratch has already set its messages with their own numbers. The test on the letter matters
    // because a copy or rename can also return "not found", and that message still has to be set
    // here.
    if (status != CBMDOS_IPE_DELETED && !(status == CBMDOS_IPE_NOT_FOUND && cmd[0] == 'S')) {
        vdrive_command_set_error(vdrive, status, 0, 0);
    }
    return status;
}
