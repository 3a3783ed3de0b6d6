/*
 * Temporary stand-in for the SID-tune player's registration: "-mulo"
 * exists so that SID-player mode can be asked for on the command line.
 */
#include "cmdline.h"
#include "main.h"

int psid_init_resources(void);
int psid_init_cmdline_options(void);

namespace {

int set_mulo(const char *param, void *extra_param)
{
    (void)param;
    (void)extra_param;
    mulo_mode = 1;
    return 0;
}

const cmdline_option_t cmdline_options[] = {
    { "-mulo", CALL_FUNCTION, 0, set_mulo, nullptr, nullptr, nullptr,
      0, 0, 0, 0, nullptr, "SID player mode" },
    CMDLINE_LIST_END
};

} // namespace

int psid_init_resources(void)
{
    return 0;
}

int psid_init_cmdline_options(void)
{
    return cmdline_register_options(cmdline_options);
}
