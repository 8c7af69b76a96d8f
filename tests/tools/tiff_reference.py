#!/usr/bin/python3
"""Decodes TIFF pages with libtiff, for the TIFF reader's tests.

Usage: tiff_reference.py LIST OUTDIR
LIST holds one "PAGE<TAB>PATH" line per picture. For the picture on line i (from 0):
- OUTDIR/i.ref: b"RGBA", width and height (uint32 little-endian), one flag byte (0 no alpha,
  1 alpha, 2 libtiff's rendering: alpha with premultiplied colours, CMYK by the plain formula),
  then width x height x 4 bytes R, G, B, A. Taken from libtiff's tiff2rgba, except for grey
  with alpha (tiff2rgba marks its colours premultiplied, but they are not) and for pages with
  an orientation other than 1 (tiff2rgba turns those), which come from Pillow when it gives
  a mode of 8-bit channels.
- OUTDIR/i.cmyk: for CMYK pages Pillow reads, the same header and the raw C, M, Y, K bytes.
A page no decoder reads gets no file. One process serves the whole list.
"""
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image, ImageSequence


def emit(path, w, h, flag, data):
    with open(path, "wb") as f:
        f.write(b"RGBA" + struct.pack("<II", w, h) + bytes([flag]) + bytes(data))


def from_pillow(page, path, out):
    try:
        with Image.open(path) as im:
            im.seek(page)
            im.load()
            mode = im.mode
            if mode == "CMYK":
                emit(out + ".cmyk", im.width, im.height, 0, im.tobytes())
                return True
            if mode not in ("1", "L", "LA", "P", "PA", "RGB", "RGBA", "RGBX"):
                return False
            alpha = mode in ("LA", "PA", "RGBA")
            rgba = im.convert("RGBA")
            emit(out + ".ref", rgba.width, rgba.height, 1 if alpha else 0, rgba.tobytes())
            return True
    except Exception:
        return False


def is_cmyk(page, path):
    try:
        with Image.open(path) as im:
            im.seek(page)
            return im.tag_v2.get(262) == 5
    except Exception:
        return False


def is_grey_alpha(page, path):
    # tiff2rgba marks its output as premultiplied, but leaves grey with alpha as it was.
    try:
        with Image.open(path) as im:
            im.seek(page)
            return im.mode in ("LA", "La")
    except Exception:
        return False


# tiff2rgba converts every page of a file at once: one run per file, kept for its pages (the
# pages of a file come one after another; the conversion of the file before is removed).
_converted = {}


def from_libtiff(page, path, out, tmp):
    try:
        with Image.open(path) as im:
            im.seek(page)
            if im.tag_v2.get(274, 1) != 1:
                return False
    except Exception:
        pass
    if path not in _converted:
        for old in _converted.values():
            if old and os.path.exists(old):
                os.remove(old)
        dst = os.path.join(tmp, "%d.tif" % len(_converted))
        try:
            r = subprocess.run(["/usr/bin/tiff2rgba", "-c", "none", path, dst],
                               capture_output=True, timeout=60)
            _converted[path] = dst if r.returncode == 0 else None
        except Exception:
            _converted[path] = None
    dst = _converted[path]
    if dst is None:
        return False
    try:
        with Image.open(dst) as im:
            im.seek(page)  # tiff2rgba writes every page
            im.load()
            rgba = im.convert("RGBA")
            emit(out + ".ref", rgba.width, rgba.height, 2, rgba.tobytes())
            return True
    except Exception:
        return False


def main():
    listfile, outdir = sys.argv[1], sys.argv[2]
    with open(listfile, encoding="utf-8") as f:
        lines = [l.rstrip("\n") for l in f if l.strip()]
    with tempfile.TemporaryDirectory() as tmp:
        for i, line in enumerate(lines):
            page, _, path = line.partition("\t")
            out = os.path.join(outdir, str(i))
            # libtiff's own RGBA rendering first; Pillow for CMYK samples as stored and
            # for the pages tiff2rgba would turn.
            if not ((is_cmyk(int(page), path) or is_grey_alpha(int(page), path)) and
                    from_pillow(int(page), path, out)):
                if not from_libtiff(int(page), path, out, tmp):
                    from_pillow(int(page), path, out)


if __name__ == "__main__":
    main()
