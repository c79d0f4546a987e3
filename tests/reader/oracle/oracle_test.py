#!/usr/bin/python3
"""Independent oracle for the reader.

Writes BMP files with Pillow and ImageMagick (and, for variants neither
writes, by hand), reads each with FromBMP through the reference host and
compares every pixel with the oracle's own decoding of the same file.
Usage: oracle_test.py OZU_HOST DUMP_LUA
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

from PIL import Image

CONVERT = "/usr/bin/convert"
W, H = 37, 23  # odd sizes: every padding rule is used


def pil_rgb(path):
    with Image.open(path) as im:
        return im.convert("RGB").tobytes()


def im_rgb(path):
    return subprocess.run([CONVERT, path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout


def pattern_rgb():
    random.seed(7)
    img = Image.new("RGB", (W, H))
    img.putdata([((x * 7 + y * 3) % 256, (x * y) % 256, random.randrange(256)) for y in range(H) for x in range(W)])
    return img


# ----------------------------------------------------------------------------
# Hand-made files.

def bmp(bpp, compression, palette, pixels, masks=None, header_size=40, height=H, width=W):
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, compression, len(pixels), 2835, 2835,
                       len(palette), 0)
    info = struct.pack("<I", header_size) + info[4:] + b"\0" * (header_size - 40)
    extra = b"".join(struct.pack("<I", m) for m in masks) if masks and header_size == 40 else b""
    if masks and header_size >= 52:
        info = info[:40] + b"".join(struct.pack("<I", m) for m in masks[:3]) + info[52:]
    table = b"".join(bytes((c[2], c[1], c[0], 0)) for c in palette)
    offset = 14 + len(info) + len(extra) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + extra + table + pixels


def pack(bpp, values):
    out = bytearray()
    if bpp < 8:
        per = 8 // bpp
        for i in range(0, len(values), per):
            byte = 0
            for k in range(per):
                v = values[i + k] if i + k < len(values) else 0
                byte |= v << (8 - bpp * (k + 1))
            out.append(byte)
    elif bpp == 16:
        for v in values:
            out += struct.pack("<H", v)
    else:
        for v in values:
            out += struct.pack("<I", v)
    while len(out) % 4:
        out.append(0)
    return bytes(out)


def index_rows(levels):
    return [[(x * 3 + y * 5 + x * y) % levels for x in range(W)] for y in range(H)]


def rle_stream(rows, four_bit):
    """Encoded runs, absolute runs (odd and even) and deltas on every row."""
    out = bytearray()
    for y, row in enumerate(rows):
        x = 0
        while x < W:
            if x == 5 and y % 3 == 0:
                out += bytes((0, 2, 4, 0))  # delta: 4 pixels stay 0
                x += 4
                continue
            n = min(W - x, 3 + (x + y) % 6)
            if (x + y) % 2 == 0:
                a, b = row[x], row[x + 1] if x + 1 < W else row[x]
                if four_bit:
                    out += bytes((n, a << 4 | b))
                    for k in range(n):
                        row[x + k] = a if k % 2 == 0 else b
                else:
                    out += bytes((n, a))
                    for k in range(n):
                        row[x + k] = a
            else:
                vals = row[x:x + n]
                if four_bit:
                    data = bytearray()
                    for k in range(0, n, 2):
                        data.append(vals[k] << 4 | (vals[k + 1] if k + 1 < n else 0))
                else:
                    data = bytearray(vals)
                if len(data) % 2:
                    data.append(0)
                out += bytes((0, n)) + data
            x += n
        out += bytes((0, 0))
    # A delta jumping down over the last rows, then the end of the bitmap.
    return bytes(out[:-2]) + bytes((0, 2, 0, 0, 0, 1))


def hand_made(folder):
    cases = []
    pal4 = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (250, 250, 20)]
    rows = index_rows(4)
    path = os.path.join(folder, "hand-2bit.bmp")
    open(path, "wb").write(bmp(2, 0, pal4, b"".join(pack(2, r) for r in reversed(rows))))
    # Neither oracle reads 2-bit files: ImageMagick decodes the same indices
    # and palette stored at 4 bits.
    twin = os.path.join(folder, "hand-2bit-as-4bit.bmp")
    open(twin, "wb").write(bmp(4, 0, pal4, b"".join(pack(4, r) for r in reversed(rows))))
    cases.append(("2-bit (oracle: 4-bit twin)", path, lambda _, t=twin: im_rgb(t), None))

    pal16 = [((i * 16) % 256, (255 - i * 13) % 256, (i * 57) % 256) for i in range(16)]
    pal256 = [((i * 5) % 256, (i * 11) % 256, (255 - i) % 256) for i in range(256)]
    for name, bpp, comp, pal, levels in (("RLE4 with deltas", 4, 2, pal16, 16), ("RLE8 with deltas", 8, 1, pal256, 200)):
        rows = index_rows(levels)
        stream = rle_stream([list(r) for r in reversed(rows)], bpp == 4)
        path = os.path.join(folder, "hand-rle%d.bmp" % bpp)
        open(path, "wb").write(bmp(bpp, comp, pal, stream))
        cases.append((name, path, im_rgb, None))

    values = [[(x * 2047 + y * 331) & 0xFFFF for x in range(W)] for y in range(H)]
    path = os.path.join(folder, "hand-16-blue-on-top.bmp")
    open(path, "wb").write(bmp(16, 3, [], b"".join(pack(16, r) for r in values), masks=[0x001F, 0x07E0, 0xF800]))
    cases.append(("16-bit masks blue on top", path, im_rgb, (5, 6, 5)))
    path = os.path.join(folder, "hand-16-444.bmp")
    open(path, "wb").write(bmp(16, 3, [], b"".join(pack(16, r) for r in values), masks=[0x0F00, 0x00F0, 0x000F]))
    cases.append(("16-bit 4-4-4 masks", path, im_rgb, (4, 4, 4)))

    values32 = [[(x * 0x01030507 + y * 0x0B0D1113) & 0xFFFFFFFF for x in range(W)] for y in range(H)]
    path = os.path.join(folder, "hand-32-shifted.bmp")
    open(path, "wb").write(bmp(32, 3, [], b"".join(pack(32, r) for r in values32),
                               masks=[0xFF000000, 0x00FF0000, 0x0000FF00]))
    cases.append(("32-bit masks one byte up", path, im_rgb, None))
    return cases


# ----------------------------------------------------------------------------
# Files rewritten from tool output: top-down, V3/V4 and OS/2 v2 headers.

def fields(data):
    offset, = struct.unpack_from("<I", data, 10)
    hs, w, h, _, bpp = struct.unpack_from("<IiiHH", data, 14)
    return offset, hs, w, h, bpp


def top_down(src, dst):
    data = bytearray(open(src, "rb").read())
    offset, hs, w, h, bpp = fields(data)
    row = (w * bpp + 31) // 32 * 4
    rows = [data[offset + k * row: offset + (k + 1) * row] for k in range(h)]
    struct.pack_into("<i", data, 22, -h)
    data[offset:offset + h * row] = b"".join(reversed(rows))
    open(dst, "wb").write(bytes(data))


def shorter_header(src, dst, size):
    """A V5 file with the header cut to `size` bytes (V3 56, V4 108)."""
    data = open(src, "rb").read()
    offset, hs, _, _, _ = fields(data)
    cut = hs - size
    out = bytearray(data[:14 + size] + data[14 + hs:])
    struct.pack_into("<I", out, 14, size)
    struct.pack_into("<I", out, 10, offset - cut)
    struct.pack_into("<I", out, 2, len(out))
    open(dst, "wb").write(bytes(out))


def os2_v2(src, dst):
    """A 40-byte header file given the 64-byte OS/2 v2 header."""
    data = open(src, "rb").read()
    offset, hs, _, _, _ = fields(data)
    out = bytearray(data[:54] + b"\0" * 24 + data[54:])
    struct.pack_into("<I", out, 14, 64)
    struct.pack_into("<I", out, 10, offset + 24)
    struct.pack_into("<I", out, 2, len(out))
    open(dst, "wb").write(bytes(out))


def tool_made(folder):
    cases = []
    rgb = pattern_rgb()
    src = os.path.join(folder, "pattern.png")
    rgb.save(src)

    def p(name):
        return os.path.join(folder, name)

    # Pillow: 1, 8 (grey and palette), 24, 32 bits, all with a 40-byte header.
    rgb.convert("1").save(p("pil-1.bmp"))
    rgb.convert("L").save(p("pil-L.bmp"))
    rgb.convert("P", palette=Image.ADAPTIVE, colors=256).save(p("pil-P.bmp"))
    rgb.save(p("pil-24.bmp"))
    rgba = rgb.copy()
    rgba.putalpha(200)
    rgba.save(p("pil-32.bmp"))
    for name in ("pil-1", "pil-L", "pil-P", "pil-24", "pil-32"):
        cases.append((name, p(name + ".bmp"), pil_rgb, None))

    # ImageMagick: 1, 4, 8 bits, RLE8, 16-bit 5-6-5 and 5-5-5, 24 and 32 bits
    # under V5 headers.
    im = [("im-1", ["-monochrome"], "BMP3"), ("im-4", ["-type", "Palette", "-colors", "16"], "BMP3"),
          ("im-8", ["-type", "Palette", "-colors", "200"], "BMP3"),
          ("im-rle8", ["-type", "Palette", "-colors", "200", "-compress", "RLE"], "BMP3"),
          ("im-24", ["-type", "TrueColor"], "BMP3"),
          ("im-v5-24", ["-type", "TrueColor"], "BMP"), ("im-v5-32", ["-alpha", "on"], "BMP"),
          ("im-565", ["-define", "bmp:subtype=RGB565"], "BMP"), ("im-555", ["-define", "bmp:subtype=RGB555"], "BMP")]
    bits = {"im-565": (5, 6, 5), "im-555": (5, 5, 5)}
    for name, args, prefix in im:
        subprocess.run([CONVERT, src] + args + ["%s:%s" % (prefix, p(name + ".bmp"))], check=True)
        cases.append((name, p(name + ".bmp"), im_rgb, bits.get(name)))

    # Top-down copies, decoded by the oracle from the stored-bottom-up original.
    for name, oracle, b in (("pil-1", pil_rgb, None), ("pil-P", pil_rgb, None), ("pil-24", pil_rgb, None),
                            ("im-4", im_rgb, None), ("im-565", im_rgb, (5, 6, 5)), ("im-v5-32", im_rgb, None)):
        top_down(p(name + ".bmp"), p(name + "-topdown.bmp"))
        original = p(name + ".bmp")
        cases.append((name + " top-down", p(name + "-topdown.bmp"), lambda _, o=original, f=oracle: f(o), b))
        # The oracle reads the copy alike (where it reads top-down at all).
        assert oracle(p(name + "-topdown.bmp")) == oracle(original), name

    # V3 (56) and V4 (108) headers cut from V5 files: Pillow reads V4,
    # ImageMagick V3.
    for name, size in (("im-565", 56), ("im-v5-32", 56), ("im-565", 108), ("im-v5-32", 108), ("im-v5-24", 108)):
        dst = p("%s-h%d.bmp" % (name, size))
        shorter_header(p(name + ".bmp"), dst, size)
        cases.append(("%s header %d" % (name, size), dst, pil_rgb if size == 108 else im_rgb, bits.get(name)))

    # OS/2 v2 (64-byte header): ImageMagick misreads it, Pillow does not.
    os2_v2(p("pil-P.bmp"), p("pil-P-os2v2.bmp"))
    cases.append(("pil-P OS/2 v2 header", p("pil-P-os2v2.bmp"), pil_rgb, None))
    return cases


def differences(ours, theirs, bits):
    """Count of channel values that differ; with `bits`, only the top bits of each channel count."""
    if len(ours) != len(theirs):
        return max(len(ours), len(theirs))
    if bits is None:
        return sum(1 for a, b in zip(ours, theirs) if a != b)
    n = 0
    for i, (a, b) in enumerate(zip(ours, theirs)):
        keep = 8 - bits[i % 3]
        if a >> keep != b >> keep:
            n += 1
    return n


def main():
    host, dump = sys.argv[1], sys.argv[2]
    failures = 0
    with tempfile.TemporaryDirectory(prefix="ozu-oracle-") as folder:
        cases = tool_made(folder) + hand_made(folder)
        run = subprocess.run([host, dump] + [c[1] for c in cases], capture_output=True, text=True)
        if run.returncode != 0:
            print("ozu-host failed (%d):\n%s\n%s" % (run.returncode, run.stdout, run.stderr))
            return 1
        for name, path, oracle, bits in cases:
            if os.path.exists(path + ".fail"):
                print("FAIL %-32s FromBMP refused the file" % name)
                failures += 1
                continue
            data = open(path + ".rgb", "rb").read()
            header, pixels = data.split(b"\n", 1)
            expected = oracle(path)
            n = differences(pixels, expected, bits)
            size = header.decode()
            if size != "%d %d" % (W, H) or n:
                print("FAIL %-32s size %s, %d channel values differ" % (name, size, n))
                failures += 1
            else:
                print("ok   %-32s %s" % (name, "(top bits %s)" % (bits,) if bits else ""))
    print("%d of %d files differ" % (failures, len(cases)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
