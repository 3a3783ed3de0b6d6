/* Temporary stand-in for the event history: nothing is recorded or played. */
#include "standins/event.h"

int event_playback_active(void)
{
    return 0;
}

void event_record(unsigned int type, void *data, unsigned int size)
{
    (void)type; (void)data; (void)size;
}
