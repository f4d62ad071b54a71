#!/usr/bin/env bash
# Configures (once) and builds the Windows cross build in build-win32/.
# Idempotent; a rerun with nothing changed only checks that all is built.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-win32"

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres; do
  command -v "$tool" >/dev/null || { echo "win32: $tool is missing (g++-mingw-w64-x86-64-posix, mingw-w64-tools)" >&2; exit 1; }
done
[[ -d /usr/src/googletest ]] || { echo "win32: /usr/src/googletest is missing (googletest)" >&2; exit 1; }

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root/tests/win32/cross" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
fi
cmake --build "$build" -j"$(nproc)"
