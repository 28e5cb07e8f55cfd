# SPDX-License-Identifier: Apache-2.0
"""Kill -9 in every writer of the real program, at random points.

For each writer a page runs it in a loop, alternating between two versions
of what it writes (so that the old file and the new one can be told apart),
and logs "BEGIN n" before and "END n" after each command. The campaign
starts the program, waits until the loop runs, kills the program's main
process with SIGKILL after a random delay, and checks from outside what the
writer left; the next trial starts the program again on the same data
folder (a restart). A trial whose last "BEGIN" has no "END" was killed in
the middle of a command ("in flight").

What counts as a loss, per writer:

  archiveUnzip   a file under its final name in the target folder that is
                 neither entry version whole (a half-written file); a
                 writer's hidden partial file beside it is counted, not lost
  downloadFile   a target that is neither the old nor the new download whole
  zip            an archive (zipAddFiles "create" and "add",
                 zipCompressDirectory) that cannot be read, or whose entries
                 are not one of the states the commands write
  fsItemsCopy    a copy that is neither source whole
  saveDBItems    a store that fails its integrity check, a batch stored in
                 part, or an acknowledged batch ("ACK n" logged after
                 saveDBItemsDone) missing; each run empties the store first
                 (what the run before stored was checked after its kill)

As a program:

    python3 kill_campaign.py [--trials 100] [--writers archiveUnzip,downloadFile,zip,fsItemsCopy,saveDBItems]
                             [--seed N] [--max-delay 1.5]

prints one line per trial and a table of trials, kills in flight and losses
per writer; it exits 1 when any writer lost something. The folders of
writers with losses are kept.
"""

import argparse
import io
import os
import random
import re
import signal
import sqlite3
import subprocess
import sys
import time
import zipfile

from harness import SOURCE_DIR, Shell, page

WRITERS = ("archiveUnzip", "downloadFile", "zip", "fsItemsCopy", "saveDBItems")

# The loop each writer's page runs until it is killed. ROUND counts the
# commands of this run; the page logs "RUNNING" once it has begun.
LOOPS = {
    "archiveUnzip": r"""
        for (var n = 0; ; n++) {
            var version = n % 2 ? "B" : "A";
            console.warn("BEGIN " + n + " " + version);
            var a = await ending("archiveUnzip", ["/" + version + ".zip", "/unz"], ["archiveUnzipFinish", "archiveUnzipError"]);
            console.warn("END " + n + " " + a.name);
            if (n === 0) console.warn("RUNNING");
        }""",
    "downloadFile": r"""
        for (var n = 0; ; n++) {
            var size = n % 2 ? SIZE_B : SIZE_A;
            console.warn("BEGIN " + n + " " + size);
            var a = await ending("downloadFile", [BASE + "/file?size=" + size, "/dl", "file.bin"],
                                 ["fileDownloadFinish", "fileDownloadError"]);
            console.warn("END " + n + " " + a.name);
            if (n === 0) console.warn("RUNNING");
        }""",
    "zip": r"""
        var contents = (await call(shell, "fsContentsRootPath")).data.contents_root_path;
        var setA = {};
        for (var i = 0; i < 5; i++)
            setA["a" + i] = { type: "path", path: "a" + i + ".bin", data: contents + "/setA/a" + i + ".bin" };
        for (var n = 0; ; n++) {
            var step = n % 4, a;
            console.warn("BEGIN " + n + " " + step);
            if (step === 0)
                a = await call(shell, "zipAddFiles", contents + "/arch.zip", "create", setA);
            else if (step === 2)
                a = await call(shell, "zipCompressDirectory", "arch.zip", contents + "/setB");
            else
                a = await call(shell, "zipAddFiles", contents + "/arch.zip", "add",
                               { x: { type: "path", path: "extra.bin", data: contents + "/extra.bin" } });
            console.warn("END " + n + " " + a.name);
            if (n === 0) console.warn("RUNNING");
        }""",
    "fsItemsCopy": r"""
        var contents = (await call(shell, "fsContentsRootPath")).data.contents_root_path;
        for (var n = 0; ; n++) {
            var version = n % 2 ? "B" : "A";
            console.warn("BEGIN " + n + " " + version);
            var a = await call(shell, "fsItemsCopy", { c: { from: contents + "/src" + version + ".bin",
                                                           to: "copies/file.bin", location: "local", type: "normal" } });
            console.warn("END " + n + " " + a.data.c.code);
            if (n === 0) console.warn("RUNNING");
        }""",
    "saveDBItems": r"""
        await call(shell, "initialize");
        // What the last run stored was checked after its kill; the store
        // starts empty, so that the checks stay quick.
        await call(shell, "dbSql", "delete from stored_values", []);
        var run = Date.now().toString(36);
        for (var n = 0; ; n++) {
            var items = {};
            for (var i = 0; i < BATCH; i++) items["b" + run + "-" + n + "-" + i] = "value " + i + " of batch " + run + "-" + n;
            console.warn("BEGIN " + n);
            var a = await call(shell, "saveDBItems", items);
            if (a.name === "saveDBItemsDone") console.warn("ACK " + run + "-" + n);
            console.warn("END " + n + " " + a.name);
            if (n === 0) console.warn("RUNNING");
        }""",
}

