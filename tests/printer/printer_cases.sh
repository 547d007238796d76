#!/usr/bin/env bash
# pellora-printer as IPP clients meet it: a server on a local port with virtual printers, jobs
# sent by ipptool, and the dots the virtual printer received compared with pellora-cli's.
# Usage: printer_cases.sh PELLORA_PRINTER PELLORA_CLI PICTURE CASE (one ctest test per case).
# Exits 77 (skipped) when ipptool is not installed.
set -uo pipefail
printer=$(realpath "$1") cli=$(realpath "$2") picture=$(realpath "$3") case=$4
here=$(dirname "$(realpath "$0")")
if ! command -v ipptool >/dev/null; then
  echo "SKIP: ipptool is not installed (Debian package cups-ipp-utils)"
  exit 77
fi
work=$(mktemp -d)
export HOME="$work" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen
# Whatever the programs leave in the temporary folder shows up here.
export TMPDIR="$work/tmp"
mkdir -m 700 -p "$XDG_RUNTIME_DIR" "$TMPDIR"
state="$XDG_DATA_HOME/Pellora"
server=""

stopServer() {
  [ -n "$server" ] || return 0
  kill "$server" 2>/dev/null
  # The server stops at once (the case "stop" checks it); one that hangs is killed after 5 s.
  for _ in $(seq 1 50); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=""
}
trap 'stopServer; stopBluez; for pid in $cupsPid $busPid; do kill "$pid"; wait "$pid"; done 2>/dev/null; rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  echo "--- server log"; tail -n 40 "$work/server.log" 2>/dev/null
  echo "--- last output"; cat "$work/out" 2>/dev/null
  exit 1
}

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
startServer() {
  "$printer" server -o server-port="$port" -o log-level=info >>"$work/server.log" 2>&1 &
  server=$!
  for _ in $(seq 1 300); do
    "$printer" status 2>/dev/null | grep -q '^Running' && break
    kill -0 "$server" 2>/dev/null || fail "the server ended"
    sleep 0.1
  done
  "$printer" status 2>/dev/null | grep -q '^Running' || fail "the server does not answer"
}
startServer

# addPrinter NAME MODEL ADDRESS: a printer of the application at pellora-*://MODEL/ADDRESS.
addPrinter() {
  local scheme=pellora-bt
  [ "$2" = munbyn-itpp130b ] && scheme=pellora-ble
  "$printer" add -d "$1" -v "$scheme://$2/$3" -m "$2" >"$work/out" 2>&1 || fail "add $1"
}
uri() { echo "ipp://localhost:$port/ipp/print/$1"; }

# submit PRINTER FILE FORMAT [NAME=VALUE...]: prints FILE, writes the job id to standard output.
submit() {
  local name=$1 file=$2 format=$3
  shift 3
  local vars=(-d media=om_100x150mm_100x150mm -d copies=1 -d darkness=0 -d speed=10160
              -d optimize=auto -d format="$format")
  for v in "$@"; do vars+=(-d "$v"); done
  ipptool -tv "${vars[@]}" -f "$file" "$(uri "$name")" "$here/print-label.test" >"$work/out" 2>&1 ||
    fail "Print-Job of $file"
  sed -n 's/.*job-id (integer) = \([0-9]*\).*/\1/p' "$work/out" | head -n 1
}

# jobState PRINTER JOB: the job's attributes, one per line.
jobState() {
  ipptool -t -d job="$2" "$(uri "$1")" "$here/job-state.test" 2>&1
}

# waitJob PRINTER JOB: waits for the job to end; writes its attributes to $work/job.
waitJob() {
  for _ in $(seq 1 900); do
    jobState "$1" "$2" >"$work/job"
    grep -Eq "job-state \(enum\) = (completed|canceled|aborted)" "$work/job" && return 0
    sleep 0.1
  done
  cp "$work/job" "$work/out"
  fail "job $2 did not end"
}

printed() { find "$state/pellora-printer/virtual/$1" -maxdepth 1 -name '[0-9][0-9][0-9].png' 2>/dev/null | wc -l; }

