#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the build, the program and the tests need.
# Idempotent: packages already present are not touched, and apt is not
# called at all when nothing is missing.
set -euo pipefail

PACKAGES=(
  cmake g++ clang libclang-rt-14-dev make
  qtbase5-dev qtbase5-dev-tools qtdeclarative5-dev qtwebengine5-dev qtwebengine5-dev-tools
  libqt5webchannel5-dev qtmultimedia5-dev libqt5sql5-sqlite
  libquazip1-qt5-dev libqzxing-dev
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls
  qml-module-qtquick-controls2 qml-module-qtquick-dialogs qml-module-qtquick-layouts
  qml-module-qtquick-localstorage qml-module-qtwebengine qml-module-qtwebchannel
  qml-module-qtmultimedia libqt5multimedia5-plugins
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav gstreamer1.0-plugins-ugly gstreamer1.0-pulseaudio gstreamer1.0-tools gstreamer1.0-x
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  pulseaudio sox espeak-ng
  xvfb xauth x11-utils xdotool openbox python3 python3-xlib sqlite3 zip unzip libarchive-tools curl procps
  iproute2 util-linux mount
  zint libgumbo-dev
  librsvg2-bin desktop-file-utils lintian dpkg-dev file strace xdg-utils libglib2.0-bin
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The TypeScript compiler for the client's type checks, from the npm
# registry into a folder of the checkout.
node_tools() { bash "$(dirname "$0")/node-tools.sh"; }

if [ ${#missing[@]} -eq 0 ]; then
  node_tools
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
node_tools
