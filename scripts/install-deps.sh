#!/usr/bin/env bash
# Installs the Debian packages of the groups named, all of them when none is named:
#   build  building and running the two programs (make run)
#   tests  the tests, the package checks, the fuzz build, and the libraries the benchmark
#          programs compile against (make test builds them, so that they keep building)
#   web    the web page and its browser test (make web)
#   bench  running the benchmarks: whole-process timing and real-world images (make bench)
# Packages already present are skipped; apt-get update runs only when something is missing.
#   scripts/install-deps.sh [GROUP...]          install
#   scripts/install-deps.sh --list [GROUP...]   print the packages, one a line
set -euo pipefail

# One package a line: its group, its name, and what it is for. Adding a package to a group is
# adding its line; a new name in the first column makes a new group.
TABLE=$(cat <<'EOF'
build  build-essential         the compilers
build  cmake                   the build
build  ninja-build             the build
build  pkg-config              finds the libraries below
build  zlib1g-dev              the PNG codec's compression
build  libfreetype-dev         drawing glyphs
build  libharfbuzz-dev         shaping text
build  libfontconfig-dev       the system's faces as a fallback
build  qt6-base-dev            the windows
build  qt6-base-dev-tools      the windows (moc)
build  qt6-qpa-plugins         the windows on a display
build  libgl-dev               Qt's OpenGL headers
build  libcli11-dev            the command line
build  libboost-dev             the web service's HTTP (Boost.Beast, headers only)
build  fontconfig              the font configuration
build  fonts-comfortaa         the display face
build  fonts-ipafont-gothic    the Japanese fallback
build  libfribidi-dev          right-to-left text in reading order
build  culmus                  the Hebrew face (Miriam CLM)
build  fonts-kacst-one         the Arabic face (KacstOne)
build  fonts-alee              the Hangul face (Bandal)
build  fonts-tlwg-loma-ttf     the Thai face (Loma)
build  fonts-lohit-deva        the Devanagari face (Lohit Devanagari)
build  fonts-noto-color-emoji  the colour emoji face
build  qt6-translations-l10n   Qt's own Japanese texts for the standard dialogs
tests  googletest              the test framework
tests  libgtest-dev            the test framework
tests  libgmock-dev            the test framework
tests  libpng-dev              the oracle, and a benchmark peer
tests  libspng-dev             a benchmark peer
tests  libstb-dev              a benchmark peer
tests  liblodepng-dev          a benchmark peer
tests  libbenchmark-dev        the benchmark framework
tests  pngcheck                checks every file written
tests  imagemagick             reference conversions, and the icon drawn by the build
tests  python3                 the test scripts and the layer check
tests  clang                   the fuzz build
tests  clang-format            checks that every C++ source is formatted
tests  libclang-rt-14-dev      the fuzz build's libFuzzer and sanitizers
tests  xvfb                    the window program in a real X server
tests  xauth                   the window program in a real X server
tests  xdotool                 the window program in a real X server
tests  openbox                 the window program in a real X server
tests  xclip                   the window script's clipboard reader
tests  strace                  the files a render opens at start-up
tests  lintian                 the package check
tests  desktop-file-utils      the menu entry check
tests  appstream               the metainfo check
tests  dpkg-dev                the package's shared-library lookup
tests  file                    the package's shared-library lookup
tests  haproxy                 the web service's failover test behind a load balancer
web    emscripten              the page's compiler
web    node-acorn              emscripten's optimizer
web    dpkg-dev                unpacks the source packages of zlib, FreeType and HarfBuzz
web    python3                 the page's offline copy
web    chromium                the browser of the page's test
web    npm                     installs the browser test's driver (playwright-core)
bench  hyperfine               whole-process timing against the peers (bench/process.sh)
bench  jq                      reads hyperfine's results
bench  wrk                     loads the web service (make bench-serve)
bench  libcpp-httplib-dev      the other HTTP library the web service was measured against
bench  pingus-data             real-world PNGs: game sprites with palettes and alpha
bench  desktop-base            real-world PNGs: wallpapers and logos
bench  tango-icon-theme        real-world PNGs: icons
bench  python-matplotlib-data  real-world PNGs: plot images
# The second real-world set, kept out of the decoder's tuning; the candidates weighed were
# frozen-bubble-data, neverball-data, lincity-ng-data, mate-icon-theme and oxygen-icon-theme.
bench  frozen-bubble-data      real-world PNGs, the second set: a game's sprites and backgrounds
EOF
)

list=false
if [ "${1:-}" = "--list" ]; then
  list=true
  shift
fi
groups=$(awk 'NF && $1 !~ /^#/ { print $1 }' <<<"$TABLE" | sort -u)
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || mapfile -t wanted <<<"$groups"
for g in "${wanted[@]}"; do
  grep -qxF -- "$g" <<<"$groups" || { echo "install-deps: no group '$g' (groups: $(echo $groups))" >&2; exit 2; }
done

packages=()
while read -r group name _; do
  [ -n "${group:-}" ] && [[ $group != \#* ]] || continue
  for g in "${wanted[@]}"; do
    if [ "$g" = "$group" ] && [[ " ${packages[*]-} " != *" $name "* ]]; then
      packages+=("$name")
    fi
  done
done <<<"$TABLE"

if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# Packages whose command may come from elsewhere: a Node.js installed outside Debian brings its
# own npm, which Debian's npm would conflict with.
declare -A COMMAND_OF=([npm]=npm)

missing=()
for p in "${packages[@]}"; do
  if [ -n "${COMMAND_OF[$p]:-}" ] && command -v "${COMMAND_OF[$p]}" >/dev/null; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages of ${wanted[*]} are installed"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
