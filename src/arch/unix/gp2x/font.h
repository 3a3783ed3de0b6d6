/*
 * font.h - the front end's own 8x8 font (one byte a row, bit 7 leftmost).
 */
#ifndef VIZO_GP2X_FONT_H
#define VIZO_GP2X_FONT_H

#include "types.h"

extern const BYTE (*const gp2x_font)[8];

#endif
