#!/usr/bin/env bash
# Drives pellora_pages_window in a real X window (Xvfb) from outside, as a user would: add a PDF
# through the file dialog, search, choose the virtual printer, print two copies; then checks that
# the virtual printer printed the pages' dots, twice. Controls are found by their accessible
# names, which the program lists with their screen positions in controls.txt.
# Usage: drive_pages_window.sh PROGRAM OUT_FOLDER
set -euo pipefail
program=$1
out=$2
if [ -z "${DISPLAY:-}" ] || [ -z "${PAGES_WINDOW_UNDER_XVFB:-}" ]; then
  export PAGES_WINDOW_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
rm -rf "$out"
mkdir -p "$out"
export QT_QPA_PLATFORM=xcb

# The program writes the one-page PDF to add, label.pdf, before it shows its window.
pdf="$out/label.pdf"

"$program" "$out" >"$out/program.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

fail() { echo "FAILED: $*"; cat "$out/state.txt" 2>/dev/null || true; exit 1; }
# Waits until state.txt matches a pattern: up to 60 s, or the seconds given second.
wait_for() {
  for _ in $(seq $((${2:-60} * 10))); do
    if grep -qE "$1" "$out/state.txt" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  fail "waiting for $1"
}
# Clicks the visible control with this accessible name, once it is enabled.
click() {
  for _ in $(seq 300); do
    line=$(awk -F'\t' -v name="$1" '$1 == name && $4 == 1 { print $2, $3; exit }' "$out/controls.txt" 2>/dev/null || true)
    if [ -n "$line" ]; then
      # shellcheck disable=SC2086
      xdotool mousemove $line click 1
      return 0
    fi
    sleep 0.1
  done
  fail "no enabled control named $1"
}

wait_for "pages=0"
window=$(xdotool search --sync --name "^Pellora pages$" | head -1)
xdotool windowfocus --sync "$window" || true

# Add the PDF through the file dialog: type its path and press Enter.
click "Add files"
dialog=$(xdotool search --sync --name "^Add files$" | head -1)
xdotool windowfocus --sync "$dialog" || true
sleep 0.5
xdotool type --delay 5 "$pdf"
xdotool key Return
wait_for "pages=1 "

# Search on the Printer page and choose the printer found.
click "Go to Printer"
wait_for "page=1"
click "Search"
wait_for "found=1 "
name=$(awk -F'\t' '$1 ~ /^ITPP130B/ { print $1; exit }' "$out/controls.txt")
[ -n "$name" ] || fail "the printer's card is not listed"
click "$name"

# Two copies, then print.
click "Go to Print"
wait_for "page=0"
click "Copies"
xdotool key ctrl+a
xdotool type "2"
xdotool key Tab
wait_for "copies=2 "
click "Print 2 labels"
# The virtual Low Energy printer takes its paced writes in real time: slow under sanitizers.
wait_for "printing=0 printed=2 match=1" 240
echo "Printed 2 labels matching the pages; pictures in $out"
