/* A stand-in for libopencbm.so: one drive on unit 8 that serves a listing for
   "$" and one program for any other name, and logs every call to the file named
   by FAKE_OPENCBM_LOG.  Built without cbm_reset when FAKE_NO_RESET is set. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

// Serves canned bytes through the libopencbm calls, with the state of one transfer kept in
// file-level variables. cbm_open starts a new name, cbm_raw_write fills it and cbm_unlisten ends
// it. cbm_talk then picks the data by that name, cbm_raw_read hands it out byte by byte, and
// cbm_untalk drops it. Because the state is shared and the unit number is not checked, transfers
// must follow one another.
static const unsigned char listing[] = {
    0x01, 0x04, 0x01, 0x01, 0x00, 0x00, 0x12, '"', 'R', 'E', 'A', 'L', ' ', 'D', 'R', 'I',
    'V', 'E', ' ', ' ', ' ', ' ', ' ', ' ', '"', ' ', 'R', 'D', ' ', '2', 'A', 0x00,
    0x01, 0x01, 0x03, 0x00, ' ', ' ', ' ', '"', 'P', 'R', 'O', 'G', '"', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'P', 'R', 'G', ' ', ' ', 0x00,
    0x01, 0x01, 0x9b, 0x02, 'B', 'L', 'O', 'C', 'K', 'S', ' ', 'F', 'R', 'E', 'E', '.',
    0x00, 0x00, 0x00};
/* 10 PRINT "FROM THE REAL DRIVE" */
static const unsigned char program[] = {
    0x01, 0x08, 0x1d, 0x08, 0x0a, 0x00, 0x99, 0x20, '"', 'F', 'R', 'O', 'M', ' ', 'T', 'H',
    'E', ' ', 'R', 'E', 'A', 'L', ' ', 'D', 'R', 'I', 'V', 'E', '"', 0x00, 0x00, 0x00};

// Not terminated by a zero; name_len gives the valid length.
static char name[64];
static size_t name_len;
// Set from cbm_open to cbm_unlisten, while written bytes belong to the name.
static int naming;
// Null while nobody is talking, which makes reads return nothing.
static const unsigned char *data;
static size_t data_len, data_pos;
static int eoi;

// Opens and closes the log for each line, so it can be read at any moment. Without the environment
// variable nothing is logged. Callers pass 0 for arguments their format does not use.
static void note(const char *fmt, int a, int b)
{
    const char *path = getenv("FAKE_OPENCBM_LOG");
    FILE *f = path != nullptr ? fopen(path, "a") : nullptr;
    if (f != nullptr) {
        fprintf(f, fmt, a, b);
        fputc('\n', f);
        fclose(f);
    }
}

int cbm_driver_open(intptr_t *handle, int port)
{
    note("driver_open %d", port, 0);
    *handle = 42;
    return 0;
}

void cbm_driver_close(intptr_t handle)
{
    note("driver_close %d", (int)handle, 0);
}

const char *cbm_get_driver_name(int port)
{
    (void)port;
    return "fake cable";
}

int cbm_listen(intptr_t handle, unsigned char device, unsigned char secondary)
{
    (void)handle;
    note("listen %d %d", device, secondary);
    return 0;
}

int cbm_talk(intptr_t handle, unsigned char device, unsigned char secondary)
{
    (void)handle;
    note("talk %d %d", device, secondary);
    // The name must be exactly "$"; a longer one such as "$0" gets the program.
    if (name_len == 1 && name[0] == '$') {
        data = listing;
        data_len = sizeof(listing);
    } else {
        data = program;
        data_len = sizeof(program);
    }
    // Each talk starts again at the first byte, even if the previous transfer was broken off.
    data_pos = 0;
    eoi = 0;
    return 0;
}

int cbm_open(intptr_t handle, unsigned char device, unsigned char secondary, const void *n,
             size_t len)
{
    (void)handle;
    (void)n;
    (void)len;
    // The name argument is ignored, as the name is taken from the bytes written afterwards.
    note("open %d %d", device, secondary);
    name_len = 0;
    naming = 1;
    return 0;
}

int cbm_close(intptr_t handle, unsigned char device, unsigned char secondary)
{
    (void)handle;
    note("close %d %d", device, secondary);
    return 0;
}

int cbm_raw_read(intptr_t handle, void *buf, size_t count)
{
    (void)handle;
    // Serves single bytes; another count, no talk in progress or the end of the data gives 0.
    if (count != 1 || data == nullptr || data_pos >= data_len) {
        note("read none", 0, 0);
        return 0;
    }
    *(unsigned char *)buf = data[data_pos++];
    // Becomes 1 together with the last byte, so the caller can stop without a further read. For
    // the 32-byte program that is the 32nd read.
    eoi = data_pos == data_len;
    note("read", 0, 0);
    return 1;
}

int cbm_raw_write(intptr_t handle, const void *buf, size_t count)
{
    (void)handle;
    note("write %d", *(const unsigned char *)buf, 0);
    // Name bytes past 64 are dropped, and bytes written outside naming are logged but not kept;
    // both still count as written.
    if (naming && name_len < sizeof(name) && count == 1) {
        name[name_len++] = *(const char *)buf;
    }
    return (int)count;
}

int cbm_unlisten(intptr_t handle)
{
    (void)handle;
    note("unlisten", 0, 0);
    // Later data writes must not be added to the name.
    naming = 0;
    return 0;
}

int cbm_untalk(intptr_t handle)
{
    (void)handle;
    note("untalk", 0, 0);
    data = nullptr;
    return 0;
}

int cbm_get_eoi(intptr_t handle)
{
    (void)handle;
    // Keeps its value after cbm_untalk, until the next cbm_talk clears it.
    return eoi;
}

#ifndef FAKE_NO_RESET
int cbm_reset(intptr_t handle)
{
    (void)handle;
    note("reset", 0, 0);
    return 0;
}
#endif

} // extern "C"
