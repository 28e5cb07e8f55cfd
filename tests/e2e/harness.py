# SPDX-License-Identifier: Apache-2.0
"""Runs the real program in a real window under Xvfb for end-to-end tests.

Each run gets a program folder of its own (a copy of build/daveri with its
own vazovazo.config and content archive) and a private HOME and XDG folders.
Test pages report through console.warn lines, which the program writes to its
log file under the category "js"; the page ends the run with
exitApplication(uuid, failures).
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from display import start_xvfb  # noqa: E402

BUILD_DIR = os.environ.get("DAVERI_BUILD_DIR") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build")
SOURCE_DIR = os.environ.get("DAVERI_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
PROGRAM = os.path.join(BUILD_DIR, "daveri")
PACKER = os.path.join(BUILD_DIR, "daveri-pack")
COURSE_LIB = os.path.join(os.path.dirname(__file__), "course")


def pack_zip(source_dir, archive, encrypted=False):
    """Packs a folder as a content archive. Encrypted archives come from the
    project's packer; plain ones from Python's zipfile."""
    if encrypted:
        subprocess.run([PACKER, "--format", "zip", source_dir, archive], check=True,
                       stdout=subprocess.DEVNULL)
        return
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for root, _dirs, files in os.walk(source_dir):
            for name in sorted(files):
                full = os.path.join(root, name)
                z.write(full, os.path.relpath(full, source_dir))


class Run:
    """The outcome of one program run."""

    def __init__(self, returncode, log, stdout, stderr):
        self.returncode = returncode
        self.log = log
        self.stdout = stdout
        self.stderr = stderr

    def js_lines(self):
        """The page's console lines, without the log line decoration."""
        out = []
        for line in self.log.split("\r\n"):
            for prefix in ("[warning] js: ", "[info] js: ", "[debug] js: ", "[critical] js: "):
                if line.startswith(prefix):
                    out.append(line[len(prefix):])
        return out

    def results(self):
        """Lines the test page reported with report(): 'PASS name' or 'FAIL name: why'."""
        return [l for l in self.js_lines() if l.startswith(("PASS ", "FAIL "))]


