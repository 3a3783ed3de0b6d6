/*
 * gfxoutput.cc - registry of picture writers.
 */
#include "gfxoutputdrv/gfxoutput.h"

#include <cstring>

#include "lib.h"
#include "log.h"

// Keeps the picture writers in a linked list that ends in an empty node whose drv is null.
// Registering fills that node and appends a new empty one, so drivers are found in the order they
// were added. Lookup, iteration and the init hooks take a null drv as the end of the list.
// gfxoutput_early_init has to run before the hooks, or they find no drivers to call. Shutdown
// frees the nodes but not the driver records, which belong to the drivers.
typedef struct gfxoutputdrv_list_s {
    gfxoutputdrv_t *drv;
    struct gfxoutputdrv_list_s *next;
} gfxoutputdrv_list_t;

static gfxoutputdrv_list_t *gfxoutputdrv_list = nullptr;
// One cursor for all callers, so two walks cannot be interleaved.
static gfxoutputdrv_list_t *gfxoutputdrv_list_iter = nullptr;
static int gfxoutputdrv_list_count = 0;
// LOG_PLAIN serves until gfxoutput_init opens the named log.
static log_t gfxoutput_log = LOG_PLAIN;

int gfxoutput_early_init(void)
{
    gfxoutputdrv_list = (gfxoutputdrv_list_t *)lib_calloc(1, sizeof(gfxoutputdrv_list_t));
    gfxoutputdrv_list_count = 0;
    gfxoutputdrv_list_iter = nullptr;
    gfxoutput_init_bmp();
    gfxoutput_init_iff();
    gfxoutput_init_pcx();
    gfxoutput_init_png();
    gfxoutput_init_ppm();
    return 0;
}

int gfxoutput_init(void)
{
    gfxoutput_log = log_open("Graphics Output");
    return 0;
}

int gfxoutput_register(gfxoutputdrv_t *drv)
{
    // Creates the empty end node if there is no list, as after gfxoutput_shutdown.
    if (gfxoutputdrv_list == nullptr) {
        gfxoutputdrv_list = (gfxoutputdrv_list_t *)lib_calloc(1, sizeof(gfxoutputdrv_list_t));
    }
    gfxoutputdrv_list_t *tail = gfxoutputdrv_list;
    while (tail->next != nullptr) {
        tail = tail->next;
    }
    tail->drv = drv;
    tail->next = (gfxoutputdrv_list_t *)lib_calloc(1, sizeof(gfxoutputdrv_list_t));
    gfxoutputdrv_list_count++;
    return 0;
}

int gfxoutput_num_drivers(void)
{
    return gfxoutputdrv_list_count;
}

gfxoutputdrv_t *gfxoutput_drivers_iter_init(void)
{
    gfxoutputdrv_list_iter = gfxoutputdrv_list;
    return gfxoutputdrv_list_iter != nullptr ? gfxoutputdrv_list_iter->drv : nullptr;
}

gfxoutputdrv_t *gfxoutput_drivers_iter_next(void)
{
    if (gfxoutputdrv_list_iter != nullptr) {
        gfxoutputdrv_list_iter = gfxoutputdrv_list_iter->next;
    }
    // The end node yields null, and calls after that keep yielding null.
    return gfxoutputdrv_list_iter != nullptr ? gfxoutputdrv_list_iter->drv : nullptr;
}

gfxoutputdrv_t *gfxoutput_get_driver(const char *drvname)
{
    for (gfxoutputdrv_list_t *node = gfxoutputdrv_list; node != nullptr && node->drv != nullptr;
         node = node->next) {
        // Either name matches, case-sensitively: "PNG" and "PNG screenshot" find the same driver.
        if (std::strcmp(node->drv->name, drvname) == 0
            || std::strcmp(node->drv->displayname, drvname) == 0) {
            return node->drv;
        }
    }
    log_error(gfxoutput_log, "Requested graphics output driver %s not found.", drvname);
    return nullptr;
}

int gfxoutput_resources_init(void)
{
    for (gfxoutputdrv_list_t *node = gfxoutputdrv_list; node != nullptr && node->drv != nullptr;
         node = node->next) {
        if (node->drv->resources_init != nullptr) {
            int rc = node->drv->resources_init();
            // The first failing hook ends the walk and its code is returned, so later drivers are
            // left without their resources.
            if (rc != 0) {
                return rc;
            }
        }
    }
    return 0;
}

int gfxoutput_cmdline_options_init(void)
{
    for (gfxoutputdrv_list_t *node = gfxoutputdrv_list; node != nullptr && node->drv != nullptr;
         node = node->next) {
        if (node->drv->cmdline_options_init != nullptr) {
            int rc = node->drv->cmdline_options_init();
            if (rc != 0) {
                return rc;
            }
        }
    }
    return 0;
}

void gfxoutput_shutdown(void)
{
    gfxoutputdrv_list_t *node = gfxoutputdrv_list;
    while (node != nullptr) {
        if (node->drv != nullptr && node->drv->shutdown != nullptr) {
            node->drv->shutdown();
        }
        // The link must be read before the node is freed.
        gfxoutputdrv_list_t *next = node->next;
        lib_free(node);
        node = next;
    }
    gfxoutputdrv_list = nullptr;
    gfxoutputdrv_list_iter = nullptr;
    gfxoutputdrv_list_count = 0;
}
