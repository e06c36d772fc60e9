#!/usr/bin/env bash
# Sets up the machine, builds tolvy and shows it at work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" --target tolvy
tolvy="$build_dir/tolvy"

step() { printf '\n$ %s\n' "$*"; }

step tolvy --help
"$tolvy" --help
step tolvy version
"$tolvy" version
