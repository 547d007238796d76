#!/usr/bin/env bash
# Start-up time of the real program: from process start to its window on screen (the window is
# shown only after its first frame is drawn), under a virtual X server started here. Runs the
# program RUNS times (default 9) and prints each time and the median in milliseconds.
# Usage: bench/startup_time.sh [PROGRAM] [RUNS]
# build/default/bench/pellora_startup_baseline as PROGRAM gives the bare Qt window beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/default/runner/pellora}
runs=${2:-9}

if [ -z "${STARTUP_DISPLAY_READY:-}" ]; then
  exec env STARTUP_DISPLAY_READY=1 xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$program" "$runs"
fi

home=$(mktemp -d)
# A desktop session has a session bus (the accessibility bridge and the appearance setting use
# it); without one, the D-Bus library would launch a bus daemon inside the measured start.
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$home/address" 4>"$home/pid"
trap 'kill "$(cat "$home/pid")" 2>/dev/null; rm -rf "$home"' EXIT
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$home/address")
export XDG_DATA_HOME="$home" XDG_CONFIG_HOME="$home"
times=()
for run in $(seq 1 "$runs"); do
  start=$(date +%s%N)
  "$program" >/dev/null 2>&1 &
  pid=$!
  window=""
  while [ -z "$window" ]; do
    window=$(xdotool search --onlyvisible --name '^Pellora$' 2>/dev/null | head -1 || true)
  done
  shown=$(date +%s%N)
  elapsed=$(( (shown - start) / 1000000 ))
  times+=("$elapsed")
  echo "run $run: $elapsed ms"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --window "$window" $((WIDTH - 23)) 16 click 1
  wait "$pid" || true
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "median start-up to first frame on screen: $median ms over $runs runs"
