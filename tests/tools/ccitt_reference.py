#!/usr/bin/python3
"""Decodes the fax-coded pages of TIFF files with poppler's CCITT decoder, for the tests.

Usage: ccitt_reference.py LIST OUTDIR
LIST holds one path per line. For the file on line i (from 0), its first page, when it is
coded as modified Huffman (2), group 3 (3) or group 4 (4) in strips, goes to OUTDIR/i.ref:
b"RGBA", width and height (uint32 little-endian), one flag byte 0, then width x height x 4
bytes R, G, B, A (black or white, after the page's photometric interpretation). A file that is not such a page, or that poppler cannot
decode, gets no file.

Each strip becomes an image with the CCITTFaxDecode filter in a one-page PDF, which
pdfimages (poppler-utils) decodes and writes as PNG; the strips are stacked with Pillow.
Neither libtiff nor our reader takes part, so the decode is independent of both.
"""
import glob
import warnings
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image, TiffImagePlugin

REVERSED = bytes(int(f"{i:08b}"[::-1], 2) for i in range(256))


def pdf_of_strips(width, height, rows_per_strip, strips, parms):
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    images = []
    for index, data in enumerate(strips):
        rows = min(rows_per_strip, height - index * rows_per_strip)
        if rows <= 0:
            break
        head = (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent 1 "
                b"/ColorSpace /DeviceGray /Filter /CCITTFaxDecode /DecodeParms << %s "
                b"/Columns %d /Rows %d >> /Length %d >>\nstream\n"
                % (width, rows, parms, width, rows, len(data)))
        images.append((add(head + data + b"\nendstream"), index * rows_per_strip, rows))
    content = b"".join(b"q %d 0 0 %d 0 %d cm /I%d Do Q\n" % (width, rows, height - top - rows, n)
                       for n, top, rows in images)
    contents = add(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    xobjects = b"".join(b"/I%d %d 0 R " % (n, n) for n, _, _ in images)
    page = add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R "
               b"/Resources << /XObject << %s>> >> >>"
               % (len(objects) + 2, width, height, contents, xobjects))
    pages = add(b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page)
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages)
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, catalog, xref)
    return bytes(out)


def decode(path, out, work):
    with open(path, "rb") as f:
        raw = f.read()
    with Image.open(path) as im:
        tags = im.tag_v2
        compression = tags.get(259, 1)
        if compression not in (2, 3, 4) or 322 in tags:  # strips only, no tiles
            return
        width, height = int(tags[256]), int(tags[257])
        rows_per_strip = int(tags.get(278, height)) or height
        offsets, counts = list(tags[273]), list(tags[279])
        t4 = int(tags.get(292, 0))
        fill_order = int(tags.get(266, 1))
        black_is_zero = int(tags.get(262, 0)) == 1
    strips = [raw[o:o + c] for o, c in zip(offsets, counts)]
    if fill_order == 2:
        strips = [s.translate(REVERSED) for s in strips]
    if compression == 2:
        parms = b"/K 0 /EncodedByteAlign true"
    elif compression == 3:
        parms = b"/K %d" % (10000 if t4 & 1 else 0)
        if t4 & 4:
            parms += b" /EncodedByteAlign true"
    else:
        parms = b"/K -1"
    pdf = os.path.join(work, "page.pdf")
    with open(pdf, "wb") as f:
        f.write(pdf_of_strips(width, height, rows_per_strip, strips, parms))
    for old in glob.glob(os.path.join(work, "strip-*")):
        os.remove(old)
    if subprocess.run(["pdfimages", "-png", pdf, os.path.join(work, "strip")],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        return
    parts = [Image.open(p).convert("L") for p in sorted(glob.glob(os.path.join(work, "strip-*")))]
    if not parts or any(p.width != width for p in parts) or sum(p.height for p in parts) != height:
        return
    page = Image.new("L", (width, height))
    top = 0
    for part in parts:
        page.paste(part, (0, top))
        top += part.height
    if black_is_zero:  # the coded "black" runs are the 1 bits, white on such a page
        page = page.point(lambda v: 255 - v)
    with open(out, "wb") as f:
        f.write(b"RGBA" + struct.pack("<II", width, height) + b"\0" +
                page.convert("RGBA").tobytes())


def main():
    warnings.filterwarnings("ignore")  # Pillow on odd EXIF tags of some corpus files
    list_path, out_dir = sys.argv[1], sys.argv[2]
    with open(list_path, encoding="utf-8") as f:
        paths = [line.rstrip("\n") for line in f if line.strip()]
    with tempfile.TemporaryDirectory() as work:
        for index, path in enumerate(paths):
            try:
                decode(path, os.path.join(out_dir, "%d.ref" % index), work)
            except Exception:
                pass


if __name__ == "__main__":
    main()
