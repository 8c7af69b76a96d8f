#!/usr/bin/env bash
# The batch run on camera photos against peers, measured in the same run: every source is
# fitted into 1024 x 768 with a Lanczos3 filter and written as JPEG of quality 90.
#
#   bench/batch_photos_bench.sh [BUILD_DIR] [PHOTO_DIR]
#
# Peers: ImageMagick mogrify, GraphicsMagick gm mogrify, libvips vips resize (lanczos3), and
# the floor of the JPEG library alone (djpeg of each source plus cjpeg -quality 90 of each
# 1024 x 768 result). Prints wall times, peak memory and the ratios Tessaly / peer.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
photos=${2:-../shared/corpus/photos}
[ -d "$photos" ] || photos=/work/shared/corpus/photos
cli=${TESSALY_CLI:-"$build/app/cli/tessaly-cli"}
[ -x "$cli" ] || { echo "no $cli: build the command line first" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mapfile -t sources < <(find "$photos" -maxdepth 1 -type f -iname '*.jp*g' | sort)
[ ${#sources[@]} -gt 0 ] || { echo "no photos in $photos" >&2; exit 1; }

# Runs a command, leaves "seconds peak-KB" in $tmp/last.
measure() {
    /usr/bin/time -f "%e %M" -o "$tmp/last" "$@" >/dev/null 2>&1
}

fresh_copies() {
    rm -rf "$tmp/$1" && mkdir -p "$tmp/$1"
    cp "${sources[@]}" "$tmp/$1/"
}

declare -A secs mem

mkdir -p "$tmp/tessaly"
measure "$cli" batch --quiet --out "$tmp/tessaly" --width 1024 --height 768 --shrink \
    --format jpg -o JPEG_Quality=90 "${sources[@]}"
read -r secs[tessaly] mem[tessaly] < "$tmp/last"

fresh_copies im
measure bash -c "cd '$tmp/im' && mogrify -filter Lanczos -resize 1024x768 -quality 90 *"
read -r secs[imagemagick] mem[imagemagick] < "$tmp/last"

fresh_copies gm
measure bash -c "cd '$tmp/gm' && gm mogrify -filter Lanczos -resize 1024x768 -quality 90 *"
read -r secs[graphicsmagick] mem[graphicsmagick] < "$tmp/last"

# vips resize takes a scale factor: the fit of each picture into 1024 x 768.
mkdir -p "$tmp/vips"
: > "$tmp/vips.sh"
for f in "${sources[@]}"; do
    w=$(vipsheader -f width "$f")
    h=$(vipsheader -f height "$f")
    scale=$(awk -v w="$w" -v h="$h" 'BEGIN { s = 1024 / w; if (768 / h < s) s = 768 / h; if (s > 1) s = 1; printf "%.6f", s }')
    echo "vips resize '$f' '$tmp/vips/$(basename "$f").jpg[Q=90]' $scale --kernel lanczos3" >> "$tmp/vips.sh"
done
measure bash "$tmp/vips.sh"
read -r secs[vips] mem[vips] < "$tmp/last"

# The floor: decoding every source and encoding every result with the JPEG library alone.
mkdir -p "$tmp/floor"
i=0
: > "$tmp/floor.sh"
for f in "${sources[@]}"; do
    convert-im6.q16 "$tmp/vips/$(basename "$f").jpg" "$tmp/floor/$i.ppm" 2>/dev/null
    echo "djpeg '$f' > /dev/null; cjpeg -quality 90 '$tmp/floor/$i.ppm' > /dev/null" >> "$tmp/floor.sh"
    i=$((i + 1))
done
measure bash "$tmp/floor.sh"
read -r secs[floor] mem[floor] < "$tmp/last"

decoded=0
for f in "${sources[@]}"; do
    decoded=$((decoded + $(vipsheader -f width "$f") * $(vipsheader -f height "$f") * 3))
done

echo "${#sources[@]} photos, $((decoded / 1048576)) MiB decoded in total"
printf "%-16s %8s %10s %10s\n" tool seconds peak-MiB "tessaly/x"
for t in tessaly imagemagick graphicsmagick vips floor; do
    ratio=$(awk -v a="${secs[tessaly]}" -v b="${secs[$t]}" 'BEGIN { printf "%.2f", a / b }')
    printf "%-16s %8s %10d %10s\n" "$t" "${secs[$t]}" $((${mem[$t]} / 1024)) "$ratio"
done
echo "targets: tessaly/imagemagick <= 0.5, tessaly/vips <= 1.0, tessaly/floor <= 1.6"
