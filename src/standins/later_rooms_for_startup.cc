/*
 * Temporary stand-ins for the rooms not built yet: event history and
 * network play, the host-directory device, tape and the true drives.
 * No history plays, no device is attached.
 */
#include "standins/neighbours.h"

int event_resources_init(void)
{
    return 0;
}

int event_cmdline_options_init(void)
{
    return 0;
}

void event_init(void)
{
}

void event_shutdown(void)
{
}

int event_playback_active(void)
{
    return 0;
}

void event_record(unsigned int type, void *data, unsigned int size)
{
    (void)type;
    (void)data;
    (void)size;
}

void event_reset_ack(void)
{
}

void event_record_in_list(struct event_list_state_s *list, unsigned int type, void *data, unsigned int size)
{
    (void)list;
    (void)type;
    (void)data;
    (void)size;
}

int network_resources_init(void)
{
    return 0;
}

void network_shutdown(void)
{
}

int fsdevice_resources_init(void)
{
    return 0;
}

int fsdevice_cmdline_options_init(void)
{
    return 0;
}

void fsdevice_init(void)
{
}

void fsdevice_shutdown(void)
{
}

void fsdevice_resources_shutdown(void)
{
}

int tape_image_attach(unsigned int unit, const char *name)
{
    (void)unit;
    (void)name;
    return -1;
}

void tape_shutdown(void)
{
}

