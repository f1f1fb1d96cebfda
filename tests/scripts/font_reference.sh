#!/usr/bin/env bash
# Renders a table of Latin, Japanese and mixed texts at several sizes, with the default and
# the portable routines, through the command-line tool as users run it (the installed
# faces, no pinning), and compares every file with the digest kept in
# tests/data/font-reference.tsv: every chunk but tIME, byte for byte.
# Arguments: the solvina binary, the build folder, and --write to record the digests anew.
# Exit 77 skips (a tool or a font that is missing).
set -u
SOLVINA="$1"
WRITE="${3:-}"
HERE=$(cd "$(dirname "$0")" && pwd)
TABLE="$HERE/../data/font-reference.tsv"
[ -x "$SOLVINA" ] || { echo "no solvina binary at $SOLVINA"; exit 77; }
command -v python3 >/dev/null || { echo "python3 is needed"; exit 77; }
for f in /usr/share/fonts/truetype/comfortaa/Comfortaa-Regular.ttf /usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf; do
    [ -f "$f" ] || { echo "$f is not installed"; exit 77; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/solvina-fontref-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Renders every row of the table into $WORK/NNN.png and lists the files, one a row.
n=0
: >"$WORK/files"
while IFS=$'\t' read -r size mode digest text; do
    n=$((n + 1))
    out=$(printf '%s/%03d.png' "$WORK" "$n")
    flags=()
    [ "$mode" = portable ] && flags=(--portable)
    if ! "$SOLVINA" render "$text" -o "$out" --size "$size" "${flags[@]}" 2>"$WORK/err"; then
        echo "FAIL: render of '$text' at $size ($mode): $(head -c 300 "$WORK/err")"
        exit 1
    fi
    printf '%s\n' "$out" >>"$WORK/files"
done <"$TABLE"

python3 - "$TABLE" "$WORK/files" "$WRITE" <<'PY'
import hashlib, struct, sys

def digest(path):
    data = open(path, "rb").read()
    h = hashlib.sha256(data[:8])
    pos = 8
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        end = pos + 12 + length
        if kind != b"tIME":
            h.update(data[pos:end])
        pos = end
    return h.hexdigest()

table, files, write = sys.argv[1], sys.argv[2], sys.argv[3] == "--write"
rows = [line.rstrip("\n").split("\t") for line in open(table, encoding="utf-8")]
paths = open(files).read().split("\n")[:-1]
assert len(rows) == len(paths), "one file per row"
failures = 0
for row, path in zip(rows, paths):
    got = digest(path)
    if write:
        row[2] = got
    elif got != row[2]:
        failures += 1
        print(f"FAIL: '{row[3]}' at {row[0]} ({row[1]}) differs: {got}")
if write:
    with open(table, "w", encoding="utf-8") as f:
        f.writelines("\t".join(row) + "\n" for row in rows)
    print(f"wrote {len(rows)} digests to {table}")
else:
    print(f"{len(rows) - failures} of {len(rows)} renderings as recorded")
sys.exit(1 if failures else 0)
PY
