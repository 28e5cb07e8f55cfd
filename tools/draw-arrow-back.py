#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Draws the camera view's back arrow: a 128x128 RGBA PNG, a dark arrow
pointing left on a transparent background.

The arrow is three strokes with round ends (the shaft and the two sides of
the head), rendered with 4x4 supersampling for smooth edges. The output is
byte-for-byte reproducible. Usage: draw-arrow-back.py [output.png]
(default: qml/images/arrow_back.png beside this script's project)."""

import math
import os
import struct
import sys
import zlib

SIZE = 128
SAMPLES = 4
COLOR = (0x21, 0x21, 0x21)
HALF_WIDTH = 7.0

TIP = (26.0, 64.0)
HEAD = 34.0  # length of each side of the head
STROKES = [
    (TIP, (104.0, 64.0)),
    (TIP, (TIP[0] + HEAD * math.cos(math.radians(45)), TIP[1] - HEAD * math.sin(math.radians(45)))),
    (TIP, (TIP[0] + HEAD * math.cos(math.radians(45)), TIP[1] + HEAD * math.sin(math.radians(45)))),
]


def distance_to_segment(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    cx, cy = ax + t * dx, ay + t * dy
    return math.hypot(px - cx, py - cy)


def coverage(x, y):
    inside = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px = x + (sx + 0.5) / SAMPLES
            py = y + (sy + 0.5) / SAMPLES
            if any(distance_to_segment(px, py, a, b) <= HALF_WIDTH for a, b in STROKES):
                inside += 1
    return inside / (SAMPLES * SAMPLES)


def png(width, height, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "qml", "images", "arrow_back.png")
    rows = []
    for y in range(SIZE):
        row = bytearray()
        for x in range(SIZE):
            alpha = round(255 * coverage(x, y))
            row += bytes(COLOR) + bytes((alpha,))
        rows.append(row)
    with open(out, "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
