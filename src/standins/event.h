/* Temporary: the event history is not built yet; nothing is recorded or played. */
#ifndef VIZO_STANDINS_EVENT_H
#define VIZO_STANDINS_EVENT_H
#include "types.h"
int event_playback_active(void);
void event_record(unsigned int type, void *data, unsigned int size);
#endif
