// Host-directory drive: units 8-11 serving a host folder over the serial bus.
//
// Each unit has a root folder (FSDevice<u>Dir, resolved when it is set) and a
// current subdirectory inside it.  Every host path the C64 reaches, by file
// name, listing or command, is the root, the subdirectory and a relative name
// without ".." components, and must resolve inside the root (symbolic links
// out are refused too); anything else answers 62,FILE NOT FOUND.  The
// process's working directory never changes.  Files are reached through the
// raw/P00 layer of src/fileio.
#pragma once

#include "types.h"

struct vdrive_s;
struct cbmdos_cmd_parse_s;

int fsdevice_attach(unsigned int unit, const char *name);
int fsdevice_open(struct vdrive_s *vdrive, const BYTE *name, unsigned int length,
                  unsigned int secondary, struct cbmdos_cmd_parse_s *cmd_parse_ext);
int fsdevice_read(struct vdrive_s *vdrive, BYTE *data, unsigned int secondary);
int fsdevice_write(struct vdrive_s *vdrive, BYTE data, unsigned int secondary);
int fsdevice_close(struct vdrive_s *vdrive, unsigned int secondary);
void fsdevice_flush(struct vdrive_s *vdrive, unsigned int secondary);

void fsdevice_error(struct vdrive_s *vdrive, int code);
int fsdevice_error_get_byte(struct vdrive_s *vdrive, BYTE *data);

const char *fsdevice_get_path(unsigned int unit);
void fsdevice_set_directory(const char *filename, unsigned int unit);

void fsdevice_init(void);
void fsdevice_shutdown(void);
int fsdevice_resources_init(void);
void fsdevice_resources_shutdown(void);
int fsdevice_cmdline_options_init(void);
