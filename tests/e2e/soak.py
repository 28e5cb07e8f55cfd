# SPDX-License-Identifier: Apache-2.0
"""A long session in the real program: the page makes a great many mixed
commands and the resident memory of the program and of the web engine is
sampled as it goes.

The page keeps a few commands in flight, as a busy course does: store writes
and reads with values from 0 bytes to 1 MiB, SQL, file information and
copies out of the archive (media copies), zip files, downloads from a
loopback server, state and information queries, media status, and commands
with odd arguments; archive audio is loaded through <audio> elements now and
then, and the page reloads itself at fixed intervals (the count goes on in
the address). Every answer is checked against the events the command may
end with; a value written under a marker key is read back and compared.

Every `--every` calls the page writes "SOAK <calls>" to the log; the driver
then samples VmRSS of the program and of its renderer processes and prints
one row. At the end it prints the growth over the second half of the run.

    python3 soak.py [--calls 1000000] [--every 50000] [--reload-every 100000] [--seed N]

Exits 1 when the program crashed, hung, lost an answer or answered a
command with an event it does not document.
"""

import argparse
import os
import signal
import sys
import time

import audio
from harness import Shell, renderer_pids, resident_kib

SOAK_PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>soak</title>
<script src="qrc:///qtwebchannel/qwebchannel.js"></script></head><body><script>
"use strict";
var params = {};
location.hash.slice(1).split("&").forEach(function (kv) { var p = kv.split("="); if (p[0]) params[p[0]] = p[1]; });
var TOTAL = %(calls)d, EVERY = %(every)d, RELOAD_EVERY = %(reload_every)d, PORT = %(port)d, IN_FLIGHT = 8;
var seed = Number(params.seed || %(seed)d) >>> 0;
var n = Number(params.n || 0);
function rnd() {  // xorshift32: the same seed gives the same sequence
    seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
    return seed / 4294967296;
}
function pick(a) { return a[Math.floor(rnd() * a.length)]; }
function below(k) { return Math.floor(rnd() * k); }

// Value sizes: mostly small, some tens of kilobytes, a few up to 1 MiB.
var noise = "";
(function () {
    var alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", parts = [];
    for (var i = 0; i < 1100000; i++) parts.push(alphabet[below(64)]);
    noise = parts.join("");
})();
function payloadSize() {
    var r = rnd();
    return r < 0.9 ? below(1024) : r < 0.99 ? 1024 + below(63 * 1024) : 65536 + below(1048576 - 65536 + 1);
}
function payload(size) { var at = below(noise.length - size); return noise.substr(at, size); }

// Odd values of the type each argument has: the web channel itself drops a
// call whose argument cannot be converted, before the shell sees it.
var oddText = ["", "x", "\u0000", "\ud800", "..", "/", "a/../../b", "http://[::1", "dazuzo:/nothing", "%%00"];
var oddAny = oddText.concat([null, 0, -1, 1e308, NaN, true, [], {}, {a: {b: 1}}, [1, "a"]]);

