#!/usr/bin/python3
"""Reads layered documents with independent readers, for the PSD tests.

Usage: psd_reference.py LIST OUTDIR
LIST holds one path per line. For the document on line i (from 0):
  OUTDIR/i.pt    psd-tools' picture: the merged image when the document has one, else the
                 composite of its layers;
  OUTDIR/i.pil   Pillow's picture;
  OUTDIR/i.layers psd-tools' pixel layers with a non-empty box, bottom first, one per line:
                 left top right bottom opacity visible name (name last, UTF-8).
Pictures are written as b"RGBA", width and height (uint32 little-endian), one byte 1 when
the picture has alpha, then width x height x 4 bytes. A reader that fails writes nothing.
Exit status 1 when psd-tools is missing.
"""
import logging
import struct
import sys
import warnings

logging.disable(logging.CRITICAL)
warnings.filterwarnings("ignore")

try:
    import numpy as np
    from PIL import Image
    from psd_tools import PSDImage
except ImportError:
    sys.exit(1)


def emit(path, im):
    alpha = im.mode in ("RGBA", "LA", "PA")
    if im.mode in ("I;16", "I;16B", "I;16L", "I"):
        im = Image.fromarray((np.asarray(im, dtype=np.uint32) // 257).astype(np.uint8), "L")
    rgba = im.convert("RGBA")
    with open(path, "wb") as f:
        f.write(b"RGBA" + struct.pack("<II", rgba.width, rgba.height) + bytes([1 if alpha else 0]))
        f.write(rgba.tobytes())


def main():
    paths = [l.rstrip("\n") for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
    out = sys.argv[2]
    for i, path in enumerate(paths):
        try:
            psd = PSDImage.open(path)
            im = psd.topil() if psd.has_preview() else psd.composite()
            if im is not None:
                emit(f"{out}/{i}.pt", im)
            with open(f"{out}/{i}.layers", "w", encoding="utf-8") as f:
                for layer in psd.descendants():
                    # Groups, and layers without pixel data (fills described by vectors).
                    if layer.is_group() or not layer.has_pixels():
                        continue
                    l, t, r, b = layer.bbox
                    if r <= l or b <= t:
                        continue
                    # Names outside the basic plane arrive as surrogate pairs.
                    name = layer.name.encode("utf-16-le", "surrogatepass").decode("utf-16-le")
                    f.write(f"{l} {t} {r} {b} {layer.opacity} {1 if layer.visible else 0} "
                            f"{name}\n")
        except Exception:
            pass
        try:
            with Image.open(path) as im:
                im.load()
                emit(f"{out}/{i}.pil", im)
        except Exception:
            pass


main()
