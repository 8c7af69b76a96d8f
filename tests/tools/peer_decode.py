#!/usr/bin/python3
"""Decodes pictures with independent decoders, for tests that compare pixels with them.

Usage: peer_decode.py LIST OUTDIR [--gm]
LIST holds one "FORMAT<TAB>PATH" line per picture; PATH[N] names frame or page N of PATH.
FORMAT ("bmp", "pnm", "pcx", ... or empty) makes the decoders take the file as that format
whatever its content. For the picture on line i (from 0), OUTDIR/i.pil is written when Pillow
decodes it, OUTDIR/i.im when ImageMagick does, OUTDIR/i.gm when GraphicsMagick does (only with
--gm) and OUTDIR/i.nb when netpbm's converter for FORMAT does (wbmp, pcx, tga; first frame
only): b"RGBA", width and height (uint32 little-endian), one byte that is 1 when the picture
has an alpha channel, then width x height x 4 bytes of red, green, blue, alpha. A decoder that
fails (or is missing) writes nothing for that picture.
"""
import os
import struct
import subprocess
import sys


def emit(path, w, h, alpha, data):
    with open(path, "wb") as f:
        f.write(b"RGBA" + struct.pack("<II", w, h) + bytes([1 if alpha else 0]) + bytes(data))


# Pillow's plugins for the ImageMagick coder names the tests force.
PILLOW_FORMATS = {"bmp": ["BMP", "DIB"], "pnm": ["PPM"]}


def pillow(fmt, src, dst, frame=0):
    try:
        from PIL import Image
    except ImportError:
        return
    try:
        with Image.open(src, formats=PILLOW_FORMATS.get(fmt)) as im:
            if frame:
                im.seek(frame)
            im.load()
            if im.mode in ("I", "I;16", "I;16B", "I;16L", "F"):
                return  # samples beyond 8 bits: no unambiguous 8-bit rendering
            alpha = im.mode in ("RGBA", "LA", "PA") or "transparency" in im.info
            rgba = im.convert("RGBA")
            emit(dst, rgba.width, rgba.height, alpha, rgba.tobytes())
    except Exception:
        return


