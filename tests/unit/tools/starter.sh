#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# daveri-pack --init writes a starter course that passes --lint and compiles
# with tsc --strict (its course.js is what tsc makes of course.ts), and never
# overwrites a course.   starter.sh <daveri-pack> <tsc> <daveri.d.ts>
set -euo pipefail
PACK=$1 TSC=$2 DTS=$3
if [ ! -x "$TSC" ]; then
  echo "the TypeScript compiler is not installed at $TSC; run scripts/deps.sh" >&2
  exit 1
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$PACK" --init "$WORK/course" --types "$DTS" >/dev/null || fail "--init"
for f in wrapper/wrapper/index.html wrapper/wrapper/course.ts wrapper/wrapper/course.js daveri.d.ts tsconfig.json; do
  [ -f "$WORK/course/$f" ] || fail "$f missing"
done
cmp -s "$DTS" "$WORK/course/daveri.d.ts" || fail "daveri.d.ts is not the client's"
"$PACK" --lint "$WORK/course" 2>"$WORK/lint.txt" >&2 || fail "--lint: $(cat "$WORK/lint.txt")"
grep -q ' 0 error(s), 0 warning(s)' "$WORK/lint.txt" || fail "lint findings: $(cat "$WORK/lint.txt")"
echo "PASS starter passes --lint"

cp "$WORK/course/wrapper/wrapper/course.js" "$WORK/written.js"
(cd "$WORK/course" && "$TSC" -p .) || fail "tsc -p . (strict) failed"
cmp -s "$WORK/written.js" "$WORK/course/wrapper/wrapper/course.js" || fail "course.js differs from tsc's output"
echo "PASS starter compiles with --strict to the course.js it ships"

# A second --init into the same folder writes nothing.
echo "mine" > "$WORK/course/wrapper/wrapper/course.ts"
if "$PACK" --init "$WORK/course" --types "$DTS" 2>"$WORK/err.txt"; then fail "a second --init succeeded"; fi
grep -q "exists already; nothing was written" "$WORK/err.txt" || fail "message: $(cat "$WORK/err.txt")"
[ "$(cat "$WORK/course/wrapper/wrapper/course.ts")" = mine ] || fail "a course file was overwritten"
# Without the types nothing is written either.
if "$PACK" --init "$WORK/other" --types "$WORK/none.d.ts" 2>/dev/null; then fail "--init without types succeeded"; fi
[ ! -e "$WORK/other" ] || fail "files written without types"
echo "PASS --init never overwrites and needs the types"
