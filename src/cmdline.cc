/*
 * cmdline.cc - option registry, parser and help texts.
 */
#include "cmdline.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libintl.h>

#include "arch/unix/archdep.h"
#include "arch/unix/gp2x/ui.h"
#include "lib.h"
#include "translate.h"

namespace {

// Keeps a growing array of command-line options and applies the arguments that match them.
// Registration copies table entries into the array; cmdline_parse then reads argv from the left,
// looks up each option and either sets a resource or calls the option's function. The help
// functions read the same array by index. Options must be registered before parsing, and a pointer
// into the array may go stale when a later registration grows it.
cmdline_option_ram_t *options = nullptr;
unsigned int num_options = 0;
unsigned int num_allocated_options = 0;

// Compares only as many characters as were typed, so an abbreviation works when a single
// registered name begins with it. Returns null when nothing matches.
cmdline_option_ram_t *lookup(const char *name, int *is_ambiguous)
{
    size_t name_len = std::strlen(name);
    cmdline_option_ram_t *match = nullptr;
    *is_ambiguous = 0;
    for (unsigned int i = 0; i < num_options; i++) {
        if (std::strncmp(options[i].name, name, name_len) == 0) {
            if (std::strlen(options[i].name) == name_len) {
                *is_ambiguous = 0;
                return &options[i];
            }
            if (match != nullptr) {
                *is_ambiguous = 1;
                return match;
            }
            match = &options[i];
        }
    }
    return match;
}

const char *catalogue(const char *text)
{
    return text == nullptr ? nullptr : dgettext("vizo", text);
}

} // namespace

int cmdline_init(void)
{
    // Earlier registrations are dropped, so an explicit call belongs before the first
    // cmdline_register_options.
    cmdline_shutdown();
    num_allocated_options = 100;
    options = static_cast<cmdline_option_ram_t *>(lib_malloc(sizeof(cmdline_option_ram_t) * num_allocated_options));
    num_options = 0;
    return 0;
}

void cmdline_shutdown(void)
{
    for (unsigned int i = 0; i < num_options; i++) {
        lib_free(options[i].name);
        lib_free(options[i].resource_name);
    }
    lib_free(options);
    options = nullptr;
    num_options = 0;
    num_allocated_options = 0;
}

int cmdline_register_options(const cmdline_option_t *c)
{
    if (options == nullptr) {
        cmdline_init();
    }
    for (; c->name != nullptr; c++) {
        // The array doubles when full: the 101st option takes it from 100 to 200 entries. This has
        // to happen before p is taken, because lib_realloc may move the array.
        if (num_options == num_allocated_options) {
            num_allocated_options *= 2;
            options = static_cast<cmdline_option_ram_t *>(
                lib_realloc(options, sizeof(cmdline_option_ram_t) * num_allocated_options));
        }
        cmdline_option_ram_t *p = &options[num_options++];
        p->name = lib_stralloc(c->name);
        p->type = c->type;
        p->need_arg = c->need_arg;
        p->set_func = c->set_func;
        p->extra_param = c->extra_param;
        p->resource_name = c->resource_name != nullptr ? lib_stralloc(c->resource_name) : nullptr;
        p->resource_value = c->resource_value;
        p->use_param_name_id = c->use_param_name_id;
        p->use_description_id = c->use_description_id;
        p->param_name_trans = c->param_name_trans;
        p->description_trans = c->description_trans;
        // Unlike the name and resource name, these texts are not copied, so the caller's strings
        // must outlive the registry.
        p->param_name = c->param_name;
        p->description = c->description;
    }
    return 0;
}

namespace {

/* The option's parameter text in English. */
const char *param_text(const cmdline_option_ram_t *p)
{
    // The plain text skips catalogue(), because check_int_argument compares it with fixed patterns
    // that a translation could break.
    return p->use_param_name_id ? translate_text(p->param_name_trans) : p->param_name;
}

/* An argument for an integer setting must be a whole decimal number that
   fits an int, inside the range the parameter text names ("<0-8>"); a
   "<percent>" is not negative.  0 when it is, else -1. */
int check_int_argument(const cmdline_option_ram_t *p, const char *arg)
{
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(arg, &end, 10);
    // end == arg catches an empty or non-numeric argument, and the test of *end catches trailing
    // characters such as "12x".
    if (end == arg || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
        return -1;
    }
    const char *text = param_text(p);
    if (text == nullptr) {
        return 0;
    }
    long lo, hi;
    char close;
    // Reading the closing character makes sure that the whole text is a range: "<0-8>" gives lo 0,
    // hi 8 and '>'. Other texts set no range here.
    if (std::sscanf(text, "<%ld-%ld%c", &lo, &hi, &close) == 3 && close == '>') {
        return v >= lo && v <= hi ? 0 : -1;
    }
    if (std::strcmp(text, "<percent>") == 0) {
        return v >= 0 ? 0 : -1;
    }
    return 0;
}

} // namespace