# sameDots PRINTER LABEL REFERENCE: the virtual printer's label LABEL has exactly the dots of
# REFERENCE (a preview written by pellora-cli).
sameDots() {
  cmp -s "$state/pellora-printer/virtual/$1/$2.png" "$3" || fail "label $2 of $1 differs from $3"
}

# A CUPS daemon of the test's own: its configuration, spool and logs in $cups, on a free local
# port; the CUPS commands reach it through CUPS_SERVER.
startCups() {
  cups="$work/cups"
  mkdir -p "$cups"/{spool,cache,log,state,tmp,ppd}
  # cupsd runs the filters as "lp" when it runs as root: they must reach the job's files.
  chmod 755 "$work" "$cups"
  local cupsPort user=""
  cupsPort=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  [ "$(id -u)" -eq 0 ] || user="User $(id -un)"
  cat >"$cups/cupsd.conf" <<CONF
Listen 127.0.0.1:$cupsPort
Browsing No
LogLevel debug
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  cat >"$cups/cups-files.conf" <<CONF
ServerRoot $cups
StateDir $cups/state
CacheDir $cups/cache
RequestRoot $cups/spool
TempDir $cups/tmp
AccessLog $cups/log/access_log
ErrorLog $cups/log/error_log
PageLog $cups/log/page_log
Printcap $cups/printcap
$user
CONF
  PATH="$PATH:/usr/sbin" cupsd -f -c "$cups/cupsd.conf" -s "$cups/cups-files.conf" \
    >"$cups/log/cupsd.out" 2>&1 &
  cupsPid=$!
  export CUPS_SERVER="127.0.0.1:$cupsPort"
  for _ in $(seq 1 300); do lpstat -r 2>/dev/null | grep -q "is running" && return 0; sleep 0.1; done
  cat "$cups/log/cupsd.out" "$cups/log/error_log" >"$work/out" 2>/dev/null
  fail "cupsd does not answer"
}
cupsPid=""

render() {
  # render OUT FILE OPTIONS...: pellora-cli's preview of FILE's first page.
  local out=$1 file=$2
  shift 2
  XDG_DATA_HOME="$work/cli" "$cli" render "$@" --out "$out" "$file" >/dev/null 2>"$work/out" ||
    fail "pellora-cli render"
}

