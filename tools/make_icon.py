#!/usr/bin/env python3
"""Draws the installer's icon and writes it as a .ico file.

The icon group holds five 32-bit images in this order: 48x48, 128x128, 64x64,
48x48 (a flatter variant for small shell views) and 32x32; windres numbers them
1 to 5. The 48- to 128-pixel images are stored as PNG (RGBA), which every
Windows since Vista reads and which takes a fraction of the room; the 32-pixel
one as a 32-bit DIB with an alpha channel (some callers of the smallest size
still expect a bitmap). Artwork: a rounded tile with a vertical
teal-to-blue gradient and a white "Z", antialiased by 4x4 supersampling.

usage: make_icon.py OUTPUT.ico
"""
import struct
import sys
import zlib

SIZES = [(48, "full"), (128, "full"), (64, "full"), (48, "flat"), (32, "full")]
SAMPLES = 4


def rounded_tile(x, y, radius):
    """True when (x, y) in [0,1]^2 lies inside a rounded square."""
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_letter_z(x, y):
    """The letter: two bars joined by a slanted stroke, in unit coordinates."""
    left, right, top, bottom, bar = 0.27, 0.73, 0.25, 0.75, 0.11
    if left <= x <= right and (top <= y <= top + bar or bottom - bar <= y <= bottom):
        return True
    if top + bar <= y <= bottom - bar:
        # The stroke runs from the top bar's right end to the bottom bar's left end.
        t = (y - (top + bar)) / ((bottom - bar) - (top + bar))
        centre = (right - 0.06) + t * ((left + 0.06) - (right - 0.06))
        return abs(x - centre) <= 0.085
    return False


def pixel(size, variant, px, py):
    """Returns (b, g, r, a) for one pixel, averaging SAMPLES^2 sub-samples."""
    inside = letter = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / size
            y = (py + (sy + 0.5) / SAMPLES) / size
            if rounded_tile(x, y, 0.2 if variant == "full" else 0.12):
                inside += 1
                if in_letter_z(x, y):
                    letter += 1
    total = SAMPLES * SAMPLES
    if inside == 0:
        return (0, 0, 0, 0)
    t = py / max(size - 1, 1)
    if variant == "full":
        top, bottom = (0x1F, 0xB5, 0xA6), (0x1E, 0x5A, 0xD8)  # teal -> blue (r, g, b)
    else:
        top = bottom = (0x1E, 0x88, 0xC8)
    r, g, b = (round(a + (c - a) * t) for a, c in zip(top, bottom))
    w = letter / inside  # share of the covered area that is letter
    r, g, b = (round(v + (255 - v) * w) for v in (r, g, b))
    return (b, g, r, round(255 * inside / total))


def dib(size, variant):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for py in reversed(range(size)):  # DIBs are stored bottom-up
        rows.append(b"".join(bytes(pixel(size, variant, px, py)) for px in range(size)))
    mask_row = b"\0" * (((size + 31) // 32) * 4)  # AND mask unused: alpha decides
    return header + b"".join(rows) + mask_row * size


def png(size, variant):
    """The image as a PNG: RGBA, top-down, each row with the filter that
    leaves the smallest sum of bytes (the usual heuristic), deflated at 9."""
    rows = []
    for py in range(size):
        row = b""
        for px in range(size):
            b, g, r, a = pixel(size, variant, px, py)
            row += bytes((r, g, b, a))
        rows.append(row)
    raw = bytearray()
    previous = bytes(4 * size)
    for row in rows:
        candidates = []
        for kind in range(5):
            out = bytearray()
            for i, x in enumerate(row):
                left = row[i - 4] if i >= 4 else 0
                up = previous[i]
                corner = previous[i - 4] if i >= 4 else 0
                if kind == 0:
                    pred = 0
                elif kind == 1:
                    pred = left
                elif kind == 2:
                    pred = up
                elif kind == 3:
                    pred = (left + up) // 2
                else:
                    p = left + up - corner
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                    pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                out.append((x - pred) & 0xFF)
            candidates.append((sum(v if v < 128 else 256 - v for v in out), kind, out))
        _, kind, out = min(candidates)
        raw.append(kind)
        raw.extend(out)
        previous = row

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main(path):
    images = [png(size, variant) if size >= 48 else dib(size, variant) for size, variant in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, _), data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
