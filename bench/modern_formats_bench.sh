#!/usr/bin/env bash
# AVIF and JPEG XL encoding against libvips, all measured in the same run: 24 corpus photos
# fitted into 1024 x 768 (made once, untimed, as PNG) are written by one Tessaly batch and by
# one vipsthumbnail run each, with the same quality and effort on both sides:
#   AVIF  libheif quality 50, AV1 speed 5 (vips: effort 4 = speed 9 - 4), colour 4:2:0, 8 bits
#         (vips' defaults for 8-bit pictures below Q 90)
#   JPEG XL  distance 1, effort 7 (both sides' defaults)
# and, for the record, Tessaly's own AVIF defaults (quality 60, speed 6, 4:4:4).
# Both sides write the same kinds of metadata: libvips' AVIF saver carries the EXIF, XMP and
# colour profile of the PNGs, as Tessaly does by default (--metadata keep), but its JPEG XL
# saver (libvips 8.14) writes the pixels and their colour alone, so Tessaly's JPEG XL row
# strips EXIF and XMP too (--metadata strip keeps the colour profile). The same pictures then
# give the same codestream on both sides, which the table checks file by file; a row with the
# metadata kept shows what the Exif and xml boxes (and the container they need) add.
#
#   bench/modern_formats_bench.sh [BUILD_DIR] [PHOTO_DIR]
#
# Every timed command runs REPEAT times (default 3) in interleaved rounds; the table shows the
# median wall and CPU seconds (user + system of all processes), the largest peak memory and the
# total size of the files written, then the ratios Tessaly / libvips. Timing belongs here,
# never in a test.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
photos=${2:-../shared/corpus/photos}
[ -d "$photos" ] || photos=/work/shared/corpus/photos
cli=${TESSALY_CLI:-"$build/app/cli/tessaly-cli"}
work=${WORK:-${TMPDIR:-/tmp}/tessaly-modern-bench}
repeat=${REPEAT:-3}
[[ "$repeat" =~ ^[1-9][0-9]*$ ]] || { echo "REPEAT must be a positive number" >&2; exit 1; }
[ -x "$cli" ] || { echo "no $cli: build the command line first" >&2; exit 1; }
cli=$(realpath "$cli")
for tool in vips vipsthumbnail /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool (libvips-tools, time)" >&2; exit 1; }
done
# (the list is taken whole first: grep -q ending the pipe early would fail it under pipefail)
savers=$(vips -l 2>/dev/null)
grep -q heifsave <<<"$savers" || { echo "this libvips cannot write AVIF" >&2; exit 1; }
grep -q jxlsave <<<"$savers" || { echo "this libvips cannot write JPEG XL" >&2; exit 1; }

mapfile -t corpus < <(find "$photos" -maxdepth 1 -type f -iname '*.jp*g' | sort)
[ ${#corpus[@]} -gt 0 ] || { echo "no photos in $photos" >&2; exit 1; }
# PHOTOS (default 24) pictures: the corpus photos in turn, each fitted into 1024 x 768.
count=${PHOTOS:-24}
src="$work/fitted-$count"
if [ ! -f "$src/.complete" ]; then
    rm -rf "$src" && mkdir -p "$src"
    for ((i = 0; i < count; i++)); do
        f=${corpus[$((i % ${#corpus[@]}))]}
        vips thumbnail "$f" "$src/photo$(printf %02d "$i").png" 1024 --height 768
    done
    touch "$src/.complete"
fi
mapfile -t sources < <(find "$src" -maxdepth 1 -name '*.png' | sort)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

source bench/timing.sh
declare -A size

tessaly() {  # NAME FORMAT OPTIONS...
    local name=$1 format=$2
    shift 2
    task "$name" "fresh $name" "$cli" batch --quiet --out "$tmp/$name" --format "$format" "$@" \
        "${sources[@]}"
}
vips_task() {  # NAME EXTENSION[OPTIONS]
    task "$1" "fresh $1" vipsthumbnail --size 1024x768 -o "$tmp/$1/%s.$2" "${sources[@]}"
}

tessaly avif-tessaly avif -o AVIF_Quality=50 -o AVIF_Speed=5 -o AVIF_Chroma=420
vips_task avif-vips "avif[Q=50,effort=4,compression=av1,subsample-mode=on]"
tessaly avif-tessaly-defaults avif
tessaly jxl-tessaly jxl --metadata strip -o JXL_Distance=1 -o JXL_Effort=7
vips_task jxl-vips "jxl[distance=1,effort=7]"
tessaly jxl-tessaly-metadata jxl -o JXL_Distance=1 -o JXL_Effort=7

run_tasks
for name in "${tasks[@]}"; do
    size[$name]=$(du -cb "$tmp/$name"/* | tail -n 1 | cut -f1)
    count=$(find "$tmp/$name" -type f | wc -l)
    [ "$count" -eq ${#sources[@]} ] || { echo "$name wrote $count files" >&2; exit 1; }
done
# Files of JPEG XL that Tessaly and libvips wrote with the same bytes (both bare codestreams).
same_jxl=0
for f in "$tmp/jxl-vips"/*; do
    ! cmp -s "$f" "$tmp/jxl-tessaly/$(basename "$f")" || same_jxl=$((same_jxl + 1))
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "${#sources[@]} pictures (the ${#corpus[@]} photos of $photos in turn) fitted into 1024 x 768"
echo "$(nproc) cores; Tessaly runs $(nproc) files at once (--jobs default), vipsthumbnail one"
echo "after the other with libvips' and the encoder's own threads"
echo "load average before: $load_before, after: $load_after"
echo "wall and CPU: the median of $repeat runs (REPEAT=$repeat) in interleaved rounds"
printf "%-24s %8s %8s %9s %10s\n" tool wall-s cpu-s peak-MiB bytes
for t in "${tasks[@]}"; do
    printf "%-24s %8s %8s %9d %10d\n" "$t" "${wall[$t]}" "${cpu[$t]}" "${mem[$t]}" "${size[$t]}"
done
echo "ratios Tessaly / libvips (lower is better; target: wall <= 1.0 at size <= 1.0):"
for f in avif jxl; do
    echo "  $f wall $(ratio "${wall[$f-tessaly]}" "${wall[$f-vips]}")" \
        " CPU $(ratio "${cpu[$f-tessaly]}" "${cpu[$f-vips]}")" \
        " size $(ratio "${size[$f-tessaly]}" "${size[$f-vips]}")"
done
echo "  jxl files with the same bytes as libvips': $same_jxl of ${#sources[@]};" \
    "with EXIF and XMP kept: size $(ratio "${size[jxl-tessaly-metadata]}" "${size[jxl-vips]}")"
