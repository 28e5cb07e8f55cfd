#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the npm tools and libraries of this checkout into .tools/ (never
# globally): the TypeScript compiler (.tools/node), with which the tests
# check daveri.d.ts, and scorm-again, the run-time library of the SCORM
# player (.tools/scorm-player), which the build bundles into the program's
# resources. Idempotent: nothing is fetched when the pinned versions are
# already there.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
DEST="$ROOT/.tools/node"
TYPESCRIPT_VERSION=5.4.5
TSC="$DEST/node_modules/.bin/tsc"
PLAYER_SRC="$ROOT/content/scorm/player"
PLAYER_DEST="$ROOT/.tools/scorm-player"

need_npm() {
  if ! command -v npm >/dev/null 2>&1; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends nodejs npm
  fi
}

if ! { [ -x "$TSC" ] && [ "$("$TSC" --version 2>/dev/null)" = "Version $TYPESCRIPT_VERSION" ]; }; then
  need_npm
  mkdir -p "$DEST"
  npm install --prefix "$DEST" --no-audit --no-fund --loglevel=error "typescript@$TYPESCRIPT_VERSION"
  "$TSC" --version
fi

# scorm-again exactly as the player's lock file pins it. The installed copy
# counts as current while the package and lock files it was installed from
# are unchanged.
if [ -f "$PLAYER_SRC/package-lock.json" ]; then
  STAMP="$PLAYER_DEST/installed-from.json"
  if ! { [ -f "$STAMP" ] && cat "$PLAYER_SRC/package.json" "$PLAYER_SRC/package-lock.json" | cmp -s - "$STAMP"; }; then
    need_npm
    rm -f "$STAMP"
    mkdir -p "$PLAYER_DEST"
    cp "$PLAYER_SRC/package.json" "$PLAYER_SRC/package-lock.json" "$PLAYER_DEST/"
    npm ci --prefix "$PLAYER_DEST" --no-audit --no-fund --loglevel=error >/dev/null
    # Written last: an install that failed half-way is done again next time.
    cat "$PLAYER_SRC/package.json" "$PLAYER_SRC/package-lock.json" >"$STAMP"
  fi
fi
