#!/usr/bin/env bash
# Builds the Debian package of one course in a clean build folder,
# build/package/ (or $DAVERI_PACKAGE_BUILD_DIR). Without arguments it packs
# the demo course; arguments are cmake options, e.g.
#   scripts/package.sh -DDAVERI_COURSE_DIR="$HOME/algebra" -DDAVERI_PRODUCT_NAME="Algebra 1" \
#       -DDAVERI_PACKAGE_NAME=algebra-1 -DDAVERI_URL_SCHEMES=algebra1
# The last line printed is the path of the package.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT=${DAVERI_PACKAGE_BUILD_DIR:-$ROOT/build/package}
JOBS=${JOBS:-$(nproc)}
LOCK=${DAVERI_BUILD_LOCK:-/tmp/daveri-build.lock}

bash scripts/deps.sh
rm -rf "$OUT"
# Only what the package holds is built, under the machine-wide build lock.
(
  flock 9
  cmake -S "$ROOT" -B "$OUT" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$OUT" -j "$JOBS" \
    --target daveri demo-course desktop-icons package-changelog package-manpage
) 9>"$LOCK"
(cd "$OUT" && cpack -G DEB >/dev/null)
ls "$OUT"/*.deb
