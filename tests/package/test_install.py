# SPDX-License-Identifier: Apache-2.0
"""The package unpacked into a throw-away root: the launcher on PATH starts
the course under Xvfb with a private HOME, the page reports through the log,
a deep link reaches it, every library it maps comes from a package the
course package depends on, and nothing is written outside HOME and TMPDIR.

A real install and removal with dpkg runs only when
DAVERI_SYSTEM_INSTALL_TEST=1 (as root, on a throw-away machine)."""

import glob
import os
import re
import shutil
import signal
import subprocess
import time
import unittest

from package_support import (Options, build_package, control_field, dependency_closure, make_temp_dir,
                             owning_packages, processes_of, start_display)

# Calls that change the file system; strace prints their path arguments.
WRITE_CALLS = ("open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2,unlink,unlinkat,rmdir,"
               "symlink,symlinkat,link,linkat,truncate,chmod,fchmodat,utimensat,mknod,mknodat")
WRITE_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC")


def mapped_libraries(pids):
    libs = set()
    for pid in pids:
        try:
            with open("/proc/%d/maps" % pid) as f:
                for line in f:
                    fields = line.split()
                    if len(fields) >= 6 and re.search(r"\.so(\.|$)", fields[5]):
                        libs.add(fields[5])
        except OSError:
            continue
    return libs


def written_paths(trace_dir, cwd):
    """Paths the traced processes changed, from strace -ff files."""
    paths = set()
    call = re.compile(r'^(\w+)\((.*)\)\s+=\s+(-?\d+)')
    for trace in glob.glob(os.path.join(trace_dir, "trace.*")):
        with open(trace, errors="replace") as f:
            for line in f:
                m = call.match(line)
                if not m or m.group(3).startswith("-"):
                    continue
                name, args = m.group(1), m.group(2)
                if name in ("open", "openat") and not any(flag in args for flag in WRITE_FLAGS):
                    continue
                for path in re.findall(r'"((?:[^"\\]|\\.)*)"', args):
                    if name in ("symlink", "symlinkat") and path == re.findall(r'"((?:[^"\\]|\\.)*)"', args)[0]:
                        continue  # the link's target text is not written
                    paths.add(os.path.normpath(os.path.join(cwd, path)))
    return paths


class InstallTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.options = Options()
        cls.work = make_temp_dir("daveri-install-")
        cls.deb = build_package(os.path.join(cls.work, "out"))

    @classmethod
    def tearDownClass(cls):
        if not os.environ.get("DAVERI_KEEP_TEST_HOME"):
            shutil.rmtree(cls.work, ignore_errors=True)

    def test_unpacked_course_starts_from_the_launcher(self):
        o = self.options
        root = os.path.join(self.work, "root")
        home = os.path.join(self.work, "home")
        tmp = os.path.join(self.work, "tmp")
        runtime = os.path.join(tmp, "runtime")
        traces = os.path.join(self.work, "trace")
        for d in (home, runtime, traces):
            os.makedirs(d)
        os.chmod(runtime, 0o700)
        subprocess.run(["dpkg-deb", "-x", self.deb, root], check=True)
        program = os.path.join(root, "usr/lib", o.package, "daveri")

        xvfb, display = start_display()
        self.addCleanup(lambda: (os.killpg(xvfb.pid, signal.SIGKILL), xvfb.wait()))
        # A learner's session: nothing but HOME, TMPDIR and the session's
        # runtime folder, and the package's data folder among the system ones.
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "QT_"))}
        env.update({
            "HOME": home, "TMPDIR": tmp, "XDG_RUNTIME_DIR": runtime, "DISPLAY": display,
            "PATH": os.path.join(root, "usr/bin") + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "XDG_DATA_DIRS": os.path.join(root, "usr/share") + ":/usr/local/share:/usr/share",
            # Mesa finds its shader cache below the password database's home
            # directory, not HOME; for a learner both are the same folder.
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "QT_LOGGING_RULES": "js.info=true",
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu --no-first-run --disable-background-networking",
        })
        if os.getuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        link = "%s://lesson/3?step=2" % (o.schemes[0] if o.schemes else "daveri-demo")

        # As the desktop entry starts it: the launcher's name and one link.
        output = open(os.path.join(self.work, "output.txt"), "wb")
        self.addCleanup(output.close)
        strace = subprocess.Popen(["strace", "-f", "-ff", "-qq", "-e", "trace=" + WRITE_CALLS,
                                   "-o", os.path.join(traces, "trace"), o.launcher, "--open-uri=" + link],
                                  cwd=home, env=env, stdout=output, stderr=subprocess.STDOUT,
                                  start_new_session=True)
        log_path = os.path.join(home, ".local/share/Ravozadar", o.application, "appLogs.txt")

        def log():
            try:
                with open(log_path, encoding="utf-8", errors="replace", newline="") as f:
                    return f.read()
            except FileNotFoundError:
                return ""

        try:
            deadline = time.time() + 180
            while time.time() < deadline and "demo: link " not in log():
                time.sleep(0.5)
            self.assertIn("[info] js: demo: connected to the shell\r\n", log())
            # The shell hands the link over as the file URL of its text (the
            # way it treats every --open-uri argument).
            self.assertRegex(log(), r"\[info\] js: demo: link (file:)?%s\r\n" % re.escape(
                link.replace("?", "%3F")))

            # The window carries the product name.
            tree = subprocess.run(["xwininfo", "-display", display, "-root", "-tree"],
                                  capture_output=True, text=True).stdout
            self.assertIn('"%s"' % o.product, tree)

            # Every library mapped by the program and its web engine helpers
            # comes from a package the course package pulls in, or is the
            # program's own shell module from the package itself.
            libs = mapped_libraries(processes_of(program))
            own = os.path.join(root, "usr/lib", o.package, "daveri-shell.so")
            self.assertIn(own, libs)
            libs.discard(own)
            self.assertTrue(any("libQt5WebEngineCore" in l for l in libs), libs)
            self.assertTrue(any("/qml/QtWebEngine/" in l for l in libs), libs)
            closure = dependency_closure(control_field(self.deb, "Depends"))
            owners = owning_packages(libs)
            uncovered = sorted("%s (%s)" % (lib, pkg) for lib, pkg in owners.items() if pkg not in closure)
            self.assertFalse(uncovered, "libraries from packages outside the dependencies:\n" + "\n".join(uncovered))
        finally:
            for pid in processes_of(program, spare=(strace.pid,)):
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            try:
                strace.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(strace.pid, signal.SIGKILL)
                for pid in processes_of(program, spare=(strace.pid,)):
                    os.kill(pid, signal.SIGKILL)
                strace.wait()

        # The relaunch and the web engine are traced as well.
        self.assertGreater(len(glob.glob(os.path.join(traces, "trace.*"))), 3)
        outside = sorted(p for p in written_paths(traces, home)
                         if not p.startswith((home + "/", tmp + "/"))
                         and p not in (home, tmp)
                         # devices and kernel files (shared memory, /proc/self/...) are no files on disk
                         and not p.startswith(("/dev/", "/proc/")))
        self.assertFalse(outside, "written outside HOME and TMPDIR:\n" + "\n".join(outside))
        # The package's entry handles the course's schemes: no per-user entry.
        self.assertEqual(glob.glob(os.path.join(home, ".local/share/applications/daveri-*.desktop")), [])

    @unittest.skipUnless(os.environ.get("DAVERI_SYSTEM_INSTALL_TEST") == "1" and os.getuid() == 0,
                         "real dpkg install: set DAVERI_SYSTEM_INSTALL_TEST=1 on a throw-away machine, as root")
    def test_dpkg_install_and_remove(self):
        o = self.options
        status = subprocess.run(["dpkg-query", "-W", "-f", "${Status}", o.package], capture_output=True, text=True)
        self.assertNotIn("installed", status.stdout, "the package is installed already; not touching it")
        subprocess.run(["dpkg", "-i", self.deb], check=True)
        try:
            self.assertEqual(os.path.realpath("/usr/bin/" + o.launcher), "/usr/lib/%s/daveri" % o.package)
            self.assertTrue(os.path.exists("/usr/share/applications/%s.desktop" % o.package))
            if o.schemes and shutil.which("update-desktop-database"):
                with open("/usr/share/applications/mimeinfo.cache") as f:
                    cache = f.read()
                for scheme in o.schemes:
                    self.assertRegex(cache, r"(?m)^x-scheme-handler/%s=.*\b%s\.desktop;" % (
                        re.escape(scheme), re.escape(o.package)))
        finally:
            subprocess.run(["dpkg", "-r", o.package], check=True)
        self.assertFalse(os.path.lexists("/usr/bin/" + o.launcher))
        self.assertFalse(os.path.exists("/usr/lib/" + o.package))
        self.assertFalse(os.path.exists("/usr/share/applications/%s.desktop" % o.package))
        if os.path.exists("/usr/share/applications/mimeinfo.cache"):
            with open("/usr/share/applications/mimeinfo.cache") as f:
                self.assertNotIn("%s.desktop" % o.package, f.read())


if __name__ == "__main__":
    unittest.main()
