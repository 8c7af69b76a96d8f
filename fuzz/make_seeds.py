#!/usr/bin/python3
"""Writes the small seed files of the fuzz corpora (fuzz/corpus/<name>/).

Each seed is a tiny valid file of one variant, so that fuzzing starts from every branch of
the readers: BMP at every depth and header version, bit fields, RLE with deltas, top-down
rows; portable pixmaps P1 to P6 with comments and 16-bit samples. Run it from anywhere; it
replaces the seed files it owns.
"""
import os
import struct
import zlib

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


def psd_packbits(row):
    """One row as a PackBits literal (rows here are at most 128 bytes)."""
    return bytes([len(row) - 1]) + bytes(row)


def psd(w, h, mode, depth, channels, merged, layers=b"", resources=b"", mode_data=b"", version=1):
    head = b"8BPS" + struct.pack(">H6xHIIHH", version, channels, h, w, depth, mode)
    wide = ">Q" if version == 2 else ">I"
    section = b""
    if layers:
        info = layers + (b"\0" if len(layers) % 2 else b"")
        section = struct.pack(wide, len(info)) + info + struct.pack(">I", 0)
    return (head + struct.pack(">I", len(mode_data)) + mode_data +
            struct.pack(">I", len(resources)) + resources +
            struct.pack(wide, len(section)) + section + merged)


def psd_layer(top, left, rows, ids, compression, name=b"L", version=2 - 1):
    """A layer record and its channel data: every channel the same rows (lists of bytes)."""
    h, w = len(rows), len(rows[0])
    wide = ">Q" if version == 2 else ">I"
    data = []
    for _ in ids:
        if compression == 1:
            counts = b"".join(struct.pack(">H" if version == 1 else ">I", 1 + len(r)) for r in rows)
            data.append(struct.pack(">H", 1) + counts + b"".join(psd_packbits(r) for r in rows))
        elif compression == 2:
            data.append(struct.pack(">H", 2) + zlib.compress(b"".join(bytes(r) for r in rows)))
        else:
            data.append(struct.pack(">H", 0) + b"".join(bytes(r) for r in rows))
    name_field = bytes([len(name)]) + name
    name_field += b"\0" * (-len(name_field) % 4)
    extra = struct.pack(">II", 0, 0) + name_field
    record = struct.pack(">iiiiH", top, left, top + h, left + w, len(ids))
    record += b"".join(struct.pack(">h", i) + struct.pack(wide, len(d)) for i, d in zip(ids, data))
    record += b"8BIMnorm" + bytes([200, 0, 0, 0]) + struct.pack(">I", len(extra)) + extra
    return record, b"".join(data)


def seeds_psd():
    rows = [[10, 20, 30], [40, 50, 60]]
    rec, data = psd_layer(-1, 1, rows, [-1, 0, 1, 2], 1)
    version_info = b"8BIM" + struct.pack(">HHI", 1057, 0, 17) + struct.pack(">IBIII", 1, 1, 0, 0, 1) + b"\0"
    resolution = b"8BIM" + struct.pack(">HHI", 1005, 0, 16) + struct.pack(">IHHIHH", 72 << 16, 1, 1, 72 << 16, 1, 1)
    rle_merged = struct.pack(">H", 1) + struct.pack(">6H", *[4] * 6) + psd_packbits([1, 2, 3]) * 6
    rec2, data2 = psd_layer(0, 0, rows, [0, -1], 2, b"zip", 2)
    palette = bytes(range(256)) + bytes(255 - i for i in range(256)) + bytes(256)
    transparency = b"8BIM" + struct.pack(">HHIH", 1047, 0, 2, 3)
    return {
        "rgb_layer_rle.psd": psd(3, 2, 3, 8, 3, rle_merged, struct.pack(">h", 1) + rec + data,
                                 resolution + version_info),
        "grey16_raw.psd": psd(2, 2, 1, 16, 1, struct.pack(">H", 0) + bytes(range(8))),
        "indexed.psd": psd(3, 1, 2, 8, 1, struct.pack(">H", 0) + bytes([1, 3, 5]),
                           resources=transparency, mode_data=palette),
        "grey_zip_layer.psb": psd(3, 2, 1, 8, 1, struct.pack(">H", 0) + bytes(6),
                                  struct.pack(">h", -1) + rec2 + data2, version_info, version=2),
        "bitmap.psd": psd(9, 2, 0, 1, 1, struct.pack(">H", 0) + b"\x55\x80\xaa\x00"),
    }


