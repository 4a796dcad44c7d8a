#!/usr/bin/env bash
# Export and build the share site of a generated tree of about N MiB (default 100) with `vesk share build`,
# in both modes; prints wall time and peak memory of each run.
# Usage: packages/share/bench/share_bench.sh [MiB]   (build first, or set VESK_BIN)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
vesk="${VESK_BIN:-$repo/build/vesk}"
mib="${1:-100}"

work="$(mktemp -d "${TMPDIR:-/tmp}/vesk-share-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
vault="$work/vault"
"$vesk" --vault-root "$vault" project new bench >/dev/null

# Families of four over many generations, with the notes, paths and numbers the scrub has to look at.
python3 - "$vault/bench/gedcom/truth.ged" "$mib" <<'PY'
import random, sys
path, mib = sys.argv[1], int(sys.argv[2])
limit = mib * 1024 * 1024
rng = random.Random(7)
given = ["Giulia", "Marco", "Anna", "Giuseppe", "Teresa", "Luigi", "Maria", "Paolo", "Rosa", "Carlo"]
surnames = ["Rossi", "Bianchi", "Conti", "Ricci", "Gallo", "Greco", "Marino", "Bruno", "Costa", "Fontana"]
places = ["Lucca, Toscana, Italia", "Barga, Toscana, Italia", "Boston, Massachusetts, USA", "Genova, Liguria, Italia"]
months = "JAN FEB MAR APR MAY JUN JUL AUG SEP OCT NOV DEC".split()
out = open(path, "w", encoding="utf-8")
out.write("0 HEAD\n1 SOUR vesk\n1 FILE /Users/op/Desktop/family/bench.ged\n1 CHAR UTF-8\n")
written, i, f = 0, 0, 0
while written < limit:
    f += 1
    kids = []
    chunk = []
    for role in ("HUSB", "WIFE", "CHIL", "CHIL"):
        i += 1
        year = rng.randint(1700, 2020)
        sur = rng.choice(surnames)
        g = rng.choice(given)
        rec = [f"0 @I{i}@ INDI", f"1 NAME {g} /{sur}/", f"2 GIVN {g}", f"2 SURN {sur}",
               f"1 SEX {'M' if role == 'HUSB' else 'F'}", "1 BIRT",
               f"2 DATE {rng.randint(1, 28)} {rng.choice(months)} {year}", f"2 PLAC {rng.choice(places)}"]
        if year < 1930:
            rec += ["1 DEAT", f"2 DATE {year + rng.randint(20, 90)}", f"2 PLAC {rng.choice(places)}"]
        if rng.random() < 0.3:
            rec += ["1 NOTE Parish register, act 12. Dig: research/digs/rossi/act12.md",
                    "2 CONT transcribed from the scan in research/acts/1890/act12.jpg"]
        if rng.random() < 0.05:
            rec += [f"1 NOTE card {rng.randint(100, 999)}-{rng.randint(10, 99)}-{rng.randint(1000, 9999)}"]
        rec.append(f"1 {'FAMC' if role == 'CHIL' else 'FAMS'} @F{f}@")
        kids.append((role, i))
        chunk += rec
    chunk += [f"0 @F{f}@ FAM"] + [f"1 {role} @I{n}@" for role, n in kids] + ["1 MARR", f"2 DATE {rng.randint(1720, 2000)}"]
    text = "\n".join(chunk) + "\n"
    out.write(text)
    written += len(text)
out.write("0 TRLR\n")
out.close()
print(f"tree: {written / 1048576:.1f} MiB, {i} individuals, {f} families")
PY

# Without a built viewer, a stand-in keeps the bench about the export.
if [ ! -f "$repo/packages/share/vendor/topola/index.html" ]; then
  mkdir -p "$work/data/share/vendor/topola" "$work/data/share/templates"
  echo '<!DOCTYPE html><title>viewer</title>' >"$work/data/share/vendor/topola/index.html"
  cp "$repo/packages/share/templates/"* "$work/data/share/templates/"
  export VESK_DATA_DIR="$work/data"
fi

measure() {
  local label="$1"
  shift
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
    read -r secs kib <"$work/time"
    printf '%-28s %8.2f s %8d MiB peak\n' "$label" "$secs" "$((kib / 1024))"
  else
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    printf '%-28s %8.2f s   (peak memory needs /usr/bin/time)\n' "$label" "$(echo "$end - $start" | bc)"
  fi
}

measure "share build (family)" "$vesk" --vault-root "$vault" share build --project bench --mode family
measure "share build (public)" "$vesk" --vault-root "$vault" share build --project bench --mode public
ls -l "$vault/bench/share/dist/tree/family.ged" | awk '{printf "scrubbed tree: %.1f MiB\n", $5 / 1048576}'
