#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
# The keyring tests need a Secret Service: the whole run happens inside a
# private D-Bus session with an unlocked gnome-keyring.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja ${CMAKE_ARGS:-}
cmake --build "$build_dir"
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
exec dbus-run-session -- bash scripts/with-keyring.sh ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" ${CTEST_ARGS:-}
