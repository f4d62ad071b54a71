#!/bin/sh
# Runs a test program against a private X server and a private session bus,
# with a throwaway home and runtime folder. Only the Xvfb started here is
# stopped, by its PID. The program starts once the server takes a client;
# a server that ends before that (several start at once on a busy machine)
# is started again, at most three times.
set -u
work=$(mktemp -d /tmp/mirelkin-hostqt.XXXXXX)
chmod 700 "$work"
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"

# start_xvfb: starts the server; sets xvfb and display, or fails.
start_xvfb() {
  : >"$work/display"
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >>"$work/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  tries=0
  while [ ! -s "$work/display" ] && [ $tries -lt 200 ] && kill -0 "$xvfb" 2>/dev/null; do
    sleep 0.05
    tries=$((tries + 1))
  done
  [ -s "$work/display" ] || return 1
  display=":$(head -n1 "$work/display")"
  # Takes a client: a query of the screen answers.
  tries=0
  until DISPLAY="$display" xdotool getdisplaygeometry >/dev/null 2>&1; do
    kill -0 "$xvfb" 2>/dev/null || return 1
    [ $tries -lt 200 ] || return 1
    sleep 0.05
    tries=$((tries + 1))
  done
  return 0
}

started=0
for attempt in 1 2 3; do
  if start_xvfb; then
    started=1
    break
  fi
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  echo "Xvfb did not take a client (attempt $attempt)" >>"$work/xvfb.log"
done
if [ $started -ne 1 ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  rm -rf "$work"
  exit 1
fi
HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" DISPLAY="$display" \
  dbus-run-session -- "$@"
rc=$?
if ! kill -0 "$xvfb" 2>/dev/null; then
  echo "the X server ($display) ended before the program:" >&2
  cat "$work/xvfb.log" >&2
fi
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$work"
exit $rc
