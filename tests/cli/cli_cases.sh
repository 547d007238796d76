#!/usr/bin/env bash
# pellora-cli as a Unix program: signals, closed pipes, output folders, odd file names and
# special files. Usage: cli_cases.sh PELLORA_CLI PICTURE CASE (one ctest test per case).
set -uo pipefail
cli=$(realpath "$1") picture=$(realpath "$2") case=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$work/home" XDG_RUNTIME_DIR="$work"
# Whatever the program keeps in the temporary folder shows up here.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$work/out" 2>/dev/null; echo "--- stderr"; cat "$work/err" 2>/dev/null; exit 1; }
count() { find "$1" -maxdepth 1 -name '[0-9][0-9][0-9].png' | wc -l; }
nothingLeft() { [ -z "$(ls -A "$TMPDIR")" ] || fail "left in the temporary folder: $(ls -A "$TMPDIR")"; }

# A PDF whose page tree lists itself: the PDF engine never comes back from it.
loopingPdf() {
  local head=$'%PDF-1.4\n'
  local one=$'1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n'
  local two=$'2 0 obj\n<< /Type /Pages /Kids [2 0 R] /Count 1 >>\nendobj\n'
  local table=$((${#head} + ${#one} + ${#two}))
  {
    printf '%s%s%s' "$head" "$one" "$two"
    printf 'xref\n0 3\n0000000000 65535 f \n%010d 00000 n \n%010d 00000 n \n' ${#head} $((${#head} + ${#one}))
    printf 'trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' $table
  } >"$1"
}

case $case in
  interrupt)
    # SIGINT while labels go to a slow printer: the current write ends, the printer is
    # disconnected, the stop and the count are told, exit 1; the labels printed are kept.
    "$cli" print --model phomemo-pm241bt --size 50x30 --copies 40 --printer virtual:latency=100 \
      --printed "$work/printed" "$picture" >"$work/out" 2>"$work/err" &
    pid=$!
    for _ in $(seq 600); do grep -q "Sending label 3 of 40" "$work/out" && break; sleep 0.1; done
    kill -INT $pid
    wait $pid
    status=$?
    [ $status -eq 1 ] || fail "exit status $status"
    grep -qx "Stopping after the current Bluetooth write…" "$work/out" || fail "no stopping line"
    last=$(tail -n 1 "$work/out")
    [[ $last =~ ^([0-9]+)\ of\ 40\ labels\ sent\ before\ the\ interruption\.$ ]] || fail "last line: $last"
    sent=${BASH_REMATCH[1]}
    [ "$sent" -ge 2 ] && [ "$sent" -lt 40 ] || fail "sent $sent"
    [ "$(count "$work/printed")" -eq "$sent" ] || fail "printed $(count "$work/printed"), said $sent"
    grep -qx "Printing stopped. Check the paper before printing again." "$work/err" || fail "no stop message"
    # Standard output holds status lines only.
    ! grep -vE '^(Connecting to PM-241-BT…|Sending label [0-9]+ of 40|Stopping after the current Bluetooth write…|[0-9]+ of 40 labels sent before the interruption\.)$' "$work/out" \
      || fail "other lines on standard output"
    nothingLeft
    ;;
  interrupt-twice)
    # A second signal ends at once; still nothing is left in the temporary folder.
    "$cli" print --model phomemo-pm241bt --size 50x30 --copies 40 --printer virtual:latency=1000 \
      "$picture" >"$work/out" 2>"$work/err" &
    pid=$!
    for _ in $(seq 600); do grep -q "Sending label 2 of 40" "$work/out" && break; sleep 0.1; done
    kill -TERM $pid
    # The first has been taken (signals of one kind do not queue); the stop now waits for the
    # printer's slow answer and the disconnect, which the second signal does not.
    for _ in $(seq 600); do grep -q "Stopping after" "$work/out" && break; sleep 0.05; done
    kill -TERM $pid
    wait $pid
    status=$?
    [ $status -eq 143 ] || fail "exit status $status"
    nothingLeft
    ;;
  interrupt-render)
    # A signal while the PDF engine hangs on a file ends the work and the helper with it.
    loopingPdf "$work/loop.pdf"
    "$cli" render --out "$work/o" "$work/loop.pdf" >"$work/out" 2>"$work/err" &
    pid=$!
    helper=
    for _ in $(seq 600); do helper=$(pgrep -P $pid) && break; sleep 0.1; done
    [ -n "$helper" ] || fail "no helper started"
    kill -INT $pid
    wait $pid
    status=$?
    [ $status -eq 1 ] || fail "exit status $status"
    for _ in $(seq 100); do kill -0 "$helper" 2>/dev/null || break; sleep 0.1; done
    ! kill -0 "$helper" 2>/dev/null || fail "the helper outlived the program"
    nothingLeft
    ;;
  closed-output)
    # A reader that leaves after one line: the run goes on to the end and disconnects.
    "$cli" print --model phomemo-d520bt --size 50x30 --copies 3 --printer virtual:latency=5 \
      --printed "$work/printed" "$picture" 2>"$work/err" | head -n 1 >"$work/out"
    status=${PIPESTATUS[0]}
    [ "$status" -eq 0 ] || fail "exit status $status"
    [ "$(cat "$work/out")" = "Connecting to D520-BT…" ] || fail "first line"
    [ "$(count "$work/printed")" -eq 3 ] || fail "printed $(count "$work/printed")"
    ;;
  stale-output)
    # Numbered files of an earlier run go; other files stay; only this run's labels remain.
    mkdir -p "$work/printed" "$work/out-dir"
    for n in 001 002 003 004 005; do echo old >"$work/printed/$n.png"; echo old >"$work/out-dir/$n.png"; done
    echo keep >"$work/printed/notes.txt"
    echo old >"$work/printed/first-bytes.txt"
    "$cli" print --model phomemo-d520bt --size 50x30 --printer virtual --printed "$work/printed" \
      "$picture" >"$work/out" 2>"$work/err" || fail "print failed"
    [ "$(ls "$work/printed" | tr '\n' ' ')" = "001.png first-bytes.txt notes.txt " ] ||
      fail "printed: $(ls "$work/printed")"
    # When this run's first bytes reached the printer: one line, a moment ago.
    grep -Eqx "[0-9]+\.[0-9]{6}" "$work/printed/first-bytes.txt" || fail "first-bytes.txt"
    [ "$(wc -l <"$work/printed/first-bytes.txt")" -eq 1 ] || fail "first-bytes.txt lines"
    # A run that prints nothing leaves no first-bytes.txt of an earlier run behind.
    "$cli" print --model phomemo-d520bt --size 50x30 --printer virtual:off --printed "$work/printed" \
      "$picture" >"$work/out" 2>"$work/err" && fail "printed to a printer that is off"
    [ ! -e "$work/printed/first-bytes.txt" ] || fail "an earlier run's first-bytes.txt kept"
    "$cli" render --size 50x30 --out "$work/out-dir" "$picture" >"$work/out" 2>"$work/err" || fail "render failed"
    [ "$(ls "$work/out-dir" | tr '\n' ' ')" = "001.png " ] || fail "out: $(ls "$work/out-dir")"
    ;;
  symlinked-output)
    # A link planted where a numbered file goes is replaced; its target is untouched.
    mkdir -p "$work/out-dir"
    echo precious >"$work/target"
    ln -s "$work/target" "$work/out-dir/001.png"
    ln -s "$work/target" "$work/out-dir/009.png"
    "$cli" render --size 50x30 --out "$work/out-dir" "$picture" >"$work/out" 2>"$work/err" || fail "render failed"
    [ "$(cat "$work/target")" = precious ] || fail "the link's target was written"
    [ -f "$work/out-dir/001.png" ] && [ ! -L "$work/out-dir/001.png" ] || fail "001.png is not a new file"
    [ ! -e "$work/out-dir/009.png" ] && [ ! -L "$work/out-dir/009.png" ] || fail "stale link kept"
    # A folder that is a link to a folder is fine: the user chose it.
    mkdir "$work/real" && ln -s "$work/real" "$work/linked"
    "$cli" render --size 50x30 --out "$work/linked" "$picture" >"$work/out" 2>"$work/err" || fail "linked folder"
    [ -f "$work/real/001.png" ] || fail "nothing in the linked folder"
    ;;
  unusable-output)
    # --printed naming an ordinary file is refused before anything is sent.
    echo file >"$work/plain"
    "$cli" print --model phomemo-d520bt --printer virtual --printed "$work/plain" "$picture" \
      >"$work/out" 2>"$work/err"
    [ $? -eq 1 ] || fail "exit status"
    [ ! -s "$work/out" ] || fail "something was sent"
    grep -q "^Cannot write to the folder $work/plain: " "$work/err" || fail "message"
    [ "$(cat "$work/plain")" = file ] || fail "the file changed"
    ;;
  fifo-input)
    # A FIFO (nobody writing) fails at once with the import's message, never blocks.
    mkfifo "$work/label.png"
    timeout 20 "$cli" render --out "$work/o" "$work/label.png" >"$work/out" 2>"$work/err"
    [ $? -eq 1 ] || fail "exit status"
    grep -qx "Cannot open these files. Try a PDF, PNG or JPEG." "$work/err" || fail "message"
    grep -q "not a regular file" "$work/err" || fail "cause not logged"
    ;;
  fifo-settings)
    # A FIFO where the settings file lives: the settings fall back to the defaults at once.
    file=$("$cli" settings 2>/dev/null | sed -n 's/^file\t//p')
    [ -n "$file" ] || fail "no settings file named"
    mkdir -p "$(dirname "$file")" && mkfifo "$file"
    timeout 20 "$cli" settings >"$work/out" 2>"$work/err"
    [ $? -eq 1 ] || fail "exit status"
    grep -qx "model	MUNBYN ITPP130B" "$work/out" || fail "defaults"
    grep -q "not a regular file" "$work/err" || fail "cause not logged"
    ;;
  odd-names)
    # A tab and a backslash in a file name, and a name that looks like an option after "--".
    cp "$picture" "$work/a	b\\c.jpg"
    cp "$picture" "$work/--dither"
    cp "$picture" "$work/line"$'\n'"break.jpg"
    cd "$work"
    "$cli" render --size 50x30 --out "$work/o" -- "a	b\\c.jpg" --dither "line"$'\n'"break.jpg" \
      >"$work/out" 2>"$work/err" || fail "render failed"
    [ "$(wc -l <"$work/out")" -eq 3 ] || fail "line count"
    grep -q "	line\\\\nbreak.jpg	400x240$" "$work/out" || fail "escaped newline"
    awk -F'\t' 'NF != 3 { exit 1 }' "$work/out" || fail "fields"
    grep -q "	a\\\\tb\\\\\\\\c.jpg	400x240$" "$work/out" || fail "escaped name"
    grep -q "	--dither	400x240$" "$work/out" || fail "file after --"
    ;;
  wrong-transport)
    "$cli" print --model munbyn-itpp130b --printer virtual:silent "$picture" >"$work/out" 2>"$work/err"
    [ $? -eq 2 ] || fail "exit status"
    grep -q "Virtual printer option silent applies only to classic Bluetooth printers, not to the MUNBYN ITPP130B." "$work/err" || fail "message"
    "$cli" print --model phomemo-d520bt --printer virtual:mtu=20 "$picture" >"$work/out" 2>"$work/err"
    [ $? -eq 2 ] || fail "exit status (classic)"
    ;;
  diagnostics-apart)
    # The plug-in's lines go to standard error; standard output has only status lines.
    "$cli" print --model phomemo-d520bt --size 50x30 --printer virtual "$picture" >"$work/out" 2>"$work/err" \
      || fail "print failed"
    ! grep -v -E '^(Connecting to D520-BT…|Sending label 1 of 1|Sent 1 label to the printer\. Check the paper\.)$' "$work/out" \
      || fail "other lines on standard output"
    grep -q "Serial read loop ended" "$work/err" || fail "plug-in line missing"
    ;;
  wrong-use)
    # Each wrong use exits 2 with its own first line, the first wrong argument in order being
    # the one told; options are exactly "--name" with the value in the next argument.
    while IFS='|' read -r expected arguments; do
      eval "set -- $arguments"
      "$cli" "$@" </dev/null >"$work/out" 2>"$work/err"
      status=$?
      [ $status -eq 2 ] || fail "$arguments: exit status $status"
      [ "$(head -n 1 "$work/err")" = "pellora-cli: $expected" ] || fail "$arguments: $(head -n 1 "$work/err")"
      [ ! -s "$work/out" ] || fail "$arguments: standard output"
      grep -q "^Usage: pellora-cli COMMAND" "$work/err" || fail "$arguments: no usage"
    done <<'TABLE'
