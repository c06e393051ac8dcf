#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exit status non-zero when anything fails.
#
# Four build trees, each configured once and then only rebuilt:
#   build        the normal build: every test (./test.sh --quick stops after it)
#   build-asan   AddressSanitizer + UndefinedBehaviorSanitizer: the core tests
#   build-tsan   ThreadSanitizer: the tests of the folders where threads meet
#   build-fuzz   clang with libFuzzer: each fuzz target for KALIBRIX_FUZZ_SECONDS (10 s)
# The checked trees leave out the desktop program, the benchmarks and the MPI runner. A
# sanitizer report ends the test program with a failure. A longer fuzzing run is described in
# tests/fuzz/README.md.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
kalibrix_install_missing "${KALIBRIX_TEST_PACKAGES[@]}"

jobs=$(nproc)
ctest_args=(--output-on-failure -j "$jobs" --timeout 300)
checked=(-DKALIBRIX_BUILD_UI=OFF -DKALIBRIX_BUILD_BENCH=OFF -DKALIBRIX_MPI=OFF)
core_labels='^(model|platform|files|kernel|solver|control|cli|reliability)$'
thread_labels='^(platform|files|kernel|solver|control|cli|reliability)$'
thread_targets=(kalibrix-platform-tests kalibrix-files-tests kalibrix-kernel-tests
  kalibrix-solver-tests kalibrix-control-tests kalibrix-cli-tests)
[ -f tests/reliability/CMakeLists.txt ] && thread_targets+=(kalibrix-reliability-tests)

# Sanitizer reports fail the test at once; leaks count too.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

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

asan_tests() {
  kalibrix_configure build-asan Debug "${checked[@]}" -DKALIBRIX_SANITIZE=address,undefined &&
    cmake --build build-asan -j "$jobs" &&
    ctest --test-dir build-asan "${ctest_args[@]}" -L "$core_labels"
}

tsan_tests() {
  kalibrix_configure build-tsan RelWithDebInfo "${checked[@]}" -DKALIBRIX_SANITIZE=thread &&
    cmake --build build-tsan -j "$jobs" --target "${thread_targets[@]}" &&
    ctest --test-dir build-tsan "${ctest_args[@]}" -L "$thread_labels"
}

fuzz_tests() {
  CC=clang-14 CXX=clang++-14 kalibrix_configure build-fuzz RelWithDebInfo "${checked[@]}" \
    -DKALIBRIX_SANITIZE=address,undefined -DKALIBRIX_FUZZ=ON &&
    cmake --build build-fuzz -j "$jobs" --target kalibrix-fuzz-targets &&
    ctest --test-dir build-fuzz "${ctest_args[@]}" -L '^fuzz$'
}

stage "tests" normal_tests
if [ "${1:-}" != "--quick" ]; then
  stage "address and undefined-behaviour sanitizers" asan_tests
  stage "thread sanitizer" tsan_tests
  stage "fuzzing" fuzz_tests
fi

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All tests passed."
