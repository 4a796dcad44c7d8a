#!/usr/bin/env bash
# Pack and import a generated project of random blobs with `vesk concierge` (age and Fernet methods), and
# `tar | age -p` / `age -d | tar -x` on the same data, in one run; prints wall time and peak memory of each.
# Usage: packages/concierge/bench/pack_bench.sh [MiB]   (default 1024; build first, or set VESK_BIN)
# Needs age, and script (util-linux) to type the passphrase into age's terminal for the baseline.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
vesk="${VESK_BIN:-$repo/build/vesk}"
mib="${1:-1024}"
pass="bench-passphrase"

work="$(mktemp -d "${TMPDIR:-/tmp}/vesk-pack-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
vault="$work/vault"
"$vesk" --vault-root "$vault" project new bench >/dev/null

# Incompressible blobs of 64 MiB, like scans: nothing a compressor could shortcut.
left=$mib
i=0
while [ "$left" -gt 0 ]; do
  chunk=$((left < 64 ? left : 64))
  head -c "$((chunk * 1048576))" /dev/urandom >"$vault/bench/raw/blob-$i.bin"
  left=$((left - chunk))
  i=$((i + 1))
done
echo "project: $mib MiB in $i blobs"

declare -A seconds
# Run a command, recording wall seconds and peak resident memory (largest process, MiB).
measure() {
  local label="$1"
  shift
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
    read -r secs kib <"$work/time"
    seconds[$label]=$secs
    printf '%-26s %8.2f s %8d MiB peak\n' "$label" "$secs" "$((kib / 1024))"
  else
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    seconds[$label]=$(echo "$end - $start" | bc)
    printf '%-26s %8.2f s   (peak memory needs /usr/bin/time)\n' "$label" "${seconds[$label]}"
  fi
}

measure "vesk pack (age)" "$vesk" --vault-root "$vault" concierge pack --project bench --passphrase "$pass" \
  --output "$work/bundle.age"
measure "vesk import (age)" "$vesk" --vault-root "$vault" concierge import --bundle "$work/bundle.age" \
  --project from-age --passphrase "$pass"
rm -rf "$vault/from-age"

measure "vesk pack (fernet)" "$vesk" --vault-root "$vault" concierge pack --project bench --passphrase "$pass" \
  --fernet --output "$work/bundle.fernet"
measure "vesk import (fernet)" "$vesk" --vault-root "$vault" concierge import --bundle "$work/bundle.fernet" \
  --project from-fernet --passphrase "$pass"
rm -rf "$vault/from-fernet" "$work/bundle.fernet"

# The baseline: age reads passphrases only from a terminal, so script gives it one to type into.
printf '%s\n%s\n' "$pass" "$pass" >"$work/typed-twice"
printf '%s\n' "$pass" >"$work/typed-once"
mkdir -p "$work/extract"
printf 'tar -C "%s" -cf - bench | age -p -o "%s"\n' "$vault" "$work/base.age" >"$work/base-pack.sh"
printf 'age -d "%s" | tar -C "%s" -xf -\n' "$work/base.age" "$work/extract" >"$work/base-unpack.sh"
measure "tar | age -p" sh -c 'script -qec "sh \"$1\"" /dev/null <"$2"' - "$work/base-pack.sh" "$work/typed-twice"
measure "age -d | tar -x" sh -c 'script -qec "sh \"$1\"" /dev/null <"$2"' - "$work/base-unpack.sh" "$work/typed-once"
cmp -s "$vault/bench/raw/blob-0.bin" "$work/extract/bench/raw/blob-0.bin" || { echo "baseline round trip differs" >&2; exit 1; }

ratio() { echo "scale=2; ${seconds[$1]} / ${seconds[$2]}" | bc; }
echo "pack (age) / tar|age:       $(ratio "vesk pack (age)" "tar | age -p")"
echo "import (age) / age|tar:     $(ratio "vesk import (age)" "age -d | tar -x")"
echo "pack (fernet) / tar|age:    $(ratio "vesk pack (fernet)" "tar | age -p")"
echo "import (fernet) / age|tar:  $(ratio "vesk import (fernet)" "age -d | tar -x")"
