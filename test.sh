#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: in the Release build and in
# a Debug build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
# Every peer tool the tests compare with is installed now: with CI set, a missing one fails
# its test instead of skipping it.
export CI="${CI:-true}"

jobs=$(nproc)
werror=${TESSALY_WERROR:-ON}

build_and_test() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DTESSALY_WERROR="$werror" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900)
}

echo "== Release build"
build_and_test build/release -DCMAKE_BUILD_TYPE=Release
echo "== Sanitizer build (ASan + UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    build_and_test build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTESSALY_SANITIZE=ON \
    -DTESSALY_BENCH=OFF
echo "== All tests passed in both builds"
