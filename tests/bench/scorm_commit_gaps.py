#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The window while a SCO commits on a slow disk: 200 SCORM 2004 commits
with 64,000 characters of suspend_data each (the package with sequencing),
every sync of the progress store made 100 ms slower by slow_sync.c
(preloaded), while a probe measures how long the program's interface thread
goes without answering (interface_gaps.py). Prints the longest gap and the
99th percentile; the commits' own times for comparison. Goal: the longest
gap <= 50 ms.

    /usr/bin/python3 tests/bench/scorm_commit_gaps.py [--commits 200] [--sync-ms 100]
        [--baseline <another build folder>]

With --baseline the same run is made with that build first (e.g. one made of
an earlier revision), and both are printed.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e", "scorm"))
import harness  # noqa: E402
from interface_gaps import PingProbe, program_window  # noqa: E402
from player_driver import FIND_SCO, Player, make_package, zip_folder  # noqa: E402
from scorm_bench import percentile  # noqa: E402


def build_slow_sync(folder):
    library = os.path.join(folder, "slow_sync.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", library, os.path.join(HERE, "slow_sync.c"), "-ldl"],
                   check=True)
    return library


def run(build_dir, library, commits, sync_ms):
    harness.BUILD_DIR = build_dir
    harness.PROGRAM = os.path.join(build_dir, "daveri")
    shell = harness.Shell()
    shell.extra_env.update({"LD_PRELOAD": library, "DAVERI_SLOW_SYNC_MS": str(sync_ms)})
    try:
        folder = make_package("sequenced", os.path.join(shell.root, "sequenced"))
        p = Player(shell, zip_folder(folder, folder + ".zip"))
        try:
            p.wait_log("SCO pretest: Initialize -> true")
            sco = "(function () { var w = %s; return w.sco; })()" % FIND_SCO
            p.page.wait(sco + " && true")
            window = p.wait_until(lambda: program_window(shell.display, p.proc.pid), "the program's window")
            probe = PingProbe(shell.display, window)
            probe.start()
            times = p.page.evaluate("%s.bigCommits(%d, 64000)" % (sco, commits), timeout=1200)
            waits = probe.stop()
        finally:
            p.kill()
    finally:
        shell.cleanup()
    return times, [w * 1000 for w in waits]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--commits", type=int, default=200)
    parser.add_argument("--sync-ms", type=int, default=100)
    parser.add_argument("--baseline", help="another build folder, measured first")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        library = build_slow_sync(folder)
        builds = ([("baseline " + args.baseline, args.baseline)] if args.baseline else []) + \
            [("this build", harness.BUILD_DIR)]
        for name, build_dir in builds:
            times, gaps = run(os.path.abspath(build_dir), library, args.commits, args.sync_ms)
            print("%s: %d commits of 64,000 characters, every sync %d ms slower" % (name, len(times), args.sync_ms))
            print("  commit until durable: median %.1f ms, p95 %.1f ms" % (statistics.median(times),
                                                                          percentile(times, 95)))
            print("  interface thread, %d pings: longest gap %.1f ms, p99 %.1f ms, median %.1f ms (goal: longest "
                  "<= 50 ms)" % (len(gaps), max(gaps), percentile(gaps, 99), statistics.median(gaps)))


if __name__ == "__main__":
    main()
