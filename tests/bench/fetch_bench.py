#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""fetch() through the page script against XMLHttpRequest, on the same
64 MB archive entry, in one run of the real program (under a private Xvfb).
Rounds alternate between the two; the medians are compared.

    python3 tests/bench/fetch_bench.py [--size-mb 64] [--rounds 9]

Prints both throughputs and the ratio fetch / XMLHttpRequest (goal: >= 0.9).
"""

import argparse
import os
import re
import statistics
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Shell, page  # noqa: E402

PAGE = r"""
function viaXhr() {
    return new Promise(function (resolve, reject) {
        var r = new XMLHttpRequest();
        r.open("GET", "big.bin");
        r.responseType = "arraybuffer";
        r.onload = function () { resolve(r.response.byteLength); };
        r.onerror = reject;
        r.send();
    });
}
function viaFetch() {
    return fetch("big.bin").then(function (r) { return r.arrayBuffer(); }).then(function (b) { return b.byteLength; });
}
async function timed(f) {
    var t0 = performance.now();
    var n = await f();
    var ms = performance.now() - t0;
    if (n !== SIZE) throw new Error("read " + n + " bytes, expected " + SIZE);
    return ms;
}
await timed(viaXhr);   // warm the archive reader and the page cache
await timed(viaFetch);
for (var i = 0; i < ROUNDS; i++) {
    var first = i % 2 === 0 ? viaXhr : viaFetch;
    var second = i % 2 === 0 ? viaFetch : viaXhr;
    var a = await timed(first), b = await timed(second);
    console.warn("ROUND " + (first === viaXhr ? a : b).toFixed(1) + " " + (first === viaFetch ? a : b).toFixed(1));
}
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--size-mb", type=int, default=64)
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()
    size = args.size_mb * 1024 * 1024

    shell = Shell()
    try:
        shell.config("[wrapper]\nencrypted=false\n")
        script = PAGE.replace("SIZE", str(size)).replace("ROUNDS", str(args.rounds))
        src = shell.course({"index.html": page(script)}, encrypted=False)
        # Stored, so both ways read the same bytes without inflating.
        block = bytes(range(256)) * 4096
        archive = os.path.join(shell.prog, "data.bin")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            for root, _dirs, files in os.walk(src):
                for name in files:
                    full = os.path.join(root, name)
                    z.write(full, os.path.relpath(full, src))
            with z.open("wrapper/wrapper/big.bin", "w", force_zip64=True) as entry:
                for _ in range(size // len(block)):
                    entry.write(block)
        run = shell.run(timeout=600)
        rounds = [tuple(map(float, m)) for m in re.findall(r"ROUND ([\d.]+) ([\d.]+)", run.log)]
        failures = [l for l in run.results() if l.startswith("FAIL")]
        if failures or len(rounds) != args.rounds:
            print("benchmark run failed:\n" + "\n".join(failures + run.js_lines()[-20:]) + run.stderr[-2000:])
            return 1
        xhr = statistics.median(r[0] for r in rounds)
        fetch = statistics.median(r[1] for r in rounds)
        mb = size / (1024 * 1024)
        print("entry: %d MB, rounds: %d (alternating)" % (args.size_mb, args.rounds))
        print("XMLHttpRequest: median %.1f ms, %.0f MB/s" % (xhr, mb / (xhr / 1000)))
        print("fetch() shim:   median %.1f ms, %.0f MB/s" % (fetch, mb / (fetch / 1000)))
        print("ratio fetch/XMLHttpRequest throughput: %.2f (goal >= 0.90)" % (xhr / fetch))
        return 0
    finally:
        shell.cleanup()


if __name__ == "__main__":
    sys.exit(main())
