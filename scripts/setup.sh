#!/usr/bin/env bash
# Installs every Debian package the build, the demo and the tests need. Safe to run again.
set -euo pipefail
packages=(
  g++ clang cmake ninja-build pkg-config
  libfmt-dev libcurl4-openssl-dev zlib1g-dev nlohmann-json3-dev libyaml-cpp-dev libsecret-1-dev
  libcpp-httplib-dev libutf8proc-dev libssl-dev libncurses-dev
  libgtest-dev libgmock-dev
  git gnome-keyring dbus dbus-x11 libsecret-tools tmux ca-certificates procps zsh fish
  iproute2 util-linux
)
# The agent-client test installs OpenCode and Claude Code with npm. Debian's
# node and npm serve unless a node from elsewhere is there already (Debian's
# npm would conflict with it).
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update
  $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