class Shell:
    """One program folder with its own home. Call course() or archive() to
    give it content, config() to write vazovazo.config, then run()."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="daveri-e2e-")
        self.prog = os.path.join(self.root, "prog")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.prog)
        for sub in ("home", "data", "config", "cache", "runtime", "tmp"):
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
        os.chmod(os.path.join(self.root, "runtime"), 0o700)
        shutil.copy2(PROGRAM, os.path.join(self.prog, "daveri"))
        # The shell module beside the program, as installed: the program
        # then runs on this copy even while the build replaces its own.
        module = os.path.join(BUILD_DIR, "daveri-shell.so")
        if os.path.exists(module):
            shutil.copy2(module, os.path.join(self.prog, "daveri-shell.so"))
        self.exe = os.path.join(self.prog, "daveri")
        self.extra_env = {}

    # Locations as the program computes them for this home.
    @property
    def data_dir(self):
        return os.path.join(self.root, "data", "Ravozadar", "Daveri")

    @property
    def runtime_dir(self):
        """The private runtime directory: the guard's lock and socket and the
        temporary and media copies live here."""
        return os.path.join(self.root, "runtime")

    @property
    def log_path(self):
        return os.path.join(self.data_dir, "appLogs.txt")

    @property
    def contents_dir(self):
        return os.path.join(self.data_dir, "contents")

    def env(self):
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
            # A private runtime directory and a temporary folder of its own:
            # the single-instance lock and server live in the first, so runs
            # of parallel tests never meet.
            "TMPDIR": os.path.join(self.root, "tmp"),
            "QT_LOGGING_RULES": "js.info=true;js.debug=true",
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu --no-first-run --disable-background-networking",
        })
        if os.getuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        env.pop("QT_QPA_PLATFORM", None)
        env.update(self.extra_env)
        # A value of None in extra_env unsets the variable.
        for name in [n for n, v in env.items() if v is None]:
            del env[name]
        return env

    def config(self, text):
        with open(os.path.join(self.prog, "vazovazo.config"), "w", encoding="utf-8") as f:
            f.write(text)

    def course(self, files, encrypted=True, archive_name="data.bin", with_lib=True):
        """Packs a course from {entry path: text or bytes}. Entries go below
        wrapper/wrapper/ unless their path starts with '/'. The page library
        course/shell-test.js is added as wrapper/wrapper/shell-test.js."""
        src = os.path.join(self.root, "course-src")
        shutil.rmtree(src, ignore_errors=True)
        entries = dict(files)
        if with_lib:
            with open(os.path.join(COURSE_LIB, "shell-test.js"), encoding="utf-8") as f:
                entries.setdefault("shell-test.js", f.read())
        for name, content in entries.items():
            rel = name[1:] if name.startswith("/") else "wrapper/wrapper/" + name
            path = os.path.join(src, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            mode = "wb" if isinstance(content, bytes) else "w"
            with open(path, mode) as f:
                f.write(content)
        pack_zip(src, os.path.join(self.prog, archive_name), encrypted=encrypted)
        return src

    def read_log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace", newline="") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def start_display(self):
        """Starts a private X server and returns its display name."""
        if getattr(self, "xvfb", None) is not None:
            return self.display
        self.xvfb, self.display = start_xvfb()
        return self.display

    def start_window_manager(self):
        """Runs a window manager on the private display (full screen and
        window states need one)."""
        self.start_display()
        env = dict(os.environ, DISPLAY=self.display, HOME=self.home)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(1.0)

    def env_with_display(self):
        """The program's environment with the private display."""
        env = self.env()
        env["DISPLAY"] = self.start_display()
        return env

    def start(self, args=("--disable-web-security",)):
        """Starts the program on the private display; returns the process.
        With `output_to_files` set its output goes to files in the test's
        folder instead of pipes: a program that writes a lot (the sound
        libraries without a sound server) would otherwise block once a pipe
        nobody reads yet is full."""
        env = self.env()
        env["DISPLAY"] = self.start_display()
        if getattr(self, "output_to_files", False):
            out = open(os.path.join(self.root, "stdout.txt"), "wb")
            err = open(os.path.join(self.root, "stderr.txt"), "wb")
            try:
                return subprocess.Popen([self.exe] + list(args), cwd=self.prog, env=env, stdout=out, stderr=err,
                                        start_new_session=True)
            finally:
                out.close()
                err.close()
        return subprocess.Popen([self.exe] + list(args), cwd=self.prog, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)

    def x_windows(self):
        """Named windows of the display as (title, width, height), also when a
        window manager has put them into frames."""
        out = subprocess.run(["xwininfo", "-display", self.display, "-root", "-tree"],
                             capture_output=True, text=True).stdout
        windows = []
        for line in out.splitlines():
            line = line.strip()
            if not line.startswith("0x") or '"' not in line:
                continue
            start = line.index('"') + 1
            title = line[start:line.index('"', start)]
            geometry = line[line.rindex('"') + 1:].split()
            for g in geometry:
                if "x" in g and "+" in g:
                    size = g.split("+")[0]
                    w, h = size.split("x")
                    windows.append((title, int(w), int(h)))
                    break
        return windows

    def run(self, args=("--disable-web-security",), timeout=90, until=None):
        """Runs the program to its end (or until `until(log)` is true, then
        ends it) and returns a Run. A run that outlives `timeout` is killed
        and reported with return code None."""
        proc = self.start(args)
        deadline = time.time() + timeout
        returncode = None
        while time.time() < deadline:
            if proc.poll() is not None:
                returncode = proc.returncode
                break
            if until is not None and until(self.read_log()):
                break
            time.sleep(0.2)
        if returncode is None:
            if until is None:
                # A run that did not end by itself: keep a picture of the screen.
                try:
                    shot = os.path.join(self.root, "timeout.png")
                    screenshot(self.display, shot)
                    print("screenshot of the stuck run: %s (kept with DAVERI_KEEP_TEST_HOME=1)" % shot)
                except Exception as error:  # the display may be gone already
                    print("no screenshot: %s" % error)
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        out, err = proc.communicate()
        if getattr(self, "output_to_files", False):
            with open(os.path.join(self.root, "stdout.txt"), "rb") as f:
                out = f.read()
            with open(os.path.join(self.root, "stderr.txt"), "rb") as f:
                err = f.read()
        return Run(returncode, self.read_log(), out.decode(errors="replace"), err.decode(errors="replace"))

    def cleanup(self):
        if getattr(self, "wm", None) is not None:
            try:
                os.killpg(self.wm.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.wm.wait()
            self.wm = None
        if getattr(self, "xvfb", None) is not None:
            try:
                os.killpg(self.xvfb.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.xvfb.wait()
            self.xvfb = None
        if not os.environ.get("DAVERI_KEEP_TEST_HOME"):
            shutil.rmtree(self.root, ignore_errors=True)


def page(script, title="test"):
    """A test page: loads the web channel, the shell's client daveri.js and
    the page library, then runs `script` as the body of an async function
    test(shell)."""
    return ("<!doctype html><html><head><meta charset='utf-8'><title>%s</title>"
            "<script src='qrc:///qtwebchannel/qwebchannel.js'></script>"
            "<script src='qrc:///daveri/daveri.js'></script>"
            "<script src='shell-test.js'></script></head><body>"
            "<script>runTest(async function (shell) {\n%s\n});</script>"
            "</body></html>") % (title, script)


def mark_encrypted(archive, name):
    """Marks an entry of a zip file as encrypted: without a password it
    cannot be opened."""
    with open(archive, "rb") as f:
        data = bytearray(f.read())
    for signature, flags_at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        pos = data.find(signature)
        while pos >= 0:
            name_at = pos + (30 if signature == b"PK\x03\x04" else 46)
            if data[name_at:name_at + len(name)] == name:
                data[pos + flags_at] |= 1
            pos = data.find(signature, pos + 4)
    with open(archive, "wb") as f:
        f.write(bytes(data))


class ShellTestCase(unittest.TestCase):
    """Gives every test a fresh Shell and checks the page's own verdicts."""

    def setUp(self):
        self.shell = Shell()

    def start_test_server(self):
        """Starts tests/support/http_test_server.py on loopback for this test
        and returns its port; it is stopped when the test ends."""
        script = os.path.join(SOURCE_DIR, "tests", "support", "http_test_server.py")
        server = subprocess.Popen([sys.executable, script], stdout=subprocess.PIPE)
        self.addCleanup(server.wait)
        self.addCleanup(server.kill)
        return int(server.stdout.readline())

    def tearDown(self):
        self.shell.cleanup()

    def wait_log(self, proc, text, timeout=60):
        """Waits until the log holds `text`; False when the program ended or
        the time ran out first."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.shell.read_log():
                return True
            if proc.poll() is not None:
                return False
            time.sleep(0.1)
        return False

    def assertPagePassed(self, run, expected_passes=None, allowed_warnings=()):
        """The page reported no failure and finished, the program ended with
        0, and the program itself logged no warning or worse beyond the
        `allowed_warnings` (substrings of the lines that may occur)."""
        unexpected = [line for line in run.log.split("\r\n")
                      if line.startswith(("[warning] ", "[critical] ", "[fatal] "))
                      and not line.split("] ", 1)[1].startswith("js: ")
                      and not any(allowed in line for allowed in allowed_warnings)]
        self.assertFalse(unexpected, "unexpected warnings in the log:\n" + "\n".join(unexpected))
        results = run.results()
        failures = [r for r in results if r.startswith("FAIL ")]
        detail = "\n".join(run.js_lines()[-40:]) + "\n--- stderr ---\n" + run.stderr[-3000:]
        self.assertFalse(failures, "page reported failures:\n" + "\n".join(failures) + "\n" + detail)
        self.assertTrue(any(l == "DONE" for l in run.js_lines()), "page did not finish:\n" + detail)
        if expected_passes is not None:
            passes = [r for r in results if r.startswith("PASS ")]
            self.assertEqual(sorted(expected_passes), sorted(p[5:] for p in passes), detail)
        self.assertEqual(run.returncode, 0, detail)


def _text_property(d, window, name):
    """A text property of a window as str, or None."""
    from Xlib import X
    value = window.get_full_property(d.intern_atom(name), X.AnyPropertyType)
    if value is None:
        return None
    text = value.value
    return text.decode("utf-8", "replace") if isinstance(text, bytes) else str(text)


def shell_windows(d, title, pid=None):
    """The windows of display connection `d` a window manager's close button
    acts on whose title is `title` (and, with `pid`, whose _NET_WM_PID is
    `pid`): client windows that are mapped and take WM_DELETE_WINDOW (their
    WM_PROTOCOLS list it). The whole tree is searched, since a window manager
    puts the client window into a frame of its own, so it is no longer a
    child of the root. Windows of the program with the same name that are no
    such target are left out: Qt's client leader (named after the
    application, 1x1, never mapped, no WM_PROTOCOLS) and windows not mapped
    yet or any more."""
    import Xlib.error
    from Xlib import X
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    net_wm_pid = d.intern_atom("_NET_WM_PID")
    found = []
    pending = [d.screen().root]
    while pending:
        window = pending.pop()
        try:
            pending.extend(window.query_tree().children)
            name = _text_property(d, window, "_NET_WM_NAME")
            if name is None:
                name = _text_property(d, window, "WM_NAME")
            if name != title:
                continue
            if window.get_attributes().map_state != X.IsViewable:
                continue
            protocols = window.get_full_property(wm_protocols, X.AnyPropertyType)
            if protocols is None or wm_delete not in protocols.value:
                continue
            if pid is not None:
                owner = window.get_full_property(net_wm_pid, X.AnyPropertyType)
                if owner is None or owner.value[0] != pid:
                    continue
        except Xlib.error.BadWindow:
            continue  # gone while we looked
        found.append(window)
    return found


def close_window(display, title, pid=None, timeout=0):
    """Asks the window with `title` (of the program `pid`, when given) to
    close once, as a window manager's close button does: a WM_PROTOCOLS
    client message with WM_DELETE_WINDOW to the client window (see
    shell_windows for which one and why). Waits up to `timeout` seconds for
    such a window to be there (a window takes a page's title a moment after
    the page has it), and never sends twice. Returns False when no such
    window came. Several candidates are an error: the test would not know
    which window it asked."""
    from Xlib import X, display as xdisplay, protocol
    d = xdisplay.Display(display)
    try:
        deadline = time.time() + timeout
        while True:
            windows = shell_windows(d, title, pid)
            if windows or time.time() >= deadline:
                break
            time.sleep(0.1)
        if not windows:
            return False
        if len(windows) > 1:
            raise AssertionError("%d windows named %r take WM_DELETE_WINDOW: %s"
                                 % (len(windows), title, [hex(w.id) for w in windows]))
        window = windows[0]
        event = protocol.event.ClientMessage(
            window=window, client_type=d.intern_atom("WM_PROTOCOLS"),
            data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        # A round trip, not just a flush: the X server throws away the
        # requests of a client it has not read yet when it sees that client
        # hang up, so a message written just before the connection closes is
        # often never delivered. Once the server has answered the sync it has
        # passed the message on.
        d.sync()
        return True
    finally:
        d.close()


def click(display, x, y):
    """A real mouse click at a screen position (a user gesture for the page)."""
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=env, check=True)


def resident_kib(pid):
    """VmRSS of a process in KiB; 0 once it has ended."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def renderer_pids(exe):
    """Process ids of the web engine's renderer processes started by `exe`:
    the children of its zygote processes (they keep the zygote's command line)."""
    def parent(pid):
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])

    def is_zygote(pid):
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return b"--type=zygote" in f.read().split(b"\0")

    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        try:
            if not is_zygote(pid):
                continue
            zygote = parent(pid)
            if not is_zygote(zygote):
                continue
            if os.readlink("/proc/%d/exe" % parent(zygote)) == exe:
                pids.append(pid)
        except (OSError, ValueError, IndexError):
            continue
    return pids


def screenshot(display, path):
    """Writes the whole screen of `display` to a PNG file."""
    import struct
    import zlib
    from Xlib import X, display as xdisplay
    d = xdisplay.Display(display)
    try:
        root = d.screen().root
        geometry = root.get_geometry()
        width, height = geometry.width, geometry.height
        raw = root.get_image(0, 0, width, height, X.ZPixmap, 0xffffffff).data
    finally:
        d.close()
    rows = bytearray()
    stride = width * 4
    for y in range(height):
        rows.append(0)
        line = raw[y * stride:(y + 1) * stride]
        for x in range(0, stride, 4):
            rows += bytes((line[x + 2], line[x + 1], line[x]))  # BGRX to RGB

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 6)))
        f.write(chunk(b"IEND", b""))
