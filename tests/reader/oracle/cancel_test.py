#!/usr/bin/python3
"""Cancellation end to end: a host process reads a large file with FromBMP
(24-bit rows, then RLE8 data made of absolute runs only); at its first
progress line a second process, ozu-cancel, asks it to stop. The read must
end with "FromBMP:FALSE" and no result, and the host must exit cleanly (in a
sanitizer build that includes no leak).
Usage: cancel_test.py OZU_HOST OZU_CANCEL CANCEL_LUA
"""
import os
import struct
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 4000, 3000  # 36 MB of 24-bit rows


def write_large_bmp(path):
    row = bytes(range(256)) * (WIDTH * 3 // 256) + bytes(WIDTH * 3 % 256)
    pixels_size = len(row) * HEIGHT
    header = b"BM" + struct.pack("<IHHI", 54 + pixels_size, 0, 0, 54)
    header += struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, pixels_size, 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header)
        for _ in range(HEIGHT):
            f.write(row)


def write_literal_rle8(path):
    """RLE8 data made only of absolute runs (no encoded run at all), which
    must report progress and be stoppable like any other."""
    run = bytes((0, 250)) + bytes(range(250))
    row = run * (WIDTH // 250) + bytes((0, 0))
    stream = row * HEIGHT + bytes((0, 1))
    table = b"".join(bytes((i, i, i, 0)) for i in range(256))
    offset = 54 + len(table)
    header = b"BM" + struct.pack("<IHHI", offset + len(stream), 0, 0, offset)
    header += struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 1, len(stream), 2835, 2835, 256, 0)
    with open(path, "wb") as f:
        f.write(header + table + stream)


def main():
    host, cancel, script = (os.path.abspath(a) for a in sys.argv[1:4])
    failed = 0
    for name, write in (("24-bit rows", write_large_bmp), ("RLE8 of absolute runs only", write_literal_rle8)):
        print("==", name)
        failed += run_case(host, cancel, script, write)
    return 1 if failed else 0


def run_case(host, cancel, script, write):
    with tempfile.TemporaryDirectory(prefix="ozu-cancel-") as folder:
        path = os.path.join(folder, "large.bmp")
        write(path)
        proc = subprocess.Popen([host, script, path], cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        lines = []
        asked = None
        for line in proc.stdout:
            line = line.rstrip("\n")
            lines.append(line)
            if asked is None and line.startswith("FromBMP:%"):
                asked = subprocess.run([cancel, str(proc.pid)], capture_output=True, text=True)
                proc.stdin.write("go on\n")
                proc.stdin.flush()
        proc.stdin.close()
        err = proc.stderr.read()
        code = proc.wait()
    print("\n".join(lines))
    problems = []
    if asked is None:
        problems.append("no progress line came")
    elif asked.returncode != 0:
        problems.append("ozu-cancel failed: %s" % asked.stderr)
    if "FromBMP:FALSE" not in lines:
        problems.append("no FromBMP:FALSE line")
    if "FromBMP:OK" in lines or "FromBMP:FAIL" in lines:
        problems.append("another outcome line was sent")
    if "results 0 nil" not in lines:
        problems.append("FromBMP returned a value")
    if code != 0:
        problems.append("the host exited with %d: %s" % (code, err))
    for p in problems:
        print("FAIL", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
