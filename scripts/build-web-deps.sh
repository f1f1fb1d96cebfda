#!/usr/bin/env bash
# Builds zlib, libpng, FreeType, HarfBuzz and FriBidi for WebAssembly from Debian's own
# source packages, into PREFIX (default build-web/deps/prefix): the same versions, with the same Debian patches, as
# the libraries the desktop build links, so that both builds draw the same glyphs and write
# the same compressed bytes. The sources come through an apt source list and state folder of
# their own inside the build folder; the system's apt configuration is not changed. Each
# library is fetched and built once for each source version: a finished one is marked with
# the versions it was built from and skipped on the next run, until the system's packages
# (or this script) change.
#
#   scripts/build-web-deps.sh [DEPS_DIR]
#   scripts/build-web-deps.sh --stale [DEPS_DIR]    names the libraries a run would build
#   scripts/build-web-deps.sh --marker LIBRARY      the marker a build of LIBRARY now leaves
set -euo pipefail

action=build
case ${1:-} in
  --stale) action=stale; shift ;;
  --marker) action=marker; shift ;;
esac
library=
if [ "$action" = marker ]; then
  library=${1:?usage: build-web-deps.sh --marker LIBRARY}
  shift
fi

DEPS=$(realpath -m "${1:-build-web/deps}")
PREFIX="$DEPS/prefix"
JOBS=${JOBS:-$(nproc)}

# The versions Debian 12 ships; a source package of another upstream version is refused.
declare -A UPSTREAM=([zlib]=1.2.13 [freetype]=2.12.1 [harfbuzz]=6.0.0 [fribidi]=1.0.8 [libpng1.6]=1.6.39)
# The binary package whose installed version names the source version to fetch.
declare -A BINARY=([zlib]=zlib1g [freetype]=libfreetype6 [harfbuzz]=libharfbuzz0b [fribidi]=libfribidi0
                   [libpng1.6]=libpng16-16)

# emscripten's optimizer loads acorn from Debian's node module folder, whichever node runs it.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

say() { echo "web-deps: $*"; }

# ---- a private apt for source packages ------------------------------------------------------

APT_DIR="$DEPS/apt"
APT_OPTS=(
  -o "Dir::Etc::SourceList=$APT_DIR/sources.list"
  -o "Dir::Etc::SourceParts=$APT_DIR/sources.list.d"
  -o "Dir::State=$APT_DIR/state"
  -o "Dir::State::status=/var/lib/dpkg/status"
  -o "Dir::Cache=$APT_DIR/cache"
)
if [ "$(id -u)" -eq 0 ]; then
  # apt drops to its sandbox user for downloads, which cannot write into this folder.
  APT_OPTS+=(-o "APT::Sandbox::User=root")
fi

# The system's enabled package sources, as source-package entries.
write_source_list() {
  mkdir -p "$APT_DIR/sources.list.d" "$APT_DIR/state/lists/partial" "$APT_DIR/cache/archives/partial"
  : >"$APT_DIR/sources.list"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >>"$APT_DIR/sources.list"
  fi
  local f n=0
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$APT_DIR/sources.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    sed 's/^Types:.*/Types: deb-src/' "$f" >"$APT_DIR/sources.list.d/$n.sources"
  done
}

apt_ready=false
apt_update() {
  $apt_ready && return
  write_source_list
  say "reading the source package lists"
  apt-get "${APT_OPTS[@]}" -qq update
  apt_ready=true
}

# The source version of library $1 that the desktop build links: its binary package's.
source_version() { dpkg-query -W -f='${source:Version}' "${BINARY[$1]}" 2>/dev/null || true; }

# Fetches and unpacks source package $1 into $DEPS/src/$1 (Debian patches applied), again
# when the installed version has changed since.
fetch() {
  local name=$1 dir="$DEPS/src/$1" version
  version=$(source_version "$name")
  [ -f "$dir/.unpacked" ] && [ "$(cat "$dir/.unpacked")" = "for ${version:-(newest)}" ] && return
  apt_update
  rm -rf "$dir" "$DEPS/src/$name.tmp"
  mkdir -p "$DEPS/src/$name.tmp"
  say "fetching the source of $name ${version:-(newest)}"
  (
    cd "$DEPS/src/$name.tmp"
    if [ -z "$version" ] || ! apt-get "${APT_OPTS[@]}" -qq source "$name=$version" >/dev/null 2>&1; then
      apt-get "${APT_OPTS[@]}" -qq source "$name" >/dev/null
    fi
  )
  local tree
  tree=$(find "$DEPS/src/$name.tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  local base
  base=$(basename "$tree")
  case "$base" in
    "$name-${UPSTREAM[$name]}"*) ;;
    *) echo "web-deps: $name: got $base, expected upstream version ${UPSTREAM[$name]}" >&2; exit 1 ;;
  esac
  mv "$tree" "$dir"
  rm -rf "$DEPS/src/$name.tmp"
  echo "for ${version:-(newest)}" >"$dir/.unpacked"
}

