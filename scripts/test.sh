#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, starts a private Firebird server for
# the tests that need one (label "server"), runs every test through CTest, runs them once more
# built with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan; CLEANSE_SANITIZE_RUN=0
# leaves that out), runs each fuzz target briefly (scripts/fuzz.sh), tests the package and stops
# the server again, whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${BUILD_DIR:-build}
asan_dir=${ASAN_BUILD_DIR:-build-asan}
bash scripts/install-deps.sh
bash scripts/check-format.sh
CMAKE_OPTIONS="-DCLEANSE_WERROR=ON" BUILD_DIR=$build_dir bash scripts/build.sh
# The sanitizer tree roughly doubles the time of the run; CLEANSE_SANITIZE_RUN=0 skips it.
sanitize=${CLEANSE_SANITIZE_RUN:-1}
if [ "$sanitize" = 1 ]; then
  CMAKE_OPTIONS="-DCLEANSE_WERROR=ON -DCLEANSE_SANITIZE=ON" BUILD_DIR=$asan_dir bash scripts/build.sh
fi
echo "Built in ${SECONDS}s"

server_dir=$(mktemp -d "${TMPDIR:-/tmp}/cleanse-fbserver.XXXXXX")
cleanup() {
  bash "$root/scripts/fbserver.sh" stop "$server_dir" || true
  rm -rf "$server_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if exports=$(bash scripts/fbserver.sh start "$server_dir"); then
  eval "$exports"
  echo "Firebird test server on $CLEANSE_FB_SERVER (pid $CLEANSE_FB_SERVER_PID)"
else
  # The server tests fail in CI (CI=true) and are skipped elsewhere.
  echo "warning: the Firebird test server did not start; server tests cannot run" >&2
fi

(cd "$build_dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)")

# The same tests under the sanitizers. Any finding in our code fails its test; leaks are only
# forgiven in the libraries named in scripts/lsan-suppressions.txt.
if [ "$sanitize" = 1 ]; then
echo "Tests under AddressSanitizer and UndefinedBehaviorSanitizer ($asan_dir)"
(
  cd "$asan_dir"
  # intercept_tls_get_addr=0: the runtime of GCC 12 takes a dynamic TLS block whose address ends in
  # 0x010 within its page for one with a pre-2.25 glibc header and scans a made-up range from the
  # words before it; LeakSanitizer's tracer then crashes at exit ("Tracer caught signal 11"). Where
  # blocks of libraries loaded at run time land depends on paths and environment, so a process either
  # always or never crashes: a rerun does not help (google/sanitizers#1322, fixed in GCC 14).
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0"
  export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  # Tests that wait for a process to reach a point give it this many times longer.
  export CLEANSE_TEST_TIME_SCALE=${CLEANSE_TEST_TIME_SCALE:-4}
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
)
fi
echo "Tests done after ${SECONDS}s"

# Every parser of outside input under libFuzzer for a short while (build-fuzz, clang); a finding
# fails the run. CLEANSE_FUZZ_SECONDS sets the time per target, 0 leaves it out. The seed is fixed
# (FUZZ_SEED, default 1) so that the same commit gives the same verdict; to search for new faults,
# run scripts/fuzz.sh on its own for longer, which takes a new seed each time.
fuzz_seconds=${CLEANSE_FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" != 0 ]; then
  FUZZ_SEED=${FUZZ_SEED:-1} bash scripts/fuzz.sh "$fuzz_seconds"
  echo "Fuzzing done after ${SECONDS}s"
fi

BUILD_DIR=$build_dir bash scripts/package-test.sh
