#!/usr/bin/env bash
# Which files a render opens: Latin and Japanese text never read the system's font
# configuration (/etc/fonts), Latin text does not open the Japanese face, and a character
# that neither of the program's faces has still reads it (when built with fontconfig).
# Arguments: the solvina binary, the build folder. Exit 77 skips (strace missing or not allowed).
set -u
SOLVINA="$1"
[ -x "$SOLVINA" ] || { echo "no solvina binary at $SOLVINA"; exit 77; }
command -v strace >/dev/null || { echo "strace is needed"; exit 77; }
strace -f -o /dev/null true 2>/dev/null || { echo "strace may not trace here"; exit 77; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/solvina-fontstart-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# opened TEXT: renders TEXT and lists the files it opened (successfully or not) in $WORK/opened.
# The leak checker of a sanitizer build cannot run under a tracer, so it is off here.
opened() {
    : >"$WORK/opened"
    if ! ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -qq -e trace=openat,open -o "$WORK/trace" \
        "$SOLVINA" render "$1" -o "$WORK/out.png" >"$WORK/err" 2>&1; then
        fail "render of '$1' failed: $(head -c 300 "$WORK/err")"
        return
    fi
    grep -o '"[^"]*"' "$WORK/trace" | tr -d '"' >"$WORK/opened"
}

opened "Solvina Text Maker"
latin=$(cat "$WORK/opened")
opened "ソルヴィナ風文字列"
japanese=$(cat "$WORK/opened")
grep -q 'Comfortaa-Regular\.ttf$' <<<"$latin" || fail "Latin text did not open the display face"
grep -q '^/etc/fonts' <<<"$latin" && fail "Latin text read /etc/fonts"
grep -q 'ipagp\.ttf$' <<<"$latin" && fail "Latin text opened the Japanese face"
grep -q '^/etc/fonts' <<<"$japanese" && fail "Japanese text read /etc/fonts"
grep -q 'ipagp\.ttf$' <<<"$japanese" || fail "Japanese text did not open the Japanese face"

# Whether the build has fontconfig: the tool may open it only when it is needed, so the
# build's settings tell, not the tool's needed libraries.
if grep -qiE '^SOLVINA_FONTCONFIG:BOOL=(on|1|true|yes)$' "${2:-.}/CMakeCache.txt" 2>/dev/null; then
    # U+0531, Armenian capital ayb, is in no face of the table: fontconfig looks for it in the
    # system's faces.
    opened "Ab Ա"
    fallback=$(cat "$WORK/opened")
    grep -q '^/etc/fonts' <<<"$fallback" || fail "a character outside the table's faces did not start fontconfig"
fi

[ "$failures" -eq 0 ] && echo "font start-up: as expected"
exit $((failures > 0))
