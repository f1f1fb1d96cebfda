#!/usr/bin/env bash
# Drives the real window program on a private X server as a user would: types a Latin and a
# Japanese string, presses "作成" with preview on, copies the picture with Ctrl+C and reads the
# clipboard back, drags the picture out, saves from the preview's menu through the real file
# dialog, saves over that file (no, then yes, to the question), and checks the files; then,
# on a small screen at 144 dpi, that the preview opens on the screen. Skips (77) when Xvfb,
# xdotool or xclip is missing.
# Arguments: the solvina binary, the build folder.
set -u
build="$2"
maker="$build/solvina-maker"
for tool in Xvfb xdotool openbox pngcheck xclip python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skip: $tool is not installed"; exit 77; }
done
[ -x "$maker" ] || { echo "skip: $maker was not built"; exit 77; }

work=$(mktemp -d /tmp/solvina-xvfb-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  sleep 0.3
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# start_x NAME WxH: an X server with a screen of that size and a window manager, as DISPLAY.
# Xvfb picks a free display itself and writes its number once it takes clients, so that
# parallel runs never race for one; a loaded machine gets up to 30 s for that.
start_x() {
  Xvfb -displayfd 3 -screen 0 "$2x24" -nolisten tcp >"$work/$1-xvfb.log" 2>&1 3>"$work/$1-display" &
  pids+=($!)
  for _ in $(seq 1 300); do [ -s "$work/$1-display" ] && break; sleep 0.1; done
  [ -s "$work/$1-display" ] || { echo "FAIL: Xvfb did not start"; cat "$work/$1-xvfb.log"; exit 1; }
  export DISPLAY=":$(head -n 1 "$work/$1-display")"
  xdotool getdisplaygeometry >/dev/null 2>&1 || { echo "FAIL: Xvfb did not take clients on $DISPLAY"; cat "$work/$1-xvfb.log"; exit 1; }
  HOME="$work" openbox >"$work/$1-openbox.log" 2>&1 &
  pids+=($!)
  sleep 0.5
}

# start_maker [VAR=VALUE...]: the window program on DISPLAY, with these settings; maker_pid.
mkdir "$work/tmp" && mkdir -m 700 "$work/runtime"
start_maker() {
  env HOME="$work" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb LANG=C.UTF-8 "$@" \
    "$maker" >>"$work/maker.log" 2>&1 &
  maker_pid=$!
  pids+=($maker_pid)
}

start_x desktop 1280x1024
start_maker

# Bounded wait for a window whose title matches $1; prints its id.
wait_window() {
  local id=""
  for _ in $(seq 1 100); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

main=$(wait_window "ソルヴィナ風文字列メーカー") || { echo "FAIL: main window did not appear"; cat "$work/maker.log"; exit 1; }
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || xdotool windowfocus --sync "$main"
sleep 0.3

# Edit1 has the focus at start; type the string, then Tab to "作成" and press it.
xdotool type --delay 20 "Solvina "
xdotool type --delay 60 "文字列"
xdotool key Tab space

preview=$(wait_window "^プレビュー$") || { echo "FAIL: preview window did not appear"; cat "$work/maker.log"; exit 1; }
xdotool windowactivate --sync "$preview" >/dev/null 2>&1 || xdotool windowfocus --sync "$preview"
sleep 0.3

# Bounded wait until the active window is another one than those given (a dialog has opened).
wait_other_active() {
  for _ in $(seq 1 100); do
    local active
    active=$(xdotool getactivewindow 2>/dev/null)
    if [ -n "$active" ]; then
      local other=1 id
      for id in "$@"; do [ "$active" = "$id" ] && other=0; done
      [ "$other" = 1 ] && return 0
    fi
    sleep 0.1
  done
  return 1
}

# Ctrl+C: the clipboard offers the picture as image/png.
xdotool key ctrl+c
clip="$work/clip.png"
for _ in $(seq 1 50); do
  xclip -selection clipboard -t image/png -o >"$clip" 2>/dev/null && [ -s "$clip" ] && break
  sleep 0.1
done
[ -s "$clip" ] || { echo "FAIL: the clipboard holds no image/png"; cat "$work/maker.log"; exit 1; }
pngcheck -q "$clip" || { echo "FAIL: pngcheck refused the clipboard's PNG"; exit 1; }

# Drag the picture a little way: the drag's PNG file appears in the program's temporary folder;
# Escape ends the drag without a drop.
eval "$(xdotool getwindowgeometry --shell "$preview")"
xdotool mousemove $((X + 40)) $((Y + 50)) mousedown 1
for step in 1 2 3 4 5 6; do xdotool mousemove_relative -- 8 2; sleep 0.1; done
dragged=""
for _ in $(seq 1 50); do
  # xdotool may drop Japanese keys on a loaded machine, so only the Latin start is certain.
  dragged=$(find "$work/tmp" -name 'Solvina*.png' 2>/dev/null | head -n 1)
  [ -n "$dragged" ] && break
  sleep 0.1
done
xdotool key Escape
xdotool mouseup 1
[ -n "$dragged" ] || { echo "FAIL: dragging made no file named after the text 'Solvina…' (window at $X,$Y ${WIDTH}x$HEIGHT; $(xdotool getmouselocation))"; ls -R "$work/tmp"; cat "$work/maker.log"; exit 1; }
pngcheck -q "$dragged" || { echo "FAIL: pngcheck refused the dragged file"; exit 1; }
xdotool windowactivate --sync "$preview" >/dev/null 2>&1 || xdotool windowfocus --sync "$preview"
sleep 0.3

# ファイル(&F) → 保存(&S) of the active preview, up to the open file dialog.
open_save_dialog() {
  xdotool key alt+f
  sleep 0.3
  xdotool key s
  wait_other_active "$preview" || { echo "FAIL: the save dialog did not open"; cat "$work/maker.log"; exit 1; }
  sleep 0.3
}

# The file dialog: type the name and accept.
open_save_dialog
out="$work/saved"
xdotool type --delay 10 "$out"
xdotool key Return

for _ in $(seq 1 150); do [ -s "$out.png" ] && break; sleep 0.1; done
[ -s "$out.png" ] || { echo "FAIL: no file was saved"; cat "$work/maker.log"; exit 1; }
pngcheck -q "$out.png" || { echo "FAIL: pngcheck refused the file"; exit 1; }
# Colour type 6 (truecolour with alpha) is byte 25 of the file.
ctype=$(od -An -tu1 -j25 -N1 "$out.png" | tr -d ' ')
[ "$ctype" = "6" ] || { echo "FAIL: colour type $ctype, expected 6"; exit 1; }

# The clipboard and the dragged file hold the saved image: the same header and the same
# rows (the files may differ in their time stamps).
image_rows() { python3 "$(dirname "$0")/../support/png_rows.py" "$1" || echo "unreadable $1"; }
[ "$(image_rows "$clip")" = "$(image_rows "$out.png")" ] || { echo "FAIL: the clipboard's PNG is not the saved image"; exit 1; }
[ "$(image_rows "$dragged")" = "$(image_rows "$out.png")" ] || { echo "FAIL: the dragged file is not the saved image"; exit 1; }

# Saving again: the dialog offers the name chosen the first time and asks before it replaces
# the file. Return answers the question with its default, no, which keeps the file and the
# dialog; Return again and "y" (はい(&Y)) replace it.
wait_active() {
  for _ in $(seq 1 100); do
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
printf 'keep' >"$out.png"
xdotool windowactivate --sync "$preview" >/dev/null 2>&1 || xdotool windowfocus --sync "$preview"
sleep 0.3
open_save_dialog
dialog=$(xdotool getactivewindow)
xdotool key Return
wait_other_active "$dialog" "$preview" || { echo "FAIL: no question before replacing $out.png"; cat "$work/maker.log"; exit 1; }
sleep 0.3
xdotool key Return
wait_active "$dialog" || { echo "FAIL: the save dialog did not stay open after no"; cat "$work/maker.log"; exit 1; }
sleep 0.3
[ "$(cat "$out.png")" = "keep" ] || { echo "FAIL: the file was replaced although the answer was no"; exit 1; }
xdotool key Return
wait_other_active "$dialog" "$preview" || { echo "FAIL: no question the second time"; cat "$work/maker.log"; exit 1; }
sleep 0.3
xdotool key y
for _ in $(seq 1 150); do pngcheck -q "$out.png" >/dev/null 2>&1 && break; sleep 0.1; done
pngcheck -q "$out.png" || { echo "FAIL: the file was not replaced after yes"; cat "$work/maker.log"; exit 1; }

# "終了" ends the program: the focus is still on "作成", and the Tab order goes on with
# "変更", "終了".
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || xdotool windowfocus --sync "$main"
sleep 0.3
xdotool key Tab Tab space
for _ in $(seq 1 100); do kill -0 "$maker_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$maker_pid" 2>/dev/null; then
  echo "FAIL: 終了 did not end the program"
  exit 1
fi
wait "$maker_pid"
status=$?
[ "$status" = "0" ] || { echo "FAIL: the program ended with status $status"; tail -n 60 "$work/maker.log"; exit 1; }
leftover=$(find "$work/tmp" -mindepth 1 2>/dev/null | head -n 3)
[ -z "$leftover" ] || { echo "FAIL: the program left temporary files: $leftover"; exit 1; }

# A small screen at 144 dpi, where the preview's designed place, scaled, lies below the
# screen: the preview opens on it, frame and all (give or take the pixel that rounding between
# logical and device pixels may add).
start_x small 1366x768
start_maker QT_FONT_DPI=144
main=$(wait_window "ソルヴィナ風文字列メーカー") || { echo "FAIL: main window did not appear at 144 dpi"; cat "$work/maker.log"; exit 1; }
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || xdotool windowfocus --sync "$main"
sleep 0.3
xdotool type --delay 20 "Hi"
xdotool key Tab space
preview=$(wait_window "^プレビュー$") || { echo "FAIL: preview window did not appear at 144 dpi"; cat "$work/maker.log"; exit 1; }
sleep 0.5
read -r left top right bottom < <(python3 "$(dirname "$0")/../support/x_window_frame.py" "$preview")
if [ -z "$bottom" ] || [ "$left" -lt 0 ] || [ "$top" -lt 0 ] || [ "$right" -gt 1367 ] || [ "$bottom" -gt 769 ]; then
  echo "FAIL: at 144 dpi the preview's frame ($left, $top)-($right, $bottom) is not on the 1366 x 768 screen"
  exit 1
fi
echo "ok: the window program copied, dragged and saved $out.png, asked before it replaced it, and ended on 終了 leaving no temporary file; at 144 dpi on 1366 x 768 the preview opened at ($left, $top)-($right, $bottom)"
