/*
 * cmdline.h - command-line options: registry, parser with unique-prefix
 * matching, and help texts.
 */
#ifndef VIZO_CMDLINE_H
#define VIZO_CMDLINE_H

#include "resources.h"

typedef enum cmdline_option_type_s {
    SET_RESOURCE = 0,
    CALL_FUNCTION = 1
} cmdline_option_type_t;

typedef int cmdline_set_func_t(const char *param, void *extra_param);

/* One row of a component's static option table; a null name ends it.
   Help texts are either text ids (use_*_id = 1, see translate.h) or
   texts (use_*_id = 0). */
typedef struct cmdline_option_s {
    const char *name;
    cmdline_option_type_t type;
    int need_arg;
    cmdline_set_func_t *set_func;
    void *extra_param;
    const char *resource_name;
    resource_value_t resource_value;
    int use_param_name_id;
    int use_description_id;
    int param_name_trans;
    int description_trans;
    const char *param_name;
    const char *description;
} cmdline_option_t;

#define CMDLINE_LIST_END { nullptr, SET_RESOURCE, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr }

/* The registry's copy: name and resource_name are owned. */
typedef struct cmdline_option_ram_s {
    char *name;
    cmdline_option_type_t type;
    int need_arg;
    cmdline_set_func_t *set_func;
    void *extra_param;
    char *resource_name;
    resource_value_t resource_value;
    int use_param_name_id;
    int use_description_id;
    int param_name_trans;
    int description_trans;
    const char *param_name;
    const char *description;
} cmdline_option_ram_t;

int cmdline_init(void);
void cmdline_shutdown(void);
int cmdline_register_options(const cmdline_option_t *c);
int cmdline_parse(int *argc, char **argv);
int cmdline_get_num_options(void);
const char *cmdline_options_get_name(int counter);
const char *cmdline_options_get_param(int counter);
const char *cmdline_options_get_description(int counter);
char *cmdline_options_string(void);
void cmdline_show_help(void *userparam);

#endif
