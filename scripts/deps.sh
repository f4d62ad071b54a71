# Sourced by the set-up scripts: installs what is missing, nothing else.
# Usage: ensure_packages [--no-install-recommends] pkg...

_mirelkin_apt_updated=0

ensure_packages() {
  local opts=()
  if [[ "${1:-}" == --no-install-recommends ]]; then opts+=(--no-install-recommends); shift; fi
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  ((${#missing[@]})) || return 0
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  if ((_mirelkin_apt_updated == 0)); then
    echo "== apt-get update" >&2
    apt_waiting_for_lock "${sudo[@]}" apt-get update -qq || return
    _mirelkin_apt_updated=1
  fi
  echo "== installing: ${missing[*]}" >&2
  apt_waiting_for_lock "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq "${opts[@]}" "${missing[@]}" || return
}

# Runs a package-manager command (its output to stderr). While another one
# holds the package manager's lock (an unattended upgrade on a fresh machine,
# a second set-up beside this one) it tries again every 5 s, saying so, for
# at most MIRELKIN_APT_LOCK_WAIT seconds (default 900); any other failure,
# or the lock still held after that, fails at once with apt's own message.
apt_waiting_for_lock() {
  local limit=${MIRELKIN_APT_LOCK_WAIT:-900} step=${MIRELKIN_APT_LOCK_STEP:-5}
  local log waited=0 status
  log=$(mktemp)
  while :; do
    status=0
    "$@" >&2 2>"$log" || status=$?
    if ((status == 0)); then cat "$log" >&2; rm -f "$log"; return 0; fi
    if ! grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock (the )?(administration )?directory' "$log"; then
      cat "$log" >&2; rm -f "$log"; return "$status"
    fi
    if ((waited >= limit)); then
      cat "$log" >&2
      echo "== the package manager's lock is still held after ${waited} s; giving up" >&2
      rm -f "$log"
      return "$status"
    fi
    echo "== waiting for the package manager's lock ($(grep -m1 -oE 'held by process [0-9]+( \([^)]*\))?' "$log" || echo 'held by another process'); ${waited} of ${limit} s)" >&2
    sleep "$step"
    waited=$((waited + step))
  done
}

# What building the program needs.
MIRELKIN_BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libicu-dev libbrotli-dev brotli libpng-dev nlohmann-json3-dev libdbus-1-dev libxcb1-dev
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6opengl6-dev
)

# What running it on a machine with no desktop needs (the demo command).
MIRELKIN_RUN_PACKAGES=(
  xvfb xdotool trayer dbus dbus-x11 imagemagick openssl libnss3-tools
  xdg-utils fonts-dejavu-core
)

# What the tests need besides the above.
# (node and npm come through ensure_node, which takes them from wherever
# the machine has them.)
MIRELKIN_TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev desktop-file-utils
  python3 python3-dbus python3-gi
)

# The Windows cross build and Wine (installed without recommends).
MIRELKIN_WIN32_PACKAGES=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
)

# node/npm may come from outside Debian's packages on some machines.
ensure_node() {
  if command -v node >/dev/null && command -v npm >/dev/null; then return 0; fi
  ensure_packages nodejs npm
}
