#!/usr/bin/env bash
# Time `vesk truth approve` of one fact on a generated tree of about 100 MB, with the tree's history on (the
# replaced tree is kept under gedcom/history/ by hard link), and `truth undo` of it.
#
# Usage: bench/approval.sh [--vesk PATH] [--mb N] [--runs N]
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
    -h | --help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "approval.sh: unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
[ -x "$vesk" ] || { echo "approval.sh: no program at $vesk (build the vesk target first)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
awk -v limit="$((mb * 1000000))" 'BEGIN {
  printf "0 HEAD\n1 CHAR UTF-8\n"; size = 24
  for (i = 1; size < limit; i++) {
    rec = sprintf("0 @I%d@ INDI\n1 NAME Anna%d /Esempio/\n1 SEX F\n1 BIRT\n2 DATE %d MAR %d\n2 PLAC Lucca, Toscana, Italia\n1 OCCU Farmer\n", i, i, i % 28 + 1, 1800 + i % 200)
    printf "%s", rec; size += length(rec)
  }
  printf "0 TRLR\n"
}' > "$work/big.ged"
v() { "$vesk" --vault-root "$work/vault" "$@"; }
v project new bench >/dev/null
v truth import "$work/big.ged" --project bench >/dev/null 2>&1

now() { date +%s.%N; }
best_approve=""
best_undo=""
for run in $(seq "$runs"); do
  id="ep_fs_$(printf '%010x' "$run")"
  printf '{"packet_id": "%s", "portal": "fs", "person_refs": ["@I%d@"], "claim": {"fact": "BIRT", "date": "1908-03-04", "place": "Lucca"}, "status": "CANDIDATE", "source": {"kind": "ark", "ref": "ark:/61903/1:1:B%d"}, "added_by": "agent", "merge": "HUMAN_GATE_REQUIRED"}\n' \
    "$id" "$((run * 1000))" "$run" > "$work/packet.json"
  v truth accept "$work/packet.json" --project bench >/dev/null
  proposal=$(v truth propose "$id" --project bench | python3 -c 'import json,sys; print(json.load(sys.stdin)["proposal_id"])')
  start=$(now); v truth approve "$proposal" --project bench >/dev/null 2>&1; end=$(now)
  t=$(echo "$end - $start" | bc)
  if [ -z "$best_approve" ] || [ "$(echo "$t < $best_approve" | bc)" = 1 ]; then best_approve=$t; fi
  start=$(now); v truth undo --project bench >/dev/null 2>&1; end=$(now)
  t=$(echo "$end - $start" | bc)
  if [ -z "$best_undo" ] || [ "$(echo "$t < $best_undo" | bc)" = 1 ]; then best_undo=$t; fi
done
size=$(stat -c %s "$work/big.ged")
printf 'tree %.1f MB: approve best of %d %.3f s, undo best %.3f s\n' "$(echo "$size / 1000000" | bc -l)" "$runs" "$best_approve" "$best_undo"
