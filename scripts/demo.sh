#!/usr/bin/env bash
# Sets up the machine, builds tolvy and the local stand-in Morvane server, onboards a
# throw-away repository with `tolvy init` (no terminal needed), then walks through an
# agent's day: create, list --ready, claim, update, show, prime.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${BUILD_DIR:-build}
# The stand-in server is built with the tests; a directory configured without
# them (CMake keeps that setting) would not know its target.
cmake -S . -B "$build_dir" -G Ninja ${CMAKE_ARGS:-} -DTOLVY_BUILD_TESTS=ON >/dev/null
cmake --build "$build_dir" --target tolvy fake-morvane
tolvy=$(realpath "$build_dir/tolvy")
fake=$(realpath "$build_dir/fake-morvane")

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The demo keeps everything it writes inside $work: its own HOME (the bot's token lands in
# $work/home/.config/tolvy/credentials.yml, since no desktop keyring is used here).
export HOME="$work/home" no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
mkdir -p "$HOME"
unset DBUS_SESSION_BUS_ADDRESS TOLVY_TOKEN
export XDG_RUNTIME_DIR="$work/run"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"

# The stand-in server prints its address first and what it seeded on standard error.
"$fake" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$work/server.out" ] && grep -q 'seeded' "$work/server.err" 2>/dev/null && break
  sleep 0.05
done
server=$(head -n1 "$work/server.out")
project=$(sed -n 's/.*project #\([0-9]*\).*/\1/p' "$work/server.err" | head -n1)

repo="$work/acme-widgets"
mkdir -p "$repo"
git -C "$repo" init -q -b main
git -C "$repo" -c user.name=demo -c user.email=demo@example.invalid commit -q --allow-empty -m "initial"
cd "$repo"

step() {
  printf '\n\033[1m$ %s\033[0m\n' "$*"
  "$@"
}

step "$tolvy" version
step "$tolvy" init --server "$server" --project "$project" --token demo-token --yes-buckets --no-hooks
step cat .tolvy.yml
printf '\n\033[1m$ %s\033[0m\n' "$tolvy create \"Add a changelog\" -d \"<p>Keep a CHANGELOG.md from now on.</p>\" --label docs"
created=$("$tolvy" create "Add a changelog" -d "<p>Keep a CHANGELOG.md from now on.</p>" --label docs)
printf '%s\n' "$created"
# The agent refers to the task the way humans do: PROJ-NN.
ref=$(printf '%s' "$created" | sed -n 's/.*"identifier":"\([^"]*\)".*/\1/p')
step "$tolvy" list --ready
git checkout -q -b feature/changelog
step "$tolvy" claim "$ref"
step "$tolvy" update "$ref" -s in-review --comment "Changelog added; ready for review."
step "$tolvy" show "$ref"
step "$tolvy" list --branch
step "$tolvy" prime
echo
echo "Demo finished: the stand-in server at $server is stopped and $work removed."
