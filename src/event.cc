/*
 * event.cc - the event history's "EVENT" snapshot module.
 *
 * The module holds, for every event from the list's base on except the
 * one-second ticks (kind 9): dword kind, dword clock, dword size, then the
 * data bytes; it ends with the list's kind-0 end record.
 */
#include "event.h"

#include <cstdio>

#include "lib.h"
#include "log.h"
#include "snapshot.h"

namespace {

constexpr BYTE EVENT_MAJOR = 0;
constexpr BYTE EVENT_MINOR = 0;

event_list_state_t *event_list = nullptr;

/* Bytes of the module not read yet. */
unsigned long module_bytes_left(snapshot_module_t *m)
{
    long pos = std::ftell(m->file);
    long end = m->offset + static_cast<long>(m->size);
    return (pos < 0 || pos > end) ? 0 : static_cast<unsigned long>(end - pos);
}

void event_list_free(event_list_state_t *list)
{
    event_list_t *e = list->base;
    while (e != nullptr) {
        event_list_t *next = e->next;
        lib_free(e->data);
        lib_free(e);
        e = next;
    }
    list->base = list->current = nullptr;
}

void event_list_fresh(event_list_state_t *list)
{
    list->base = static_cast<event_list_t *>(lib_calloc(1, sizeof(event_list_t)));
    list->current = list->base;
}

} /* namespace */

event_list_state_t *event_history_list(void)
{
    return event_list;
}

int event_snapshot_write_module(snapshot_t *s, int event_mode)
{
    if (!event_mode) {
        return 0;
    }
    snapshot_module_t *m = snapshot_module_create(s, "EVENT", EVENT_MAJOR, EVENT_MINOR);
    if (m == nullptr) {
        return -1;
    }
    event_list_t end_only = {};
    event_list_t *e = event_list != nullptr && event_list->base != nullptr ? event_list->base : &end_only;
    for (; e != nullptr; e = e->next) {
        if (e->type == EVENT_TIMESTAMP) {
            continue;
        }
        if (snapshot_module_write_dword(m, e->type) < 0 || snapshot_module_write_dword(m, e->clk) < 0
            || snapshot_module_write_dword(m, e->size) < 0
            || (e->size > 0 && e->data != nullptr
                && snapshot_module_write_byte_array(m, static_cast<const BYTE *>(e->data), e->size) < 0)) {
            snapshot_module_close(m);
            return -1;
        }
        if (e->type == EVENT_LIST_END) {
            break;
        }
    }
    return snapshot_module_close(m) < 0 ? -1 : 0;
}

/* Records are untrusted: every size is checked against what is left of
   the module before anything is allocated. */
int event_snapshot_read_module(snapshot_t *s, int event_mode)
{
    if (!event_mode) {
        return 0;
    }
    BYTE major = 0, minor = 0;
    snapshot_module_t *m = snapshot_module_open(s, "EVENT", &major, &minor);
    if (m == nullptr) {
        return -1;
    }
    if (major > EVENT_MAJOR) {
        log_error(LOG_PLAIN, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, EVENT_MAJOR,
                  EVENT_MINOR);
        snapshot_module_close(m);
        return -1;
    }
    if (event_list == nullptr) {
        event_list = static_cast<event_list_state_t *>(lib_calloc(1, sizeof(event_list_state_t)));
    } else {
        event_list_free(event_list);
    }
    event_list_fresh(event_list);
    event_list_t *cur = event_list->base;
    for (;;) {
        DWORD type, clk, size;
        if (snapshot_module_read_dword(m, &type) < 0 || snapshot_module_read_dword(m, &clk) < 0
            || snapshot_module_read_dword(m, &size) < 0) {
            break; /* the list ends at the last complete record */
        }
        if (size > module_bytes_left(m)) {
            log_error(LOG_PLAIN, "Event record of %u bytes exceeds its module.", static_cast<unsigned int>(size));
            snapshot_module_close(m);
            event_list_free(event_list);
            event_list_fresh(event_list);
            return -1;
        }
        cur->type = type;
        cur->clk = clk;
        cur->size = size;
        if (size > 0) {
            cur->data = lib_malloc(size);
            if (snapshot_module_read_byte_array(m, static_cast<BYTE *>(cur->data), size) < 0) {
                break;
            }
        }
        if (type == EVENT_LIST_END) {
            break;
        }
        cur->next = static_cast<event_list_t *>(lib_calloc(1, sizeof(event_list_t)));
        cur = cur->next;
    }
    event_list->current = event_list->base;
    return snapshot_module_close(m) < 0 ? -1 : 0;
}
