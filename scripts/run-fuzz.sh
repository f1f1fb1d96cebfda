#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for SECONDS each, with a corpus seeded from the PNG
# suite (tests/data/pngsuite), from files our encoder writes and from the inputs that once crashed
# or hung the target (tests/data/crashers/TARGET, which CTest replays). The targets that
# read PNG files get the PNG dictionary. Fails on any crash; every input that crashed or
# hung a target is copied into its crashers folder, to be committed with the fix.
#   scripts/run-fuzz.sh BUILD_DIR [SECONDS] [extra libFuzzer flags...]
set -euo pipefail

build=${1:?usage: run-fuzz.sh BUILD_DIR [SECONDS] [flags...]}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
here=$(cd "$(dirname "$0")/.." && pwd)
suite="$here/tests/data/pngsuite"
crashers="$here/tests/data/crashers"
[[ -f $suite/LICENSE ]] || { echo "run-fuzz: the PNG suite is missing from $suite" >&2; exit 1; }

targets=()
for bin in "$build"/fuzz/*; do
  [[ -f $bin && -x $bin ]] && targets+=("$bin")
done
if (( ${#targets[@]} == 0 )); then
  echo "run-fuzz: no fuzz targets in $build/fuzz (configure with -DSOLVINA_FUZZ=ON)" >&2
  exit 1
fi

status=0
for bin in "${targets[@]}"; do
  name=$(basename "$bin")
  seeds="$build/fuzz-seeds/$name"
  corpus="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$seeds" "$corpus" "$artifacts"
  # PNG files seed the targets that read files; the others write their own seeds.
  flags=()
  case $name in
    fuzz_png_load | fuzz_png_whole | fuzz_cli_file | fuzz_bmp_load)
      cp -n "$suite"/*.png "$seeds"/ 2>/dev/null || true
      [[ $name != fuzz_bmp_load ]] && flags+=(-dict="$here/fuzz/png.dict")
      ;;
  esac
  [[ -d $crashers/$name ]] && { cp -n "$crashers/$name"/* "$seeds"/ 2>/dev/null || true; }
  # Targets that write seeds of their own do so here and exit (those that seed from the PNG
  # suite's image data find it in SOLVINA_SEED_SUITE); the others run no input.
  SOLVINA_WRITE_SEEDS="$seeds" SOLVINA_SEED_SUITE="$suite" "$bin" -runs=0 >/dev/null 2>&1 || true
  echo "== $name: ${seconds}s, seeds $(ls "$seeds" | wc -l)"
  if ! "$bin" "$corpus" "$seeds" -max_total_time="$seconds" -max_len=32768 -timeout=20 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        ${flags[@]+"${flags[@]}"} "$@"; then
    echo "run-fuzz: $name found a crash; see $artifacts" >&2
    status=1
  fi
  found=("$artifacts"/crash-* "$artifacts"/timeout-* "$artifacts"/oom-* "$artifacts"/leak-*)
  for f in "${found[@]}"; do
    [[ -f $f && ! -e $crashers/$name/$(basename "$f") ]] || continue
    mkdir -p "$crashers/$name"
    cp "$f" "$crashers/$name/"
    echo "run-fuzz: kept $(basename "$f") in tests/data/crashers/$name (commit it with the fix)" >&2
  done
done
exit $status
