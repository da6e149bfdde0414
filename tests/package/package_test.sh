#!/usr/bin/env bash
# Makes the release archives from a clean copy of the sources and installs
# them as a user would, in a fresh Octave with no project folder on the path
# (install_test.m).
#
#   tests/package/package_test.sh WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work/checkout" "$work/run"

# A clean checkout of the sources as they stand: the files git knows or
# would take, and nothing built or ignored.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' file; do
       [[ -e $file ]] && printf '%s\0' "$file"
     done | xargs -0 cp --parents -t "$work/checkout")
else
  tar -C "$root" --exclude=./build -cf - . | tar -C "$work/checkout" -xf -
fi

made=$("$work/checkout/scripts/package" "$work/dist")  # fails the test if packaging fails
mapfile -t archives <<<"$made"
cd "$work/run"
# A module that goes wrong can leave Octave spinning past SIGTERM: kill it.
timeout -k 5 900 octave-cli --no-gui --norc --quiet --no-history "$here/install_test.m" \
  "$root" "${archives[0]}" "${archives[1]}" "$work"
