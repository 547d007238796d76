#!/usr/bin/env bash
# The Debian package end to end. Builds it with cpack from BUILD_DIR, unpacks it with dpkg-deb -x
# into a scratch folder and starts the command of its menu entry from there with --demo under a
# virtual X server, without LD_LIBRARY_PATH: the unpacked tree must find its own module, plug-in
# and assets. The window titled "Pellora" must show (a screenshot is kept in OUT_DIR) and close
# with exit code 0. lintian must report no error, the menu entry and the AppStream file must
# validate, and apt must install it on a fresh system (a simulation; nothing is installed).
# Usage: package_test.sh BUILD_DIR SCREENSHOT_TOOL OUT_DIR
set -euo pipefail
build=$1 screenshot=$2 out=$3

if [ -z "${DISPLAY_READY:-}" ]; then
  exec env DISPLAY_READY=1 xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi

rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
program_pid=""
lintian_pid=""
cleanup() {
  for pid in $program_pid $lintian_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The package, as scripts/package makes it, into a folder of this test's own.
cpack --config "$build/CPackConfig.cmake" -B "$out/cpack" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; fail "cpack"; }
deb=$(ls "$out"/cpack/pellora_*.deb)
echo "package: $deb ($(stat -c %s "$deb") bytes)"

# lintian takes longest: it runs while the program is tried.
lintian --fail-on none "$deb" >"$out/lintian.txt" 2>&1 &
lintian_pid=$!

root="$work/root"
dpkg-deb -x "$deb" "$root"
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
# liblzo2 (GPL) checks our compressor in the tests only; nothing shipped may link it.
if grep -q lzo <<<"$depends"; then fail "the package depends on liblzo2"; fi

# Nothing of the build tree may remain in what is installed.
if grep -rlF "$build" "$root"; then fail "files name the build folder $build"; fi

# The menu entry and the AppStream description.
entry="$root/usr/share/applications/org.pellora.Pellora.desktop"
[ -f "$entry" ] || fail "no menu entry"
desktop-file-validate "$entry" || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic \
  "$root/usr/share/metainfo/org.pellora.Pellora.metainfo.xml" || fail "appstreamcli validate"
for size in 16x16 24x24 32x32 48x48 64x64 256x256; do
  [ -f "$root/usr/share/icons/hicolor/$size/apps/org.pellora.Pellora.png" ] ||
    fail "no $size icon"
done

# The entry's command, found in the unpacked tree as the menu finds it in PATH.
exec_line=$(sed -n 's/^Exec=//p' "$entry")
command=${exec_line%% *}
program="$root/usr/bin/$command"
[ -x "$program" ] || fail "the entry's command '$command' is not in usr/bin"
echo "menu entry: Exec=$exec_line"

env -u LD_LIBRARY_PATH -u DBUS_SESSION_BUS_ADDRESS TMPDIR="$work" \
  XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  "$program" --demo >"$work/stdout" 2>"$work/stderr" &
program_pid=$!

window=""
for _ in $(seq 1 200); do
  window=$(xdotool search --onlyvisible --name '^Pellora$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$window" ]; then
  cat "$work/stderr"; fail "no visible window titled Pellora"
fi
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window $WINDOW at $X,$Y size ${WIDTH}x$HEIGHT"

# The desktop matches the window to its menu entry (and icon) by its class.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$wm_class" ] || fail "the menu entry names no StartupWMClass"
xdotool search --onlyvisible --class "^$wm_class\$" | grep -qx "$window" ||
  fail "the window's class is not $wm_class"

# The unpacked tree's own module and plug-in are the ones loaded.
maps=$(cat "/proc/$program_pid/maps")
for library in usr/lib/pellora/data/app.so usr/lib/pellora/libkelvaro_plugin.so; do
  grep -qF "$root/$library" <<<"$maps" || fail "$library was not loaded from the package"
done
ours=$(awk '$6 ~ /^\// && $6 !~ /^\/memfd:/ {print $6}' <<<"$maps" | grep -E 'pellora|kelvaro' |
  grep -vF "$root/" || true)
[ -z "$ours" ] || fail "files of ours mapped from elsewhere: $ours"
grep -q 'demo' "$work/stderr" || { cat "$work/stderr"; fail "not in the demo"; }

# The screenshot is for people to look at; the pause only lets the screen settle for it.
sleep 1
"$screenshot" "$out/pellora-package.png" "$window"
echo "screenshot: $out/pellora-package.png"

# The close caption button: the right end of the title bar.
xdotool mousemove --window "$window" $((WIDTH - 23)) 16 click 1
status=0
wait "$program_pid" || status=$?
program_pid=""
[ "$status" = 0 ] || { cat "$work/stderr"; fail "exit code $status"; }

# pellora-cli from the unpacked tree as well, on a PDF: its command in bin/ finds the plug-in
# and the PDF helper in the private folder. A page with a filled rectangle, which the PDF engine
# reads without a cross-reference table.
printf '%s\n' '%PDF-1.4' '1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj' \
  '2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj' \
  '3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 288 432]/Contents 4 0 R>> endobj' \
  '4 0 obj <</Length 27>> stream' '0 0 0 rg 36 36 216 360 re f' 'endstream endobj' \
  'trailer <</Root 1 0 R>>' '%%EOF' >"$work/page.pdf"
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/pellora-cli" render --size 100x150 --out "$work/render" "$work/page.pdf" \
  >"$work/render.txt" 2>"$work/render.err" || { cat "$work/render.err"; fail "pellora-cli render"; }
cat "$work/render.txt"
[ -f "$work/render/001.png" ] || fail "pellora-cli wrote no preview"

# apt installs it on a fresh system: a simulation against an empty package database, so that
# every dependency is resolved from the archive rather than found installed here.
: >"$work/empty-status"
apt-get install -s -q -o Dir::State::status="$work/empty-status" "$deb" >"$out/apt.txt" 2>&1 ||
  { cat "$out/apt.txt"; fail "apt-get -s"; }
grep -q '^Inst pellora ' "$out/apt.txt" || { cat "$out/apt.txt"; fail "apt would not install it"; }
echo "apt on a fresh system: $(grep -c '^Inst ' "$out/apt.txt") packages with pellora"

wait "$lintian_pid" || true
lintian_pid=""
cat "$out/lintian.txt"
if grep -q '^E:' "$out/lintian.txt"; then fail "lintian reports errors"; fi
echo "PASS: unpacked, started from its menu entry's command, closed; lintian without errors"
