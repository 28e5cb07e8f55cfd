#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks daveri.d.ts with the TypeScript compiler: the sample course file
# compiles cleanly with --strict, and a call with a wrong argument type is
# refused at its line.   typecheck.sh <tsc> <daveri.d.ts> <folder of the .ts files>
set -euo pipefail
TSC=$1 DTS=$2 SRC=$3
if [ ! -x "$TSC" ]; then
  echo "the TypeScript compiler is not installed at $TSC; run scripts/deps.sh" >&2
  exit 1
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp "$DTS" "$SRC/sample-course.ts" "$SRC/wrong-argument.ts" "$WORK/"
FLAGS=(--noEmit --strict --target es2020 --lib es2020,dom)

if ! "$TSC" "${FLAGS[@]}" "$WORK/sample-course.ts"; then
  echo "FAIL: the sample course does not type-check" >&2
  exit 1
fi
echo "PASS sample course type-checks"

set +e
OUT=$("$TSC" "${FLAGS[@]}" "$WORK/wrong-argument.ts" 2>&1)
CODE=$?
set -e
echo "$OUT"
if [ "$CODE" -eq 0 ]; then
  echo "FAIL: a call with a wrong argument type compiled" >&2
  exit 1
fi
if ! grep -q "wrong-argument.ts(4," <<<"$OUT" || [ "$(grep -c "error TS" <<<"$OUT")" -ne 1 ]; then
  echo "FAIL: expected exactly one error, at the wrong call (line 4)" >&2
  exit 1
fi
echo "PASS wrong argument type refused"
