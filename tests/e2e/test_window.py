# SPDX-License-Identifier: Apache-2.0
"""The main window as a user meets it: the close button asks the page, the
page's full-screen requests, and the end of the renderer."""

import os
import signal
import subprocess
import time
import unittest

from harness import ShellTestCase, page, close_window, click, renderer_pids

def table_of(db):
    """The store's one table."""
    return db.execute("select name from sqlite_master where type = 'table'").fetchone()[0]


WAIT_FOREVER = "await new Promise(function (r) { setTimeout(r, 120000); });"


class WindowTest(ShellTestCase):


    def window_size(self, title):
        for t, w, h in self.shell.x_windows():
            if t == title:
                return (w, h)
        return None

    def test_close_request_reaches_page_and_window_stays(self):
        self.shell.config("[visual]\nProductName=Closing\n")
        self.shell.course({"index.html": page(r"""
            console.warn("READY");
            var closeEvent = await waitFor("onApplicationClose", undefined, 60000);
            same(closeEvent.data, {}, "close notification is empty");
            console.warn("CLOSE SEEN");
            await new Promise(function (r) { setTimeout(r, 1500); });
        """)})
        proc = self.shell.start()
        try:
            self.assertTrue(self.wait_log(proc, "js: READY"), self.shell.read_log()[-2000:])
            # One request, to the program's own mapped top-level window that
            # takes WM_DELETE_WINDOW (found by its _NET_WM_PID, see
            # close_window): the page must see exactly that one.
            self.assertTrue(close_window(self.shell.display, "Closing", proc.pid))
            self.assertTrue(self.wait_log(proc, "js: CLOSE SEEN", timeout=30), self.shell.read_log()[-2000:])
            self.assertIsNone(proc.poll())
            self.assertIsNotNone(self.window_size("Closing"))
            self.assertEqual(proc.wait(60), 0)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
        self.assertIn("[warning] js: PASS close notification is empty\r\n", self.shell.read_log())

    def test_unanswered_close_offers_to_close_anyway(self):
        # The page never answers onApplicationClose; it only counts them.
        self.shell.config("[visual]\nProductName=Stuck\n")
        self.shell.start_window_manager()
        self.shell.course({"index.html": page(r"""
            var seen = 0;
            daveri.on("onApplicationClose", function () { seen++; console.warn("CLOSE " + seen); });
            await call(shell, "initialize");
            var items = {};
            for (var i = 0; i < 500; i++) items["k" + i] = "value " + i;
            await call(shell, "saveDBItems", items);
            console.warn("READY");
        """ + WAIT_FOREVER)})
        env = dict(os.environ, DISPLAY=self.shell.display)

        def dialog():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Daveri$"], env=env, capture_output=True,
                                 text=True).stdout.split()
            return out[0] if out else None

        def wait_dialog(present, timeout=10):
            deadline = time.time() + timeout
            while time.time() < deadline:
                if (dialog() is not None) == present:
                    return True
                time.sleep(0.2)
            return False

        def close():
            # As the window manager's close button does: one WM_DELETE_WINDOW
            # to the client window of this program (its _NET_WM_PID) named
            # "Stuck" that is mapped and lists WM_DELETE_WINDOW in its
            # WM_PROTOCOLS, wherever the window manager has framed it; not
            # the frame, nor Qt's unmapped client leader (see close_window).
            return close_window(self.shell.display, "Stuck", proc.pid)

        def answer(key):
            window = dialog()
            subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env)
            subprocess.run(["xdotool", "key", "--clearmodifiers", key], env=env, check=True)

        proc = self.shell.start()
        try:
            self.assertTrue(self.wait_log(proc, "js: READY"), self.shell.read_log()[-2000:])
            # A repeat within 3 s of the first request still goes to the page.
            # The two are sent one after the other, so that how long the
            # page's line takes to reach the log does not matter.
            self.assertTrue(close())
            self.assertTrue(close())
            self.assertTrue(self.wait_log(proc, "js: CLOSE 2", timeout=30), self.shell.read_log()[-1500:])
            time.sleep(3.2)
            # Now the learner is asked instead; "No" keeps the course open.
            self.assertTrue(close())
            self.assertTrue(wait_dialog(True, timeout=30), "no dialog: " + self.shell.read_log()[-1500:])
            self.assertNotIn("js: CLOSE 3", self.shell.read_log())
            answer("n")
            self.assertTrue(wait_dialog(False), "the dialog stayed")
            # The page has the say again (the program is still there to tell
            # it), then the learner is asked again.
            self.assertTrue(close())
            self.assertTrue(self.wait_log(proc, "js: CLOSE 3", timeout=30), self.shell.read_log()[-1500:])
            time.sleep(3.2)
            self.assertTrue(close())
            self.assertTrue(wait_dialog(True, timeout=30), "no second dialog")
            answer("y")
            self.assertEqual(proc.wait(30), 0)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
        log = self.shell.read_log()
        self.assertIn("bridge.guard: Closing at the learner's request without the page", log)
        self.assertNotIn("js: CLOSE 4", log)
        # What the page stored is all there.
        import sqlite3
        db = sqlite3.connect(os.path.join(self.shell.data_dir, "storage", "temp"))
        try:
            self.assertEqual(db.execute("select count(*) from " + table_of(db)).fetchone()[0], 500)
        finally:
            db.close()

    def test_full_screen_follows_page(self):
        self.shell.config("[visual]\nProductName=Screen\n")
        self.shell.start_window_manager()
        self.shell.course({"index.html": page(r"""
            document.body.style.height = "100vh";
            var clicked = new Promise(function (r) { document.addEventListener("click", r, { once: true }); });
            console.warn("READY");
            await clicked;
            await document.documentElement.requestFullscreen();
            await new Promise(function (r) { setTimeout(r, 1500); });
            console.warn("FULL " + window.innerWidth + "x" + window.innerHeight);
            await new Promise(function (r) { setTimeout(r, 1500); });
            await document.exitFullscreen();
            await new Promise(function (r) { setTimeout(r, 1500); });
            console.warn("NORMAL " + window.innerWidth + "x" + window.innerHeight);
            await new Promise(function (r) { setTimeout(r, 1500); });
        """)})
        proc = self.shell.start()
        try:
            self.assertTrue(self.wait_log(proc, "js: READY"), self.shell.read_log()[-2000:])
            time.sleep(0.5)
            click(self.shell.display, 300, 300)
            self.assertTrue(self.wait_log(proc, "js: FULL "), self.shell.read_log()[-3000:])
            self.assertEqual(self.window_size("Screen"), (1280, 1024))
            self.assertTrue(self.wait_log(proc, "js: NORMAL "), self.shell.read_log()[-3000:])
            self.assertEqual(self.window_size("Screen"), (1024, 768))
            self.assertEqual(proc.wait(60), 0)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
        log = self.shell.read_log()
        self.assertIn("js: FULL 1280x1024\r\n", log)
        self.assertIn("js: NORMAL 1024x768\r\n", log)

    def test_renderer_end_quits_with_zero(self):
        self.shell.course({"index.html": page("console.warn('READY');" + WAIT_FOREVER)})
        proc = self.shell.start()
        try:
            self.assertTrue(self.wait_log(proc, "js: READY"), self.shell.read_log()[-2000:])
            pids = renderer_pids(self.shell.exe)
            self.assertTrue(pids)
            for pid in pids:
                os.kill(pid, signal.SIGKILL)
            self.assertEqual(proc.wait(60), 0)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()
