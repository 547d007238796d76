#!/usr/bin/env bash
# The real program passes its arguments to the application module as given, Qt's own options
# included, and registers the classic-Bluetooth plug-in: a test module in data/app.so prints what
# it received, the window's layout direction and whether the plug-in's channels are served, then
# ends the program.
# Usage: program_arguments_test.sh PROGRAM TEST_MODULE
set -uo pipefail
program=$1 module=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/pellora"
mkdir -p "$work/data"
cp "$module" "$work/data/app.so"

PELLORA_TEST_MODULE_REPORT=1 QT_QPA_PLATFORM=offscreen \
  "$work/pellora" -reverse -style windows -platform nothere --demo "two words" \
  >"$work/stdout" 2>"$work/stderr"
status=$?
if [ "$status" != 0 ]; then
  echo "FAIL: exit code $status"; cat "$work/stderr"; exit 1
fi
expected="arguments: [-reverse] [-style] [windows] [-platform] [nothere] [--demo] [two words]"
if ! grep -qxF "$expected" "$work/stdout"; then
  echo "FAIL: the module received:"; cat "$work/stdout"; exit 1
fi
if ! grep -qx "direction: left-to-right" "$work/stdout"; then
  echo "FAIL: the window is mirrored:"; cat "$work/stdout"; exit 1
fi
if ! grep -qx "classic plug-in: registered" "$work/stdout"; then
  echo "FAIL: the host did not register the classic-Bluetooth plug-in:"; cat "$work/stdout"; exit 1
fi
echo "PASS"
