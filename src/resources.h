/*
 * resources.h - the settings registry and the settings file.
 *
 * A component keeps each setting in its own variable and registers a table
 * of rows naming the variable and its setter; the registry only calls the
 * setters.  Names are matched without regard to case.
 */
#ifndef VIZO_RESOURCES_H
#define VIZO_RESOURCES_H

#include <cstdio>

typedef enum resource_type_s {
    RES_INTEGER = 0,
    RES_STRING = 1
} resource_type_t;

typedef enum resource_event_relevant_s {
    RES_EVENT_NO = 0,
    RES_EVENT_SAME = 1,
    RES_EVENT_STRICT = 2
} resource_event_relevant_t;

/* An integer carried in a pointer-sized word, or a const char *. */
typedef void *resource_value_t;

typedef int resource_set_func_int_t(int value, void *param);
typedef int resource_set_func_string_t(const char *value, void *param);

typedef struct resource_int_s {
    const char *name;
    int factory_value;
    resource_event_relevant_t event_relevant;
    resource_value_t event_strict_value;
    int *value_ptr;
    resource_set_func_int_t *set_func;
    void *param;
} resource_int_t;

typedef struct resource_string_s {
    const char *name;
    const char *factory_value;
    resource_event_relevant_t event_relevant;
    resource_value_t event_strict_value;
    char **value_ptr;
    resource_set_func_string_t *set_func;
    void *param;
} resource_string_t;

#define RESOURCE_INT_LIST_END { nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr }
#define RESOURCE_STRING_LIST_END { nullptr, nullptr, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr }

typedef void resource_callback_func_t(const char *name, void *param);

typedef struct resource_callback_desc_s {
    resource_callback_func_t *func;
    void *param;
    struct resource_callback_desc_s *next;
} resource_callback_desc_t;

/* File named with "-config"; owned, null when unset. */
extern char *vizo_config_file;

int resources_init(const char *machine);
void resources_shutdown(void);
int resources_register_int(const resource_int_t *r);
int resources_register_string(const resource_string_t *r);

int resources_set_int(const char *name, int value);
int resources_set_string(const char *name, const char *value);
int resources_set_value(const char *name, resource_value_t value);
int resources_set_value_string(const char *name, const char *value);
/* A number setting's text read as the settings file reads a value: a whole
   decimal number that fits an int, blanks around it allowed.  0, or -1
   for anything else. */
int resources_int_from_text(const char *text, int *value_return);
int resources_toggle(const char *name, int *new_value_return);
int resources_touch(const char *name);
int resources_set_int_sprintf(const char *fmt, int value, ...);
int resources_set_string_sprintf(const char *fmt, const char *value, ...);

int resources_get_int(const char *name, int *value_return);
int resources_get_string(const char *name, const char **value_return);
int resources_get_value(const char *name, void *value_return);
int resources_get_default_value(const char *name, void *value_return);
int resources_get_int_sprintf(const char *fmt, int *value_return, ...);
int resources_get_string_sprintf(const char *fmt, const char **value_return, ...);
int resources_query_type(const char *name);

int resources_set_defaults(void);
int resources_set_event_safe(void);
int resources_set_value_event(void *data);
/* Appends one setting event (kind 16) per RES_EVENT_SAME setting with its
   current value, then the end event (kind 0). */
struct event_list_state_s;
void resources_get_event_safe_list(struct event_list_state_s *list);
int resources_register_callback(const char *name, resource_callback_func_t *callback, void *callback_param);

int resources_load(const char *fname);
int resources_save(const char *fname);
int resources_read_item_from_file(FILE *f);
char *resources_write_item_to_string(const char *name, const char *delim);
int resources_write_item_to_file(FILE *fp, const char *name);

/* The 10-bit bucket key of a name (lower-cased characters). */
unsigned int resources_calc_hash_key(const char *name);

#endif
