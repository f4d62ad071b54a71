#!/usr/bin/env bash
# Starts a private desktop for one run of the program: an X display (Xvfb on a
# free display number, no TCP), a window manager (openbox), a session bus
# (dbus-daemon) with the recording notification server of
# fake_desktop_bus.py, and a tray host: trayer (the X11 tray), the
# status-notifier watcher of fake_desktop_bus.py (the D-Bus tray), or none.
# Used by scripts/run (when there is no DISPLAY) and by the end-to-end harness.
#
# Usage: desktop.sh --logs DIR --bus-socket PATH --notify-log FILE
#                   [--tray xembed|sni|none] [--tray-log FILE] [--screen WxH] [--no-wm]
#
#   --logs DIR         each process's output goes to DIR/<name>.log; the
#                      files display, bus-address and bus-ready are kept there
#   --bus-socket PATH  the session bus listens on unix:path=PATH
#   --notify-log FILE  the notification server appends one JSON line per call
#   --tray             xembed (default): trayer; sni: the watcher on the bus,
#                      which records each registered item in --tray-log; none
#   --screen           the screen size (default 1600x1000, 24 bits)
#   --no-wm            no window manager
#
# Once everything is ready it writes what it started to stdout, one KEY=VALUE
# line each, READY=1 last:
#   DISPLAY DBUS_SESSION_BUS_ADDRESS XVFB_PID WM_PID BUS_PID NOTIFY_PID TRAYER_PID
# (a PID is empty for what was not started). Then it stays until its stdin
# closes (keep it open, a pipe, for as long as the desktop is needed) or it
# gets SIGTERM, SIGINT or SIGHUP, and stops what it started, by PID, newest
# first. Meanwhile the lines "start-tray" and "stop-tray" on stdin start and
# end trayer (a tray host that comes late or goes away). Every wait is bounded: what does not come up in time is named on
# stderr, the rest is stopped and the status is 1.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
logs='' socket='' notify_log='' tray=xembed tray_log='' screen=1600x1000 wm=1
while (($#)); do
  case "$1" in
    --logs) logs=$2; shift 2 ;;
    --bus-socket) socket=$2; shift 2 ;;
    --notify-log) notify_log=$2; shift 2 ;;
    --tray) tray=$2; shift 2 ;;
    --tray-log) tray_log=$2; shift 2 ;;
    --screen) screen=$2; shift 2 ;;
    --no-wm) wm=0; shift ;;
    *) echo "desktop.sh: unknown option: $1" >&2; exit 2 ;;
  esac
done
if [[ -z "$logs" || -z "$socket" || -z "$notify_log" ]]; then
  echo "desktop.sh: --logs, --bus-socket and --notify-log are needed" >&2
  exit 2
fi
case "$tray" in
  xembed | none) ;;
  sni) [[ -n "$tray_log" ]] || { echo "desktop.sh: --tray sni needs --tray-log" >&2; exit 2; } ;;
  *) echo "desktop.sh: --tray is xembed, sni or none, not $tray" >&2; exit 2 ;;
esac
mkdir -p "$logs"

pids=()
xvfb_pid='' wm_pid='' bus_pid='' notify_pid='' trayer_pid=''

# end_pid PID: SIGTERM, then SIGKILL after 3 s.
end_pid() {
  local n p=$1
  kill -TERM "$p" 2>/dev/null || { wait "$p" 2>/dev/null; return; }
  for ((n = 0; n < 30; n++)); do
    kill -0 "$p" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$p" 2>/dev/null
  wait "$p" 2>/dev/null
}

# Ends what was started, newest first.
stop_all() {
  trap '' TERM INT HUP
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do end_pid "${pids[i]}"; done
  pids=()
}
trap 'stop_all; exit 0' TERM INT HUP

fail() {
  echo "desktop.sh: $*" >&2
  stop_all
  exit 1
}

