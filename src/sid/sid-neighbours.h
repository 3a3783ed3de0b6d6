/*
 * sid-neighbours.h - what the SID front end uses of the machine: pending
 * chip events, the POT inputs of mouse and light pen, and the I/O source
 * of the expansion area.
 */
#ifndef VIZO_SID_SID_NEIGHBOURS_H
#define VIZO_SID_SID_NEIGHBOURS_H

#include "lightpen.h"
#include "mouse.h"
#include "types.h"

void machine_handle_pending_alarms(int num_write_cycles);


extern int io_source;
#define IO_SOURCE_STEREO_SID 7

#endif
