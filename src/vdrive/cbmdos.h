// CBM DOS texts, file-name parsing and directory name patterns.
#pragma once

#include "types.h"

// Shared numbers and declarations for the DOS name parser, the message lookup and the slot
// comparison. File types occupy the low three bits of a type byte and leave the upper bits for
// flags, and the IPE values are the codes that cbmdos_errortext looks up.
#define CBMDOS_FT_DEL 0
#define CBMDOS_FT_SEQ 1
#define CBMDOS_FT_PRG 2
#define CBMDOS_FT_USR 3
#define CBMDOS_FT_REL 4
#define CBMDOS_FT_CBM 5
// Flags combined with a type by OR: 0x82 is a closed PRG file.
#define CBMDOS_FT_LOCKED 0x40
#define CBMDOS_FT_CLOSED 0x80

// The parser assigns secondary address 0 or 1 directly as the mode, so these two values must not
// change.
#define CBMDOS_FAM_READ 0
#define CBMDOS_FAM_WRITE 1
#define CBMDOS_FAM_APPEND 2

#define CBMDOS_SLOT_NAME_LENGTH 16

#define CBMDOS_IPE_OK 0
#define CBMDOS_IPE_DELETED 1
#define CBMDOS_IPE_SEL_PARTN 2
#define CBMDOS_IPE_NOT_IMPLEMENTED 3
#define CBMDOS_IPE_MEMORY_READ 4
#define CBMDOS_IPE_READ_ERROR_BNF 20
#define CBMDOS_IPE_READ_ERROR_CHK 23
#define CBMDOS_IPE_WRITE_ERROR_VER 25
#define CBMDOS_IPE_WRITE_PROTECT_ON 26
#define CBMDOS_IPE_INVAL 30
#define CBMDOS_IPE_SYNTAX 31
#define CBMDOS_IPE_LONG_LINE 32
#define CBMDOS_IPE_NO_NAME 34
#define CBMDOS_IPE_NO_RECORD 50
#define CBMDOS_IPE_OVERFLOW 51
#define CBMDOS_IPE_TOOLARGE 52
#define CBMDOS_IPE_NOT_WRITE 60
#define CBMDOS_IPE_NOT_OPEN 61
#define CBMDOS_IPE_NOT_FOUND 62
#define CBMDOS_IPE_FILE_EXISTS 63
#define CBMDOS_IPE_BAD_TYPE 64
#define CBMDOS_IPE_NO_BLOCK 65
#define CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR 66
#define CBMDOS_IPE_NO_CHANNEL 70
#define CBMDOS_IPE_DISK_FULL 72
#define CBMDOS_IPE_DOS_VERSION 73
#define CBMDOS_IPE_NOT_READY 74

typedef struct cbmdos_cmd_parse_s {
    const BYTE *cmd;
    unsigned int cmdlength;
    // Allocated by the parser and zero-terminated; the caller frees it.
    char *parsecmd;
    unsigned int secondary;
    unsigned int parselength;
    unsigned int readmode;
    unsigned int filetype;
    unsigned int recordlength;
} cbmdos_cmd_parse_t;

const char *cbmdos_errortext(unsigned int code);
const char *cbmdos_filetype_get(unsigned int filetype);
unsigned int cbmdos_command_parse(cbmdos_cmd_parse_t *parse);
BYTE *cbmdos_dir_slot_create(const char *name, unsigned int len);
unsigned int cbmdos_parse_wildcard_check(const char *name, unsigned int len);
unsigned int cbmdos_parse_wildcard_compare(const BYTE *name1, const BYTE *name2);
