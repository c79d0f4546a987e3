#!/usr/bin/env python3
"""Writes the small sample BMP files of the demo into examples/samples.

The bytes are built here by hand (standard library only), so each file shows
one layout of the format: 24-bit, 24-bit top-down, 16-bit 5-6-5 bit fields,
8-bit palette, 8-bit RLE, 4-bit palette, 4-bit RLE and 1-bit. Run it again
to rebuild them; the output is the same every time.
"""
import os
import struct
import sys

FILE_HEADER = 14
INFO_HEADER = 40
PPM_72_DPI = 2835
PPM_96_DPI = 3780
BI_RGB, BI_RLE8, BI_RLE4, BI_BITFIELDS = 0, 1, 2, 3


def bmp(width, height, bpp, pixels, palette=(), compression=BI_RGB, masks=None, top_down=False, ppm=PPM_72_DPI):
    """The whole file: headers, colour table (b, g, r, 0), masks, pixel data."""
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    extra = struct.pack("<III", *masks) if masks else b""
    offset = FILE_HEADER + INFO_HEADER + len(table) + len(extra)
    size = offset + len(pixels)
    info = struct.pack("<IiiHHIIiiII", INFO_HEADER, width, -height if top_down else height, 1, bpp,
                       compression, len(pixels), ppm, ppm, len(palette), 0)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset) + info + table + extra + pixels


def pad(row):
    return row + b"\0" * (-len(row) % 4)


def rows_bottom_up(height, make_row, top_down=False):
    order = range(height) if top_down else range(height - 1, -1, -1)
    return b"".join(pad(make_row(y)) for y in order)


def colour_at(x, y, w, h):
    """A test card: red rising to the right, green downwards, a blue square."""
    r = x * 255 // (w - 1)
    g = y * 255 // (h - 1)
    b = 255 if w // 3 <= x < 2 * w // 3 and h // 3 <= y < 2 * h // 3 else 64
    return r, g, b


def rgb24(w, h, top_down=False):
    def row(y):
        return b"".join(bytes((b, g, r)) for (r, g, b) in (colour_at(x, y, w, h) for x in range(w)))
    return bmp(w, h, 24, rows_bottom_up(h, row, top_down), top_down=top_down)


def rgb565(w, h):
    def row(y):
        out = b""
        for x in range(w):
            r, g, b = colour_at(x, y, w, h)
            out += struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3))
        return out
    return bmp(w, h, 16, rows_bottom_up(h, row), compression=BI_BITFIELDS,
               masks=(0xF800, 0x07E0, 0x001F), ppm=PPM_96_DPI)


def rainbow(n):
    """n palette colours around the colour wheel."""
    out = []
    for i in range(n):
        t = i * 6 * 255 // n
        seg, f = divmod(t, 255)
        up, down = f, 255 - f
        out.append([(255, up, 0), (down, 255, 0), (0, 255, up), (0, down, 255), (up, 0, 255), (255, 0, down)][seg % 6])
    return out


def index_at(x, y, w, h, n):
    """Diagonal bands of palette indices, a plain square in the middle."""
    if w // 3 <= x < 2 * w // 3 and h // 3 <= y < 2 * h // 3:
        return 0
    return (x + y) * n // (w + h) % n


def palette8(w, h):
    return bmp(w, h, 8, rows_bottom_up(h, lambda y: bytes(index_at(x, y, w, h, 256) for x in range(w))),
               palette=rainbow(256))


def pack4(indices):
    if len(indices) % 2:
        indices = indices + [0]
    return bytes(indices[i] << 4 | indices[i + 1] for i in range(0, len(indices), 2))


def palette4(w, h):
    return bmp(w, h, 4, rows_bottom_up(h, lambda y: pack4([index_at(x, y, w, h, 16) for x in range(w)])),
               palette=rainbow(16))


def mono1(w, h):
    def row(y):
        bits = [1 if ((x // 4) + (y // 4)) % 2 else 0 for x in range(w)]
        bits += [0] * (-len(bits) % 8)
        return bytes(sum(bits[i + k] << (7 - k) for k in range(8)) for i in range(0, len(bits), 8))
    return bmp(w, h, 1, rows_bottom_up(h, row), palette=[(0, 0, 0), (255, 255, 255)])


def runs(values):
    """(value, length) pairs of equal neighbours."""
    out = []
    for v in values:
        if out and out[-1][0] == v:
            out[-1][1] += 1
        else:
            out.append([v, 1])
    return out


def rle8_row(values):
    """Encoded runs for repeats, absolute mode for stretches of 3 or more singles."""
    out = b""
    pending = []

    def flush():
        nonlocal out
        while pending:
            chunk = pending[:255]
            del pending[:255]
            if len(chunk) >= 3:
                out += bytes((0, len(chunk))) + bytes(chunk) + (b"\0" if len(chunk) % 2 else b"")
            else:
                out += b"".join(bytes((1, v)) for v in chunk)

    for v, n in runs(values):
        if n == 1:
            pending.append(v)
            continue
        flush()
        while n:
            k = min(n, 255)
            out += bytes((k, v))
            n -= k
    flush()
    return out


def rle8(w, h):
    def row(y):
        if y % 8 == 3:  # rows of all different indices: absolute mode
            return [(x * 7 + y) % 256 for x in range(w)]
        return [index_at(x, y, w, h, 256) for x in range(w)]
    data = b"".join(rle8_row(row(y)) + b"\0\0" for y in range(h - 1, -1, -1))
    return bmp(w, h, 8, data + b"\0\1", palette=rainbow(256), compression=BI_RLE8)


def rle4_row(values):
    """Encoded runs of one colour; every fifth row in absolute mode."""
    out = b""
    for v, n in runs(values):
        while n:
            k = min(n, 254)
            out += bytes((k, v << 4 | v))
            n -= k
    return out


def rle4_absolute(values):
    out = b""
    for i in range(0, len(values), 252):
        chunk = values[i:i + 252]
        if len(chunk) < 3:
            out += b"".join(bytes((1, v << 4)) for v in chunk)
            continue
        packed = pack4(list(chunk))
        out += bytes((0, len(chunk))) + packed + (b"\0" if len(packed) % 2 else b"")
    return out


def rle4(w, h):
    data = b""
    for y in range(h - 1, -1, -1):
        values = [index_at(x, y, w, h, 16) for x in range(w)]
        data += (rle4_absolute(values) if y % 5 == 0 else rle4_row(values)) + b"\0\0"
    return bmp(w, h, 4, data + b"\0\1", palette=rainbow(16), compression=BI_RLE4)


SAMPLES = {
    "rgb24.bmp": lambda: rgb24(48, 32),
    "rgb24_topdown.bmp": lambda: rgb24(37, 20, top_down=True),
    "rgb565.bmp": lambda: rgb565(40, 30),
    "palette8.bmp": lambda: palette8(50, 40),
    "rle8.bmp": lambda: rle8(64, 40),
    "palette4.bmp": lambda: palette4(45, 30),
    "rle4.bmp": lambda: rle4(60, 30),
    "mono1.bmp": lambda: mono1(50, 30),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "samples")
    os.makedirs(out, exist_ok=True)
    for name, make in SAMPLES.items():
        data = make()
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print("%-20s %6d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
