#!/usr/bin/env bash
# Whole processes of the command-line tool against their peers, timed with hyperfine:
#   render  `solvina render` of "Solvina Text Maker" against ImageMagick's convert drawing the
#           nearest equivalent picture (the text, a copy turned by 180 degrees and squashed to a
#           third of its height under it, transparent background, the same font, RGBA out),
#           both writing into the same folder, once on a tmpfs (TMPFS_DIR, /dev/shm), where
#           fsync is free and the figure is the work itself, and once on the disk (DISK_DIR,
#           TMPDIR or /tmp), where ours pays for its durable save (temporary file, fsync of the
#           file and of the folder, rename) and convert, which does not fsync, does not;
#   info    `solvina info` of the small file rendered above against pngcheck on it;
#   batch   `solvina batch` of 1,000 lines at -j 1 and at -j equal to the cores, in images per
#           second, against convert once per image, into the disk folder (each image's durable
#           save with its fsyncs) and again into the tmpfs folder, where the figure is the work.
# With BENCH_JSON set, the figures (medians in milliseconds) go into that file as JSON too.
# The single processes run pinned to one core (BENCH_CPU) and take turns: ROUNDS rounds of
# hyperfine over every pair, each contender keeping its best median. The batch at -j N needs
# every core and is not pinned. Usage: bench/process.sh [BUILD_DIR]
set -euo pipefail

BUILD=${1:-build}
SOLVINA=$(realpath "$BUILD/solvina")
CONVERT=${CONVERT:-/usr/bin/convert}
BENCH_CPU=${BENCH_CPU:-$(($(nproc) - 1))}
ROUNDS=${ROUNDS:-5}
RUNS=${RUNS:-20}
BATCH_LINES=${BATCH_LINES:-1000}
CORES=$(nproc)
TEXT="Solvina Text Maker"
FONT=/usr/share/fonts/truetype/comfortaa/Comfortaa-Regular.ttf
TMPFS_DIR=${TMPFS_DIR:-/dev/shm}
DISK_DIR=${DISK_DIR:-${TMPDIR:-/tmp}}

for tool in hyperfine "$CONVERT" pngcheck jq taskset; do
  command -v "$tool" >/dev/null || { echo "process.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$SOLVINA" ] || { echo "process.sh: $SOLVINA is not built" >&2; exit 1; }

# The file system type of a folder, as stat names it (tmpfs, ext2/ext3, xfs, ...).
fs_type() { stat -f -c %T "$1"; }
[ "$(fs_type "$TMPFS_DIR")" = tmpfs ] ||
  { echo "process.sh: TMPFS_DIR $TMPFS_DIR is not on a tmpfs" >&2; exit 1; }
[ "$(fs_type "$DISK_DIR")" != tmpfs ] ||
  { echo "process.sh: DISK_DIR $DISK_DIR is on a tmpfs, not on a disk" >&2; exit 1; }

WORK=$(mktemp -d "$DISK_DIR/process.XXXXXX")
RAM=$(mktemp -d "$TMPFS_DIR/process.XXXXXX")
trap 'rm -rf "$WORK" "$RAM"' EXIT
cd "$WORK"

# The nearest equivalent in ImageMagick: 48 pt at 96 dpi (a 64-pixel em, as ours), the turned
# and squashed copy laid under the text a third of the way down.
convert_cmd() {
  printf '%s' "$CONVERT -background none -fill black -font $FONT -density 96 -pointsize 48 \
label:'$TEXT' ( +clone -rotate 180 -resize 100%x33.33%! ) -geometry +0+26 -compose DstOver \
-composite PNG32:$1"
}

# The median of one command over RUNS runs, in milliseconds.
median_ms() {
  taskset -c "$BENCH_CPU" hyperfine -N --style none --warmup 3 --runs "$RUNS" \
    --export-json "$WORK/h.json" "$1" >/dev/null 2>&1
  jq '.results[0].median * 100000 | round / 100' "$WORK/h.json"
}

