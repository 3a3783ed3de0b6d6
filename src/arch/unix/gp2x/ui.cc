/*
 * ui.cc - the front end's hooks on a machine without the handheld's
 * screen: errors go to standard error, the JAM question is answered
 * "continue", help goes to standard output.
 */
#include "arch/unix/gp2x/ui.h"

#include <cstdarg>
#include <cstdio>

#include "arch/unix/archdep.h"
#include "lib.h"

void archdep_ui_init(int argc, char *argv[])
{
    (void)argc;
    (void)argv;
}

int ui_resources_init(void)
{
    return 0;
}

void ui_resources_shutdown(void)
{
}

int ui_cmdline_options_init(void)
{
    return 0;
}

int ui_init(int *argc, char **argv)
{
    (void)argc;
    (void)argv;
    return 0;
}

int ui_init_finish(void)
{
    return 0;
}

void ui_init_finalize(void)
{
}

void ui_shutdown(void)
{
}

void ui_dispatch_events(void)
{
    signals_check();
}

void ui_error(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *text = lib_mvsprintf(format, ap);
    va_end(ap);
    std::fprintf(stderr, "ui_error: %s\n", text);
    lib_free(text);
}

ui_jam_action_t ui_jam_dialog(const char *format, ...)
{
    (void)format;
    return UI_JAM_NONE;
}

void ui_cmdline_show_help(unsigned int num_options, cmdline_option_ram_t *options, void *userparam)
{
    (void)options;
    (void)userparam;
    std::printf("\nAvailable command-line options:\n\n");
    for (unsigned int i = 0; i < num_options; i++) {
        int n = static_cast<int>(i);
        std::fputs(cmdline_options_get_name(n), stdout);
        const char *param = cmdline_options_get_param(n);
        if (options[i].need_arg && param != nullptr) {
            std::printf(" %s", param);
        }
        const char *desc = cmdline_options_get_description(n);
        std::printf("\n\t%s\n", desc != nullptr ? desc : "");
    }
    std::putchar('\n');
}
