#!/bin/sh
# Runs a test program against a private X server and a private session bus,
# with a throwaway home and runtime folder. Only the Xvfb started here is
# stopped, by its PID.
set -u
work=$(mktemp -d /tmp/mirelkin-hostqt.XXXXXX)
chmod 700 "$work"
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
tries=0
while [ ! -s "$work/display" ] && [ $tries -lt 100 ]; do sleep 0.05; tries=$((tries + 1)); done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start" >&2
  kill "$xvfb" 2>/dev/null
  rm -rf "$work"
  exit 1
fi
display=":$(cat "$work/display")"
HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" DISPLAY="$display" \
  dbus-run-session -- "$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$work"
exit $rc
