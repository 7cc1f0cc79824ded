#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang into ./build-fuzz (or $FUZZ_BUILD_DIR) and runs
# each for SECONDS (default 20) on its corpus in build-fuzz/corpus/<target>, which starts from
# fuzz/seeds/<target> and keeps what every run found. Prints each target's executions and coverage;
# fails when a target finds a crash, a sanitizer report, a broken invariant, a hang or a memory
# blow-up, and leaves the input that did it beside the corpus (build-fuzz/corpus/<target>-crash-...).
# $FUZZ_BUILD_JOBS caps the build's jobs; $FUZZ_TARGETS (names, blank-separated) runs only those.
# $FUZZ_SEED fixes libFuzzer's random seed so that a run on the same corpus repeats; unset, each run
# takes a new one and explores further.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-20}
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_BUILD_JOBS:-$(nproc)}

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCLEANSE_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build_dir" -j"$jobs" --target fuzzers

targets=${FUZZ_TARGETS:-$(sed -n 's/^cleanse_fuzz_target(\([A-Za-z0-9_]*\)).*/\1/p' fuzz/CMakeLists.txt)}

export ASAN_OPTIONS="halt_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"

failed=()
for name in $targets; do
  binary=$build_dir/fuzz/fuzz_$name
  corpus=$build_dir/corpus/$name
  log=$build_dir/corpus/$name.log
  mkdir -p "$corpus"
  # The sanitizers' allocator keeps what it freed: a long run reaches about 1 GB without a leak.
  args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=4096 -max_len=4096
    -artifact_prefix="$build_dir/corpus/$name-")
  [ -f "fuzz/dicts/$name.dict" ] && args+=(-dict="fuzz/dicts/$name.dict")
  [ -n "${FUZZ_SEED:-}" ] && args+=(-seed="$FUZZ_SEED")
  status=0
  started=$SECONDS
  "$binary" "${args[@]}" "$corpus" "fuzz/seeds/$name" >"$log" 2>&1 || status=$?
  # The last status line ("#<runs> DONE cov: ... ft: ...") and the executions of the final stats.
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  runs=$(sed -n 's/^stat::number_of_executed_units: \([0-9]*\)/\1/p' "$log" | tail -n 1)
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' <<<"$last")
  printf '%-10s %ss  runs %s  cov %s  ft %s  corpus %s files\n' "$name" "$((SECONDS - started))" "${runs:-?}" \
    "${cov:-?}" "${ft:-?}" "$(find "$corpus" -type f | wc -l)"
  if [ "$status" -ne 0 ]; then
    echo "FINDING in $name (exit status $status); the full output is in $log:" >&2
    # From the first report on: the sanitizer's or the target's message and where it happened.
    first=$(grep -n -m 1 -E '^==[0-9]+==|runtime error|Invariant broken|deadly signal|ALARM|out-of-memory' "$log" |
      cut -d: -f1 || true)
    tail -n +"${first:-1}" "$log" | grep -v -E '^ +#[0-9]+ .* in (fuzzer::|main |__libc_start|_start )' |
      head -n 40 >&2
    grep 'Test unit written' "$log" >&2 || true
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing found faults in: ${failed[*]} (inputs in $build_dir/corpus/<target>-crash-*, -timeout-*, -oom-*)" >&2
  exit 1
fi
echo "Fuzzing: no finding in $(wc -w <<<"$targets") targets, ${seconds}s each"
