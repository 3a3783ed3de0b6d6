#!/usr/bin/env python3
"""Reads the C64 text screen off an LCD picture: each 8x8 cell of the 320-pixel
wide text area is matched against the character ROM's upper-case set (plain and
reversed); one line of text is printed for each row of cells of the picture.

    screen_text.py SHOT.ppm CHARGEN_ROM
"""
import sys
from collections import Counter


def read_ppm(path):
    data = open(path, 'rb').read()
    fields = data.split(maxsplit=4)
    if fields[0] != b'P6':
        sys.exit('not a binary PPM')
    w, h = int(fields[1]), int(fields[2])
    px = fields[4]
    return w, h, [tuple(px[i:i + 3]) for i in range(0, w * h * 3, 3)]


def ascii_of(code):
    if code == 0:
        return '@'
    if code < 27:
        return chr(ord('A') + code - 1)
    if code < 32:
        return '[£]^_'[code - 27] if code - 27 < 5 else '?'
    if code < 64:
        return chr(code)
    return '#'


def main():
    w, h, px = read_ppm(sys.argv[1])
    rom = open(sys.argv[2], 'rb').read()
    glyphs = {}
    for code in range(128):
        bits = tuple(rom[code * 8 + r] for r in range(8))
        glyphs.setdefault(bits, code)
        glyphs.setdefault(tuple(b ^ 0xff for b in bits), code)
    background = Counter(px).most_common(1)[0][0]

    def cell(x0, y0):
        rows = []
        for y in range(y0, y0 + 8):
            b = 0
            for x in range(x0, x0 + 8):
                b = (b << 1) | (px[y * w + x] != background)
            rows.append(b)
        return tuple(rows)

    best = None
    for top in range(8):
        text, known = [], 0
        for row in range((h - top) // 8):
            line = ''
            for col in range(min(40, w // 8)):
                code = glyphs.get(cell(col * 8, top + row * 8))
                if code is None:
                    line += '.'
                else:
                    line += ascii_of(code)
                    # letters, digits and punctuation decide the rows' place
                    known += 0 < code < 64 and code != 32
            text.append(line.rstrip())
        if best is None or known > best[0]:
            best = (known, text)
    print('\n'.join(best[1]))


main()
