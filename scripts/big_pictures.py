#!/usr/bin/env python3
"""Writes 16000 x 16000 pictures that take little room into a folder, for
the window benchmark's hostile files: a PNG, a GIF and a TIFF of one
Deflate strip, each white with a red band across its middle rows."""
import struct
import sys
import zlib

W = H = 16000
BAND = range(7000, 9001)


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)


def deflated_rows(prefix):
    c = zlib.compressobj(9)
    white = prefix + b'\xff' * (W * 3)
    red = prefix + b'\xff\x00\x00' * W
    parts = [c.compress(red if y in BAND else white) for y in range(H)]
    parts.append(c.flush())
    return b''.join(parts)


def png(folder):
    data = deflated_rows(b'\x00')
    with open(folder + '/big-16000.png', 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', data) + chunk(b'IEND', b''))


def rgb_tiff(width, height, data, compression):
    """The bytes of a one-strip 8-bit RGB TIFF whose strip is data."""
    entries = [(256, 4, width), (257, 4, height), (258, 3, None), (259, 3, compression), (262, 3, 2),
               (273, 4, None), (277, 3, 3), (278, 4, height), (279, 4, len(data))]
    bps_off = 8 + 2 + len(entries) * 12 + 4
    data_off = bps_off + 6
    out = bytearray(b'II*\x00' + struct.pack('<I', 8) + struct.pack('<H', len(entries)))
    for tag, kind, value in entries:
        if tag == 258:
            out += struct.pack('<HHII', tag, kind, 3, bps_off)
        elif tag == 273:
            out += struct.pack('<HHII', tag, kind, 1, data_off)
        elif kind == 3:
            out += struct.pack('<HHIHH', tag, kind, 1, value, 0)
        else:
            out += struct.pack('<HHII', tag, kind, 1, value)
    out += struct.pack('<I', 0) + struct.pack('<HHH', 8, 8, 8) + data
    return out


def tiff(folder):
    out = rgb_tiff(W, H, deflated_rows(b''), 8)
    with open(folder + '/big-16000-deflate.tif', 'wb') as f:
        f.write(out)


def gif(folder):
    # A plain LZW coder over runs of one colour index.
    size = 2
    clear, end = 1 << size, (1 << size) + 1
    out = bytearray()
    bits = nbits = 0

    def emit(code, width):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(bits & 0xff)
            bits >>= 8
            nbits -= 8

    table, free, width = {}, end + 1, size + 1
    emit(clear, width)
    code = None
    for y in range(H):
        v = 1 if y in BAND else 0
        for _ in range(W):
            if code is None:
                code = v
                continue
            key = (code, v)
            if key in table:
                code = table[key]
                continue
            emit(code, width)
            if free < 4096:
                table[key] = free
                free += 1
                if free > (1 << width) and width < 12:
                    width += 1
            else:
                emit(clear, width)
                table, free, width = {}, end + 1, size + 1
            code = v
    emit(code, width)
    emit(end, width)
    if nbits:
        out.append(bits & 0xff)
    g = bytearray(b'GIF89a' + struct.pack('<HHBBB', W, H, 0x81, 0, 0))
    g += bytes([255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0])
    g += b',' + struct.pack('<HHHHB', 0, 0, W, H, 0) + bytes([size])
    for k in range(0, len(out), 255):
        block = out[k:k + 255]
        g += bytes([len(block)]) + block
    g += b'\x00;'
    with open(folder + '/big-16000.gif', 'wb') as f:
        f.write(g)


if __name__ == '__main__':
    for make in (png, tiff, gif):
        make(sys.argv[1])
