# SPDX-License-Identifier: Apache-2.0
"""One instance per user session: a second start hands its --open-uri link to
the running window and exits; once the first has gone, by quitting or by
SIGKILL, the next start runs on its own."""

import glob
import os
import signal
import socket
import subprocess
import time
import unittest

from harness import ShellTestCase, page
from test_startup import processes_of

TITLE = "Guard Course"
FIRST = "daveri://lesson/3?x=1"
SECOND = "daveri://lesson/3?x=2"
# The url field of an application event is the local-file URL the toolkit
# makes of the argument's text.
FIRST_URL = "file:daveri://lesson/3%3Fx=1"
SECOND_URL = "file:daveri://lesson/3%3Fx=2"

# A start with --open-uri=daveri://role/solo has nobody to wait for and ends
# at once; any other start reports READY and waits for the two forwarded links.
GUARD_PAGE = r"""
var uuid = newUuid();
var done = waitFor("initializePluginDone", uuid);
shell.initializePlugin(uuid, "Application", {});
await done;
var own = shellEvents.filter(function (e) { return e.name === "applicationEvent"; });
if (own.some(function (e) { return e.data.url === "file:daveri://role/solo"; })) {
    report(true, "solo master");
    return;
}
same(own.length, 0, "no link of its own");
console.warn("READY");
var first = await waitEvent(function (n, d) { return n === "applicationEvent"; }, 120000);
same(first.data.url, "%(first)s", "link forwarded by a start with the switch");
console.warn("GOT FIRST");
var second = await waitEvent(function (n, d) { return n === "applicationEvent"; }, 120000);
same(second.data.url, "%(second)s", "link forwarded through the relaunch");
""" % {"first": FIRST_URL, "second": SECOND_URL}


class SingleInstanceTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        self.shell.config("[visual]\nProductName=%s\n" % TITLE)
        self.shell.course({"index.html": page(GUARD_PAGE)})

    def later(self, args, timeout=60):
        """Runs a later start to its end; returns (exit code, stderr)."""
        env = self.shell.env()
        env["DISPLAY"] = self.shell.start_display()
        done = subprocess.run([self.shell.exe] + args, cwd=self.shell.prog, env=env, capture_output=True,
                              timeout=timeout)
        return done.returncode, done.stderr.decode(errors="replace")

    def xdotool(self, *args):
        env = dict(os.environ, DISPLAY=self.shell.display)
        return subprocess.run(["xdotool"] + list(args), env=env, capture_output=True, text=True).stdout.strip()

    def map_state(self, window):
        out = subprocess.run(["xwininfo", "-display", self.shell.display, "-id", window],
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            if "Map State:" in line:
                return line.split(":", 1)[1].strip()
        return None

    def lock_and_socket(self):
        return sorted(os.path.basename(p) for p in glob.glob(os.path.join(self.shell.runtime_dir, "instanceguard-*")))

    def solo_run(self):
        """A start that must become the master itself and end with 0."""
        if os.path.exists(self.shell.log_path):
            os.remove(self.shell.log_path)
        run = self.shell.run(["--disable-web-security", "--open-uri=daveri://role/solo"])
        self.assertPagePassed(run, expected_passes=["solo master"])
        self.assertNotIn("InstanceGuard", run.log)

    def test_second_start_reaches_open_window(self):
        self.shell.start_window_manager()
        master = self.shell.start()
        try:
            self.assertTrue(self.wait_log(master, "js: READY"), self.shell.read_log()[-3000:])
            window = None
            deadline = time.time() + 30
            while window is None and time.time() < deadline:
                found = self.xdotool("search", "--name", "^%s$" % TITLE).split()
                window = found[-1] if found else None
                time.sleep(0.2)
            self.assertIsNotNone(window, "no window titled %r" % TITLE)
            # A busy window manager may take its time, or drop the request:
            # it is asked again until the window is minimized.
            deadline = time.time() + 30
            while self.map_state(window) != "IsUnMapped" and time.time() < deadline:
                self.xdotool("windowminimize", window)
                time.sleep(0.5)
            self.assertEqual(self.map_state(window), "IsUnMapped")

            # A start that already has the switch forwards and exits with 0.
            code, err = self.later(["--disable-web-security", "--open-uri=" + FIRST])
            self.assertEqual(code, 0, err)
            self.assertTrue(self.wait_log(master, "js: GOT FIRST"), self.shell.read_log()[-3000:])
            # The window is back in front.
            deadline = time.time() + 15
            while self.map_state(window) != "IsViewable" and time.time() < deadline:
                time.sleep(0.2)
            self.assertEqual(self.map_state(window), "IsViewable")
            deadline = time.time() + 15
            while self.xdotool("getactivewindow") != window and time.time() < deadline:
                time.sleep(0.2)
            self.assertEqual(self.xdotool("getactivewindow"), window)

            # A start as a desktop link makes it: relaunch with the switch,
            # then forward. Both processes exit with 0.
            code, err = self.later(["--open-uri=" + SECOND])
            self.assertEqual(code, 0, err)
            master.wait(60)
        finally:
            if master.poll() is None:
                os.killpg(master.pid, signal.SIGKILL)
            master.communicate()
        run_log = self.shell.read_log()
        self.assertEqual(master.returncode, 0, run_log[-3000:])
        self.assertEqual([r for r in self.shell.read_log().split("\r\n") if "InstanceGuard" in r], [])
        self.assertIn("PASS link forwarded through the relaunch", run_log)
        self.assertNotIn("FAIL ", run_log)
        # No later instance is left running, and the lock is free again.
        self.assertEqual(processes_of(self.shell.exe), [])
        self.solo_run()

    def test_termination_signal_quits_in_order(self):
        """The session ends (SIGTERM to the program's processes), or the
        terminal does (SIGINT, SIGHUP): the program quits in order, leaving
        no lock or server name behind, and the next start takes over no
        stale lock."""
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            if os.path.exists(self.shell.log_path):
                os.remove(self.shell.log_path)
            master = self.shell.start()
            try:
                self.assertTrue(self.wait_log(master, "js: READY"), self.shell.read_log()[-3000:])
                os.killpg(master.pid, number)
                master.wait(30)
            finally:
                if master.poll() is None:
                    os.killpg(master.pid, signal.SIGKILL)
                master.communicate()
            log = self.shell.read_log()
            self.assertEqual(master.returncode, 0, log[-3000:])
            self.assertIn("Quitting on signal %d" % number, log)
            self.assertEqual(self.lock_and_socket(), [])
        self.solo_run()
        self.assertNotIn("stale lock", self.shell.read_log())

    def test_new_master_after_sigkill(self):
        master = self.shell.start()
        try:
            self.assertTrue(self.wait_log(master, "js: READY"), self.shell.read_log()[-3000:])
        finally:
            os.killpg(master.pid, signal.SIGKILL)
            master.communicate()
        # The lock file and the server name are left behind...
        self.assertEqual(self.lock_and_socket(),
                         ["instanceguard-daveri-856c-%s" % session_part(),
                          "instanceguard-daveri-856c-%s.lock" % session_part()])
        # ...and do not stop the next start from becoming the master.
        self.solo_run()

    def test_start_expecting_a_master_that_is_gone_runs_in_full(self):
        # A lock naming a running process that is not this program: the start
        # first takes it for a master to forward to, then the guard finds the
        # lock stale and makes it the master, so it hands over to a full start.
        sleeper = subprocess.Popen(["sleep", "120"])
        try:
            lock = os.path.join(self.shell.runtime_dir, "instanceguard-daveri-856c-%s.lock" % session_part())
            with open(lock, "w") as f:
                f.write("%d\ndaveri\n%s\n" % (sleeper.pid, socket.gethostname()))
            proc = self.shell.start(["--disable-web-security", "--open-uri=daveri://role/solo"])
            self.assertEqual(proc.wait(60), 0)
            proc.communicate()
            deadline = time.time() + 90
            while time.time() < deadline and (processes_of(self.shell.exe) or "js: DONE" not in self.shell.read_log()):
                time.sleep(0.2)
            log = self.shell.read_log()
            self.assertIn("[warning] js: PASS solo master\r\n", log)
            self.assertIn("[warning] js: DONE\r\n", log)
            self.assertNotIn("FAIL ", log)
            self.assertNotIn("InstanceGuard", log)
            self.assertEqual(processes_of(self.shell.exe), [])
        finally:
            sleeper.kill()
            sleeper.wait()
            for pid, _argv, _cwd in processes_of(self.shell.exe):
                os.kill(pid, signal.SIGKILL)


def session_part():
    try:
        with open("/proc/self/sessionid") as f:
            session = int(f.read().strip())
        if session != 4294967295:
            return "%x" % session
    except (OSError, ValueError):
        pass
    return "u%x" % os.getuid()


if __name__ == "__main__":
    unittest.main()
