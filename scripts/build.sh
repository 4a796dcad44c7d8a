#!/usr/bin/env bash
# Configure and build vesk into build/. Under CI warnings are errors; elsewhere the cached setting is kept,
# so switching between the demo and the tests never forces a full rebuild.
set -euo pipefail
cd "$(dirname "$0")/.."
flags=()
[ "${CI:-}" = "true" ] && flags+=(-DVESK_WERROR=ON)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${VESK_BUILD_TYPE:-RelWithDebInfo}" "${flags[@]}" >/dev/null
cmake --build build -j "$(nproc)"
