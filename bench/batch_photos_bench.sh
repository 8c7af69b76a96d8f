#!/usr/bin/env bash
# The batch run on camera photos against peers, all measured in the same run: every source is
# fitted into 1024 x 768 with a Lanczos3 filter and written as JPEG of quality 90.
#
#   bench/batch_photos_bench.sh [BUILD_DIR] [PHOTO_DIR]
#
# Inputs, built once from the corpus photos and kept in $WORK (default /tmp/tessaly-photos-bench):
#   - PHOTOS (default 24) camera photos cropped to 4000 x 3000 (the corpus photos in turn);
#   - one 20000 x 15000 JPEG (300 megapixels) tiled from them, the same picture as an LZW TIFF
#     (strips of 128 rows, horizontal predictor), and an 11500 x 8700 PNG (100 megapixels) cut
#     from nine of them (BIG=0 leaves these cases out);
#   - twelve of the photos as PNG files (4000 x 3000), a batch of sources that cannot be
#     decoded at a reduced scale.
# Every timed command runs REPEAT times (default 3); the tables show the median wall and CPU
# times and the largest peak memory. TASKS (an extended regular expression over the task
# names, such as TASKS='^png') runs only the matching rows.
# Tessaly runs with the default jobs, with --jobs 1, with --fast and with three sizes
# (--size 1024x768, 640x480 and 320x240 from one load of each photo). Peers: the libjpeg-turbo
# floor (djpeg of each source plus cjpeg -quality 90 of each 1024 x 768 result), libvips'
# vipsthumbnail and `vips resize` with the lanczos3 kernel, ImageMagick mogrify and
# GraphicsMagick gm mogrify. Prints wall and CPU seconds (user + system, all processes of a
# tool), peak resident memory, the ratios, the PSNR of --fast against the default outputs,
# and the load average before and after. Timing belongs here, never in a test.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
photos=${2:-../shared/corpus/photos}
[ -d "$photos" ] || photos=/work/shared/corpus/photos
cli=${TESSALY_CLI:-"$build/app/cli/tessaly-cli"}
count=${PHOTOS:-24}
big=${BIG:-1}
work=${WORK:-${TMPDIR:-/tmp}/tessaly-photos-bench}
repeat=${REPEAT:-3}
[[ "$repeat" =~ ^[1-9][0-9]*$ ]] || { echo "REPEAT must be a positive number" >&2; exit 1; }
[ -x "$cli" ] || { echo "no $cli: build the command line first" >&2; exit 1; }
cli=$(realpath "$cli")

# The peers come from Debian packages (scripts/install-deps.sh installs them all).
missing=()
for pair in vipsthumbnail:libvips-tools vips:libvips-tools mogrify:imagemagick \
    gm:graphicsmagick djpeg:libjpeg-turbo-progs cjpeg:libjpeg-turbo-progs /usr/bin/time:time; do
    command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
