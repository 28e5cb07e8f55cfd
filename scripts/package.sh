#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package of one course in a clean build folder of its own,
# build/package/<package name>/ (below $DAVERI_PACKAGE_BUILD_DIR instead when
# that is set), so that packing one course keeps the packages of the others.
# Without arguments it packs the demo course (package name "daveri");
# arguments are cmake options, e.g.
#   scripts/package.sh -DDAVERI_COURSE_DIR="$HOME/algebra" -DDAVERI_PRODUCT_NAME="Algebra 1" \
#       -DDAVERI_PACKAGE_NAME=algebra-1 -DDAVERI_URL_SCHEMES=algebra1
# The last line printed is the path of the package.
#   scripts/package.sh --print-build-dir [cmake options…]
# only prints the folder a run with those options would use.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT_ROOT=${DAVERI_PACKAGE_BUILD_DIR:-$ROOT/build/package}
JOBS=${JOBS:-$(nproc)}
LOCK=${DAVERI_BUILD_LOCK:-/tmp/daveri-build.lock}

PRINT_ONLY=0
if [ "${1:-}" = "--print-build-dir" ]; then
  PRINT_ONLY=1
  shift
fi

# The package name the options give (the last one wins, as in cmake):
# -DDAVERI_PACKAGE_NAME=x, -DDAVERI_PACKAGE_NAME:STRING=x or -D DAVERI_PACKAGE_NAME=x.
NAME=daveri
previous=""
for arg in "$@"; do
  option=$arg
  if [ "$previous" = "-D" ]; then option="-D$arg"; fi
  case "$option" in
    -DDAVERI_PACKAGE_NAME=*) NAME=${option#-DDAVERI_PACKAGE_NAME=} ;;
    -DDAVERI_PACKAGE_NAME:*=*) NAME=${option#-DDAVERI_PACKAGE_NAME:*=} ;;
  esac
  previous=$arg
done
# The name becomes a folder that is emptied: only Debian package names,
# which cannot climb out of the output folder.
if ! [[ "$NAME" =~ ^[a-z0-9][a-z0-9.+-]+$ ]]; then
  echo "package.sh: DAVERI_PACKAGE_NAME '$NAME': use lower-case letters, digits, '.', '+' and '-'" >&2
  exit 2
fi
OUT=$OUT_ROOT/$NAME
if [ "$PRINT_ONLY" = 1 ]; then
  echo "$OUT"
  exit 0
fi

bash scripts/deps.sh
rm -rf "$OUT"
mkdir -p "$OUT_ROOT"
# Only what the package holds is built, under the machine-wide build lock.
(
  flock 9
  cmake -S "$ROOT" -B "$OUT" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$OUT" -j "$JOBS" \
    --target daveri daveri-pack daveri-client demo-course desktop-icons package-changelog package-manpage
) 9>"$LOCK"
(cd "$OUT" && cpack -G DEB >/dev/null)
ls "$OUT"/*.deb
