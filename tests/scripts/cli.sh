#!/usr/bin/env bash
# The command-line tool on real files: every subcommand, its errors and exit codes, --help.
# Arguments: the solvina binary, the build folder. Exit 77 skips (a tool that is missing).
set -u
SOLVINA="$1"
BUILD="${2:-.}"
[ -x "$SOLVINA" ] || { echo "no solvina binary at $SOLVINA"; exit 77; }
command -v python3 >/dev/null || { echo "python3 is needed"; exit 77; }
CONVERT=/usr/bin/convert
[ -x "$CONVERT" ] || CONVERT=$(command -v convert-im6.q16 || true)
[ -n "$CONVERT" ] || { echo "ImageMagick convert is needed to compare pixels"; exit 77; }

source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
make_work cli

pixels() { "$CONVERT" "$1" -depth 8 rgba:- | sha1sum | cut -d' ' -f1; }
json_field() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$1" "$2"; }

# ---- --help on every subcommand -----------------------------------------------------------
for sub in "" render batch info recode; do
    expect_status 0 "$SOLVINA" $sub --help
    grep -qi "usage" "$WORK/out" || fail "--help of '$sub' shows no usage"
done

# ---- render ---------------------------------------------------------------------------------
expect_status 0 "$SOLVINA" render "Hello World" -o "$WORK/hello.png" --preview "$WORK/hello-preview.png"
[ -s "$WORK/hello.png" ] || fail "render wrote no file"
expect_status 0 "$SOLVINA" info --json "$WORK/hello.png"
cp "$WORK/out" "$WORK/hello.json"
[ "$(json_field "$WORK/hello.json" colorType)" = 6 ] || fail "render is not truecolour with alpha"
[ "$(json_field "$WORK/hello.json" alpha)" = True ] || fail "render has no alpha"
expect_status 0 "$SOLVINA" info --json "$WORK/hello-preview.png"
cp "$WORK/out" "$WORK/preview.json"
[ "$(json_field "$WORK/preview.json" colorType)" = 2 ] || fail "the preview is not truecolour without alpha"
[ "$(json_field "$WORK/hello.json" width)" = "$(json_field "$WORK/preview.json" width)" ] || fail "preview size differs"

# The same inputs give the same pixels; --portable, colour and size change them.
expect_status 0 "$SOLVINA" render "Hello World" -o "$WORK/hello2.png"
[ "$(pixels "$WORK/hello.png")" = "$(pixels "$WORK/hello2.png")" ] || fail "render is not repeatable"
expect_status 0 "$SOLVINA" render "Hello World" -o "$WORK/red.png" --color red --portable
[ "$(pixels "$WORK/hello.png")" != "$(pixels "$WORK/red.png")" ] || fail "--color red changed nothing"
expect_status 0 "$SOLVINA" render "Hello World" -o "$WORK/hex.png" --color '#FF0000' --portable
[ "$(pixels "$WORK/red.png")" = "$(pixels "$WORK/hex.png")" ] || fail "red and #FF0000 differ"
# A size box holding letters means 48, like the window's.
expect_status 0 "$SOLVINA" render "Hello World" -o "$WORK/letters.png" --size abc
[ "$(pixels "$WORK/hello.png")" = "$(pixels "$WORK/letters.png")" ] || fail "--size abc is not 48"
expect_status 0 "$SOLVINA" render "Hello World" -o "$WORK/dpi.png" --dpi 192 --size 24
[ "$(pixels "$WORK/hello.png")" = "$(pixels "$WORK/dpi.png")" ] || fail "24 pt at 192 dpi is not 48 pt at 96"
expect_status 0 "$SOLVINA" render "ソルヴィナ　文字列" -o "$WORK/jp.png" --size 20
# A negative size asks for the character cell: -48 pt at 96 dpi is 64 pixels high.
expect_status 0 "$SOLVINA" render "Ab" -o "$WORK/cell.png" --size -48
expect_status 0 "$SOLVINA" info --json "$WORK/cell.png"
[ "$(json_field "$WORK/out" height)" = 64 ] || fail "--size -48 is not a 64-pixel cell"
expect_status 0 "$SOLVINA" render "" -o "$WORK/empty.png"
expect_status 0 "$SOLVINA" info --json "$WORK/empty.png"
[ "$(json_field "$WORK/out" width)" = 20 ] || fail "the empty string is not 20 wide"

