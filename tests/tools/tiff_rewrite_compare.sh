#!/bin/sh
# Compares pairs of TIFF files with libtiff's own tools: reads lines "ORIGINAL<TAB>REWRITTEN"
# from standard input and prints "FAIL<TAB>ORIGINAL<TAB>reason" for each pair that differs.
#  - tiffinfo: every tag libtiff knows (EXIF and GPS directories included) prints the same,
#    apart from the lines that carry file offsets;
#  - tiffcmp: the compared tags and the decoded rows of every page are equal; where libtiff
#    cannot compare the original with itself (tiled or subsampled JPEG pages), the RGBA
#    renderings of tiff2rgba are compared instead.
# Pairs that libtiff cannot render at all are only held to the tiffinfo comparison.
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
offsets='[Oo]ffset|JpegInterchangeFormat:|JpegQTables:|JpegDcTables:|JpegAcTables:'
tab=$(printf '\t')
while IFS="$tab" read -r orig out; do
    tiffinfo "$orig" 2>/dev/null | grep -aEv "$offsets" >"$tmp/a.txt"
    tiffinfo "$out" 2>/dev/null | grep -aEv "$offsets" >"$tmp/b.txt"
    if ! cmp -s "$tmp/a.txt" "$tmp/b.txt"; then
        printf 'FAIL\t%s\ttiffinfo differs\n' "$orig"
        continue
    fi
    if tiffcmp "$orig" "$out" >/dev/null 2>&1; then continue; fi
    if tiffcmp "$orig" "$orig" >/dev/null 2>&1; then
        printf 'FAIL\t%s\ttiffcmp differs\n' "$orig"
        continue
    fi
    rm -f "$tmp/a.tif" "$tmp/b.tif"
    if ! tiff2rgba "$orig" "$tmp/a.tif" >/dev/null 2>&1; then continue; fi
    if ! tiff2rgba "$out" "$tmp/b.tif" >/dev/null 2>&1 ||
        ! tiffcmp "$tmp/a.tif" "$tmp/b.tif" >/dev/null 2>&1; then
        printf 'FAIL\t%s\ttiff2rgba renderings differ\n' "$orig"
    fi
done