# ---- the builds ------------------------------------------------------------------------

# A finished library is marked with this script's checksum and the source versions of the
# three libraries (each is built against the ones before it), so that a changed recipe or a
# system upgrade builds it again, and nothing else does.
RECIPE=$(sha256sum "$0" | cut -c1-16)
LIBRARIES=(zlib freetype harfbuzz)
marker() {
  local name versions=()
  for name in "${LIBRARIES[@]}"; do versions+=("$name=$(source_version "$name")"); done
  echo "$1 $RECIPE ${versions[*]}"
}
built() { [ "$(cat "$PREFIX/.$1" 2>/dev/null)" = "$(marker "$1")" ]; }
mark() { marker "$1" >"$PREFIX/.$1"; }

case $action in
  marker)
    [[ " ${LIBRARIES[*]} " == *" $library "* ]] || { echo "web-deps: no library $library" >&2; exit 2; }
    marker "$library"
    exit 0 ;;
  stale)
    for name in "${LIBRARIES[@]}"; do built "$name" || echo "$name"; done
    exit 0 ;;
esac

# Debian builds zlib with UNALIGNED_OK on amd64; the same here (WebAssembly loads need no alignment).
CFLAGS_WEB=(-O2)

build_zlib() {
  built zlib && return
  fetch zlib
  local src="$DEPS/src/zlib" out="$DEPS/build/zlib"
  say "building zlib"
  rm -rf "$out" && mkdir -p "$out" "$PREFIX/include" "$PREFIX/lib"
  # zlib's own CMake file does not work under emcmake with this tarball; its library sources
  # compile as they are, with zconf.h taken from its template.
  cp "$src/zconf.h.in" "$out/zconf.h"
  local objs=() f
  for f in adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil; do
    emcc "${CFLAGS_WEB[@]}" -DUNALIGNED_OK -I"$out" -I"$src" -c "$src/$f.c" -o "$out/$f.o"
    objs+=("$out/$f.o")
  done
  rm -f "$PREFIX/lib/libz.a"
  emar rcs "$PREFIX/lib/libz.a" "${objs[@]}"
  cp "$src/zlib.h" "$out/zconf.h" "$PREFIX/include/"
  mark zlib
}

# libpng, for FreeType's colour glyphs (the emoji face stores them as PNG images), as
# Debian's FreeType decodes them.
build_libpng() {
  built libpng && return
  fetch libpng1.6
  local src="$DEPS/src/libpng1.6" out="$DEPS/build/libpng"
  say "building libpng"
  rm -rf "$out" && mkdir -p "$out" "$PREFIX/include" "$PREFIX/lib"
  cp "$src/scripts/pnglibconf.h.prebuilt" "$out/pnglibconf.h"
  local objs=() f
  for f in png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio \
           pngwrite pngwtran pngwutil; do
    emcc "${CFLAGS_WEB[@]}" -DPNG_ARM_NEON_OPT=0 -I"$out" -I"$src" -I"$PREFIX/include" -c "$src/$f.c" -o "$out/$f.o"
    objs+=("$out/$f.o")
  done
  rm -f "$PREFIX/lib/libpng.a"
  emar rcs "$PREFIX/lib/libpng.a" "${objs[@]}"
  cp "$src/png.h" "$src/pngconf.h" "$out/pnglibconf.h" "$PREFIX/include/"
  mark libpng
}

