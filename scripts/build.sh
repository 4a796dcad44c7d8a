#!/usr/bin/env bash
# Configure and build vesk into build/ (warnings are errors under CI).
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${VESK_BUILD_TYPE:-RelWithDebInfo}" -DVESK_WERROR="$werror" >/dev/null
cmake --build build -j "$(nproc)"