# Bad usage (2) and bad input (1), each told in one line, nothing written.
expect_status 2 "$SOLVINA" render "x" -o "$WORK/bad.png" --color chartreuse-ish
expect_one_line_error "bad colour"
expect_status 2 "$SOLVINA" render "x" -o "$WORK/bad.png" --color '#12345'
expect_status 2 "$SOLVINA" render "x"
expect_one_line_error "missing -o"
expect_status 2 "$SOLVINA" render "x" -o "$WORK/bad.png" --dpi 0
expect_status 1 "$SOLVINA" render "x" -o "$WORK/bad.png" --size 100000
expect_one_line_error "huge size"
expect_status 1 "$SOLVINA" render "x" -o "$WORK/no/such/dir.png"
expect_one_line_error "missing folder"
expect_status 1 "$SOLVINA" render "$(printf 'bad \xff text')" -o "$WORK/bad.png"
[ -e "$WORK/bad.png" ] && fail "a failed render left a file"

# ---- arguments: help only as asked, unknown options and subcommands named ---------------------
# Each row: the exit status, a pattern that stderr must match (one line; "" for none), the
# arguments. Only -h and --help ask for help; a text that starts with "-" goes after "--".
dash_rule='a TEXT or FILE that starts with "-" goes after "--"'
while IFS='|' read -r want pattern args; do
    eval "set -- $args"
    expect_status "$want" "$SOLVINA" "$@"
    if [ -n "$pattern" ]; then
        expect_one_line_error "solvina $args" "$pattern"
    else
        [ -s "$WORK/err" ] && fail "solvina $args: $(cat "$WORK/err")"
    fi
done <<EOF
2|^solvina render: unknown option "-hello" ($dash_rule)$|render -hello -o "$WORK/dash.png"
2|^solvina render: unknown option "-x" ($dash_rule)$|render -x -o "$WORK/dash.png"
2|^solvina render: unknown option "--frob"|render Ab -o "$WORK/dash.png" --frob
2|^solvina render: unknown option "--help=1"|render Ab -o "$WORK/dash.png" --help=1
2|^solvina render: unknown option "-ho"|render Ab -ho "$WORK/dash.png"
2|^solvina info: unknown option "-hx"|info -hx "$WORK/dash.png"
2|^solvina batch: unknown option "--json"|batch --json "$WORK/dash.txt" -d "$WORK/dash-dir"
2|^solvina: unknown option "-x" ($dash_rule)$|-x
2|^solvina: unknown subcommand "frobnicate" (one of render, batch, info, recode, serve)$|frobnicate
2|^solvina: unknown subcommand "-"|- render
2|--color: unknown colour ""|render Ab -o "$WORK/dash.png" --color=
2|--color: unknown colour ""|render Ab --color= -o "$WORK/dash.png"
2|--color: unknown colour "chartreuse-ish"|render Ab -o "$WORK/dash.png" --color chartreuse-ish
2|^solvina: --dpi: |render Ab -o "$WORK/dash.png" --dpi=
0||render "Hello World" -o "$WORK/size-empty-last.png" --size=
0||render "Hello World" --size= -o "$WORK/size-empty-first.png"
0||render -o "$WORK/dash.png" --size -48 -- -hello
0||render -o "$WORK/dash-x.png" -- -x
0||render -o"$WORK/dash-joined.png" -- --
EOF
[ -e "$WORK/dash.png" ] || fail "render -- -hello wrote no file"
for f in size-empty-last size-empty-first; do
    [ "$(pixels "$WORK/hello.png")" = "$(pixels "$WORK/$f.png")" ] || fail "an empty --size (as $f) is not the size 48"
done
# Alone, the tool shows its usage as an error; every help shows where such a text goes.
expect_status 2 "$SOLVINA"
grep -q "^Usage: solvina" "$WORK/err" || fail "solvina alone shows no usage: $(head -c 300 "$WORK/err")"
[ -s "$WORK/out" ] && fail "solvina alone wrote to standard output"
for sub in "" render batch info recode; do
    # shellcheck disable=SC2086
    expect_status 0 "$SOLVINA" $sub --help
    grep -qF -- "-- -hello" "$WORK/out" || fail "--help of '$sub' does not show --"
done
expect_status 0 "$SOLVINA" render -h
grep -q "^Usage: solvina render" "$WORK/out" || fail "render -h shows no usage"
man_page="$(dirname "${BASH_SOURCE[0]}")/../../data/man/solvina.1"
grep -qF -- '\-\- ' "$man_page" || fail "the man page does not show --"
# The window program answers --help without a window (no display here), and refuses the
# arguments that Qt does not take as its own before it shows one.
if [ -x "$BUILD/solvina-maker" ]; then
    for h in --help -h; do
        expect_status 0 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$BUILD/solvina-maker" $h
        grep -q "^Usage: solvina-maker" "$WORK/out" || fail "solvina-maker $h shows no usage: $(cat "$WORK/out" "$WORK/err")"
    done
    for arg in -hello -x --helpme file.txt; do
        expect_status 2 timeout 30 env HOME="$WORK" QT_QPA_PLATFORM=offscreen "$BUILD/solvina-maker" -platform offscreen "$arg"
        expect_one_line_error "solvina-maker $arg" "^solvina-maker: unknown argument \"$arg\""
    done
