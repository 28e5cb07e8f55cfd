#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The SCORM player against baselines measured in the same run of the real
program (under a private Xvfb), driven over its remote debugging port.

1. Next: from the learner's Next in the player to the following SCO's first
   Initialize call (the player ends the current SCO, which commits as it
   goes, asks for the launch, prepares the API and loads the page), against
   loading that SCO's page alone in a plain frame until the same call.
   Goal: ratio <= 1.3.
2. Commit: a SCORM 2004 Commit with 64,000 characters of suspend_data (the
   most the data model holds) until the store has made it durable, in the
   package with sequencing (its state travels with every commit), against a
   bare request to the shell's SCORM endpoints. Goal: p95 <= 20 ms.

    python3 tests/bench/scorm_bench.py [--rounds 15] [--commits 200]
"""

import argparse
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e", "scorm"))
from harness import Shell  # noqa: E402
from player_driver import FIND_SCO, Player, make_package, zip_folder  # noqa: E402

# Two SCOs that do what the first lines of an authoring tool's SCO do: find
# the API up the parents, then Initialize. Just before it, they tell the
# top window (the player, which the benchmark gives a clock) that they are
# there; on unload they end their session.
SCO = """<!doctype html>
<html><head><meta charset="utf-8"><title>%(title)s</title>
<script>
function findAPI(win) {
    var n = 0;
    while (win.API == null && win.parent != null && win.parent != win && n++ < 10) win = win.parent;
    return win.API;
}
var api = null;
window.addEventListener("load", function () {
    api = findAPI(window);
    if (window.top.benchSeen) window.top.benchSeen("%(id)s");
    api.LMSInitialize("");
    api.LMSSetValue("cmi.core.lesson_status", "incomplete");
});
window.addEventListener("beforeunload", function () {
    if (!api) return;
    api.LMSSetValue("cmi.core.session_time", "0000:00:01");
    api.LMSFinish("");
    api = null;
});
</script></head>
<body><h1>%(title)s</h1><p>%(text)s</p><img src="../picture.svg" alt=""></body></html>
"""

MANIFEST = """<?xml version="1.0" encoding="UTF-8"?>
<manifest identifier="bench.next" version="1" xmlns="http://www.imsproject.org/xsd/imscp_rootv1p1p2"
          xmlns:adlcp="http://www.adlnet.org/xsd/adlcp_rootv1p2">
  <organizations default="o"><organization identifier="o"><title>Bench</title>
    <item identifier="a" identifierref="ra"><title>A</title></item>
    <item identifier="b" identifierref="rb"><title>B</title></item>
  </organization></organizations>
  <resources>
    <resource identifier="ra" type="webcontent" adlcp:scormtype="sco" href="a/index.html"/>
    <resource identifier="rb" type="webcontent" adlcp:scormtype="sco" href="b/index.html"/>
  </resources>
