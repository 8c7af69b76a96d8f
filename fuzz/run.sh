#!/usr/bin/env bash
# Runs the libFuzzer targets under AddressSanitizer and UndefinedBehaviorSanitizer, one after
# the other (or several at once with --parallel), for a number of minutes each.
#
#   fuzz/run.sh [--minutes N] [--parallel N] [--corpus DIR] [TARGET...]
#
# TARGET is a target's name (bmp_read, detect, exif_parse) or a file type (bmp, tiff); none
# means every target the build has. Each target starts from a working corpus under
# build/fuzz/work/<target>/ made of the project's own seeds (fuzz/corpus/<target>/ and the
# family's fuzz_seeds/), the sample files of its format from the shared corpus (DIR, default
# ../shared/corpus beside the project; only files under 256 KB) and, for WebP, HEIF, AVIF and
# JPEG XL, small files made with cwebp, heif-enc and cjxl. What a target finds (crash, leak,
# timeout, out of memory) is minimised into fuzz/crashers/<target>-<kind>-<hash>, where every
# replay test under ctest picks it up. The last lines give each target's executions.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
minutes=10
parallel=1
corpus=$(cd "$root/.." && pwd)/shared/corpus
targets=()
while [ $# -gt 0 ]; do
    case $1 in
        --minutes) minutes=$2; shift 2 ;;
        --parallel) parallel=$2; shift 2 ;;
        --corpus) corpus=$2; shift 2 ;;
        -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "fuzz/run.sh: unknown option $1" >&2; exit 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
case $minutes in ''|*[!0-9]*) echo "fuzz/run.sh: --minutes needs a whole number" >&2; exit 2 ;; esac
case $parallel in ''|*[!0-9]*|0) echo "fuzz/run.sh: --parallel needs a number above 0" >&2; exit 2 ;; esac

build=$root/build/fuzz
work=$build/work
log=$build/logs
"$root/scripts/install-deps.sh" >/dev/null
if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTESSALY_FUZZ=ON -DTESSALY_GUI=OFF -DTESSALY_TESTS=OFF -DTESSALY_BENCH=OFF >/dev/null
fi
cmake --build "$build" >"$build/last-build.log" 2>&1 || { cat "$build/last-build.log"; exit 1; }

