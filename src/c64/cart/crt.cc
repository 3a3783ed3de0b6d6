/*
 * crt.cc - reading CRT cartridge images into the attach's scratch image.
 *
 * Header: "C64 CARTRIDGE   ", header length, version, hardware type at
 * offset 22, EXROM/GAME, name; packets always start at offset 64.  Each
 * CHIP packet: "CHIP", packet length, chip type, bank, load address, data
 * size, then the data.  Every packet must carry the signature and the data
 * size that the type's rule reads, so a bad file never drifts into its
 * data; nothing lands beyond the 1 MB image.
 */
#include "c64/cart/crt.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "c64/cart/banked.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/c64cartsystem.h"
#include "c64/cart/easyflash.h"
#include "ioutil.h"
#include "resources.h"
#include "zfile.h"

namespace {

// Loads a CRT container into the caller's 1 MB image and leaves its kind in crttype. crt_attach
// checks the header, has the old cartridge detached, sets crttype and passes the open file to
// read_packets, which picks either a reader written for the type or a packet_rule carried out by
// read_by_rule. These steps share one file position, so the data of a packet must be read before
// the next header is asked for. In the other direction crt_save_expert builds a one-packet
// container with the header writers and stores it through cart_file_replace.
const char crt_signature[] = "C64 CARTRIDGE   ";

// Lets crt_file close with zfile_fclose what zfile_fopen opened, so each early return below
// releases the file by itself.
struct zfile_closer {
    void operator()(FILE *fd) const { zfile_fclose(fd); }
};
using crt_file = std::unique_ptr<FILE, zfile_closer>;

bool header_type_valid(int type)
{
    // 36 is tested on its own because it lies outside the run 0..32; 33 to 35 are refused.
    return (type >= 0 && type <= 32 && type != 29) || type == CRT_TYPE_RETRO_REPLAY;
}

/* Opens the file and checks its signature: the hardware type, or -1. */
int open_signed(const char *filename, crt_file *out)
{
    crt_file fd(zfile_fopen(filename, "rb"));
    if (!fd) {
        return -1;
    }
    // Reading all 64 bytes, not just the signature, leaves the file at the first packet, where the
    // packet readers expect it.
    BYTE header[CRT_HEADER_SIZE];
    if (std::fread(header, 1, sizeof(header), fd.get()) != sizeof(header)
        || std::memcmp(header, crt_signature, 16) != 0) {
        return -1;
    }
    *out = std::move(fd);
    // Big-endian: bytes 0x00 0x24 give 36. The result is never negative, so -1 stays free for
    // failure.
    return header[22] * 256 + header[23];
}

/* ... and that the type is one the readers know: the type, or -1. */
int open_header(const char *filename, crt_file *out)
{
    int type = open_signed(filename, out);
    if (type < 0 || !header_type_valid(type)) {
        return -1;
    }
    return type;
}

/* Where an accepted packet goes. */
enum placement { AT_BANK8, AT_BANK16, AT_LOAD, AT_FOLDED, AT_SEQUENCE };

/* A packet rule: every condition must hold. */
struct packet_rule {
    // Only hi_a switches the address check off; hi_b is then not looked at. A rule with a single
    // address repeats it in both fields.
    int hi_a;           /* accepted load address high bytes; -1 any */
    int hi_b;
    WORD size;
    int max_bank;       /* bank low byte 0..max_bank; -1 any */
    placement place;
    int count;          /* success after this many packets; 0 at end of file */
};

// Looks up the rule by the number in the file header, not by crttype, which is why the Retro
// Replay stands here as CRT_TYPE_RETRO_REPLAY. False makes read_packets fail the attach.
bool rule_for(int type, packet_rule *r)
{
    switch (type) {
        case CARTRIDGE_SIMONS_BASIC:
            *r = { 0x80, 0xa0, 0x2000, -1, AT_LOAD, 2 };
            return true;
        case CARTRIDGE_OCEAN:
        case CARTRIDGE_GS:
        case CARTRIDGE_DINAMIC:
        // Bank 63 is the last one that fits 512 KB of 8 KB banks: 63 << 13 is 0x7e000, and the
        // packet ends at 0x80000.
        case CARTRIDGE_MAGIC_DESK:
            *r = { 0x80, 0xa0, 0x2000, 63, AT_BANK8, 0 };
            return true;
        case CARTRIDGE_FUNPLAY:
            *r = { 0x80, 0xa0, 0x2000, -1, AT_FOLDED, 0 };
            return true;
        case CARTRIDGE_SUPER_GAMES:
        case CARTRIDGE_COMAL80:
            *r = { 0x80, 0x80, 0x4000, 3, AT_BANK16, 0 };
            return true;
        case CARTRIDGE_EPYX_FASTLOAD:
        case CARTRIDGE_REX:
        case CARTRIDGE_MIKRO_ASSEMBLER:
            *r = { -1, -1, 0x2000, -1, AT_SEQUENCE, 1 };
            return true;
        case CARTRIDGE_WESTERMANN:
        case CARTRIDGE_WARPSPEED:
            *r = { 0x80, 0x80, 0x4000, -1, AT_SEQUENCE, 1 };
            return true;
        case CARTRIDGE_STRUCTURED_BASIC:
            *r = { 0x80, 0x80, 0x2000, 1, AT_BANK8, 0 };
            return true;
        case CARTRIDGE_ROSS:
            *r = { 0x80, 0x80, 0x4000, 1, AT_BANK16, 0 };
            return true;
        case CARTRIDGE_STARDOS:
            *r = { -1, -1, 0x2000, -1, AT_SEQUENCE, 2 };
            return true;
        case CARTRIDGE_ACTION_REPLAY:
        case CARTRIDGE_ATOMIC_POWER:
        case CARTRIDGE_ACTION_REPLAY4:
            *r = { -1, -1, 0x2000, 3, AT_BANK8, 4 };
            return true;
        case CARTRIDGE_KCS_POWER:
            *r = { 0x80, 0xa0, 0x2000, -1, AT_LOAD, 2 };
            return true;
        case CARTRIDGE_FINAL_III:
            *r = { -1, -1, 0x4000, 3, AT_BANK16, 4 };
            return true;
        case CARTRIDGE_FINAL_I:
            *r = { 0x80, 0x80, 0x4000, -1, AT_SEQUENCE, 1 };
            return true;
        case CARTRIDGE_MAGIC_FORMEL:
            *r = { -1, -1, 0x2000, 7, AT_BANK8, 8 };
            return true;
        case CARTRIDGE_SUPER_SNAPSHOT_V5:
            *r = { 0x80, 0x80, 0x4000, 3, AT_BANK16, 4 };
            return true;
        case CARTRIDGE_EXPERT:
            *r = { -1, -1, 0x2000, -1, AT_SEQUENCE, 1 };
            return true;
        case CRT_TYPE_RETRO_REPLAY:
            *r = { 0x80, 0x80, 0x2000, 7, AT_BANK8, 0 };
            return true;
        default:
            return false;
    }
}

// Call it only after packet_accepted: AT_LOAD subtracts 0x8000 and relies on the rule having
// limited the address to $80xx or $A0xx. A load address of $A000 gives 0x2000.
size_t placement_offset(const packet_rule &r, const crt_chip_header_t &chip, int index)
{
    unsigned int b = chip.bank & 0xff;
    switch (r.place) {
        case AT_BANK8: return (size_t)b << 13;
        case AT_BANK16: return (size_t)b << 14;
        case AT_LOAD: return (size_t)chip.start - 0x8000;
        // Folds scattered bank numbers into 16 slots: bank 0x08 goes to slot 2 (offset 0x4000),
        // bank 0x39 to (14 | 1) = 15 (offset 0x1e000). Different numbers can share a slot, and
        // then the later packet overwrites the earlier.
        case AT_FOLDED: return (size_t)(((b >> 2) | (b & 1)) & 15) << 13;
        case AT_SEQUENCE: return (size_t)index * r.size;
    }
    return 0;
}

bool packet_accepted(const packet_rule &r, const crt_chip_header_t &chip)
{
    int hi = chip.start >> 8;
    if (r.hi_a >= 0 && hi != r.hi_a && hi != r.hi_b) {
        return false;
    }
    if (chip.size != r.size) {
        return false;
    }
    // Compares the same low byte that placement_offset uses, so a bank field of 0x0101 counts as
    // bank 1 in both places.
    return r.max_bank < 0 || (chip.bank & 0xff) <= r.max_bank;
}

/* Number of packets read, or -1. */
int read_by_rule(const packet_rule &r, BYTE *rawcart, FILE *fd)
{
    for (int n = 0;; n++) {
        // Tested before the next header is read, so whatever follows the last wanted packet is
        // ignored.
        if (r.count != 0 && n == r.count) {
            return n;
        }
        crt_chip_header_t chip;
        int got = crt_read_chip_header(fd, &chip);
        if (got == 0) {
            // End of file is the normal end for a rule without a count, but means missing packets
            // for a rule with one.
            return r.count == 0 ? n : -1;
        }
        // The order matters: chip is filled only when got is 1, and the offset is computed only
        // for an accepted packet.
        if (got < 0 || !packet_accepted(r, chip)
            || crt_read_chip(rawcart, placement_offset(r, chip, n), CRT_IMAGE_SIZE, &chip, fd) < 0) {
            return -1;
        }
    }
}

bool copy_within(BYTE *rawcart, size_t from, size_t to, size_t len)
{
    if (from + len > CRT_IMAGE_SIZE || to + len > CRT_IMAGE_SIZE) {
        return false;
    }
    std::memmove(rawcart + to, rawcart + from, len);
    return true;
}

/* Generic CRT: an $8000 packet of up to 16 KB, then optionally one that
   ends at $FFFF (Ultimax). */
int generic_crt_attach(FILE *fd, BYTE *rawcart)
{
    // Clears the flag first, so that an $8000 packet of an earlier attach does not count for this
    // one.
    cart_ultimax_claim_roml(0);
    crt_chip_header_t chip;
    if (crt_read_chip_header(fd, &chip) <= 0) {
        return -1;
    }
    int hi = chip.start >> 8;
    int pages = chip.size >> 8;
    if (hi == 0x80) {
        if (pages < 1 || pages > 64 || (chip.size & 0xff) != 0
            || crt_read_chip(rawcart, 0, CRT_IMAGE_SIZE, &chip, fd) < 0) {
            return -1;
        }
        // 32 pages are 8 KB: a size of 0x2000 stays the 8 KB kind, while 0x2100 (33 pages) already
        // becomes the 16 KB kind.
        crttype = pages <= 32 ? CARTRIDGE_GENERIC_8KB : CARTRIDGE_GENERIC_16KB;
        int got = crt_read_chip_header(fd, &chip);
        if (got == 0) {
            return cart_claim(crttype);
        }
        if (got < 0) {
            return -1;
        }
        cart_ultimax_claim_roml(1);
        // Reloads hi and pages from the second packet, so the check below serves both an Ultimax
        // file that starts with its high packet and one that has an $8000 packet before it.
        hi = chip.start >> 8;
        pages = chip.size >> 8;
    }
    // hi + pages must be 256 for the data to end at $FFFF: $E000 with 0x2000 bytes is 0xe0 + 0x20,
    // $F000 with 0x1000 bytes is 0xf0 + 0x10. The mask then puts them at 0x2000 and 0x3000 in the
    // image.
    if (hi < 0xe0 || pages == 0 || (chip.size & 0xff) != 0 || hi + pages != 256
        || crt_read_chip(rawcart, (size_t)(hi << 8) & 0x3fff, CRT_IMAGE_SIZE, &chip, fd) < 0) {
        return -1;
    }
    crttype = CARTRIDGE_ULTIMAX;
    return cart_claim(crttype);
}

/* Zaxxon: 4 KB (mirrored) or 8 KB at $8000, then two 8 KB ROMH banks. */
int zaxxon_crt_attach(FILE *fd, BYTE *rawcart)
{
    crt_chip_header_t chip;
    if (crt_read_chip_header(fd, &chip) <= 0 || (chip.start >> 8) != 0x80
        || (chip.size != 0x1000 && chip.size != 0x2000)
        || crt_read_chip(rawcart, 0, CRT_IMAGE_SIZE, &chip, fd) < 0) {
        return -1;
    }
    // Repeats a 4 KB ROM at 0x1000, so the 8 KB below the ROMH banks are filled either way.
    if (chip.size == 0x1000 && !copy_within(rawcart, 0, 0x1000, 0x1000)) {
        return -1;
    }
    for (int i = 0; i < 2; i++) {
        // ROMH banks start behind the 8 KB of ROML: bank 0 goes to 0x2000, bank 1 to 0x4000. The
        // bank field decides, not the order in the file.
        if (crt_read_chip_header(fd, &chip) <= 0 || (chip.start >> 8) != 0xa0 || chip.size != 0x2000
            || crt_read_chip(rawcart, 0x2000 + ((size_t)(chip.bank & 0xff) << 13), CRT_IMAGE_SIZE, &chip, fd) < 0) {
            return -1;
        }
    }
    return cart_claim(CARTRIDGE_ZAXXON);
}

int read_packets(int type, FILE *fd, BYTE *rawcart, const char *filename)
{
    switch (type) {
        case CARTRIDGE_EASYFLASH:
            return easyflash_crt_attach(fd, rawcart, filename);
        case CARTRIDGE_CRT:
            return generic_crt_attach(fd, rawcart);
        case CARTRIDGE_ZAXXON:
            return zaxxon_crt_attach(fd, rawcart);
        case CARTRIDGE_DELA_EP64:
            return delaep64_crt_attach(fd);
        case CARTRIDGE_DELA_EP7x8:
            return delaep7x8_crt_attach(fd);
        case CARTRIDGE_DELA_EP256:
            return delaep256_crt_attach(fd);
        case CARTRIDGE_REX_EP256:
            return rexep256_crt_attach(fd);
        default:
            break;
    }
    packet_rule rule;
    if (!rule_for(type, &rule)) {
        return -1;
    }
    int packets = read_by_rule(rule, rawcart, fd);
    if (packets < 0) {
        return -1;
    }
    // A Ross file with only bank 0 gets it copied to 0x4000, so both 16 KB banks hold the same
    // data.
    if (type == CARTRIDGE_ROSS && packets == 1 && !copy_within(rawcart, 0, 0x4000, 0x4000)) {
        return -1;
    }
    switch (type) {
        case CARTRIDGE_OCEAN:
        case CARTRIDGE_FUNPLAY:
        case CARTRIDGE_GS:
        case CARTRIDGE_DINAMIC:
        case CARTRIDGE_MAGIC_DESK:
            // These types finish without a cart_claim here; the other types handled by a rule
            // succeed only if their claim does.
            return 0;
        case CARTRIDGE_EXPERT:
            if (cart_claim(crttype) < 0) {
                return -1;
            }
            // Set only after the claim succeeded, so a refused Expert leaves the setting alone.
            resources_set_int("CartridgeMode", 2);
            return 0;
        default:
            return cart_claim(crttype);
    }
}

// Fills from the last byte backwards: 0x2010 in four bytes becomes 00 00 20 10. Bits that do not
// fit are dropped.
void put_be(BYTE *at, unsigned int value, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--) {
        at[i] = (BYTE)value;
        value >>= 8;
    }
}

} // namespace

