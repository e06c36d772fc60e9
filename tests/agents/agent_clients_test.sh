#!/usr/bin/env bash
# The agent hooks that `tolvy init` installs, tried with the real agent
# clients: OpenCode (npm package opencode-ai) and Claude Code (npm package
# @anthropic-ai/claude-code), installed with npm into a cache folder and
# reused from there. A throw-away repository is onboarded against the
# stand-in server with both hooks, then, with no network but loopback (a
# network namespace of its own) and a temporary HOME:
#   - OpenCode lists the plugin in `opencode debug config` and logs no
#     failure to load it;
#   - `opencode run`, with a stand-in model provider on loopback, sends the
#     output of `tolvy prime` in the system prompt of its model requests, and
#     in the request that compacts the conversation once the provider reports
#     the context full;
#   - `claude doctor` reports no invalid setting in .claude/settings.json;
#   - `claude -p`, with the stand-in provider, sends the output of the
#     SessionStart hook (`tolvy prime`) in its model request (where in the
#     request depends on the model it picks).
# Two control runs show that these checks can fail: a plugin whose export is
# not a function, and settings with an unknown hook type.
#
# Usage: agent_clients_test.sh TOLVY FAKE_MORVANE CACHE_DIR
# Without the clients (npm cannot reach the registry) the test fails: it
# never passes without having run them.
set -euo pipefail

readonly OPENCODE_VERSION=1.19.5
readonly CLAUDE_CODE_VERSION=2.1.346
readonly CLIENT_TIMEOUT=180

