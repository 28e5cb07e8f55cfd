# SPDX-License-Identifier: Apache-2.0
"""Page-level fuzzing of the SCORM player in the real program.

Two small packages of the fuzzer's own (SCORM 2004 and 1.2, three SCOs each,
one of them in a nested frame) are made at run time. Their SCO
(scorm/fuzz_sco.js) finds the run-time API by the standard walk and calls it
in random order with odd arguments: every data-model element of its version
with odd values (strings up to several MB, lone surrogates, control
characters, numbers out of range, deep JSON text, the characters that matter
in the commit's address), navigation requests for items that do not exist,
reloads and navigations of its frame while it commits, nested frames that
fuzz the same API, the player's endpoints called directly (commit, launch,
state.json) and the player's buttons. Every call is written to the log
first ("CALL <n> <sco> <what> <arguments>").

One round is one package played for a fixed time under one seed:

1. A well-behaved session of another learner stores a marker location
   ("marker-<seed>") and exits; --progress must show it.
2. The fuzz learner's program runs until the time is up. A SCO that closes
   the program (Exit, exitAll, suspendAll) starts it again; every 2 s the
   player page must answer an evaluation (a held window is a stall, the
   program's stacks are kept); JavaScript dialogs are answered; when the SCO
   has left its frame the driver clicks the table of contents or Next.
3. The store (`scorm/progress`, SQLite with enciphered values) must pass
   `PRAGMA integrity_check` (a copy with its -wal), nothing may have been
   moved aside as damaged, --progress must still work for the fuzz learner,
   and it must still report this round's marker and the first round's.

As a program:

    python3 scorm_fuzz.py --minutes 60 [--seconds-per-round 120] [--seed N] [--sample-every 30]

runs rounds until the time is up, alternating SCORM 2004 and 1.2 (zip and
folder), prints one line per round (calls, program runs, crashes, stalls,
integrity, marker) and the totals, and exits 1 when a round failed. The logs
of failed rounds (and core files of crashes, the stacks of a held program and
the store) are kept in --keep. --avoid-element leaves out an element whose
fault is known, --without a kind of action; --replay makes a given sequence of
API calls instead (["click", "next"] and ["reload"] as steps too), e.g.

    python3 scorm_fuzz.py --version 2004 --replay '[["Initialize", ""], ["SetValue", "cmi.score", "x"], ["click", "next"], ["Initialize", ""]]'
"""

import argparse
import json
import os
import random
import resource
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "scorm"))

from devtools import DevToolsError  # noqa: E402
from harness import Shell, renderer_pids, resident_kib  # noqa: E402
from player_driver import Player, progress, zip_folder  # noqa: E402

FUZZ_SCRIPT = os.path.join(HERE, "scorm", "fuzz_sco.js")
# An evaluation of the player page not answered within this many seconds
# means the window is held (the fuzzing page itself never blocks that long).
HOLD_SECONDS = 30
# The program closes within this many seconds of Exit.
EXIT_SECONDS = 60
# With no new call for this long the SCO has left its frame: the driver
# moves the player on.
IDLE_SECONDS = 6
# Lines that say the page itself closed the program.
CLOSING_LINES = ("SCORM player: leaving the course", "SCORM player: the sequencing session ended (suspend_all)",
                 "SCORM player: the sequencing session ended (exit_all)",
                 "SCORM player: the sequencing session ended (abandon_all)")