// The packet length and chip type in bytes 4 to 9 are not used. The next header is therefore
// expected right after chip->size bytes of data, and the caller must have read exactly those.
int crt_read_chip_header(FILE *fd, crt_chip_header_t *chip)
{
    BYTE h[CRT_CHIP_HEADER_SIZE];
    size_t got = std::fread(h, 1, sizeof(h), fd);
    if (got == 0) {
        return 0;
    }
    if (got < sizeof(h) || std::memcmp(h, "CHIP", 4) != 0) {
        return -1;
    }
    chip->bank = (WORD)(h[10] << 8 | h[11]);
    chip->start = (WORD)(h[12] << 8 | h[13]);
    chip->size = (WORD)(h[14] << 8 | h[15]);
    return 1;
}

int crt_read_chip(BYTE *dest, size_t offset, size_t limit, const crt_chip_header_t *chip, FILE *fd)
{
    // The first test keeps limit - offset from wrapping below zero. With offset 0xfe000 and the 1
    // MB limit 0x2000 bytes remain, so a 0x4000 packet is refused before anything is read.
    if (offset > limit || chip->size > limit - offset) {
        return -1;
    }
    return std::fread(dest + offset, 1, chip->size, fd) == chip->size ? 0 : -1;
}

// Needs only the first 16 bytes, so a file cut off inside its header passes here but fails in
// crt_read_header.
int crt_has_signature(const char *filename)
{
    crt_file fd(zfile_fopen(filename, "rb"));
    if (!fd) {
        return 0;
    }
    char sig[16];
    return std::fread(sig, 1, sizeof(sig), fd.get()) == sizeof(sig)
           && std::memcmp(sig, crt_signature, sizeof(sig)) == 0;
}

