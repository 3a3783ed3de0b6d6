// Virtual drive channels: open, close, byte transfer, flush and listen.
#include <cstring>

#include "diskimage/diskimage.h"
#include "lib.h"
#include "vdrive/vdrive-internal.h"
#include "vdrive/vdrive.h"

// Without an image this returns false, so a missing disk is not reported as write protection.
static bool image_read_only(vdrive_t *vdrive)
{
    return vdrive->image != nullptr && vdrive->image->read_only;
}

// Returns a channel to the free state, dropping its block buffer and directory entry without
// writing either. Resetting needsupdate matters: if it stayed set, the next file created on this
// channel would be treated as a replacement and its directory entry would not be written at open.
static void free_channel(bufferinfo_t *p)
{
    lib_free(p->buffer);
    p->buffer = nullptr;
    lib_free(p->slot);
    p->slot = nullptr;
    p->mode = VDRIVE_CHANNEL_FREE;
    p->needsupdate = 0;
}

/* A failed block read leaves the block's DOS error on the command channel,
   as the drive reports it; a failed host read counts as no disk. */
static void report_read_error(vdrive_t *vdrive, int rc, unsigned int track, unsigned int sector)
{
    vdrive_command_set_error(vdrive, rc > 0 ? rc : CBMDOS_IPE_NOT_READY, track, sector);
}

// Starts sequential reading by loading the first block of a chain. It does not set readmode, which
// vdrive_iec_read checks, so the caller has to. On failure the channel is free again and the drive
// error is set.
static int open_chain_for_read(vdrive_t *vdrive, bufferinfo_t *p, unsigned int track,
                               unsigned int sector)
{
    p->mode = VDRIVE_CHANNEL_SEQUENTIAL;
    p->bufptr = 2;
    lib_free(p->buffer);
    p->buffer = (BYTE *)lib_malloc(256);
    p->track = track;
    p->sector = sector;
    p->length = 0;
    // For sequential reading this field counts the blocks followed, which lets vdrive_iec_read
    // give up on an endless chain.
    p->record = 0;
    int rc = disk_image_read_sector(vdrive->image, p->buffer, track, sector);
    if (rc != 0) {
        free_channel(p);
        report_read_error(vdrive, rc, track, sector);
        return SERIAL_ERROR;
    }
    vdrive_set_last_read(track, sector, p->buffer);
    return SERIAL_OK;
}

// Writes the channel's copy of its directory entry back to the place noted by vdrive_iec_open. The
// block is read afresh, because Dir_buffer may have been moved on by other searches and other
// entries in the block may have changed since. Requires a non-null slot; returns -1 if the read or
// the write fails.
int vdrive_iec_update_dirent(vdrive_t *vdrive, unsigned int channel)
{
    bufferinfo_t *p = &vdrive->buffers[channel];
    BYTE block[256];
    if (disk_image_read_sector(vdrive->image, block, p->dir_track, p->dir_sector) != 0) {
        return -1;
    }
    // The first two bytes of an entry are left alone: in entry 0 they are the link to the next
    // directory block, and overwriting them would cut the directory short.
    memcpy(block + p->dir_slot * 32 + 2, p->slot + 2, 30);
    if (disk_image_write_sector(vdrive->image, block, p->dir_track, p->dir_sector) != 0) {
        return -1;
    }
    return 0;
}