if [ ${#targets[@]} -eq 0 ]; then
    for f in "$build"/fuzz/*_fuzz; do targets+=("$(basename "$f" _fuzz)"); done
fi
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    [ -x "$build/fuzz/${t}_fuzz" ] || t=${t}_read
    [ -x "$build/fuzz/${t}_fuzz" ] || { echo "fuzz/run.sh: no target ${targets[$i]}" >&2; exit 2; }
    targets[$i]=$t
done

# The shared corpus folder of a reader's samples, and the file names that belong to it.
samples() {
    local dir pattern
    case $1 in
        bmp_read) dir=bmp pattern='*.[bB][mM][pP]' ;;
        gif_read) dir=gif pattern='*.gif' ;;
        hdp_read) dir=hdp pattern='*' ;;
        ico_read) dir=ico pattern='*.[iI][cC][oO]' ;;
        cur_read) dir=ico pattern='*.cur' ;;
        jpeg_read) dir=jpeg pattern='*' ;;
        jp2_read) dir=jp2 pattern='*.jp2' ;;
        j2k_read) dir=jp2 pattern='*.j[2p]?' ;;
        pcx_read) dir=pcx pattern='*.[pP][cC][xX]' ;;
        dcx_read) dir=pcx pattern='*.dcx' ;;
        png_read) dir=png pattern='*.png' ;;
        pxm_read) dir=pnm pattern='*' ;;
        psd_read) dir=psd pattern='*' ;;
        tga_read) dir=tga pattern='*.tga' ;;
        tiff_read) dir=tiff pattern='*.tif*' ;;
        wbmp_read) dir=wbmp pattern='*' ;;
        detect) dir=. pattern='*' ;;
        *) return 0 ;;
    esac
    [ -d "$corpus/$dir" ] || return 0
    find "$corpus/$dir" -type f -iname "$pattern" -size -256k \
        ! -name '*.md' ! -name '*.txt' ! -name '*.tsv' ! -name 'LICENSE*' | head -400
    # Damaged samples of the format lie in bad/<format>-<source>/.
    [ "$dir" = . ] || find "$corpus/bad" -path "$corpus/bad/$dir-*" -type f -size -256k 2>/dev/null
}

# Small files made with the peers' encoders, for formats the shared corpus has no folder of.
made_seeds() {
    local out=$1 src
    src=$(mktemp -d)
    convert -size 48x32 gradient:red-blue "$src/g.png" 2>/dev/null || return 0
    convert -size 32x24 xc:none -fill '#3080c0a0' -draw 'circle 16,12 16,2' "$src/a.png"
    case $2 in
        webp_read)
            cwebp -quiet -q 60 "$src/g.png" -o "$out/made-lossy.webp"
            cwebp -quiet -lossless "$src/g.png" -o "$out/made-lossless.webp"
            cwebp -quiet -q 80 "$src/a.png" -o "$out/made-alpha.webp" ;;
        heif_read)
            heif-enc -q 50 "$src/g.png" -o "$out/made.heic" >/dev/null
            heif-enc -q 50 "$src/a.png" -o "$out/made-alpha.heic" >/dev/null ;;
        avif_read)
            heif-enc -A -q 50 "$src/g.png" -o "$out/made.avif" >/dev/null
            heif-enc -A -q 50 "$src/a.png" -o "$out/made-alpha.avif" >/dev/null ;;
        jxl_read)
            cjxl --quiet -d 1 "$src/g.png" "$out/made-lossy.jxl" >/dev/null 2>&1
            cjxl --quiet -d 0 "$src/a.png" "$out/made-lossless.jxl" >/dev/null 2>&1 ;;
    esac
    rm -rf "$src"
}

prepare() {
    local t=$1 dir=$work/$1 family_seeds
    mkdir -p "$dir" "$work/$t-artifacts"
    [ -d "$root/fuzz/corpus/$t" ] && cp -n "$root/fuzz/corpus/$t"/* "$dir"/ 2>/dev/null || true
    # A family's seeds serve the reader named after the family, and any other reader of the
    # family by their extension (the heif family's .avif seeds for avif_read).
    for family_seeds in "$root"/codecs/*/fuzz_seeds; do
        case $t in "$(basename "$(dirname "$family_seeds")")_read") cp -n "$family_seeds"/* "$dir"/ ;; esac
        find "$family_seeds" -type f -name "*.${t%_read}" -exec cp -n {} "$dir"/ \;
    done
    # Sample files are copied under a name made from their path, so two folders' "1.bmp" stay two.
    samples "$t" | while IFS= read -r f; do
        cp -n "$f" "$dir/$(echo "${f#"$corpus"/}" | tr '/ ' '__')"
    done
    # An encoder that fails (heif-enc -A aborts on some pictures) only leaves its seed out.
    made_seeds "$dir" "$t" || true
}

run_one() {
    local t=$1 artifacts=$work/$1-artifacts
    prepare "$t"
    # -timeout: one input may take this long under the sanitizers before it counts as a hang.
    "$build/fuzz/${t}_fuzz" "$work/$t" -max_total_time=$((minutes * 60)) -timeout=25 \
        -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" >"$log/$t.log" 2>&1 || true
    local a kind name
    for a in "$artifacts"/*; do
        [ -f "$a" ] || continue
        kind=$(basename "$a" | cut -d- -f1)
        name=$root/fuzz/crashers/$t-$kind-$(sha1sum "$a" | cut -c1-10)
        if [ "$kind" = crash ]; then
            "$build/fuzz/${t}_fuzz" -minimize_crash=1 -max_total_time=60 -timeout=25 \
                -exact_artifact_path="$name" "$a" >>"$log/$t.minimise.log" 2>&1 || true
        fi
        [ -f "$name" ] || cp "$a" "$name"
        rm -f "$a"
        echo "$t: $kind kept as fuzz/crashers/$(basename "$name")" >>"$log/$t.findings"
    done
}

mkdir -p "$work" "$log"
rm -f "$log"/*.findings
echo "fuzzing ${#targets[@]} target(s) for $minutes minute(s) each, $parallel at a time; logs in $log"
running=0
for t in "${targets[@]}"; do
    if [ "$running" -ge "$parallel" ]; then wait -n || true; running=$((running - 1)); fi
    run_one "$t" &
    running=$((running + 1))
done
wait

printf '%-12s %12s %10s %8s  %s\n' target executions "exec/s" corpus findings
found=0
for t in "${targets[@]}"; do
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log/$t.log" | awk '{print $2}' | tail -1)
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log/$t.log" | awk '{print $2}' | tail -1)
    size=$(find "$work/$t" -type f | wc -l)
    n=0
    [ -f "$log/$t.findings" ] && n=$(wc -l <"$log/$t.findings") && cat "$log/$t.findings" >&2
    found=$((found + n))
    printf '%-12s %12s %10s %8s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$size" "$n"
done
[ "$found" -eq 0 ] || { echo "$found finding(s) kept in fuzz/crashers/: replay them with ctest" >&2; exit 1; }
