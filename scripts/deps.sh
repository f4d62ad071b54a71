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
    "${sudo[@]}" apt-get update -qq >&2
    _mirelkin_apt_updated=1
  fi
  echo "== installing: ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${opts[@]}" "${missing[@]}" >&2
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