// Opens a channel according to the first character of the name: "#" gives a memory buffer, "$" the
// directory, and other names a file. On the command channel the name is itself the command text.
// Failures set the drive error in most cases and return a serial status. When cmd_parse_ext is
// given, it replaces parsing of the name, but the first character of name still selects the kind
// of open.
int vdrive_iec_open(vdrive_t *vdrive, const BYTE *name, unsigned int length,
                    unsigned int secondary, cbmdos_cmd_parse_t *cmd_parse_ext)
{
    bufferinfo_t *p = &vdrive->buffers[secondary & 15];

    // An empty name is accepted only on the command channel, where it switches to reading the
    // status message.
    if (name == nullptr || length == 0 || name[0] == 0) {
        if (p->mode == VDRIVE_CHANNEL_COMMAND) {
            p->readmode = 0;
            return SERIAL_OK;
        }
        return SERIAL_NO_NAME;
    }
    // Without a disk, the command channel and "#" buffers still work, as neither needs a
    // directory.
    if (vdrive->image == nullptr && p->mode != VDRIVE_CHANNEL_COMMAND && secondary != 15
        && name[0] != '#') {
        vdrive_command_set_error(vdrive, CBMDOS_IPE_NOT_READY, 18, 0);
        log_message(vdrive_log, "Drive not ready.");
        return SERIAL_ERROR;
    }
    if (p->mode == VDRIVE_CHANNEL_COMMAND) {
        int status = SERIAL_OK;
        // The bytes are only collected here; vdrive_iec_flush executes them. Once the buffer is
        // full each further byte fails, so the status of the last byte also tells of an overlong
        // command.
        for (unsigned int i = 0; i < length; i++) {
            status = vdrive_iec_write(vdrive, name[i], 15);
        }
        p->readmode = 1;
        return status;
    }

    vdrive_command_set_error(vdrive, CBMDOS_IPE_OK, 0, 0);
    // A channel in use is refused and not closed implicitly, so the file open on it keeps its
    // state.
    if (p->mode != VDRIVE_CHANNEL_FREE) {
        vdrive_command_set_error(vdrive, CBMDOS_IPE_NO_CHANNEL, 0, 0);
        return SERIAL_ERROR;
    }

    cbmdos_cmd_parse_t cmd_parse{};
    if (cmd_parse_ext != nullptr) {
        cmd_parse = *cmd_parse_ext;
        // The text is duplicated because this function shortens it and frees it at the end, while
        // the caller keeps its own.
        cmd_parse.parsecmd = lib_stralloc(cmd_parse_ext->parsecmd);
        cmd_parse.parselength = (unsigned int)strlen(cmd_parse.parsecmd);
    } else {
        cmd_parse.cmd = name;
        cmd_parse.cmdlength = length;
        cmd_parse.secondary = secondary;
        if (cbmdos_command_parse(&cmd_parse) != CBMDOS_IPE_OK) {
            lib_free(cmd_parse.parsecmd);
            return SERIAL_ERROR;
        }
    }
    // Directory names hold 16 characters. The text is longer than that here, so index 16 lies
    // inside it.
    if (cmd_parse.parselength > 16) {
        cmd_parse.parselength = 16;
        cmd_parse.parsecmd[16] = 0;
    }

    int status = SERIAL_OK;
    if (name[0] == '#') {
        p->mode = VDRIVE_CHANNEL_MEMORY;
        lib_free(p->buffer);
        p->buffer = (BYTE *)lib_malloc(256);
        p->length = 256;
        // Access to a memory buffer starts at byte 1, not at byte 0.
        p->bufptr = 1;
        goto out;
    }
    if (name[0] == '$') {
        // Only secondary address 0 gets the readable listing. Other addresses read the raw blocks,
        // starting at sector 0 of the directory track, like a sequential file.
        if (secondary == 0) {
            p->mode = VDRIVE_CHANNEL_DIRECTORY;
            lib_free(p->buffer);
            p->buffer = (BYTE *)lib_malloc(VDRIVE_DIR_LISTING_SIZE);
            int len = vdrive_dir_create_directory(vdrive, cmd_parse.parsecmd,
                                                  (int)cmd_parse.parselength, 0, p->buffer);
            if (len < 0) {
                free_channel(p);
                vdrive_command_set_error(vdrive, CBMDOS_IPE_NOT_FOUND, 0, 0);
                status = SERIAL_ERROR;
                goto out;
            }
            p->length = (unsigned int)len;
            p->bufptr = 0;
            goto out;
        }
        status = open_chain_for_read(vdrive, p, vdrive->Dir_Track, 0);
        p->readmode = CBMDOS_FAM_READ;
        goto out;
    }

    {
        // A write looks for the name under every type, so a PRG called "A" also blocks the
        // creation of a SEQ called "A". Reads and appends keep the requested type.
        unsigned int type = cmd_parse.readmode == CBMDOS_FAM_WRITE ? 0 : cmd_parse.filetype;
        vdrive_dir_find_first_slot(vdrive, cmd_parse.parsecmd, (int)cmd_parse.parselength,
                                   type);
        // A zero length leaves the pattern of the previous search in place, so it is replaced by
        // pure padding, which stands for an empty name.
        if (cmd_parse.parselength == 0) {
            memset(vdrive->find_nslot, 0xa0, CBMDOS_SLOT_NAME_LENGTH);
            vdrive->find_length = 0;
        }
        BYTE *slot;
        // DEL entries count as no file. The result is a static copy that the next search
        // overwrites, which is why the branches below copy it into p->slot before keeping it.
        do {
            slot = vdrive_dir_find_next_slot(vdrive);
        } while (slot != nullptr && (slot[SLOT_TYPE_OFFSET] & 7) == CBMDOS_FT_DEL);

        p->readmode = cmd_parse.readmode;
        lib_free(p->slot);
        p->slot = nullptr;

        // A relative file is recognised by the request or by the entry found, so an existing one
        // opens correctly even when no type was given.
        if (cmd_parse.filetype == CBMDOS_FT_REL
            || (slot != nullptr && (slot[SLOT_TYPE_OFFSET] & 7) == CBMDOS_FT_REL)) {
            if (slot != nullptr) {
                p->slot = (BYTE *)lib_malloc(32);
                memcpy(p->slot, slot, 32);
                // A record length of 0 means that none was requested, and the one in the entry is
                // accepted. Any other value has to equal it.
                if (cmd_parse.recordlength != 0
                    && cmd_parse.recordlength != slot[SLOT_RECORD_LENGTH]) {
                    lib_free(p->slot);
                    p->slot = nullptr;
                    vdrive_command_set_error(vdrive, CBMDOS_IPE_NO_RECORD, 0, 0);
                    status = SERIAL_ERROR;
                    goto out;
                }
            }
            status = vdrive_rel_open(vdrive, secondary, &cmd_parse, name);
            goto out;
        }

        if (cmd_parse.readmode != CBMDOS_FAM_READ) {
            if (image_read_only(vdrive)) {
                vdrive_command_set_error(vdrive, CBMDOS_IPE_WRITE_PROTECT_ON, 0, 0);
                status = SERIAL_ERROR;
                goto out;
            }
            if (slot == nullptr) {
                vdrive_dir_create_slot(p, cmd_parse.parsecmd, (int)cmd_parse.parselength,
                                       (int)cmd_parse.filetype);
                // A negative length searches for a free entry and extends the directory when all
                // are taken. The returned pointer is only tested: the entry is later filled
                // through Dir_buffer and SlotNumber, which this search leaves pointing at it.
                vdrive_dir_find_first_slot(vdrive, nullptr, -1, 0);
                BYTE *e = vdrive_dir_find_next_slot(vdrive);
                if (e == nullptr) {
                    free_channel(p);
                    vdrive_command_set_error(vdrive, CBMDOS_IPE_DISK_FULL, 0, 0);
                    status = SERIAL_ERROR;
                    goto out;
                }
                // Track 0 means that no block is allocated yet. vdrive_iec_write_sequential takes
                // the first one when a block has to be written.
                p->track = 0;
                p->sector = 0;
            } else if (name[0] == '@') {
                lib_free(p->buffer);
                p->buffer = (BYTE *)lib_malloc(256);
                p->bufptr = 2;
                p->mode = VDRIVE_CHANNEL_SEQUENTIAL;
                p->slot = (BYTE *)lib_malloc(32);
                memcpy(p->slot, slot, 32);
                p->track = 0;
                p->sector = 0;
                p->needsupdate = 1;
            } else if (cmd_parse.readmode != CBMDOS_FAM_APPEND) {
                vdrive_iec_close(vdrive, secondary);
                vdrive_command_set_error(vdrive, CBMDOS_IPE_FILE_EXISTS, 0, 0);
                status = SERIAL_ERROR;
                goto out;
            } else {
                p->mode = VDRIVE_CHANNEL_SEQUENTIAL;
                p->slot = (BYTE *)lib_malloc(32);
                memcpy(p->slot, slot, 32);
                // The file counts as open on disk until vdrive_iec_close sets the flag again; a
                // listing shows it with an asterisk meanwhile.
                p->slot[SLOT_TYPE_OFFSET] &= (BYTE)~CBMDOS_FT_CLOSED;
                lib_free(p->buffer);
                p->buffer = (BYTE *)lib_malloc(256);
                unsigned int t = slot[SLOT_FIRST_TRACK];
                unsigned int s = slot[SLOT_FIRST_SECTOR];
                // The count starts one below zero so that it ends one short of the chain length,
                // because the last block is written again and counted then. For three blocks it
                // runs 0xffff, 0, 1, 2, and the final write makes it 3.
                unsigned int count = 0xffff;
                p->track = 0;
                p->sector = 0;
                p->bufptr = 2;
                if (t == 0) {
                    count = 0;
                }
                // Walks to the last block, whose link track is 0, and leaves its contents in
                // p->buffer for further data. The limit turns a looping chain into an error.
                for (unsigned int n = 0; t != 0; n++) {
                    if (n >= VDRIVE_CHAIN_LIMIT
                        || disk_image_read_sector(vdrive->image, p->buffer, t, s) != 0) {
                        free_channel(p);
                        vdrive_command_set_error(vdrive, CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR,
                                                 t, s);
                        status = SERIAL_ERROR;
                        goto out;
                    }
                    count = (count + 1) & 0xffff;
                    p->track = t;
                    p->sector = s;
                    t = p->buffer[0];
                    s = p->buffer[1];
                }
                if (p->track != 0) {
                    // Byte 1 of the last block is the index of its last data byte, so 100
                    // continues at 101. A full block gives 256, which makes the next write link a
                    // new block first. Values below 2 would fall on the link bytes and are raised.
                    p->bufptr = (unsigned int)p->buffer[1] + 1;
                    if (p->bufptr < 2) {
                        p->bufptr = 2;
                    }
                } else {
                    memset(p->buffer, 0, 256);
                }
                p->slot[SLOT_NR_BLOCKS] = (BYTE)(count & 0xff);
                p->slot[SLOT_NR_BLOCKS + 1] = (BYTE)(count >> 8);
            }
            // New and appended files get their entry on disk now. For a replacement it is left
            // untouched, so the old file stays reachable until close.
            if (!(p->needsupdate & 1)) {
                if (slot == nullptr) {
                    /* the free entry found lies in Dir_buffer */
                    memcpy(vdrive->Dir_buffer + vdrive->SlotNumber * 32 + 2, p->slot + 2, 30);
                    disk_image_write_sector(vdrive->image, vdrive->Dir_buffer,
                                            vdrive->Curr_track, vdrive->Curr_sector);
                } else {
                    memcpy(vdrive->Dir_buffer + vdrive->SlotNumber * 32 + 2, p->slot + 2, 30);
                    disk_image_write_sector(vdrive->image, vdrive->Dir_buffer,
                                            vdrive->Curr_track, vdrive->Curr_sector);
                }
            }
            // The position is noted for vdrive_iec_update_dirent, since later searches move
            // Curr_track, Curr_sector and SlotNumber elsewhere.
            p->dir_track = (BYTE)vdrive->Curr_track;
            p->dir_sector = (BYTE)vdrive->Curr_sector;
            p->dir_slot = (BYTE)vdrive->SlotNumber;
            goto out;
        }

        if (slot == nullptr) {
            vdrive_iec_close(vdrive, secondary);
            vdrive_command_set_error(vdrive, CBMDOS_IPE_NOT_FOUND, 0, 0);
            status = SERIAL_ERROR;
            goto out;
        }
        status = open_chain_for_read(vdrive, p, slot[SLOT_FIRST_TRACK], slot[SLOT_FIRST_SECTOR]);
    }

out:
    lib_free(cmd_parse.parsecmd);
    return status;
}