# wait_until SECONDS WHAT PID COMMAND...: polls COMMAND every 0.1 s until it
# succeeds; fails when PID ends first or the time is up.
wait_until() {
  local n=$(($1 * 10)) what=$2 pid=$3
  shift 3
  until "$@" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || fail "$what: the process ended (see $logs)"
    ((n-- > 0)) || fail "timed out waiting for $what"
    sleep 0.1
  done
}

# -displayfd: Xvfb picks a free display and writes its number to fd 3.
: >"$logs/display"
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$logs/display" >"$logs/xvfb.log" 2>&1 </dev/null &
xvfb_pid=$!
pids+=("$xvfb_pid")
wait_until 15 "the X display" "$xvfb_pid" grep -q . "$logs/display"
DISPLAY=":$(head -n1 "$logs/display")"
export DISPLAY

if ((wm)); then
  openbox --sm-disable >"$logs/openbox.log" 2>&1 </dev/null &
  wm_pid=$!
  pids+=("$wm_pid")
  wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
  wait_until 15 "the window manager" "$wm_pid" wm_ready
fi

: >"$logs/bus-address"
dbus-daemon --session --nofork --nopidfile --address="unix:path=$socket" --print-address=1 \
  >"$logs/bus-address" 2>"$logs/dbus.log" </dev/null &
bus_pid=$!
pids+=("$bus_pid")
wait_until 10 "the session bus" "$bus_pid" grep -q '^unix:' "$logs/bus-address"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$logs/bus-address")
export DBUS_SESSION_BUS_ADDRESS

rm -f "$logs/bus-ready"
fake=(/usr/bin/python3 "$here/fake_desktop_bus.py" --log "$notify_log" --ready "$logs/bus-ready")
[[ "$tray" == sni ]] && fake+=(--tray-log "$tray_log")
"${fake[@]}" >"$logs/fake-bus.log" 2>&1 </dev/null &
notify_pid=$!
pids+=("$notify_pid")
wait_until 10 "the fake notification server" "$notify_pid" test -e "$logs/bus-ready"

# The X11 tray host: trayer, until its window is there.
start_trayer() {
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --SetPartialStrut false --expand true --transparent false --tint 0x333333 >>"$logs/trayer.log" 2>&1 </dev/null &
  trayer_pid=$!
  pids+=("$trayer_pid")
  tray_ready() { [[ -n "$(xdotool search --pid "$trayer_pid")" ]]; }
  wait_until 10 "the tray host" "$trayer_pid" tray_ready
}

[[ "$tray" == xembed ]] && start_trayer

# A reader that went away must not end this script before it stops the rest.
trap '' PIPE
printf '%s\n' "DISPLAY=$DISPLAY" "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" \
  "XVFB_PID=$xvfb_pid" "WM_PID=$wm_pid" "BUS_PID=$bus_pid" "NOTIFY_PID=$notify_pid" \
  "TRAYER_PID=$trayer_pid" "READY=1"

# Ends trayer and forgets it.
stop_trayer() {
  local n kept=()
  end_pid "$trayer_pid"
  for n in "${pids[@]}"; do [[ "$n" == "$trayer_pid" ]] || kept+=("$n"); done
  pids=("${kept[@]}")
  trayer_pid=''
}

# Until stdin closes (a signal ends the wait too, through the trap). Lines
# on stdin change the tray host meanwhile: "start-tray" starts trayer (a
# tray host that comes after the program) and answers TRAYER_PID=... and
# TRAY_READY=1 once it is there; "stop-tray" ends it and answers
# TRAY_STOPPED=1.
while read -r line; do
  if [[ "$line" == start-tray && -z "$trayer_pid" ]]; then
    start_trayer
    printf '%s\n' "TRAYER_PID=$trayer_pid" "TRAY_READY=1"
  elif [[ "$line" == stop-tray && -n "$trayer_pid" ]]; then
    stop_trayer
    printf '%s\n' "TRAY_STOPPED=1"
  fi
done
stop_all
exit 0