fi

# ---- batch ------------------------------------------------------------------------------------
# Lines 4, 7 and 8 are not UTF-8 (a cut sequence, an overlong form, a surrogate).
printf 'first line\n\nthird ライン\nbad \xc3\n  \nsixth\r\nover\xc0\xaflong\nsur\xed\xa0\x80rogate\n' >"$WORK/list.txt"
expect_status 1 "$SOLVINA" batch "$WORK/list.txt" -d "$WORK/out-dir" -j 3
for n in 4 7 8; do grep -q "line $n:" "$WORK/err" || fail "batch does not name the bad line $n: $(cat "$WORK/err")"; done
[ "$(wc -l <"$WORK/err")" -eq 3 ] || fail "batch reports more than the three bad lines: $(cat "$WORK/err")"
for n in 0001 0003 0005 0006; do [ -s "$WORK/out-dir/$n.png" ] || fail "batch did not write $n.png"; done
for n in 0002 0004 0007 0008; do [ -e "$WORK/out-dir/$n.png" ] && fail "batch wrote $n.png"; done
# The workers give what render gives.
expect_status 0 "$SOLVINA" render "sixth" -o "$WORK/sixth.png"
[ "$(pixels "$WORK/sixth.png")" = "$(pixels "$WORK/out-dir/0006.png")" ] || fail "batch differs from render"
printf 'a\nb\nc\nd\ne\nf\ng\nh\n' >"$WORK/good.txt"
expect_status 0 "$SOLVINA" batch "$WORK/good.txt" -d "$WORK/good-dir" -j 4 --preview --size 12
[ "$(ls "$WORK/good-dir" | wc -l)" -eq 16 ] || fail "batch --preview did not write 16 files"
# The progress bar goes to a terminal only.
grep -q '\[#' "$WORK/err" && fail "batch drew a progress bar into a file"
if command -v script >/dev/null; then
    script -qec "'$SOLVINA' batch '$WORK/good.txt' -d '$WORK/tty-dir' -j 2" /dev/null >"$WORK/tty.txt" 2>&1
    grep -q '\[#*\] 8/8' "$WORK/tty.txt" || fail "batch on a terminal shows no progress bar"
fi
expect_status 2 "$SOLVINA" batch "$WORK/good.txt"
expect_status 2 "$SOLVINA" batch "$WORK/missing.txt" -d "$WORK/x"

# ---- info ---------------------------------------------------------------------------------------
expect_status 0 "$SOLVINA" info "$WORK/hello.png"
for word in size "bit count" "colour type" interlace alpha gamma time comment pHYs sBIT background transparent chunks IHDR IDAT IEND; do
    grep -q "$word" "$WORK/out" || fail "info shows no '$word'"
done
[ "$(wc -l <"$WORK/out")" -le 24 ] || fail "info does not fit one screen"
python3 -m json.tool "$WORK/hello.json" >/dev/null || fail "info --json is not valid JSON"
cp "$WORK/hello.png" "$WORK/名前 \"q\".png"
expect_status 0 "$SOLVINA" info --json "$WORK/名前 \"q\".png"
[ "$(json_field "$WORK/out" file)" = "$WORK/名前 \"q\".png" ] || fail "info --json garbles a UTF-8 file name"

# Files written here by hand: a palette with partial tRNS, a comment that needs escaping, a
# 16-bit grey image with pHYs and sBIT, and a file that is not a PNG.
python3 - "$WORK" <<'PY'
import struct, sys, zlib
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
ADAM7 = [(0, 8, 0, 8), (4, 8, 0, 8), (0, 4, 4, 8), (2, 4, 0, 4), (0, 2, 2, 4), (1, 2, 0, 2), (0, 1, 1, 2)]
def png(path, w, h, depth, ctype, rows, extra=b"", interlace=0):
    if interlace:  # whole bytes per pixel only
        bpp = len(rows[0]) // w
        raw = b""
        for x0, dx, y0, dy in ADAM7:
            for y in range(y0, h, dy):
                if x0 < w:
                    raw += b"\0" + b"".join(rows[y][x * bpp:(x + 1) * bpp] for x in range(x0, w, dx))
    else:
        raw = b"".join(b"\0" + r for r in rows)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace))
    data += extra + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)