// Writes the channel's buffer as one block and adds it to the block count in the slot. A length of
// 512 means a full block with more to follow, which is linked to a newly allocated one. Any other
// length is the end index of the data and makes this the last block. Returns -1 when the disk is
// full or the write fails.
int vdrive_iec_write_sequential(vdrive_t *vdrive, bufferinfo_t *bi, int length)
{
    BYTE *slot = bi->slot;
    if (bi->track == 0) {
        unsigned int t, s;
        if (vdrive_bam_alloc_first_free_sector(vdrive, vdrive->bam, &t, &s) < 0) {
            vdrive_command_set_error(vdrive, CBMDOS_IPE_DISK_FULL, 0, 0);
            return -1;
        }
        bi->track = t;
        bi->sector = s;
        // For a replacement the first-block fields still name the old chain, which
        // vdrive_iec_close has to free, so the new start is kept apart.
        if (bi->needsupdate & 1) {
            slot[SLOT_REPLACE_TRACK] = (BYTE)t;
            slot[SLOT_REPLACE_SECTOR] = (BYTE)s;
        } else {
            slot[SLOT_FIRST_TRACK] = (BYTE)t;
            slot[SLOT_FIRST_SECTOR] = (BYTE)s;
        }
        // The count restarts with a new chain. An appended file that already has blocks skips this
        // and continues from the count set at open.
        slot[SLOT_NR_BLOCKS] = 0;
        slot[SLOT_NR_BLOCKS + 1] = 0;
    }
    int rc = 0;
    if (length == 512) {
        unsigned int t = bi->track, s = bi->sector;
        // The next block must be allocated before this one is written, because its address goes
        // into the link. If none is left, the buffer stays as it is and vdrive_iec_close can still
        // write it as the last block.
        if (vdrive_bam_alloc_next_free_sector(vdrive, vdrive->bam, &t, &s) < 0) {
            vdrive_command_set_error(vdrive, CBMDOS_IPE_DISK_FULL, 0, 0);
            return -1;
        }
        bi->buffer[0] = (BYTE)t;
        bi->buffer[1] = (BYTE)s;
        rc = disk_image_write_sector(vdrive->image, bi->buffer, bi->track, bi->sector);
        if (rc < 0) {
            vdrive_command_set_error(vdrive, CBMDOS_IPE_WRITE_ERROR_VER, bi->track, bi->sector);
        }
        bi->track = t;
        bi->sector = s;
    } else {
        // Link track 0 marks the last block. Ten data bytes end at length 12, so byte 1 becomes
        // 11; an empty block gives 1.
        bi->buffer[0] = 0;
        bi->buffer[1] = (BYTE)(length - 1);
        rc = disk_image_write_sector(vdrive->image, bi->buffer, bi->track, bi->sector);
    }
    unsigned int blocks = slot[SLOT_NR_BLOCKS] | (slot[SLOT_NR_BLOCKS + 1] << 8);
    blocks++;
    slot[SLOT_NR_BLOCKS] = (BYTE)(blocks & 0xff);
    slot[SLOT_NR_BLOCKS + 1] = (BYTE)(blocks >> 8);
    if (rc < 0) {
        vdrive_command_set_error(vdrive, CBMDOS_IPE_WRITE_ERROR_VER, bi->track, bi->sector);
        return -1;
    }
    return 0;
}

