/*
 * dynlib.cc - run-time library loading.
 */
#include "arch/unix/archdep.h"

#include <dlfcn.h>

// Wraps the dl calls; with lazy binding an unresolved function shows up when first called, not at
// opening.
void *vizo_dynlib_open(const char *name)
{
    return ::dlopen(name, RTLD_LAZY);
}

void *vizo_dynlib_symbol(void *handle, const char *name)
{
    return ::dlsym(handle, name);
}

int vizo_dynlib_close(void *handle)
{
    return ::dlclose(handle);
}
