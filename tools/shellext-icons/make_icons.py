#!/usr/bin/env python3
"""Draws the file-manager extensions' icons (a filled disc with a white symbol) and writes them
as .ico files: python3 make_icons.py OUTPUT_FOLDER; with --emblems, the overlays as the 48-pixel
PNG emblems of the Nautilus extension: python3 make_icons.py --emblems OUTPUT_FOLDER. Standard
library only.

Overlay icons: 16, 32 and 48 pixels at 32 bits per pixel and 256 pixels as PNG, the disc in the
lower left part of the square. Menu icons: 16 to 128 pixels and 256 as PNG, the disc filling
the square."""
import math
import os
import struct
import sys
import zlib

# Strokes in unit coordinates (0..1 across the disc's square, y downwards): ("line", x1, y1,
# x2, y2), ("arc", cx, cy, r, start_deg, end_deg) and ("box", x1, y1, x2, y2) for a filled
# rectangle; the stroke width is 0.1 of the disc's square.
TICK = [("line", .27, .52, .43, .68), ("line", .43, .68, .74, .34)]
CROSS = [("line", .32, .32, .68, .68), ("line", .68, .32, .32, .68)]
PADLOCK = [("arc", .5, .42, .14, 180, 360), ("line", .36, .42, .36, .5), ("line", .64, .42, .64, .5),
           ("box", .3, .5, .7, .76)]
OPEN_PADLOCK = [("arc", .5, .36, .14, 180, 360), ("line", .64, .36, .64, .5), ("box", .3, .5, .7, .76)]
PERSON_LOCK = [("arc", .42, .34, .1, 0, 360), ("arc", .42, .72, .2, 180, 360),
               ("arc", .68, .56, .07, 180, 360), ("box", .6, .6, .78, .76)]
ARROWS = [("arc", .5, .5, .22, 200, 340), ("line", .7, .43, .72, .3), ("line", .7, .43, .58, .4),
          ("arc", .5, .5, .22, 20, 160), ("line", .3, .57, .28, .7), ("line", .3, .57, .42, .6)]
CLOUD = [("arc", .4, .55, .12, 90, 270), ("arc", .52, .48, .15, 180, 360), ("arc", .64, .57, .1, 270, 450),
         ("line", .4, .67, .64, .67)]
STRUCK = [("line", .25, .75, .75, .25)]
LINK = [("arc", .4, .6, .12, 0, 360), ("arc", .6, .4, .12, 0, 360), ("line", .44, .56, .56, .44)]
UPLOAD = [("line", .5, .72, .5, .3), ("line", .5, .3, .35, .45), ("line", .5, .3, .65, .45), ("line", .3, .76, .7, .76)]

OVERLAYS = [  # in icon-index order, with their resource names
    ("overlay_syncing", (0x1E, 0x6F, 0xD9), ARROWS),
    ("overlay_checked", (0x2E, 0xA0, 0x43), TICK),
    ("overlay_locked", (0x6B, 0x6B, 0x6B), PADLOCK),
    ("overlay_locked_by_other", (0x6B, 0x6B, 0x6B), PERSON_LOCK),
    ("overlay_offline", (0xA8, 0xA8, 0xA8), CLOUD + STRUCK),
    ("overlay_error", (0xD3, 0x2F, 0x2F), CROSS),
    ("overlay_online", (0x0D, 0x3B, 0x8C), CLOUD),
]
MENU = [
    ("menu_lock", (0x1E, 0x6F, 0xD9), PADLOCK),
    ("menu_unlock", (0x1E, 0x6F, 0xD9), OPEN_PADLOCK),
    ("menu_locked_by_other", (0x6B, 0x6B, 0x6B), PERSON_LOCK),
    ("menu_share_link", (0x2E, 0xA0, 0x43), LINK),
    ("menu_upload_link", (0x2E, 0xA0, 0x43), UPLOAD),
    ("menu_sync", (0x1E, 0x6F, 0xD9), ARROWS),
    ("menu_unsync", (0x6B, 0x6B, 0x6B), ARROWS + STRUCK),
]


