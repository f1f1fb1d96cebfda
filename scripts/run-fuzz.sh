#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for SECONDS each, with a corpus seeded from the PNG
# suite (when present) and from files our encoder writes. Fails on any crash.
#   scripts/run-fuzz.sh BUILD_DIR [SECONDS] [extra libFuzzer flags...]
set -euo pipefail

build=${1:?usage: run-fuzz.sh BUILD_DIR [SECONDS] [flags...]}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
here=$(cd "$(dirname "$0")/.." && pwd)
suite="$here/../shared/pngsuite"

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
  # PNG files seed the targets that read files; the size text target writes its own seeds.
  if [[ -d $suite && $name != fuzz_size_text ]]; then
    cp -n "$suite"/*.png "$seeds"/ 2>/dev/null || true
  fi
  # Targets that write seeds of their own do so here and exit; the others run no input.
  SOLVINA_WRITE_SEEDS="$seeds" "$bin" -runs=0 >/dev/null 2>&1 || true
  echo "== $name: ${seconds}s, seeds $(ls "$seeds" | wc -l)"
  if ! "$bin" "$corpus" "$seeds" -max_total_time="$seconds" -max_len=32768 -timeout=20 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "$@"; then
    echo "run-fuzz: $name found a crash; see $artifacts" >&2
    status=1
  fi
done
exit $status
