# SPDX-License-Identifier: Apache-2.0
"""Developer tools for course makers: the inspector in a window of the shell
(--devtools or the configuration) without any port; the engine's remote
debugging port answers its JSON list when asked for (switch or
configuration), with a warning on standard error, in the log and in the
window title that any local user can connect, and is closed otherwise, even
with the engine's own environment variable set. A program running as root
keeps it closed unless --allow-devtools-port-as-root accepts the risk."""

import json
import os
import socket
import unittest
import urllib.request

from harness import ShellTestCase, page

INSPECTOR_TITLE = "Developer tools - devtools://devtools/bundled/"
ROOT_SWITCH = "--allow-devtools-port-as-root"
# The tests run as root here: the port opens only with the switch then.
AS_ROOT = [ROOT_SWITCH] if os.geteuid() == 0 else []

WAITING_PAGE = r"""
console.warn("READY");
await sleep(120000);
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def debug_list(port):
    """The port's target list, or None when nothing answers there."""
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=2) as r:
            return json.loads(r.read().decode())
    except (OSError, ValueError):
        return None


class DevToolsTest(ShellTestCase):

    def run_until_page_ready(self, args, port):
        """Runs the program until its page is up; returns the port's list
        then (None when closed) and the log."""
        seen = {}

        def ready(log):
            if "js: READY" not in log:
                return False
            # The page is up, so the engine and its debugging server are.
            seen["list"] = debug_list(port)
            seen["titles"] = [t for t, _w, _h in self.shell.x_windows()]
            return True

        run = self.shell.run(args, timeout=90, until=ready)
        self.assertIn("list", seen, "the page never came up:\n" + "\n".join(run.js_lines()[-20:]) + run.stderr[-2000:])
        self.titles = seen["titles"]
        return seen["list"], run

    def assertListsCoursePage(self, targets):
        self.assertIsNotNone(targets, "the debugging port does not answer")
        urls = [t.get("url") for t in targets if t.get("type") == "page"]
        self.assertIn("dazuzo:/wrapper/wrapper/index.html?backend=desktop&platform=win", urls, targets)
        self.assertTrue(all("webSocketDebuggerUrl" in t or "devtoolsFrontendUrl" in t for t in targets), targets)

    def test_switch_opens_the_port(self):
        port = free_port()
        self.shell.course({"index.html": page(WAITING_PAGE)})
        self.shell.config("[visual]\nProductName=Knots\n")
        targets, run = self.run_until_page_ready(["--disable-web-security", "--devtools-port=%d" % port] + AS_ROOT,
                                                 port)
        self.assertListsCoursePage(targets)
        self.assertIn("Developer tools: open http://127.0.0.1:%d" % port, run.log)
        warning = ("The developer tools port 127.0.0.1:%d is open: any local user can connect to it and read and act "
                   "as the course while the program runs." % port)
        self.assertIn("[warning] app.devtools: " + warning, run.log)
        self.assertIn(warning + " Use --devtools", run.stderr)
        self.assertIn("Knots [developer tools port 127.0.0.1:%d open to every local user]" % port, self.titles)

    def test_configuration_opens_the_port(self):
        port = free_port()
        self.shell.config("[devtools]\nport=%d\n" % port)
        self.shell.course({"index.html": page(WAITING_PAGE)})
        targets, run = self.run_until_page_ready(["--disable-web-security"] + AS_ROOT, port)
        self.assertListsCoursePage(targets)
        self.assertIn("The developer tools port 127.0.0.1:%d is open" % port, run.stderr)

    @unittest.skipUnless(os.geteuid() == 0, "the rule for root needs a run as root; not root here")
    def test_root_keeps_the_port_closed_unless_the_risk_is_accepted(self):
        for name, args, config in (("switch", ["--devtools-port=%d"], ""),
                                   ("configuration", [], "[devtools]\nport=%d\n")):
            with self.subTest(name):
                self.shell.cleanup()
                self.setUp()
                port = free_port()
                self.shell.config("[visual]\nProductName=Knots\n" + (config % port if config else ""))
                self.shell.course({"index.html": page(WAITING_PAGE)})
                targets, run = self.run_until_page_ready(
                    ["--disable-web-security"] + [a % port for a in args], port)
                # The program runs, without the port.
                self.assertIsNone(targets)
                refusal = ("The developer tools port %d stays closed: the program runs as root, and any local user "
                           "who connected would act with root's powers." % port)
                self.assertIn(refusal, run.stderr)
                self.assertIn("[warning] app.devtools: " + refusal, run.log)
                self.assertNotIn("is open", run.log)
                self.assertIn("Knots", self.titles)

    def inspector_title(self, args, port):
        """Runs until the inspector window shows the developer tools (or the
        time runs out); returns the window titles seen last, what the port
        answered then, and the run."""
        seen = {}

        def inspected(log):
            if "js: READY" not in log:
                return False
            seen["titles"] = [t for t, _w, _h in self.shell.x_windows()]
            seen["list"] = debug_list(port)
            return any(t.startswith(INSPECTOR_TITLE) for t in seen["titles"])

        run = self.shell.run(args, timeout=90, until=inspected)
        return seen.get("titles", []), seen.get("list"), run

    def test_inspector_window_without_a_port(self):
        for name, args, config in (("switch", ["--disable-web-security", "--devtools"], ""),
                                   ("configuration", ["--disable-web-security"], "[devtools]\ninspector=true\n")):
            with self.subTest(name):
                self.shell.cleanup()
                self.setUp()
                self.shell.config(config)
                self.shell.course({"index.html": page(WAITING_PAGE)})
                port = free_port()
                self.shell.extra_env["QTWEBENGINE_REMOTE_DEBUGGING"] = str(port)
                titles, targets, run = self.inspector_title(args, port)
                # The engine loads the developer tools into a view only once
                # it is attached to the inspected page.
                self.assertTrue([t for t in titles if t.startswith(INSPECTOR_TITLE)], titles)
                self.assertIsNone(targets)
                self.assertNotIn("app.devtools", run.log)

    def test_off_unless_asked(self):
        port = free_port()
        # The engine would open the port for this variable; the shell does not let it.
        self.shell.extra_env["QTWEBENGINE_REMOTE_DEBUGGING"] = str(port)
        self.shell.course({"index.html": page(WAITING_PAGE)})
        targets, run = self.run_until_page_ready(["--disable-web-security"], port)
        self.assertIsNone(targets)
        self.assertNotIn("Developer tools", run.log)


if __name__ == "__main__":
    unittest.main()
