#!/usr/bin/env bash
# Runs a command with an unlocked gnome-keyring on the current D-Bus session.
# An empty password creates no login keyring, so a fixed non-empty one is fed.
set -euo pipefail
export HOME=${HOME:-/root}
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  eval "$(printf 'tolvy-test-keyring\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL 2>/dev/null || true
  # The first store creates the login collection; do it once here, before tests
  # run side by side, so none of them races another over its creation.
  if command -v secret-tool >/dev/null 2>&1; then
    printf 'warm-up' | timeout 20 secret-tool store --label='tolvy test warm-up' service tolvy-warm-up username warm-up \
      >/dev/null 2>&1 || true
    timeout 20 secret-tool clear service tolvy-warm-up username warm-up >/dev/null 2>&1 || true
  fi
fi
exec "$@"
