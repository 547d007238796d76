#!/usr/bin/env python3
"""Writes a one-page PDF shipping label (100 x 150 mm): boxes, bars and text in Helvetica.
Usage: make_label_pdf.py OUT.pdf"""
import sys

MM = 72 / 25.4
width, height = 100 * MM, 150 * MM
content = [
    "2 w 0 0 0 RG",
    f"{5 * MM:.2f} {5 * MM:.2f} {90 * MM:.2f} {140 * MM:.2f} re S",
    f"{5 * MM:.2f} {110 * MM:.2f} m {95 * MM:.2f} {110 * MM:.2f} l S",
    "BT /F1 14 Tf 20 390 Td (SHIP TO: Ada Lovelace) Tj ET",
    "BT /F1 11 Tf 20 372 Td (12 Analytical Lane, London N1 9GU) Tj ET",
    "BT /F1 24 Tf 20 330 Td (PRIORITY 1Z 999 AA1) Tj ET",
]
# A bar code of plain bars.
x = 20.0
for i, bar in enumerate("3112131121131113211211121311"):
    w = int(bar) * 1.6
    if i % 2 == 0:
        content.append(f"{x:.2f} 60 {w:.2f} 120 re f")
    x += w
stream = "\n".join(content).encode()
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {width:.12f} {height:.12f}] "
    "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>".encode(),
    b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
]
out = bytearray(b"%PDF-1.4\n")
offsets = []
for number, body in enumerate(objects, start=1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
table = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
for offset in offsets:
    out += b"%010d 00000 n \n" % offset
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, table)
with open(sys.argv[1], "wb") as f:
    f.write(out)
