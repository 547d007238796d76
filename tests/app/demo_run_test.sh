#!/usr/bin/env bash
# The real program in its demo, end to end under a virtual X server started here: a private
# session bus with a stand-in desktop portal (light first, then dark) and the accessibility bus,
# `pellora --demo`, and drive_program.py, which drives it from outside through the accessibility
# tree and xdotool and keeps the screenshots in OUT_DIR. Closing the main window then ends the
# program with exit code 0, the demo printer window with it.
# Usage: demo_run_test.sh PROGRAM SCREENSHOT_TOOL PORTAL_STANDIN CLI OUT_DIR
set -euo pipefail
program=$1 screenshot=$2 portal=$3 cli=$4 out=$5
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${DISPLAY_READY:-}" ]; then
  exec env DISPLAY_READY=1 xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
# shellcheck source=tests/app/session_bus.sh
source "$(dirname "$0")/session_bus.sh"
mkdir -p "$out"
rm -f "$out"/*.png "$out/tree.txt"

work=$(mktemp -d)
bus_pid=""
portal_pid=""
program_pid=""
demo_folder=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  for pid in $program_pid $portal_pid; do kill "$pid" 2>/dev/null || true; done
  # The session bus ends the accessibility bus launcher it started.
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  [ -n "$demo_folder" ] && rm -rf "$demo_folder"
  rm -rf "$work"
}
trap cleanup EXIT

# A private session bus with the stand-in portal on it, preferring light.
start_bus_and_portal 2

# The accessibility bus, started before the program so that the program finds it on the session
# bus and joins it (Qt 6.4 does not register its objects when given the address directly).
a11y_address=$(/usr/bin/python3 -c "import dbus; print(dbus.SessionBus().get_object(
  'org.a11y.Bus', '/org/a11y/bus').GetAddress(dbus_interface='org.a11y.Bus'))")
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb

# The file to add: one 100 × 150 mm page with a block and a bar.
pdf="$work/label.pdf"
printf '%s\n' '%PDF-1.4' \
  '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj' \
  '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj' \
  '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 283.46 425.2] /Contents 4 0 R >> endobj' \
  '4 0 obj << /Length 40 >> stream' \
  '0 g 40 265 200 80 re f 40 40 20 150 re f' \
  'endstream endobj' \
  'trailer << /Root 1 0 R >>' '%%EOF' >"$pdf"

export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
"$program" --demo >"$work/stdout" 2>"$work/stderr" &
program_pid=$!

status=0
AT_SPI_BUS_ADDRESS=$a11y_address /usr/bin/python3 "$here/drive_program.py" "$out" "$pdf" "$work/stderr" "$screenshot" "$cli" \
  "$work/portal-input" || status=$?
demo_folder=$(sed -n 's/.*printed labels are written to \(.*\)$/\1/p' "$work/stderr" | head -1)
if [ "$status" != 0 ]; then
  echo "FAIL: the run stopped (program's standard error below)"; cat "$work/stderr"; exit 1
fi

# The close caption button: the right end of the main window's title bar.
window=$(xdotool search --onlyvisible --name '^Pellora$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH - 23)) 16 click 1
for _ in $(seq 1 600); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
code=0
wait "$program_pid" || code=$?
program_pid=""
if [ "$code" != 0 ]; then
  echo "FAIL: exit code $code"; cat "$work/stderr"; exit 1
fi
if xdotool search --onlyvisible --name '^Demo printer$' >/dev/null 2>&1; then
  echo "FAIL: the demo printer window outlived the program"; exit 1
fi
echo "PASS: demo driven end to end, closed with exit code 0"
