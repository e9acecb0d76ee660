"""Reads a window captured by xwd (32 bits per pixel).

Usage: window_image.py check WINDOW.xwd    succeeds when the picture shows the editor
       window_image.py png WINDOW.xwd OUT.png   keeps the picture as PNG"""

import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, bits_per_pixel, bytes_per_line = header[0], header[11], header[12]
    width, height, byte_order, ncolours = header[4], header[5], header[7], header[19]
    masks = header[14:17]

    if bits_per_pixel != 32:
        sys.exit("unexpected %d bits per pixel" % bits_per_pixel)

    pixels = data[header_size + 12 * ncolours:]
    order = "<" if byte_order == 0 else ">"
    shifts = [(m & -m).bit_length() - 1 for m in masks]

    rows = []
    for y in range(height):
        row = pixels[y * bytes_per_line: y * bytes_per_line + 4 * width]
        rows.append([tuple((value & m) >> s for m, s in zip(masks, shifts))
                     for (value,) in struct.iter_unpack(order + "I", row)])
    return width, height, rows


def check(path):
    _, _, rows = read_xwd(path)
    counts = {}
    for row in rows:
        for rgb in row:
            counts[rgb] = counts.get(rgb, 0) + 1

    background = counts.get((0x08, 0x09, 0x0b), 0)
    meter = counts.get((0x08, 0x0a, 0x0e), 0)
    print("background pixels: %d, meter pixels: %d" % (background, meter))

    # The meter frame alone is 736 x 176 pixels, most of it plain fill.
    return meter >= 100000 and background >= 10000


def write_png(path, out):
    width, height, rows = read_xwd(path)
    raw = b"".join(b"\0" + bytes(c for rgb in row for c in rgb) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(out, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))
    return True


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        sys.exit(0 if check(sys.argv[2]) else 1)
    if len(sys.argv) == 4 and sys.argv[1] == "png":
        sys.exit(0 if write_png(sys.argv[2], sys.argv[3]) else 1)
    sys.exit(__doc__)
