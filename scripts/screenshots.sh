#!/usr/bin/env bash
# Takes the pictures of the window's three pages and its save-options dialog for the README
# (docs/screens/*.png) under a virtual X server.
# Usage: scripts/screenshots.sh [PICTURE_FOLDER] (default: a few corpus photos).
# A second folder of photos stored with an EXIF orientation shows them upright in the
# thumbnails and, with "Bilder nach EXIF drehen" checked, in the preview
# (docs/screens/de-1x-phone-*.png).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
cmake --build build/release --target gui_screenshots >/dev/null
src=${1:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ -z "$src" ]; then
    # A handful of real photos, and a few small pictures of other formats.
    src="$tmp/Bilder"
    mkdir -p "$src"
    corpus=${TESSALY_CORPUS:-/work/shared/corpus}
    for f in "$corpus"/photos/*.jpg "$corpus"/photos/*.JPG; do cp "$f" "$src/"; done
fi
phone="$tmp/Handy"
mkdir -p "$phone"
orient=${TESSALY_CORPUS:-/work/shared/corpus}/jpeg/exif-orientation-examples
cp "$orient/Portrait_6.jpg" "$phone/IMG_0001.jpg"
cp "$orient/Portrait_8.jpg" "$phone/IMG_0002.jpg"
cp "$orient/Landscape_1.jpg" "$phone/IMG_0003.jpg"
# German and English, at scale factor 1 on a screen the window's size (so the root window's
# picture is the window) and at 2 on a 1600 x 1000 screen, where the window fits the screen.
# The README shows the German ones at scale 1; the phone photos are taken once.
mkdir -p docs/screens
for lang in de en; do
    for scale in 1 2; do
        screen=816x540
        [ "$scale" = 2 ] && screen=1600x1000
        extra=()
        [ "$lang$scale" = de1 ] && extra=("$phone")
        QT_SCALE_FACTOR=$scale xvfb-run -a -s "-screen 0 ${screen}x24" \
            build/release/tests/app/gui/gui_screenshots "$src" "$here/docs/screens" "$lang" \
            "$lang-${scale}x" "${extra[@]}"
    done
done
ls -l docs/screens/*.png
