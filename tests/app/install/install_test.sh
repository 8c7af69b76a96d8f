#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user's desktop and shell see:
# both programs in bin/, the man page renders, the desktop entry validates and names an
# icon that is installed, and bash completion offers the subcommands and batch options.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }

[ -x "$prefix/bin/tessaly-cli" ] || fail "bin/tessaly-cli missing"
if grep -q '^TESSALY_GUI:BOOL=ON' "$build_dir/CMakeCache.txt"; then
    [ -x "$prefix/bin/tessaly" ] || fail "bin/tessaly missing"
fi
"$prefix/bin/tessaly-cli" --version | grep -q '^tessaly-cli ' || fail "installed tessaly-cli does not run"
# One version everywhere: both programs, the man page and the desktop entry.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in the build"
[ "$("$prefix/bin/tessaly-cli" --version)" = "tessaly-cli $version" ] ||
    fail "tessaly-cli --version says '$("$prefix/bin/tessaly-cli" --version)', not $version"
if [ -x "$prefix/bin/tessaly" ]; then
    [ "$("$prefix/bin/tessaly" --version)" = "tessaly $version" ] ||
        fail "tessaly --version says '$("$prefix/bin/tessaly" --version)', not $version"
fi

page="$prefix/share/man/man1/tessaly-cli.1"
[ -f "$page" ] || fail "man page missing"
text=$(LC_ALL=C.UTF-8 MANWIDTH=100 man -l "$page" 2>/dev/null | col -b)
grep -q "tessaly-cli $version" <<<"$text" || fail "man page lacks version $version"
for word in NAME SYNOPSIS batch convert info formats --out --format "übersprungen,"; do
    grep -q -- "$word" <<<"$text" || fail "man page lacks '$word'"
done

desktop="$prefix/share/applications/tessaly.desktop"
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
grep -qx "X-Tessaly-Version=$version" "$desktop" || fail "desktop entry lacks version $version"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "icon '$icon' not installed"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ "$exec_name" = tessaly ] || fail "desktop entry starts '$exec_name'"

completion="$prefix/share/bash-completion/completions/tessaly-cli"
[ -f "$completion" ] || fail "bash completion missing"
complete_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tessaly_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
got=$(complete_words tessaly-cli "" | sort | tr '\n' ' ')
[ "$got" = "--help --version batch convert formats info " ] || fail "subcommands offered: $got"
complete_words tessaly-cli batch --fo | grep -qx -- --format || fail "batch --fo does not complete"
complete_words tessaly-cli batch --format p | sort | tr '\n' ' ' | grep -qx "pcx pdf png ps psd " ||
    fail "format values: $(complete_words tessaly-cli batch --format p | tr '\n' ' ')"
echo "install checks passed"
