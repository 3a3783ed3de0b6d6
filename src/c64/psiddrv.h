/* The SID player driver as an o65 image (text segment at $1000). */
#ifndef VIZO_C64_PSIDDRV_H
#define VIZO_C64_PSIDDRV_H

extern const unsigned char psid_driver_o65[];
extern const unsigned int psid_driver_o65_size;

#endif
