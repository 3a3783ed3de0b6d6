/*
 * cartsnapshot.h - one field list per snapshot module for the cartridge
 * port and the RAM expansions: the same function writes and reads a
 * module through a snapshot_io, which knows its direction.
 *
 * A failed transfer makes every later one fail too, so a field list is a
 * plain sequence of calls followed by one check of ok().  Readers store
 * into the variables named in the list; a field whose range matters (a
 * bank, a page, an offset that indexes memory) is listed as a local and
 * taken by the unit only once checked.
 */
#ifndef VIZO_CARTSNAPSHOT_H
#define VIZO_CARTSNAPSHOT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/types.h>

#include "lib.h"
#include "log.h"
#include "snapshot.h"
#include "types.h"

class snapshot_io {
public:
    /* minor_version: the module's; a field added in a later minor version
       is in the list only from that version on. */
    snapshot_io(snapshot_module_t *module, bool reading, BYTE minor_version)
        : m(module), rd(reading), mv(minor_version)
    {
    }

    bool reading() const { return rd; }
    bool ok() const { return good; }
    void fail() { good = false; }

    void byte(BYTE &v)
    {
        if (good) {
            good = (rd ? snapshot_module_read_byte(m, &v) : snapshot_module_write_byte(m, v)) >= 0;
        }
    }
    void word(WORD &v)
    {
        if (good) {
            good = (rd ? snapshot_module_read_word(m, &v) : snapshot_module_write_word(m, v)) >= 0;
        }
    }
    void dword(DWORD &v)
    {
        if (good) {
            good = (rd ? snapshot_module_read_dword(m, &v) : snapshot_module_write_dword(m, v)) >= 0;
        }
    }
    void bytes(BYTE *v, unsigned int n)
    {
        if (good) {
            good = (rd ? snapshot_module_read_byte_array(m, v, n) : snapshot_module_write_byte_array(m, v, n)) >= 0;
        }
    }
    /* An int as a signed dword. */
    void integer(int &v)
    {
        DWORD d = (DWORD)v;
        dword(d);
        if (rd && good) {
            v = (int)d;
        }
    }
    void integer(unsigned int &v)
    {
        DWORD d = (DWORD)v;
        dword(d);
        if (rd && good) {
            v = (unsigned int)d;
        }
    }
    /* A flag as a byte 0 or 1. */
    void flag(bool &v)
    {
        BYTE b = v ? 1 : 0;
        byte(b);
        if (rd && good) {
            v = b != 0;
        }
    }
    void flag(int &v)
    {
        BYTE b = v ? 1 : 0;
        byte(b);
        if (rd && good) {
            v = b != 0;
        }
    }
    /* A host file's position (0 without a file), 64 bits: its low dword,
       and from minor version 1 on its high dword. Reading only stores it
       in at; the caller seeks once the module has been checked. */
    void file_position(FILE *f, uint64_t &at)
    {
        if (!rd) {
            off_t pos = f != nullptr ? ftello(f) : 0;
            at = pos > 0 ? (uint64_t)pos : 0;
        }
        DWORD low = (DWORD)at, high = (DWORD)(at >> 32);
        dword(low);
        if (mv >= 1) {
            dword(high);
        } else {
            high = 0;
        }
        if (rd && good) {
            at = (uint64_t)high << 32 | low;
        }
    }
    void text(std::string &v)
    {
        if (!good) {
            return;
        }
        if (!rd) {
            good = snapshot_module_write_string(m, v.c_str()) >= 0;
            return;
        }
        char *s = nullptr;
        good = snapshot_module_read_string(m, &s) >= 0;
        v = s != nullptr ? s : "";
        lib_free(s);
    }

private:
    snapshot_module_t *m;
    bool rd;
    BYTE mv;
    bool good = true;
};

/* The module NAME (and its minor version where asked), or null when the
   snapshot has none or *refused when its major version is not ours
   (logged). */
inline snapshot_module_t *cart_snapshot_module_open(snapshot_t *s, const char *name, BYTE our_major, BYTE our_minor,
                                                    bool *refused, BYTE *minor_version = nullptr)
{
    BYTE major = 0, minor = 0;
    *refused = false;
    snapshot_module_t *m = snapshot_module_open(s, name, &major, &minor);
    if (minor_version != nullptr) {
        *minor_version = minor;
    }
    if (m != nullptr && major != our_major) {
        log_error(LOG_PLAIN, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, our_major, our_minor);
        snapshot_module_close(m);
        *refused = true;
        return nullptr;
    }
    return m;
}

#endif
