#!/usr/bin/env bash
# Batch benchmark: 24 pictures of 12 megapixels fitted into 1024x768 with Lanczos3 by
# `tessaly-cli batch`, side by side with ImageMagick's mogrify on copies of the same files.
# Prints both wall times and their ratio (tessaly / mogrify; lower is better).
#
#   bench/batch_bench.sh [path/to/tessaly-cli] [work-folder]
#
# FORMAT=bmp (default) or jpg chooses the pictures' format; COUNT and WIDTH/HEIGHT change
# the batch. The work folder is kept between runs so the pictures are made only once.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cli="${1:-$here/build/release/app/cli/tessaly-cli}"
work="${2:-${TMPDIR:-/tmp}/tessaly-batch-bench}"
count="${COUNT:-24}"
width="${WIDTH:-4000}"
height="${HEIGHT:-3000}"
format="${FORMAT:-bmp}"

command -v mogrify >/dev/null || { echo "mogrify (imagemagick) is needed" >&2; exit 1; }
[ -x "$cli" ] || { echo "tessaly-cli not found at $cli" >&2; exit 1; }

src="$work/src-$format-${width}x$height"
if [ ! -f "$src/.complete-$count" ]; then
    rm -rf "$src"
    mkdir -p "$src"
    /usr/bin/python3 - "$src" "$count" "$width" "$height" "$format" <<'PY'
import sys
import numpy as np
from PIL import Image
folder, count, w, h, fmt = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
y, x = np.mgrid[0:h, 0:w]
for i in range(count):
    rng = np.random.default_rng(i)
    # Smooth gradients with some texture, a little like a photograph.
    r = (x * 255 // w + i * 9) % 256
    g = (y * 255 // h + i * 5) % 256
    b = ((x + y) // 7 + i * 3) % 256
    img = np.stack([r, g, b], axis=-1).astype(np.int16)
    img += rng.integers(-12, 13, size=img.shape, dtype=np.int16)
    im = Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), "RGB")
    name = f"{folder}/photo{i:02d}.{fmt}"
    if fmt == "jpg":
        im.save(name, quality=90)
    else:
        im.save(name)
PY
    touch "$src/.complete-$count"
fi

run_dir="$work/run"
rm -rf "$run_dir"
mkdir -p "$run_dir/tessaly-out" "$run_dir/mogrify"
cp "$src"/photo*."$format" "$run_dir/mogrify/"
sync

now() { date +%s.%N; }

t0=$(now)
"$cli" batch --quiet --shrink --width 1024 --height 768 --out "$run_dir/tessaly-out" \
    "$src"/photo*."$format" >/dev/null
t1=$(now)
mogrify -filter Lanczos -resize 1024x768 "$run_dir/mogrify"/photo*."$format"
t2=$(now)

python3 - "$t0" "$t1" "$t2" "$count" "$width" "$height" "$format" <<'PY'
import sys
t0, t1, t2 = map(float, sys.argv[1:4])
count, w, h, fmt = sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7]
ours, peer = t1 - t0, t2 - t1
print(f"batch of {count} {fmt} pictures {w}x{h} -> fit 1024x768, Lanczos3")
print(f"tessaly-cli batch: {ours:8.2f} s")
print(f"mogrify:           {peer:8.2f} s")
print(f"ratio tessaly/mogrify: {ours / peer:.3f} (target <= 0.5)")
PY
identify -format '%f %wx%h\n' "$run_dir/tessaly-out"/photo00.* "$run_dir/mogrify"/photo00.*
rm -rf "$run_dir"
