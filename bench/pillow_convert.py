"""The converter's yardstick: every .bmp file of IN made grey into OUT, the
loop a Pillow user writes.

    pillow_convert.py IN OUT
"""
import os
import sys

from PIL import Image


def main(source, target):
    for name in sorted(os.listdir(source)):
        if name.lower().endswith(".bmp"):
            Image.open(os.path.join(source, name)).convert("L").save(os.path.join(target, name))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
