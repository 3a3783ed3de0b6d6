// CBM DOS message texts, the OPEN name parser and 16-byte name patterns.
#include "vdrive/cbmdos.h"

#include <cstring>

#include "lib.h"

// Turns drive status codes and file type numbers into text, splits an OPEN name into its parts and
// matches directory names. Names are compared as fixed 16-byte slots padded with 0xa0:
// cbmdos_dir_slot_create builds such a slot, and cbmdos_parse_wildcard_compare expects that shape
// for both of its arguments. The parser works on counted bytes, fills the caller's structure and
// reports one of the CBMDOS_IPE codes, which cbmdos_errortext can put into words.
struct errortext_s {
    unsigned int nr;
    const char *text;
};

// The entry with number 255 ends the search, so it must stay last, and the entry for code 0 must
// stay first because it is fetched by index.
static const errortext_s floppy_error_messages[] = {
    {0, " OK"},
    {1, "FILES SCRATCHED"},
    {2, "SELECTED PARTITION"},
    {3, "UNIMPLEMENTED"},
    {20, "READ ERROR"}, {21, "READ ERROR"}, {22, "READ ERROR"},
    {23, "READ ERROR"}, {24, "READ ERROR"},
    {25, "WRITE ERROR"},
    {26, "WRITE PROTECT ON"},
    {27, "READ ERROR"},
    {28, "WRITE ERROR"},
    {29, "DISK ID MISMATCH"},
    {30, "SYNTAX ERROR"}, {31, "SYNTAX ERROR"}, {32, "SYNTAX ERROR"},
    {33, "SYNTAX ERROR"}, {34, "SYNTAX ERROR"},
    {39, "SYNTAX ERROR"},
    {50, "RECORD NOT RESENT"},
    {51, "OVERFLOW IN RECORD"},
    {52, "FILE TOO LARGE"},
    {60, "WRITE FILE OPEN"},
    {61, "FILE NOT OPEN"},
    {62, "FILE NOT FOUND"},
    {63, "FILE EXISTS"},
    {64, "FILE TYPE MISMATCH"},
    {65, "NO BLOCK"},
    {66, "ILLEGAL TRACK OR SECTOR"},
    {67, "ILLEGAL SYSTEM T OR S"},
    {70, "NO CHANNEL"},
    {72, "DISK FULL"},
    {73, "VIRTUAL DRIVE EMULATION V2.2"},
    {74, "DRIVE NOT READY"},
    {77, "SELECTED PARTITION ILLEGAL"},
    {80, "DIRECTORY NOT EMPTY"},
    {81, "PERMISSION DENIED"},
    {255, nullptr},
};

// Codes without an entry, 255 included, give the "unknown" text, so the result is never null. The
// strings are static and must not be freed.
const char *cbmdos_errortext(unsigned int code)
{
    if (code == 0) {
        return floppy_error_messages[0].text;
    }
    for (unsigned int i = 1; floppy_error_messages[i].nr != 255; i++) {
        if (floppy_error_messages[i].nr == code) {
            return floppy_error_messages[i].text;
        }
    }
    return "UNKNOWN ERROR NUMBER";
}

const char *cbmdos_filetype_get(unsigned int filetype)
{
    static const char *const types[8] = {"DEL", "SEQ", "PRG", "USR", "REL", "CBM",
                                         "???", "???"};
    // The mask drops the locked and closed flags: 0x82, a closed program file, gives 2 and so
    // "PRG".
    return types[filetype & 7];
}

unsigned int cbmdos_parse_wildcard_check(const char *name, unsigned int len)
{
    for (unsigned int i = 0; i < len; i++) {
        if (name[i] == '*' || name[i] == '?') {
            return 1;
        }
    }
    return 0;
}

// Wildcards count in the pattern alone. '*' accepts whatever is left, while '?' accepts any one
// byte, padding included: "A?" therefore matches a file called "A".
unsigned int cbmdos_parse_wildcard_compare(const BYTE *pattern, const BYTE *name)
{
    for (unsigned int i = 0; i < CBMDOS_SLOT_NAME_LENGTH; i++) {
        if (pattern[i] == '*') {
            return 1;
        }
        if (pattern[i] != '?' && pattern[i] != name[i]) {
            return 0;
        }
        // Padding at the same place in both means that both names have ended, so the rest need not
        // be compared.
        if (pattern[i] == 0xa0 && name[i] == 0xa0) {
            return 1;
        }
    }
    return 1;
}

