#!/usr/bin/python3
"""Decodes JPEG XR / HD Photo files with the library's own decoder (JxrDecApp).

Usage: jxr_reference.py LIST OUTDIR
LIST holds one path per line. For the file on line i, OUTDIR/i.jxr is written in the
"RGBA" layout of peer_decode.py (b"RGBA", width and height as uint32 little-endian, one byte
that is 1 when the picture has alpha, then width x height x 4 bytes) when the decoder
delivers it in its own format as black and white, 8-bit grey, 8-bit RGB(A), 16-bit grey
(high byte) or CMYK (red = (255 - C) x (255 - K) / 255, truncated, and so on), or else
converted to 32-bit BGRA or 24-bit BGR. Files it cannot deliver in any of these get nothing.
High-dynamic-range files (floating-point, half, signed fixed-point and RGBE samples) are
decoded in the decoder's own format and brought to bytes here with NumPy: linear scRGB values
clamped to 0..1 through the sRGB transfer (12.92 v up to 0.0031308, else 1.055 v^(1/2.4) - 0.055),
times 255 and rounded; alpha clamped and scaled without the transfer; premultiplied colours
divided by their alpha first.
The decoder leaves the container's orientation unapplied. Options for the decoder in the
environment variable JXR_OPTIONS (for instance "-T 4", the 1/16 resolution decode) are added
to every run.
"""
import os
import shutil
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

# The container's pixel format identifiers of the high-dynamic-range formats, as stored (16
# bytes): (sample type, fractional bits of a fixed-point sample, colour channels, alpha,
# premultiplied). Sample type "rgbe": bytes red, green, blue and a shared exponent.
PREFIX = bytes.fromhex("24c3dd6f034efe4bb1853d77768dc9")  # 6FDDC324-4E03-4BFE-B185-3D77768DC9xx
HDR_FORMATS = {
    PREFIX + b"\x3e": ("<f2", 0, 1, False, False),  # 16bppGrayHalf
    PREFIX + b"\x11": ("<f4", 0, 1, False, False),  # 32bppGrayFloat
    PREFIX + b"\x13": ("<i2", 13, 1, False, False),  # 16bppGrayFixedPoint
    PREFIX + b"\x3f": ("<i4", 24, 1, False, False),  # 32bppGrayFixedPoint
    PREFIX + b"\x3b": ("<f2", 0, 3, False, False),  # 48bppRGBHalf
    PREFIX + b"\x42": ("<f2", 0, 3, False, False),  # 64bppRGBHalf
    bytes.fromhex("8fd7fee3dbe8cf4a84c1e97f6136b327"): ("<f4", 0, 3, False, False),  # 96bppRGBFloat
    PREFIX + b"\x1b": ("<f4", 0, 3, False, False),  # 128bppRGBFloat
    PREFIX + b"\x12": ("<i2", 13, 3, False, False),  # 48bppRGBFixedPoint
    PREFIX + b"\x40": ("<i2", 13, 3, False, False),  # 64bppRGBFixedPoint
    PREFIX + b"\x18": ("<i4", 24, 3, False, False),  # 96bppRGBFixedPoint
    PREFIX + b"\x41": ("<i4", 24, 3, False, False),  # 128bppRGBFixedPoint
    PREFIX + b"\x3d": ("rgbe", 0, 3, False, False),  # 32bppRGBE
    PREFIX + b"\x3a": ("<f2", 0, 3, True, False),  # 64bppRGBAHalf
    PREFIX + b"\x19": ("<f4", 0, 3, True, False),  # 128bppRGBAFloat
    PREFIX + b"\x1a": ("<f4", 0, 3, True, True),  # 128bppPRGBAFloat
    PREFIX + b"\x1d": ("<i2", 13, 3, True, False),  # 64bppRGBAFixedPoint
    PREFIX + b"\x1e": ("<i4", 24, 3, True, False),  # 128bppRGBAFixedPoint
}

# Formats Pillow does not read from the decoder's TIFF, compared in the decoder's own format:
# 40bppCMYKAlpha (the CMYK formula above, alpha as it is) and 64bppPRGBA (16-bit colours divided
# by their alpha, c x 65535 / a rounded and clamped, then the high bytes).
OTHER_FORMATS = {
    PREFIX + b"\x2c": "cmyka8",
    PREFIX + b"\x17": "prgba16",
}


