#!/usr/bin/env bash
# How long `vesk project list` takes on an empty vault, beside /bin/true as the floor of starting a process.
# Usage: bench/startup.sh [runs]   (build first with scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-200}"
vault=$(mktemp -d)
trap 'rm -rf "$vault"' EXIT

if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 20 --runs "$runs" /bin/true "build/vesk --vault-root $vault project list"
  exit 0
fi

mean_ms() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / $runs / 1000000" | bc
}
printf '/bin/true                 %s ms\n' "$(mean_ms /bin/true)"
printf 'vesk project list (empty) %s ms\n' "$(mean_ms build/vesk --vault-root "$vault" project list)"
