# SPDX-License-Identifier: Apache-2.0
"""Runs SCORM packages in the real program and drives its player over the
remote debugging port, as a learner would: the player's buttons and table of
contents, and the buttons of the SCOs in its frame."""

import json
import os
import shutil
import signal
import socket
import subprocess
import time
import zipfile

from devtools import DevTools, DevToolsError  # noqa: F401
from harness import close_window

PACKAGES = os.path.dirname(os.path.abspath(__file__))
PLAYER_PAGE = "/.daveri/scorm/player.html"
# A program running as root opens the debugging port only when told that the
# risk is accepted; the tests run as root here.
ROOT_PORT_SWITCH = ["--allow-devtools-port-as-root"] if os.geteuid() == 0 else []

# Finds the window of the SCO (the frame that has the test SCOs' `sco`
# object), however deep it sits below the player's frame.
FIND_SCO = r"""
(function findSco(w) {
    try { if (w.sco) return w; } catch (e) { return null; }
    for (var i = 0; i < w.frames.length; i++) {
        var found = findSco(w.frames[i]);
        if (found) return found;
    }
    return null;
})(document.getElementById("content").contentWindow)
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_package(name, dest):
    """Lays out one of the test packages (tests/e2e/scorm/<name>) with the
    SCOs' shared script in folder `dest`; returns `dest`."""
    shutil.copytree(os.path.join(PACKAGES, name), dest)
    shutil.copy2(os.path.join(PACKAGES, "sco.js"), os.path.join(dest, "sco.js"))
    return dest


def zip_folder(folder, archive):
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for root, _dirs, files in os.walk(folder):
            for name in sorted(files):
                full = os.path.join(root, name)
                z.write(full, os.path.relpath(full, folder))
    return archive