def container_format(path):
    """The pixel format identifier (tag 0xBC01) of the first directory, as stored."""
    with open(path, "rb") as f:
        d = f.read()
    ifd = struct.unpack_from("<I", d, 4)[0]
    for i in range(struct.unpack_from("<H", d, ifd)[0]):
        tag, _, _, value = struct.unpack_from("<HHII", d, ifd + 2 + 12 * i)
        if tag == 0xBC01:
            return bytes(d[value:value + 16])
    return None


def tiff_strip(path):
    """Width, height and the pixel bytes of the single-strip, uncompressed little-endian TIFF
    the decoder writes."""
    with open(path, "rb") as f:
        d = f.read()
    ifd = struct.unpack_from("<I", d, 4)[0]
    tags = {}
    for i in range(struct.unpack_from("<H", d, ifd)[0]):
        tag, typ, _, value = struct.unpack_from("<HHII", d, ifd + 2 + 12 * i)
        tags[tag] = value & 0xFFFF if typ == 3 else value
    w, h, offset, count = tags[256], tags[257], tags[273], tags[279]
    return w, h, d[offset:offset + count]


def to_srgb8(v):
    v = np.clip(v.astype(np.float64), 0.0, 1.0)
    s = np.where(v <= 0.0031308, 12.92 * v, 1.055 * np.power(v, 1 / 2.4) - 0.055)
    return np.rint(s * 255).astype(np.uint8)


def hdr(jxr, work, out, fmt):
    dtype, frac, colours, alpha, premultiplied = fmt
    tif = os.path.join(work, "h.tif")
    if not run(jxr, tif, None):
        return
    w, h, data = tiff_strip(tif)
    # The pixel's stride from the strip's length: padding channels may or may not be written.
    stride = len(data) // (w * h)
    raw = np.frombuffer(data[:stride * w * h], dtype=np.uint8).reshape(w * h, stride)
    channels = colours + (1 if alpha else 0)
    if dtype == "rgbe":
        # Mantissas times 2^(exponent - 136); an exponent of 0 is black.
        e = raw[:, 3].astype(np.int32)
        scale = np.where(e > 0, np.ldexp(1.0, e - 136), 0.0)
        px = raw[:, :3].astype(np.float64) * scale[:, None]
    else:
        size = np.dtype(dtype).itemsize
        px = raw[:, :channels * size].copy().view(dtype).astype(np.float64) / float(1 << frac)
    colour = px[:, :colours]
    a = px[:, colours] if alpha else np.ones(w * h)
    if premultiplied:
        colour = np.where(a[:, None] > 0, colour / np.where(a > 0, a, 1)[:, None], 0)
    if colours == 1:
        colour = np.repeat(colour, 3, axis=1)
    rgba = np.concatenate([to_srgb8(colour), np.rint(np.clip(a, 0, 1) * 255).astype(np.uint8)
                           [:, None]], axis=1)
    emit(out, Image.frombytes("RGBA", (w, h), rgba.tobytes()), alpha)


def other(jxr, work, out, kind):
    tif = os.path.join(work, "o.tif")
    if not run(jxr, tif, None):
        return
    w, h, data = tiff_strip(tif)
    if kind == "cmyka8":
        px = np.frombuffer(data, dtype=np.uint8).reshape(w * h, 5).astype(np.int64)
        k = 255 - px[:, 3:4]
        rgb = (255 - px[:, :3]) * k // 255
    else:
        px = np.frombuffer(data, dtype="<u2").reshape(w * h, 4).astype(np.int64)
        a = px[:, 3:4]
        straight = np.minimum(65535, (px[:, :3] * 65535 + a // 2) // np.maximum(a, 1))
        rgb = np.where(a > 0, straight, 0) >> 8
        px = px >> 8
    rgba = np.concatenate([rgb, px[:, 4 if kind == "cmyka8" else 3:][:, :1]], axis=1)
    emit(out, Image.frombytes("RGBA", (w, h), rgba.astype(np.uint8).tobytes()), True)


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
    guid = container_format(jxr)
    if guid in HDR_FORMATS:
        hdr(jxr, work, out, HDR_FORMATS[guid])
        return
    if guid in OTHER_FORMATS:
        other(jxr, work, out, OTHER_FORMATS[guid])
        return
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
