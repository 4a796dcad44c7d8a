#!/usr/bin/env bash
# Install what is missing, build, and run every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
# The share site's tree viewer is built from pinned npm packages, never committed.
packages/share/scripts/sync_topola_vendor.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
