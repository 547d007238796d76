#!/usr/bin/env bash
# The real program end to end under a virtual X server, started here: the window shows with its
# title, the theme follows a stand-in desktop portal on a private D-Bus bus (a screenshot of
# each theme is kept), and pressing the close button ends the program with exit code 0.
# Usage: program_test.sh PROGRAM SCREENSHOT_TOOL PORTAL_STANDIN OUT_DIR
set -euo pipefail
program=$1 screenshot=$2 portal=$3 out=$4
mkdir -p "$out"

if [ -z "${DISPLAY_READY:-}" ]; then
  exec env DISPLAY_READY=1 xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
# shellcheck source=tests/app/session_bus.sh
source "$(dirname "$0")/session_bus.sh"

work=$(mktemp -d)
bus_pid=""
portal_pid=""
program_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  for pid in $program_pid $portal_pid $bus_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A private session bus with the stand-in portal on it, preferring dark.
start_bus_and_portal 1

export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
"$program" >"$work/stdout" 2>"$work/stderr" &
program_pid=$!

window=""
for _ in $(seq 1 200); do
  window=$(xdotool search --onlyvisible --name '^Pellora$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.05
done
if [ -z "$window" ]; then
  echo "FAIL: no visible window titled Pellora"; cat "$work/stderr"; exit 1
fi
title=$(xdotool getwindowname "$window")
[ "$title" = "Pellora" ] || { echo "FAIL: title is '$title'"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window $WINDOW at $X,$Y size ${WIDTH}x$HEIGHT"
[ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 720 ] || { echo "FAIL: size ${WIDTH}x$HEIGHT"; exit 1; }

# Each theme is checked on its picture: the page is dark (mean lightness under 100) with the
# portal preferring dark, and light (over 170) once it prefers light.
shoot_until() {
  local file=$1 test=$2 lightness=""
  for _ in $(seq 1 50); do
    lightness=$("$screenshot" "$file" "$window" | sed -n 's/^lightness //p')
    if [ -n "$lightness" ] && eval "[ $lightness $test ]"; then
      echo "$file: lightness $lightness"; return 0
    fi
    sleep 0.1
  done
  echo "FAIL: $file: lightness $lightness, wanted $test"; exit 1
}
shoot_until "$out/pellora-dark.png" "-lt 100"
echo 2 >&3
shoot_until "$out/pellora-light.png" "-gt 170"
echo "screenshots: $out/pellora-dark.png $out/pellora-light.png"

# The close caption button: the right end of the title bar.
xdotool mousemove --window "$window" $((WIDTH - 23)) 16 click 1
status=0
wait "$program_pid" || status=$?
program_pid=""
if [ "$status" != 0 ]; then
  echo "FAIL: exit code $status"; cat "$work/stderr"; exit 1
fi
echo "PASS: shown, both themes, closed with exit code 0"