// Ends use of a channel. For a file being written this is where the data becomes complete: the
// last block, the directory entry and the BAM go to disk here. The command channel stays open and
// only has its status reset.
int vdrive_iec_close(vdrive_t *vdrive, unsigned int secondary)
{
    bufferinfo_t *p = &vdrive->buffers[secondary & 15];
    int status = SERIAL_OK;

    switch (p->mode) {
        case VDRIVE_CHANNEL_FREE:
            break;
        case VDRIVE_CHANNEL_DIRECTORY:
        case VDRIVE_CHANNEL_MEMORY:
            free_channel(p);
            break;
        case VDRIVE_CHANNEL_SEQUENTIAL:
            if (p->readmode == CBMDOS_FAM_WRITE || p->readmode == CBMDOS_FAM_APPEND) {
                if (image_read_only(vdrive)) {
                    vdrive_command_set_error(vdrive, CBMDOS_IPE_WRITE_PROTECT_ON, 0, 0);
                    return SERIAL_ERROR;
                }
                if (p->slot == nullptr) {
                    free_channel(p);
                    break;
                }
                // The last block is written even if no data arrived, so an empty file still
                // occupies one block.
                bool ok = vdrive_iec_write_sequential(vdrive, p, (int)p->bufptr) == 0;
                p->slot[SLOT_TYPE_OFFSET] |= CBMDOS_FT_CLOSED;
                unsigned int old_t = 0, old_s = 0;
                if (p->needsupdate & 1) {
                    // The old start has to be saved before the new chain takes its place in the
                    // slot. If the old file began at 17/0 and the new one at 19/4, the entry then
                    // names 19/4 and the chain from 17/0 is freed below.
                    old_t = p->slot[SLOT_FIRST_TRACK];
                    old_s = p->slot[SLOT_FIRST_SECTOR];
                    p->slot[SLOT_FIRST_TRACK] = p->slot[SLOT_REPLACE_TRACK];
                    p->slot[SLOT_FIRST_SECTOR] = p->slot[SLOT_REPLACE_SECTOR];
                    p->slot[SLOT_REPLACE_TRACK] = 0;
                    p->slot[SLOT_REPLACE_SECTOR] = 0;
                }
                if (vdrive_iec_update_dirent(vdrive, secondary & 15) < 0) {
                    ok = false;
                }
                if ((p->needsupdate & 1) && old_t != 0) {
                    vdrive_dir_free_chain(vdrive, (int)old_t, (int)old_s);
                }
                // This comes after the old chain is freed, so that one write covers both the
                // blocks taken and those given back.
                if (vdrive_bam_write_bam(vdrive) != 0) {
                    ok = false;
                }
                if (!ok) {
                    vdrive_command_set_error(vdrive, CBMDOS_IPE_WRITE_ERROR_VER, 0, 0);
                    status = SERIAL_ERROR;
                }
            }
            free_channel(p);
            break;
        case VDRIVE_CHANNEL_RELATIVE:
            status = vdrive_rel_close(vdrive, secondary);
            break;
        case VDRIVE_CHANNEL_COMMAND:
            vdrive_command_set_error(vdrive, CBMDOS_IPE_OK, 0, 0);
            break;
        default:
            log_error(vdrive_iec_log, "Fatal: unknown floppy-close-mode: %i.", (int)p->mode);
            break;
    }
    return status;
}

