#!/usr/bin/python3
"""Writes the small seed files of the fuzz corpora (fuzz/corpus/<name>/).

Each seed is a tiny valid file of one variant, so that fuzzing starts from every branch of
the readers: BMP at every depth and header version, bit fields, RLE with deltas, top-down
rows; portable pixmaps P1 to P6 with comments and 16-bit samples. Run it from anywhere; it
replaces the seed files it owns.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def bmp(w, h, bits, comp=0, palette=b"", pixels=b"", header=40, masks=b"", ppm=2835):
    if header == 12:
        info = struct.pack("<IHHHH", 12, w, h & 0xFFFF, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", header, w, h, 1, bits, comp, len(pixels), ppm, ppm,
                           len(palette) // 4, 0)
        info += masks if header > 40 else b""
        info = info.ljust(header, b"\0")
        if header == 40:
            info += masks
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def pal(n):
    return b"".join(bytes((i * 37 % 256, i * 91 % 256, i * 13 % 256, 0)) for i in range(n))


def seeds_bmp():
    s = {}
    s["pal1.bmp"] = bmp(9, 2, 1, palette=pal(2), pixels=b"\xa5\x80\0\0\x5a\x00\0\0")
    s["pal1_colour.bmp"] = bmp(3, 1, 1, palette=b"\0\0\xff\0\xff\0\0\0", pixels=b"\x40\0\0\0")
    s["pal4.bmp"] = bmp(3, 2, 4, palette=pal(16), pixels=b"\x12\x30\0\0\xfe\xd0\0\0")
    s["pal8_topdown.bmp"] = bmp(2, -2, 8, palette=pal(256), pixels=b"\x01\x02\0\0\xff\x00\0\0")
    s["rle8.bmp"] = bmp(6, 3, 8, 1, pal(256),
                        b"\x03\x05\x00\x03\x01\x02\x03\x00\x00\x00\x00\x02\x01\x01\x02\x07\x00\x00"
                        b"\x06\x09\x00\x01")
    s["rle4.bmp"] = bmp(7, 2, 4, 2, pal(16),
                        b"\x04\x12\x00\x03\x34\x50\x00\x00\x00\x02\x02\x00\x05\x77\x00\x01")
    s["rgb16.bmp"] = bmp(2, 2, 16, pixels=b"\xff\x7f\x1f\x00\x00\x7c\xe0\x03")
    s["rgb16_565.bmp"] = bmp(2, 1, 16, 3, pixels=b"\x00\xf8\x1f\x00",
                             masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F))
    s["rgb24.bmp"] = bmp(2, 2, 24, pixels=b"\x01\x02\x03\x04\x05\x06\0\0\x07\x08\x09\x0a\x0b\x0c\0\0")
    s["rgb32_alpha.bmp"] = bmp(2, 1, 32, pixels=b"\x01\x02\x03\x00\x04\x05\x06\x80")
    s["rgba32_v5.bmp"] = bmp(1, 2, 32, 3, pixels=b"\x10\x20\x30\x40\x50\x60\x70\xff", header=124,
                             masks=struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000))
    s["core_pal8.bmp"] = (lambda p: b"BM" + struct.pack("<IHHI", 26 + 768 + 4, 0, 0, 26 + 768) +
                          struct.pack("<IHHHH", 12, 2, 1, 1, 8) + p + b"\x01\x02\0\0")(
                              bytes(range(256)) * 3)
    s["os2v2_pal4.bmp"] = bmp(2, 1, 4, palette=pal(16), pixels=b"\x1f\0\0\0", header=64)
    return s


def seeds_pnm():
    return {
        "p1.pbm": b"P1\n# plain bitmap\n5 2\n1 0 1 0 1\n00110\n",
        "p2.pgm": b"P2 3 2 15\n0 7 15\n3 30 1\n",
        "p3.ppm": b"P3\n2 1\n255\n255 0 0  0 128 255\n",
        "p4.pbm": b"P4\n10 2\n\x80\x40\xff\xc0",
        "p5.pgm": b"P5 # comment\n3 1 200\n\x00\x64\xc8",
        "p5_16.pgm": b"P5 2 1 1000\n\x00\x01\x03\xe8",
        "p6.ppm": b"P6\n#  made by hand  \n2 1 255\n\xff\x00\x00\x00\x80\xff",
        "p6_16.ppm": b"P6 1 1 65535\n\x12\x34\x00\x01\xff\xff",
    }


def write(target, files):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    b, p = seeds_bmp(), seeds_pnm()
    write("bmp_read", b)
    write("pxm_read", p)
    # Detection starts from both families and a few other signatures.
    other = {"png_sig.bin": b"\x89PNG\r\n\x1a\n" + bytes(24), "jpeg_soi.bin": b"\xff\xd8\xff\xe0" + bytes(20),
             "gif.bin": b"GIF89a" + bytes(20), "tiff.bin": b"II*\x00\x08\x00\x00\x00" + bytes(16)}
    write("detect", {**{k: v for k, v in list(b.items())[:4]}, **p, **other})
