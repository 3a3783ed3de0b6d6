/*
 * fdc.cc - the old IEEE drives' floppy controller (not yet working: the
 * controller never starts and refuses every image).
 */
#include "drive/ieee/fdc.h"

void fdc_init(drive_context_t *drv) { (void)drv; }
void fdc_reset(unsigned int fnum, unsigned int drive_type)
{
    (void)fnum;
    (void)drive_type;
}
int fdc_attach_image(struct disk_image_s *image, unsigned int unit)
{
    (void)image;
    (void)unit;
    return -1;
}
int fdc_detach_image(struct disk_image_s *image, unsigned int unit)
{
    (void)image;
    (void)unit;
    return -1;
}
int fdc_snapshot_write_module(struct snapshot_s *s, int fnum)
{
    (void)s;
    (void)fnum;
    return 0;
}
int fdc_snapshot_read_module(struct snapshot_s *s, int fnum)
{
    (void)s;
    (void)fnum;
    return 0;
}