def segment_distance(px, py, x1, y1, x2, y2):
    dx, dy = x2 - x1, y2 - y1
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((px - x1) * dx + (py - y1) * dy) / length))
    return math.hypot(px - (x1 + t * dx), py - (y1 + t * dy))


def stroke_distance(stroke, px, py):
    kind = stroke[0]
    if kind == "line":
        return segment_distance(px, py, *stroke[1:])
    if kind == "box":
        x1, y1, x2, y2 = stroke[1:]
        ox = max(x1 - px, 0.0, px - x2)
        oy = max(y1 - py, 0.0, py - y2)
        return math.hypot(ox, oy) - 0.05
    cx, cy, r, start, end = stroke[1:]
    angle = math.degrees(math.atan2(py - cy, px - cx)) % 360
    start, end = start % 360 if end - start < 360 else 0, (end % 360 if end - start < 360 else 360)
    inside = (start <= angle <= end) if start <= end else (angle >= start or angle <= end)
    if inside or end - start >= 360:
        return abs(math.hypot(px - cx, py - cy) - r)
    ends = [(cx + r * math.cos(math.radians(a)), cy + r * math.sin(math.radians(a))) for a in (start, end)]
    return min(math.hypot(px - x, py - y) for x, y in ends)


def render(size, colour, strokes, overlay):
    # The disc's square: all of the icon, or its lower left 60 % for an overlay.
    span = size * (0.6 if overlay else 1.0)
    left, top = 0.0, size - span
    pixels = bytearray()
    for row in range(size):
        for column in range(size):
            px, py = (column + 0.5 - left) / span, (row + 0.5 - top) / span
            aa = 1.0 / span
            disc = max(0.0, min(1.0, (0.48 - math.hypot(px - 0.5, py - 0.5)) / aa + 0.5))
            if disc <= 0.0:
                pixels += b"\0\0\0\0"
                continue
            d = min(stroke_distance(s, px, py) for s in strokes)
            white = max(0.0, min(1.0, (0.05 - d) / aa + 0.5))
            r, g, b = (round(c + (255 - c) * white) for c in colour)
            pixels += bytes((r, g, b, round(255 * disc)))
    return bytes(pixels)


def png(size, rgba):
    raw = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bmp(size, rgba):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, size * size * 4, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):
        row = rgba[y * size * 4:(y + 1) * size * 4]
        rows.append(b"".join(bytes((row[i + 2], row[i + 1], row[i], row[i + 3])) for i in range(0, len(row), 4)))
    mask_row = ((size + 31) // 32) * 4
    return header + b"".join(rows) + b"\0" * (mask_row * size)


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, blob in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return out + data


# The Nautilus extension's emblem names, in the overlays' order.
EMBLEMS = ["syncing", "synced", "locked", "locked-by-other", "offline", "error", "online"]


def main():
    if sys.argv[1] == "--emblems":
        folder = sys.argv[2]
        os.makedirs(folder, exist_ok=True)
        for (_, colour, strokes), name in zip(OVERLAYS, EMBLEMS):
            with open(os.path.join(folder, "emblem-kestrova-" + name + ".png"), "wb") as f:
                f.write(png(48, render(48, colour, strokes, False)))
        return
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for names, sizes, overlay in ((OVERLAYS, (16, 32, 48), True), (MENU, (16, 24, 32, 48, 64, 128), False)):
        for name, colour, strokes in names:
            images = [(s, bmp(s, render(s, colour, strokes, overlay))) for s in sizes]
            images.append((256, png(256, render(256, colour, strokes, overlay))))
            with open(os.path.join(folder, name + ".ico"), "wb") as f:
                f.write(ico(images))


if __name__ == "__main__":
    main()
