# SPDX-License-Identifier: Apache-2.0
"""A full disk under the real program: its data folder (store, contents,
log, the web engine's profile), its temporary folder and its private runtime
directory live on one small tmpfs, in a mount namespace of this test's own.
The test fills it; every writing command then answers its failure event
(with the reason where its event has one), never success, leaves no partial
file where a complete one is expected and the file that was there whole,
and the store keeps its earlier data and passes its integrity check. The log
cannot grow meanwhile and the program goes on. Once the page frees the space
the same commands succeed, without a restart."""

import ctypes
import errno
import os
import re
import sqlite3
import subprocess
import time
import unittest
import wave
import zipfile

from harness import ShellTestCase, page

CLONE_NEWNS = 0x00020000
TMPFS_SIZE = "32m"
BIG = os.urandom(1 << 20)             # does not compress
DOWNLOAD_SIZE = 2 * 1024 * 1024       # the test server's pattern, i % 251


def pattern(size):
    return bytes(i % 251 for i in range(251)) * (size // 251) + bytes(range(size % 251))


def wav(seconds):
    """A silent 8 kHz mono WAV file."""
    import io
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(8000)
        w.writeframes(bytes([128]) * int(seconds * 8000))
    return buf.getvalue()


_private = False


def private_mounts():
    """Moves this test process (and the programs it starts) into a mount
    namespace of its own, so that its mounts are seen by nobody else."""
    global _private
    if _private:
        return
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNS)")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    _private = True


def fill(path):
    """Writes zeros to `path` until the file system has no byte left."""
    with open(path, "ab", buffering=0) as f:
        for size in (1 << 20, 4096, 1):
            chunk = b"\0" * size
            while True:
                try:
                    f.write(chunk)
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise
                    break


