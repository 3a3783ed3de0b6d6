/*
 * init.h - registration of every component's settings and options, and
 * the machine-side initialisation, each in its fixed order.
 */
#ifndef VIZO_INIT_H
#define VIZO_INIT_H

int init_resources(void);
int init_cmdline_options(void);
int init_main(void);

#endif
