#!/usr/bin/env bash
# The web build's libraries are built again when what they were built from changes, and only
# then: scripts/build-web-deps.sh --stale names the libraries a run would build, from the
# markers of finished ones. Nothing is fetched or built here.
# Arguments (unused): the solvina binary, the build folder.
set -u
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/build-web-deps.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/solvina-webdeps-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/deps/prefix"
failures=0
stale() { bash "$script" --stale "$work/deps" | tr '\n' ' '; }
expect() {
    local got
    got=$(stale)
    [ "$got" = "$2" ] || { echo "FAIL: $1: a run would build '$got', not '$2'"; failures=$((failures + 1)); }
}

expect "nothing built yet" "zlib freetype harfbuzz "
mkdir -p "$prefix"
for lib in zlib freetype harfbuzz; do
    bash "$script" --marker "$lib" >"$prefix/.$lib"
done
expect "each built from the installed versions" ""
grep -q "freetype=$(dpkg-query -W -f='${source:Version}' libfreetype6 2>/dev/null)" "$prefix/.harfbuzz" ||
    { echo "FAIL: the marker does not name the installed FreeType: $(cat "$prefix/.harfbuzz")"; failures=$((failures + 1)); }

# FreeType built before a system upgrade of zlib, whose headers it was compiled with.
sed -i 's/zlib=[^ ]*/zlib=1:1.2.11.dfsg-2/' "$prefix/.freetype"
expect "freetype built from an older zlib" "freetype "
# A marker of the same versions from another recipe (an older form of the script).
bash "$script" --marker freetype >"$prefix/.freetype"
sed -i 's/^\(harfbuzz\) [0-9a-f]*/\1 0123456789abcdef/' "$prefix/.harfbuzz"
expect "harfbuzz built by another recipe" "harfbuzz "
# The marker of the script before versions were recorded: its checksum alone.
cut -d' ' -f2 "$prefix/.zlib" >"$work/old" && mv "$work/old" "$prefix/.zlib"
expect "zlib marked without versions" "zlib harfbuzz "

[ "$failures" -eq 0 ] || exit 1
echo "ok: the web build's libraries are rebuilt when their versions or recipe change"
