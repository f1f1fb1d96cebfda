#!/usr/bin/env bash
# Every file that `solvina recode` writes passes pngcheck: recoded from the PNG suite (valid
# and corrupt files), from the fuzzers' saved inputs, and from a table of damaged or unusual
# files below. One finding is not recode's: a tIME year before 1995, which pngcheck refuses as
# older than PNG, is the input's own time carried over (the suite's cm7n0g04 has 1970).
# Arguments: the solvina binary, the build folder. Exit 77 skips (a tool that is missing).
set -u
SOLVINA="$1"
SOURCE_DIR="$(cd "$(dirname "$0")/../.." && pwd)"
SUITE="$SOURCE_DIR/tests/data/pngsuite"
[ -x "$SOLVINA" ] || { echo "no solvina binary at $SOLVINA"; exit 77; }
command -v pngcheck >/dev/null || { echo "pngcheck is needed"; exit 77; }
command -v python3 >/dev/null || { echo "python3 is needed"; exit 77; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/solvina-recode-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/in" "$WORK/out"

# ---- the table: each file breaks one rule of PNG, or carries a setting the output could not ---
python3 - "$WORK/in" <<'PY'
import struct, sys, zlib
folder = sys.argv[1]
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
def png(width, height, depth, colour, rows, *extra, after=()):
    head = chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, 0))
    return (b'\x89PNG\r\n\x1a\n' + head + b''.join(extra) + chunk(b'IDAT', zlib.compress(rows))
            + b''.join(after) + chunk(b'IEND', b''))
rgb = b''.join(b'\0' + bytes((x * 40 + y * 7) % 256 for x in range(12)) for y in range(3))
two = chunk(b'PLTE', bytes([0, 0, 0, 255, 255, 255]))
indices = b''.join(b'\0' + bytes([0x5A]) for _ in range(3))  # 1-bit, 4 x 3
eights = b''.join(b'\0' + bytes([y, 1, 2, 3]) for y in range(3))  # 8-bit, 4 x 3
cases = {
    'comment-with-nul': png(4, 3, 8, 2, rgb, chunk(b'tEXt', b'Comment\0before\0after')),
    'comment-nul-first': png(4, 3, 8, 2, rgb, chunk(b'tEXt', b'Comment\0\0after')),
    'bkgd-index-255-of-2': png(4, 3, 1, 3, indices, two, chunk(b'bKGD', b'\xff')),
    'bkgd-without-palette': png(4, 3, 1, 3, indices, chunk(b'bKGD', b'\x00')),
    'palette-without-plte': png(4, 3, 1, 3, indices),
    'palette-8-bit-without-plte': png(4, 3, 8, 3, eights, chunk(b'bKGD', b'\x07')),
    'palette-plte-after-idat': png(4, 3, 1, 3, indices, after=[two]),
    'trns-longer-than-palette': png(4, 3, 1, 3, indices, two, chunk(b'tRNS', b'\x00\xff\x80')),
    'sbit-0': png(4, 3, 8, 2, rgb, chunk(b'sBIT', bytes([0, 8, 8]))),
    'sbit-13': png(4, 3, 8, 2, rgb, chunk(b'sBIT', bytes([13, 13, 13]))),
    'sbit-14': png(4, 3, 8, 2, rgb, chunk(b'sBIT', bytes([8, 14, 8]))),
    'sbit-24': png(4, 3, 8, 2, rgb, chunk(b'sBIT', bytes([8, 8, 24]))),
    'sbit-palette-9': png(4, 3, 1, 3, indices, chunk(b'sBIT', bytes([9, 8, 8])), two),
    'sbit-16-bit-13': png(2, 3, 16, 2, rgb, chunk(b'sBIT', bytes([13, 13, 13]))),
    'sbit-alpha-0': png(3, 3, 8, 6, rgb, chunk(b'sBIT', bytes([8, 8, 8, 0]))),
}
for name, data in cases.items():
    with open(f'{folder}/{name}.png', 'wb') as f:
        f.write(data)
PY

[ -f "$SUITE/LICENSE" ] || { echo "FAIL: the PNG suite is missing from $SUITE"; exit 1; }
inputs=("$WORK"/in/*.png "$SUITE"/*.png)
for saved in "$SOURCE_DIR"/tests/data/crashers/*/* "$SOURCE_DIR"/fuzz/corpus/*/*; do
    [ -f "$saved" ] && inputs+=("$saved")
done

# The findings of pngcheck on a file, without the file's name.
findings() { pngcheck -q "$1" 2>&1 | sed "s|$1||g"; }

failures=0 written=0 n=0
for input in "${inputs[@]}"; do
    n=$((n + 1))
    output="$WORK/out/$n.png"
    "$SOLVINA" recode "$input" "$output" >/dev/null 2>&1 || continue
    written=$((written + 1))
    pngcheck -q "$output" >/dev/null 2>&1 && continue
    if ! findings "$output" | grep -q "invalid tIME year" || [ "$(findings "$output")" != "$(findings "$input")" ]; then
        echo "FAIL: recode of $input: $(findings "$output" | head -1)"
        failures=$((failures + 1))
    fi
done
echo "$written files written from ${#inputs[@]} inputs; $failures refused by pngcheck"
[ "$written" -gt 100 ] || { echo "FAIL: too few files were written to mean anything"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ]
