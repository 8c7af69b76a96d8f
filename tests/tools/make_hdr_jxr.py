#!/usr/bin/python3
"""Writes small JPEG XR files with JxrEncApp in the pixel formats that jxrlib's format converter
brings to bytes only through the sRGB transfer, or not at all.

Usage: make_hdr_jxr.py OUTDIR
For every row of FORMATS, OUTDIR/NAME.jxr is coded losslessly from an uncompressed TIFF made
here with NumPy. The samples are linear values from below 0 to well above 1 (a ramp across,
another down, their product, and an alpha ramp from -0.1 to 1.2), so the clamping of a reader's
conversion is exercised as well as the transfer curve. Fixed-point samples hold the values
times 2^13 (16-bit) or 2^24 (32-bit). RGBE comes from a Radiance file; CMYK with alpha and
16-bit RGBA from random samples; more formats by relabelling (RELABELLED). Prints nothing; a
file the encoder refuses is missing.
"""
import os
import struct
import subprocess
import sys

import numpy as np

# name: (JxrEncApp's -c number, NumPy sample type, fractional bits, colour channels, alpha)
FORMATS = {
    "gray16half": (5, "<f2", 0, 1, False),
    "gray32float": (8, "<f4", 0, 1, False),
    "gray16fixed": (4, "<i2", 13, 1, False),
    "gray32fixed": (7, "<i4", 24, 1, False),
    "rgb48half": (12, "<f2", 0, 3, False),
    "rgb128float": (15, "<f4", 0, 3, False),
    "rgb48fixed": (11, "<i2", 13, 3, False),
    "rgb96fixed": (14, "<i4", 24, 3, False),
    "rgba64half": (25, "<f2", 0, 3, True),
    "rgba128float": (28, "<f4", 0, 3, True),
    "rgba64fixed": (24, "<i2", 13, 3, True),
    "rgba128fixed": (27, "<i4", 24, 3, True),
}

# Formats JxrEncApp does not write, made by relabelling a file it wrote: name: (source name,
# the container's pixel format identifier as stored). The code stream is the same; the
# decoder delivers the samples in the layout the container names.
PREFIX = bytes.fromhex("24c3dd6f034efe4bb1853d77768dc9")  # 6FDDC324-4E03-4BFE-B185-3D77768DC9xx
RELABELLED = {
    "rgb64fixed": ("rgb48fixed", PREFIX + b"\x40"),  # 64bppRGBFixedPoint, a padding channel
    "rgb128fixed": ("rgb96fixed", PREFIX + b"\x41"),  # 128bppRGBFixedPoint, a padding channel
    "rgb96float": ("rgb128float", bytes.fromhex("8fd7fee3dbe8cf4a84c1e97f6136b327")),
    "rgba128pfloat": ("rgba128float", PREFIX + b"\x1a"),  # 128bppPRGBAFloat, premultiplied
    "rgba64p": ("rgba64", PREFIX + b"\x17"),  # 64bppPRGBA, premultiplied
}

WIDTH, HEIGHT = 40, 24


def samples(colours, alpha):
    across = np.linspace(-0.25, 1.6, WIDTH)[None, :].repeat(HEIGHT, 0)
    down = np.linspace(0.0, 1.0, HEIGHT)[:, None].repeat(WIDTH, 1)
    planes = [across] if colours == 1 else [across, down, across * down * 3]
    if alpha:
        planes.append(np.linspace(-0.1, 1.2, WIDTH * HEIGHT).reshape(HEIGHT, WIDTH))
    return np.stack(planes, -1)


