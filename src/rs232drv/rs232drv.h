/*
 * rs232drv.h - the host serial driver layer, the user-port RS-232 and the
 * ACIA 6551 cartridge as the machine sees them.
 */
#ifndef VIZO_RS232DRV_H
#define VIZO_RS232DRV_H

void rs232drv_init(void);
void rs232drv_reset(void);
int rs232drv_resources_init(void);
int rs232drv_cmdline_options_init(void);
void rs232drv_resources_shutdown(void);

void c64_rsuser_init(void);
void rsuser_reset(void);
int rsuser_resources_init(void);
int rsuser_cmdline_options_init(void);

void acia1_init(void);
void acia1_reset(void);
int acia1_resources_init(void);
int acia1_cmdline_options_init(void);

#endif
