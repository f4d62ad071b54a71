#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lands there:
# bin/mirelkin, share/applications/com.mirelkin.app.desktop and one hicolor
# icon for each size of bundle icon in the source tree, nothing more; the
# entry passes desktop-file-validate and names that program and icon.
#
#   check_install.sh CMAKE BUILD_DIR ICONS_DIR
# Ends with 77 (skipped) when all but desktop-file-validate passed because it
# is not installed.
set -euo pipefail
cmake=$1 build=$2 icons=$3
id=com.mirelkin.app

prefix=$(mktemp -d /tmp/mirelkin-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || {
  cat "$prefix.log" >&2; rm -f "$prefix.log"; echo "FAIL: cmake --install" >&2; exit 1; }
rm -f "$prefix.log"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Width and height of a PNG, from its IHDR chunk.
png_size() {
  local b
  read -ra b < <(od -An -v -tu1 -j16 -N8 "$1")
  ((${#b[@]} == 8)) || { echo "?"; return; }
  echo "$(( (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3] ))x$(( (b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7] ))"
}

# What should be there: the bundle icons are the pictures named by their size
# (32x32.png, 128x128@2x.png, ...), installed at their size in pixels.
expected=("bin/mirelkin" "share/applications/$id.desktop")
for f in "$icons"/[0-9]*x[0-9]*.png; do
  [[ -e "$f" ]] || continue
  expected+=("share/icons/hicolor/$(png_size "$f")/apps/$id.png")
done
want=$(printf '%s\n' "${expected[@]}" | sort -u)
got=$(cd "$prefix" && find . \( -type f -o -type l \) -printf '%P\n' | sort)
if [[ "$got" != "$want" ]]; then
  fail "installed files differ from the expected layout:"
  diff <(echo "$want") <(echo "$got") | sed -n 's/^[<>]/  &/p' >&2 || true
fi

[[ -x "$prefix/bin/mirelkin" && ! -L "$prefix/bin/mirelkin" ]] || fail "bin/mirelkin is not an executable file"
for f in "$prefix"/share/icons/hicolor/*/apps/$id.png; do
  [[ -e "$f" ]] || { fail "no hicolor icon"; break; }
  size=$(basename "$(dirname "$(dirname "$f")")")
  [[ "$(png_size "$f")" == "$size" ]] || fail "${f#"$prefix"/} is $(png_size "$f") pixels"
done

entry="$prefix/share/applications/$id.desktop"
if [[ -f "$entry" ]]; then
  key() { sed -n "/^\[Desktop Entry\]/,/^\[/s/^$1=//p" "$entry" | head -n1; }
  for kv in Type=Application Name=Mirelkin Icon=$id Terminal=false StartupWMClass=mirelkin; do
    [[ "$(key "${kv%%=*}")" == "${kv#*=}" ]] || fail "entry: ${kv%%=*} is '$(key "${kv%%=*}")', not '${kv#*=}'"
  done
  [[ ";$(key Categories)" == *";Network;"* ]] || fail "entry: Categories '$(key Categories)' lacks Network"
  # Exec runs the installed program, by its path or by its name on PATH.
  program=$(key Exec); program=${program%% *}
  case "$program" in
    mirelkin|"$prefix/bin/mirelkin") ;;
    *) fail "entry: Exec runs '$program', not the installed mirelkin" ;;
  esac
fi

if ((failures)); then exit 1; fi
if ! command -v desktop-file-validate >/dev/null; then
  echo "desktop-file-validate not found (package desktop-file-utils): the entry was not validated" >&2
  exit 77
fi
# It prints errors, warnings and hints; any error or warning fails.
out=$(desktop-file-validate "$entry" 2>&1) || { echo "$out" >&2; echo "FAIL: desktop-file-validate" >&2; exit 1; }
if grep -qE ': (error|warning): ' <<<"$out"; then echo "$out" >&2; echo "FAIL: desktop-file-validate" >&2; exit 1; fi
[[ -z "$out" ]] || echo "$out"
echo "installed layout and desktop entry OK (${#expected[@]} files)"
