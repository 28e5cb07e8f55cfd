#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets everything up and starts the shell on the bundled demo course.
# Under a virtual display when no display is available.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
# The program restarts itself once to add the web engine switch; passing it
# here saves that restart (and keeps the program under xvfb-run, which ends
# its display when the first process exits).
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # A virtual display has no GPU to offer the web engine.
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"
  exec xvfb-run -a -s "-screen 0 1280x1024x24" build/daveri --disable-web-security "$@"
fi
exec build/daveri --disable-web-security "$@"