done
/usr/bin/python3 -c 'import numpy, PIL' 2>/dev/null || missing+=(python3-numpy python3-pil)
if [ ${#missing[@]} -gt 0 ]; then
    echo "missing peers; install: apt-get install $(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')" >&2
    exit 1
fi

mapfile -t corpus < <(find "$photos" -maxdepth 1 -type f -iname '*.jp*g' | sort)
[ ${#corpus[@]} -gt 0 ] || { echo "no photos in $photos" >&2; exit 1; }

src="$work/photos-$count"
if [ ! -f "$src/.complete" ]; then
    rm -rf "$src" && mkdir -p "$src"
    for ((i = 0; i < count; i++)); do
        f=${corpus[$((i % ${#corpus[@]}))]}
        vips thumbnail "$f" "$src/photo$(printf %02d "$i").jpg[Q=92]" 4000 --height 3000 \
            --size both --crop centre
    done
    touch "$src/.complete"
fi
mapfile -t sources < <(find "$src" -maxdepth 1 -name '*.jpg' | sort)
bigfile="$work/big-20000x15000.jpg"
if [ "$big" != 0 ] && [ ! -f "$bigfile" ]; then
    tiles=()
    for ((i = 0; i < 25; i++)); do tiles+=("${sources[$((i % ${#sources[@]}))]}"); done
    vips arrayjoin "${tiles[*]}" "$bigfile.tmp.jpg[Q=90]" --across 5
    mv "$bigfile.tmp.jpg" "$bigfile"
fi
bigtiff="$work/big-20000x15000-lzw.tif"
if [ "$big" != 0 ] && [ ! -f "$bigtiff" ]; then
    vips copy "$bigfile" "$bigtiff.tmp.tif[compression=lzw]"
    mv "$bigtiff.tmp.tif" "$bigtiff"
fi
bigpng="$work/big-11500x8700.png"
if [ "$big" != 0 ] && [ ! -f "$bigpng" ]; then
    vips arrayjoin "${sources[*]:0:9}" "$bigpng.tmp.v" --across 3
    vips extract_area "$bigpng.tmp.v" "$bigpng.tmp.png" 0 0 11500 8700
    rm -f "$bigpng.tmp.v"
    mv "$bigpng.tmp.png" "$bigpng"
fi

pngdir="$work/png-12"
if [ ! -f "$pngdir/.complete" ]; then
    rm -rf "$pngdir" && mkdir -p "$pngdir"
    for ((i = 0; i < 12; i++)); do
        f=${sources[$((i % ${#sources[@]}))]}
        vips copy "$f" "$pngdir/$(basename "$f" .jpg)-$i.png"
    done
    touch "$pngdir/.complete"
fi
mapfile -t pngs < <(find "$pngdir" -maxdepth 1 -name '*.png' | sort)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

source bench/timing.sh

tessaly_task() {  # name, inputs and options
    local name=$1
    shift
    task "$name" "fresh $name" "$cli" batch --quiet --out "$tmp/$name" --width 1024 \
        --height 768 --shrink --format jpg -o JPEG_Quality=90 "$@"
}

tessaly_task tessaly "${sources[@]}"
tessaly_task tessaly-jobs1 --jobs 1 "${sources[@]}"
tessaly_task tessaly-fast --fast "${sources[@]}"
# Three sizes of each photo from one load, against the largest alone (the tessaly task).
tessaly_task tessaly-3sizes --size 1024x768 --size 640x480:{name}-640 \
    --size 320x240:{name}-320 "${sources[@]}"
task vipsthumbnail "fresh vipsthumbnail" vipsthumbnail --size 1024x768 \
    -o "$tmp/vipsthumbnail/%s.jpg[Q=90]" "${sources[@]}"

# vips resize takes a scale factor: the fit of each picture into 1024 x 768.
fit_scale() {
    local w h
    w=$(vipsheader -f width "$1")
    h=$(vipsheader -f height "$1")
    awk -v w="$w" -v h="$h" 'BEGIN { s = 1024 / w; if (768 / h < s) s = 768 / h; if (s > 1) s = 1; printf "%.6f", s }'
}
: >"$tmp/vips.sh"
for f in "${sources[@]}"; do
    echo "vips resize '$f' '$tmp/vips/$(basename "$f")[Q=90]' $(fit_scale "$f") --kernel lanczos3" >>"$tmp/vips.sh"
done
task vips-resize "fresh vips" bash "$tmp/vips.sh"
# mogrify works in place: each round starts from fresh copies.
task imagemagick "fresh im && cp \"\${sources[@]}\" '$tmp/im/'" \
    bash -c "cd '$tmp/im' && mogrify -filter Lanczos -resize 1024x768 -quality 90 *.jpg"
task graphicsmagick "fresh gm && cp \"\${sources[@]}\" '$tmp/gm/'" \
    bash -c "cd '$tmp/gm' && gm mogrify -filter Lanczos -resize 1024x768 -quality 90 *.jpg"

# The floor: decoding every source and encoding every result with the JPEG library alone.
# The results to encode come from one untimed run, which also brings the sources into the
# page cache before anything is timed.
if wanted floor; then
    fresh ref
    "$cli" batch --quiet --out "$tmp/ref" --width 1024 --height 768 --shrink --format jpg \
        -o JPEG_Quality=90 "${sources[@]}" >/dev/null
    fresh floor
    : >"$tmp/floor.sh"
    for f in "${sources[@]}"; do
        b=$(basename "$f" .jpg)
        djpeg -outfile "$tmp/floor/$b.ppm" "$tmp/ref/$b.jpg"
        echo "djpeg '$f' >/dev/null; cjpeg -quality 90 '$tmp/floor/$b.ppm' >/dev/null" >>"$tmp/floor.sh"
    done
    task floor : bash "$tmp/floor.sh"
fi

# The PNG batch: every source decoded whole by both sides.
tessaly_task png12-tessaly "${pngs[@]}"
task png12-vipsthumbnail "fresh png12-vipsthumbnail" vipsthumbnail --size 1024x768 \
    -o "$tmp/png12-vipsthumbnail/%s.jpg[Q=90]" "${pngs[@]}"

# The corpus photos as they are (10.7 to 22.1 megapixels): most are large enough for --fast
# to decode them at half size.
tessaly_task orig-tessaly "${corpus[@]}"
tessaly_task orig-tessaly-fast --fast "${corpus[@]}"
task orig-vipsthumbnail "fresh orig-vipsthumbnail" vipsthumbnail --size 1024x768 \
    -o "$tmp/orig-vipsthumbnail/%s.jpg[Q=90]" "${corpus[@]}"

if [ "$big" != 0 ]; then
    tessaly_task big-tessaly "$bigfile"
    tessaly_task big-tessaly-fast --fast "$bigfile"
    task big-djpeg : djpeg -outfile /dev/null "$bigfile"
    task big-vipsthumbnail "fresh big-vipsthumbnail" vipsthumbnail --size 1024x768 \
        -o "$tmp/big-vipsthumbnail/%s.jpg[Q=90]" "$bigfile"
    # The large TIFF and PNG, one file each, against vips resize and vipsthumbnail.
    for kind in tiff png; do
        [ $kind = tiff ] && f=$bigtiff || f=$bigpng
        tessaly_task $kind-tessaly "$f"
        task $kind-vips-resize "fresh $kind-vips-resize" vips resize "$f" \
            "$tmp/$kind-vips-resize/out.jpg[Q=90]" "$(fit_scale "$f")" --kernel lanczos3
        task $kind-vipsthumbnail "fresh $kind-vipsthumbnail" vipsthumbnail --size 1024x768 \
            -o "$tmp/$kind-vipsthumbnail/%s.jpg[Q=90]" "$f"
    done
fi

run_tasks

# PSNR of --fast against the default, worst and mean over the files given, on PNG outputs
# (untimed), so that the JPEG encoding of the timed runs does not count as a difference.
psnr() {
    local name=$1
    shift
    fresh "$name-exact" && fresh "$name-fast"
    "$cli" batch --quiet --out "$tmp/$name-exact" --shrink --format png "$@" >/dev/null
    "$cli" batch --quiet --fast --out "$tmp/$name-fast" --shrink --format png "$@" >/dev/null
    /usr/bin/python3 - "$tmp/$name-exact" "$tmp/$name-fast" <<'PY'
import math, os, sys
import numpy as np
from PIL import Image
exact, fast = sys.argv[1], sys.argv[2]
worst, total = 99.0, 0.0
names = sorted(os.listdir(exact))
for n in names:
    a = np.asarray(Image.open(os.path.join(exact, n)).convert("RGB"), dtype=np.float64)
    b = np.asarray(Image.open(os.path.join(fast, n)).convert("RGB"), dtype=np.float64)
    if a.shape != b.shape:
        print("size-differs"); sys.exit(0)
    mse = ((a - b) ** 2).mean()
    p = 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)
    worst, total = min(worst, p), total + p
print(f"{worst:.1f} {total / len(names):.1f}")
PY
}
psnr_photos=- psnr_orig=- psnr_big=-
ran tessaly-fast && psnr_photos=$(psnr psnr-photos "${sources[@]}")
ran orig-tessaly-fast && psnr_orig=$(psnr psnr-orig "${corpus[@]}")
[ "$big" = 0 ] || ! ran big-tessaly-fast || psnr_big=$(psnr psnr-big "$bigfile")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

decoded=$((count * 4000 * 3000 * 3))
echo "$count photos of 4000 x 3000 (from $photos) -> fit 1024 x 768, Lanczos3, JPEG quality 90"
echo "(--fast decodes at 1/2, 1/4 or 1/8 only where both sides stay at least twice the target,"
echo " and resamples in register with the full picture;"
echo " 4000 / 2 = 2000 < 2 x 1024, so these photos are decoded at full size in both modes)"
echo "$(nproc) cores; load average before: $load_before, after: $load_after"
echo "wall and CPU: the median of $repeat runs (REPEAT=$repeat) in interleaved rounds; peak: the largest"
echo "one decoded photo: $((4000 * 3000 * 3 / 1048576)) MiB; all of them: $((decoded / 1048576)) MiB"
all_ran=true
for t in tessaly tessaly-jobs1 tessaly-fast tessaly-3sizes vipsthumbnail vips-resize imagemagick \
    graphicsmagick floor; do
    ran $t || all_ran=false
done
if $all_ran; then
printf "%-20s %8s %8s %9s\n" tool wall-s cpu-s peak-MiB
for t in tessaly tessaly-jobs1 tessaly-fast tessaly-3sizes vipsthumbnail vips-resize imagemagick \
    graphicsmagick floor; do
    printf "%-20s %8s %8s %9d\n" "$t" "${wall[$t]}" "${cpu[$t]}" "${mem[$t]}"
done
echo "ratios (lower is better; the targets in brackets):"
echo "  tessaly --jobs 1 CPU / floor CPU          $(ratio "${cpu[tessaly-jobs1]}" "${cpu[floor]}")  [<= 1.15]"
echo "  tessaly wall / vipsthumbnail wall         $(ratio "${wall[tessaly]}" "${wall[vipsthumbnail]}")  [<= 0.35]"
echo "  tessaly wall / vips resize wall           $(ratio "${wall[tessaly]}" "${wall[vips-resize]}")"
echo "  tessaly wall / imagemagick wall           $(ratio "${wall[tessaly]}" "${wall[imagemagick]}")"
echo "  tessaly wall / graphicsmagick wall        $(ratio "${wall[tessaly]}" "${wall[graphicsmagick]}")"
echo "  tessaly --fast wall / vipsthumbnail wall  $(ratio "${wall[tessaly-fast]}" "${wall[vipsthumbnail]}")  [<= 0.7]"
echo "  tessaly 3 sizes wall / 1024 x 768 alone    $(ratio "${wall[tessaly-3sizes]}" "${wall[tessaly]}")  [<= 1.3]"
echo "  --fast against the default outputs: PSNR worst/mean dB $psnr_photos  [>= 40]"
fi
if ran png12-tessaly && ran png12-vipsthumbnail; then
echo "${#pngs[@]} of the photos as PNG (4000 x 3000, default jobs):"
printf "%-20s %8s %8s %9s\n" tool wall-s cpu-s peak-MiB
for t in png12-tessaly png12-vipsthumbnail; do
    printf "%-20s %8s %8s %9d\n" "$t" "${wall[$t]}" "${cpu[$t]}" "${mem[$t]}"
done
echo "  tessaly wall / vipsthumbnail wall         $(ratio "${wall[png12-tessaly]}" "${wall[png12-vipsthumbnail]}")  [<= 0.45]"
fi
if ran orig-tessaly && ran orig-tessaly-fast && ran orig-vipsthumbnail; then
echo "the ${#corpus[@]} corpus photos as they are (default jobs):"
printf "%-20s %8s %8s %9s\n" tool wall-s cpu-s peak-MiB
for t in orig-tessaly orig-tessaly-fast orig-vipsthumbnail; do
    printf "%-20s %8s %8s %9d\n" "$t" "${wall[$t]}" "${cpu[$t]}" "${mem[$t]}"
done
echo "  tessaly wall / vipsthumbnail wall         $(ratio "${wall[orig-tessaly]}" "${wall[orig-vipsthumbnail]}")"
echo "  tessaly --fast wall / vipsthumbnail wall  $(ratio "${wall[orig-tessaly-fast]}" "${wall[orig-vipsthumbnail]}")"
echo "  --fast against the default outputs: PSNR worst/mean dB $psnr_orig  [>= 40]"
fi
if [ "$big" != 0 ]; then
    if ran big-tessaly && ran big-tessaly-fast && ran big-djpeg && ran big-vipsthumbnail; then
    echo "300 megapixels (20000 x 15000 JPEG, one file, default jobs):"
    printf "%-20s %8s %8s %9s\n" tool wall-s cpu-s peak-MiB
    for t in big-tessaly big-tessaly-fast big-djpeg big-vipsthumbnail; do
        printf "%-20s %8s %8s %9d\n" "$t" "${wall[$t]}" "${cpu[$t]}" "${mem[$t]}"
    done
    echo "  tessaly wall / djpeg full decode wall     $(ratio "${wall[big-tessaly]}" "${wall[big-djpeg]}")  [<= 1.0]"
    echo "  tessaly peak MiB                          ${mem[big-tessaly]}  [<= 100]"
    echo "  tessaly --fast wall / vipsthumbnail wall  $(ratio "${wall[big-tessaly-fast]}" "${wall[big-vipsthumbnail]}")  [<= 1.0]"
    echo "  --fast against the default output: PSNR dB ${psnr_big%% *}  [>= 40]"
    fi
    # Each side's wall, CPU and peak, the cores it kept busy (CPU / wall), and the ratios.
    for kind in tiff png; do
        ran $kind-tessaly && ran $kind-vips-resize && ran $kind-vipsthumbnail || continue
        [ $kind = tiff ] && what="300 megapixels (20000 x 15000 LZW TIFF, predictor 2, strips of 128 rows)" ||
            what="100 megapixels (11500 x 8700 PNG)"
        echo "$what, one file:"
        printf "%-22s %8s %8s %9s %6s\n" tool wall-s cpu-s peak-MiB cores
        for t in $kind-tessaly $kind-vips-resize $kind-vipsthumbnail; do
            printf "%-22s %8s %8s %9d %6s\n" "$t" "${wall[$t]}" "${cpu[$t]}" "${mem[$t]}" \
                "$(ratio "${cpu[$t]}" "${wall[$t]}")"
        done
        for peer in vips-resize vipsthumbnail; do
            echo "  tessaly / $peer: wall $(ratio "${wall[$kind-tessaly]}" "${wall[$kind-$peer]}") [<= 1.0]," \
                "CPU $(ratio "${cpu[$kind-tessaly]}" "${cpu[$kind-$peer]}")," \
                "peak $(ratio "${mem[$kind-tessaly]}" "${mem[$kind-$peer]}")"
        done
        echo "  tessaly peak MiB                          ${mem[$kind-tessaly]}  [<= 200]"
    done
fi
