#!/usr/bin/env bash
# A process opens each font file once: a batch in four workers, each drawing its lines at two
# ems (the text and its double-size drawing), in Latin, Japanese, Hebrew, Arabic and emoji,
# opens no font file a second time.
# Arguments: the solvina binary. Exit 77 skips (strace missing or not allowed).
set -u
SOLVINA="$1"
[ -x "$SOLVINA" ] || { echo "no solvina binary at $SOLVINA"; exit 77; }
command -v strace >/dev/null || { echo "strace is needed"; exit 77; }
strace -f -o /dev/null true 2>/dev/null || { echo "strace may not trace here"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
make_work fontonce

for i in $(seq 1 12); do
    echo "Line $i ソルヴィナ $i שלום مرحبا 🎉"
    echo "Solvina $i"
done >"$WORK/list.txt"

# The leak checker of a sanitizer build cannot run under a tracer, so it is off here.
if ! ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -qq -e trace=openat,open -o "$WORK/trace" \
    "$SOLVINA" batch "$WORK/list.txt" -d "$WORK/out" -j 4 >"$WORK/err" 2>&1; then
    echo "FAIL: the batch failed: $(head -c 300 "$WORK/err")"
    exit 1
fi
[ "$(ls "$WORK/out" | wc -l)" -eq 24 ] || { echo "FAIL: the batch did not write its 24 images"; exit 1; }

grep -oE '"[^"]*\.(ttf|otf|ttc)"' "$WORK/trace" | tr -d '"' | sort | uniq -c >"$WORK/counts"
for face in Comfortaa-Regular.ttf ipagp.ttf NotoColorEmoji.ttf; do
    grep -q "/$face\$" "$WORK/counts" || fail "the batch never opened $face"
done
while read -r count file; do
    [ "$count" -gt 1 ] && fail "$file opened $count times"
done <"$WORK/counts"
[ "$failures" -eq 0 ] && echo "font files: each opened once"
exit $((failures > 0))