d = sys.argv[1]
plte = chunk(b"PLTE", bytes([255,0,0, 0,255,0, 0,0,255, 255,255,255]))
trns = chunk(b"tRNS", bytes([255, 128, 0, 40]))
comment = chunk(b"tEXt", b"Comment\0say \"hi\"\\\n\ttab \xe9t\xe9 \x01")
png(d + "/palette.png", 5, 3, 8, 3, [bytes([0,1,2,3,1]), bytes([3,2,1,0,0]), bytes([1,1,2,2,3])], plte + trns + comment)
phys = chunk(b"pHYs", struct.pack(">IIB", 3779, 3779, 1))
sbit = chunk(b"sBIT", bytes([12]))
png(d + "/grey16.png", 4, 2, 16, 0, [struct.pack(">4H", 0, 1000, 40000, 65535), struct.pack(">4H", 256, 512, 768, 1024)], phys + sbit)
png(d + "/rgba.png", 3, 2, 8, 6, [bytes([1,2,3,0, 4,5,6,128, 7,8,9,255]), bytes([255,0,0,255, 0,255,0,10, 0,0,255,200])],
    chunk(b"sBIT", bytes([5, 6, 5, 8])) + chunk(b"bKGD", struct.pack(">3H", 10, 20, 30)), interlace=1)
# Colour keys: one transparent palette entry, a truecolour tRNS, a grey tRNS; and 2-bit grey.
png(d + "/palkey.png", 4, 2, 4, 3, [bytes([0x01, 0x23]), bytes([0x32, 0x10])], plte + chunk(b"tRNS", bytes([255, 0])))
png(d + "/pal4alpha.png", 4, 2, 4, 3, [bytes([0x01, 0x23]), bytes([0x32, 0x10])], plte + chunk(b"tRNS", bytes([255, 128])))
png(d + "/rgbkey.png", 2, 2, 8, 2, [bytes([1,2,3, 9,9,9]), bytes([9,9,9, 200,100,50])], chunk(b"tRNS", struct.pack(">3H", 9, 9, 9)))
png(d + "/greykey.png", 3, 1, 8, 0, [bytes([0, 77, 255])], chunk(b"tRNS", struct.pack(">H", 77)))
png(d + "/grey2.png", 4, 1, 2, 0, [bytes([0b00011011])])
open(d + "/not.png", "wb").write(b"GIF89a this is not a png")
PY
expect_status 0 "$SOLVINA" info --json "$WORK/palette.png"
cp "$WORK/out" "$WORK/palette.json"
python3 -m json.tool "$WORK/palette.json" >/dev/null || fail "info --json of a tricky comment is not valid JSON"
[ "$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['comment'] == 'say \"hi\"\\\\\n\ttab \u00e9t\u00e9 \x01')" "$WORK/palette.json")" = True ] \
    || fail "the comment did not survive JSON escaping"
expect_status 0 "$SOLVINA" info "$WORK/palette.png"
[ "$(wc -l <"$WORK/out")" -le 24 ] || fail "info breaks the comment over lines"
expect_status 0 "$SOLVINA" info --json "$WORK/grey16.png"
cp "$WORK/out" "$WORK/grey16.json"
python3 - "$WORK/grey16.json" <<'PY' || fail "info of the 16-bit grey file"
import json, sys
j = json.load(open(sys.argv[1]))
assert j["bitCount"] == 16 and j["bitDepth"] == 16 and j["colorType"] == 0, j
assert j["pHYs"] == {"x": 3779, "y": 3779, "unit": 1}, j["pHYs"]
assert j["sBIT"] == [], j["sBIT"]  # the decoder skips the sBIT of a grey image
assert [c["type"] for c in j["chunks"]] == ["IHDR", "pHYs", "sBIT", "IDAT", "IEND"], j["chunks"]
PY
expect_status 1 "$SOLVINA" info "$WORK/not.png"
expect_one_line_error "info of a file that is not a PNG"
expect_status 1 "$SOLVINA" info "$WORK/missing.png"
# A palette image whose PLTE holds no whole entry (length 0 or 2) ends its load with no image:
# a read error for info and recode alike, and no file written.
python3 - "$WORK" <<'PY'
import struct, sys, zlib
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
for n in (0, 2):
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 3, 0, 0, 0)) + chunk(b"PLTE", bytes(n))
    data += chunk(b"IDAT", zlib.compress(bytes(6))) + chunk(b"IEND", b"")
    open("%s/plte%d.png" % (sys.argv[1], n), "wb").write(data)
PY
for n in 0 2; do
    for cmd in info recode; do
        if [ $cmd = info ]; then args=("$WORK/plte$n.png"); else args=("$WORK/plte$n.png" "$WORK/plte$n-re.png"); fi
        expect_status 1 "$SOLVINA" $cmd "${args[@]}"
        expect_one_line_error "$cmd of a PLTE of $n bytes" "^solvina $cmd: Read Image (PNG): Read Error\.$"
        [ -s "$WORK/out" ] && fail "$cmd of a PLTE of $n bytes reported: $(head -c 200 "$WORK/out")"
    done
    [ -e "$WORK/plte$n-re.png" ] && fail "recode of a PLTE of $n bytes wrote a file"
