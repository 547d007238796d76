#!/usr/bin/env bash
# How long a label takes through the printer application, beside pellora-cli print of the same
# file. Both print one label to a virtual classic printer of the same model with the same
# settings; each run times, from the request, when the first bytes reached the virtual printer
# (its first-bytes.txt) and when the whole run had ended (the printer application: the label
# printed; pellora-cli: the command's end). The printer application's request is the Print-Job
# that lp sends. Prints each run, then the medians.
# Usage: printer_latency.sh PELLORA_PRINTER PELLORA_CLI FILE [RUNS]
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
: >"$work/times"
for run in $(seq 1 "$runs"); do
  start=$(now)
  ipptool -d media=om_100x150mm_100x150mm -d copies=1 -d darkness=0 -d speed=10160 \
    -d optimize=auto -d format=$format -f "$file" "ipp://localhost:$port/ipp/print/label" \
    "$here/../tests/printer/print-label.test" >/dev/null
  until [ -f "$out/$(printf %03d "$run").png" ]; do sleep 0.01; done
  done=$(now)
  # first-bytes.txt gets its line when the job ends.
  until [ "$(wc -l <"$out/first-bytes.txt" 2>/dev/null || echo 0)" -ge "$run" ]; do sleep 0.01; done
  first=$(sed -n "${run}p" "$out/first-bytes.txt")
  printerFirst=$(python3 -c "print($first - $start)")
  printerTime=$(python3 -c "print($done - $start)")
  printed="$work/cli-printed-$run"
  start=$(now)
  XDG_DATA_HOME="$work/cli" "$cli" print --model phomemo-pm241bt --printer virtual \
    --printed "$printed" "$file" >/dev/null 2>&1
  done=$(now)
  cliFirst=$(python3 -c "print($(head -n 1 "$printed/first-bytes.txt") - $start)")
  cliTime=$(python3 -c "print($done - $start)")
  printf 'run %d: first bytes: printer application %.3f s, pellora-cli print %.3f s; whole run: %.3f s, %.3f s\n' \
    "$run" "$printerFirst" "$cliFirst" "$printerTime" "$cliTime"
  echo "$printerFirst $cliFirst $printerTime $cliTime" >>"$work/times"
done
python3 - "$work/times" <<'PY'
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[1])]
first_app, first_cli, whole_app, whole_cli = (statistics.median(c) for c in zip(*rows))
print(f"median: first bytes: printer application {first_app:.3f} s, pellora-cli print "
      f"{first_cli:.3f} s; whole run: {whole_app:.3f} s, {whole_cli:.3f} s")
PY
