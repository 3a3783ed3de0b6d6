/*
 * mon_ui.cc - window views of the monitor.  The handheld shows no panes;
 * only the set-up is called.
 */
#include "monitor/mon_internal.h"

void mon_ui_init(void)
{
}
