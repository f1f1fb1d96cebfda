#!/usr/bin/env bash
# What a new user meets first with both programs: --version, the window program without a
# display, and the command-line refusals that protect the user's files and name the reason.
# Arguments: the solvina binary, the build folder.
set -u
SOLVINA=$(realpath "$1")
BUILD="${2:-.}"
MAKER="$BUILD/solvina-maker"
[ -x "$SOLVINA" ] || { echo "no solvina binary at $SOLVINA"; exit 77; }

source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
make_work programs

# ---- --version ------------------------------------------------------------------------------
expect_status 0 "$SOLVINA" --version
grep -Eq '^solvina [0-9]+\.[0-9]+' "$WORK/out" || fail "solvina --version: $(cat "$WORK/out" "$WORK/err")"
if [ -x "$MAKER" ]; then
    expect_status 0 env -u DISPLAY -u WAYLAND_DISPLAY "$MAKER" --version
    grep -Eq '^solvina-maker [0-9]+\.[0-9]+' "$WORK/out" || fail "solvina-maker --version: $(cat "$WORK/out")"
    [ "$(cut -d' ' -f2 "$WORK/out")" = "$("$SOLVINA" --version | cut -d' ' -f2)" ] || fail "the two versions differ"

    # ---- the window program where no window can open: one line, exit 1 -------------------------
    expect_status 1 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$MAKER"
    expect_one_line_error "no display" "DISPLAY is not set"
    # A display that does not answer (a number no server listens on).
    expect_status 1 env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:65123 "$MAKER"
    expect_one_line_error "unreachable display" ":65123"
fi

# ---- render: the picture over white never replaces the image ------------------------------------
expect_status 0 "$SOLVINA" render "keep" -o "$WORK/keep.png"
cp "$WORK/keep.png" "$WORK/keep-before.png"
mkdir "$WORK/sub"
ln -s "$WORK/keep.png" "$WORK/link.png"
for preview in "$WORK/keep.png" "$WORK/sub/../keep.png" "$WORK/link.png"; do
    expect_status 2 "$SOLVINA" render "other" -o "$WORK/keep.png" --preview "$preview"
    expect_one_line_error "same output and preview ($preview)" "same file"
done
cd "$WORK" || fail "cannot enter $WORK"
expect_status 2 "$SOLVINA" render "other" -o keep.png --preview "$WORK/keep.png"
cd - >/dev/null || fail "cannot go back"
expect_one_line_error "relative and absolute name of one file" "same file"
cmp -s "$WORK/keep.png" "$WORK/keep-before.png" || fail "a refused render changed the file"
expect_status 0 "$SOLVINA" render "two" -o "$WORK/two.png" --preview "$WORK/two-preview.png"

# ---- batch: a folder it cannot make is named as a folder, with the reason -----------------------
printf 'a\n' >"$WORK/list.txt"
printf 'x' >"$WORK/a-file"
expect_status 1 "$SOLVINA" batch "$WORK/list.txt" -d "$WORK/a-file/out"
expect_one_line_error "folder under a file" "Cannot create folder \"$WORK/a-file/out\". Not a directory"
if [ "$(id -u)" -ne 0 ]; then
    mkdir "$WORK/locked" && chmod a-w "$WORK/locked"
    expect_status 1 "$SOLVINA" batch "$WORK/list.txt" -d "$WORK/locked/out"
    expect_one_line_error "folder in a read-only folder" "Cannot create folder .*Permission denied"
fi

finish program