# The commands, each run once on the full disk and once after the page freed
# the space. `expect(a)` is true when the answer `a` is what that round asks
# for; the page reports "full: <name>" and "freed: <name>" lines.
PAGE = r"""
var SIGNALS = SIGNALS_DIR;
var base = BASE_URL;
var contents = (await call(shell, "fsContentsRootPath")).data.contents_root_path;

function randomText(n) {
    var s = "";
    while (s.length < n) s += Math.random().toString(36).slice(2);
    return s.slice(0, n);
}
async function until(cond, ms) {
    var end = Date.now() + ms;
    while (!(await cond()) && Date.now() < end) await sleep(100);
    return cond();
}
async function exists(path) {
    var r = await call(shell, "fsItemsInfo", { p: path });
    return r.data.p.exists;
}
// Tells the test something through a file outside the full disk.
async function signal(name) {
    await call(shell, "fsItemsCopy", { s: { from: "/wrapper/wrapper/signal.txt", to: SIGNALS + "/" + name,
                                            location: "local", type: "normal" } });
}
// The last event of a command that answers with several.
function ending(command, args, names) {
    var uuid = newUuid();
    var done = waitEvent(function (n, d) { return d && d.uuid === uuid && names.indexOf(n) >= 0; }, 60000);
    shell[command].apply(shell, [uuid].concat(args));
    return done;
}
function loadAudio(src) {
    return new Promise(function (resolve) {
        var audio = new Audio();
        var timer = setTimeout(function () { resolve({ name: "nothing" }); }, 30000);
        audio.onloadedmetadata = function () { clearTimeout(timer); resolve({ name: "loaded" }); };
        audio.onerror = function () { clearTimeout(timer); resolve({ name: "error" }); };
        audio.src = src;
    });
}

var r = await call(shell, "initialize");
same(r.name, "initializeDone", "initialize");
var seed = {};
for (var i = 0; i < 500; i++) seed["seed-" + i] = "value-" + i;
r = await call(shell, "saveDBItems", seed);
same(r.name, "saveDBItemsDone", "seeded the store");
await call(shell, "dbSql", "create table t(n integer, v text)", []);
r = await call(shell, "dbSqlBatch", "insert into t values (?, ?)", [[1, "one"], [2, "two"]]);
same(r.name, "dbSqlBatchDone", "seeded the table");

var batch = {};
for (var i = 0; i < 3000; i++) batch["batch-" + i] = randomText(1000);
var blob = randomText(1 << 20);
var FULL_REASON = /database or disk is full/;
var cases = [
    ["saveDBItems, a large batch", function () { return call(shell, "saveDBItems", batch); },
     function (a) { return a.name === "saveDBItemsError" && FULL_REASON.test(a.data.errorString); },
     function (a) { return a.name === "saveDBItemsDone"; }],
    ["dbSql insert", function () { return call(shell, "dbSql", "insert into t values (?, ?)", [10, blob]); },
     function (a) { return a.name === "dbSqlFail" && FULL_REASON.test(a.data.errorString); },
     function (a) { return a.name === "dbSqlDone"; }],
    ["dbSqlBatch inserts", function () {
        return call(shell, "dbSqlBatch", "insert into t values (?, ?)",
                    [[20, blob.slice(0, 400000)], [21, blob.slice(400000, 800000)]]); },
     function (a) { return a.name === "dbSqlBatchFail" && FULL_REASON.test(a.data.errorString); },
     function (a) { return a.name === "dbSqlBatchDone"; }],
    ["downloadFile over a file", function () {
        return ending("downloadFile", [base + "/file?size=DOWNLOAD_SIZE", "/dl", "big.bin"],
                      ["fileDownloadFinish", "fileDownloadError"]); },
     function (a) { return a.name === "fileDownloadError" && a.data.code === 299; },
     function (a) { return a.name === "fileDownloadFinish"; }],
    ["archiveUnzip", function () {
        return ending("archiveUnzip", ["/src.zip", "/unz"], ["archiveUnzipFinish", "archiveUnzipError"]); },
     function (a) { return a.name === "archiveUnzipError" && a.data.code === 4; },
     function (a) { return a.name === "archiveUnzipFinish"; }],
    ["zipAddFiles create", function () {
        return call(shell, "zipAddFiles", contents + "/made.zip", "create",
                    { a: { type: "path", path: "big.bin", data: contents + "/src/big.bin" } }); },
     function (a) { return a.name === "zipAddFilesFail" && a.data.code !== 0; },
     function (a) { return a.name === "zipAddFilesDone" && a.data.a.code === 0; }],
    ["zipAddFiles add", function () {
        return call(shell, "zipAddFiles", contents + "/made.zip", "add",
                    { b: { type: "path", path: "again.bin", data: contents + "/src/big.bin" } }); },
     function (a) { return a.name === "zipAddFilesFail" && a.data.code !== 0; },
     function (a) { return a.name === "zipAddFilesDone" && a.data.b.code === 0; }],
    ["zipCompressDirectory", function () {
        return call(shell, "zipCompressDirectory", "packed.zip", contents + "/src"); },
     function (a) { return a.name === "zipCompressDirectoryFail" && /cannot be written/.test(a.data.errorString); },
     function (a) { return a.name === "zipCompressDirectoryDone"; }],
    ["zipExtractFiles", function () {
        return call(shell, "zipExtractFiles", contents + "/src.zip", { p: { source: "big.bin", target: "picked/big.bin" } }); },
     function (a) { return a.name === "zipListContentsDone" && a.data.p.code === -1000; },
     function (a) { return a.name === "zipListContentsDone" && a.data.p.code === 0; }],
    ["fsItemsCopy to contents", function () {
        return call(shell, "fsItemsCopy", { c: { from: contents + "/src/big.bin", to: "copies/big.bin",
                                                 location: "local", type: "normal" } }); },
     function (a) { return a.name === "fsItemsCopyFinish" && a.data.c.code === 605; },
     function (a) { return a.name === "fsItemsCopyFinish" && a.data.c.code === 0; }],
    ["fsItemsCopy to the temporary folder", function () {
        return call(shell, "fsItemsCopy", { c: { from: contents + "/src/big.bin", to: "copy.bin",
                                                 location: "temporary", type: "temporary" } }); },
     function (a) { return a.name === "fsItemsCopyFinish" && a.data.c.code === 605; },
     function (a) { return a.name === "fsItemsCopyFinish" && a.data.c.code === 0; }],
    ["media copy of an archive entry", function (round) { return loadAudio("media/clip.wav?" + round); },
     function (a) { return a.name === "error"; },
     function (a) { return a.name === "loaded"; }]
];

console.warn("FILL");
check(await until(function () { return exists("/full.marker"); }, 120000), "the test filled the disk");

// The log cannot grow now: the page's lines wait for the space.
var held = [];
var warn = console.warn;
console.warn = function (line) { held.push(line); };
// More than the last page of the log file holds: the rest is lost.
for (var i = 0; i < 200; i++)
    warn.call(console, "NOISE " + i + " " + "x".repeat(80));
var answered = 0;
for (var c of cases) {
    var a = await c[1]("full");
    if (c[2](a)) answered++;
    check(c[2](a), "full: " + c[0], [a.name, a.data]);
}
console.warn("FAILURES ANSWERED " + answered + " of " + cases.length);
await signal("full-done");
check(await until(function () { return exists("/checked.marker"); }, 120000), "the test checked the full disk");

r = await call(shell, "fsItemsDelete", { f: "/filler.bin" });
same(r.data.f.isDeleted, true, "space freed");
for (var c of cases) {
    var a = await c[1]("freed");
    check(c[3](a), "freed: " + c[0], [a.name, a.data]);
}
r = await call(shell, "dbSql", "PRAGMA integrity_check", []);
eq(r.data.data, [{ integrity_check: "ok" }], "integrity check");
r = await call(shell, "loadDBItems", Object.keys(seed));
eq(r.data.data, seed, "earlier items read back");
r = await call(shell, "dbSql", "select n, length(v) as l from t order by n", []);
eq(r.data.data, [{ n: 1, l: 3 }, { n: 2, l: 3 }, { n: 10, l: 1 << 20 }, { n: 20, l: 400000 }, { n: 21, l: 400000 }],
   "earlier rows read back, new ones after the space came back");
console.warn = warn;
held.forEach(function (line) { console.warn(line); });
"""


