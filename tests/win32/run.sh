#!/usr/bin/env bash
# Runs the cross-built Windows tests under Wine: a fresh Wine prefix under a
# temporary HOME, a warm wineserver, ctest on build-win32/, and that
# wineserver stopped at the end.
# Usage: tests/win32/run.sh [build-win32 folder] [ctest arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-win32}"
shift || true

fail() { echo "win32 suite: $*" >&2; exit 1; }
command -v x86_64-w64-mingw32-g++-posix >/dev/null || fail "mingw-w64 is missing (g++-mingw-w64-x86-64-posix)"
[[ -x /usr/lib/wine/wine64 ]] || fail "wine64 is missing (wine, wine64)"
wineserver_bin=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
[[ -x "$wineserver_bin" ]] || fail "wineserver is missing"
[[ -f "$build/CTestTestfile.cmake" ]] || fail "$build is not built; run tests/win32/prepare.sh"

tmp=$(mktemp -d /tmp/mirelkin-wine-XXXXXX)
export HOME="$tmp/home"
export WINEPREFIX="$tmp/prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$WINEPREFIX"

cleanup() {
  "$wineserver_bin" -k >/dev/null 2>&1 || true
  "$wineserver_bin" -w >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
# A time-out of ctest ends us with a signal: still stop our wineserver.
trap "exit 143" TERM INT HUP

wine=/usr/lib/wine/wine64
"$wine" wineboot -i >/dev/null 2>&1 </dev/null || fail "cannot create the Wine prefix"
# Windows can be made with no display.
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
# Addresses go to a stub instead of a real browser; it writes its arguments
# where the opener test looks for them.
stub="$tmp/browser-stub.sh"
export MIRELKIN_OPEN_LOG="$tmp/opened.txt"
cat >"$stub" <<STUB
#!/bin/sh
printf '%s\n' "\$@" >> "$MIRELKIN_OPEN_LOG"
STUB
chmod +x "$stub"
"$wine" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$stub" /f >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\WineBrowser' /v Mailers /d "$stub" /f >/dev/null 2>&1
# The desktop process started while the prefix was made still uses the
# display driver of then: start afresh, with a server that stays up between
# the test programs.
"$wineserver_bin" -k >/dev/null 2>&1 || true
"$wineserver_bin" -w
"$wineserver_bin" -p
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null || true

ctest --test-dir "$build" --output-on-failure --no-tests=error "$@"
