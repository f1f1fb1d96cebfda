#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and benchmarks with.
# Packages already present are skipped; apt-get update runs only when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # libraries
  zlib1g-dev libfreetype-dev libharfbuzz-dev libfontconfig-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libcli11-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libspng-dev libstb-dev liblodepng-dev pngcheck imagemagick python3
  # fonts: the display face and the Japanese fallback
  fontconfig fonts-comfortaa fonts-ipafont-gothic
  # the window program in a real X server
  xvfb xauth xdotool openbox
  # start-up: whole-process timing and the files a render opens
  hyperfine strace
  # installing and packaging: Qt's own Japanese texts for the standard dialogs, the package
  # checks (lintian, the desktop entry and metainfo validators, the shared-library lookup),
  # and the clipboard reader of the window script
  qt6-translations-l10n lintian desktop-file-utils appstream dpkg-dev file xclip
  # the web page: Debian's emscripten (its optimizer needs node-acorn) and the browser of its
  # test; dpkg-dev, above, unpacks the Debian source packages of zlib, FreeType and HarfBuzz
  emscripten node-acorn chromium
  # whole-process timing against the peers (bench/process.sh): hyperfine above, and jq to
  # read its results
  jq
  # real-world PNGs for the decode benchmark (bench/png_decode.cpp picks its set from their
  # files): game sprites with palettes and alpha, wallpapers and logos, icon themes, plot
  # images
  pingus-data desktop-base tango-icon-theme python-matplotlib-data
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages are installed"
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