int crt_read_header(const char *filename, int *hwtype)
{
    crt_file fd;
    int type = open_signed(filename, &fd);
    if (type < 0) {
        return -1;
    }
    *hwtype = type;
    return 0;
}

int crt_attach(const char *filename, BYTE *rawcart)
{
    crt_file fd;
    int type = open_header(filename, &fd);
    if (type < 0) {
        return -1;
    }
    cart_detach_before_load();
    // Must be set before read_packets, which claims the port by crttype. The raw type is still
    // passed on, because the rules are keyed by it. A failure from here on comes after the old
    // cartridge was detached.
    crttype = type == CRT_TYPE_RETRO_REPLAY ? CARTRIDGE_RETRO_REPLAY : type;
    return read_packets(type, fd.get(), rawcart, filename) < 0 ? -1 : 0;
}

void crt_write_header(BYTE *header, int hwtype, int exrom, int game, const char *name)
{
    std::memset(header, 0, CRT_HEADER_SIZE);
    std::memcpy(header, crt_signature, 16);
    put_be(header + 16, CRT_HEADER_SIZE, 4);
    put_be(header + 20, 0x0100, 2);
    put_be(header + 22, (unsigned int)hwtype, 2);
    header[24] = (BYTE)exrom;
    header[25] = (BYTE)game;
    // A name of 32 or more characters fills the field without a terminating zero; a shorter one is
    // padded with zeros.
    std::strncpy((char *)header + 32, name, 32);
}

