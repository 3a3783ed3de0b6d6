/*
 * translate.h - the built-in table of English texts, looked up by number.
 */
#ifndef VIZO_TRANSLATE_H
#define VIZO_TRANSLATE_H

/* Flags of an option row: help text given as text (0) or as a text id (1). */
#define USE_PARAM_STRING 0
#define USE_PARAM_ID 1
#define USE_DESCRIPTION_STRING 0
#define USE_DESCRIPTION_ID 1

/* The id meaning "no text". */
#define IDCLS_UNUSED 65537

enum {
    IDGS_CANNOT_LOAD_SNAPSHOT_FILE = 65538,
    IDGS_PLAYBACK_ERROR_DIFFERENT = 65548,
    IDCLS_P_NAME = 66088,
    IDCLS_P_FILE = 66098,
    IDCLS_P_PATH = 66108,
    IDCLS_SPECIFY_LOG_FILE_NAME = 66118,
    IDCLS_DEFINE_SYSTEM_FILE_PATH = 66128,
    IDCLS_ENABLE_VIDEO_CACHE = 68228,
    IDCLS_DISABLE_VIDEO_CACHE = 68238,
    IDCLS_SHOW_COMMAND_LINE_OPTIONS = 69248,
    IDCLS_CONSOLE_MODE = 69258,
    IDCLS_ALLOW_CORE_DUMPS = 69268,
    IDCLS_DONT_ALLOW_CORE_DUMPS = 69278,
    IDCLS_RESTORE_DEFAULT_SETTINGS = 69288,
    IDCLS_SPECIFY_CONFIG_FILE = 69298,
    IDCLS_ATTACH_AND_AUTOSTART = 69308,
    IDCLS_ATTACH_AND_AUTOLOAD = 69318,
    IDCLS_ATTACH_AS_TAPE = 69328,
    IDCLS_ATTACH_AS_DISK_8 = 69338,
    IDCLS_ATTACH_AS_DISK_9 = 69348,
    IDCLS_ATTACH_AS_DISK_10 = 69358,
    IDCLS_ATTACH_AS_DISK_11 = 69368,
    IDCLS_DISABLE_EASYFLASH_CRT_WRITING = 71578
};

typedef struct translate_s {
    int resource_id;
    const char *text;
} translate_t;

/* Text of an id, through the message catalogue; null for IDCLS_UNUSED
   and for ids not in the table. */
const char *translate_text(int id);

#endif