SCO_PAGE = """<!doctype html>
<html data-item="%(item)s" data-version="%(version)s">
<head><meta charset="utf-8"><title>fuzz %(item)s</title><script src="../fuzz_sco.js"></script></head>
<body><p>fuzz SCO %(item)s</p></body>
</html>
"""
# A wrapper page: the SCO runs one frame further down.
WRAPPER_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>wrapper</title></head>
<body><iframe src="inner.html" title="inner" style="width:100%;height:400px;border:0"></iframe></body>
</html>
"""

MANIFEST_2004 = """<?xml version="1.0" encoding="UTF-8"?>
<manifest identifier="org.example.fuzz2004" version="1"
          xmlns="http://www.imsglobal.org/xsd/imscp_v1p1"
          xmlns:adlcp="http://www.adlnet.org/xsd/adlcp_v1p3"
          xmlns:imsss="http://www.imsglobal.org/xsd/imsss">
  <metadata><schema>ADL SCORM</schema><schemaversion>2004 4th Edition</schemaversion></metadata>
  <organizations default="org">
    <organization identifier="org">
      <title>Fuzz 2004</title>
      <item identifier="alpha" identifierref="r_alpha">
        <title>Alpha</title>
        <imsss:sequencing>
          <imsss:objectives>
            <imsss:primaryObjective objectiveID="alpha-done" satisfiedByMeasure="true">
              <imsss:minNormalizedMeasure>0.5</imsss:minNormalizedMeasure>
            </imsss:primaryObjective>
          </imsss:objectives>
        </imsss:sequencing>
      </item>
      <item identifier="unit">
        <title>Unit</title>
        <item identifier="beta" identifierref="r_beta"><title>Beta &amp; co</title></item>
        <item identifier="gamma" identifierref="r_gamma" parameters="?q=a%26b">
          <title>Gamma</title>
          <adlcp:dataFromLMS>x=1&amp;y=%</adlcp:dataFromLMS>
        </item>
        <imsss:sequencing><imsss:controlMode choice="true" flow="true"/></imsss:sequencing>
      </item>
      <imsss:sequencing><imsss:controlMode choice="true" flow="true"/></imsss:sequencing>
    </organization>
  </organizations>
  <resources>
    <resource identifier="r_alpha" type="webcontent" adlcp:scormType="sco" href="alpha/index.html">
      <file href="alpha/index.html"/><dependency identifierref="r_shared"/>
    </resource>
    <resource identifier="r_beta" type="webcontent" adlcp:scormType="sco" href="beta/index.html">
      <file href="beta/index.html"/><file href="beta/inner.html"/><dependency identifierref="r_shared"/>
    </resource>
    <resource identifier="r_gamma" type="webcontent" adlcp:scormType="sco" href="gamma/index.html">
      <file href="gamma/index.html"/><dependency identifierref="r_shared"/>
    </resource>
    <resource identifier="r_shared" type="webcontent" adlcp:scormType="asset"><file href="fuzz_sco.js"/></resource>
  </resources>
</manifest>
"""

MANIFEST_12 = """<?xml version="1.0" encoding="UTF-8"?>
<manifest identifier="org.example.fuzz12" version="1.0"
          xmlns="http://www.imsproject.org/xsd/imscp_rootv1p1p2"
          xmlns:adlcp="http://www.adlnet.org/xsd/adlcp_rootv1p2">
  <metadata><schema>ADL SCORM</schema><schemaversion>1.2</schemaversion></metadata>
  <organizations default="org">
    <organization identifier="org">
      <title>Fuzz 1.2</title>
      <item identifier="alpha" identifierref="r_alpha"><title>Alpha</title></item>
      <item identifier="unit">
        <title>Unit</title>
        <item identifier="beta" identifierref="r_beta"><title>Beta &amp; co</title></item>
        <item identifier="gamma" identifierref="r_gamma" parameters="?q=a%26b">
          <title>Gamma</title>
          <adlcp:masteryscore>80</adlcp:masteryscore>
          <adlcp:datafromlms>x=1&amp;y=%</adlcp:datafromlms>
        </item>
      </item>
    </organization>
  </organizations>
  <resources>
    <resource identifier="r_alpha" type="webcontent" adlcp:scormtype="sco" href="alpha/index.html">
      <file href="alpha/index.html"/><dependency identifierref="r_shared"/>
    </resource>
    <resource identifier="r_beta" type="webcontent" adlcp:scormtype="sco" href="beta/index.html">
      <file href="beta/index.html"/><file href="beta/inner.html"/><dependency identifierref="r_shared"/>
    </resource>
    <resource identifier="r_gamma" type="webcontent" adlcp:scormtype="sco" href="gamma/index.html">
      <file href="gamma/index.html"/><dependency identifierref="r_shared"/>
    </resource>
    <resource identifier="r_shared" type="webcontent" adlcp:scormtype="asset"><file href="fuzz_sco.js"/></resource>
  </resources>
