#!/usr/bin/env python3
"""Writes src/c64/psiddrv.cc from the SID player driver's o65 image.

    ca65 -o d.o src/c64/psiddrv.s && ld65 -C src/c64/psiddrv.cfg -o d.o65 d.o
    scripts/psiddrv.py d.o65 > src/c64/psiddrv.cc

The linker's header options (file name, linker version, date) are dropped so
that the bytes depend only on the driver's source.
"""
import sys


def strip_options(image: bytes) -> bytes:
    pos = 26
    while image[pos] != 0:
        pos += image[pos]
    return image[:26] + b"\0" + image[pos + 1:]


def main() -> None:
    image = strip_options(open(sys.argv[1], "rb").read())
    print("/* The SID player driver (psiddrv.s) as an o65 image, text at $1000.")
    print("   Made by scripts/psiddrv.py; do not edit. */")
    print('#include "c64/psiddrv.h"')
    print()
    print("const unsigned char psid_driver_o65[] = {")
    for i in range(0, len(image), 12):
        row = ", ".join(f"0x{b:02x}" for b in image[i:i + 12])
        print(f"    {row},")
    print("};")
    print()
    print("const unsigned int psid_driver_o65_size = sizeof psid_driver_o65;")


if __name__ == "__main__":
    main()