class DiskFullTest(ShellTestCase):

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs in a mount namespace of its own needs root")
        super().setUp()
        try:
            private_mounts()
        except OSError as error:
            self.skipTest("no mount namespace of its own here: %s" % error)
        self.disk = os.path.join(self.shell.root, "data")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % TMPFS_SIZE, "tmpfs", self.disk],
                       check=True)
        for sub in ("tmp", "runtime"):
            os.makedirs(os.path.join(self.disk, sub), mode=0o700)
        self.shell.extra_env.update({"TMPDIR": os.path.join(self.disk, "tmp"),
                                     "XDG_RUNTIME_DIR": os.path.join(self.disk, "runtime")})
        self.signals = os.path.join(self.shell.root, "signals")
        os.makedirs(self.signals)

    def tearDown(self):
        if hasattr(self, "disk"):
            subprocess.run(["umount", "-l", self.disk])
        super().tearDown()

    def contents(self, *parts):
        return os.path.join(self.shell.contents_dir, *parts)

    def put(self, relative, data):
        path = self.contents(relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def read(self, relative):
        with open(self.contents(relative), "rb") as f:
            return f.read()

    def partial_files(self):
        """Files a writer leaves beside its target while it writes."""
        found = []
        for folder in (self.shell.contents_dir, os.path.join(self.disk, "runtime"), os.path.join(self.disk, "tmp")):
            for root, _dirs, files in os.walk(folder):
                found += [os.path.join(root, f) for f in files
                          if re.match(r"^\..*partial-[a-z0-9]{8}$|^\.download\.|^\.copy\.bin\.", f)]
        return found

    def store(self):
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(self.shell.data_dir, "storage", "temp"),
                             uri=True, timeout=30)
        self.addCleanup(db.close)
        return db

    def test_full_disk(self):
        port = self.start_test_server()
        # What each command finds before the disk fills.
        self.put("src/big.bin", BIG)
        with zipfile.ZipFile(self.contents("src.zip"), "w") as z:
            z.writestr("small.txt", "small")
            z.writestr("big.bin", BIG)
        old = {"dl/big.bin": b"the old download", "unz/big.bin": b"unpacked before", "picked/big.bin": b"picked before",
               "copies/big.bin": b"copied before"}
        for relative, data in old.items():
            self.put(relative, data)
        with zipfile.ZipFile(self.contents("made.zip"), "w") as z:
            z.writestr("old.txt", "old")
        with zipfile.ZipFile(self.contents("packed.zip"), "w") as z:
            z.writestr("old.txt", "packed before")
        old_archives = {name: self.read(name) for name in ("made.zip", "packed.zip")}

        script = PAGE.replace("SIGNALS_DIR", repr(self.signals)).replace(
            "BASE_URL", repr("http://127.0.0.1:%d" % port)).replace("DOWNLOAD_SIZE", str(DOWNLOAD_SIZE))
        self.shell.course({"index.html": page(script), "signal.txt": "signal", "media/clip.wav": wav(130)})
        proc = self.shell.start()
        try:
            self.assertTrue(self.wait_log(proc, "js: FILL", timeout=120), self.shell.read_log()[-3000:])
            fill(self.contents("filler.bin"))
            free = os.statvfs(self.disk)
            self.assertEqual(free.f_bavail, 0)
            open(self.contents("full.marker"), "w").close()

            deadline = time.time() + 300
            while time.time() < deadline and not os.path.exists(os.path.join(self.signals, "full-done")):
                self.assertIsNone(proc.poll(), "the program ended on the full disk:\n" + self.shell.read_log()[-3000:])
                time.sleep(0.2)
            self.assertTrue(os.path.exists(os.path.join(self.signals, "full-done")), "the page never got through")
            # On the full disk: every file that was there is whole, nothing
            # half-written lies beside it, the store is intact.
            for relative, data in old.items():
                self.assertEqual(self.read(relative), data, relative)
            for name, data in old_archives.items():
                self.assertEqual(self.read(name), data, name)
            self.assertFalse(os.path.exists(os.path.join(self.disk, "runtime", "copy.bin")))
            self.assertEqual(self.partial_files(), [])
            db = self.store()
            self.assertEqual(db.execute("pragma integrity_check").fetchone()[0], "ok")
            self.assertEqual(db.execute("select count(*) from stored_values").fetchone()[0], 500)
            self.assertEqual(db.execute("select count(*) from t").fetchone()[0], 2)
            db.close()
            open(self.contents("checked.marker"), "w").close()
            proc.wait(300)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        out, err = proc.communicate()
        from harness import Run
        run = Run(proc.returncode, self.shell.read_log(), out.decode(errors="replace"), err.decode(errors="replace"))
        # Each failure on the full disk is logged where the log still has
        # room (the tail of its last page).
        self.assertPagePassed(run, allowed_warnings=(
            "lines of this log were lost", "No space left on device", "disk may be full",
            "services.zip: cannot write " + self.contents("made.zip"),
            "content.serving: Media entry '/wrapper/wrapper/media/clip.wav' could not be copied (code 605)"))
        counted = [l for l in run.js_lines() if l.startswith("FAILURES ANSWERED ")]
        print(counted[0] if counted else "no count")
        self.assertEqual(counted, ["FAILURES ANSWERED 12 of 12"])
        # The log lost lines while it could not grow and says how many, on a
        # line of its own; only the line just before that may be cut short.
        lines = run.log.split("\r\n")[:-1]
        notes = [i for i, l in enumerate(lines)
                 if re.fullmatch(r"\[warning\] default: \d+ lines of this log were lost: the file could not grow", l)]
        self.assertEqual(len(notes), 1, run.log[-5000:])
        whole = re.compile(r"\[(debug|info|warning|critical|fatal)\] [\w.]+: .*")
        broken = [i for i, l in enumerate(lines) if not whole.fullmatch(l)]
        self.assertTrue(broken == [] or broken == [notes[0] - 1], [lines[i] for i in broken])
        noise = [l for l in run.js_lines() if l.startswith("NOISE ")]
        lost = int(re.search(r"(\d+) lines", lines[notes[0]]).group(1))
        self.assertLess(len(noise), 200)
        self.assertGreaterEqual(len(noise) + lost, 200)

        # After the space came back, the same commands did their work.
        self.assertEqual(self.read("dl/big.bin"), pattern(DOWNLOAD_SIZE))
        for relative in ("unz/big.bin", "picked/big.bin", "copies/big.bin"):
            self.assertEqual(self.read(relative), BIG, relative)
        with zipfile.ZipFile(self.contents("made.zip")) as z:
            self.assertEqual(sorted(z.namelist()), ["again.bin", "big.bin"])
            self.assertEqual(z.read("again.bin"), BIG)
        with zipfile.ZipFile(self.contents("packed.zip")) as z:
            self.assertEqual(z.read("big.bin"), BIG)
        self.assertEqual(self.partial_files(), [])
        db = self.store()
        self.assertEqual(db.execute("pragma integrity_check").fetchone()[0], "ok")
        self.assertEqual(db.execute("select count(*) from stored_values").fetchone()[0], 3500)


if __name__ == "__main__":
    unittest.main()
