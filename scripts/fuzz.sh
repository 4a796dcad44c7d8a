#!/usr/bin/env bash
# Build the libFuzzer targets with clang and run each for a bounded time.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#
# Every target starts from its seed corpus (fuzz/corpus/<target>, plus the shared sample files for GEDCOM
# and PAGE/ALTO in fixtures/corpus) and grows a working corpus in
# build-fuzz/corpus/<target>, which is not kept in git. Per target it prints the executions, the coverage
# libFuzzer reached (cov = covered edges, ft = features) and any crashing input; crashing inputs are copied
# into fuzz/regressions/<target>/, where the ordinary test run replays them, and the script then exits 1.
#
# VESK_FUZZ_JOBS sets how many targets run at once (default 1, at most 2); VESK_FUZZ_NO_BUILD=1 skips the build.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
all_targets=(gedcom evidence proposal layout hints strip comuni bundle cli)

seconds="${1:-600}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "fuzz.sh: seconds per target must be a positive whole number: $seconds" >&2
  exit 2
fi
shift || true
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then targets=("${all_targets[@]}"); fi
for t in "${targets[@]}"; do
  known=0
  for k in "${all_targets[@]}"; do if [ "$k" = "$t" ]; then known=1; fi; done
  if [ "$known" -eq 0 ]; then
    echo "fuzz.sh: unknown target: $t (known: ${all_targets[*]})" >&2
    exit 2
  fi
done
jobs_at_once="${VESK_FUZZ_JOBS:-1}"
if ! [[ "$jobs_at_once" =~ ^[12]$ ]]; then jobs_at_once=1; fi

# The build's own packages, then clang with its libFuzzer runtime (needed here only).
"$root/scripts/deps.sh"
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed"; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get install -y clang libclang-rt-14-dev >/dev/null
fi

# Shared sample folders that seed a target as well.
shared_for() {
  case "$1" in
    gedcom) echo gedcom ;;
    layout) echo page alto ;;
  esac
}

# VESK_FUZZ_NO_BUILD=1 runs the fuzzers as last built.
export CCACHE_NOHASHDIR=1
if [ "${VESK_FUZZ_NO_BUILD:-0}" != 1 ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DVESK_FUZZ=ON -DVESK_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fuzzers=()
  for t in "${targets[@]}"; do fuzzers+=("${t}_fuzz"); done
  ninja -C "$build" "${fuzzers[@]}"
fi

# Stop at the first fault of any kind, with a stack, so that libFuzzer keeps the input.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}"
# The targets must not reach a real vault.
export VESK_VAULT_ROOT="$build/fuzz-vault-unused"

run_target() {
  local t="$1"
  local work="$build/corpus/$t"
  local artifacts="$build/artifacts/$t"
  local log="$build/logs/$t.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  local dirs=("$work" "$root/fuzz/corpus/$t")
  local sub extra=()
  # The large shared samples make each run slow; longer inputs reach nothing that 64 KiB does not.
  case "$t" in gedcom | layout) extra+=(-max_len=65536) ;; esac
  for sub in $(shared_for "$t"); do
    if [ -d "$root/fixtures/corpus/$sub" ]; then dirs+=("$root/fixtures/corpus/$sub"); fi
  done
  # Each crash ends the run; -fork is not used so that the statistics stay those of one process.
  "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${extra[@]}" "${dirs[@]}" >"$log" 2>&1 || true
}

summarise() {
  local t="$1"
  local log="$build/logs/$t.log"
  local execs cov ft crash
  execs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)"
  if [ -z "$execs" ]; then execs="$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)"; fi
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)"
  ft="$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)"
  crash="$(grep -o 'Test unit written to .*' "$log" | tail -1 | sed 's/^Test unit written to //' || true)"
  printf '%-9s execs=%-10s cov=%-6s ft=%-6s' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}"
  if [ -n "$crash" ] && [ -f "$crash" ]; then
    mkdir -p "$root/fuzz/regressions/$t"
    cp "$crash" "$root/fuzz/regressions/$t/"
    printf ' CRASH %s (kept as fuzz/regressions/%s/%s)\n' "$crash" "$t" "$(basename "$crash")"
    return 1
  fi
  printf ' ok\n'
}

running=0
for t in "${targets[@]}"; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs_at_once" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
echo "target    executions  coverage (logs in build-fuzz/logs/)"
for t in "${targets[@]}"; do summarise "$t" || status=1; done
exit "$status"
