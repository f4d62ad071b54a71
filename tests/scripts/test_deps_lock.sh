#!/usr/bin/env bash
# scripts/deps.sh against a stand-in package manager (apt-get and dpkg-query
# first in PATH): a held lock is waited for, within its bound and saying
# so; any other failure, and a lock held past the bound, fail. Nothing is
# installed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/mirelkin-deps-lock.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"

# dpkg-query: nothing is installed. apt-get: fails with the lock message
# while $work/held-N files remain (one taken each call), then with
# $work/other if present, else succeeds; every call is logged.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$work/bin/apt-get" <<STUB
#!/bin/sh
echo "\$*" >> "$work/calls"
for f in "$work"/held-*; do
  if [ -e "\$f" ]; then
    rm -f "\$f"
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
    echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
    exit 100
  fi
done
if [ -e "$work/other" ]; then echo "E: Unable to locate package nosuch" >&2; exit 100; fi
exit 0
STUB
chmod +x "$work/bin/"*

failures=0
check() { # name, wanted status, wanted text in stderr (or ''), wanted calls
  local name=$1 want=$2 text=$3 calls=$4 status=0
  : >"$work/calls"
  PATH="$work/bin:$PATH" MIRELKIN_APT_LOCK_STEP=1 MIRELKIN_APT_LOCK_WAIT=${limit:-60} \
    bash -c 'source "$1/scripts/deps.sh"; ensure_packages some-package' _ "$root" 2>"$work/err" || status=$?
  local got_calls
  got_calls=$(wc -l <"$work/calls")
  if [[ $status -ne $want ]] || [[ -n $text && $(grep -c -F "$text" "$work/err") -eq 0 ]] ||
     [[ $got_calls -ne $calls ]]; then
    echo "FAIL: $name: status $status (wanted $want), $got_calls apt-get calls (wanted $calls)"
    sed 's/^/  | /' "$work/err"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

# Held for the update's first two tries and the install's first: waits.
touch "$work/held-1" "$work/held-2" "$work/held-3"
limit=60 check "a held lock is waited for" 0 "waiting for the package manager's lock (held by process 4242 (apt-get)" 5
rm -f "$work"/held-*

# Held past the bound (2 s, a try each second): gives up with apt's message.
for i in $(seq 10); do touch "$work/held-$i"; done
limit=2 check "a lock held past the bound fails" 100 "still held after 2 s; giving up" 3
rm -f "$work"/held-*

# Another failure is not waited on.
touch "$work/other"
limit=60 check "another failure fails at once" 100 "Unable to locate package nosuch" 1
rm -f "$work/other"

# Nothing missing: no package-manager call at all.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
printf 'install ok installed'
STUB
limit=60 check "nothing missing, nothing run" 0 "" 0

((failures == 0)) || { echo "$failures failed"; exit 1; }
echo "4 passed, 0 failed"