</manifest>
"""


def make_package(folder, version, archive):
    """Writes the fuzz package of `version` ("2004" or "1.2") into `folder`;
    returns the course path (the zip beside it when `archive`)."""
    os.makedirs(folder)
    with open(os.path.join(folder, "imsmanifest.xml"), "w", encoding="utf-8") as f:
        f.write(MANIFEST_2004 if version == "2004" else MANIFEST_12)
    shutil.copy2(FUZZ_SCRIPT, os.path.join(folder, "fuzz_sco.js"))
    pages = {"alpha/index.html": SCO_PAGE % {"item": "alpha", "version": version},
             "beta/index.html": WRAPPER_PAGE,
             "beta/inner.html": SCO_PAGE % {"item": "beta", "version": version},
             "gamma/index.html": SCO_PAGE % {"item": "gamma", "version": version}}
    for name, text in pages.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return zip_folder(folder, folder + ".zip") if archive else folder


# --- the store -----------------------------------------------------------------

def store_path(shell):
    return os.path.join(shell.data_dir, "scorm", "progress")


def store_integrity(path):
    """"ok", or what is wrong with the SQLite file at `path`: the result of
    PRAGMA integrity_check on a copy of it with its -wal (the store itself
    is never opened, so nothing is checkpointed or repaired here), and any
    file beside it that is not the store or its journals (a damaged store is
    moved aside, never written over)."""
    if not os.path.exists(path):
        return "the store is missing"
    problems = []
    folder = os.path.dirname(path)
    base = os.path.basename(path)
    extra = sorted(n for n in os.listdir(folder) if n not in (base, base + "-wal", base + "-shm"))
    if extra:
        problems.append("files beside the store: " + ", ".join(extra))
    scratch = tempfile.mkdtemp(prefix="scorm-fuzz-check-")
    try:
        copy = os.path.join(scratch, "progress")
        shutil.copy2(path, copy)
        if os.path.exists(path + "-wal"):
            shutil.copy2(path + "-wal", copy + "-wal")
        try:
            db = sqlite3.connect(copy)
            try:
                rows = [r[0] for r in db.execute("PRAGMA integrity_check")]
                if rows != ["ok"]:
                    problems.append("integrity_check: " + "; ".join(rows[:5]))
                db.execute("SELECT count(*) FROM sqlite_master").fetchone()
            finally:
                db.close()
        except sqlite3.DatabaseError as error:
            problems.append("not a readable SQLite file: %s" % error)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return "; ".join(problems) or "ok"


def set_learner(shell, learner):
    shell.config("[learner]\nid=%s\nname=%s\n" % (learner, "Fuzz & <Learner> %" if learner == "fuzz" else learner))


def marker_items(shell, course, learner):
    """{item: location} of `learner`'s progress, or a string saying why
    --progress failed."""
    set_learner(shell, learner)
    code, out, err = progress(shell, course)
    if code != 0:
        return "--progress exited %s: %s" % (code, err.strip()[-300:])
    try:
        report = json.loads(out)
    except ValueError as error:
        return "--progress printed no JSON (%s): %s" % (error, out[:300])
    return {i["identifier"]: i.get("location") for i in report.get("items", [])}


def marker_problem(shell, course, learner, marker):
    items = marker_items(shell, course, learner)
    if isinstance(items, str):
        return items
    if marker not in items.values():
        return "the marker %r of %s is gone: %r" % (marker, learner, items)
    return ""


# --- one program run ---------------------------------------------------------------

class LogTail:
    """Reads the program's log as it grows; keeps the newest call number and
    when it last grew."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.rest = b""
        self.last_call = 0
        self.last_call_at = time.time()
        self.lines = []   # the run's js lines with CALL, FUZZ, THREW, MARKER or the player's

    def read(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return
        self.offset += len(data)
        parts = (self.rest + data).split(b"\r\n")
        self.rest = parts.pop()
        for raw in parts:
            line = raw.decode("utf-8", errors="replace")
            text = line.split("] js: ", 1)[1] if "] js: " in line else None
            if text is None:
                if line.startswith(("[warning] ", "[critical] ", "[fatal] ")):
                    self.lines.append(line[:400])
                continue
            if text.startswith("CALL "):
                try:
                    self.last_call = max(self.last_call, int(text.split()[1]))
                    self.last_call_at = time.time()
                except (IndexError, ValueError):
                    pass
            if text.startswith(("CALL ", "FUZZ", "THREW ", "MARKER ", "DRIVER ", "SCORM player:")):
                self.lines.append(text[:400])
        # Only the end matters for a report.
        if len(self.lines) > 4000:
            del self.lines[:-2000]

    def text(self):
        return "\n".join(self.lines)


def take_stacks(proc, path):
    """Writes the stacks of every thread of the program (gdb)."""
    try:
        with open(path, "w") as f:
            subprocess.run(["gdb", "-q", "-batch", "-p", str(proc.pid), "-ex", "thread apply all bt 30"],
                           stdout=f, stderr=subprocess.STDOUT, timeout=120)
    except (OSError, subprocess.SubprocessError) as error:
        print("no stacks: %s" % error)


def main_thread_idle(stacks):
    """Whether the program's main thread waits in its event loop in the
    stacks gdb wrote (then the shell is not what holds the page)."""
    try:
        with open(stacks, errors="replace") as f:
            text = f.read()
    except OSError:
        return False
    main = text.split("\nThread 1 ", 1)
    if len(main) < 2:
        return False
    frames = main[1].split("\n\n", 1)[0]
    top = frames.split("\n#1 ", 1)[0]
    return "poll" in top and "QEventLoop::exec" in frames and "ScormPlayer" not in frames


def sample(proc, exe):
    """(program MB, renderers MB) of a run."""
    return resident_kib(proc.pid) / 1024.0, sum(resident_kib(p) / 1024.0 for p in renderer_pids(exe))


class Round:
    """What one round did and found."""

    def __init__(self, seed, version, archive):
        self.seed = seed
        self.version = version
        self.archive = archive
        self.calls = 0
        self.runs = 0
        self.closes = 0       # ends the page asked for (Exit, exitAll, suspendAll...)
        self.crashes = []
        self.stalls = []
        self.revives = 0
        self.dialogs = 0
        self.slowest = 0.0    # the longest wait for an evaluation, in seconds
        self.integrity = ""
        self.marker = ""
        self.problems = []    # anything else that fails the round
        self.samples = []
        self.seconds = 0.0

    @property
    def ok(self):
        return not (self.crashes or self.stalls or self.problems) and self.integrity == "ok" and self.marker == "ok"

    def summary(self):
        return ("calls %d, program runs %d (%d closed by the page), crashes %d, stalls %d, revives %d, dialogs %d, "
                "slowest answer %.1f s, integrity %s, marker %s" % (
                    self.calls, self.runs, self.closes, len(self.crashes), len(self.stalls), self.revives,
                    self.dialogs, self.slowest, self.integrity, self.marker))

    def why(self):
        return "\n".join(self.crashes + self.stalls + self.problems +
                         ([] if self.integrity == "ok" else ["store: " + self.integrity]) +
                         ([] if self.marker == "ok" else ["marker: " + self.marker]))


class Campaign:
    """One program folder and data folder for all rounds: the store grows
    across them, and the first round's marker must survive every later one."""

    def __init__(self, keep=None, sample_every=0, quiet_samples=False, avoid=(), script=None, without=()):
        self.shell = Shell()
        self.shell.output_to_files = True
        self.keep = keep
        self.sample_every = sample_every
        self.quiet_samples = quiet_samples
        self.avoid = list(avoid)
        self.without = list(without)
        self.script = script
        self.courses = {}
        self.first_marker = None   # (course, learner, marker)
        self.logs = os.path.join(self.shell.root, "logs")
        os.makedirs(self.logs)
        self.player = None

    def course(self, version, archive):
        key = (version, archive)
        if key not in self.courses:
            name = "fuzz%s-%s" % (version.replace(".", ""), "zip" if archive else "folder")
            self.courses[key] = make_package(os.path.join(self.shell.root, name), version, archive)
        return self.courses[key]

    def close(self):
        # A run still going (the driver was interrupted) ends with it.
        if self.player is not None and self.player.proc.poll() is None:
            self.player.kill()
        self.shell.cleanup()

    def _rotate_log(self, into):
        """Moves the program's log of the last run to the end of `into`."""
        path = self.shell.log_path
        if os.path.exists(path):
            with open(path, "rb") as src, open(into, "ab") as dst:
                shutil.copyfileobj(src, dst)
            os.remove(path)
        for name in ("stdout.txt", "stderr.txt"):
            out = os.path.join(self.shell.root, name)
            if os.path.exists(out):
                with open(out, "rb") as src, open(into, "ab") as dst:
                    dst.write(b"\n--- %s ---\n" % name.encode())
                    shutil.copyfileobj(src, dst)
                os.remove(out)

    def _start(self, course, settings):
        """Starts the program on `course` and hands the page its settings."""
        player = Player(self.shell, course)
        self.player = player
        player.page.dialog_answer = True
        try:
            # Once the player's document is there: settings given to the
            # window of a document still loading would go with it.
            player.page.wait("document.readyState !== 'loading' && !!document.getElementById('exit')",
                             timeout=90, what="the player page")
            player.page.evaluate("top.__scormFuzz = %s; true" % json.dumps(settings), timeout=HOLD_SECONDS)
        except DevToolsError:
            if player.proc.poll() is None:
                raise
        return player

    def _crash_files(self, tag):
        """Core files the crash left, moved into the keep folder with the
        program they belong to."""
        if not self.keep:
            return
        for name in os.listdir(self.shell.prog):
            if name == "core" or name.startswith("core."):
                os.makedirs(self.keep, exist_ok=True)
                shutil.move(os.path.join(self.shell.prog, name), os.path.join(self.keep, "core-" + tag))
                shutil.copy2(self.shell.exe, os.path.join(self.keep, "daveri-" + tag))
                module = os.path.join(self.shell.prog, "daveri-shell.so")
                if os.path.exists(module):
                    shutil.copy2(module, os.path.join(self.keep, "daveri-shell-" + tag + ".so"))

    def marker_run(self, r, course, log):
        """A well-behaved session of the learner marker-<seed> stores the
        marker location; returns a problem or ""."""
        learner = "marker-%d" % r.seed
        marker = "marker-%d" % r.seed
        set_learner(self.shell, learner)
        tail = LogTail(self.shell.log_path)
        try:
            player = self._start(course, {"mode": "marker", "marker": marker})
        except Exception as error:  # noqa: BLE001 - any start failure is the round's problem
            self._rotate_log(log)
            return "the marker run did not start: %s" % error
        try:
            code = player.proc.wait(EXIT_SECONDS + 30)
        except subprocess.TimeoutExpired:
            player.kill()
            code = None
        player.close()
        tail.read()
        self._rotate_log(log)
        lines = [l for l in tail.lines if l.startswith("MARKER ")]
        if code != 0:
            return "the marker run ended with %s: %s" % (code, "\n".join(tail.lines[-10:]))
        if not lines or not lines[0].endswith("true,true,true,true,true"):
            return "the marker session failed: %r" % lines
        problem = marker_problem(self.shell, course, learner, marker)
        if not problem and self.first_marker is None:
            self.first_marker = (course, learner, marker)
        return problem

    def fuzz_runs(self, r, course, seconds, log):
        """Runs the fuzz learner's program until `seconds` are up, starting
        it again whenever the page closed it."""
        set_learner(self.shell, "fuzz")
        rng = random.Random(r.seed)
        end = time.time() + seconds
        n = 0
        while time.time() < end - 3 and not (r.crashes or r.stalls):
            r.runs += 1
            tag = "%d-run%d" % (r.seed, r.runs)
            tail = LogTail(self.shell.log_path)
            settings = {"mode": "script" if self.script else "fuzz", "script": self.script, "avoid": self.avoid,
                        "without": self.without,
                        "rng": (r.seed * 2654435761 + r.runs * 40503) % 4294967296 or 1, "n": n,
                        "end": int(end * 1000), "closeAfter": int((time.time() + rng.uniform(8, 30)) * 1000)}
            try:
                player = self._start(course, settings)
            except Exception as error:  # noqa: BLE001
                tail.read()
                r.problems.append("run %d did not start: %s\n%s" % (r.runs, error, "\n".join(tail.lines[-20:])))
                self._rotate_log(log)
                break
            self._watch(r, player, tail, end, rng, tag)
            n = max(n, tail.last_call)
            r.calls = n
            self._rotate_log(log)

    def _watch(self, r, player, tail, end, rng, tag):
        """Watches one run: heartbeats, dialogs, revives; at the end, Exit."""
        proc = player.proc
        page = player.page
        exe = self.shell.exe
        next_sample = time.time() + self.sample_every if self.sample_every else None
        started = time.time()
        ending = False
        exit_clicks = 0
        exit_at = None
        revives_in_a_row = 0
        revived_at = 0

        def ended(code):
            tail.read()
            reason = [l for l in tail.lines if l.startswith(CLOSING_LINES)]
            if code == 0 and (reason or ending):
                if not ending:
                    r.closes += 1
                return
            what = "signal %d" % -code if code < 0 else "exit code %d" % code
            if code == 0:
                what = "ended by itself (exit 0) without the page closing it: the web engine's renderer died?"
            self._crash_files(tag)
            r.crashes.append("run %d %s; last lines:\n  %s\nstderr: %s" % (
                r.runs, what, "\n  ".join(tail.lines[-25:]), self._stderr_tail()))

        while True:
            code = proc.poll()
            if code is not None:
                ended(code)
                break
            now = time.time()
            if not ending and now >= end:
                ending = True
                exit_at = now
            if ending:
                if exit_clicks < 2 and (exit_clicks == 0 or now - exit_at > EXIT_SECONDS / 2):
                    exit_clicks += 1
                    try:
                        page.evaluate("if (top.__scormFuzz) top.__scormFuzz.stop = true; "
                                      "console.warn('DRIVER exit'); var b = top.document.getElementById('exit');"
                                      " setTimeout(() => b.click()); true", timeout=HOLD_SECONDS)
                    except DevToolsError:
                        pass
                if now - exit_at > EXIT_SECONDS:
                    tail.read()
                    self._stall(r, proc, tag, "Exit did not close the program within %d s" % EXIT_SECONDS, tail)
                    break
            asked = time.time()
            try:
                value = page.evaluate("(function () { var c = top.__scormFuzz || {};"
                                      " return [c.n || 0, !!top.document.getElementById('exit').disabled]; })()",
                                      timeout=HOLD_SECONDS)
            except DevToolsError as error:
                if proc.poll() is not None:
                    continue
                if "no answer" in str(error):
                    tail.read()
                    self._stall(r, proc, tag, "the player page did not answer within %d s" % HOLD_SECONDS, tail)
                    break
                if "connection" not in str(error):
                    # The page answered with an error: it is no longer the player.
                    tail.read()
                    r.problems.append("run %d: the main page no longer shows the player (%s); last lines:\n  %s" % (
                        r.runs, str(error).splitlines()[0], "\n  ".join(tail.lines[-25:])))
                    break
                # The connection went while the program closes: wait for it.
                try:
                    proc.wait(EXIT_SECONDS)
                except subprocess.TimeoutExpired:
                    tail.read()
                    self._stall(r, proc, tag, "the debugging connection closed (%s) and the program stayed" % error,
                                tail)
                    break
                continue
            r.slowest = max(r.slowest, time.time() - asked)
            r.dialogs = len(page.dialogs)
            page.dialog_answer = rng.random() < 0.5
            tail.read()
            if next_sample and time.time() >= next_sample:
                next_sample += self.sample_every
                program, engine = sample(proc, exe)
                r.samples.append((time.time() - started, program, engine, tail.last_call))
                if not self.quiet_samples:
                    print("  %5.0f s  program %7.1f MB  engine %7.1f MB  %d calls" % (
                        time.time() - started, program, engine, tail.last_call), flush=True)
            exiting = value and value[1]
            if tail.last_call > revived_at:
                revives_in_a_row = 0
            if not ending and not exiting and not self.script and time.time() - tail.last_call_at > IDLE_SECONDS:
                # After the end of the course nothing moves any more: Exit
                # (the run starts again) when two tries did not help.
                revives_in_a_row += 1
                revived_at = tail.last_call
                self._revive(r, page, rng, exit_now=revives_in_a_row > 2)
                tail.last_call_at = time.time()
            try:
                page.pump(2.0)
            except DevToolsError:
                # The connection went: the program is closing (or gone).
                try:
                    proc.wait(EXIT_SECONDS)
                except subprocess.TimeoutExpired:
                    tail.read()
                    self._stall(r, proc, tag, "the debugging connection closed and the program stayed", tail)
                    break
                continue
            # Console events of the page arrive too: the log has them.
            del page.events[:]
        # Whatever happened, nothing of this run stays.
        if proc.poll() is None:
            player.kill()
        player.close()

    def _revive(self, r, page, rng, exit_now=False):
        """The SCO left its frame (or the course ended): a random enabled
        entry of the table of contents, Next or Previous; Exit when there is
        none, or with `exit_now` (the run then starts again)."""
        r.revives += 1
        try:
            page.evaluate(
                "(function () { var all = Array.from(top.document.querySelectorAll('#toc .entry, #next, #previous'))"
                ".filter(function (b) { return !b.disabled && !b.hidden && !%s; });"
                " var b = all.length ? all[%d %% all.length] : top.document.getElementById('exit');"
                " console.warn('DRIVER revive: ' + (b.id || b.textContent)); setTimeout(() => b.click()); return true; })()"
                % ("true" if exit_now else "false", rng.randrange(1000)), timeout=HOLD_SECONDS)
        except DevToolsError:
            pass

    def _stall(self, r, proc, tag, what, tail):
        if self.keep:
            os.makedirs(self.keep, exist_ok=True)
            stacks = os.path.join(self.keep, "stacks-%s.txt" % tag)
            take_stacks(proc, stacks)
            if main_thread_idle(stacks):
                what += " (the shell's main thread was idle in its event loop)"
        r.stalls.append("run %d: %s; last lines:\n  %s" % (r.runs, what, "\n  ".join(tail.lines[-25:])))

    def _stderr_tail(self):
        try:
            with open(os.path.join(self.shell.root, "stderr.txt"), "rb") as f:
                return f.read()[-1500:].decode(errors="replace")
        except OSError:
            return ""

    def run_round(self, seed, seconds, version, archive):
        r = Round(seed, version, archive)
        started = time.time()
        course = self.course(version, archive)
        log = os.path.join(self.logs, "round-%d-%s.log" % (seed, version))
        problem = self.marker_run(r, course, log)
        if problem:
            r.problems.append("marker run: " + problem)
        self.fuzz_runs(r, course, seconds, log)
        r.integrity = store_integrity(store_path(self.shell))
        # --progress must still read the fuzz learner's records.
        items = marker_items(self.shell, course, "fuzz")
        if isinstance(items, str):
            r.problems.append("--progress of the fuzz learner: " + items)
        problems = []
        if not problem:
            problems.append(marker_problem(self.shell, course, "marker-%d" % seed, "marker-%d" % seed))
        if self.first_marker and self.first_marker[1] != "marker-%d" % seed:
            problems.append(marker_problem(self.shell, *self.first_marker))
        r.marker = "; ".join(p for p in problems if p) or ("ok" if not problem else "not stored")
        r.seconds = time.time() - started
        if not r.ok and self.keep:
            os.makedirs(self.keep, exist_ok=True)
            shutil.copy2(log, os.path.join(self.keep, os.path.basename(log)))
            if os.path.exists(store_path(self.shell)):
                for suffix in ("", "-wal"):
                    if os.path.exists(store_path(self.shell) + suffix):
                        shutil.copy2(store_path(self.shell) + suffix,
                                     os.path.join(self.keep, "progress-%d%s" % (seed, suffix)))
        if r.ok and os.path.exists(log) and not os.environ.get("DAVERI_KEEP_TEST_HOME"):
            os.remove(log)   # a round's log can be tens of MB
        return r


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--seconds-per-round", type=int, default=120)
    parser.add_argument("--seed", type=int, default=None, help="seed of the seeds of the rounds")
    parser.add_argument("--version", choices=("both", "2004", "1.2"), default="both")
    parser.add_argument("--sample-every", type=float, default=0,
                        help="print the resident memory of the program and its web engine every so many seconds")
    parser.add_argument("--avoid-element", action="append", default=[], metavar="NAME",
                        help="a data-model element the SCO never uses (one whose fault is known already)")
    parser.add_argument("--without", action="append", default=[], choices=("requests", "buttons", "frames"),
                        help="leave out the SCO's direct requests to the player's endpoints, its clicks of the "
                             "player's buttons, or its reloads, navigations and nested frames")
    parser.add_argument("--replay", metavar="JSON",
                        help='instead of random calls, one round that makes these API calls in order and then '
                             'exits, e.g. \'[["Initialize", ""], ["SetValue", "cmi", "?"]]\'')
    parser.add_argument("--keep", default=os.path.join(os.getcwd(), "scorm-fuzz-failures"),
                        help="folder for the logs, stacks, core files and stores of failed rounds")
    args = parser.parse_args()
    # Crashes leave core files (in the program's folder), kept with the log.
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    # A SIGTERM ends the campaign through its cleanup: no program stays.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(2))
    rng = random.Random(args.seed)
    deadline = time.time() + args.minutes * 60
    script = json.loads(args.replay) if args.replay else None
    if script is not None:
        # One short round: the marker, the calls, Exit and the checks.
        deadline = 0
    campaign = Campaign(keep=args.keep, sample_every=args.sample_every, avoid=args.avoid_element, script=script,
                        without=args.without)
    rounds = failed = calls = crashes = stalls = 0
    try:
        while time.time() < deadline or (script is not None and rounds == 0):
            seed = rng.randrange(1, 2 ** 31)
            version = args.version if args.version != "both" else ("2004", "1.2")[rounds % 2]
            archive = (rounds // 2) % 2 == 0
            r = campaign.run_round(seed, 10 if script is not None else args.seconds_per_round, version, archive)
            rounds += 1
            calls += r.calls
            crashes += len(r.crashes)
            stalls += len(r.stalls)
            failed += 0 if r.ok else 1
            if script is not None:
                print("locations of the fuzz learner's items: %r" % (
                    marker_items(campaign.shell, campaign.course(version, archive), "fuzz"),))
            print("round %d seed %d SCORM %s %s: %s in %.0f s %s" % (
                rounds, seed, version, "zip" if archive else "folder", r.summary(), r.seconds,
                "ok" if r.ok else "FAILED:\n" + r.why()), flush=True)
    finally:
        campaign.close()
    print("rounds %d, calls %d, crashes %d, stalls %d, failed rounds %d" % (rounds, calls, crashes, stalls, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
