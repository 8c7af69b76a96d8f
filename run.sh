#!/usr/bin/env bash
# Installs what is missing, builds in Release, and starts the desktop program; with
# arguments it runs the command line (tessaly-cli ARGS) instead.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
./scripts/install-deps.sh >&2
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" >&2
if [ $# -gt 0 ]; then
    if [ -x build/release/app/cli/tessaly-cli ]; then
        exec build/release/app/cli/tessaly-cli "$@"
    fi
    echo "tessaly-cli is not built yet" >&2
    exit 2
fi
if [ -x build/release/app/gui/tessaly ]; then
    exec build/release/app/gui/tessaly
fi
echo "Built. The desktop program is not part of this build yet." >&2
