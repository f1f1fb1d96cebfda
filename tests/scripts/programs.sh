#!/usr/bin/env bash
# What a new user meets first with both programs: --version, the window program without a
# display, and the command-line refusals that protect the user's files and name the reason.
# Arguments: the solvina binary, the build folder.
set -u
SOLVINA=$(realpath "$1")
BUILD="${2:-.}"
MAKER="$BUILD/solvina-maker"
[ -x "$SOLVINA" ] || { echo "no solvina binary at $SOLVINA"; exit 77; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/solvina-programs-XXXXXX")
trap 'chmod -R u+w "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run CODE COMMAND...: runs the command with stdout and stderr kept, checks the exit status.
run() {
    local want=$1; shift
    "$@" >"$WORK/out" 2>"$WORK/err"
    local got=$?
    [ "$got" -eq "$want" ] || fail "exit $got (wanted $want): $* -- $(head -c 300 "$WORK/err")"
}
one_line_error() {
    local n; n=$(wc -l <"$WORK/err")
    [ "$n" -eq 1 ] || fail "$1: stderr has $n lines: $(cat "$WORK/err")"
    grep -q -- "$2" "$WORK/err" || fail "$1: stderr does not say '$2': $(cat "$WORK/err")"
}

# ---- --version ------------------------------------------------------------------------------
run 0 "$SOLVINA" --version
grep -Eq '^solvina [0-9]+\.[0-9]+' "$WORK/out" || fail "solvina --version: $(cat "$WORK/out" "$WORK/err")"
if [ -x "$MAKER" ]; then
    run 0 env -u DISPLAY -u WAYLAND_DISPLAY "$MAKER" --version
    grep -Eq '^solvina-maker [0-9]+\.[0-9]+' "$WORK/out" || fail "solvina-maker --version: $(cat "$WORK/out")"
    [ "$(cut -d' ' -f2 "$WORK/out")" = "$("$SOLVINA" --version | cut -d' ' -f2)" ] || fail "the two versions differ"

    # ---- the window program where no window can open: one line, exit 1 -------------------------
    run 1 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$MAKER"
    one_line_error "no display" "DISPLAY is not set"
    # A display that does not answer (a number no server listens on).
    run 1 env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:65123 "$MAKER"
    one_line_error "unreachable display" ":65123"
fi

# ---- render: the picture over white never replaces the image ------------------------------------
run 0 "$SOLVINA" render "keep" -o "$WORK/keep.png"
cp "$WORK/keep.png" "$WORK/keep-before.png"
mkdir "$WORK/sub"
ln -s "$WORK/keep.png" "$WORK/link.png"
for preview in "$WORK/keep.png" "$WORK/sub/../keep.png" "$WORK/link.png"; do
    run 2 "$SOLVINA" render "other" -o "$WORK/keep.png" --preview "$preview"
    one_line_error "same output and preview ($preview)" "same file"
done
(cd "$WORK" && run 2 "$SOLVINA" render "other" -o keep.png --preview "$WORK/keep.png")
one_line_error "relative and absolute name of one file" "same file"
cmp -s "$WORK/keep.png" "$WORK/keep-before.png" || fail "a refused render changed the file"
run 0 "$SOLVINA" render "two" -o "$WORK/two.png" --preview "$WORK/two-preview.png"

# ---- batch: a folder it cannot make is named as a folder, with the reason -----------------------
printf 'a\n' >"$WORK/list.txt"
printf 'x' >"$WORK/a-file"
run 1 "$SOLVINA" batch "$WORK/list.txt" -d "$WORK/a-file/out"
one_line_error "folder under a file" "Cannot create folder \"$WORK/a-file/out\". Not a directory"
if [ "$(id -u)" -ne 0 ]; then
    mkdir "$WORK/locked" && chmod a-w "$WORK/locked"
    run 1 "$SOLVINA" batch "$WORK/list.txt" -d "$WORK/locked/out"
    one_line_error "folder in a read-only folder" "Cannot create folder .*Permission denied"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all program checks passed"