class Player:
    """One run of the program on a course, its player page driven over the
    debugging port. Log lines are looked for from the start of this run on."""

    def __init__(self, shell, course, extra_args=()):
        self.shell = shell
        self.mark = len(shell.read_log())
        self.port = free_port()
        shell.output_to_files = True
        self.proc = shell.start(["--disable-web-security", "--course=" + course,
                                 "--devtools-port=%d" % self.port] + ROOT_PORT_SWITCH + list(extra_args))
        try:
            self.page = DevTools(self.port, PLAYER_PAGE, timeout=90)
        except Exception:
            self.kill()
            raise

    # --- reading ---

    def log(self):
        return self.shell.read_log()[self.mark:]

    def js_lines(self):
        out = []
        for line in self.log().split("\r\n"):
            for prefix in ("[warning] js: ", "[info] js: ", "[debug] js: ", "[critical] js: "):
                if line.startswith(prefix):
                    out.append(line[len(prefix):])
        return out

    def wait_log(self, text, count=1, timeout=60):
        """Waits until the run's log holds `text` `count` times; returns the
        line of the last of them. Fails when the program ends first."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            log = self.log()
            if log.count(text) >= count:
                at = -1
                for _ in range(count):
                    at = log.find(text, at + 1)
                end = log.find("\r\n", at)
                start = log.rfind("\r\n", 0, at)
                return log[start + 2 if start >= 0 else 0:end if end >= 0 else len(log)]
            if self.proc.poll() is not None:
                raise AssertionError("the program ended (%s) before the log held %r %d times:\n%s" % (
                    self.proc.returncode, text, count, "\n".join(self.js_lines()[-30:])))
            self.page.pump(0.1)
        raise AssertionError("the log never held %r %d times:\n%s" % (text, count, "\n".join(self.js_lines()[-30:])))

    def toc(self):
        """{item id: status} of the table of contents, in its order."""
        pairs = self.page.evaluate(
            "Array.from(document.querySelectorAll('#toc li[data-item]'), li => [li.dataset.item, li.dataset.status])")
        return dict(pairs)

    def choosable(self):
        """Ids of the table of contents' entries the learner can choose."""
        return self.page.evaluate(
            "Array.from(document.querySelectorAll('#toc li[data-item]'))"
            ".filter(li => !li.querySelector(':scope > .entry').disabled).map(li => li.dataset.item)")

    def current(self):
        return self.page.evaluate("(document.querySelector('#toc li.current') || {dataset: {}}).dataset.item || null")

    def buttons(self):
        """{button: enabled} of Previous, Next and Exit."""
        return self.page.evaluate(
            "({previous: !document.getElementById('previous').disabled,"
            " next: !document.getElementById('next').disabled,"
            " exit: !document.getElementById('exit').disabled})")

    def title(self):
        return self.page.evaluate("document.title")

    def window_title(self, title):
        """The window's title for a page title: the window says the debugging
        port is open while it is."""
        return title + " [developer tools port 127.0.0.1:%d open to every local user]" % self.port

    def notice(self):
        return self.page.evaluate("document.getElementById('notice').hidden ? '' : "
                                  "document.getElementById('notice').textContent")

    # --- acting ---

    # Clicks happen just after the evaluation answers: a click may end the
    # program, and with it the connection.
    def click(self, button):
        self.page.evaluate("var b = document.getElementById(%s); setTimeout(() => b.click()); !!b" % json.dumps(button))

    def choose(self, item):
        self.page.evaluate("var e = document.querySelector('#toc li[data-item=%s] > .entry');"
                           " setTimeout(() => e.click()); !!e" % json.dumps(item))

    def sco(self, action):
        """Presses one of the SCO's buttons (waits for the SCO to show it)."""
        expression = "(function () { var w = %s; var b = w && w.document.getElementById(%s);" \
                     " if (!b) return false; setTimeout(() => b.click()); return true; })()" % (FIND_SCO, json.dumps("sco-" + action))
        self.page.wait(expression, timeout=30, what="the SCO's button " + action)

    def wait_until(self, predicate, what, timeout=30):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            last = predicate()
            if last:
                return last
            self.page.pump(0.2)
        raise AssertionError("timed out waiting for %s (last: %r)" % (what, last))

    # --- ending ---

    def close_window(self):
        """Closes the window as the window manager's close button does, once
        the page listens to the shell: one WM_DELETE_WINDOW to the program's
        own client window (its _NET_WM_PID) that carries the player's title,
        is mapped and lists WM_DELETE_WINDOW in its WM_PROTOCOLS (see
        harness.close_window). The window takes the page's title a moment
        after the page: the request waits for that title, then goes once."""
        self.page.evaluate("window.daveri.ready.then(() => true)")
        title = self.window_title(self.title())
        heard = "SCORM player: leaving the course (the window closes)"
        if not close_window(self.shell.display, title, self.proc.pid, timeout=20):
            raise AssertionError("no window of the program is titled %r (windows %s):\n%s" % (
                title, self.shell.x_windows(), self.log()[-3000:]))
        deadline = time.time() + 30
        while time.time() < deadline:
            if heard in self.log() or self.proc.poll() is not None:
                return
            time.sleep(0.1)
        raise AssertionError("the player never heard the window close (one request to %r):\n%s" % (
            title, self.log()[-3000:]))

    def wait_end(self, timeout=60):
        """Waits for the program to end by itself; returns its exit code."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("the program did not end:\n" + "\n".join(self.js_lines()[-30:]))
        finally:
            self.page.close()

    def kill(self):
        """kill -9 of the whole program (its web engine processes too)."""
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        self.close()

    def close(self):
        if getattr(self, "page", None):
            self.page.close()

    def problems(self, allowed=("app.devtools", "Remote debugging server started")):
        """Warnings of the shell's own categories, the player's errors and the
        run-time library's complaints in this run's log."""
        out = []
        for line in self.log().split("\r\n"):
            if not line.startswith(("[warning] ", "[critical] ", "[fatal] ")):
                continue
            body = line.split("] ", 1)[1]
            if body.startswith("js: "):
                text = body[4:]
                if text.startswith(("SCORM player:", "scorm-again:")):
                    out.append(line)
                continue
            if not any(a in line for a in allowed):
                out.append(line)
        return out


def progress(shell, course, fmt=None):
    """`daveri --course=<course> --progress[=fmt]` without a display; returns
    (exit code, standard output, standard error)."""
    env = shell.env()
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    arg = "--progress" if fmt is None else "--progress=" + fmt
    proc = subprocess.run([shell.exe, "--course=" + course, arg], cwd=shell.prog, env=env,
                          capture_output=True, text=True, timeout=60)
    return proc.returncode, proc.stdout, proc.stderr


def progress_json(test, shell, course):
    code, out, err = progress(shell, course)
    test.assertEqual(code, 0, err)
    report = json.loads(out)
    return report, {item["identifier"]: item for item in report["items"]}
