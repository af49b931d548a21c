#!/usr/bin/python3
"""Counts the pixels of a picture close to each given colour.

Usage: colorcount.py PICTURE COLOR...   (COLOR as #rrggbb)
Prints one count per colour, in the order given, on one line."""

import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

TOLERANCE = 40  # per channel: anti-aliased edges and scaling stay close


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    picture = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
    colors = [tuple(int(c[i:i + 2], 16) for i in (1, 3, 5)) for c in sys.argv[2:]]
    pixels = picture.get_pixels()
    channels, stride = picture.get_n_channels(), picture.get_rowstride()
    counts = [0] * len(colors)
    for y in range(picture.get_height()):
        row = y * stride
        for x in range(picture.get_width()):
            rgb = pixels[row + x * channels:row + x * channels + 3]
            for i, color in enumerate(colors):
                if all(abs(rgb[k] - color[k]) <= TOLERANCE for k in range(3)):
                    counts[i] += 1
    print(" ".join(str(c) for c in counts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