def peer_seeds():
    """Tiny files of the formats written by Pillow and the peers' encoders (ImageMagick's
    `convert`, heif-enc, JxrEncApp), for the readers that have no hand-made seeds. Needs
    /usr/bin/python3 with Pillow; a tool that is missing leaves its seeds out."""
    import io
    import shutil
    import subprocess
    import tempfile
    from PIL import Image

    rgb = Image.new("RGB", (7, 5))
    rgb.putdata([(x * 36, y * 60, (x * y * 20) % 256) for y in range(5) for x in range(7)])
    rgba = rgb.convert("RGBA")
    rgba.putalpha(Image.linear_gradient("L").resize((7, 5)))
    pal = rgb.quantize(5)
    bilevel = rgb.convert("1")

    def pil(image, fmt, **kw):
        out = io.BytesIO()
        image.save(out, fmt, **kw)
        return out.getvalue()

    frames = [rgb.quantize(4), rgb.rotate(90, expand=False).quantize(4), pal]
    out = {
        "gif_read": {
            "still.gif": pil(pal, "GIF"),
            "transparent.gif": pil(pal, "GIF", transparency=1),
            "anim.gif": pil(frames[0], "GIF", save_all=True, append_images=frames[1:],
                            duration=[40, 70, 100], loop=0, disposal=[1, 2, 3]),
            "interlaced.gif": pil(pal, "GIF", interlace=1),
        },
        "ico_read": {"rgba.ico": pil(rgba, "ICO", sizes=[(7, 5)]),
                     "two.ico": pil(rgba.resize((16, 16)), "ICO", sizes=[(16, 16), (8, 8)])},
        "pcx_read": {"rgb.pcx": pil(rgb, "PCX"), "pal.pcx": pil(pal, "PCX"),
                     "bilevel.pcx": pil(bilevel, "PCX"), "grey.pcx": pil(rgb.convert("L"), "PCX")},
        "tga_read": {"rgb.tga": pil(rgb, "TGA"), "rle.tga": pil(rgba, "TGA", compression="tga_rle"),
                     "pal.tga": pil(pal, "TGA"), "grey_rle.tga": pil(rgb.convert("L"), "TGA",
                                                                      compression="tga_rle")},
        "tiff_read": {
            "lzw.tif": pil(rgb, "TIFF", compression="tiff_lzw"),
            "deflate_rgba.tif": pil(rgba, "TIFF", compression="tiff_adobe_deflate"),
            "packbits_pal.tif": pil(pal, "TIFF", compression="packbits"),
            "g4.tif": pil(bilevel, "TIFF", compression="group4"),
            "g3.tif": pil(bilevel, "TIFF", compression="group3"),
            "jpeg.tif": pil(rgb, "TIFF", compression="jpeg"),
            "grey16.tif": pil(rgb.convert("L").convert("I").convert("I;16"), "TIFF"),
            "raw.tif": pil(rgb, "TIFF", compression="raw"),
            "two_pages.tif": pil(rgb, "TIFF", save_all=True, append_images=[pal.convert("RGB")]),
        },
        "webp_read": {"lossy.webp": pil(rgb, "WEBP", quality=50),
                      "lossless_alpha.webp": pil(rgba, "WEBP", lossless=True),
                      "anim.webp": pil(rgb, "WEBP", save_all=True, append_images=[pal.convert("RGB")],
                                       duration=[50, 80])},
        "jp2_read": {"rgb.jp2": pil(rgb, "JPEG2000"), "rgba.jp2": pil(rgba, "JPEG2000")},
        "j2k_read": {"rgb.j2k": pil(rgb, "JPEG2000", no_jp2=True),
                     "grey_lossy.j2k": pil(rgb.convert("L"), "JPEG2000", no_jp2=True,
                                           quality_mode="rates", quality_layers=[20])},
    }
    # A cursor is an icon directory of type 2 with the hot spot where the icon has planes and
    # depth.
    ico = bytearray(out["ico_read"]["rgba.ico"])
    ico[2:4] = struct.pack("<H", 2)
    ico[10:14] = struct.pack("<HH", 3, 2)
    out["cur_read"] = {"hotspot.cur": bytes(ico)}
    # A DCX file: its magic number, the offsets of its PCX pages and a zero.
    pages = [out["pcx_read"]["rgb.pcx"], out["pcx_read"]["pal.pcx"]]
    head = struct.pack("<I", 987654321)
    offset = 4 + 4 * (len(pages) + 1)
    for page in pages:
        head += struct.pack("<I", offset)
        offset += len(page)
    out["dcx_read"] = {"two.dcx": head + struct.pack("<I", 0) + b"".join(pages)}
    # WBMP: type 0, fixed header, width and height as multi-byte integers, rows of bits.
    out["wbmp_read"] = {"small.wbmp": b"\0\0\x07\x05" + bytes([0b10101010, 0x55, 0xF0, 0x0F, 0xFE]),
                        "wide.wbmp": b"\0\0\x81\x04\x02" + bytes(17) + b"\xff" * 17}
    with tempfile.TemporaryDirectory() as tmp:
        def tool(target, name, made, *cmd):
            if shutil.which(cmd[0]) and subprocess.run(cmd, capture_output=True).returncode == 0:
                with open(os.path.join(tmp, made), "rb") as f:
                    out.setdefault(target, {})[name] = f.read()
        rgb.resize((21, 15)).save(os.path.join(tmp, "rgb.png"))
        rgba.resize((21, 15)).save(os.path.join(tmp, "rgba.png"))
        rgb.resize((21, 15)).save(os.path.join(tmp, "rgb.tif"))
        tool("heif_read", "rgb.heic", "a.heic", "heif-enc", "-q", "40", "-o",
             os.path.join(tmp, "a.heic"), os.path.join(tmp, "rgb.png"))
        tool("heif_read", "alpha.heic", "b.heic", "heif-enc", "-q", "40", "-o",
             os.path.join(tmp, "b.heic"), os.path.join(tmp, "rgba.png"))
        tool("hdp_read", "rgb.jxr", "a.jxr", "JxrEncApp", "-i", os.path.join(tmp, "rgb.tif"),
             "-o", os.path.join(tmp, "a.jxr"), "-q", "60")
        tool("hdp_read", "lossless.jxr", "b.jxr", "JxrEncApp", "-i", os.path.join(tmp, "rgb.tif"),
             "-o", os.path.join(tmp, "b.jxr"), "-q", "1")
    return out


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
    write("psd_read", seeds_psd())
    # Detection starts from both families and a few other signatures.
    other = {"png_sig.bin": b"\x89PNG\r\n\x1a\n" + bytes(24), "jpeg_soi.bin": b"\xff\xd8\xff\xe0" + bytes(20),
             "gif.bin": b"GIF89a" + bytes(20), "tiff.bin": b"II*\x00\x08\x00\x00\x00" + bytes(16)}
    write("detect", {**{k: v for k, v in list(b.items())[:4]}, **p, **other})
    for target, files in peer_seeds().items():
        write(target, files)
