#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exit status non-zero when anything fails.
#
# Three build trees, each configured once and then only rebuilt:
#   build           the normal build: every test (./test.sh --quick stops after it)
#   build-asan-fuzz clang with AddressSanitizer + UndefinedBehaviorSanitizer: the core tests, and
#                   each libFuzzer target for KALIBRIX_FUZZ_SECONDS (10 s)
#   build-tsan      ThreadSanitizer: the tests of the folders where threads meet
# The checked trees leave out the desktop program, the benchmarks and the MPI runner, and build
# only the programs their tests run. A sanitizer report ends the test program with a failure. A
# longer fuzzing run is described in tests/fuzz/README.md.
#
# When ccache is there (scripts/setup.sh installs it), the compiler cache lives in build/ccache:
# a later run recompiles only what changed, and removing build/ removes the cache with it.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
kalibrix_install_missing "${KALIBRIX_TEST_PACKAGES[@]}"

jobs=$(nproc)
ctest_args=(--output-on-failure -j "$jobs" --timeout 300)
checked=(-DKALIBRIX_BUILD_UI=OFF -DKALIBRIX_BUILD_BENCH=OFF -DKALIBRIX_MPI=OFF)
core_folders=(model platform files kernel solver control cli)
[ -f tests/reliability/CMakeLists.txt ] && core_folders+=(reliability)
asan_labels="^($(IFS='|'; echo "${core_folders[*]}")|fuzz)\$"
core_targets=("${core_folders[@]/#/kalibrix-}")
core_targets=("${core_targets[@]/%/-tests}")
# The thread sanitizer's folders: the core's but the plain data of model.
thread_labels="^($(IFS='|'; echo "${core_folders[*]:1}"))\$"
thread_targets=("${core_targets[@]:1}")

if command -v ccache >/dev/null; then
  export CCACHE_DIR=$PWD/build/ccache
  # Files checked out or generated moments before they compile (a fresh clone's, the unity files)
  # are "too new" for ccache unless told otherwise.
  export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
  mkdir -p "$CCACHE_DIR"
fi

# Sanitizer reports fail the test at once; leaks count too.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The thread sanitizer waits a second at an exit while another thread lives, for it to run into
# the exit's destructors; with a test per process and a runner per search, that was half its
# stage. The threads alive then (the launcher, a hard stop's watch, a kernel's standard error
# being passed on) wait on a descriptor or a signal: 20 ms lets one that wakes meet them.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=20

failed=()
stage() {
  local name=$1
  shift
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    echo "=== $name passed ($((SECONDS - start)) s)"
  else
    echo "=== $name FAILED ($((SECONDS - start)) s)"
    failed+=("$name")
  fi
}

normal_tests() {
  # Open MPI is installed by now; a tree that run.sh configured before it was builds the MPI
  # runner from here on.
  kalibrix_configure build RelWithDebInfo &&
    cmake -S . -B build -DKALIBRIX_MPI=ON >/dev/null &&
    cmake --build build -j "$jobs" &&
    ctest --test-dir build "${ctest_args[@]}"
}

asan_fuzz_tests() {
  CC=clang-14 CXX=clang++-14 kalibrix_configure build-asan-fuzz Debug "${checked[@]}" \
    -DKALIBRIX_SANITIZE=address,undefined -DKALIBRIX_FUZZ=ON &&
    cmake --build build-asan-fuzz -j "$jobs" --target "${core_targets[@]}" kalibrix-fuzz-targets &&
    ctest --test-dir build-asan-fuzz "${ctest_args[@]}" -L "$asan_labels"
}

tsan_tests() {
  kalibrix_configure build-tsan RelWithDebInfo "${checked[@]}" -DKALIBRIX_SANITIZE=thread &&
    cmake --build build-tsan -j "$jobs" --target "${thread_targets[@]}" &&
    ctest --test-dir build-tsan "${ctest_args[@]}" -L "$thread_labels"
}

stage "tests" normal_tests
if [ "${1:-}" != "--quick" ]; then
  stage "address and undefined-behaviour sanitizers, fuzzing" asan_fuzz_tests
  stage "thread sanitizer" tsan_tests
fi

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All tests passed."
