#!/usr/bin/env bash
# Installs what Tandor needs to build and test on Debian 12 (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  cmake ninja-build g++ pkg-config clang-format
  firebird3.0-server-core firebird3.0-server firebird3.0-utils firebird-dev libfbclient2 libib-util
  libfmt-dev libgtest-dev libgmock-dev zlib1g-dev nlohmann-json3-dev
  # Debian packages (cpack: dpkg-shlibdeps; the install test: dpkg-deb) and
  # the check of the systemd unit (systemd-analyze)
  dpkg dpkg-dev systemd
  # libcrypto for the signing package encoder enc_hmac
  libssl-dev
  # Qt 6 Widgets, Test, UiTools (which needs the OpenGL widgets package), Charts
  qt6-base-dev qt6-tools-dev libqt6opengl6-dev qt6-charts-dev
  # the X client library: the server checks its display before Qt starts
  libxcb1-dev
  # window tests: Xvfb, a window manager, a tray host, xdotool, xwininfo
  # (x11-utils) and import (imagemagick) for screenshots
  xvfb openbox trayer xdotool x11-utils imagemagick
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
