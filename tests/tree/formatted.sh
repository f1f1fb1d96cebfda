#!/usr/bin/env bash
# Every tracked C++ source under DIR is laid out as .clang-format says, so that saving a file
# in an editor that formats brings no unrelated changes. Hand-laid tables are fenced with
# "// clang-format off" and "// clang-format on". The layer check's small trees are left out:
# their line numbers are what that check's tests expect. Prints each file that is not formatted
# and exits 1 when there is one; exits 77 (skip) where clang-format is missing or DIR is not a
# checkout.
#   tests/tree/formatted.sh DIR
#   tests/tree/formatted.sh --self-test    a small repository with one such file is refused
set -u
FORMAT=${CLANG_FORMAT:-clang-format}
command -v "$FORMAT" >/dev/null || { echo "$FORMAT is missing"; exit 77; }

check() {
    local dir=$1 bad=0 f
    git -c safe.directory='*' -C "$dir" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
        { echo "$dir is not a git checkout"; exit 77; }
    while IFS= read -r -d '' f; do
        if ! (cd "$dir" && "$FORMAT" --dry-run --Werror "$f" >/dev/null 2>&1); then
            echo "not formatted: $f (clang-format -i $f)"
            bad=1
        fi
    done < <(git -c safe.directory='*' -C "$dir" ls-files -z -- '*.cpp' '*.h' ':!:tests/layers/*/src/*')
    [ "$bad" -eq 0 ] && echo "every C++ source under $dir is formatted"
    return "$bad"
}

if [ "${1:-}" = "--self-test" ]; then
    here=$(cd "$(dirname "$0")/../.." && pwd)
    work=$(mktemp -d "${TMPDIR:-/tmp}/solvina-format-XXXXXX")
    trap 'rm -rf "$work"' EXIT
    git -C "$work" init -q
    cp "$here/.clang-format" "$work/"
    printf 'int Formatted() { return 1; }\n' >"$work/good.cpp"
    printf 'int   Planted( ){return 1;}\n' >"$work/planted.cpp"
    git -C "$work" add .clang-format good.cpp planted.cpp
    out=$(check "$work")
    status=$?
    echo "$out"
    [ "$status" -eq 1 ] && [ "$(echo "$out" | grep -c '^not formatted:')" -eq 1 ] &&
        echo "$out" | grep -q '^not formatted: planted.cpp'
    exit $?
fi
check "${1:?usage: formatted.sh DIR | --self-test}"