void crt_write_chip_header(BYTE *header, int bank, WORD start, WORD size)
{
    std::memcpy(header, "CHIP", 4);
    // The packet length counts its own header: 0x2000 data bytes give 0x2010.
    put_be(header + 4, (unsigned int)size + CRT_CHIP_HEADER_SIZE, 4);
    put_be(header + 8, 2, 2);
    put_be(header + 10, (unsigned int)bank, 2);
    put_be(header + 12, start, 2);
    put_be(header + 14, size, 2);
}

int cart_file_replace(const char *filename, const BYTE *data, size_t size)
{
    if (filename == nullptr || *filename == '\0') {
        return -1;
    }
    /* Written beside the file and renamed over it: a failed write keeps
       the old file whole. */
    return ioutil_replace_file(filename, data, size) == 0 ? 0 : -1;
}

int crt_save_expert(const char *filename)
{
    // 64 + 16 + 8192 = 8272 bytes: one packet that meets the Expert rule above, so the saved file
    // can be attached again.
    std::vector<BYTE> out(CRT_HEADER_SIZE + CRT_CHIP_HEADER_SIZE + 0x2000);
    crt_write_header(out.data(), CARTRIDGE_EXPERT, 1, 1, "Expert Cartridge");
    crt_write_chip_header(out.data() + CRT_HEADER_SIZE, 0, 0x8000, 0x2000);
    std::memcpy(out.data() + CRT_HEADER_SIZE + CRT_CHIP_HEADER_SIZE, roml_banks, 0x2000);
    return cart_file_replace(filename, out.data(), out.size());
}
