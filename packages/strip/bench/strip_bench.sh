#!/usr/bin/env bash
# Throughput of the reduced strip tool on a large mixed transcript read from standard input.
# Usage: packages/strip/bench/strip_bench.sh [build-folder] [megabytes]
#   build-folder  holds the built vesk and strip (default: build in the checkout)
#   megabytes     size of the generated text in units of 10^6 bytes (default: 100)
set -euo pipefail
checkout="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${1:-$checkout/build}"
megabytes="${2:-100}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prose in several scripts, with a number in one of its written forms every few lines, an existing
# token now and then, and digit runs that must stay (ten digits, years, phone numbers).
LC_ALL=C awk -v total=$((megabytes * 1000000)) '
BEGIN {
  prose[0] = "Nato a Caltanissetta il 3 marzo 1891, figlio di Giuseppe Rossi e di Maria Lo Bue, contadini."
  prose[1] = "Atto n. 117 del registro dei nati, parte I, serie A; testimoni Calogero Sciascia e Vincenzo Amato."
  prose[2] = "The applicant says her grandfather sailed from Palermo in 1909 and was naturalised in 1931 (tel. 555-0142)."
  prose[3] = "Arrivò a New York con la nave «Città di Milano»; nessuna rinuncia alla cittadinanza è stata trovata."
  prose[4] = "Note: parish book 1885–1893 checked; the civil record is clearer than the church copy."
  numbers[0] = "Applicant SSN is 900-12-3456, please summarise eligibility."
  numbers[1] = "Reference 900 12 3456 appears on the 1942 draft card."
  numbers[2] = "Ledger entry 900–12–3457 (en dash) and account 9001234567 (ten digits, left alone)."
  numbers[3] = "Compact 900123458 written without separators."
  numbers[4] = "Already stripped: \xe2\x9f\xa6SSN:3f1c2e9a-1111-4b7e-9c3d-0a1b2c3d4e5f:last4=3456\xe2\x9f\xa7 then 900.12.3459."
  bytes = 0; line = 0
  while (bytes < total) {
    text = (line % 4 == 3) ? numbers[int(line / 4) % 5] : prose[line % 5]
    print text
    bytes += length(text) + 1
    ++line
  }
}' > "$work/input.txt"

"$build/vesk" --vault-root "$work/vault" project new bench >/dev/null
size=$(stat -c %s "$work/input.txt")

# Wall time is what the operator waits; CPU time (user + system) shows the cost on a busy machine.
TIMEFORMAT='%R %U %S'
times=$( { time "$build/strip" --vault-root "$work/vault" text - --project bench \
  < "$work/input.txt" > "$work/output.txt"; } 2>&1 )

if LC_ALL=C grep -q -P '(?<![0-9])900[^0-9]{0,3}12[^0-9]{0,3}345[0-9](?![0-9])' "$work/output.txt"; then
  echo "error: a full number survived stripping" >&2
  exit 1
fi
read -r real user sys <<<"$times"
awk -v size="$size" -v real="$real" -v user="$user" -v sys="$sys" 'BEGIN {
  cpu = user + sys
  printf "input      %.1f MB\n", size / 1e6
  printf "wall       %.3f s  %.1f MB/s\n", real, size / 1e6 / real
  printf "cpu        %.3f s  %.1f MB/s\n", cpu, size / 1e6 / cpu
}'
