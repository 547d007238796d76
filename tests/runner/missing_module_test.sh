#!/usr/bin/env bash
# The program without a usable application module: no data/app.so at all, and a data/app.so
# without the application's entry. Each ends with "Failed to create view controller." on
# standard error and exit code 1.
# Usage: missing_module_test.sh PROGRAM OTHER_SHARED_LIBRARY
set -uo pipefail
program=$1 other=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/pellora"

check() {
  local name=$1
  "$work/pellora" >"$work/stdout" 2>"$work/stderr"
  local status=$?
  if [ "$status" != 1 ]; then echo "FAIL: $name: exit code $status"; exit 1; fi
  if [ "$(head -1 "$work/stderr" | grep -v '^QStandardPaths' || true)" != "Failed to create view controller." ] &&
     ! grep -qx "Failed to create view controller." "$work/stderr"; then
    echo "FAIL: $name: standard error was:"; cat "$work/stderr"; exit 1
  fi
  echo "ok: $name"
}

check "no data/app.so"
mkdir -p "$work/data"
cp "$other" "$work/data/app.so"
check "data/app.so without the entry"
echo "PASS"
