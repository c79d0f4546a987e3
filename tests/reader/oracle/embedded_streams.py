#!/usr/bin/python3
"""PNG and JPEG streams for the embedded-image tests, with Pillow's decoding.

Usage: embedded_streams.py OUTDIR
Writes OUTDIR/<name>.stream (the encoded stream), OUTDIR/<name>.rgb (Pillow's
decoding of that stream as 8-bit red, green, blue, top row first) and
OUTDIR/cases.txt, one line per stream: name, png or jpeg, width, height.
Pillow encodes what it can write; the PNG kinds it cannot write (2- and 4-bit
grey, 16-bit colour, interlaced) are assembled here from zlib and CRCs.
Pillow's own conversion of 16-bit grey to RGB clips every value above 255 to
white; for those streams the high byte of Pillow's samples is taken instead,
which is what every viewer shows.
"""
import io
import os
import random
import struct
import sys
import zlib

from PIL import Image

W, H = 37, 23  # odd sizes: partial JPEG blocks and PNG bytes


def pattern(mode, w=W, h=H, seed=7):
    rnd = random.Random(seed)
    im = Image.new("RGB", (w, h))
    im.putdata([((x * 7 + y * 3) % 256, (x * y * 5) % 256, rnd.randrange(256)) for y in range(h) for x in range(w)])
    if mode == "RGBA":
        a = Image.new("L", (w, h))
        a.putdata([(x * 13 + y) % 256 for y in range(h) for x in range(w)])
        im.putalpha(a)
        return im
    return im.convert(mode)


def pillow_stream(im, fmt, **options):
    out = io.BytesIO()
    im.save(out, fmt, **options)
    return out.getvalue()


# ----------------------------------------------------------------------------
# Hand-made PNG.

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def pack_row(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, n = bytearray(), 0, 0
    for s in samples:
        acc = acc << depth | s
        n += depth
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(w, h, colour_type, depth, pixel, interlaced=False, extra=b""):
    """pixel(x, y) gives the tuple of samples of one pixel."""
    raw = bytearray()
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        xs = range(x0, w, dx)
        if not xs:
            continue
        for y in range(y0, h, dy):
            raw.append(0)
            raw += pack_row([s for x in xs for s in pixel(x, y)], depth)
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 1 if interlaced else 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(bytes(raw)))
            + chunk(b"IEND", b""))


def hand_made():
    rgb16 = lambda x, y: ((x * 1789 + y * 31) % 65536, (x * y * 977) % 65536, (x * 40503 + y * 7) % 65536)
    return [
        ("png-grey2", png(W, H, 0, 2, lambda x, y: ((x + y) % 4,))),
        ("png-grey4", png(W, H, 0, 4, lambda x, y: ((x * 3 + y) % 16,))),
        ("png-rgb16", png(W, H, 2, 16, rgb16)),
        ("png-rgba16", png(W, H, 6, 16, lambda x, y: rgb16(x, y) + ((x * 2000) % 65536,))),
        ("png-grey16", png(W, H, 0, 16, lambda x, y: ((x * 1789 + y * 257) % 65536,))),
        ("png-interlaced", png(W, H, 2, 8, lambda x, y: ((x * 7) % 256, (y * 11) % 256, (x * y) % 256), True)),
        ("png-interlaced-grey1", png(W, H, 0, 1, lambda x, y: ((x ^ y) & 1,), True)),
        # A gamma chunk changes nothing: samples are taken as stored.
        ("png-gamma", png(W, H, 2, 8, lambda x, y: (x, y, x + y), extra=chunk(b"gAMA", struct.pack(">I", 100000)))),
    ]


def pillow_made():
    p4 = pattern("RGB").quantize(16)
    return [
        ("png-rgb", pillow_stream(pattern("RGB"), "PNG")),
        ("png-rgba", pillow_stream(pattern("RGBA"), "PNG")),
        ("png-grey", pillow_stream(pattern("L"), "PNG")),
        ("png-grey-alpha", pillow_stream(pattern("RGBA").convert("LA"), "PNG")),
        ("png-bilevel", pillow_stream(pattern("L").convert("1"), "PNG")),
        ("png-palette", pillow_stream(pattern("RGB").quantize(200), "PNG")),
        ("png-palette4-transparent", pillow_stream(p4, "PNG", bits=4, transparency=3)),
        ("jpeg-baseline", pillow_stream(pattern("RGB"), "JPEG", quality=90)),
        ("jpeg-444", pillow_stream(pattern("RGB"), "JPEG", quality=95, subsampling=0)),
        ("jpeg-progressive", pillow_stream(pattern("RGB"), "JPEG", quality=80, progressive=True)),
        ("jpeg-optimized", pillow_stream(pattern("RGB"), "JPEG", quality=75, optimize=True)),
        ("jpeg-grey", pillow_stream(pattern("L"), "JPEG", quality=90)),
        ("jpeg-cmyk", pillow_stream(pattern("RGB").convert("CMYK"), "JPEG", quality=90)),
        ("jpeg-restart", pillow_stream(pattern("RGB", 64, 40), "JPEG", quality=85, restart_marker_blocks=1)),
    ]


def decoded_rgb(stream):
    with Image.open(io.BytesIO(stream)) as im:
        im.load()
        if im.mode in ("I", "I;16", "I;16B"):
            grey = bytes(v >> 8 for v in im.getdata())
            return im.size, b"".join(bytes((g, g, g)) for g in grey)
        return im.size, im.convert("RGB").tobytes()


def main():
    out = sys.argv[1]
    lines = []
    for name, stream in hand_made() + pillow_made():
        (w, h), rgb = decoded_rgb(stream)
        with open(os.path.join(out, name + ".stream"), "wb") as f:
            f.write(stream)
        with open(os.path.join(out, name + ".rgb"), "wb") as f:
            f.write(rgb)
        lines.append("%s %s %d %d\n" % (name, name.split("-")[0], w, h))
    with open(os.path.join(out, "cases.txt"), "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
