#!/usr/bin/env python3
"""Reads a window's pixels (raw RGB24 on standard input, as ffmpeg's x11grab gives them) and answers
what the scripts that drive the windows need (scripts/pictures.sh, scripts/window_demo.sh): where rows
of one colour lie, where things stand on a plain row, and whether a colour shows at all.

  picture_probe.py bands  WIDTH HEIGHT RRGGBB MIN_RUN [X_FROM] [TOLERANCE] [MAX_GAP] [MAX_RUN]
      one line "top bottom left right" per band of rows that hold a run of at least MIN_RUN (and at
      most MAX_RUN) pixels of the colour starting at or right of X_FROM (a field, a button, a bar, a
      check box); rows at most MAX_GAP apart (the lines of a label across it) count as one band
  picture_probe.py runs   WIDTH HEIGHT RRGGBB MIN_RUN MAX_RUN [TOLERANCE]
      one line "left right" per run of MIN_RUN to MAX_RUN pixels of the colour in the first row, from
      left to right (the pills of a bar)
  picture_probe.py parts  WIDTH HEIGHT RRGGBB MIN_RUN MAX_RUN [TOLERANCE]
      the same for the runs of pixels that are not of the colour: the buttons standing on a bar of it
  picture_probe.py count  WIDTH HEIGHT RRGGBB [TOLERANCE]
      how many pixels have that colour
"""
import sys


def colour(text):
    value = int(text, 16)
    return (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF


def matches(pixels, at, want, tolerance):
    return (abs(pixels[at] - want[0]) <= tolerance and abs(pixels[at + 1] - want[1]) <= tolerance
            and abs(pixels[at + 2] - want[2]) <= tolerance)


def runs(pixels, width, y, x_from, inside):
    """Every run of pixels in row y for which inside(offset) holds, as (left, right)."""
    found = []
    start = None
    base = y * width * 3
    for x in range(x_from, width):
        if inside(base + 3 * x):
            if start is None:
                start = x
        elif start is not None:
            found.append((start, x - 1))
            start = None
    if start is not None:
        found.append((start, width - 1))
    return found


def first_run(pixels, width, y, want, min_run, x_from, tolerance, max_run):
    """The first run of min_run to max_run matching pixels in row y, as (left, right), or None."""
    for left, right in runs(pixels, width, y, x_from, lambda at: matches(pixels, at, want, tolerance)):
        if min_run <= right - left + 1 <= max_run:
            return left, right
    return None


def bands(pixels, width, height, want, min_run, x_from, tolerance, max_gap, max_run):
    found = []
    for y in range(height):
        run = first_run(pixels, width, y, want, min_run, x_from, tolerance, max_run)
        if not run:
            continue
        if found and found[-1][1] >= y - max_gap:
            last = found[-1]
            found[-1] = [last[0], y, min(last[2], run[0]), max(last[3], run[1])]
        else:
            found.append([y, y, run[0], run[1]])
    return found


def main(argv):
    if len(argv) < 5 or argv[1] not in ("bands", "count", "runs", "parts"):
        sys.stderr.write(__doc__)
        return 2
    width, height, want = int(argv[2]), int(argv[3]), colour(argv[4])
    pixels = sys.stdin.buffer.read()
    if len(pixels) < width * height * 3:
        sys.stderr.write("zu wenige Bildpunkte: %d statt %d\n" % (len(pixels), width * height * 3))
        return 1
    if argv[1] == "count":
        tolerance = int(argv[5]) if len(argv) > 5 else 8
        print(sum(1 for at in range(0, width * height * 3, 3) if matches(pixels, at, want, tolerance)))
        return 0
    min_run = int(argv[5])
    if argv[1] in ("runs", "parts"):
        max_run = int(argv[6])
        tolerance = int(argv[7]) if len(argv) > 7 else 2
        inverted = argv[1] == "parts"
        for left, right in runs(pixels, width, 0, 0, lambda at: matches(pixels, at, want, tolerance) != inverted):
            if min_run <= right - left + 1 <= max_run:
                print(left, right)
        return 0
    x_from = int(argv[6]) if len(argv) > 6 else 0
    tolerance = int(argv[7]) if len(argv) > 7 else 2
    max_gap = int(argv[8]) if len(argv) > 8 else 1
    max_run = int(argv[9]) if len(argv) > 9 else width
    for band in bands(pixels, width, height, want, min_run, x_from, tolerance, max_gap, max_run):
        print(*band)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
