/*
 * rs232drv.cc - no serial device is connected: nothing registers, nothing
 * is driven.
 */
#include "rs232drv/rs232drv.h"

void rs232drv_init(void)
{
}

void rs232drv_reset(void)
{
}

int rs232drv_resources_init(void)
{
    return 0;
}

int rs232drv_cmdline_options_init(void)
{
    return 0;
}

void rs232drv_resources_shutdown(void)
{
}

void c64_rsuser_init(void)
{
}

void rsuser_reset(void)
{
}

int rsuser_resources_init(void)
{
    return 0;
}

int rsuser_cmdline_options_init(void)
{
    return 0;
}

void acia1_init(void)
{
}

void acia1_reset(void)
{
}

int acia1_resources_init(void)
{
    return 0;
}

int acia1_cmdline_options_init(void)
{
    return 0;
}
