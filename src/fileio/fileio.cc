// Host-file access for C64 files: raw files and P00 containers, read side.
#include "fileio/fileio.h"

#include <cctype>
#include <cstring>
#include <string>

#include "charset.h"
#include "lib.h"

rawfile_info_t *rawfile_open(const char *file_name, const char *path, unsigned int command)
{
    const char *mode;
    switch (command & 0x0f) {
        case FILE_MODE_READ: mode = "rb"; break;
        case FILE_MODE_WRITE: mode = "wb"; break;
        case FILE_MODE_REWRITE: mode = "w+b"; break;
        case FILE_MODE_APPEND: mode = "a+b"; break;
        default: return nullptr;
    }
    std::string full = path != nullptr ? std::string(path) + "/" + file_name : file_name;
    FILE *fd = fopen(full.c_str(), mode);
    if (fd == nullptr) {
        return nullptr;
    }
    rawfile_info_t *info = (rawfile_info_t *)lib_malloc(sizeof(rawfile_info_t));
    info->fd = fd;
    info->name = lib_stralloc(file_name);
    info->path = path != nullptr ? lib_stralloc(path) : nullptr;
    return info;
}

void rawfile_destroy(rawfile_info_t *info)
{
    if (info == nullptr) {
        return;
    }
    fclose(info->fd);
    lib_free(info->name);
    lib_free(info->path);
    lib_free(info);
}

unsigned int rawfile_read(rawfile_info_t *info, BYTE *buf, unsigned int len)
{
    return (unsigned int)fread(buf, 1, len, info->fd);
}

unsigned int rawfile_write(rawfile_info_t *info, BYTE *buf, unsigned int len)
{
    return (unsigned int)fwrite(buf, 1, len, info->fd);
}

unsigned int rawfile_ferror(rawfile_info_t *info)
{
    return (unsigned int)ferror(info->fd);
}

unsigned int rawfile_get_bytes_left(rawfile_info_t *info)
{
    long pos = ftell(info->fd);
    fseek(info->fd, 0, SEEK_END);
    long end = ftell(info->fd);
    fseek(info->fd, pos, SEEK_SET);
    return end > pos ? (unsigned int)(end - pos) : 0;
}

int rawfile_seek_set(rawfile_info_t *info, int offset)
{
    return fseek(info->fd, offset, SEEK_SET);
}

/* ------------------------------------------------------------------------ */

static int p00_type_of(const char *host_name)
{
    const char *dot = strrchr(host_name, '.');
    if (dot == nullptr || strlen(dot + 1) != 3 || !isdigit((unsigned char)dot[2])
        || !isdigit((unsigned char)dot[3])) {
        return -1;
    }
    switch (toupper((unsigned char)dot[1])) {
        case 'D': return 0;
        case 'S': return 1;
        case 'P': return 2;
        case 'U': return 3;
        case 'R': return 4;
        default: return -1;
    }
}

static fileio_info_t *p00_open(const char *file_name, const char *path, unsigned int command)
{
    /* Only host names are opened here; C64-name lookup serves the directory drive. */
    if (!(command & FILE_NAME_HOST) || (command & 0x0f) != FILE_MODE_READ) {
        return nullptr;
    }
    int type = p00_type_of(file_name);
    if (type < 0) {
        return nullptr;
    }
    rawfile_info_t *raw = rawfile_open(file_name, path, FILE_MODE_READ);
    if (raw == nullptr) {
        return nullptr;
    }
    BYTE header[26];
    if (rawfile_read(raw, header, 26) != 26 || memcmp(header, "C64File", 8) != 0) {
        rawfile_destroy(raw);
        return nullptr;
    }
    fileio_info_t *info = (fileio_info_t *)lib_malloc(sizeof(fileio_info_t));
    char name[17];
    memcpy(name, header + 8, 16);
    name[16] = 0;
    info->name = lib_stralloc(name);
    info->length = (unsigned int)strlen(name);
    info->type = (unsigned int)type;
    info->format = FILE_FORMAT_P00;
    info->rawfile = raw;
    return info;
}

static fileio_info_t *cbmfile_open(const char *file_name, const char *path,
                                   unsigned int command, unsigned int type)
{
    char *host = lib_stralloc(file_name);
    if (!(command & FILE_NAME_HOST)) {
        charset_petconvstring(host, CONVERT_TO_ASCII);
    }
    rawfile_info_t *raw = rawfile_open(host, path, command & 0x0f);
    lib_free(host);
    if (raw == nullptr) {
        return nullptr;
    }
    fileio_info_t *info = (fileio_info_t *)lib_malloc(sizeof(fileio_info_t));
    info->name = lib_stralloc(file_name);
    if (command & FILE_NAME_HOST) {
        charset_petconvstring(info->name, CONVERT_TO_PETSCII);
    }
    info->length = (unsigned int)strlen(info->name);
    info->type = type;
    info->format = FILE_FORMAT_RAW;
    info->rawfile = raw;
    return info;
}

fileio_info_t *fileio_open(const char *file_name, const char *path, unsigned int format,
                           unsigned int command, unsigned int type)
{
    std::string dir, name = file_name;
    const char *p = path;
    if (path == nullptr && (command & FILE_NAME_HOST)) {
        size_t slash = name.rfind('/');
        if (slash != std::string::npos) {
            dir = name.substr(0, slash);
            name = name.substr(slash + 1);
            p = dir.empty() ? "/" : dir.c_str();
        }
    }
    fileio_info_t *info = nullptr;
    if (format & FILE_FORMAT_P00) {
        info = p00_open(name.c_str(), p, command);
    }
    if (info == nullptr && (format & FILE_FORMAT_RAW)) {
        info = cbmfile_open(name.c_str(), p, command, type);
    }
    return info;
}

void fileio_close(fileio_info_t *info)
{
    if (info == nullptr) {
        return;
    }
    rawfile_destroy(info->rawfile);
    lib_free(info->name);
    lib_free(info);
}

unsigned int fileio_read(fileio_info_t *info, BYTE *buf, unsigned int len)
{
    if (info->format != FILE_FORMAT_RAW && info->format != FILE_FORMAT_P00) {
        return 0;
    }
    return rawfile_read(info->rawfile, buf, len);
}

unsigned int fileio_write(fileio_info_t *info, BYTE *buf, unsigned int len)
{
    if (info->format != FILE_FORMAT_RAW && info->format != FILE_FORMAT_P00) {
        return 0;
    }
    return rawfile_write(info->rawfile, buf, len);
}

unsigned int fileio_ferror(fileio_info_t *info)
{
    if (info->format != FILE_FORMAT_RAW && info->format != FILE_FORMAT_P00) {
        return 0;
    }
    return rawfile_ferror(info->rawfile);
}

unsigned int fileio_get_bytes_left(fileio_info_t *info)
{
    if (info->format != FILE_FORMAT_RAW && info->format != FILE_FORMAT_P00) {
        return 0;
    }
    return rawfile_get_bytes_left(info->rawfile);
}