def magick(fmt, src, dst, frame=0):
    source = (fmt + ":" if fmt else "") + src + "[%d]" % frame
    try:
        r = subprocess.run(["/usr/bin/convert", source, "-depth", "8", "pam:-"],
                           capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return
    if r.returncode != 0 or not r.stdout.startswith(b"P7"):
        return
    out = r.stdout
    end = out.find(b"ENDHDR\n")
    if end < 0:
        return
    fields = {}
    for line in out[:end].decode("ascii", "replace").splitlines()[1:]:
        parts = line.split(None, 1)
        if len(parts) == 2:
            fields[parts[0]] = parts[1].strip()
    w, h = int(fields["WIDTH"]), int(fields["HEIGHT"])
    depth, maxval = int(fields["DEPTH"]), int(fields["MAXVAL"])
    data = out[end + 7:]
    if len(data) < w * h * depth or maxval not in (1, 255):
        return
    scale = 255 if maxval == 1 else 1
    tupl = fields.get("TUPLTYPE", "")
    alpha = tupl.endswith("_ALPHA")
    px = bytearray(w * h * 4)
    for i in range(w * h):
        s = data[i * depth:(i + 1) * depth]
        if depth >= 3:
            r, g, b = s[0] * scale, s[1] * scale, s[2] * scale
            a = s[3] * scale if depth == 4 else 255
        else:
            r = g = b = s[0] * scale
            a = s[1] * scale if depth == 2 else 255
        px[4 * i:4 * i + 4] = bytes((r, g, b, a))
    emit(dst, w, h, alpha, px)


def graphicsmagick(fmt, src, dst, frame=0):
    gm = "/usr/bin/gm"
    if not os.path.exists(gm):
        return
    source = (fmt + ":" if fmt else "") + src + "[%d]" % frame
    try:
        info = subprocess.run([gm, "identify", "-format", "%w %h %A\n", source],
                              capture_output=True, timeout=60)
        if info.returncode != 0:
            return
        w, h, matte = info.stdout.decode("ascii", "replace").split()[:3]
        w, h = int(w), int(h)
        r = subprocess.run([gm, "convert", source, "-depth", "8", "rgba:-"],
                           capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired, ValueError):
        return
    if r.returncode != 0 or len(r.stdout) != w * h * 4:
        return
    emit(dst, w, h, matte == "true", r.stdout)


# netpbm's converters to PNM for the coder names the tests force.
NETPBM = {"wbmp": "/usr/bin/wbmptopbm", "pcx": "/usr/bin/pcxtoppm", "tga": "/usr/bin/tgatoppm"}


def netpbm(fmt, src, dst):
    tool = NETPBM.get(fmt)
    if not tool or not os.path.exists(tool):
        return
    try:
        r = subprocess.run([tool, src], capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return
    if r.returncode != 0:
        return
    out = r.stdout
    # Header: magic, width, height and (but for P4) maxval, separated by white space.
    fields, pos = [], 0
    need = 3 if out[:2] == b"P4" else 4
    while len(fields) < need and pos < len(out):
        while pos < len(out) and out[pos:pos + 1].isspace():
            pos += 1
        if out[pos:pos + 1] == b"#":
            while pos < len(out) and out[pos:pos + 1] != b"\n":
                pos += 1
            continue
        start = pos
        while pos < len(out) and not out[pos:pos + 1].isspace():
            pos += 1
        fields.append(out[start:pos])
    pos += 1
    if len(fields) < need or fields[0] not in (b"P4", b"P5", b"P6"):
        return
    w, h = int(fields[1]), int(fields[2])
    maxval = 1 if fields[0] == b"P4" else int(fields[3])
    if maxval != 255 and fields[0] != b"P4":
        return
    data = out[pos:]
    px = bytearray(w * h * 4)
    if fields[0] == b"P4":
        stride = (w + 7) // 8
        if len(data) < stride * h:
            return
        for y in range(h):
            for x in range(w):
                v = 0 if (data[y * stride + x // 8] >> (7 - x % 8)) & 1 else 255
                px[4 * (y * w + x):4 * (y * w + x) + 4] = bytes((v, v, v, 255))
    else:
        depth = 1 if fields[0] == b"P5" else 3
        if len(data) < w * h * depth:
            return
        for i in range(w * h):
            s = data[i * depth:(i + 1) * depth]
            r, g, b = (s[0], s[0], s[0]) if depth == 1 else (s[0], s[1], s[2])
            px[4 * i:4 * i + 4] = bytes((r, g, b, 255))
    emit(dst, w, h, False, px)


def split_frame(path):
    """PATH or PATH[N] (frame or page N of a file named PATH): the file and the frame."""
    if path.endswith("]") and "[" in path and not os.path.exists(path):
        name, _, frame = path[:-1].rpartition("[")
        if frame.isdigit():
            return name, int(frame)
    return path, 0


def main():
    listfile, outdir = sys.argv[1], sys.argv[2]
    with open(listfile, encoding="utf-8") as f:
        lines = [l.rstrip("\n") for l in f if l.strip()]
    for i, line in enumerate(lines):
        fmt, _, path = line.partition("\t")
        path, frame = split_frame(path)
        pillow(fmt, path, os.path.join(outdir, "%d.pil" % i), frame)
        if os.path.exists("/usr/bin/convert"):
            magick(fmt, path, os.path.join(outdir, "%d.im" % i), frame)
        if frame == 0:
            netpbm(fmt, path, os.path.join(outdir, "%d.nb" % i))
        if "--gm" in sys.argv[3:]:
            graphicsmagick(fmt, path, os.path.join(outdir, "%d.gm" % i), frame)


if __name__ == "__main__":
    main()
