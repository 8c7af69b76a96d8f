#!/usr/bin/env bash
# Installs what is missing, builds the two programs in Release, and starts the desktop
# program; with arguments it runs the command line (tessaly-cli ARGS) instead, in the
# caller's folder, so relative paths in ARGS mean what they say.
#
# Only the programs are built (with the man page and bash completion that `cmake --install`
# copies beside them), not the tests, fuzz targets or benchmarks; the build's output is
# shown only when it fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/build/release"

"$here/scripts/install-deps.sh" >&2

# Runs a build step quietly; on failure prints what it said and stops.
quietly() {
    local log
    if ! log=$("$@" 2>&1); then
        printf '%s\n' "$log" >&2
        echo "run.sh: the build failed (see above)" >&2
        exit 1
    fi
}

quietly cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release

# The targets that exist in this configuration (the window is optional, the man page needs
# help2man).
known=$(cmake --build "$build" -- -t targets all | sed 's/:.*//')
targets=()
for t in tessaly tessaly-cli tessaly-cli-completion tessaly-cli-man; do
    if grep -qx -- "$t" <<<"$known"; then
        targets+=("$t")
    fi
done

# A silent first build takes minutes: say that one is under way.
if [ ! -x "$build/app/cli/tessaly-cli" ]; then
    echo "Building tessaly (the first build takes several minutes) ..." >&2
fi
quietly cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

if [ $# -gt 0 ]; then
    exec "$build/app/cli/tessaly-cli" "$@"
fi
if [ -x "$build/app/gui/tessaly" ]; then
    exec "$build/app/gui/tessaly"
fi
echo "The desktop program is not part of this build (TESSALY_GUI is off)." >&2
exit 2
