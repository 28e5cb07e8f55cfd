# SPDX-License-Identifier: Apache-2.0
"""Every ```ts block of the README compiles with tsc --strict against the
client's generated types.   readme_typescript.py <README.md> <tsc> <daveri.d.ts>"""

import os
import re
import shutil
import subprocess
import sys
import tempfile


def main():
    readme, tsc, dts = sys.argv[1:4]
    if not os.access(tsc, os.X_OK):
        print("the TypeScript compiler is not installed at %s; run scripts/deps.sh" % tsc, file=sys.stderr)
        return 1
    with open(readme, encoding="utf-8") as f:
        blocks = re.findall(r"^```ts\n(.*?)^```$", f.read(), re.S | re.M)
    if not blocks:
        print("FAIL: the README has no ts block", file=sys.stderr)
        return 1
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(dts, os.path.join(work, "daveri.d.ts"))
        for number, block in enumerate(blocks, 1):
            source = os.path.join(work, "readme-%d.ts" % number)
            with open(source, "w", encoding="utf-8") as f:
                f.write(block)
            result = subprocess.run([tsc, "--noEmit", "--strict", "--target", "es2017", "--lib", "es2017,dom", source],
                                    capture_output=True, text=True)
            if result.returncode != 0:
                failed += 1
                print("FAIL ts block %d:\n%s\n%s" % (number, block, result.stdout + result.stderr), file=sys.stderr)
            else:
                print("PASS ts block %d compiles" % number)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
