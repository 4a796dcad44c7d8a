#!/usr/bin/env bash
# The main job: the synthetic Rossi case driven through every layer in a throw-away vault — intake,
# tree import, a sealed SSN, the outbound strip, planning, cassette portal pulls, handwriting recognition,
# two human-gated approvals, the family share site and the audit check.
# Usage: scripts/demo.sh [--serve]   (--serve: serve the share site on 127.0.0.1 afterwards)
set -euo pipefail
cd "$(dirname "$0")/.."
serve=0
[[ "${1:-}" == "--serve" ]] && serve=1
scripts/deps.sh
scripts/build.sh --programs
packages/share/scripts/sync_topola_vendor.sh >/dev/null
vesk="$PWD/build/vesk"

vault=$(mktemp -d "${TMPDIR:-/tmp}/vesk-demo-XXXXXX")
printf '\033[1m== Golden path on the synthetic Rossi case\033[0m\n$ vesk --vault-root %s wire demo --auto-approve\n' "$vault"
"$vesk" --vault-root "$vault" wire demo --auto-approve
project="$vault/rossi-demo"
report="$project/share/golden_path_report.json"
dist="$project/share/dist"

printf '\n\033[1m== Report\033[0m\n'
cat "$report"
printf '\n\033[1m== Privacy checks\033[0m\n'
"$vesk" --vault-root "$vault" vault secret registry list --project rossi-demo
if grep -rqF "269-93-5103" "$dist" || grep -qF "269-93-5103" <(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["strip_outbound_sample"])' "$report"); then
  echo "the full synthetic SSN reached the share site or the outbound sample" >&2
  exit 1
fi
echo "The full synthetic SSN is sealed in the vault only: it appears neither in the outbound sample nor on the share site."
"$vesk" --vault-root "$vault" audit verify --project rossi-demo

port="${VESK_DEMO_PORT:-8765}"
printf '\n\033[1m== The case at a glance\033[0m\n$ vesk status --project rossi-demo\n'
"$vesk" --vault-root "$vault" status --project rossi-demo
printf '\n\033[1m== Where things are\033[0m\n'
printf 'Vault:      %s\nReport:     %s\nShare site: %s\n' "$vault" "$report" "$dist"
printf 'The site loads its tree with fetch(), which browsers refuse from file://, so serve it on this machine:\n'
printf '  %q --vault-root %q share serve --project rossi-demo --port %s\n' "$vesk" "$vault" "$port"
printf 'then open http://127.0.0.1:%s/ (the tree viewer is at /tree/). Or run: scripts/demo.sh --serve\n' "$port"
printf 'Remove the throw-away vault with: rm -rf %q\n' "$vault"
if ((serve)); then
  printf '\n'
  exec "$vesk" --vault-root "$vault" share serve --project rossi-demo --port "$port"
fi
