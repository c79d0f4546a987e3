"""Times Pillow reading or writing a BMP file in its own process.

    pillow_bench.py read FILE RUNS
    pillow_bench.py write INPUT OUT RUNS MODE     (MODE: RGB, L or 1)

One untimed warm-up, then RUNS timed calls; prints "mode M" and then
"times T1 T2 ..." in seconds, or "error TEXT". A read is Image.open plus
load() on an open file object; a write is save() of an image already in
memory.
"""
import os
import sys
import time

from PIL import Image


def main(argv):
    Image.MAX_IMAGE_PIXELS = None
    times = []
    if argv[1] == "read":
        path, runs = argv[2], int(argv[3])
        for i in range(runs + 1):
            # Opened from a file object: given a name, Pillow maps
            # uncompressed 8-bit files instead of decoding them into memory.
            start = time.perf_counter()
            with open(path, "rb") as stream:
                image = Image.open(stream)
                image.load()
            took = time.perf_counter() - start
            if i == 0:
                print("mode", image.mode)
            image.close()
            del image
            if i > 0:
                times.append(took)
    else:
        source, out, runs, mode = argv[2], argv[3], int(argv[4]), argv[5]
        image = Image.open(source)
        image.load()
        if image.mode != mode:
            image = image.convert(mode)
        print("mode", image.mode)
        for i in range(runs + 1):
            start = time.perf_counter()
            image.save(out, "BMP")
            took = time.perf_counter() - start
            os.remove(out)
            if i > 0:
                times.append(took)
    print("times", " ".join("%.9f" % t for t in times))


if __name__ == "__main__":
    try:
        main(sys.argv)
    except Exception as error:  # reported to the benchmark, which goes on
        print("error", type(error).__name__, error)
    sys.stdout.flush()