unknown command or wrong arguments: models|models x
unknown command or wrong arguments: match|match a b
--out DIR is required|render
--out needs a folder|render f -x --out
unknown model: (none)|render --out o --model
unknown label size: (none)|render --out o --size
unknown model: nope|render --out o --size 4x6 --model nope --size 1x1 f
unknown label size: bogus|render --size 100x150 --size bogus --out o f
unknown option: --model=munbyn-itpp130b|render --out o --model=munbyn-itpp130b f
unknown option: --bogus|render --out o --bogus --model nope f
unknown option: --segmented|render --out o --segmented f
unknown option: --help|render --out o --help
--out DIR is required|render -- --out o f
no files given|render --out --dither
no files given|encode --out o --segmented --
unknown option: --out|print --printer x --out y f
--printer needs an address|print --printer ""
--copies needs a number from 1 to 99|print --copies +1 --printer x f
--copies needs a number from 1 to 99|print --copies 0 --model nope --printer x f
unknown model: nope|print --model nope --copies 0 --printer x f
--printed needs a virtual printer|print --printer AA:BB:CC:DD:EE:FF --printed p f
--printed needs a folder|print --printer virtual --printed
Invalid virtual printer option: bogus|print --printer virtual:bogus f
find: unexpected argument: x|find x --model nope
unknown model: nope|find --model nope x
find: unexpected argument: --model|find --model
find: unexpected argument: --printer|find --printer AA:BB:CC:DD:EE:FF
find: unexpected argument: --|find --
find: unexpected argument: -x|find -x
pair needs an ADDRESS|pair --pin 1234
pair: unexpected argument: --pin|pair a --pin
pair: unexpected argument: extra|pair virtual:pin=12 --pin 12 extra
pair: unexpected argument: --|pair -- a
unpair: unexpected argument: --pin|unpair --pin 12 a
Invalid virtual printer option: bogus|unpair virtual:bogus
TABLE
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
echo "PASS: $case"
