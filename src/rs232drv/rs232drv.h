/*
 * rs232drv.h - the host serial driver layer, the user-port RS-232 and the
 * ACIA 6551 cartridge as the machine sees them.
 *
 * The host driver has no devices: every open fails. Its operations go
 * through one table so a test can put a back end of its own in place.
 * The user-port line operations and the ACIA's registers and snapshot are
 * not wired to CIA 2 or the I/O area; start-up, reset and settings are.
 */
#ifndef VIZO_RS232DRV_H
#define VIZO_RS232DRV_H

#include "types.h"

struct snapshot_s;

/* Handshake lines: out to the host, in from the host. */
#define RS232_HSO_RTS 1
#define RS232_HSO_DTR 2
#define RS232_HSI_CTS 1
#define RS232_HSI_DSR 2

void rs232drv_init(void);
void rs232drv_reset(void);
int rs232drv_open(int device);
void rs232drv_close(int fd);
int rs232drv_putc(int fd, BYTE b);
int rs232drv_getc(int fd, BYTE *b);
int rs232drv_set_status(int fd, int status);
int rs232drv_get_status(int fd);
void rs232drv_set_bps(int fd, unsigned int bps);
int rs232drv_resources_init(void);
int rs232drv_cmdline_options_init(void);
void rs232drv_resources_shutdown(void);

typedef struct rs232drv_backend_s {
    int (*open)(int device);
    void (*close)(int fd);
    int (*putc)(int fd, BYTE b);
    int (*getc)(int fd, BYTE *b);
    int (*set_status)(int fd, int status);
    int (*get_status)(int fd);
    void (*set_bps)(int fd, unsigned int bps);
} rs232drv_backend_t;

/* Puts a host back end in place; null restores the one without devices. */
void rs232drv_set_backend(const rs232drv_backend_t *backend);

/* User-port RS-232. */
void c64_rsuser_init(void);
void rsuser_init(long cycles, void (*start_bit_trigger)(void), void (*byte_rx_func)(BYTE b));
void rsuser_reset(void);
int rsuser_resources_init(void);
int rsuser_cmdline_options_init(void);
BYTE rsuser_read_ctrl(void);
void rsuser_write_ctrl(BYTE b);
void rsuser_set_tx_bit(int b);
void rsuser_tx_byte(BYTE b);
BYTE rsuser_get_rx_bit(void);

/* Timing and state of the user-port line, for tests. */
int rsuser_char_clk_ticks(void);
int rsuser_bit_clk_ticks(void);
BYTE rsuser_code(BYTE b);

/* ACIA 6551 cartridge (ACIA, SwiftLink, Turbo232). */
void acia1_init(void);
void acia1_reset(void);
int acia1_resources_init(void);
int acia1_cmdline_options_init(void);
BYTE acia1_read(WORD addr);
void acia1_store(WORD addr, BYTE b);
BYTE acia1_peek(WORD addr);
int acia1_snapshot_write_module(struct snapshot_s *s);
int acia1_snapshot_read_module(struct snapshot_s *s);

/* Cycles per transmitted frame and between receive polls, for tests. */
int acia1_ticks(void);
int acia1_ticks_rx(void);

#endif
