/*
 * Plain open and close until transparent decompression exists.
 */
#include "zfile.h"

// Wraps the standard file calls, refusing a null or empty name before it reaches fopen and turning
// any fclose failure into -1.
FILE *zfile_fopen(const char *name, const char *mode)
{
    if (name == nullptr || *name == '\0') {
        return nullptr;
    }
    return std::fopen(name, mode);
}

int zfile_fclose(FILE *stream)
{
    return std::fclose(stream) == 0 ? 0 : -1;
}

int zfile_close_action(const char *filename, int action, const char *request_str)
{
    (void)filename;
    (void)action;
    (void)request_str;
    return -1;
}

void zfile_shutdown(void)
{
}
