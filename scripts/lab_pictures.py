#!/usr/bin/env python3
"""Writes a photo lab's list, scaled down, into a folder for the album
benchmark (scripts/bench.sh lab): scans first, then big line-art drawings,
then PNGs, named so that the list sorts in that order.

  lab_pictures.py FOLDER [SCANS] [DRAWING_MB ...]

- "a_scanNNN.tif": SCANS names (default 150) over ten distinct 2000 x 2600
  RGB scans, uncompressed, linked under several names where the file system
  allows (the same bytes either way);
- "b_drawingNN.emf" / ".wmf": one drawing per size in MB (default
  12 24 40 64), EMF and WMF in turn, 8000 x 6000 pixels of polylines;
- "c_pictNN.png": eight 1600 x 1200 PNGs.
"""
import os
import struct
import sys
import zlib

from big_pictures import rgb_tiff

SCAN_W, SCAN_H = 2000, 2600
DRAW_W, DRAW_H = 8000, 6000
PNG_W, PNG_H = 1600, 1200


def textured_rows(width, height, seed):
    """Rows of a gradient with a repeating texture, shifted per row."""
    period = 251
    base = bytes(((x * 7 + seed * 13) ^ (x // 5)) & 0xFF for x in range(width * 3 + period * 3))
    for y in range(height):
        shift = (y * 3 + seed) % period * 3
        yield base[shift:shift + width * 3]


def tiff(path, seed):
    out = rgb_tiff(SCAN_W, SCAN_H, b''.join(textured_rows(SCAN_W, SCAN_H, seed)), 1)
    with open(path, 'wb') as f:
        f.write(out)


def png(path, seed):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    raw = b''.join(b'\x00' + row for row in textured_rows(PNG_W, PNG_H, seed))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', PNG_W, PNG_H, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw, 6)) + chunk(b'IEND', b''))


def polylines(count, points):
    """Count distinct polylines of Points points each, inside the drawing."""
    lines = []
    for i in range(count):
        pts = []
        for k in range(points):
            x = (i * 97 + k * 131) % DRAW_W
            y = (i * 53 + k * 89 + (k % 7) * 401) % DRAW_H
            pts.append((x, y))
        lines.append(pts)
    return lines


def emf(path, megabytes):
    lines = polylines(64, 100)
    records = []
    for pts in lines:
        body = struct.pack('<iiiiI', 0, 0, DRAW_W - 1, DRAW_H - 1, len(pts))
        body += b''.join(struct.pack('<hh', x, y) for x, y in pts)
        records.append(struct.pack('<II', 87, 8 + len(body)) + body)  # EMR_POLYLINE16
    block = b''.join(records)
    repeat = max(1, megabytes * 1048576 // len(block))
    body = block * repeat
    count = len(records) * repeat + 2
    eof = struct.pack('<IIIII', 14, 20, 0, 16, 20)
    size = 108 + len(body) + len(eof)
    frame = (0, 0, DRAW_W * 2540 // 96, DRAW_H * 2540 // 96)
    header = struct.pack('<II4i4iIIIIHHIIIiiiiIIIii', 1, 108, 0, 0, DRAW_W - 1, DRAW_H - 1, *frame, 0x464D4520,
                         0x10000, size, count, 1, 0, 0, 0, 0, 1024, 768, 271, 203, 0, 0, 0, 271000, 203000)
    assert len(header) == 108
    with open(path, 'wb') as f:
        f.write(header)
        f.write(body)
        f.write(eof)


def wmf(path, megabytes):
    lines = polylines(64, 100)
    records = []
    for pts in lines:
        words = 3 + 1 + 2 * len(pts)
        records.append(struct.pack('<IHh', words, 0x0325, len(pts)) +
                       b''.join(struct.pack('<hh', x, y) for x, y in pts))
    block = b''.join(records)
    repeat = max(1, megabytes * 1048576 // len(block))
    setup = struct.pack('<IHhh', 5, 0x020B, 0, 0) + struct.pack('<IHhh', 5, 0x020C, DRAW_H, DRAW_W)
    eof = struct.pack('<IH', 3, 0)
    body = setup + block * repeat + eof
    biggest = max(len(r) for r in records) // 2
    meta = struct.pack('<HHHIHIH', 1, 9, 0x0300, (18 + len(body)) // 2, 0, biggest, 0)
    placeable = struct.pack('<IHhhhhHI', 0x9AC6CDD7, 0, 0, 0, DRAW_W, DRAW_H, 96, 0)
    check = 0
    for (w,) in struct.iter_unpack('<H', placeable):
        check ^= w
    with open(path, 'wb') as f:
        f.write(placeable + struct.pack('<H', check) + meta)
        f.write(body)


def main():
    folder = sys.argv[1]
    scans = int(sys.argv[2]) if len(sys.argv) > 2 else 150
    sizes = [int(s) for s in sys.argv[3:]] or [12, 24, 40, 64]
    os.makedirs(folder, exist_ok=True)
    distinct = []
    for i in range(min(10, scans)):
        path = os.path.join(folder, 'a_scan%03d.tif' % i)
        tiff(path, i)
        distinct.append(path)
    for i in range(len(distinct), scans):
        path = os.path.join(folder, 'a_scan%03d.tif' % i)
        source = distinct[i % len(distinct)]
        try:
            os.link(source, path)
        except OSError:
            with open(source, 'rb') as s, open(path, 'wb') as d:
                d.write(s.read())
    for i, mb in enumerate(sizes):
        path = os.path.join(folder, 'b_drawing%02d.%s' % (i, 'emf' if i % 2 == 0 else 'wmf'))
        (emf if i % 2 == 0 else wmf)(path, mb)
    for i in range(8):
        png(os.path.join(folder, 'c_pict%02d.png' % i), i)


if __name__ == '__main__':
    main()