// Delivers one byte. SERIAL_EOF accompanies the last valid byte; reading beyond the end of a
// directory or sequential file gives 0xc7 with SERIAL_EOF again.
int vdrive_iec_read(vdrive_t *vdrive, BYTE *data, unsigned int secondary)
{
    bufferinfo_t *p = &vdrive->buffers[secondary & 15];
    int status = SERIAL_OK;

    switch (p->mode) {
        case VDRIVE_CHANNEL_FREE:
            vdrive_command_set_error(vdrive, CBMDOS_IPE_NOT_OPEN, 0, 0);
            return SERIAL_ERROR;
        case VDRIVE_CHANNEL_DIRECTORY:
            if (p->bufptr >= p->length) {
                *data = 0xc7;
                return SERIAL_EOF;
            }
            *data = p->buffer[p->bufptr++];
            if (p->bufptr >= p->length) {
                status = SERIAL_EOF;
            }
            return status;
        case VDRIVE_CHANNEL_SEQUENTIAL:
            if (p->readmode != CBMDOS_FAM_READ) {
                return SERIAL_ERROR;
            }
            // The next block is fetched only when a byte from it is wanted. A block with link
            // track 0 is the last and never triggers this.
            if (p->buffer[0] != 0 && p->bufptr >= 256) {
                unsigned int t = p->buffer[0], s = p->buffer[1];
                /* a chain longer than any disk, or one linking to itself, ends here */
                bool loop = (t == p->track && s == p->sector)
                            || ++p->record >= VDRIVE_CHAIN_LIMIT;
                int rc = loop ? 0 : disk_image_read_sector(vdrive->image, p->buffer, t, s);
                if (rc != 0) {
                    report_read_error(vdrive, rc, t, s);
                }
                if (loop || rc != 0) {
                    // The buffer is turned into an empty last block, so that further reads keep
                    // ending the file and do not follow the bad link again.
                    p->buffer[0] = 0;
                    p->buffer[1] = 1;
                    p->bufptr = 2;
                    *data = 0xc7;
                    return SERIAL_EOF;
                }
                vdrive_set_last_read(t, s, p->buffer);
                p->track = t;
                p->sector = s;
                p->bufptr = 2;
            }
            if (p->buffer[0] == 0) {
                /* last block: byte 1 is the index of its last data byte */
                unsigned int last = p->buffer[1];
                // With byte 1 equal to 11, the data lies at 2 to 11 and the tenth byte carries
                // SERIAL_EOF. A value below 2 means no data. Setting bufptr to 256 keeps it past
                // any possible end.
                if (last < 2 || p->bufptr > last) {
                    p->bufptr = 256;
                    *data = 0xc7;
                    return SERIAL_EOF;
                }
                *data = p->buffer[p->bufptr];
                if (p->bufptr == last) {
                    status = SERIAL_EOF;
                }
                p->bufptr++;
                return status;
            }
            *data = p->buffer[p->bufptr++];
            return SERIAL_OK;
        case VDRIVE_CHANNEL_MEMORY:
            *data = p->buffer[p->bufptr & 0xff];
            p->bufptr++;
            if (p->bufptr >= p->length) {
                p->bufptr = 1;
                status = SERIAL_EOF;
            }
            return status;
        case VDRIVE_CHANNEL_RELATIVE:
            return vdrive_rel_read(vdrive, data, secondary);
        case VDRIVE_CHANNEL_COMMAND:
            // The message was already read to its end, so the status goes back to OK before more
            // is delivered.
            if (p->bufptr > p->length) {
                vdrive_command_set_error(vdrive, CBMDOS_IPE_OK, 0, 0);
            }
            *data = p->buffer[p->bufptr & 0xff];
            // On this channel length is the index of the last message byte, not a count, hence the
            // test for equality before the step.
            if (p->bufptr == p->length) {
                status = SERIAL_EOF;
                vdrive_command_release_error();
            }
            p->bufptr++;
            return status;
        default:
            return SERIAL_ERROR;
    }
}

