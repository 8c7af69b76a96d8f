#!/usr/bin/python3
"""Decodes JPEG XR / HD Photo files with the library's own decoder (JxrDecApp).

Usage: jxr_reference.py LIST OUTDIR
LIST holds one path per line. For the file on line i, OUTDIR/i.jxr is written in the
"RGBA" layout of peer_decode.py (b"RGBA", width and height as uint32 little-endian, one byte
that is 1 when the picture has alpha, then width x height x 4 bytes) when the decoder
delivers it in its own format as black and white, 8-bit grey, 8-bit RGB(A), 16-bit grey
(high byte) or CMYK (red = (255 - C) x (255 - K) / 255, truncated, and so on), or else
converted to 32-bit BGRA or 24-bit BGR. Files it cannot deliver in any of these get nothing.
The decoder leaves the container's orientation unapplied. Options for the decoder in the
environment variable JXR_OPTIONS (for instance "-T 4", the 1/16 resolution decode) are added
to every run.
"""
import os
import shutil
import struct
import subprocess
import sys

from PIL import Image


def emit(path, im, alpha):
    rgba = im.convert("RGBA")
    with open(path, "wb") as f:
        f.write(b"RGBA" + struct.pack("<II", im.width, im.height) + bytes([1 if alpha else 0]))
        f.write(rgba.tobytes())


def run(src, dst, fmt):
    args = ["JxrDecApp", "-i", src, "-o", dst] + (["-c", fmt] if fmt else [])
    args += os.environ.get("JXR_OPTIONS", "").split()
    try:
        r = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    except subprocess.TimeoutExpired:
        return False
    return r.returncode == 0 and os.path.exists(dst)


def native(im, out):
    """Emits a picture the decoder wrote in its own format; False when the comparison does not
    read that layout."""
    if im.mode in ("1", "L", "RGB", "RGBA"):
        emit(out, im, im.mode == "RGBA")
    elif im.mode.startswith("I;16"):
        px = im.tobytes()
        big = im.mode.endswith("B")
        hi = bytes(px[i if big else i + 1] for i in range(0, len(px), 2))
        emit(out, Image.frombytes("L", im.size, hi), False)
    elif im.mode == "CMYK":
        c = im.tobytes()
        rgb = bytearray()
        for i in range(0, len(c), 4):
            k = 255 - c[i + 3]
            rgb += bytes(((255 - c[i + j]) * k // 255) for j in range(3))
        emit(out, Image.frombytes("RGB", im.size, bytes(rgb)), False)
    else:
        return False
    return True


def decode(src, work, out):
    # The decoder goes by the extension of its input.
    jxr = os.path.join(work, "in.jxr")
    shutil.copyfile(src, jxr)
    # Its own format first: its conversion of grey to 24-bit BGR is wrong (a grey test card
    # comes out 80 levels off on average, while its own-format output matches the card).
    tif = os.path.join(work, "n.tif")
    if run(jxr, tif, None):
        try:
            if native(Image.open(tif), out):
                return
        except Exception:
            pass
    tif = os.path.join(work, "a.tif")
    if run(jxr, tif, "22"):
        emit(out, Image.open(tif), True)
        return
    bmp = os.path.join(work, "b.bmp")
    if run(jxr, bmp, "0"):
        emit(out, Image.open(bmp), False)


def main():
    listfile, outdir = sys.argv[1], sys.argv[2]
    with open(listfile, encoding="utf-8") as f:
        paths = [l.rstrip("\n") for l in f if l.strip()]
    for i, p in enumerate(paths):
        work = os.path.join(outdir, "w%d" % i)
        os.makedirs(work, exist_ok=True)
        try:
            decode(p, work, os.path.join(outdir, "%d.jxr" % i))
        except Exception:
            pass
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
