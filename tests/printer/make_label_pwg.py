#!/usr/bin/env python3
"""Writes a one-page PWG raster (203 dpi) of a 50 x 30 mm label: a frame one dot wide around
the page and a filled square in its top left quarter. black_1 draws them in black; sgray_8
draws the frame black, the square in grey 155 (the last grey that prints) and the rest in grey
156 (the first that does not); urf writes the same grey page as Apple raster.
Usage: make_label_pwg.py OUT [black_1|sgray_8|urf]"""
import struct
import sys

DPI = 203
width, height = 50 * DPI * 100 // 2540, 30 * DPI * 100 // 2540  # as PWG computes them
kind = sys.argv[2] if len(sys.argv) > 2 else "black_1"
grey = kind in ("sgray_8", "urf")
bytes_per_line = width if grey else (width + 7) // 8


def grey_line(y):
    def level(x):
        if y in (0, height - 1) or x in (0, width - 1):
            return 0
        return 155 if x < width // 2 and y < height // 2 else 156
    return bytes(level(x) for x in range(width))


def line(y):
    if grey:
        return grey_line(y)
    dots = bytearray(bytes_per_line)

    def black(x):
        dots[x // 8] |= 0x80 >> (x % 8)

    for x in range(width):
        if y in (0, height - 1) or x in (0, width - 1) or (x < width // 2 and y < height // 2):
            black(x)
    return bytes(dots)


def encode(data):
    out = bytearray([0])  # the line is not repeated
    for start in range(0, len(data), 128):
        chunk = data[start:start + 128]
        out += bytes([0]) + chunk if len(chunk) == 1 else bytes([257 - len(chunk)]) + chunk
    return out


def cstring(text, size=64):
    return text.encode().ljust(size, b"\0")


header = cstring("") + cstring("") + cstring("") + cstring("")
ints = [0] * 81
ints[5:7] = [DPI, DPI]                    # HWResolution
ints[21] = 1                              # NumCopies
ints[24:26] = [50 * 72 // 25, 30 * 72 // 25]  # PageSize in points, near enough
bits, space = (8, 18) if grey else (1, 3)  # sGray or black
ints[29:42] = [width, height, 0, bits, bits, bytes_per_line, 0, space, 0, 0, 0, 0, 1]
ints[49] = 1                              # cupsInteger[0]: TotalPageCount
header += struct.pack(">81I", *ints)
header += b"\0" * 1024 + cstring("") + cstring("") + cstring("om_50x30mm_50x30mm")
assert len(header) == 1796
# Apple raster: its own file and page headers (8 bits per pixel, colour space 0: sGray), the
# same line encoding.
apple = b"UNIRAST\0" + struct.pack(">I", 1)
apple += bytes([8, 0, 0, 4]) + bytes(8) + struct.pack(">III", width, height, DPI) + bytes(8)
with open(sys.argv[1], "wb") as f:
    f.write(apple if kind == "urf" else b"RaS2" + header)
    for y in range(height):
        f.write(encode(line(y)))
