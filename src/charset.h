// Byte mappings between ASCII, PETSCII and VIC-II screen codes.
#pragma once

#include "types.h"

// These three constants select the direction in charset_petconvstring, which converts the text in
// place; another value is logged and leaves the text unchanged.
#define CONVERT_TO_PETSCII 0
#define CONVERT_TO_ASCII 1
#define CONVERT_TO_ASCII_WITH_CTRLCODES 2

BYTE charset_p_topetcii(BYTE c);
BYTE charset_p_toascii(BYTE c, int cs);
BYTE charset_screencode_to_petcii(BYTE c);
BYTE charset_petcii_to_screencode(BYTE c, unsigned int reverse_mode);
void charset_petcii_to_screencode_line(const BYTE *line, BYTE **buf, unsigned int *len);
char *charset_petconvstring(char *text, int dir);