done

# ---- recode ---------------------------------------------------------------------------------------
for f in hello palette pal4alpha rgba jp palkey rgbkey greykey grey2; do
    for opts in "" "--interlace --filter 0 --level 9" "--filter 5 --level 0"; do
        expect_status 0 "$SOLVINA" recode "$WORK/$f.png" "$WORK/$f-re.png" $opts
        [ "$(pixels "$WORK/$f.png")" = "$(pixels "$WORK/$f-re.png")" ] || fail "recode $opts of $f changed pixels"
    done
done
expect_status 0 "$SOLVINA" recode "$WORK/rgba.png" "$WORK/rgba-re.png"
expect_status 0 "$SOLVINA" info --json "$WORK/rgba-re.png"
[ "$(json_field "$WORK/out" interlace)" = True ] || fail "recode dropped the loaded interlace"
[ "$(json_field "$WORK/out" sBIT)" = "[5, 6, 5, 8]" ] || fail "recode dropped the loaded sBIT"
[ "$(json_field "$WORK/out" background)" = "#0A141E" ] || fail "recode dropped the loaded bKGD"
[ "$(json_field "$WORK/out" time)" = None ] || fail "recode gave a file without tIME a time"
expect_status 0 "$SOLVINA" info "$WORK/rgba.png"
grep -q "sBIT  *5, 6, 5, 8" "$WORK/out" || fail "info shows no sBIT 5, 6, 5, 8"
grep -q "background  *#0A141E" "$WORK/out" || fail "info shows no background #0A141E"
expect_status 0 "$SOLVINA" recode "$WORK/hello.png" "$WORK/hello-re.png"
expect_status 0 "$SOLVINA" info --json "$WORK/hello-re.png"
[ "$(json_field "$WORK/out" time)" = "$(json_field "$WORK/hello.json" time)" ] || fail "recode did not keep the loaded time"
expect_status 0 "$SOLVINA" recode "$WORK/palette.png" "$WORK/palette-re.png"
expect_status 0 "$SOLVINA" info --json "$WORK/palette-re.png"
[ "$(json_field "$WORK/out" colorType)" = 6 ] || fail "a palette with partial alpha was not widened to 32 bits"
[ "$(json_field "$WORK/out" comment)" = "$(json_field "$WORK/palette.json" comment)" ] || fail "recode lost the comment"
# 16 bits come out at 8 by the high byte (ImageMagick would round, so the rows are read here).
expect_status 0 "$SOLVINA" recode "$WORK/grey16.png" "$WORK/grey16-re.png"
python3 - "$WORK/grey16-re.png" <<'PY' || fail "16-bit grey did not come out at 8 bits by the high byte"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
pos, idat, ihdr = 8, b"", None
while pos < len(data):
    n, t = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if t == b"IHDR": ihdr = struct.unpack(">IIBBBBB", body)
    if t == b"IDAT": idat += body
    pos += 12 + n
assert ihdr == (4, 2, 8, 0, 0, 0, 0), ihdr
raw = zlib.decompress(idat)
rows = [raw[i * 5:(i + 1) * 5] for i in range(2)]
assert all(r[0] == 0 for r in rows), rows  # filter None
assert [list(r[1:]) for r in rows] == [[0, 3, 156, 255], [1, 2, 3, 4]], rows
PY
expect_status 0 "$SOLVINA" recode "$WORK/hello.png" "$WORK/hello-grey.png" --grey
expect_status 0 "$SOLVINA" info --json "$WORK/hello-grey.png"
[ "$(json_field "$WORK/out" colorType)" = 4 ] || fail "--grey did not give grey with alpha"
expect_status 2 "$SOLVINA" recode "$WORK/hello.png" "$WORK/x.png" --filter 6
expect_status 2 "$SOLVINA" recode "$WORK/hello.png" "$WORK/x.png" --level 10
expect_status 1 "$SOLVINA" recode "$WORK/not.png" "$WORK/x.png"
expect_one_line_error "recode of a file that is not a PNG"
[ -e "$WORK/x.png" ] && fail "a failed recode left a file"

# ---- control characters in the text ------------------------------------------------------
# One line break at the end is dropped; any other control character is refused (exit 2).
expect_status 0 "$SOLVINA" render "Hello" -o "$WORK/hello-plain.png"
for text in $'Hello\n' $'Hello\r\n'; do
    expect_status 0 "$SOLVINA" render "$text" -o "$WORK/hello-lf.png"
    [ "$(pixels "$WORK/hello-plain.png")" = "$(pixels "$WORK/hello-lf.png")" ] || fail "a final line break reached the image"
