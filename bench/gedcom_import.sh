#!/usr/bin/env bash
# Time `vesk truth import` on a generated tree of about 100 MB, once in UTF-8 and once in Windows code page
# 1252 (converted while it is read), and print the speed of each in MB/s (best of the runs).
#
# Usage: bench/gedcom_import.sh [--vesk PATH] [--mb N] [--runs N]
#   --vesk PATH  the built program (default: build/vesk in the checkout)
#   --mb N       size of each tree in MB (default 100)
#   --runs N     timed imports of each tree (default 3)
set -euo pipefail
checkout="$(cd "$(dirname "$0")/.." && pwd)"
vesk="$checkout/build/vesk"
mb=100
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --vesk) vesk="${2:?--vesk needs a path}"; shift 2 ;;
    --mb) mb="${2:?--mb needs a number}"; shift 2 ;;
    --runs) runs="${2:?--runs needs a count}"; shift 2 ;;
    -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "gedcom_import.sh: unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
[ -x "$vesk" ] || { echo "gedcom_import.sh: no program at $vesk (build the vesk target first)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A tree of families with accented names, places, dates and notes split with CONC, in UTF-8.
awk -v limit="$((mb * 1000000))" 'BEGIN {
  printf "0 HEAD\n1 SOUR bench\n1 GEDC\n2 VERS 5.5.1\n1 CHAR UTF-8\n"; size = 60
  for (i = 1; size < limit; i++) {
    rec = sprintf("0 @I%d@ INDI\n1 NAME J\303\274rgen Fran\303\247ois /M\303\274ller-%d/\n1 SEX M\n1 BIRT\n2 DATE %d MAR %d\n2 PLAC Z\303\274rich, Kanton Z\303\274rich, Schweiz\n1 DEAT\n2 DATE ABT %d\n2 PLAC Gen\303\250ve\n1 NOTE Born in the old town; his father was a cl\303\251rk at the\n2 CONC  h\303\264tel de ville for thirty years.\n1 FAMS @F%d@\n", i, i, i % 28 + 1, 1700 + i % 300, 1760 + i % 300, i)
    fam = sprintf("0 @F%d@ FAM\n1 HUSB @I%d@\n1 MARR\n2 DATE %d\n2 PLAC Lausanne\n", i, i, 1730 + i % 300)
    printf "%s%s", rec, fam; size += length(rec) + length(fam)
  }
  printf "0 TRLR\n"
}' > "$work/utf8.ged"
sed 's/^1 CHAR UTF-8$/1 CHAR ANSI/' "$work/utf8.ged" | iconv -f UTF-8 -t CP1252 > "$work/cp1252.ged"

root="$work/vault"
"$vesk" --vault-root "$root" project new bench > /dev/null

for kind in utf8 cp1252; do
  file="$work/$kind.ged"
  bytes=$(stat -c %s "$file")
  best=""
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$vesk" --vault-root "$root" truth import "$file" --project bench > /dev/null 2> "$work/err"
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best="$t"; fi
  done
  printf '%-7s %6.1f MB  best %6.3f s  %7.1f MB/s  %s\n' "$kind" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" \
    "$best" "$(awk -v b="$bytes" -v t="$best" 'BEGIN { print b / 1e6 / t }')" "$(tr '\n' ' ' < "$work/err")"
done