build_freetype() {
  built freetype && return
  fetch freetype
  local src="$DEPS/src/freetype" out="$DEPS/build/freetype"
  say "building FreeType"
  rm -rf "$out"
  # The rasteriser flattens curves by a DDA on x86-64, where the desktop build runs, and by
  # binary splits elsewhere; the two differ at some edge pixels. The DDA here too (its plain
  # C form, which the x86-64 form only vectorises).
  local grays="$src/src/smooth/ftgrays.c"
  if ! grep -q 'SOLVINA_BEZIER_USE_DDA' "$grays"; then
    sed -i 's/^#if FT_SSE2                || \\$/#if FT_SSE2 || defined( SOLVINA_BEZIER_USE_DDA ) || \\/' "$grays"
    grep -q 'SOLVINA_BEZIER_USE_DDA' "$grays" || { echo "web-deps: cannot select the DDA in $grays" >&2; exit 1; }
  fi
  # Its gzip module uses the zlib above, not a copy of its own, and its PNG images the libpng
  # above; no other optional library.
  emcmake cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="-DSOLVINA_BEZIER_USE_DDA" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF \
    -DFT_REQUIRE_ZLIB=ON -DZLIB_LIBRARY="$PREFIX/lib/libz.a" -DZLIB_INCLUDE_DIR="$PREFIX/include" \
    -DFT_REQUIRE_PNG=ON -DPNG_LIBRARY="$PREFIX/lib/libpng.a" -DPNG_PNG_INCLUDE_DIR="$PREFIX/include" \
    -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_HARFBUZZ=ON \
    >"$out.log" 2>&1 || { cat "$out.log" >&2; exit 1; }
  cmake --build "$out" -j "$JOBS" >>"$out.log" 2>&1 || { tail -n 40 "$out.log" >&2; exit 1; }
  cmake --install "$out" >>"$out.log" 2>&1
  mark freetype
}

build_harfbuzz() {
  built harfbuzz && return
  fetch harfbuzz
  local src="$DEPS/src/harfbuzz" out="$DEPS/build/harfbuzz"
  say "building HarfBuzz"
  rm -rf "$out" && mkdir -p "$out" "$PREFIX/include/harfbuzz"
  # The whole library as its one amalgamated source, with the FreeType functions.
  em++ "${CFLAGS_WEB[@]}" -std=c++11 -fno-exceptions -fno-rtti -DHAVE_FREETYPE \
    -I"$PREFIX/include/freetype2" -c "$src/src/harfbuzz.cc" -o "$out/harfbuzz.o"
  rm -f "$PREFIX/lib/libharfbuzz.a"
  emar rcs "$PREFIX/lib/libharfbuzz.a" "$out/harfbuzz.o"
  cp "$src"/src/hb*.h "$PREFIX/include/harfbuzz/"
  mark harfbuzz
}

build_fribidi() {
  built fribidi && return
  fetch fribidi
  local src="$DEPS/src/fribidi" out="$DEPS/build/fribidi"
  say "building FriBidi"
  rm -rf "$out" && mkdir -p "$out" "$PREFIX/include/fribidi" "$PREFIX/lib"
  # Its tables come generated in the source; only the configuration header is made, with the
  # values its own build gives on Debian (the release's version, a 4-byte int).
  local version=${UPSTREAM[fribidi]}
  sed -e "s/@PACKAGE@/fribidi/; s/@PACKAGE_NAME@/GNU FriBidi/; s|@PACKAGE_BUGREPORT@||" \
      -e "s/@FRIBIDI_VERSION@/$version/; s/@FRIBIDI_MAJOR_VERSION@/${version%%.*}/" \
      -e "s/@FRIBIDI_MINOR_VERSION@/$(cut -d. -f2 <<<"$version")/; s/@FRIBIDI_MICRO_VERSION@/${version##*.}/" \
      -e "s/@FRIBIDI_INTERFACE_VERSION@/4/g; s/@SIZEOF_INT@/4/; s/@FRIBIDI_MSVC_BUILD_PLACEHOLDER@//" \
      "$src/lib/fribidi-config.h.in" >"$out/fribidi-config.h"
  local objs=() f
  for f in "$src"/lib/*.c; do
    emcc "${CFLAGS_WEB[@]}" -DFRIBIDI_LIB_STATIC -DHAVE_STDLIB_H=1 -DHAVE_STRING_H=1 -DHAVE_STRINGIZE=1 \
      -DFRIBIDI_NO_DEPRECATED=1 -I"$out" -I"$src/lib" -c "$f" -o "$out/$(basename "$f" .c).o"
    objs+=("$out/$(basename "$f" .c).o")
  done
  rm -f "$PREFIX/lib/libfribidi.a"
  emar rcs "$PREFIX/lib/libfribidi.a" "${objs[@]}"
  cp "$src"/lib/fribidi*.h "$out/fribidi-config.h" "$PREFIX/include/fribidi/"
  mark fribidi
}

mkdir -p "$DEPS"
build_zlib
build_libpng
build_freetype
build_harfbuzz
build_fribidi
say "zlib, libpng, FreeType, HarfBuzz and FriBidi are in $PREFIX"
