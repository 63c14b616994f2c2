#!/usr/bin/env bash
# Installs every Debian package the project needs: build, tests, demo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  libcurl4-openssl-dev libssl-dev openssl libpng-dev
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev googletest
  libcpp-httplib-dev
  clang libclang-rt-14-dev clang-format
  nginx curl wget time
  xvfb xauth xdotool openbox wmctrl x11-utils imagemagick dbus-daemon at-spi2-core
  fonts-noto-cjk fonts-wqy-zenhei
  python3 python3-pil
  sudo procps psmisc xdg-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
