#!/usr/bin/env bash
# Build the share site's tree viewer into packages/share/vendor/topola/: the topola chart library and the
# page script from packages/share/viewer/, bundled into one file with the pinned bundler. Versions and
# integrity hashes come from viewer/package-lock.json. Run it once after checkout (the set-up does).
set -euo pipefail
share="$(cd "$(dirname "$0")/.." && pwd)"
viewer="$share/viewer"
target="$share/vendor/topola"
staging="$share/vendor/.topola.staging"

for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "sync_topola_vendor: $tool is needed (Debian packages nodejs and npm)" >&2; exit 1; }
done

cd "$viewer"
# Exactly what the lock file pins; no install scripts run (the bundler works through its platform package).
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error

rm -rf "$staging"
trap 'rm -rf "$staging"' EXIT
node build.mjs "$staging"

# Swap the new build in whole, so a failed run never leaves half a viewer behind.
mkdir -p "$share/vendor"
rm -rf "$target.old"
[ -d "$target" ] && mv "$target" "$target.old"
mv "$staging" "$target"
rm -rf "$target.old"
echo "tree viewer built in $target ($(wc -c <"$target/topola.js") bytes of script)"