// Returns 0, or -1 at the first bad option. Options before that one have already taken effect,
// while argc and argv are still unchanged.
int cmdline_parse(int *argc, char **argv)
{
    int i = 1;
    while (i < *argc) {
        const char *arg = argv[i];
        if (arg[0] != '-' && arg[0] != '+') {
            break;
        }
        if (arg[1] == '\0') {
            archdep_startup_log_error("Invalid option '%s'.\n", arg);
            return -1;
        }
        if (arg[1] == '-') {
            // The marker is skipped, so later arguments are left over even when they start with
            // '-'.
            i++;
            break;
        }
        int is_ambiguous;
        cmdline_option_ram_t *p = lookup(arg, &is_ambiguous);
        if (p == nullptr) {
            archdep_startup_log_error("Unknown option '%s'.\n", arg);
            return -1;
        }
        if (is_ambiguous) {
            archdep_startup_log_error("Option '%s' is ambiguous.\n", arg);
            return -1;
        }
        if (p->need_arg && i + 1 >= *argc) {
            archdep_startup_log_error("Option '%s' requires a parameter.\n", p->name);
            return -1;
        }
        // The next argument is taken as it stands, so a value may start with '-', as in a negative
        // number.
        const char *param = p->need_arg ? argv[i + 1] : nullptr;
        int rc;
        switch (p->type) {
            case SET_RESOURCE:
                // Integer resources get their argument checked first, so that a malformed or
                // out-of-range number never reaches the resource.
                if (param != nullptr && resources_query_type(p->resource_name) == RES_INTEGER
                    && check_int_argument(p, param) < 0) {
                    rc = -1;
                } else if (param != nullptr) {
                    rc = resources_set_value_string(p->resource_name, param);
                } else {
                    // An option without a parameter sets the fixed value from its table entry.
                    rc = resources_set_value(p->resource_name, p->resource_value);
                }
                break;
            case CALL_FUNCTION:
                rc = p->set_func(param, p->extra_param);
                break;
            default:
                archdep_startup_log_error("Invalid type for option '%s'.\n", p->name);
                return -1;
        }
        if (rc < 0) {
            if (param != nullptr) {
                archdep_startup_log_error("Argument '%s' not valid for option `%s'.\n", param, p->name);
            } else {
                archdep_startup_log_error("Option '%s' not valid.\n", p->name);
            }
            return -1;
        }
        i += p->need_arg ? 2 : 1;
    }

    /* The arguments left over move to positions 1..n. */
    int n = 0;
    // With four entries "prog -x 5 file", where -x takes a parameter, i is 3: "file" moves to
    // argv[1] and *argc becomes 1. The count leaves out argv[0]. Copying forwards is fine, as the
    // target never passes the source.
    for (int j = i; j < *argc; j++) {
        argv[++n] = argv[j];
    }
    *argc = n;
    return 0;
}

int cmdline_get_num_options(void)
{
    return static_cast<int>(num_options);
}

const char *cmdline_options_get_name(int counter)
{
    // The index is not checked; it must be from 0 to cmdline_get_num_options() - 1.
    return options[counter].name;
}

const char *cmdline_options_get_param(int counter)
{
    const cmdline_option_ram_t *p = &options[counter];
    if (p->use_param_name_id) {
        return translate_text(p->param_name_trans);
    }
    // Null when the option was registered without a parameter text, so callers must test for it.
    return catalogue(p->param_name);
}

const char *cmdline_options_get_description(int counter)
{
    const cmdline_option_ram_t *p = &options[counter];
    if (p->use_description_id) {
        return translate_text(p->description_trans);
    }
    return catalogue(p->description);
}

char *cmdline_options_string(void)
{
    // Each option gives a line with its name and parameter, then an indented line with its
    // description. The caller owns the returned copy.
    std::string s = "\n";
    for (unsigned int i = 0; i < num_options; i++) {
        s += options[i].name;
        const char *param = cmdline_options_get_param(static_cast<int>(i));
        if (options[i].need_arg && param != nullptr) {
            s += " ";
            s += param;
        }
        const char *desc = cmdline_options_get_description(static_cast<int>(i));
        s += "\n\t";
        // Appending a null pointer to a std::string is undefined, so a missing description needs a
        // substitute.
        s += desc != nullptr ? desc : "(null)";
        s += "\n";
    }
    return lib_stralloc(s.c_str());
}

void cmdline_show_help(void *userparam)
{
    // Passes the live array, not a copy.
    ui_cmdline_show_help(num_options, options, userparam);
}
