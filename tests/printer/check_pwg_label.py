#!/usr/bin/env python3
"""Checks that a printed label (PNG, grey or palette, 8 bits) carries exactly the dots of
make_label_pwg.py's page: a one-dot frame and a filled top-left quarter, 399 x 239 dots, with
blank paper to the right up to the next whole byte. Usage: check_pwg_label.py LABEL.png"""
import struct
import sys
import zlib

data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
pos, idat, info = 8, b"", None
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        info = struct.unpack(">IIBBBBB", body)
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
w, h, depth, colour = info[:4]
assert depth in (1, 8) and colour in (0, 3), f"unexpected PNG format {depth}/{colour}"
raw = zlib.decompress(idat)
stride = (w * depth + 7) // 8
rows, prev = [], bytearray(stride)
for y in range(h):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - 1] if i >= 1 else 0
        b, c = prev[i], prev[i - 1] if i >= 1 else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line


def dark(x, y):
    if depth == 8:
        return rows[y][x] < 128
    return not (rows[y][x // 8] & (0x80 >> (x % 8)))


W, H = 399, 239
assert h == H, f"height {h}"
assert W <= w < W + 8 + 8, f"width {w}"
for y in range(H):
    for x in range(w):
        want = x < W and (y in (0, H - 1) or x in (0, W - 1) or (x < W // 2 and y < H // 2))
        assert dark(x, y) == want, f"dot {x},{y}"
print("same dots", w, h)
