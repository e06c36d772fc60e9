#!/usr/bin/env bash
# Runs a command with an unlocked gnome-keyring on the current D-Bus session.
# An empty password creates no login keyring, so a fixed non-empty one is fed.
set -euo pipefail
export HOME=${HOME:-/root}
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  eval "$(printf 'tolvy-test-keyring\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
fi
exec "$@"