// Returns a new 16-byte block for the caller to free. It has no terminating zero, and longer names
// are cut to 16 bytes.
BYTE *cbmdos_dir_slot_create(const char *name, unsigned int len)
{
    BYTE *slot = (BYTE *)lib_malloc(CBMDOS_SLOT_NAME_LENGTH);
    if (len > CBMDOS_SLOT_NAME_LENGTH) {
        len = CBMDOS_SLOT_NAME_LENGTH;
    }
    memset(slot, 0xa0, CBMDOS_SLOT_NAME_LENGTH);
    memcpy(slot, name, len);
    return slot;
}

// Reads cmd, cmdlength and secondary and fills in the other fields. Once a name is present
// parsecmd is allocated, and it stays allocated on a syntax or overflow return too, so the caller
// has to free it in those cases as well.
unsigned int cbmdos_command_parse(cbmdos_cmd_parse_t *parse)
{
    parse->parsecmd = nullptr;
    parse->filetype = 0;
    parse->recordlength = 0;
    parse->readmode = parse->secondary == 1 ? CBMDOS_FAM_WRITE : CBMDOS_FAM_READ;
    if (parse->cmd == nullptr || parse->cmdlength == 0) {
        return CBMDOS_IPE_NO_NAME;
    }
    const BYTE *cmd = parse->cmd;
    const unsigned int len = parse->cmdlength;
    unsigned int start = 0;
    // What precedes the colon is dropped: "0:NAME,S,W" starts at 2, ends at 6 and yields "NAME". A
    // directory request without a colon loses its '$', and "$0" or "$1" also the drive digit,
    // which leaves an empty name.
    const BYTE *colon = (const BYTE *)memchr(cmd, ':', len);
    if (colon != nullptr) {
        start = (unsigned int)(colon - cmd) + 1;
    } else if (cmd[0] == '$') {
        if (len == 2 && (cmd[1] == '0' || cmd[1] == '1')) {
            start = 2;
        } else {
            start = 1;
        }
    }
    unsigned int end = start;
    while (end < len && cmd[end] != ',') {
        end++;
    }
    parse->parselength = end - start;
    parse->parsecmd = (char *)lib_malloc(parse->parselength + 1);
    memcpy(parse->parsecmd, cmd + start, parse->parselength);
    parse->parsecmd[parse->parselength] = 0;

    unsigned int p = end;
    while (p < len) {
        /* p points at a comma */
        p++;
        if (p >= len) {
            return CBMDOS_IPE_SYNTAX;
        }
        // The first letter after a comma decides; the loop below skips the rest of the word, so
        // "SEQ" works like "S".
        switch (cmd[p]) {
            case 'A':
                parse->readmode = CBMDOS_FAM_APPEND;
                break;
            case 'L':
                parse->filetype = CBMDOS_FT_REL;
                if (p + 2 < len && cmd[p + 1] == ',') {
                    // The record length is one raw byte, not digits, and must lie in 2 to 254. If
                    // it is absent, recordlength stays 0.
                    parse->recordlength = cmd[p + 2];
                    if (parse->recordlength < 2 || parse->recordlength > 254) {
                        return CBMDOS_IPE_OVERFLOW;
                    }
                    p += 2;
                }
                break;
            case 'P': parse->filetype = CBMDOS_FT_PRG; break;
            case 'S': parse->filetype = CBMDOS_FT_SEQ; break;
            case 'U': parse->filetype = CBMDOS_FT_USR; break;
            case 'R': parse->readmode = CBMDOS_FAM_READ; break;
            case 'W': parse->readmode = CBMDOS_FAM_WRITE; break;
            default:
                if (parse->readmode == CBMDOS_FAM_APPEND) {
                    return CBMDOS_IPE_SYNTAX;
                }
                break;
        }
        while (p < len && cmd[p] != ',') {
            p++;
        }
    }
    // Secondary addresses 0 and 1 equal the read and write mode values and override any mode
    // letter in the name.
    if (parse->secondary == 0 || parse->secondary == 1) {
        parse->readmode = parse->secondary;
    }
    // A write without a type becomes PRG on secondary address 1 and SEQ from 2 upwards. For
    // reading and appending, filetype stays 0 to show that none was given.
    if (parse->filetype == 0 && parse->readmode == CBMDOS_FAM_WRITE) {
        parse->filetype = parse->secondary < 2 ? CBMDOS_FT_PRG : CBMDOS_FT_SEQ;
    }
    return CBMDOS_IPE_OK;
}
