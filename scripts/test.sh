#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test, twice: in the
# normal build, then in a build with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer (TOLVY_SANITIZE=ON, its own build directory).
# A sanitizer report fails the test that caused it (UBSan stops at the first
# report, ASan and LSan end the process with an error).
# The keyring tests need a Secret Service: each run happens inside a private
# D-Bus session with an unlocked gnome-keyring.
#   SANITIZE=0        skip the sanitizer run
#   BUILD_DIR, SANITIZE_BUILD_DIR, CMAKE_ARGS, CTEST_ARGS  as their names say
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${BUILD_DIR:-build}
sanitize_dir=${SANITIZE_BUILD_DIR:-build-asan}
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

# A run that finds no test fails (--no-tests=error): a build directory set up
# without the tests, or a filter that matches nothing, must never pass.
run_tests() {
  # shellcheck disable=SC2086
  dbus-run-session -- bash scripts/with-keyring.sh \
    ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$(nproc)" ${CTEST_ARGS:-}
}

# The tests are turned on here, after CMAKE_ARGS, because CMake keeps a cached
# TOLVY_BUILD_TESTS=OFF from an earlier configuration of the same directory.
# shellcheck disable=SC2086
cmake -S . -B "$build_dir" -G Ninja ${CMAKE_ARGS:-} -DTOLVY_BUILD_TESTS=ON
cmake --build "$build_dir"
run_tests "$build_dir"

if [ "${SANITIZE:-1}" != 0 ]; then
  # Line tables only (-g1): reports still name files and lines, and the
  # build takes about a quarter less time than with full debug information.
  # shellcheck disable=SC2086
  cmake -S . -B "$sanitize_dir" -G Ninja -DTOLVY_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=Sanitize "-DCMAKE_CXX_FLAGS_SANITIZE=-O1 -g1" ${CMAKE_ARGS:-} -DTOLVY_BUILD_TESTS=ON
  cmake --build "$sanitize_dir"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_init_order=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
  run_tests "$sanitize_dir"
fi
