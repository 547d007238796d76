#!/usr/bin/env bash
# How long a label takes through the printer application, beside pellora-cli print of the same
# file: from the Print-Job request (what lp sends) until the virtual printer has printed the
# label, and pellora-cli print's whole run. Both print one label to a virtual printer of the
# same model with the same settings. Usage: printer_latency.sh PELLORA_PRINTER PELLORA_CLI FILE [RUNS]
set -euo pipefail
printer=$(realpath "$1") cli=$(realpath "$2") file=$(realpath "$3") runs=${4:-5}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
export HOME="$work" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$printer" server -o server-port="$port" >"$work/server.log" 2>&1 &
server=$!
trap 'kill -9 $server 2>/dev/null; rm -rf "$work"' EXIT
until "$printer" status >/dev/null 2>&1; do sleep 0.05; done
"$printer" add -d label -v pellora-bt://phomemo-pm241bt/virtual -m phomemo-pm241bt
out="$work/data/Pellora/pellora-printer/virtual/label"
format=application/pdf
case $file in *.png) format=image/png ;; *.jpg|*.jpeg) format=image/jpeg ;; esac
now() { date +%s.%N; }
for run in $(seq 1 "$runs"); do
  start=$(now)
  ipptool -d media=om_100x150mm_100x150mm -d copies=1 -d darkness=0 -d speed=10160 \
    -d optimize=auto -d format=$format -f "$file" "ipp://localhost:$port/ipp/print/label" \
    "$here/../tests/printer/print-label.test" >/dev/null
  until [ -f "$out/$(printf %03d "$run").png" ]; do sleep 0.01; done
  printerTime=$(python3 -c "print($(now) - $start)")
  start=$(now)
  XDG_DATA_HOME="$work/cli" "$cli" print --model phomemo-pm241bt --printer virtual "$file" >/dev/null 2>&1
  cliTime=$(python3 -c "print($(now) - $start)")
  printf 'run %d: printer application %.3f s, pellora-cli print %.3f s\n' "$run" "$printerTime" "$cliTime"
done