def write_tiff(path, pixels, sample_format, alpha, photometric=None):
    """One uncompressed strip, little-endian; sample_format 1 (unsigned), 2 (signed) or 3 (IEEE
    float); photometric grey or RGB after the channel count unless given."""
    h, w, spp = pixels.shape
    data = pixels.tobytes()
    bits = pixels.dtype.itemsize * 8
    count = 12 + (1 if alpha else 0)
    arrays = 8 + 2 + 12 * count + 4  # BitsPerSample, then SampleFormat when spp > 2
    data_at = arrays + (4 * spp if spp > 2 else 0)
    entries = [
        (256, 4, 1, w), (257, 4, 1, h),
        (258, 3, spp, arrays if spp > 2 else bits),
        (259, 3, 1, 1), (262, 3, 1, photometric or (1 if spp == 1 else 2)), (273, 4, 1, data_at),
        (277, 3, 1, spp), (278, 4, 1, h), (279, 4, 1, len(data)), (284, 3, 1, 1),
        (296, 3, 1, 1),
        (339, 3, spp, arrays + 2 * spp if spp > 2 else sample_format),
    ]
    if alpha:
        entries.append((338, 3, 1, 2))  # unassociated alpha
    entries.sort()
    out = bytearray(b"II*\0" + struct.pack("<IH", 8, len(entries)))
    for tag, typ, n, value in entries:
        if typ == 3 and n <= 2:
            out += struct.pack("<HHIHH", tag, typ, n, value, 0)
        else:
            out += struct.pack("<HHII", tag, typ, n, value)
    out += b"\0\0\0\0"
    if spp > 2:
        out += struct.pack("<%dH" % spp, *[bits] * spp)
        out += struct.pack("<%dH" % spp, *[sample_format] * spp)
    out += data
    with open(path, "wb") as f:
        f.write(out)


def write_rgbe(outdir):
    """rgbe.jxr (32bppRGBE) from a flat Radiance file: mantissas 0 to 255 and exponents 120 to
    140 (values from 0 to about 3800), a few of them 0 (black)."""
    rng = np.random.RandomState(7)
    pixels = rng.randint(0, 256, (HEIGHT, WIDTH, 4)).astype(np.uint8)
    pixels[..., 3] = rng.randint(120, 141, (HEIGHT, WIDTH))
    pixels[0, :4, 3] = 0
    hdr = os.path.join(outdir, "rgbe.hdr")
    with open(hdr, "wb") as f:
        f.write(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (HEIGHT, WIDTH))
        f.write(pixels.tobytes())
    subprocess.run(["JxrEncApp", "-i", hdr, "-o", os.path.join(outdir, "rgbe.jxr"), "-c", "16"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    os.remove(hdr)


def write_integer(outdir):
    """cmyka40.jxr (40bppCMYKAlpha) and rgba64.jxr (64bppRGBA) from random samples."""
    rng = np.random.RandomState(11)
    for name, code, dtype, spp, photometric in (("cmyka40", 32, "u1", 5, 5),
                                                ("rgba64", 23, "<u2", 4, 2)):
        pixels = rng.randint(0, np.iinfo(dtype).max + 1, (HEIGHT, WIDTH, spp)).astype(dtype)
        tif = os.path.join(outdir, name + ".tif")
        write_tiff(tif, pixels, 1, True, photometric)
        subprocess.run(["JxrEncApp", "-i", tif, "-o", os.path.join(outdir, name + ".jxr"),
                        "-c", str(code)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        os.remove(tif)


def main():
    outdir = sys.argv[1]
    for name, (code, dtype, frac, colours, alpha) in FORMATS.items():
        values = samples(colours, alpha)
        if frac:
            info = np.iinfo(dtype)
            pixels = np.clip(np.rint(values * (1 << frac)), info.min, info.max).astype(dtype)
        else:
            pixels = values.astype(dtype)
        tif = os.path.join(outdir, name + ".tif")
        write_tiff(tif, pixels, 2 if frac else 3, alpha)
        subprocess.run(["JxrEncApp", "-i", tif, "-o", os.path.join(outdir, name + ".jxr"),
                        "-c", str(code)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        os.remove(tif)
    write_rgbe(outdir)
    write_integer(outdir)
    for name, (source, guid) in RELABELLED.items():
        with open(os.path.join(outdir, source + ".jxr"), "rb") as f:
            data = bytearray(f.read())
        ifd = struct.unpack_from("<I", data, 4)[0]
        for i in range(struct.unpack_from("<H", data, ifd)[0]):
            tag, _, _, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
            if tag == 0xBC01:
                data[value:value + 16] = guid
        with open(os.path.join(outdir, name + ".jxr"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
