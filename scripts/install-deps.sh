#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tessaly need.
# Idempotent: asks apt-get only for what is not installed yet.
set -euo pipefail

packages=(
    # build
    g++ cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
    # install: the man page, and checks of the desktop entry and bash completion
    help2man desktop-file-utils bash-completion man-db python3-yaml
    # libraries
    qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n libjpeg62-turbo-dev libpng-dev zlib1g-dev liblcms2-dev
    libopenjp2-7-dev
    # preset files (JSON) and the command line's option parser, both header-only
    nlohmann-json3-dev libcli11-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    # independent references for tests and benchmarks
    python3-pil python3-numpy imagemagick graphicsmagick libvips-tools libtiff-tools
    pngcheck jpeginfo libjpeg-turbo-progs libopenjp2-tools qpdf poppler-utils
    ghostscript netpbm icc-profiles-free icoutils librsvg2-bin libxml2-utils python3-psd-tools
    libimage-exiftool-perl exiv2
    img2pdf
    # GUI tests and screenshots; the window's fonts
    xvfb xauth qt6-qpa-plugins libqt6test6 fonts-urw-base35 fonts-dejavu-core
)

# Each codec family lists what it needs in codecs/<family>/packages.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
for list in "$root"/codecs/*/packages; do
    [ -f "$list" ] || continue
    while read -r line; do
        line="${line%%#*}"
        for p in $line; do packages+=("$p"); done
    done < "$list"
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq || true
"${sudo_cmd[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=900 --no-install-recommends "${missing[@]}"
