#!/usr/bin/python3
"""Compares the EXIF tags of pictures before and after a save, as two independent readers see
them: exiftool (one process for all files) and exiv2 (one process for all files).

    compare_exif_tags.py --covered IFD0:271,ExifIFD:33434,... --set IFD0:315=TEXT \
        ORIGINAL OUTPUT [ORIGINAL OUTPUT ...]

--covered names the tags (directory and decimal tag id) that must keep their value; --set
names a tag that must read TEXT in each output instead. exiftool's validation warnings of an
output must also be among the original's, apart from the ALLOWED_WARNINGS below. Prints one
line per problem and "compared N tags in M pairs" at the end; exits 1 when any problem was
found, 2 when a tool is missing or fails."""
import argparse
import json
import re
import shutil
import subprocess
import sys
from fractions import Fraction

# Warnings a rebuilt EXIF segment may add, each with its reason.
ALLOWED_WARNINGS = [
    # The thumbnail directory is a TIFF page in old-style JPEG with its strip tags (as the
    # TIFF writer stores pages); exiftool flags those tags as minor issues, and still finds
    # the thumbnail through its JPEGInterchangeFormat tags.
    re.compile(r"^IFD1 tag 0x[0-9a-f]{4} \w+ is not allowed in JPEG$"),
    # ComponentsConfiguration is no field of the EXIF table, so a rebuilt segment lacks it.
    re.compile(r"^Missing required JPEG ExifIFD tag 0x9101 ComponentsConfiguration$"),
]

EXIV2_GROUPS = {"Image": "IFD0", "Photo": "ExifIFD", "GPSInfo": "GPS", "Iop": "InteropIFD"}


def run(cmd):
    try:
        p = subprocess.run(cmd, capture_output=True, check=False)
    except OSError as e:
        print("cannot run %s: %s" % (cmd[0], e))
        sys.exit(2)
    return p.stdout.decode("utf-8", "replace")


def exiftool_tags(files):
    """{file: {"IFD0:271": value}} from exiftool's JSON with tag ids."""
    out = run(["/usr/bin/exiftool", "-j", "-a", "-G1", "-D", "-n", "-IFD0:all", "-ExifIFD:all",
               "-GPS:all", "-InteropIFD:all"] + files)
    result = {}
    for rec in json.loads(out):
        tags = {}
        for key, v in rec.items():
            if not isinstance(v, dict) or "id" not in v:
                continue
            group = key.split(":")[0]
            tags["%s:%d" % (group, v["id"])] = str(v["val"])
        result[rec["SourceFile"]] = tags
    return result


def exiftool_warnings(files):
    """{file: set of warning texts, without the "[minor] " mark}. From the -args form, as
    JSON keeps only one of several warnings."""
    out = run(["/usr/bin/exiftool", "-a", "-validate", "-warning", "-args"] + files)
    result = {f: set() for f in files}
    current = files[0] if len(files) == 1 else None
    for line in out.splitlines():
        if line.startswith("======== "):
            current = line[9:]
        elif line.startswith("-Warning=") and current in result:
            result[current].add(re.sub(r"^\[minor\] ", "", line[9:]))
    return result


def exiv2_tags(files):
    """{file: {"IFD0:271": value}} from exiv2's plain values (-pv)."""
    out = run(["/usr/bin/exiv2", "-q", "-pv"] + files)
    line_re = re.compile(r"^(\S+)\s+0x([0-9a-f]{4})\s+(\S+)\s+\S+\s+\S+\s+\d+\s?(.*)$")
    result = {f: {} for f in files}
    for line in out.splitlines():
        m = line_re.match(line)
        if not m or m.group(3) not in EXIV2_GROUPS or m.group(1) not in result:
            continue
        key = "%s:%d" % (EXIV2_GROUPS[m.group(3)], int(m.group(2), 16))
        result[m.group(1)].setdefault(key, m.group(4).strip())
    return result


def as_numbers(text):
    """The value as a list of numbers (decimals or fractions), or None when it is text."""
    nums = []
    for tok in text.split():
        try:
            nums.append(float(Fraction(tok)) if "/" in tok else float(tok))
        except (ValueError, ZeroDivisionError):
            return None
    return nums or None


def same(a, b):
    na, nb = as_numbers(a), as_numbers(b)
    if na is not None and nb is not None and len(na) == len(nb):
        return all(abs(x - y) <= 1e-6 * max(1.0, abs(x)) for x, y in zip(na, nb))
    return a == b


def unset(value):
    # An empty text and a rational 0/0 are no value in the field model: not written again.
    # exiv2 gives a user comment of blanks as its character set alone.
    v = re.sub(r"^charset=\w+", "", value.strip()).strip()
    return v == "" or v in ("undef", "0/0", "inf", "nan") or set(v.split()) <= {"0/0"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--covered", required=True)
    ap.add_argument("--set", action="append", default=[])
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    if len(a.files) % 2:
        print("files must come in pairs")
        return 2
    for tool in ("/usr/bin/exiftool", "/usr/bin/exiv2"):
        if not shutil.which(tool):
            print("missing " + tool)
            return 2
    covered = set(a.covered.split(","))
    expected = dict(s.split("=", 1) for s in a.set)
    pairs = list(zip(a.files[0::2], a.files[1::2]))
    problems = 0
    compared = 0
    for name, tags in (("exiftool", exiftool_tags(a.files)), ("exiv2", exiv2_tags(a.files))):
        for orig, out in pairs:
            before, after = tags.get(orig, {}), tags.get(out, {})
            for key, want in expected.items():
                if not same(after.get(key, ""), want):
                    print("%s %s %s: %r, expected %r" % (name, out, key, after.get(key), want))
                    problems += 1
            for key, value in sorted(before.items()):
                if key not in covered or key in expected or unset(value):
                    continue
                compared += 1
                if key not in after:
                    print("%s %s %s: lost (was %r)" % (name, out, key, value))
                    problems += 1
                elif not same(after[key], value):
                    print("%s %s %s: %r, was %r" % (name, out, key, after[key], value))
                    problems += 1
    warnings = exiftool_warnings(a.files)
    for orig, out in pairs:
        for w in sorted(warnings.get(out, set()) - warnings.get(orig, set())):
            if not any(r.match(w) for r in ALLOWED_WARNINGS):
                print("exiftool %s: new warning %r" % (out, w))
                problems += 1
    print("compared %d tags in %d pairs" % (compared, len(pairs)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
