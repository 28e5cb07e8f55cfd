# SPDX-License-Identifier: Apache-2.0
"""Two course packages installed into one throw-away root run side by side:
each is started by its own link through xdg-open (the generic path, as on
a desktop that does not launch through GIO), gets that link exactly as it
was opened, keeps its own data folder, log and store, and a later link
opened with gio reaches the running course it belongs to and no other.

The two courses are this build's program made with other identities
(tests/package/CMakeLists.txt); each is packed here the way the course
package lays it out: program, data.bin and vazovazo.config in
usr/lib/<package>/, the launcher link in usr/bin/ and the desktop entry
written by the packaging's own generator."""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest

from package_support import SOURCE_DIR, make_temp_dir, processes_of, start_display

COURSES_DIR = os.environ.get("DAVERI_TEST_COURSES_DIR", "")
COURSES = [dict(zip(("package", "product", "scheme"), course.split("|")))
           for course in os.environ.get("DAVERI_TEST_COURSES", "").split(",") if course]


def make_package(course, work):
    """Lays the course out as its package does and builds the .deb."""
    package, product = course["package"], course["product"]
    stage = os.path.join(work, "stage-" + package)
    program_dir = os.path.join(stage, "usr/lib", package)
    os.makedirs(program_dir)
    for name in ("daveri", "daveri-shell.so", "data.bin"):
        shutil.copy2(os.path.join(COURSES_DIR, package, name), program_dir)
    with open(os.path.join(program_dir, "vazovazo.config"), "w", encoding="utf-8") as f:
        f.write('[visual]\nProductName="%s"\n' % product)
    os.makedirs(os.path.join(stage, "usr/bin"))
    os.symlink("../lib/%s/daveri" % package, os.path.join(stage, "usr/bin", package))
    applications = os.path.join(stage, "usr/share/applications")
    os.makedirs(applications)
    subprocess.run(["cmake", "-DOUTPUT=%s/%s.desktop" % (applications, package), "-DNAME=" + product,
                    "-DLAUNCHER=" + package, "-DICON=" + package, "-DCOMMENT=A test course",
                    "-DSCHEMES=" + course["scheme"], "-P",
                    os.path.join(SOURCE_DIR, "packaging", "DesktopEntry.cmake")], check=True)
    os.makedirs(os.path.join(stage, "DEBIAN"))
    with open(os.path.join(stage, "DEBIAN", "control"), "w") as f:
        f.write("Package: %s\nVersion: 1.0.0\nArchitecture: all\nMaintainer: Tests <tests@example.org>\n"
                "Description: %s\n" % (package, product))
    deb = os.path.join(work, package + ".deb")
    subprocess.run(["dpkg-deb", "-Znone", "--root-owner-group", "--build", stage, deb], check=True,
                   stdout=subprocess.DEVNULL)
    return deb