# A private D-Bus bus of the test's own, made the system bus of the programs started after it.
# Its daemon ends with the test.
busPid=""
bluezPid=""
startBus() {
  dbus-daemon --session --nofork --nopidfile --print-address=1 >"$work/bus" 2>&1 &
  busPid=$!
  for _ in $(seq 1 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
  bus=$(head -n 1 "$work/bus")
  [ -n "$bus" ] || fail "dbus-daemon gave no address"
  export DBUS_SYSTEM_BUS_ADDRESS="$bus"
}
# busCall OBJECT METHOD ARGUMENTS...: calls BlueZ's stand-in on the private bus.
busCall() {
  local object=$1 method=$2
  shift 2
  gdbus call --address "$bus" -d org.bluez -o "$object" -m "$method" "$@" >/dev/null ||
    fail "$method"
}
waitBluez() {
  for _ in $(seq 1 200); do
    gdbus call --address "$bus" -d org.freedesktop.DBus -o /org/freedesktop/DBus \
      -m org.freedesktop.DBus.NameHasOwner org.bluez 2>/dev/null | grep -q true && return 0
    kill -0 "$bluezPid" 2>/dev/null || fail "the BlueZ stand-in ended"
    sleep 0.05
  done
  fail "the BlueZ stand-in did not start"
}
stopBluez() {
  [ -n "$bluezPid" ] || return 0
  kill "$bluezPid" 2>/dev/null
  wait "$bluezPid" 2>/dev/null
  bluezPid=""
}
# BlueZ's classic side: python-dbusmock's bluez5 template with our stand-in's additions.
startClassicBluez() {
  /usr/bin/python3 -c 'import dbusmock' 2>/dev/null || {
    echo "SKIP: python3-dbusmock is not installed"
    exit 77
  }
  /usr/bin/python3 -m dbusmock --system --template "$here/../plugin/os/linux/bluez_standin.py" \
    -p "{\"printer_socket\": \"$work/printers\"}" >/dev/null 2>"$work/bluez.log" &
  bluezPid=$!
  waitBluez
  busCall / org.bluez.Mock.AddAdapter hci0 pellora-test
}
# BlueZ's Low Energy side, under a program name that answers --version as bluetoothd does (Qt
# Bluetooth takes its BlueZ back-end by that answer).
startLowEnergyBluez() {
  cat >"$work/bluetoothd" <<SCRIPT
#!/bin/bash
if [ "\${1:-}" = --version ]; then echo 5.66; exit 0; fi
exec -a "\$0" /usr/bin/python3 "$here/../bluetooth/bluez_le_standin.py" "\$@"
SCRIPT
  chmod 700 "$work/bluetoothd"
  "$work/bluetoothd" >/dev/null 2>"$work/bluez.log" &
  bluezPid=$!
  waitBluez
}
# devicesListed: runs "devices", its output in $work/devices; anything on its error output fails.
devicesListed() {
  "$printer" devices >"$work/devices" 2>"$work/devices.err" || fail "devices"
  cp "$work/devices" "$work/out"
  [ ! -s "$work/devices.err" ] || fail "devices said: $(cat "$work/devices.err")"
}
listed() { grep -qx "$1" "$work/devices"; }

case $case in
  sub-commands)
    # PAPPL's sub-commands with our drivers and devices: one driver per model, the virtual
    # printer of each model once, under the scheme of its link.
    "$printer" drivers >"$work/out" 2>&1 || fail "drivers"
    for model in munbyn-itpp130b phomemo-pm241bt phomemo-d520bt; do
      grep -q "^$model " "$work/out" || fail "no driver $model"
    done
    # Without BlueZ (no system bus here) only the virtual printers, and nothing said about it.
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus" devicesListed
    [ "$(grep -c '^pellora-' "$work/devices")" -eq 3 ] || fail "devices listed"
    listed "pellora-ble://munbyn-itpp130b/virtual" || fail "Low Energy device"
    listed "pellora-bt://phomemo-pm241bt/virtual" || fail "classic device"
    addPrinter label phomemo-d520bt virtual
    "$printer" status >"$work/out" 2>&1 || fail "status"
    "$printer" jobs -d label >"$work/out" 2>&1 || fail "jobs"
    ;;
  devices-classic)
    # The paired classic printers BlueZ knows, each under its model, beside the virtual ones; a
    # paired device of another kind, an unpaired printer and any device once the adapter is
    # switched off are not listed, and nothing is said about them.
    startBus
    startClassicBluez
    busCall / org.pellora.BluezStandIn.AddPrinter hci0 DC:0D:30:00:00:01 PM-241-BT_0001 none true
    busCall / org.pellora.BluezStandIn.AddPrinter hci0 DC:0D:30:00:00:02 "D520-BT Office" none true
    busCall / org.pellora.BluezStandIn.AddPrinter hci0 DC:0D:30:00:00:03 "Keyboard K380" none true
    busCall / org.pellora.BluezStandIn.AddPrinter hci0 DC:0D:30:00:00:04 PM-241-BT_0004 none false
    devicesListed
    listed "pellora-bt://phomemo-pm241bt/DC:0D:30:00:00:01" || fail "the paired PM-241-BT"
    listed "pellora-bt://phomemo-d520bt/DC:0D:30:00:00:02" || fail "the paired D520-BT"
    grep -q "00:03\|00:04" "$work/devices" && fail "a device that is not a paired printer"
    [ "$(grep -c '^pellora-' "$work/devices")" -eq 5 ] || fail "devices listed"
    busCall /org/bluez/hci0 org.freedesktop.DBus.Mock.UpdateProperties org.bluez.Adapter1 \
      "{'Powered': <false>}"
    devicesListed
    [ "$(grep -c '^pellora-' "$work/devices")" -eq 3 ] || fail "devices listed with the adapter off"
    # BlueZ gone from the bus: the virtual printers still.
    stopBluez
    devicesListed
    [ "$(grep -c '^pellora-' "$work/devices")" -eq 3 ] || fail "devices listed without BlueZ"
    ;;
  devices-low-energy)
    # The Low Energy printers a short scan hears (one BlueZ learns of only in the scan, one it
    # held already), under their model beside the virtual ones; another device that advertises
    # is not listed, and neither is anything once the adapter is switched off.
    startBus
    startLowEnergyBluez
    busCall / org.pellora.LowEnergyStandIn.AddPrinter DC:0D:30:00:00:10 ITPP130B_1A2B 247 \
      "['write']" true false
    busCall / org.pellora.LowEnergyStandIn.AddPrinter DC:0D:30:00:00:11 "MUNBYN ITPP130B" 247 \
      "['write']" true true
    busCall / org.pellora.LowEnergyStandIn.AddPrinter DC:0D:30:00:00:12 "Pixel 7" 247 "['write']" \
      true false
    devicesListed
    listed "pellora-ble://munbyn-itpp130b/DC:0D:30:00:00:10" || fail "the advertised ITPP130B"
    listed "pellora-ble://munbyn-itpp130b/DC:0D:30:00:00:11" || fail "the ITPP130B BlueZ held"
    grep -q "00:12" "$work/devices" && fail "a device that is not a printer"
    [ "$(grep -c '^pellora-' "$work/devices")" -eq 5 ] || fail "devices listed"
    busCall /org/bluez/hci0 org.freedesktop.DBus.Properties.Set org.bluez.Adapter1 Powered \
      "<false>"
    devicesListed
    [ "$(grep -c '^pellora-' "$work/devices")" -eq 3 ] || fail "devices listed with the adapter off"
    ;;
  web-page)
    # The printer application's own web page: its home page, and the Add Printer page listing
    # the devices (the virtual printers, with no BlueZ to ask); the server goes on serving.
    stopServer
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus"
    startServer
    page() {
      python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1], timeout=60).read().decode())' \
        "http://localhost:$port$1" >"$work/out" 2>&1 || fail "the page $1"
    }
    page /
    grep -q "</html>" "$work/out" || fail "the home page is cut short"
    page /addprinter
    for uri in pellora-ble://munbyn-itpp130b/virtual pellora-bt://phomemo-pm241bt/virtual \
      pellora-bt://phomemo-d520bt/virtual; do
      grep -q "$uri" "$work/out" || fail "the Add Printer page does not offer $uri"
    done
    kill -0 "$server" 2>/dev/null || fail "the server ended"
    "$printer" status 2>/dev/null | grep -q '^Running' || fail "the server does not answer"
    ;;
  delete)
    # A printer added since the server started is deleted by its name; a name the server does
    # not know is refused.
    addPrinter first phomemo-pm241bt virtual
    addPrinter second munbyn-itpp130b virtual
    "$printer" delete -d first >"$work/out" 2>&1 || fail "delete first"
    "$printer" printers >"$work/out" 2>&1 || fail "printers"
    [ "$(cat "$work/out")" = second ] || fail "printers after the delete"
    if "$printer" delete -d first >"$work/out" 2>&1; then fail "deleted twice"; fi
    grep -q 'No printer named "first"' "$work/out" || fail "no message for a printer not there"
    # Printers loaded from the saved state at start-up are deleted the same way.
    stopServer
    startServer
    "$printer" delete -d second >"$work/out" 2>&1 || fail "delete a printer loaded at start"
    "$printer" printers >"$work/out" 2>&1 || fail "printers"
    [ ! -s "$work/out" ] || fail "printers left: $(cat "$work/out")"
    ;;
  stop)
    # SIGTERM stops the server at once, not at PAPPL's next housekeeping turn (up to 30 s
    # later); so does SIGINT. Measured on the wall clock: this is how the process behaves.
    addPrinter label phomemo-pm241bt virtual
    for signal in TERM INT; do
      started=$(date +%s%N)
      kill -s "$signal" "$server"
      for _ in $(seq 1 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.05; done
      kill -0 "$server" 2>/dev/null && fail "SIG$signal did not stop the server within 5 s"
      wait "$server"
      echo "SIG$signal: stopped in $(( ($(date +%s%N) - started) / 1000000 )) ms"
      server=""
      "$printer" status 2>&1 | grep -q "not running" || fail "the server still answers"
      [ "$signal" = INT ] || startServer
    done
    ;;
  everywhere)
    # IPP Everywhere's own test suite. PAPPL does not implement "overrides"; every other
    # check must pass.
    addPrinter label phomemo-pm241bt virtual
    # The printer's up-time counts whole seconds since it was added; the suite wants it above 0.
    sleep 1.2
    ipptool -c -t -V 2.0 -f "$picture" "$(uri label)" ipp-everywhere.test >"$work/out" 2>&1
    grep -E "\[(FAIL|PASS|SKIP)\]" "$work/out"
    unexpected=$(grep -E "^\s+(EXPECTED|GOT):" "$work/out" | grep -v "EXPECTED: overrides-supported$")
    [ -z "$unexpected" ] || fail "unexpected failures: $unexpected"
    grep -q "\[PASS\]" "$work/out" || fail "nothing passed"
    ;;
  pdf-label)
    # A PDF shipping label: exactly the dots pellora-cli renders for the same file and settings.
    addPrinter label phomemo-pm241bt virtual
    python3 "$here/make_label_pdf.py" "$work/label.pdf"
    job=$(submit label "$work/label.pdf" application/pdf)
    waitJob label "$job"
    grep -q "job-state (enum) = completed" "$work/job" || { cp "$work/job" "$work/out"; fail "not completed"; }
    grep -q "job-impressions-completed (integer) = 1" "$work/job" || fail "labels counted"
    render "$work/ref" "$work/label.pdf" --model phomemo-pm241bt
    [ "$(printed label)" -eq 1 ] || fail "printed $(printed label) labels"
    sameDots label 001 "$work/ref/001.png"
    grep -qx "DENSITY 8" "$state/pellora-printer/virtual/label/001.txt" || fail "default darkness"
    # When the job's first bytes reached the printer: one line, for the latency benchmark.
    grep -Eqx "[0-9]+\.[0-9]{6}" "$state/pellora-printer/virtual/label/first-bytes.txt" ||
      fail "first-bytes.txt"
    # The server writes nothing outside its state folder (the test's own files aside).
    [ -z "$(ls -A "$TMPDIR")" ] || fail "left in the temporary folder: $(ls -A "$TMPDIR")"
    ;;
  settings-and-copies)
    # A JPEG on 50 x 30 mm labels, darker, slower, as a photo, twice: both labels carry the
    # dots of pellora-cli with --size 50x30 --dither, and the job's darkness and speed.
    addPrinter label phomemo-d520bt virtual
    job=$(submit label "$picture" image/jpeg media=om_50x30mm_50x30mm copies=2 darkness=20 \
      speed=5080 optimize=photo)
    waitJob label "$job"
    grep -q "job-state (enum) = completed" "$work/job" || { cp "$work/job" "$work/out"; fail "not completed"; }
    grep -q "job-impressions-completed (integer) = 2" "$work/job" || fail "labels counted"
    render "$work/ref" "$picture" --model phomemo-d520bt --size 50x30 --dither
    [ "$(printed label)" -eq 2 ] || fail "printed $(printed label) labels"
    sameDots label 001 "$work/ref/001.png"
    sameDots label 002 "$work/ref/001.png"
    grep -qx "DENSITY 11" "$state/pellora-printer/virtual/label/001.txt" || fail "darkness"
    grep -qx "SPEED 2" "$state/pellora-printer/virtual/label/001.txt" || fail "speed"
    ;;
  low-energy)
    # The Low Energy model through the same path.
    addPrinter label munbyn-itpp130b virtual
    job=$(submit label "$picture" image/jpeg)
    waitJob label "$job"
    grep -q "job-state (enum) = completed" "$work/job" || { cp "$work/job" "$work/out"; fail "not completed"; }
    render "$work/ref" "$picture" --model munbyn-itpp130b
    sameDots label 001 "$work/ref/001.png"
    ;;
  hostile-then-good)
    # A PDF whose page tree lists itself fails its job with a message; the next job prints.
    addPrinter label phomemo-pm241bt virtual
    {
      printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n'
      printf '2 0 obj\n<< /Type /Pages /Kids [2 0 R] /Count 1 >>\nendobj\n'
      printf 'trailer\n<< /Size 3 /Root 1 0 R >>\n%%%%EOF\n'
    } >"$work/loop.pdf"
    job=$(submit label "$work/loop.pdf" application/pdf)
    waitJob label "$job"
    grep -q "job-state (enum) = aborted" "$work/job" || { cp "$work/job" "$work/out"; fail "not aborted"; }
    grep -q "job-state-message (textWithoutLanguage) = Cannot open these files. Try a PDF, PNG or JPEG." \
      "$work/job" || { cp "$work/job" "$work/out"; fail "message"; }
    [ "$(printed label)" -eq 0 ] || fail "printed a label"
    job=$(submit label "$picture" image/jpeg)
    waitJob label "$job"
    grep -q "job-state (enum) = completed" "$work/job" || { cp "$work/job" "$work/out"; fail "second job"; }
    [ "$(printed label)" -eq 1 ] || fail "printed $(printed label) labels"
    ;;
  unreachable)
    # A printer that does not answer: the job fails with the window's message and the printer
    # reports itself offline.
    addPrinter label phomemo-pm241bt virtual:off
    job=$(submit label "$picture" image/jpeg)
    waitJob label "$job"
    grep -q "job-state (enum) = aborted" "$work/job" || { cp "$work/job" "$work/out"; fail "not aborted"; }
    grep "job-state-message" "$work/job"
    grep -q "job-state-message (textWithoutLanguage) = ." "$work/job" || fail "no message"
    grep -q "Job aborted\|Job completed" "$work/job" && { cp "$work/job" "$work/out"; fail "message is not the printer's"; }
    ipptool -tv "$(uri label)" get-printer-attributes.test >"$work/out" 2>&1
    grep -q "printer-state-reasons (keyword) = offline" "$work/out" || fail "not offline"
    ;;
  classic)
    # A real classic printer goes through the classic-Bluetooth plug-in on BlueZ. With no BlueZ
    # to ask (no system bus here), the job fails with the window's message and the printer
    # reports itself offline.
    stopServer
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus"
    startServer
    addPrinter label phomemo-pm241bt DC:0D:30:00:00:01
    job=$(submit label "$picture" image/jpeg)
    waitJob label "$job"
    grep -q "job-state (enum) = aborted" "$work/job" || { cp "$work/job" "$work/out"; fail "not aborted"; }
    grep "job-state-message" "$work/job"
    grep -q "job-state-message (textWithoutLanguage) = ." "$work/job" || fail "no message"
    grep -q "through Pellora itself" "$work/job" && { cp "$work/job" "$work/out"; fail "classic printers refused"; }
    ipptool -tv "$(uri label)" get-printer-attributes.test >"$work/out" 2>&1
    grep -q "printer-state-reasons (keyword) = offline" "$work/out" || fail "not offline"
    ;;
  cancel)
    # Cancelling a job of ten labels on a slow printer stops it after the current write.
    addPrinter label phomemo-pm241bt virtual:latency=300
    job=$(submit label "$picture" image/jpeg copies=10)
    for _ in $(seq 1 900); do
      jobState label "$job" >"$work/job"
      grep -q "job-impressions-completed (integer) = [1-9]" "$work/job" && break
      sleep 0.1
    done
    ipptool -t -d job="$job" "$(uri label)" "$here/cancel-job.test" >"$work/out" 2>&1 || fail "Cancel-Job"
    waitJob label "$job"
    grep -q "job-state (enum) = canceled" "$work/job" || { cp "$work/job" "$work/out"; fail "not canceled"; }
    n=$(printed label)
    [ "$n" -ge 1 ] && [ "$n" -lt 10 ] || fail "printed $n labels"
    ;;
  pwg-raster | pwg-grey-raster | apple-raster)
    # PWG raster, as CUPS sends it: the page's dots go to the printer as they are; grey prints
    # where the window's conversion would print it.
    type=black_1
    format=image/pwg-raster
    [ "$case" = pwg-grey-raster ] && type=sgray_8
    [ "$case" = apple-raster ] && type=urf format=image/urf
    addPrinter label phomemo-pm241bt virtual
    python3 "$here/make_label_pwg.py" "$work/label.pwg" $type
    job=$(submit label "$work/label.pwg" $format media=om_50x30mm_50x30mm)
    waitJob label "$job"
    grep -q "job-state (enum) = completed" "$work/job" || { cp "$work/job" "$work/out"; fail "not completed"; }
    [ "$(printed label)" -eq 1 ] || fail "printed $(printed label) labels"
    python3 "$here/check_pwg_label.py" "$state/pellora-printer/virtual/label/001.png" >"$work/out" ||
      fail "the printed dots"
    grep -qx "SIZE 50 mm,30 mm" "$state/pellora-printer/virtual/label/001.txt" || fail "size"
    ;;
  cups)
    # A real client end to end: a CUPS daemon of this test's own (its own folders and port)
    # with a driverless queue on the printer application; lp of a PDF shipping label arrives at
    # the virtual printer with exactly the dots pellora-cli renders, copies included.
    for tool in cupsd lpadmin lp; do
      command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || {
        echo "SKIP: $tool is not installed (Debian packages cups-daemon, cups-client)"
        exit 77
      }
    done
    [ -x /usr/lib/cups/filter/pdftopdf ] || {
      echo "SKIP: CUPS's PDF filter is not installed (Debian package cups-filters)"
      exit 77
    }
    addPrinter label phomemo-pm241bt virtual
    python3 "$here/make_label_pdf.py" "$work/label.pdf"
    startCups
    lpadmin -p label -E -v "$(uri label)" -m everywhere >"$work/out" 2>&1 || fail "lpadmin"
    lp -d label -n 2 -o media=om_100x150mm_100x150mm "$work/label.pdf" >"$work/out" 2>&1 || fail "lp"
    for _ in $(seq 1 900); do [ "$(printed label)" -ge 2 ] && break; sleep 0.1; done
    [ "$(printed label)" -eq 2 ] || { cat "$cups/log/error_log" >"$work/out"; fail "printed $(printed label) labels"; }
    render "$work/ref" "$work/label.pdf" --model phomemo-pm241bt
    sameDots label 001 "$work/ref/001.png"
    sameDots label 002 "$work/ref/001.png"
    ;;
  print-dialog)
    # An application's print dialog (Qt's, on the test's CUPS daemon) offers the printer; its
    # picture goes to PELLORA_PICTURES.
    for tool in cupsd lpadmin; do
      command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || {
        echo "SKIP: $tool is not installed (Debian packages cups-daemon, cups-client)"
        exit 77
      }
    done
    addPrinter Labels phomemo-pm241bt virtual
    startCups
    lpadmin -p Labels -D "Phomemo PM-241-BT labels" -E -v "$(uri Labels)" -m everywhere \
      >"$work/out" 2>&1 || fail "lpadmin"
    QT_QPA_PLATFORM=offscreen "$PELLORA_PRINT_DIALOG" Labels "$PELLORA_PICTURES/print-dialog.png" \
      >"$work/out" 2>&1 || fail "the print dialog"
    ;;
  *)
    echo "unknown case $case"
    exit 2
    ;;
esac
echo PASS
