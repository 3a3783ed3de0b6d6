// Virtual drive REL files: not served yet; opens answer "UNIMPLEMENTED".
#include "vdrive/vdrive-internal.h"
#include "vdrive/vdrive.h"

int vdrive_rel_open(vdrive_t *vdrive, unsigned int secondary, cbmdos_cmd_parse_t *,
                    const BYTE *)
{
    bufferinfo_t *p = &vdrive->buffers[secondary & 15];
    p->mode = VDRIVE_CHANNEL_FREE;
    log_message(vdrive_rel_log, "Relative files are not supported.");
    vdrive_command_set_error(vdrive, CBMDOS_IPE_NOT_IMPLEMENTED, 0, 0);
    return SERIAL_ERROR;
}

int vdrive_rel_close(vdrive_t *vdrive, unsigned int secondary)
{
    vdrive->buffers[secondary & 15].mode = VDRIVE_CHANNEL_FREE;
    return SERIAL_OK;
}

int vdrive_rel_read(vdrive_t *, BYTE *data, unsigned int)
{
    *data = 0xc7;
    return SERIAL_EOF;
}

int vdrive_rel_write(vdrive_t *, BYTE, unsigned int)
{
    return SERIAL_ERROR;
}

int vdrive_rel_position(vdrive_t *, unsigned int, unsigned int, unsigned int, unsigned int)
{
    return CBMDOS_IPE_NO_CHANNEL;
}

void vdrive_rel_listen(vdrive_t *, unsigned int) {}