@unittest.skipUnless(len(COURSES) == 2, "run through ctest: the two course builds are named there")
class TwoCoursesTest(unittest.TestCase):

    def setUp(self):
        self.work = make_temp_dir("daveri-two-courses-")
        if not os.environ.get("DAVERI_KEEP_TEST_HOME"):
            self.addCleanup(shutil.rmtree, self.work, True)
        self.root = os.path.join(self.work, "root")
        for course in COURSES:
            subprocess.run(["dpkg-deb", "-x", make_package(course, self.work), self.root], check=True)
        # What installing a package with a desktop entry triggers.
        subprocess.run(["update-desktop-database", os.path.join(self.root, "usr/share/applications")],
                       check=True)
        self.programs = {c["package"]: os.path.join(self.root, "usr/lib", c["package"], "daveri") for c in COURSES}
        self.addCleanup(self.stop_courses)

        xvfb, display = start_display()
        self.addCleanup(lambda: (os.killpg(xvfb.pid, signal.SIGKILL), xvfb.wait()))
        self.home = os.path.join(self.work, "home")
        tmp = os.path.join(self.work, "tmp")
        runtime = os.path.join(tmp, "runtime")
        os.makedirs(self.home)
        os.makedirs(runtime, mode=0o700)
        # A learner's session on a desktop xdg-open does not know (no
        # XDG_CURRENT_DESKTOP): it takes its generic path.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "QT_", "DESKTOP_SESSION", "KDE_", "GNOME_", "DBUS_"))}
        env.update({
            "HOME": self.home, "TMPDIR": tmp, "XDG_RUNTIME_DIR": runtime, "DISPLAY": display,
            "PATH": os.path.join(self.root, "usr/bin") + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "XDG_DATA_DIRS": os.path.join(self.root, "usr/share") + ":/usr/local/share:/usr/share",
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "QT_LOGGING_RULES": "js.info=true",
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu --no-first-run --disable-background-networking",
        })
        if os.getuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        self.env = env
        self.output = open(os.path.join(self.work, "output.txt"), "ab")
        self.addCleanup(self.output.close)

    def stop_courses(self):
        for program in self.programs.values():
            for pid in processes_of(program):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def open_link(self, opener, link):
        """Opens the link as the desktop would; the opener returns once the
        program it started has handed over (a first start restarts itself
        with the engine switch and exits)."""
        subprocess.run(opener + [link], env=self.env, cwd=self.home, stdout=self.output,
                       stderr=subprocess.STDOUT, timeout=120, check=True)

    def data_dir(self, course):
        return os.path.join(self.home, ".local/share/Ravozadar", course["product"])

    def log(self, course):
        try:
            with open(os.path.join(self.data_dir(course), "appLogs.txt"), encoding="utf-8",
                      errors="replace", newline="") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def reports(self, course):
        return re.findall(r"\[info\] js: course: (.*)\r\n", self.log(course))

    def wait_for(self, course, report, timeout=180, count=1):
        """Waits until the course has made the report `count` times."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.reports(course).count(report) >= count:
                return
            time.sleep(0.3)
        self.fail("%s never reported %r; it reported %r\n%s" % (course["package"], report, self.reports(course),
                                                               self.log(course)[-3000:]))

    def test_side_by_side_each_with_its_own_links(self):
        birds, geo = COURSES
        first = {
            birds["package"]: "%s://lesson/1?step=2" % birds["scheme"],
            geo["package"]: "%s://unit/4?part=1&name=caf%%C3%%A9#end" % geo["scheme"],
        }
        # Started one after the other by xdg-open; the second starts while
        # the first runs, and finds the store empty although the first one
        # wrote its name into its own.
        for course in (birds, geo):
            self.open_link(["xdg-open"], first[course["package"]])
            self.wait_for(course, "opened " + first[course["package"]])
            self.wait_for(course, "store written")
            self.assertEqual(self.reports(course)[:3],
                             ["name " + course["product"], "store held nothing", "store written"])
        for course in COURSES:
            self.assertTrue(processes_of(self.programs[course["package"]]), course["package"] + " is not running")

        tree = subprocess.run(["xwininfo", "-display", self.env["DISPLAY"], "-root", "-tree"],
                              capture_output=True, text=True).stdout
        for course in COURSES:
            self.assertIn('"%s"' % course["product"], tree)

        # Later links, through gio and xdg-open, reach the running course of
        # their scheme, and only that one.
        later = [
            (["gio", "open"], birds, first[birds["package"]]),
            (["gio", "open"], birds, "%s://lesson/2?step=3&q=%%C3%%A9t%%C3%%A9#top" % birds["scheme"]),
            (["xdg-open"], geo, "%s://unit/5" % geo["scheme"]),
            (["gio", "open"], geo, "%s://unit/6?x=a+b%%2Fc" % geo["scheme"]),
        ]
        for opener, course, link in later:
            with self.subTest(opener=opener[0], link=link):
                # A link opened again must arrive again: count its reports.
                seen = self.reports(course).count("opened " + link)
                self.open_link(opener, link)
                self.wait_for(course, "opened " + link, timeout=60, count=seen + 1)
        for course in COURSES:
            opened = [r[len("opened "):] for r in self.reports(course) if r.startswith("opened ")]
            expected = [first[course["package"]]] + [link for _, c, link in later if c is course]
            self.assertEqual(opened, expected, course["package"])
            # Still one program and one window per course.
            self.assertEqual(self.log(course).count("course: name "), 1, course["package"])

        # Each course keeps its own data folder, log and store.
        for course in COURSES:
            self.assertTrue(os.path.isfile(os.path.join(self.data_dir(course), "appLogs.txt")))
        self.assertNotIn(geo["product"], self.log(birds))


if __name__ == "__main__":
    unittest.main()
