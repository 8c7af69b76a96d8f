#!/usr/bin/python3
"""Decodes JPEG 2000 files with the reference decoder (opj_decompress), in one run.

Usage: opj_reference.py LIST OUTDIR
LIST holds one path per line. Every file is linked into a scratch folder under OUTDIR as
i.jp2 or i.j2k (by its first bytes, since the decoder goes by the name), converted to PNG
(applying the colour conversion each file asks for: sYCC, CMYK, CIELab, ICC), and
OUTDIR/i.opj is written for each picture it decoded, in the "RGBA" layout of
peer_decode.py: b"RGBA", width and height (uint32 little-endian), one byte that is 1 when
the picture has an alpha channel, then width x height x 4 bytes. 16-bit samples are
brought to 8 bits by their high byte.
"""
import concurrent.futures
import os
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

JP2_SIGNATURE = b"\0\0\0\x0cjP  \r\n\x87\n"


def read_png(path):
    """Returns (width, height, alpha, rgba bytes) of a PNG of 8 or 16 bits; Pillow takes
    the high byte of 16-bit colour samples, and so does this for 16-bit grey."""
    im = Image.open(path)
    im.load()
    if im.mode in ("I", "I;16", "I;16B", "I;16L"):
        a = (np.asarray(im).astype(np.uint32) >> 8).astype(np.uint8)
        rgba = np.dstack([a, a, a, np.full(a.shape, 255, np.uint8)])
        return im.width, im.height, False, rgba.tobytes()
    alpha = im.mode in ("RGBA", "LA")
    return im.width, im.height, alpha, im.convert("RGBA").tobytes()


def main():
    listfile, outdir = sys.argv[1], sys.argv[2]
    with open(listfile, encoding="utf-8") as f:
        paths = [l.rstrip("\n") for l in f if l.strip()]
    src = os.path.join(outdir, "in")
    os.makedirs(src, exist_ok=True)
    for i, p in enumerate(paths):
        with open(p, "rb") as f:
            ext = "jp2" if f.read(12) == JP2_SIGNATURE else "j2k"
        os.symlink(os.path.abspath(p), os.path.join(src, "%d.%s" % (i, ext)))
    names = sorted(os.listdir(src), key=lambda n: int(n.split(".")[0]))

    # One call per file (the decoder's folder mode stops at the first file it cannot
    # decode), two at a time.
    def decode(name):
        png = os.path.join(src, name.split(".")[0] + ".png")
        try:
            subprocess.run(["opj_decompress", "-i", os.path.join(src, name), "-o", png],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        except subprocess.TimeoutExpired:
            pass

    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        list(pool.map(decode, names))
    for i in range(len(paths)):
        png = os.path.join(src, "%d.png" % i)
        if not os.path.exists(png):
            continue
        try:
            w, h, alpha, data = read_png(png)
        except Exception:
            continue
        with open(os.path.join(outdir, "%d.opj" % i), "wb") as f:
            f.write(b"RGBA" + struct.pack("<II", w, h) + bytes([1 if alpha else 0]) + data)


if __name__ == "__main__":
    main()
