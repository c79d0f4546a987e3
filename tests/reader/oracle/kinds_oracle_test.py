#!/usr/bin/python3
"""Oracles for the header kinds beyond Windows 3, built by hand here:

- OS/2 1.x (12-byte header): Pillow and ImageMagick, both exact.
- OS/2 bitmap arrays ("BA"): ImageMagick, exact for a single 24-bit entry
  (Pillow does not read arrays; ImageMagick misplaces tables and later
  entries).
- OS/2 2.x headers of 16 to 64 bytes, RLE24, bit fields narrower than 5 bits
  and tiny images: headless Chromium, exact (Pillow refuses RLE24 and short
  OS/2 2.x headers, and ImageMagick scales 1- and 2-bit fields its own way).

Each file is read with FromBMP through the reference host (dump.lua) and
every pixel compared. An oracle that is missing skips its cases; with none
at all the test is skipped (exit 77).
Usage: kinds_oracle_test.py OZU_HOST DUMP_LUA
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

CONVERT = "/usr/bin/convert"
CHROMIUM = "/usr/bin/chromium"
SKIP = 77


def have_pillow():
    try:
        import PIL  # noqa: F401
        return True
    except ImportError:
        return False


# ----------------------------------------------------------------------------
# Files.

def file_header(size, offset):
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset)


def core_bmp(width, height, bpp, palette, pixels):
    info = struct.pack("<IHHHH", 12, width, height, 1, bpp)
    table = b"".join(bytes((c[2], c[1], c[0])) for c in palette)
    offset = 14 + 12 + len(table)
    return file_header(offset + len(pixels), offset) + info + table + pixels


def os2v2_bmp(size, width, height, bpp, compression, palette, pixels):
    """An OS/2 2.x header of `size` bytes: the first fields of the 40-byte
    layout, zeros for the OS/2 extension."""
    info = struct.pack("<IiiHHIIiiII", size, width, height, 1, bpp, compression, len(pixels), 2835, 2835,
                       len(palette), 0)
    info = (info + b"\0" * 24)[:size]
    table = b"".join(bytes((c[2], c[1], c[0], 0)) for c in palette)
    offset = 14 + size + len(table)
    return file_header(offset + len(pixels), offset) + info + table + pixels


def bitfield_bmp(width, height, bpp, masks, pixels):
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 3, len(pixels), 2835, 2835, 0, 0)
    extra = b"".join(struct.pack("<I", m) for m in masks)
    offset = 54 + len(extra)
    return file_header(offset + len(pixels), offset) + info + extra + pixels


def windows_bmp(width, height, bpp, palette, pixels):
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 0, len(pixels), 2835, 2835, len(palette), 0)
    table = b"".join(bytes((c[2], c[1], c[0], 0)) for c in palette)
    offset = 54 + len(table)
    return file_header(offset + len(pixels), offset) + info + table + pixels


def bitmap_array(bitmaps):
    """A BA array: each entry's 14-byte header, then its bitmap with its
    pixel offset counted from the start of the file."""
    out = bytearray()
    for i, bmp in enumerate(bitmaps):
        base = len(out) + 14
        bmp = bytearray(bmp)
        if bmp[:2] == b"BM":
            offset, = struct.unpack_from("<I", bmp, 10)
            struct.pack_into("<I", bmp, 10, offset + base)
        nxt = 0 if i + 1 == len(bitmaps) else base + len(bmp)
        out += b"BA" + struct.pack("<IIHH", 40, nxt, 0, 0) + bmp
    # ImageMagick takes a bitmap's size field for the file's.
    for at in range(0, len(out), 1):
        if out[at:at + 2] == b"BA" and out[at + 14:at + 16] == b"BM":
            struct.pack_into("<I", out, at + 16, len(out))
            nxt, = struct.unpack_from("<I", out, at + 6)
            if nxt == 0:
                break
    return bytes(out)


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
    elif bpp == 8:
        out += bytes(values)
    elif bpp == 16:
        for v in values:
            out += struct.pack("<H", v)
    elif bpp == 24:
        for v in values:
            out += bytes((v & 255, (v >> 8) & 255, v >> 16))
    else:
        for v in values:
            out += struct.pack("<I", v)
    while len(out) % 4:
        out.append(0)
    return bytes(out)


def rows_bottom_up(bpp, rows):
    return b"".join(pack(bpp, r) for r in reversed(rows))


def index_rows(w, h, levels):
    return [[(x * 3 + y * 5 + x * y) % levels for x in range(w)] for y in range(h)]


def palette_of(n):
    return [((i * 37) % 256, (255 - i * 23) % 256, (i * 91 + 40) % 256) for i in range(n)]


def rle24_stream(rows):
    """Encoded runs, odd and even absolute runs, a delta; rows top first."""
    out = bytearray()
    for y, row in enumerate(reversed(rows)):
        x = 0
        w = len(row)
        while x < w:
            if x == 4 and y % 3 == 1:
                out += bytes((0, 2, 3, 0))  # three pixels stay black
                for k in range(3):
                    row[x + k] = 0
                x += 3
                continue
            n = min(w - x, 3 + (x + y) % 5)
            if (x + y) % 2 == 0:
                v = row[x]
                out += bytes((n, v & 255, (v >> 8) & 255, v >> 16))
                for k in range(n):
                    row[x + k] = v
            else:
                if n < 3:
                    n = min(w - x, 3)
                if n < 3:  # too short for an absolute run
                    v = row[x]
                    out += bytes((n, v & 255, (v >> 8) & 255, v >> 16))
                    for k in range(n):
                        row[x + k] = v
                else:
                    data = b"".join(bytes((v & 255, (v >> 8) & 255, v >> 16)) for v in row[x:x + n])
                    out += bytes((0, n)) + data + (b"\0" if len(data) % 2 else b"")
            x += n
        out += bytes((0, 0))
    return bytes(out[:-2]) + bytes((0, 1))


def expected_rgb(rows, palette=None):
    out = bytearray()
    for row in rows:
        for v in row:
            out += bytes(palette[v]) if palette else bytes((v >> 16, (v >> 8) & 255, v & 255))
    return bytes(out)


# ----------------------------------------------------------------------------
# Oracles.

def pil_rgb(path):
    from PIL import Image
    with Image.open(path) as im:
        return im.size, im.convert("RGB").tobytes()


def im_rgb(path):
    size = subprocess.run([CONVERT, path + "[0]", "-format", "%w %h", "info:"], check=True, capture_output=True,
                          text=True).stdout.split()
    data = subprocess.run([CONVERT, path + "[0]", "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return (int(size[0]), int(size[1])), data


def chromium_rgb(cases, folder):
    """One page with every image at 1:1 on black, one screenshot; returns
    {path: ((w, h), rgb)} cut from it."""
    from PIL import Image
    x, html, places = 0, [], {}
    for path in cases:
        places[path] = x
        html.append('<img src="%s" style="position:absolute;left:%dpx;top:0">' % (os.path.basename(path), x))
        x += 80
    page = os.path.join(folder, "page.html")
    with open(page, "w") as f:
        f.write("<!doctype html><html><body style='margin:0;background:#000'>%s</body></html>" % "".join(html))
    shot = os.path.join(folder, "shot.png")
    profile = os.path.join(folder, "chromium-profile")
    run = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                          "--force-color-profile=srgb", "--force-device-scale-factor=1",
                          "--user-data-dir=" + profile, "--window-size=%d,100" % max(x, 100),
                          "--screenshot=" + shot, "file://" + page],
                         capture_output=True, text=True, timeout=120)
    if not os.path.exists(shot):
        raise RuntimeError("chromium made no screenshot: %s" % run.stderr[-2000:])
    out = {}
    with Image.open(shot) as im:
        im = im.convert("RGB")
        for path, left in places.items():
            w, h = cases[path]
            out[path] = ((w, h), im.crop((left, 0, left + w, h)).tobytes())
    return out


# ----------------------------------------------------------------------------

def build(folder):
    """(name, path, expected size, [oracle names]) for every case."""
    cases = []

    def put(name, data, size, oracles, expected=None):
        path = os.path.join(folder, name + ".bmp")
        with open(path, "wb") as f:
            f.write(data)
        cases.append((name, path, size, oracles, expected))

    w, h = 13, 7
    for bpp in (1, 4, 8):
        pal = palette_of(1 << bpp)
        rows = index_rows(w, h, 1 << bpp)
        put("os2-core-%d" % bpp, core_bmp(w, h, bpp, pal, rows_bottom_up(bpp, rows)), (w, h), ["pillow", "magick"],
            expected_rgb(rows, pal))
    rgb_rows = [[(x * 19 % 256) << 16 | (y * 41 % 256) << 8 | (x * y * 7 % 256) for x in range(w)] for y in range(h)]
    put("os2-core-24", core_bmp(w, h, 24, [], rows_bottom_up(24, rgb_rows)), (w, h), ["pillow", "magick"],
        expected_rgb(rgb_rows))

    # One 24-bit entry: ImageMagick counts a later entry's pixel offset from
    # the entry, not from the start of the file (and then fails the whole
    # file), and takes an entry's colour table 14 bytes too early. Arrays of
    # several entries and with tables are covered by the reader's own tests.
    inner = windows_bmp(w, h, 24, [], rows_bottom_up(24, rgb_rows))
    put("array-one-bitmap", bitmap_array([inner]), (w, h), ["magick"], expected_rgb(rgb_rows))

    for size in (16, 24, 40, 64):
        pal = palette_of(256)
        rows = index_rows(w, h, 256)
        put("os2v2-%d-8bit" % size, os2v2_bmp(size, w, h, 8, 0, pal, rows_bottom_up(8, rows)), (w, h),
            ["chromium"], expected_rgb(rows, pal))
    rle_rows = [[((x // 2 * 53) % 256) << 16 | (y * 30) << 8 | (x * 17 % 256) for x in range(17)] for y in range(6)]
    put("os2-rle24", os2v2_bmp(64, 17, 6, 24, 4, [], rle24_stream([list(r) for r in rle_rows])), (17, 6),
        ["chromium"])

    values = [[(x * 7 + y * 3) & 0xFFFF for x in range(w)] for y in range(h)]
    for name, masks in (("111", (0x4, 0x2, 0x1)), ("222", (0x30, 0x0C, 0x03)), ("332", (0xE0, 0x1C, 0x03)),
                        ("444", (0x0F00, 0x00F0, 0x000F))):
        put("bitfields-" + name, bitfield_bmp(w, h, 16, masks, rows_bottom_up(16, values)), (w, h), ["chromium"])
    values32 = [[(x * 0x01030507 + y * 0x0B0D1113) & 0xFFFFFFFF for x in range(w)] for y in range(h)]
    put("bitfields32-1bit", bitfield_bmp(w, h, 32, (0x80000000, 0x00000100, 0x00000001), rows_bottom_up(32, values32)),
        (w, h), ["chromium"])

    for tw, th, bpp in ((1, 1, 24), (1, 1, 8), (2, 3, 1), (3, 2, 4), (5, 1, 16), (1, 5, 32)):
        tiny_rows = [[(x * 101 + y * 59) % (1 << min(bpp, 24)) for x in range(tw)] for y in range(th)]
        pal = palette_of(1 << bpp) if bpp <= 8 else []
        if bpp == 16:
            # 4-4-4 fields: the browser scales 5-bit fields to full range,
            # where this reader keeps the top bits (31 gives 248).
            data = bitfield_bmp(tw, th, 16, (0xF00, 0xF0, 0xF), rows_bottom_up(16, tiny_rows))
        else:
            data = windows_bmp(tw, th, bpp, pal, rows_bottom_up(bpp, tiny_rows))
        put("tiny-%dx%d-%d" % (tw, th, bpp), data, (tw, th), ["chromium"])
    return cases


def main():
    host, dump = sys.argv[1], sys.argv[2]
    available = {"pillow": have_pillow(), "magick": os.path.exists(CONVERT),
                 "chromium": os.path.exists(CHROMIUM) and have_pillow()}
    if not any(available.values()):
        print("no oracle available: skipped")
        return SKIP
    failures, compared = 0, 0
    with tempfile.TemporaryDirectory(prefix="ozu-kinds-") as folder:
        cases = build(folder)
        run = subprocess.run([host, dump] + [c[1] for c in cases], capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            print("ozu-host failed (%d):\n%s\n%s" % (run.returncode, run.stdout, run.stderr))
            return 1
        browser = {}
        if available["chromium"]:
            browser = chromium_rgb({c[1]: c[2] for c in cases if "chromium" in c[3]}, folder)
        for name, path, size, oracles, expected in cases:
            if os.path.exists(path + ".fail"):
                print("FAIL %-24s FromBMP refused the file" % name)
                failures += 1
                continue
            with open(path + ".rgb", "rb") as f:
                header, ours = f.read().split(b"\n", 1)
            if header.decode() != "%d %d" % size:
                print("FAIL %-24s size %s" % (name, header.decode()))
                failures += 1
                continue
            if expected is not None and ours != expected:
                print("FAIL %-24s differs from the pixels it was made of" % name)
                failures += 1
            for oracle in oracles:
                if not available[oracle]:
                    print("skip %-24s %s missing" % (name, oracle))
                    continue
                if oracle == "chromium":
                    got_size, theirs = browser[path]
                else:
                    got_size, theirs = (pil_rgb if oracle == "pillow" else im_rgb)(path)
                compared += 1
                diff = sum(1 for a, b in zip(ours, theirs) if a != b) + abs(len(ours) - len(theirs))
                if got_size != size or diff:
                    print("FAIL %-24s %s: size %s, %d channel values differ" % (name, oracle, got_size, diff))
                    failures += 1
                else:
                    print("ok   %-24s %s" % (name, oracle))
    print("%d failures in %d comparisons" % (failures, compared))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