here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# ---------------------------------------------------------------- offline --
# Runs inside the network namespace, with the environment given by the
# online part below.
if [ "${1:-}" = --offline ]; then
  tolvy=$2 fake=$3 clients=$4 work=$5
  opencode="$clients/node_modules/.bin/opencode"
  claude="$clients/node_modules/.bin/claude"

  ip link set lo up
  server_pid="" stub_pid=""
  cleanup() {
    for pid in $stub_pid $server_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  }
  trap cleanup EXIT
  trap 'exit 143' TERM INT

  wait_for_line() {  # file, what: waits until the file holds a whole line
    for _ in $(seq 1200); do
      grep -q . "$1" 2>/dev/null && [ "$(tail -c1 "$1" | od -An -c | tr -d ' ')" = '\n' ] && return 0
      sleep 0.05
    done
    fail "$2 did not start; its output: $(cat "$1" 2>/dev/null)"
  }

  # The agents find `tolvy` on PATH, as a user's would.
  mkdir -p "$work/bin"
  ln -s "$tolvy" "$work/bin/tolvy"
  export PATH="$work/bin:$PATH"

  "$fake" >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  wait_for_line "$work/server.out" "the stand-in server"
  for _ in $(seq 1200); do grep -q seeded "$work/server.err" && break; sleep 0.05; done
  server=$(head -n1 "$work/server.out")
  project=$(sed -n 's/.*project #\([0-9]*\).*/\1/p' "$work/server.err" | head -n1)
  [ -n "$project" ] || fail "the stand-in server seeded no project: $(cat "$work/server.err")"

  repo="$work/repo"
  mkdir -p "$repo"
  git -C "$repo" init -q -b main
  git -C "$repo" -c user.name=test -c user.email=test@example.invalid commit -q --allow-empty -m initial
  cd "$repo"
  tolvy init --server "$server" --project "$project" --token demo-token --yes-buckets \
    --install-claude --install-opencode >"$work/init.out" 2>"$work/init.err" ||
    fail "tolvy init failed: $(cat "$work/init.err")"
  plugin="$repo/.opencode/plugin/tolvy-prime.ts"
  settings="$repo/.claude/settings.json"
  [ -f "$plugin" ] || fail "init wrote no $plugin: $(cat "$work/init.err")"
  [ -f "$settings" ] || fail "init wrote no $settings: $(cat "$work/init.err")"
  tolvy prime >"$work/prime.txt" || fail "tolvy prime failed"
  grep -q "Project: " "$work/prime.txt" || fail "tolvy prime printed no project line: $(cat "$work/prime.txt")"

  # The first answer for the model "m" claims a full context window.
  node "$here/stub_model.js" "$work/model-requests.jsonl" m >"$work/stub.port" &
  stub_pid=$!
  wait_for_line "$work/stub.port" "the stand-in model provider"
  port=$(head -n1 "$work/stub.port")

  # OpenCode: the user's configuration names the stand-in provider. OpenCode
  # tries to install its plugin package from the registry in the background;
  # without network that fails at once instead of after retries.
  export OPENCODE_DISABLE_MODELS_FETCH=1 OPENCODE_DISABLE_AUTOUPDATE=1
  export npm_config_registry=http://127.0.0.1:9/ npm_config_fetch_retries=0
  mkdir -p "$HOME/.config/opencode"
  cat >"$HOME/.config/opencode/opencode.json" <<EOF
{
  "\$schema": "https://opencode.ai/config.json",
  "provider": {
    "stub": {
      "npm": "@ai-sdk/openai-compatible",
      "name": "Stand-in",
      "options": { "baseURL": "http://127.0.0.1:$port/v1", "apiKey": "stub" },
      "models": {
        "m": { "name": "m", "limit": { "context": 100000, "output": 1000 } },
        "small": { "name": "small" }
      }
    }
  },
  "model": "stub/m",
  "small_model": "stub/small"
}
EOF

  opencode_logs() {  # directory whose log files to add
    cat "$work/opencode.err"
    find "$1" -name '*.log' -type f -exec cat {} + 2>/dev/null || true
  }

  echo "== opencode debug config"
  timeout "$CLIENT_TIMEOUT" "$opencode" debug config --print-logs >"$work/opencode.out" 2>"$work/opencode.err" ||
    fail "opencode debug config failed: $(cat "$work/opencode.err")"
  node -e '
    const [file, want] = process.argv.slice(1);
    const plugins = JSON.parse(require("fs").readFileSync(file, "utf8")).plugin || [];
    if (!plugins.includes(want)) {
      console.error(`FAIL: the plugin list ${JSON.stringify(plugins)} lacks ${want}`);
      process.exit(1);
    }' "$work/opencode.out" "file://$plugin"
  if opencode_logs "$HOME/.local/share/opencode" | grep -i "failed to load plugin"; then
    fail "OpenCode did not load the plugin"
  fi

  echo "== opencode run"
  rm -rf "$HOME/.local/share/opencode/log"
  : >"$work/model-requests.jsonl"
  timeout "$CLIENT_TIMEOUT" "$opencode" run --print-logs "Say ok." >"$work/opencode.out" 2>"$work/opencode.err" ||
    fail "opencode run failed: $(tail -n 40 "$work/opencode.err")"
  if opencode_logs "$HOME/.local/share/opencode" | grep -i "failed to load plugin"; then
    fail "OpenCode did not load the plugin"
  fi
  node "$here/model_requests.js" system "$work/model-requests.jsonl" "$work/prime.txt"
  node "$here/model_requests.js" conversation "$work/model-requests.jsonl" "$work/prime.txt" ||
    fail "the compaction request lacks the agent prompt; OpenCode's log: $(grep -i compact "$work/opencode.err" | tail -n 5)"

  echo "== opencode control: a plugin whose export is not a function"
  control="$work/control-opencode"
  mkdir -p "$control/.opencode/plugin"
  git -C "$control" init -q -b main
  printf 'export const Broken = {}\n' >"$control/.opencode/plugin/broken.ts"
  rm -rf "$HOME/.local/share/opencode/log"
  (cd "$control" && timeout "$CLIENT_TIMEOUT" "$opencode" debug config --print-logs >"$work/opencode.out" 2>"$work/opencode.err") ||
    fail "opencode debug config failed in the control: $(cat "$work/opencode.err")"
  opencode_logs "$HOME/.local/share/opencode" | grep -qi "failed to load plugin" ||
    fail "OpenCode logged no failure for a plugin it cannot load, so its log cannot tell"

  # Claude Code: the stand-in provider through its base URL and a made-up key.
  export ANTHROPIC_BASE_URL="http://127.0.0.1:$port" ANTHROPIC_API_KEY=stub-key
  export DISABLE_AUTOUPDATER=1 DISABLE_TELEMETRY=1 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1

  echo "== claude doctor"
  timeout "$CLIENT_TIMEOUT" "$claude" doctor </dev/null >"$work/claude.out" 2>&1 ||
    fail "claude doctor failed: $(cat "$work/claude.out")"
  grep -q "Claude Code doctor" "$work/claude.out" || fail "claude doctor said: $(cat "$work/claude.out")"
  if grep -n -e "$settings" -e "Invalid settings" "$work/claude.out"; then
    fail "Claude Code finds invalid settings"
  fi

  echo "== claude -p"
  : >"$work/model-requests.jsonl"
  timeout "$CLIENT_TIMEOUT" "$claude" -p "Say ok." </dev/null >"$work/claude.out" 2>&1 ||
    fail "claude -p failed: $(cat "$work/claude.out")"
  node "$here/model_requests.js" any "$work/model-requests.jsonl" "$work/prime.txt"

  echo "== claude control: settings with an unknown hook type"
  control="$work/control-claude"
  mkdir -p "$control/.claude"
  git -C "$control" init -q -b main
  printf '{"hooks": {"SessionStart": [{"hooks": [{"type": "cmd", "command": "tolvy prime"}]}]}}\n' \
    >"$control/.claude/settings.json"
  (cd "$control" && timeout "$CLIENT_TIMEOUT" "$claude" doctor </dev/null >"$work/claude.out" 2>&1) ||
    fail "claude doctor failed in the control: $(cat "$work/claude.out")"
  grep -q "$control/.claude/settings.json" "$work/claude.out" ||
    fail "claude doctor named no invalid setting in the control, so it cannot tell: $(cat "$work/claude.out")"

  echo "PASS: OpenCode $OPENCODE_VERSION and Claude Code $CLAUDE_CODE_VERSION take the hooks and send tolvy's prompt"
  exit 0