// Accepts one byte for the channel. File data is gathered in the block buffer and reaches the disk
// when the block overflows or the channel is closed, so a full disk may show only on a later byte.
int vdrive_iec_write(vdrive_t *vdrive, BYTE data, unsigned int secondary)
{
    bufferinfo_t *p = &vdrive->buffers[secondary & 15];

    // The command channel is exempt, so commands can still be sent to a drive with a
    // write-protected disk.
    if (image_read_only(vdrive) && p->mode != VDRIVE_CHANNEL_COMMAND) {
        vdrive_command_set_error(vdrive, CBMDOS_IPE_WRITE_PROTECT_ON, 0, 0);
        return SERIAL_ERROR;
    }
    switch (p->mode) {
        case VDRIVE_CHANNEL_FREE:
            vdrive_command_set_error(vdrive, CBMDOS_IPE_NOT_OPEN, 0, 0);
            return SERIAL_ERROR;
        case VDRIVE_CHANNEL_DIRECTORY:
            vdrive_command_set_error(vdrive, CBMDOS_IPE_NOT_WRITE, 0, 0);
            return SERIAL_ERROR;
        case VDRIVE_CHANNEL_SEQUENTIAL:
            if (p->readmode == CBMDOS_FAM_READ) {
                return SERIAL_ERROR;
            }
            // A full block is written only when another byte arrives, as only then is it certain
            // that a further block is needed. A file of 254 bytes fills indexes 2 to 255 and is
            // finished by close as a single block; the 255th byte causes the link.
            if (p->bufptr > 255) {
                if (vdrive_iec_write_sequential(vdrive, p, 512) < 0) {
                    return SERIAL_ERROR;
                }
                p->bufptr = 2;
            }
            p->buffer[p->bufptr++] = data;
            return SERIAL_OK;
        case VDRIVE_CHANNEL_MEMORY:
            p->buffer[p->bufptr & 0xff] = data;
            p->bufptr++;
            if (p->bufptr >= p->length) {
                p->bufptr = 0;
            }
            return SERIAL_OK;
        case VDRIVE_CHANNEL_RELATIVE:
            return vdrive_rel_write(vdrive, data, secondary);
        case VDRIVE_CHANNEL_COMMAND:
            if (p->readmode == 0) {
                /* The command bytes overwrite the unread message: the command's
                   own answer replaces it. */
                vdrive_command_release_error();
                p->bufptr = 0;
                p->readmode = 1;
            }
            // Bytes beyond 256 are refused, which also keeps the copy in vdrive_iec_flush within
            // its array.
            if (p->bufptr >= 256) {
                return SERIAL_ERROR;
            }
            p->buffer[p->bufptr++] = data;
            return SERIAL_OK;
        default:
            return SERIAL_ERROR;
    }
}

// Executes the command collected on the command channel. Other channels, and a command channel
// that is being read, are left alone.
void vdrive_iec_flush(vdrive_t *vdrive, unsigned int secondary)
{
    bufferinfo_t *p = &vdrive->buffers[secondary & 15];
    if (p->mode != VDRIVE_CHANNEL_COMMAND || p->readmode != 1 || p->length == 0) {
        return;
    }
    unsigned int n = p->bufptr;
    BYTE cmd[256];
    // The command is copied out first because its answer goes into the same channel buffer.
    memcpy(cmd, p->buffer, n);
    vdrive_command_execute(vdrive, cmd, n);
    // Puts the position back to the start of the buffer, past which the collected command had
    // moved it.
    p->bufptr = 0;
}

// Only relative files need to be told of a new listen; for the other modes this does nothing.
void vdrive_iec_listen(vdrive_t *vdrive, unsigned int secondary)
{
    if (vdrive->buffers[secondary & 15].mode == VDRIVE_CHANNEL_RELATIVE) {
        vdrive_rel_listen(vdrive, secondary);
    }
}