done
for text in $'Hel\tlo' $'Hello\n\n' $'a\nb' $'a\x7fb' $'a\xc2\x85b' $'\x1b[31m'; do
    expect_status 2 "$SOLVINA" render "$text" -o "$WORK/ctl.png"
    expect_one_line_error "a control character"
    grep -q "control character" "$WORK/err" || fail "no reason given for a control character: $(cat "$WORK/err")"
done
[ -e "$WORK/ctl.png" ] && fail "a text with control characters was rendered"
# batch: per line, a CR before the LF dropped.
printf 'tab\there\nfine\r\nesc\033\n' >"$WORK/ctl.txt"
expect_status 1 "$SOLVINA" batch "$WORK/ctl.txt" -d "$WORK/ctl-dir"
for n in 1 3; do grep -q "line $n: the text holds a control character" "$WORK/err" || fail "batch took the control character of line $n: $(cat "$WORK/err")"; done
[ -s "$WORK/ctl-dir/0002.png" ] && [ "$(ls "$WORK/ctl-dir" | wc -l)" -eq 1 ] || fail "batch did not write line 2 alone"

# ---- lists from pipes, endless lines, lists that cannot be read ---------------------------------
printf 'alpha\nbeta\ngamma\n' >"$WORK/abc.txt"
batch_from() {  # batch_from NAME LIST...: the list given as LIST, three images expected
    local name=$1; shift
    expect_status 0 "$@" -d "$WORK/$name"
    [ "$(ls "$WORK/$name" 2>/dev/null | wc -l)" -eq 3 ] || fail "batch from $name wrote $(ls "$WORK/$name" 2>/dev/null | wc -l) of 3 images"
}
batch_from pipe-sub "$SOLVINA" batch <(printf 'alpha\nbeta\ngamma\n')
batch_from pipe-dash "$SOLVINA" batch - < <(printf 'alpha\nbeta\ngamma\n')
batch_from pipe-stdin "$SOLVINA" batch /dev/stdin < <(printf 'alpha\nbeta\ngamma\n')
batch_from file-dash "$SOLVINA" batch - <"$WORK/abc.txt"
# Standard input already read from: the list is what is left of it.
printf 'skipped\nalpha\nbeta\ngamma\n' >"$WORK/rest.txt"
{ read -r _; batch_from rest-of-stdin "$SOLVINA" batch -; } <"$WORK/rest.txt"
[ "$(pixels "$WORK/rest-of-stdin/0001.png")" = "$(pixels "$WORK/file-dash/0001.png")" ] || fail "batch - reread what was read before it"
mkfifo "$WORK/fifo"
cat "$WORK/abc.txt" >"$WORK/fifo" &
batch_from named-pipe "$SOLVINA" batch "$WORK/fifo"
wait
[ "$(pixels "$WORK/pipe-dash/0002.png")" = "$(pixels "$WORK/file-dash/0002.png")" ] || fail "a piped list renders differently"
# A line past 64 KiB is an error on that line; the lines around it are made.
{ printf 'first\n'; head -c 100000 /dev/zero | tr '\0' x; printf '\nthird\n'; } >"$WORK/long.txt"
expect_status 1 "$SOLVINA" batch "$WORK/long.txt" -d "$WORK/long-dir"
grep -q "line 2: the line is longer than 65536 bytes" "$WORK/err" || fail "the long line is not reported: $(head -c 300 "$WORK/err")"
expect_one_line_error "a long line"
[ -s "$WORK/long-dir/0001.png" ] && [ -s "$WORK/long-dir/0003.png" ] || fail "the lines around a long line were not made"
# At the bound: a line of exactly 64 KiB is a text; one byte more is too long.
{ head -c 65536 /dev/zero | tr '\0' x; printf '\n'; head -c 65537 /dev/zero | tr '\0' x; printf '\n'; } >"$WORK/bound.txt"
expect_status 1 "$SOLVINA" batch "$WORK/bound.txt" -d "$WORK/bound-dir" --size 1
[ -s "$WORK/bound-dir/0001.png" ] || fail "a line of exactly 65536 bytes was not made: $(head -c 300 "$WORK/err")"
grep -q "line 2: the line is longer than 65536 bytes" "$WORK/err" || fail "a line of 65537 bytes is not refused: $(head -c 300 "$WORK/err")"
# A list that fails to read on is an error, not an empty list.
expect_status 1 "$SOLVINA" batch /proc/self/mem -d "$WORK/mem-dir"
grep -q 'Cannot read file "/proc/self/mem". Input/output error' "$WORK/err" || fail "a read error of the list is not told: $(cat "$WORK/err")"

