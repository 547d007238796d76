# Sourced by the tests that run the real program under Xvfb. start_bus_and_portal SCHEME starts a
# private session bus (its address exported in DBUS_SESSION_BUS_ADDRESS, its process in bus_pid)
# with the stand-in desktop portal on it (in portal_pid), which answers the colour scheme SCHEME
# (1 dark, 2 light) and takes a new one on file descriptor 3. Needs $work (a scratch folder) and
# $portal (the stand-in program); the caller's cleanup ends both processes and closes fd 3.
start_bus_and_portal() {
  dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/address" 4>"$work/pid"
  bus_pid=$(cat "$work/pid")
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/address")
  export DBUS_SESSION_BUS_ADDRESS
  mkfifo "$work/portal-input"
  "$portal" "$1" <"$work/portal-input" >"$work/portal-output" &
  portal_pid=$!
  exec 3>"$work/portal-input"
  for _ in $(seq 1 200); do grep -q ready "$work/portal-output" 2>/dev/null && break; sleep 0.05; done
}
