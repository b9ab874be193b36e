#!/usr/bin/python3
"""Checks the panel picture of `scripts/picture panel`: the DMA2D fill shows as its rectangle, exactly, over the
SDRAM's unwritten pattern; no pixel of the panel is anything else.

usage: check_panel.py PANEL.png
"""

import sys

WIDTH, HEIGHT = 480, 272
FILL = (0x1E, 0x90, 0xFF)  # DMA2D OCOLR 0xFF1E90FF, opaque
PATTERN = (107, 107, 107)  # the pattern word 0xA5A5A5A5 as ARGB8888 over the black background
LEFT, TOP, COLUMNS, LINES = 120, 68, 240, 136  # OMAR line 68, column 120; NLR 240 x 136


def pixels(path):
    import matplotlib.image

    image = matplotlib.image.imread(path)
    return [[tuple(int(round(channel * 255)) for channel in pixel[:3]) for pixel in row] for row in image]


def problems(rows):
    if len(rows) != HEIGHT or any(len(row) != WIDTH for row in rows):
        return ["the panel is %dx%d, not %dx%d" % (len(rows[0]) if rows else 0, len(rows), WIDTH, HEIGHT)]
    found = []
    filled = 0
    for y, row in enumerate(rows):
        for x, pixel in enumerate(row):
            inside = LEFT <= x < LEFT + COLUMNS and TOP <= y < TOP + LINES
            wanted = FILL if inside else PATTERN
            filled += pixel == FILL
            if pixel != wanted and len(found) < 5:
                found.append("pixel (%d, %d) is %r, expected %r" % (x, y, pixel, wanted))
    if filled != COLUMNS * LINES:
        found.append("%d pixels of the fill colour, expected %d" % (filled, COLUMNS * LINES))
    return found


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 64
    found = problems(pixels(argv[1]))
    for line in found:
        sys.stderr.write("%s: %s\n" % (argv[1], line))
    if not found:
        print("%s: the %d x %d fill at (%d, %d) over the pattern" % (argv[1], COLUMNS, LINES, LEFT, TOP))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
