#!/usr/bin/env python3
"""Keeps the format table of README.md equal to what `tessaly-cli formats` lists.

    readme_formats.py README.md path/to/tessaly-cli           # fails when they differ
    readme_formats.py --write README.md path/to/tessaly-cli   # writes the table anew

The table stands between the lines "<!-- formats -->" and "<!-- /formats -->"; the command
line takes its rows from the format descriptors, so the README says what the build does.
"""
import subprocess
import sys

BEGIN, END = "<!-- formats -->", "<!-- /formats -->"


def table(cli):
    rows = subprocess.run([cli, "formats"], check=True, capture_output=True,
                          text=True).stdout.splitlines()[1:]  # after the header row
    out = ["| Format | Extensions | Read | Write |", "| --- | --- | --- | --- |"]
    for row in rows:
        _, name, exts, read, write = row.split("\t")
        out.append("| {} | {} | {} | {} |".format(
            name, ", ".join(e.lower() for e in exts.split(";")),
            "yes" if read == "read" else "no", "yes" if write == "write" else "no"))
    return out


def main(argv):
    write = argv[:1] == ["--write"]
    if write:
        argv = argv[1:]
    if len(argv) != 2:
        sys.exit(__doc__)
    readme, cli = argv
    lines = open(readme, encoding="utf-8").read().split("\n")
    try:
        begin, end = lines.index(BEGIN), lines.index(END)
    except ValueError:
        sys.exit(f"{readme}: no {BEGIN} ... {END} block")
    want = table(cli)
    if lines[begin + 1:end] == want:
        return
    if not write:
        sys.exit(f"{readme}: the format table differs from `tessaly-cli formats`; run\n"
                 f"  {sys.argv[0]} --write {readme} {cli}\n" + "\n".join(want))
    lines[begin + 1:end] = want
    open(readme, "w", encoding="utf-8").write("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1:])
