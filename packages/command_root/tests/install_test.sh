#!/usr/bin/env bash
# Install the build into a temporary prefix and use the installed program from a folder far from the checkout.
set -euo pipefail
build="$1"
work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
unset VESK_VAULT_ROOT VESK_DATA_DIR VESK_REPO_ROOT VESK_PASSPHRASE VESK_PASSPHRASE_STDIN VESK_SECRET_VALUE \
  VESK_SECRET_VALUE_STDIN TRANSKRIBUS_API_KEY || true
cd "$work"
vesk="$prefix/bin/vesk"
fail() { echo "install test: $*" >&2; exit 1; }

for f in bin/vesk bin/vesk-strip bin/vesk-share bin/vesk-fetch-comuni lib/vesk/libvesk_image.so share/man/man1/vesk.1 \
         share/bash-completion/completions/vesk share/zsh/site-functions/_vesk \
         share/vesk/capability/manifests share/vesk/fixtures/rossi/family.ged; do
  [[ -e "$prefix/$f" ]] || fail "missing $f"
done
[[ "$("$vesk" --version)" == "vesk "* ]] || fail "--version"
[[ "$("$prefix/bin/vesk-strip" --version)" == "strip (vesk) "* ]] || fail "vesk-strip --version"
for shadow in strip share fetch_comuni; do
  [[ ! -e "$prefix/bin/$shadow" ]] || fail "bin/$shadow would shadow a system command"
done

vault="$work/vault"
"$vesk" --vault-root "$vault" project new p >/dev/null
"$vesk" --vault-root "$vault" project list | grep -q "^p	" || fail "project list"
# Data files (the research allowlist, the pathways) come from share/vesk.
printf 'Subject: Marco Rossi\nBorn: 12 March 1901\nComune: Calitri\n' > notes.txt
"$vesk" --vault-root "$vault" intake add --project p notes.txt >/dev/null
"$vesk" --vault-root "$vault" find plan --project p 2>/dev/null >/dev/null || fail "find plan"
"$vesk" --vault-root "$vault" citizenship checklist --project p >/dev/null || fail "citizenship checklist"
# The image module comes from lib/vesk.
cp "$prefix/share/vesk/fixtures/rossi/act_birth_marco.png" act.png
"$vesk" --vault-root "$vault" htr submit --project p --image act.png >/dev/null || fail "htr submit"
# The prepared image lands inside the project, never beside the source.
compgen -G "$vault/p/htr/prepared/*/act.png.prepped.png" >/dev/null || fail "no prepared image"
[[ ! -e act.png.prepped.png ]] || fail "prepared image beside the source"
# The whole demo, with the installed fixtures.
VESK_REPO_ROOT="$prefix/share/vesk" "$vesk" --vault-root "$vault" wire demo --auto-approve >/dev/null || fail "wire demo"
[[ -f "$vault/rossi-demo/share/dist/tree/index.html" ]] || fail "no share site"
if command -v man >/dev/null; then
  MANPAGER=cat MANWIDTH=80 man -l "$prefix/share/man/man1/vesk.1" 2>/dev/null | grep -q "portal fs run" || fail "manual page"
fi
echo "installed vesk works from $work"
