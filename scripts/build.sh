#!/usr/bin/env bash
# Configure and build vesk into build/. Under CI warnings are errors; elsewhere the cached setting is kept,
# so switching between the demo and the tests never forces a full rebuild.
#   scripts/build.sh             everything: the programs, their plug-in modules and every test
#   scripts/build.sh --programs  the programs, modules, manual and completion only (what the demo runs)
set -euo pipefail
cd "$(dirname "$0")/.."
flags=()
[ "${CI:-}" = "true" ] && flags+=(-DVESK_WERROR=ON)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${VESK_BUILD_TYPE:-RelWithDebInfo}" "${flags[@]}" >/dev/null
if [ "${1:-}" = "--programs" ]; then
  cmake --build build -j "$(nproc)" --target vesk strip share fetch_comuni vesk_docs
else
  cmake --build build -j "$(nproc)"
fi
