/*
 * expsnapshot.cc - the RAM expansions' snapshot modules: one table of
 * modules, each with its enable setting and its field list.
 */
#include "c64/cart/expsnapshot.h"

#include "c64/cart/cartsnapshot.h"
#include "c64/cart/dqbb.h"
#include "c64/cart/isepic.h"
#include "c64/cart/mmc64.h"
#include "c64/cart/plus256k.h"
#include "c64/cart/plus60k.h"
#include "c64/cart/ramcart.h"
#include "log.h"
#include "resources.h"
#include "snapshot.h"

namespace {

constexpr BYTE SNAP_MAJOR = 0;
constexpr BYTE SNAP_MINOR = 1; /* 1: the MMC64's card position in 64 bits */

struct expansion_module {
    const char *name;    /* the module */
    const char *setting; /* its enable setting */
    int (*fields)(snapshot_io &io, bool setup);
};

/* The three internal extensions exclude each other: all are switched
   off before one is switched on. */
const expansion_module modules[] = {
    { "RAMCART", "RAMCART", ramcart_snapshot },
    { "DQBB", "DQBB", dqbb_snapshot },
    { "ISEPIC", "Isepic", isepic_snapshot },
    { "MMC64", "MMC64", mmc64_snapshot },
    { "PLUS60K", "PLUS60K", plus60k_snapshot },
    { "PLUS256K", "PLUS256K", plus256k_snapshot },
    { "C64_256K", "C64_256K", c64_256k_snapshot },
};

bool enabled(const expansion_module &x)
{
    int on = 0;
    return resources_get_int(x.setting, &on) == 0 && on != 0;
}

/* The module, or null; *refused when its version is not ours. */
snapshot_module_t *open_module(snapshot_t *s, const expansion_module &x, bool *refused, BYTE *minor = nullptr)
{
    return cart_snapshot_module_open(s, x.name, SNAP_MAJOR, SNAP_MINOR, refused, minor);
}

bool present(snapshot_t *s, const expansion_module &x)
{
    bool refused;
    snapshot_module_t *m = open_module(s, x, &refused);
    if (m != nullptr) {
        snapshot_module_close(m);
        return true;
    }
    return refused;
}

} // namespace

int expansion_snapshot_write_modules(snapshot_t *s)
{
    for (const expansion_module &x : modules) {
        if (!enabled(x)) {
            continue;
        }
        snapshot_module_t *m = snapshot_module_create(s, x.name, SNAP_MAJOR, SNAP_MINOR);
        if (m == nullptr) {
            return -1;
        }
        snapshot_io io(m, false, SNAP_MINOR);
        if (x.fields(io, false) < 0 || !io.ok()) {
            snapshot_module_close(m);
            return -1;
        }
        if (snapshot_module_close(m) < 0) {
            return -1;
        }
    }
    return 0;
}

int expansion_snapshot_read_switch_off(snapshot_t *s)
{
    for (const expansion_module &x : modules) {
        if (!present(s, x) && enabled(x) && resources_set_int(x.setting, 0) < 0) {
            return -1;
        }
    }
    return 0;
}

/* Reads each module the snapshot has through read(x, io), which returns
   its result; a module of another major version refuses the snapshot. */
template <typename Read>
static int read_present(snapshot_t *s, Read read)
{
    for (const expansion_module &x : modules) {
        bool refused;
        BYTE minor = 0;
        snapshot_module_t *m = open_module(s, x, &refused, &minor);
        if (m == nullptr) {
            if (refused) {
                return -1;
            }
            continue;
        }
        snapshot_io io(m, true, minor);
        int rc = read(x, io);
        if (snapshot_module_close(m) < 0 || rc < 0) {
            return -1;
        }
    }
    return 0;
}

int expansion_snapshot_read_setup(snapshot_t *s)
{
    return read_present(s, [](const expansion_module &x, snapshot_io &io) {
        int rc = x.fields(io, true);
        if (rc < 0 || (!enabled(x) && resources_set_int(x.setting, 1) < 0) || !enabled(x)) {
            log_error(LOG_PLAIN, "Cannot switch on the %s of the snapshot.", x.name);
            return -1;
        }
        return 0;
    });
}

int expansion_snapshot_read_modules(snapshot_t *s)
{
    return read_present(s, [](const expansion_module &x, snapshot_io &io) {
        return enabled(x) && x.fields(io, false) >= 0 && io.ok() ? 0 : -1;
    });
}

void expansion_snapshot_read_finish(void)
{
    plus256k_snapshot_finish();
    c64_256k_snapshot_finish();
}