</manifest>
"""

# Runs in the player page. Player: Next from A until B's Initialize, then
# Previous back to A. Alone: B's page in a plain frame of its own, whose
# window holds a stand-in API, until the same point.
NEXT_ROUNDS = r"""
(async function (rounds) {
    // Resolves when SCO `id` reaches its Initialize call.
    const waiting = {};
    window.benchSeen = (id) => { if (waiting[id]) waiting[id]({ id: id, at: performance.now() }); };
    const until = (id, what) => new Promise((resolve, reject) => {
        waiting[id] = (seen) => { delete waiting[id]; resolve(seen); };
        setTimeout(() => reject(new Error("no Initialize of " + id + " after " + what + " within 20 s")), 20000);
    });
    const frame = document.createElement("iframe");
    frame.style.cssText = "position:fixed;left:0;top:0;width:800px;height:600px;visibility:hidden";
    document.body.appendChild(frame);
    frame.contentWindow.API = { LMSInitialize: () => "true", LMSSetValue: () => "true", LMSFinish: () => "true" };
    const inner = frame.contentDocument.createElement("iframe");
    inner.style.cssText = "width:100%;height:100%";
    frame.contentDocument.body.appendChild(inner);
    const alone = new URL("../../b/index.html", location.href).href;
    const out = [];
    for (let i = 0; i < rounds; i++) {
        let t0 = performance.now(), b = until("b", "Next");
        document.getElementById("next").click();
        const viaPlayer = (await b).at - t0;
        const a = until("a", "Previous");
        document.getElementById("previous").click();
        await a;
        await new Promise((r) => setTimeout(r, 50));
        const blank = new Promise((r) => { inner.onload = r; });
        inner.src = "about:blank";
        await blank;
        t0 = performance.now(); b = until("b", "loading the page alone");
        inner.src = alone + "?round=" + i;
        const byItself = (await b).at - t0;
        out.push([viaPlayer, byItself]);
        await new Promise((r) => setTimeout(r, 50));
    }
    return out;
})(ROUNDS)
"""


def next_package(root):
    src = os.path.join(root, "next")
    for sco in ("a", "b"):
        os.makedirs(os.path.join(src, sco))
        with open(os.path.join(src, sco, "index.html"), "w") as f:
            f.write(SCO % {"id": sco, "title": "Lesson " + sco.upper(), "text": "Some text to read. " * 40})
    with open(os.path.join(src, "picture.svg"), "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100"><rect width="200" height="100" '
                'fill="#48c"/></svg>')
    with open(os.path.join(src, "imsmanifest.xml"), "w") as f:
        f.write(MANIFEST)
    return zip_folder(src, src + ".zip")


def percentile(values, p):
    ordered = sorted(values)
    k = max(0, min(len(ordered) - 1, int(round(p / 100.0 * len(ordered) + 0.5)) - 1))
    return ordered[k]


def bench_next(shell, rounds):
    course = next_package(shell.root)
    p = Player(shell, course)
    try:
        p.wait_log("SCORM player: showing item 'a'")
        p.page.wait("document.getElementById('content').contentDocument.readyState === 'complete' && "
                    "!document.getElementById('next').disabled")
        pairs = p.page.evaluate(NEXT_ROUNDS.replace("ROUNDS", str(rounds)), timeout=600)
    finally:
        p.kill()
    player = [a for a, _b in pairs]
    alone = [b for _a, b in pairs]
    mp, ma = statistics.median(player), statistics.median(alone)
    print("Next to the following SCO's Initialize: median %.1f ms (p95 %.1f)" % (mp, percentile(player, 95)))
    print("that SCO's page alone:                  median %.1f ms (p95 %.1f)" % (ma, percentile(alone, 95)))
    print("ratio player / alone: %.2f (goal <= 1.3)" % (mp / ma))


def bench_commit(shell, commits):
    folder = make_package("sequenced", os.path.join(shell.root, "sequenced"))
    p = Player(shell, zip_folder(folder, folder + ".zip"))
    try:
        p.wait_log("SCO pretest: Initialize -> true")
        sco = "(function () { var w = %s; return w.sco; })()" % FIND_SCO
        p.page.wait(sco + " && true")
        times = p.page.evaluate("%s.bigCommits(%d, 64000)" % (sco, commits), timeout=600)
        bare = p.page.evaluate(r"""(function (n) {
            const out = [];
            for (let i = 0; i < n; i++) {
                const t0 = performance.now();
                const x = new XMLHttpRequest();
                x.open("GET", "state.json", false);
                x.send();
                out.push(performance.now() - t0);
            }
            return out;
        })(%d)""" % commits)
        stored = p.page.evaluate("fetch('state.json').then((r) => r.json())")
    finally:
        p.kill()
    if not stored.get("items", {}).get("pretest"):
        raise SystemExit("the commits were not stored: %s" % json.dumps(stored)[:500])
    print("Commit with 64,000 characters of suspend_data until durable (%d commits): "
          "median %.1f ms, p95 %.1f ms (goal p95 <= 20 ms)" % (len(times), statistics.median(times),
                                                             percentile(times, 95)))
    print("a bare request to the player's endpoints (state.json):            "
          "median %.1f ms, p95 %.1f ms" % (statistics.median(bare), percentile(bare, 95)))
    print("ratio commit / bare request (medians): %.1f" % (statistics.median(times) / statistics.median(bare)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--commits", type=int, default=200)
    args = parser.parse_args()
    for bench, count in ((bench_next, args.rounds), (bench_commit, args.commits)):
        shell = Shell()
        try:
            bench(shell, count)
        finally:
            shell.cleanup()


if __name__ == "__main__":
    main()
