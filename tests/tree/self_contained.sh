#!/usr/bin/env bash
# The repository stands on its own: no tracked file under DIR reads or names the folder that
# once lay beside the project, so a clone with nothing beside it builds and passes its tests.
# Prints each line that does and exits 1 when there is one; exits 77 (skip) where DIR is not a
# git checkout.
#   tests/tree/self_contained.sh DIR
#   tests/tree/self_contained.sh --self-test    a small repository with one such line is refused
set -u
# Written so that this file does not match itself.
PATTERN='\.\./shared([^_[:alnum:]]|$)'

check() {
    local dir=$1 found status
    git -c safe.directory='*' -C "$dir" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
        { echo "$dir is not a git checkout"; exit 77; }
    found=$(git -c safe.directory='*' -C "$dir" grep -n -I -E "$PATTERN" -- .)
    status=$?
    if [ "$status" -eq 1 ]; then
        echo "no tracked file under $dir refers to a folder beside the project"
        return 0
    fi
    [ "$status" -eq 0 ] || { echo "git grep failed in $dir"; return 2; }
    echo "$found" | sed 's/^/refers outside the project: /'
    return 1
}

if [ "${1:-}" = "--self-test" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/solvina-tree-XXXXXX")
    trap 'rm -rf "$work"' EXIT
    git -C "$work" init -q
    printf 'clean line\nSUITE="$SOURCE_DIR/..%s/pngsuite"\n' /shared >"$work/planted.sh"
    git -C "$work" add planted.sh
    out=$(check "$work")
    status=$?
    echo "$out"
    [ "$status" -eq 1 ] && echo "$out" | grep -q '^refers outside the project: planted.sh:2:'
    exit $?
fi
check "${1:?usage: self_contained.sh DIR | --self-test}"