# Contenders in turns; prints the best median of each, in the order given.
turns() {
  local -a best=()
  local i r m
  for ((r = 0; r < ROUNDS; ++r)); do
    for ((i = 1; i <= $#; ++i)); do
      m=$(median_ms "${!i}")
      if [ -z "${best[i]:-}" ] || awk "BEGIN { exit !($m < ${best[i]}) }"; then best[i]=$m; fi
    done
  done
  for ((i = 1; i <= $#; ++i)); do printf '%s ' "${best[i]}"; done
  echo
}

ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }

"$SOLVINA" render "$TEXT" -o a.png
hyperfine -N --style none --runs 1 "$(convert_cmd c.png)" >/dev/null 2>&1 && [ -s c.png ] ||
  { echo "process.sh: convert fails: $(convert_cmd c.png)" >&2; exit 1; }

read -r render convert < <(turns "$SOLVINA render '$TEXT' -o $RAM/a.png" "$(convert_cmd "$RAM/c.png")")
render_ram=$render convert_ram=$convert
echo "render into a tmpfs folder ($TMPFS_DIR, the work itself): solvina $render ms, convert $convert ms:" \
  "convert / solvina = $(ratio "$convert" "$render") (target >= 3)"
read -r render convert < <(turns "$SOLVINA render '$TEXT' -o $WORK/a.png" "$(convert_cmd "$WORK/c.png")")
echo "render into a disk folder ($DISK_DIR, $(fs_type "$WORK"); ours with its durable save's fsyncs," \
  "convert without any): solvina $render ms, convert $convert ms: convert / solvina = $(ratio "$convert" "$render")"

read -r info pngcheck < <(turns "$SOLVINA info a.png" "pngcheck a.png")
echo "info: solvina $info ms, pngcheck $pngcheck ms: solvina / pngcheck = $(ratio "$info" "$pngcheck") (target <= 1.5)"

for ((i = 1; i <= BATCH_LINES; ++i)); do echo "$TEXT"; done >list.txt
# batch_ms JOBS FOLDER: the best of five runs, in milliseconds.
batch_ms() {
  local pin=()
  [ "$1" = 1 ] && pin=(taskset -c "$BENCH_CPU")
  "${pin[@]}" hyperfine -N --style none --warmup 1 --runs 5 --export-json "$WORK/h.json" \
    "$SOLVINA batch list.txt -d $2 -j $1" >/dev/null 2>&1
  jq '.results[0].min * 10000 | round / 10' "$WORK/h.json"
}
one=$(batch_ms 1 out)
all=$(batch_ms "$CORES" out)
one_ram=$(batch_ms 1 "$RAM/out")
all_ram=$(batch_ms "$CORES" "$RAM/out")
per_second() { awk "BEGIN { printf \"%.0f\", $BATCH_LINES * 1000 / $1 }"; }
echo "batch of $BATCH_LINES: -j 1 $(per_second "$one") images/s, -j $CORES $(per_second "$all") images/s" \
  "($(ratio "$one" "$all") x one worker); convert $(awk "BEGIN { printf \"%.0f\", 1000 / $convert }") images/s:" \
  "per image, convert / batch -j 1 = $(ratio "$convert" "$(awk "BEGIN { print $one / $BATCH_LINES }")")," \
  "convert / batch -j $CORES = $(ratio "$convert" "$(awk "BEGIN { print $all / $BATCH_LINES }")")"
echo "batch of $BATCH_LINES into a tmpfs folder ($TMPFS_DIR): -j 1 $(per_second "$one_ram") images/s," \
  "-j $CORES $(per_second "$all_ram") images/s ($(ratio "$one_ram" "$all_ram") x one worker)"

if [ -n "${BENCH_JSON:-}" ]; then
  jq -n --argjson rs "$render_ram" --argjson rc "$convert_ram" --argjson ds "$render" --argjson dc "$convert" \
    --argjson is "$info" --argjson ip "$pngcheck" --argjson lines "$BATCH_LINES" --argjson cores "$CORES" \
    --argjson one "$one" --argjson all "$all" --argjson oneram "$one_ram" --argjson allram "$all_ram" \
    '{render_tmpfs_solvina_ms: $rs, render_tmpfs_convert_ms: $rc, render_disk_solvina_ms: $ds,
      render_disk_convert_ms: $dc, info_solvina_ms: $is, info_pngcheck_ms: $ip, batch_lines: $lines,
      cores: $cores, batch_j1_ms: $one, batch_jn_ms: $all, batch_j1_tmpfs_ms: $oneram,
      batch_jn_tmpfs_ms: $allram}' >"$BENCH_JSON"
fi
