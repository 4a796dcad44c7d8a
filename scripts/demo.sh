#!/usr/bin/env bash
# The main job for now: a case in a throw-away vault, one sealed secret, an audited reveal, a verified chain.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
vesk="$PWD/build/vesk"

vault=$(mktemp -d "${TMPDIR:-/tmp}/vesk-demo-XXXXXX")
export VESK_VAULT_ROOT="$vault"
# A demo passphrase; a real case uses the prompt or VESK_PASSPHRASE_STDIN=1.
export VESK_PASSPHRASE="${VESK_DEMO_PASSPHRASE:-demo-passphrase}"

step() { printf '\n\033[1m== %s\033[0m\n$ %s\n' "$1" "${*:2}"; "${@:2}"; }

step "Create a project" "$vesk" project new rossi-demo
step "List projects" "$vesk" project list
id=$(printf '%s\n' "269-93-5103" | VESK_SECRET_VALUE_STDIN=1 "$vesk" vault secret add \
       --project rossi-demo --person @I1@ --kind ssn)
printf '\n\033[1m== Seal a synthetic SSN (value piped on stdin)\033[0m\nsecret id: %s\n' "$id"
step "Registry (last four digits only)" "$vesk" vault secret registry list --project rossi-demo
step "Tiered view (never decrypts)" "$vesk" vault view --project rossi-demo --tier family_private
step "Reveal (audited)" "$vesk" vault secret reveal "$id" --project rossi-demo
step "Verify the audit chain" "$vesk" audit verify --project rossi-demo

if grep -rq "269-93-5103" "$vault/rossi-demo"; then
  echo "the full number was found in clear in the project folder" >&2
  exit 1
fi
printf '\nThe full number appears nowhere in clear under %s/rossi-demo.\n' "$vault"
printf 'Vault left for inspection at %s (remove it with: rm -rf %q)\n' "$vault" "$vault"