PAGE_LIB = r"""
function ending(command, args, names) {
    var uuid = newUuid();
    var done = waitEvent(function (n, d) { return d && d.uuid === uuid && names.indexOf(n) >= 0; }, 120000);
    shell[command].apply(shell, [uuid].concat(args));
    return done;
}
"""

BATCH = 200
SIZE_A = 8 * 1024 * 1024
SIZE_B = 12 * 1024 * 1024
PARTIAL = re.compile(r"^\..*partial-[a-z0-9]{8}$|^\.download\.")


def pattern(size):
    unit = bytes(i % 251 for i in range(251))
    return unit * (size // 251) + unit[:size % 251]


def shifted(key):
    return "".join(chr((ord(c) + 3) % 65536) for c in key)


def unshifted(key):
    return "".join(chr((ord(c) - 3) % 65536) for c in key)


class Writer:
    """One writer's folder, page and checks."""

    def __init__(self, name, rng, base_url):
        self.name = name
        self.rng = rng
        self.shell = Shell()
        self.shell.output_to_files = True
        self.contents = self.shell.contents_dir
        self.acked_total = 0
        os.makedirs(self.contents, exist_ok=True)
        getattr(self, "prepare_" + name)()
        script = PAGE_LIB + LOOPS[name]
        script = (script.replace("SIZE_A", str(SIZE_A)).replace("SIZE_B", str(SIZE_B))
                  .replace("BASE", repr(base_url)).replace("BATCH", str(BATCH)))
        self.shell.course({"index.html": page(script)})

    def path(self, *parts):
        return os.path.join(self.contents, *parts)

    def write(self, relative, data):
        os.makedirs(os.path.dirname(self.path(relative)), exist_ok=True)
        with open(self.path(relative), "wb") as f:
            f.write(data)

    def random_bytes(self, size):
        return self.rng.getrandbits(8 * size).to_bytes(size, "little") if size else b""

    # Fixtures: two versions of everything the writer produces.

    def prepare_archiveUnzip(self):
        names = ["top%d.bin" % i for i in range(10)] + ["dir%d/file%d.bin" % (i % 4, i) for i in range(40)]
        self.versions = {}
        for version in ("A", "B"):
            entries = {name: self.random_bytes(self.rng.randrange(0, 300000)) for name in names}
            with zipfile.ZipFile(self.path(version + ".zip"), "w", zipfile.ZIP_DEFLATED) as z:
                for name, data in entries.items():
                    z.writestr(name, data)
            for name, data in entries.items():
                self.versions.setdefault(name, []).append(data)

    def prepare_downloadFile(self):
        self.versions = {"dl/file.bin": [pattern(SIZE_A), pattern(SIZE_B)]}

    def prepare_zip(self):
        self.set_a = {"a%d.bin" % i: self.random_bytes(1 << 20) for i in range(5)}
        self.set_b = {"b%d.bin" % i: self.random_bytes(512 * 1024) for i in range(8)}
        self.extra = self.random_bytes(300000)
        for name, data in self.set_a.items():
            self.write("setA/" + name, data)
        for name, data in self.set_b.items():
            self.write("setB/" + name, data)
        self.write("extra.bin", self.extra)
        self.states = [self.set_a, dict(self.set_a, **{"extra.bin": self.extra}),
                       self.set_b, dict(self.set_b, **{"extra.bin": self.extra})]

    def prepare_fsItemsCopy(self):
        a, b = self.random_bytes(30 << 20), self.random_bytes(40 << 20)
        self.write("srcA.bin", a)
        self.write("srcB.bin", b)
        self.versions = {"copies/file.bin": [a, b]}

    def prepare_saveDBItems(self):
        pass

    # Checks after a kill: (losses, partial files beside their targets).

    def check(self, log):
        """Checks what the writer left after a kill; `log` is the killed
        run's part of the log."""
        if self.name == "saveDBItems":
            return self.check_saveDBItems(log)
        return getattr(self, "check_" + self.name)()

    def partial_files(self, folder):
        found = []
        for root, _dirs, files in os.walk(folder):
            found += [os.path.join(root, f) for f in files if PARTIAL.match(f)]
        return found

    def check_files(self, folder, known):
        """Every visible file below `folder` is one of its known versions."""
        losses = []
        for root, _dirs, files in os.walk(self.path(folder)):
            for f in files:
                if f.startswith("."):
                    continue
                relative = os.path.relpath(os.path.join(root, f), self.contents)
                with open(os.path.join(root, f), "rb") as handle:
                    data = handle.read()
                if data not in known.get(relative, []):
                    losses.append("%s: %d bytes, no version whole" % (relative, len(data)))
        return losses, self.partial_files(self.path(folder))

    def check_archiveUnzip(self):
        return self.check_files("unz", {"unz/" + name: data for name, data in self.versions.items()})

    def check_downloadFile(self):
        return self.check_files("dl", self.versions)

    def check_fsItemsCopy(self):
        return self.check_files("copies", self.versions)

    def check_zip(self):
        archive = self.path("arch.zip")
        partial = [p for p in self.partial_files(self.contents)]
        if not os.path.exists(archive):
            return [], partial
        try:
            with zipfile.ZipFile(archive) as z:
                bad = z.testzip()
                if bad is not None:
                    return ["arch.zip: entry %s is damaged" % bad], partial
                entries = {name: z.read(name) for name in z.namelist()}
        except (zipfile.BadZipFile, OSError, EOFError) as error:
            return ["arch.zip cannot be read: %s" % error], partial
        if entries not in self.states:
            return ["arch.zip holds %s, no state a command writes" % sorted(entries)], partial
        return [], partial

    def check_saveDBItems(self, log):
        acked = set(re.findall(r"js: ACK (\S+)\r\n", log))
        self.acked_total += len(acked)
        store = os.path.join(self.shell.data_dir, "storage", "temp")
        if not os.path.exists(store):
            return [], []
        losses = []
        # A read-write connection plays a hot journal back, as the program's
        # next start would.
        db = sqlite3.connect(store, timeout=30)
        try:
            integrity = db.execute("pragma integrity_check").fetchone()[0]
            if integrity != "ok":
                losses.append("integrity check: " + integrity)
            counts = {}
            for (key,) in db.execute("select key from stored_values"):
                batch = unshifted(key).rsplit("-", 1)[0][1:]
                counts[batch] = counts.get(batch, 0) + 1
        finally:
            db.close()
        losses += ["batch %s stored in part (%d of %d items)" % (b, c, BATCH) for b, c in counts.items() if c != BATCH]
        losses += ["acknowledged batch %s is missing" % b for b in acked if counts.get(b, 0) != BATCH]
        return losses, []

    # One trial.

    def trial(self, max_delay, timeout=90):
        offset = len(self.shell.read_log())
        proc = self.shell.start()
        deadline = time.time() + timeout
        started = False
        while time.time() < deadline and proc.poll() is None:
            if "js: RUNNING\r\n" in self.shell.read_log()[offset:]:
                started = True
                break
            time.sleep(0.05)
        delay = self.rng.uniform(0, max_delay)
        if started:
            time.sleep(delay)
        ended_by_itself = proc.poll() is not None
        try:
            os.kill(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        # The engine's helper processes go with the program, as they do
        # when it crashes.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        log = self.shell.read_log()[offset:]
        begins = re.findall(r"js: BEGIN (\d+)", log)
        ends = re.findall(r"js: END (\d+)", log)
        in_flight = bool(begins) and (not ends or begins[-1] != ends[-1])
        losses, partial = self.check(log)
        return {"started": started and not ended_by_itself, "delay": delay, "in_flight": in_flight,
                "commands": len(ends), "losses": losses, "partial": partial,
                "log": log if (losses or not started) else ""}


def start_server():
    script = os.path.join(SOURCE_DIR, "tests", "support", "http_test_server.py")
    server = subprocess.Popen([sys.executable, script], stdout=subprocess.PIPE)
    return server, "http://127.0.0.1:%d" % int(server.stdout.readline())


def run_campaign(writers, trials, seed, max_delay=1.5, out=sys.stdout):
    """Runs `trials` trials of each writer; returns {writer: totals}."""
    server, base_url = start_server()
    totals = {}
    try:
        for name in writers:
            rng = random.Random("%s-%d" % (name, seed))
            writer = Writer(name, rng, base_url)
            total = {"trials": 0, "in_flight": 0, "lost": 0, "partial": 0, "commands": 0, "not_started": 0,
                     "details": []}
            try:
                for t in range(trials):
                    r = writer.trial(max_delay)
                    total["trials"] += 1
                    total["in_flight"] += r["in_flight"]
                    total["commands"] += r["commands"]
                    total["partial"] += len(r["partial"])
                    total["not_started"] += not r["started"]
                    if r["losses"]:
                        total["lost"] += 1
                        total["details"].append("trial %d: %s" % (t, "; ".join(r["losses"][:5])))
                    if not r["started"]:
                        total["details"].append("trial %d: the loop never ran:\n%s" % (t, r["log"][-2000:]))
                    print("%-12s trial %3d: kill after %.2f s, %s, %d commands, %d partial files, %s"
                          % (name, t, r["delay"], "in flight" if r["in_flight"] else "between commands",
                             r["commands"], len(r["partial"]), "LOST: " + "; ".join(r["losses"][:3])
                             if r["losses"] else ("loop never ran" if not r["started"] else "nothing lost")),
                          file=out, flush=True)
                if name == "saveDBItems":
                    total["acked"] = writer.acked_total
            finally:
                # The folder of a writer that lost something is kept.
                keep = bool(total["lost"] or total["not_started"])
                if keep:
                    print("kept %s" % writer.shell.root, file=out)
                    os.environ["DAVERI_KEEP_TEST_HOME"] = "1"
                writer.shell.cleanup()
                if keep:
                    del os.environ["DAVERI_KEEP_TEST_HOME"]
            totals[name] = total
    finally:
        server.kill()
        server.wait()
    print("\n%-12s %7s %10s %8s %14s %6s" % ("writer", "trials", "in flight", "commands", "partial files", "lost"),
          file=out)
    for name, t in totals.items():
        extra = " (%d acknowledged batches)" % t["acked"] if "acked" in t else ""
        print("%-12s %7d %10d %8d %14d %6d%s" % (name, t["trials"], t["in_flight"], t["commands"], t["partial"],
                                                t["lost"], extra), file=out)
        for line in t["details"]:
            print("  " + line, file=out)
    return totals


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--trials", type=int, default=100)
    parser.add_argument("--writers", default=",".join(WRITERS))
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--max-delay", type=float, default=1.5)
    args = parser.parse_args()
    writers = [w for w in args.writers.split(",") if w]
    unknown = [w for w in writers if w not in WRITERS]
    if unknown:
        parser.error("unknown writers: " + ", ".join(unknown))
    print("seed %d, %d trials per writer" % (args.seed, args.trials), flush=True)
    totals = run_campaign(writers, args.trials, args.seed, args.max_delay)
    return 1 if any(t["lost"] or t["not_started"] for t in totals.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
