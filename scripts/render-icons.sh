#!/usr/bin/env bash
# The program's icon, drawn by the program itself: "ソ" rendered by `solvina render` in the
# tool's own style at every hicolor size, trimmed to the ink and centred on a transparent
# square. Writes OUT/NxN/apps/NAME.png for each size: the hicolor sizes, or the SIZEs given.
# Usage: render-icons.sh SOLVINA OUT NAME [SIZE...]
set -euo pipefail
solvina=$1
out=$2
name=$3
shift 3
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(16 22 24 32 48 64 128 256 512)
convert=$(command -v convert || command -v convert-im6.q16 || true)
[ -n "$convert" ] || { echo "render-icons: ImageMagick convert is needed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/solvina-icons-XXXXXX")
trap 'rm -rf "$work"' EXIT
for size in "${sizes[@]}"; do
    # A negative size is the character cell: at 72 dpi, -N points is a cell N pixels high.
    # The ink fills about half the cell, so the cell is twice the icon; the ink is then fitted
    # into 15/16 of the square.
    "$solvina" render "ソ" -o "$work/$size.png" --size "-$((2 * size))" --dpi 72 --color '#2A5DB0'
    fit=$((size * 15 / 16))
    mkdir -p "$out/${size}x${size}/apps"
    "$convert" "$work/$size.png" -trim +repage -resize "${fit}x${fit}>" -background none -gravity center \
        -extent "${size}x${size}" -strip "PNG32:$out/${size}x${size}/apps/$name.png"
done
