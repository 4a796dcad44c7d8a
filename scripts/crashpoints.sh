#!/bin/sh
# Kill or fail every changing command at every one of its file-system calls in turn, then check that a later run
# recovers the project to exactly before or exactly after (the suite runs a spread sample of the points).
set -eu
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake --build "$build" -j2 --target vesk vesk_vault_tests
VESK_CRASHPOINTS=all "$build/tests/vesk_vault_tests" --gtest_filter='CrashPoints.*' "$@"