fi

# ----------------------------------------------------------------- online --
[ $# -eq 3 ] || fail "usage: $0 TOLVY FAKE_MORVANE CACHE_DIR"
PATH="$PATH:/usr/sbin:/sbin"  # ip, for users whose PATH lacks them
tolvy=$(realpath "$1") fake=$(realpath "$2")
mkdir -p "$3"
cache=$(realpath "$3")
clients="$cache/opencode-ai-$OPENCODE_VERSION+claude-code-$CLAUDE_CODE_VERSION"

# npm trusts the authorities the system trusts, as curl and apt do here;
# node on its own knows only the ones built into it.
if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -r /etc/ssl/certs/ca-certificates.crt ]; then
  export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
fi
for tool in node npm unshare ip git timeout flock; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run" "$work/probe"
chmod 0700 "$work/run"

# The clients run here only with a HOME of the test's own.
installed() {
  [ -x "$clients/node_modules/.bin/opencode" ] && [ -x "$clients/node_modules/.bin/claude" ] &&
    [ "$(env -i PATH="$PATH" HOME="$work/probe" timeout 60 "$clients/node_modules/.bin/opencode" --version 2>/dev/null)" = "$OPENCODE_VERSION" ] &&
    env -i PATH="$PATH" HOME="$work/probe" timeout 60 "$clients/node_modules/.bin/claude" --version 2>/dev/null |
    grep -q "^$CLAUDE_CODE_VERSION "
}

# One installation at a time, also across the two builds.
exec 9>"$cache/.lock"
flock 9
if ! installed; then
  echo "== npm install opencode-ai@$OPENCODE_VERSION @anthropic-ai/claude-code@$CLAUDE_CODE_VERSION into $clients"
  rm -rf "$clients"
  mkdir -p "$clients"
  if ! npm install --prefix "$clients" --no-audit --no-fund --no-save --loglevel=error \
    "opencode-ai@$OPENCODE_VERSION" "@anthropic-ai/claude-code@$CLAUDE_CODE_VERSION"; then
    rm -rf "$clients"
    fail "npm could not install the agent clients (is the npm registry reachable?); this test needs them and does not pass without running them"
  fi
  installed || fail "the agent clients installed by npm do not run: $(ls -la "$clients/node_modules/.bin" 2>&1)"
fi
flock -u 9

# No route but loopback: a network namespace of its own (as root, or as an
# unprivileged user inside a user namespace of its own).
netns=(unshare -n)
[ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null || netns=(unshare -rn)
"${netns[@]}" true 2>/dev/null || fail "cannot make a network namespace with unshare (need root or user namespaces)"

# A clean environment: a temporary HOME, no proxy, no desktop keyring (the
# bot's token goes to the credentials file there), no client settings from
# outside; the sanitizer options pass through.
keep=()
for var in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!var:-}" ] && keep+=("$var=${!var}")
done
timeout 900 "${netns[@]}" env -i "${keep[@]}" \
  PATH="$(dirname "$(command -v node)"):/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin" \
  HOME="$work/home" XDG_RUNTIME_DIR="$work/run" LANG=C.UTF-8 TERM=dumb \
  bash "$0" --offline "$tolvy" "$fake" "$clients" "$work"
