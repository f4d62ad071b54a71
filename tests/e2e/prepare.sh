#!/usr/bin/env bash
# Gets the end-to-end suite ready after the build: the desktop tools it runs
# the program with, and its node modules from the lockfile. Quick on a rerun.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/deps.sh"

# A display, a window manager, a tray host, a session bus with a recording
# notification server (python3-dbus), X tools and screenshots.
ensure_packages xvfb openbox wmctrl xdotool x11-utils trayer dbus python3 python3-dbus python3-gi \
  imagemagick openssl
ensure_node

cd "$here"
if [[ -f node_modules/.lock-copy ]] && cmp -s package-lock.json node_modules/.lock-copy; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json node_modules/.lock-copy
