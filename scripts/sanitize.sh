#!/usr/bin/env bash
# Build everything with AddressSanitizer and UndefinedBehaviorSanitizer into build-sanitize/ and run the
# whole test suite there. Any sanitizer report ends the program that made it with an error, so the test
# that ran it fails. Takes about three times as long as scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
packages/share/scripts/sync_topola_vendor.sh
# -O1 with line tables only: a fraction of the compile time of a full debug build, and stacks still name lines.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
  -DVESK_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$(nproc)"

# Every child the tests start is the sanitized program too, and inherits these.
supp="$PWD/scripts/sanitize.supp"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)" --timeout 1500
