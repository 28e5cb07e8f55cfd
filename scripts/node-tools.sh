#!/usr/bin/env bash
# Installs the TypeScript compiler from the npm registry into .tools/node of
# this checkout (never globally); the tests check daveri.d.ts with it.
# Idempotent: nothing is fetched when the pinned version is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
DEST="$(pwd)/.tools/node"
TYPESCRIPT_VERSION=5.4.5
TSC="$DEST/node_modules/.bin/tsc"

if [ -x "$TSC" ] && [ "$("$TSC" --version 2>/dev/null)" = "Version $TYPESCRIPT_VERSION" ]; then
  exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends nodejs npm
fi

mkdir -p "$DEST"
npm install --prefix "$DEST" --no-audit --no-fund --loglevel=error "typescript@$TYPESCRIPT_VERSION"
"$TSC" --version