new QWebChannel(qt.webChannelTransport, function (channel) {
    var shell = channel.objects.shellInterface;
    var pending = {}, inFlight = 0, next = 0, failures = 0, lastAnswer = Date.now(), stopped = false;
    var marker = null, downloads = 0, audios = [], reloading = false;
    function fail(text) { failures++; console.warn("SOAK-FAIL " + text); }

    shell.invokeJSCall.connect(function (name, data) {
        var uuid = data && data.uuid;
        var p = uuid && pending[uuid];
        if (!p) return;
        if (p.progress.indexOf(name) >= 0) return;  // progress of a command still running
        delete pending[uuid];
        inFlight--;
        lastAnswer = Date.now();
        if (p.ends.indexOf(name) < 0) fail(p.name + " answered " + name + " " + JSON.stringify(data).slice(0, 300));
        else if (p.check) p.check(name, data);
        pump();
    });

    // name, arguments, the events it may end with, progress events, check.
    function send(name, args, ends, progress, check) {
        var uuid = "s" + (next++);
        pending[uuid] = { name: name, ends: ends, progress: progress || [], check: check, at: Date.now() };
        inFlight++;
        n++;
        try {
            shell[name].apply(shell, [uuid].concat(args));
        } catch (e) {
            delete pending[uuid];
            inFlight--;
            fail(name + " threw " + e);
        }
    }

    var steps = [
        [14, function () {
            var items = {}, count = 1 + below(4);
            for (var i = 0; i < count; i++) items["k" + below(400)] = payload(payloadSize());
            send("saveDBItems", [items], ["saveDBItemsDone"]);
        }],
        [12, function () {
            var keys = [], count = 1 + below(6);
            for (var i = 0; i < count; i++) keys.push("k" + below(400));
            send("loadDBItems", [keys], ["loadDBItemsDone"]);
        }],
        [5, function () { send("saveDBItem", ["k" + below(400), payload(payloadSize())], ["saveDBItemDone"]); }],
        [5, function () { send("loadDBItem", ["k" + below(400)], ["loadDBItemDone"]); }],
        [2, function () { send("removeDBItems", [["k" + below(400), "k" + below(400)]], ["removeDBItemsFinish"]); }],
        [1, function () { send("getDBKeys", [pick(["k1%%", "k%%", "nothing", ""])], ["getDBKeysFinish"]); }],
        [3, function () {  // the marker value reads back as written
            if (marker === null) {
                var written = payload(payloadSize());
                marker = false;  // readable once the write has been answered
                send("saveDBItem", ["marker", written], ["saveDBItemDone"], [], function () { marker = written; });
            } else if (marker !== false) {
                var expected = marker;
                send("loadDBItem", ["marker"], ["loadDBItemDone"], [], function (name, data) {
                    if (data.data !== expected) fail("marker read back " + String(data.data).length + " characters, wrote " + expected.length);
                });
                if (rnd() < 0.2) marker = null;
            }
        }],
        [6, function () {
            send("dbSql", ["INSERT OR REPLACE INTO soak (k, v) VALUES (?, ?)", [below(1000), payload(below(8192))]],
                 ["dbSqlDone"]);
        }],
        [5, function () { send("dbSql", ["SELECT v FROM soak WHERE k = ?", [below(1000)]], ["dbSqlDone"]); }],
        [2, function () { send("dbSql", ["DELETE FROM soak WHERE k = ?", [below(1000)]], ["dbSqlDone"]); }],
        [2, function () {
            var rows = [], count = 1 + below(50);
            for (var i = 0; i < count; i++) rows.push([below(1000), payload(below(512))]);
            send("dbSqlBatch", ["INSERT OR REPLACE INTO soak (k, v) VALUES (?, ?)", rows], ["dbSqlBatchDone"]);
        }],
        [1, function () { send("dbSql", [pick(["SELEC nothing", "SELECT * FROM missing", ""]), []], ["dbSqlFail"]); }],
        [5, function () { send("applicationInfo", [], ["applicationInfoDone"]); }],
        [3, function () { send("getApplicationState", [], ["getApplicationStateFinish"]); }],
        [2, function () { send("setApplicationState", [pick(["lesson-" + below(100), payload(below(2048))])],
                               ["setApplicationStateFinish"]); }],
        [4, function () {
            send("fsItemsInfo", [{ a: "/soak/copy-" + below(8) + ".wav", b: "/soak", c: pick(oddAny) }], ["fsItemsInfoFinish"]);
        }],
        [3, function () {  // a media copy out of the archive, to the contents or as a temporary file
            var items = {};
            items.local = { from: "/wrapper/wrapper/media/tone.wav", to: "soak/copy-" + below(8) + ".wav" };
            if (rnd() < 0.5) items.temp = { from: "/wrapper/wrapper/media/speech.ogg", to: "soak-temp.ogg", type: "temporary" };
            send("fsItemsCopy", [items], ["fsItemsCopyFinish"]);
        }],
        [1, function () { send("fsItemsDelete", [{ a: "/soak/copy-" + below(8) + ".wav" }], ["fsItemsDeleteFinish"]); }],
        [1, function () { send("fsContentsRootPath", [], ["fsContentsRootPathFinish"]); }],
        [2, function () {
            var files = {};
            files.one = { type: "raw", path: "note-" + below(4) + ".txt", data: payload(below(20000)) };
            send("zipAddFiles", [contents + "/z-" + below(3) + ".zip", pick(["create", "add"]), files],
                 ["zipAddFilesDone", "zipAddFilesFail"]);
        }],
        [2, function () { send("zipListContents", [contents + "/z-" + below(3) + ".zip"], ["zipListContentsDone", "zipListContentsFail"]); }],
        [1, function () {
            send("zipReadFiles", [contents + "/z-" + below(3) + ".zip", { a: "note-" + below(4) + ".txt" }],
                 ["zipReadFilesDone", "zipReadFilesFail"]);
        }],
        [1, function () {  // one download at a time, from the loopback server
            if (downloads > 0) return;
            downloads++;
            var size = payloadSize();
            send("downloadFile", ["http://127.0.0.1:" + PORT + "/file?size=" + size, "/soak/dl", "d" + below(4) + ".bin"],
                 ["fileDownloadFinish", "fileDownloadError"], ["fileDownloadStart", "fileDownloadProgress"],
                 function (name) { downloads--; if (name !== "fileDownloadFinish") fail("download of " + size + " bytes: " + name); });
        }],
        [3, function () { send("mediaStatus", [], ["mediaStatusDone"]); }],
        [1, function () { send("audioRecordStatus", [], ["audioRecordStatusDone"]); }],
        [1, function () { send("checkNetworkStatus", [pick(["127.0.0.1", "", "localhost"])], ["networkStatusChange"]); }],
        [1, function () { send("getMountedDevices", [], ["getMountedDevicesDone"]); }],
        [1, function () { send("getUSBDevices", [], ["getUSBDevicesDone", "getUSBDevicesFail"]); }],
        [3, function () {  // odd arguments: a documented failure or an answer, never silence
            var c = pick([
                ["loadDBItems", [[pick(oddText), pick(oddText)]], ["loadDBItemsDone"]],
                ["saveDBItems", [{ [pick(oddText)]: pick(oddText) }], ["saveDBItemsDone", "saveDBItemsError"]],
                ["dbSql", [pick(oddText), [pick(oddAny), pick(oddAny)]], ["dbSqlDone", "dbSqlFail"]],
                ["fsItemsInfo", [{ a: pick(oddAny), b: pick(oddText) }], ["fsItemsInfoFinish"]],
                ["zipListContents", [pick(oddText)], ["zipListContentsDone", "zipListContentsFail"]],
                ["setMediaStatus", [{ state: pick(oddAny), volume: pick(oddAny) }], ["setMediaStatusDone", "setMediaStatusError"]],
                ["initializePlugin", [pick(["Network", "Zip", "x", ""]), { a: pick(oddAny) }], ["initializePluginDone", "initializePluginFail"]],
                ["getDBKeys", [pick(oddText)], ["getDBKeysFinish", "getDBKeysError"]]]);
            send(c[0], c[1], c[2]);
        }],
        [1, function () {  // archive audio through the page's own element (a media copy of the engine)
            if (rnd() < 0.9) return;
            var a = new Audio();
            a.src = pick(["media/tone.wav", "media/speech.ogg"]);
            a.play().catch(function () {});
            audios.push(a);
            if (audios.length > 2) { var old = audios.shift(); old.pause(); old.removeAttribute("src"); old.load(); }
        }],
    ];
    var weights = steps.reduce(function (s, e) { return s + e[0]; }, 0);
    function oneStep() {
        var r = rnd() * weights;
        for (var i = 0; i < steps.length; i++) {
            r -= steps[i][0];
            if (r < 0) { steps[i][1](); return; }
        }
    }
    function finish() {
        if (stopped) return;
        stopped = true;
        console.warn("SOAK-END calls " + n + " failures " + failures);
        shell.exitApplication("end", failures ? 1 : 0);
    }
    var started = false;
    function pump() {
        if (stopped || !started) return;
        while (!reloading && inFlight < IN_FLIGHT && n < TOTAL) {
            var before = n;
            oneStep();
            if (n === before) continue;
            if (n %% EVERY === 0) console.warn("SOAK " + n);
            if (n %% RELOAD_EVERY === 0 && n < TOTAL) {
                reloading = true;
                break;
            }
        }
        if (reloading && inFlight === 0) {
            for (var a of audios) { a.pause(); a.removeAttribute("src"); a.load(); }
            location.hash = "seed=" + seed + "&n=" + n;
            location.reload();
            return;
        }
        if (n >= TOTAL && inFlight === 0) finish();
    }
    setInterval(function () {  // no answer for a minute: report what is still open and stop
        if (stopped || inFlight === 0 || Date.now() - lastAnswer < 60000) return;
        var open = Object.keys(pending).map(function (u) { return pending[u].name; });
        fail("no answer for 60 s; waiting for " + open.join(", "));
        finish();
    }, 5000);

    var contents = "";
    var start = [["initialize", [], ["initializeDone"]],
                 ["fsContentsRootPath", [], ["fsContentsRootPathFinish"], function (name, data) {
                     contents = data.contents_root_path; }],
                 ["dbSql", ["CREATE TABLE IF NOT EXISTS soak (k INTEGER PRIMARY KEY, v TEXT)", []], ["dbSqlDone"]]];
    (function begin(i) {
        if (i === start.length) { console.warn("SOAK-START at " + n); started = true; pump(); return; }
        var uuid = "start" + i;
        pending[uuid] = { name: start[i][0], ends: start[i][2], progress: [], check: function (name, data) {
            if (start[i][3]) start[i][3](name, data);
            begin(i + 1);
        } };
        inFlight++;
        shell[start[i][0]].apply(shell, [uuid].concat(start[i][1]));
    })(0);
});
</script></body></html>
"""


class Sampler:
    """Follows the log and samples the processes at each "SOAK <n>" line."""

    def __init__(self, shell, proc):
        self.shell = shell
        self.proc = proc
        self.rows = []
        self.started = time.time()

    def sample(self, calls):
        engine = sum(resident_kib(p) for p in renderer_pids(self.shell.exe))
        row = (calls, time.time() - self.started, resident_kib(self.proc.pid) / 1024.0, engine / 1024.0)
        self.rows.append(row)
        print("%9d calls  %7.0f s  program %7.1f MB  engine %7.1f MB" % row, flush=True)

    def follow(self, timeout):
        seen = 0
        deadline = time.time() + timeout
        position = 0
        while self.proc.poll() is None and time.time() < deadline:
            time.sleep(0.05)
            try:
                with open(self.shell.log_path, "rb") as f:
                    f.seek(position)
                    chunk = f.read()
            except FileNotFoundError:
                continue
            end = chunk.rfind(b"\n")
            if end < 0:
                continue
            position += end + 1
            for line in chunk[:end].split(b"\n"):
                text = line.decode("utf-8", "replace")
                at = text.find("SOAK ")
                if at >= 0 and text[at + 5:].strip().isdigit():
                    calls = int(text[at + 5:].strip())
                    if calls > seen:
                        seen = calls
                        self.sample(calls)
                elif "SOAK-START" in text and not self.rows:
                    self.sample(0)
                elif "SOAK-FAIL" in text or "SOAK-END" in text:
                    print(text[text.find("SOAK"):][:400], flush=True)
        return self.proc.poll() is not None


def growth(rows):
    """Relative growth of each process over the second half of the calls."""
    if len(rows) < 3:
        return None
    last = rows[-1]
    half = min(rows, key=lambda r: abs(r[0] - last[0] / 2.0))
    return (last[2] / half[2] - 1.0 if half[2] else 0.0,
            last[3] / half[3] - 1.0 if half[3] else 0.0,
            half[0], last[0])


def run_soak(calls, every, reload_every, seed, timeout):
    """Runs the soak; returns (ok, why, rows)."""
    import subprocess
    import tempfile
    # The session's files on a memory file system where there is one: the
    # store syncs every write, and the disk's sync time is not what this
    # measures.
    if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
        tempfile.tempdir = "/dev/shm"
    shell = Shell()
    shell.output_to_files = True
    proc = None
    server = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                                                            "http_test_server.py")], stdout=subprocess.PIPE)
    try:
        port = int(server.stdout.readline())
        media = os.path.join(shell.root, "media-src")
        os.makedirs(media)
        audio.make_wav(os.path.join(media, "tone.wav"), 1.0)
        audio.make_speech_ogg(os.path.join(media, "speech.ogg"), "soak")
        files = {"index.html": SOAK_PAGE % {"calls": calls, "every": every, "reload_every": reload_every,
                                            "port": port, "seed": seed}}
        for name in ("tone.wav", "speech.ogg"):
            with open(os.path.join(media, name), "rb") as f:
                files["media/" + name] = f.read()
        shell.course(files, encrypted=True, with_lib=False)
        # No sound server: the program must not find the machine's.
        shell.extra_env["PULSE_SERVER"] = "unix:" + os.path.join(shell.runtime_dir, "no-such-server")
        # Only the page's own lines and warnings: a long run would otherwise
        # fill the disk with request lines.
        shell.extra_env["QT_LOGGING_RULES"] = "js.info=false;js.debug=false;js.warning=true"
        proc = shell.start()
        sampler = Sampler(shell, proc)
        ended = sampler.follow(timeout)
        if os.environ.get("DAVERI_SOAK_LOG"):
            with open(os.environ["DAVERI_SOAK_LOG"], "w") as f:
                f.write(shell.read_log())
        if not ended:
            return False, "did not end within %d s" % timeout, sampler.rows
        log = shell.read_log()
        if os.environ.get("DAVERI_SOAK_LOG"):
            with open(os.environ["DAVERI_SOAK_LOG"], "w") as f:
                f.write(log)
        end = [l for l in log.splitlines() if "SOAK-END" in l]
        if proc.returncode < 0 or proc.returncode >= 128:
            return False, "crashed (exit %d)" % proc.returncode, sampler.rows
        if not end:
            return False, "ended without finishing (exit %d)" % proc.returncode, sampler.rows
        if proc.returncode != 0:
            return False, "failures: " + "; ".join(l[l.find("SOAK"):][:300] for l in log.splitlines()
                                                    if "SOAK-FAIL" in l)[:3000], sampler.rows
        return True, "", sampler.rows
    finally:
        if proc is not None and proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        server.kill()
        server.wait()
        server.stdout.close()
        shell.cleanup()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--calls", type=int, default=1000000)
    parser.add_argument("--every", type=int, default=50000)
    parser.add_argument("--reload-every", type=int, default=100000)
    parser.add_argument("--seed", type=int, default=20261213)
    parser.add_argument("--timeout", type=int, default=4 * 3600)
    args = parser.parse_args()
    ok, why, rows = run_soak(args.calls, args.every, args.reload_every, args.seed, args.timeout)
    g = growth(rows)
    if g:
        print("growth from %d to %d calls: program %+.1f%%, engine %+.1f%%" % (g[2], g[3], g[0] * 100, g[1] * 100))
    if not ok:
        print("FAILED: " + why)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
