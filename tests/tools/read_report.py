#!/usr/bin/python3
"""Reads a batch report (JSON Lines, or CSV for a .csv name), checks every record has the
fields and types scripts rely on, and prints one line per record:
status, source, output, row, separated by tabs. Exits 1 on the first invalid record."""
import csv
import json
import sys

FIELDS = ["source", "output", "status", "row", "source_width", "source_height",
          "source_bytes", "output_width", "output_height", "output_bytes", "ms", "error",
          "warnings", "quality"]
STATUSES = {"saved", "skipped-exists", "load-failed", "save-failed", "skipped-larger"}


def fail(msg):
    print("invalid report: " + msg, file=sys.stderr)
    sys.exit(1)


def records(path):
    if path.endswith(".csv"):
        with open(path, newline="", encoding="utf-8") as f:
            reader = csv.DictReader(f)
            if reader.fieldnames != FIELDS:
                fail("CSV header %r" % reader.fieldnames)
            for rec in reader:
                for k in FIELDS[4:11] + ["quality"]:
                    if rec[k] != "":
                        float(rec[k]) if k == "ms" else int(rec[k])
                yield rec
    else:
        with open(path, encoding="utf-8") as f:
            for n, line in enumerate(f, 1):
                if not line.endswith("\n"):
                    fail("line %d is cut short" % n)
                rec = json.loads(line)
                if list(rec.keys()) != FIELDS:
                    fail("line %d has fields %r" % (n, list(rec.keys())))
                for k in FIELDS[4:10]:
                    if rec[k] is not None and not isinstance(rec[k], int):
                        fail("line %d: %s is %r" % (n, k, rec[k]))
                if not isinstance(rec["ms"], (int, float)):
                    fail("line %d: ms is %r" % (n, rec["ms"]))
                if rec["quality"] is not None and not isinstance(rec["quality"], int):
                    fail("line %d: quality is %r" % (n, rec["quality"]))
                if not isinstance(rec["warnings"], list) or \
                        not all(isinstance(w, str) for w in rec["warnings"]):
                    fail("line %d: warnings is %r" % (n, rec["warnings"]))
                yield {k: ("" if v is None else v) for k, v in rec.items()}


for rec in records(sys.argv[1]):
    if rec["status"] not in STATUSES:
        fail("status %r" % rec["status"])
    if rec["status"] == "saved" and (rec["output_bytes"] in ("", None) or rec["output_width"] in ("", None)):
        fail("saved record without output sizes: %r" % rec)
    print("\t".join(str(rec[k]) for k in ("status", "source", "output", "row")))
