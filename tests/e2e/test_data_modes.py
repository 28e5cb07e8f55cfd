# SPDX-License-Identifier: Apache-2.0
"""The learner's data is the learner's alone: another user of the machine
(uid 65534, played with setpriv while the tests run as root) can read none
of the stores, journals or logs the program keeps, whatever the umask the
program was started with and even though the home folder is open to others
(0755, as useradd -m makes it). An installation an earlier version left
readable by others is closed at the next start, without following a link
out of the data folder."""

import os
import stat
import subprocess
import unittest

from harness import ShellTestCase, page

OTHER = 65534
AS_OTHER = ["setpriv", "--reuid=%d" % OTHER, "--regid=%d" % OTHER, "--clear-groups"]
SECRET = "SECRET-STORED-VALUE"

STORE_PAGE = r"""
var r = await call(shell, "initialize");
eq(r.name, "initializeDone", "store opened");
r = await call(shell, "saveDBItem", "answer", "%s");
eq(r.name, "saveDBItemDone", "value stored");
r = await call(shell, "loadDBItem", "answer");
eq(r.data.data, "%s", "value read back");
console.warn("the learner's answer is %s");
""" % (SECRET, SECRET, SECRET)


def entries(folder):
    """(path, lstat) of `folder` and everything below it."""
    found = [(folder, os.lstat(folder))]
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(base, name)
            found.append((path, os.lstat(path)))
    return found


@unittest.skipUnless(os.getuid() == 0, "playing another user (setpriv --reuid=65534) needs root; not root here")
class DataModesTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        # Everything up to the data folder is open to others, as a home made
        # by useradd -m is.
        for folder in (self.shell.root, self.shell.home, os.path.join(self.shell.root, "data"),
                       os.path.join(self.shell.root, "cache")):
            os.chmod(folder, 0o755)
        self.shell.course({"index.html": page(STORE_PAGE)})
        self.outside = os.path.join(self.shell.root, "outside.txt")

    def run_with_umask(self, umask):
        old = os.umask(umask)
        try:
            run = self.shell.run()
        finally:
            os.umask(old)
        self.assertPagePassed(run)
        return run

    def assertClosedToOthers(self):
        data = entries(self.shell.data_dir)
        names = [os.path.relpath(p, self.shell.data_dir) for p, _ in data]
        self.assertIn("appLogs.txt", names)
        self.assertIn(os.path.join("storage", "temp"), names)
        cache = os.path.join(self.shell.root, "cache", "Ravozadar", "Daveri")
        if os.path.isdir(cache):
            data += entries(cache)
        wrong = {}
        for path, info in data:
            mode = stat.S_IMODE(info.st_mode)
            if stat.S_ISLNK(info.st_mode):
                continue
            wanted = 0o700 if stat.S_ISDIR(info.st_mode) else 0o600
            if mode != wanted and not (stat.S_ISREG(info.st_mode) and mode == 0o700):
                wrong[path] = oct(mode)
        self.assertEqual(wrong, {})
        # As the other user: nothing below the data root can be read, and
        # the stored value is found nowhere.
        data_root = os.path.join(self.shell.root, "data")
        found = subprocess.run(AS_OTHER + ["grep", "-r", "-l", SECRET, data_root],
                               capture_output=True, text=True)
        self.assertEqual(found.stdout, "")
        self.assertIn("Permission denied", found.stderr)
        for name in ("appLogs.txt", os.path.join("storage", "temp")):
            read = subprocess.run(AS_OTHER + ["cat", os.path.join(self.shell.data_dir, name)],
                                  capture_output=True, text=True)
            self.assertNotEqual(read.returncode, 0, name)
            self.assertNotIn(SECRET, read.stdout)

    def test_new_installation_is_closed_whatever_the_umask(self):
        for umask in (0o000, 0o022):
            with self.subTest(umask=oct(umask)):
                self.shell.cleanup()
                self.setUp()
                self.run_with_umask(umask)
                self.assertClosedToOthers()

    def test_open_installation_is_closed_at_start(self):
        # What an earlier version left under umask 022, with a link to a file
        # outside the data folder that must keep its mode.
        data = self.shell.data_dir
        os.makedirs(os.path.join(data, "storage"))
        os.makedirs(os.path.join(data, "contents", "lesson"))
        with open(os.path.join(data, "appLogs.txt"), "w") as f:
            f.write("[info] default: the learner's answer is %s\r\n" % SECRET)
        with open(os.path.join(data, "contents", "lesson", "notes.txt"), "w") as f:
            f.write(SECRET)
        with open(self.outside, "w") as f:
            f.write("not the program's")
        os.symlink(self.outside, os.path.join(data, "contents", "outside-link"))
        for path, _ in entries(os.path.join(self.shell.root, "data")):
            os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
        os.chmod(self.outside, 0o644)

        run = self.run_with_umask(0o022)
        self.assertIn("[info] default: Closed ", run.log)
        self.assertClosedToOthers()
        self.assertEqual(stat.S_IMODE(os.stat(self.outside).st_mode), 0o644)
        self.assertTrue(os.path.islink(os.path.join(data, "contents", "outside-link")))


if __name__ == "__main__":
    unittest.main()