# ---- inputs that cannot seek, for info and recode -----------------------------------------------
expect_status 0 "$SOLVINA" info --json "$WORK/hello.png"
cp "$WORK/out" "$WORK/hello-file.json"
expect_status 0 "$SOLVINA" info --json - <"$WORK/hello.png"
sed 's|"file": "-"|"file": "'"$WORK/hello.png"'"|' "$WORK/out" | cmp -s - "$WORK/hello-file.json" || fail "info - differs from info FILE"
expect_status 0 "$SOLVINA" info --json /dev/stdin < <(cat "$WORK/hello.png")
[ "$(json_field "$WORK/out" width)" = "$(json_field "$WORK/hello-file.json" width)" ] || fail "info of a pipe: $(cat "$WORK/err")"
[ "$(json_field "$WORK/out" problem)" = None ] || fail "info of a pipe cannot walk its chunks"
expect_status 0 "$SOLVINA" recode - "$WORK/piped-re.png" < <(cat "$WORK/hello.png")
[ "$(pixels "$WORK/hello.png")" = "$(pixels "$WORK/piped-re.png")" ] || fail "recode of a pipe changed pixels"

# ---- a header's claim costs address space, not memory -----------------------------------------
# 26000 x 26000 RGBA (2.7 GB of bitmaps) with the data of three rows: info and recode fail on
# the missing rows, and with the tool's allocator settings the claim stays in mappings that
# nothing touches: each run's peak resident memory stays under 50 MiB. A sanitizer build has an
# allocator and shadow memory of its own, so there only the failures are checked.
sanitized=$(ldd "$SOLVINA" 2>/dev/null | grep -c 'lib[a-z]*san\.so')
python3 - "$SOLVINA" "$WORK" "$sanitized" <<'PY' || fail "a header's claim cost resident memory"
import resource, struct, subprocess, sys, zlib
solvina, work, sanitized = sys.argv[1], sys.argv[2], sys.argv[3] != "0"
side = 26000
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + bytes((x * 7 + y) & 255 for x in range(4 * side)) for y in range(3))
name = work + "/claim.png"
open(name, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
                        + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
bad = []
for args in (["info", name], ["recode", name, work + "/claim-re.png"]):
    p = subprocess.run([solvina] + args, capture_output=True, text=True)
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss  # the largest child so far
    if p.returncode != 1 or "Read Error" not in p.stderr:
        bad.append("%s of the claim: exit %d, %r" % (args[0], p.returncode, p.stderr))
    if not sanitized and peak > 50 * 1024:
        bad.append("%s of the claim: peak resident memory %d KiB" % (args[0], peak))
for b in bad: print("FAIL:", b)
sys.exit(1 if bad else 0)
PY

# ---- the programs under a file size limit and with a closed standard output -----------------
# Run from python so that the child starts with the default action of every signal, as a
# program started from a terminal does, whatever the caller ignores.
python3 - "$SOLVINA" "$BUILD/solvina-maker" "$WORK" <<'PY' || fail "the file size limit or a closed pipe"
import os, resource, struct, subprocess, sys, time, zlib
solvina, maker, work = sys.argv[1:4]
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
w = h = 200  # noise does not compress: about 160 KB
raw = b"".join(b"\0" + os.urandom(w * 4) for _ in range(h))
open(work + "/noise.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                                      + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
limit = 8 * 1024
def limited(): resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
bad = []
os.mkdir(work + "/limit")
old = work + "/limit/old.png"
open(old, "wb").write(b"old")
for args, target in ((["recode", work + "/noise.png", old], old),
                     (["render", "Hello World", "--size", "200", "-o", work + "/limit/new.png"], work + "/limit/new.png")):
    p = subprocess.run([solvina] + args, preexec_fn=limited, capture_output=True, text=True)
    want = 'Cannot write file "%s". File too large.' % target
    if p.returncode != 1 or want not in p.stderr or p.stderr.count("\n") != 1:
        bad.append("%s under a size limit: exit %d, %r" % (args[0], p.returncode, p.stderr))
if open(old, "rb").read() != b"old": bad.append("the old file was changed")
if sorted(os.listdir(work + "/limit")) != ["old.png"]: bad.append("left behind: %s" % os.listdir(work + "/limit"))
# Standard output closed at the other end: one line, exit 1.
r, wfd = os.pipe()
os.close(r)
p = subprocess.run([solvina, "info", work + "/hello.png"], stdout=wfd, stderr=subprocess.PIPE, text=True)
os.close(wfd)
if p.returncode != 1 or "Cannot write to standard output. Broken pipe." not in p.stderr or p.stderr.count("\n") != 1:
    bad.append("info into a closed pipe: exit %d, %r" % (p.returncode, p.stderr))
# The window program ignores both signals from its start.
if os.access(maker, os.X_OK):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=work)
    m = subprocess.Popen([maker], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wanted = (1 << (13 - 1)) | (1 << (25 - 1))  # SIGPIPE, SIGXFSZ
    ignored = 0
    for _ in range(200):
        try:
            for line in open("/proc/%d/status" % m.pid):
                if line.startswith("SigIgn:"): ignored = int(line.split()[1], 16)
        except OSError:
            break
        if ignored & wanted == wanted or m.poll() is not None: break
        time.sleep(0.1)
    m.kill()
    m.wait()
    if ignored & wanted != wanted: bad.append("solvina-maker does not ignore SIGPIPE and SIGXFSZ (SigIgn %x)" % ignored)
for b in bad: print("FAIL:", b)
sys.exit(1 if bad else 0)
PY

# ---- the font libraries: mapped only by the commands that draw --------------------------------
# A tool built to open them on first use (the build's default) has none of them as a needed
# library; the loader's own trace shows which it maps for each command.
if grep -qiE '^SOLVINA_CLI_LOAD_FONTS:BOOL=(on|1|true|yes)$' "$BUILD/CMakeCache.txt" 2>/dev/null; then
    font_libs='lib(freetype|harfbuzz|fribidi|fontconfig)\.so'
    if command -v readelf >/dev/null; then
        readelf -d "$SOLVINA" | grep -E "NEEDED.*$font_libs" && fail "the tool still needs the font libraries at start-up"
    fi
    # mapped COMMAND...: the font libraries the command mapped, sorted, one line.
    mapped() {
        rm -f "$WORK"/ld.*
        LD_DEBUG=files LD_DEBUG_OUTPUT="$WORK/ld" "$@" >"$WORK/out" 2>"$WORK/err"
        cat "$WORK"/ld.* 2>/dev/null | grep -oE "file=[^ ]*$font_libs[^ ]*" | sed 's|.*/||; s|file=||' | sort -u | tr '\n' ' '
    }
    [ -n "$(mapped "$SOLVINA" render "Ab" -o "$WORK/traced.png")" ] || fail "LD_DEBUG shows no font library even for render"
    for args in "--version" "--help" "info $WORK/hello.png" "info --json $WORK/hello.png" \
                "recode $WORK/hello.png $WORK/traced-re.png" "frobnicate" "render"; do
        # shellcheck disable=SC2086
        got=$(mapped "$SOLVINA" $args)
        [ -z "$got" ] || fail "solvina $args maps font libraries: $got"
    done
    [ "$(mapped "$SOLVINA" render "Ab" -o "$WORK/traced.png")" = "libfreetype.so.6 libharfbuzz.so.0 " ] \
        || fail "render of Latin text maps other font libraries than FreeType and HarfBuzz: $(mapped "$SOLVINA" render "Ab" -o "$WORK/traced.png")"
    expect_status 0 "$SOLVINA" render "Ab" -o "$WORK/ab.png"
    [ "$(pixels "$WORK/traced.png")" = "$(pixels "$WORK/ab.png")" ] || fail "the traced render drew otherwise"
    # U+0531 (Armenian) is in none of the program's faces: fontconfig is opened for it.
    mapped "$SOLVINA" render "Ab Ա" -o "$WORK/traced-fallback.png" | grep -q "libfontconfig.so.1" \
        || fail "a character outside the table's faces did not open fontconfig"
    # FriBidi is opened for a line that may run right to left, and only then.
    mapped "$SOLVINA" render "ソルヴィナ Привет" -o "$WORK/traced-ja.png" | grep -q "libfribidi" \
        && fail "a line without a right-to-left character opened FriBidi"
    mapped "$SOLVINA" render "Ab שלום" -o "$WORK/traced-he.png" | grep -q "libfribidi.so.0" \
        || fail "a Hebrew line did not open FriBidi"

    # A library that cannot be opened, or that lacks a function, ends the command in one line.
    mkdir "$WORK/libs"
    : >"$WORK/libs/libfreetype.so.6"
    LD_LIBRARY_PATH="$WORK/libs" expect_status 1 "$SOLVINA" render "Ab" -o "$WORK/nolib.png"
    expect_one_line_error "an empty FreeType" 'solvina render: Cannot open file "libfreetype.so.6". '
    rm "$WORK/libs/libfreetype.so.6"
    zlib=$(ldd "$SOLVINA" | awk '/libz\.so/ {print $3}')
    cp "$zlib" "$WORK/libs/libharfbuzz.so.0"
    LD_LIBRARY_PATH="$WORK/libs" expect_status 1 "$SOLVINA" render "Ab" -o "$WORK/nolib.png"
    expect_one_line_error "a HarfBuzz without its functions" 'Cannot open file "libharfbuzz.so.0". Undefined symbol: hb_'
    [ -e "$WORK/nolib.png" ] && fail "a render without its font libraries left a file"
    LD_LIBRARY_PATH="$WORK/libs" expect_status 0 "$SOLVINA" info "$WORK/hello.png"
fi

finish command-line
