# SPDX-License-Identifier: Apache-2.0
"""Damaged or foreign files found at start, in the real program: a store
that is not a database (random bytes) or a truncated one, a store that
cannot be read, a data folder that cannot be written, and a configuration
that is binary data, a pipe or text with malformed lines. None of them
crashes or holds the program; each gives a clear reason (the page's
initialize fails with one, or the log says why the configuration was not
used), and a damaged store is moved aside whole, never written over."""

import os
import re
import sqlite3
import stat
import unittest

from harness import ShellTestCase, page

# Runs initialize twice around a save, and says what each answered.
STORE_PAGE = r"""
function say(what, answer) {
    console.warn(what + " " + answer.name + " " + (answer.data.errorString || ""));
}
say("INIT", await call(shell, "initialize"));
say("SAVE", await call(shell, "saveDBItem", "after", "saved after the start"));
say("INIT2", await call(shell, "initialize"));
var loaded = await call(shell, "loadDBItem", "after");
console.warn("LOAD " + JSON.stringify(loaded.data.data === undefined ? null : loaded.data.data));
"""

CONFIG_PAGE = r"""
var r = await call(shell, "initialize");
same(r.name, "initializeDone", "the store opens with the default configuration");
"""

DAMAGED = (r"The store '(?P<path>.*/storage/temp)' was damaged \(%s\): it was moved to "
           r"'(?P<moved>.*/storage/temp\.damaged-\d{8}-\d{6})', and a new, empty store is open in its place")


def make_store(path, count=3000):
    db = sqlite3.connect(path)
    db.execute("create table stored_values(key text primary key, value text)")
    db.executemany("insert into stored_values values (?, ?)", [("k%d" % i, "v" * 100) for i in range(count)])
    db.commit()
    db.close()


class DamagedFilesTest(ShellTestCase):

    @property
    def storage_dir(self):
        return os.path.join(self.shell.data_dir, "storage")

    @property
    def store_path(self):
        return os.path.join(self.storage_dir, "temp")

    def without_permission_override(self):
        """Runs the program without the capabilities that let root pass file
        permissions by, so that a mode the test sets holds for it too."""
        if os.geteuid() != 0:
            return
        wrapper = os.path.join(self.shell.prog, "daveri-with-permissions")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nexec setpriv --bounding-set=-dac_override,-dac_read_search -- "%s" "$@"\n'
                    % os.path.join(self.shell.prog, "daveri"))
        os.chmod(wrapper, 0o755)
        self.shell.exe = wrapper

    def answers(self, run):
        lines = {}
        for line in run.js_lines():
            word, _, rest = line.partition(" ")
            if word in ("INIT", "SAVE", "INIT2", "LOAD"):
                lines[word] = rest
        return lines

    def test_damaged_store_is_moved_aside(self):
        def random_bytes(path):
            with open(path, "wb") as f:
                f.write(os.urandom(256 * 1024))

        def truncated(path):
            make_store(path)
            with open(path, "r+b") as f:
                f.truncate(os.path.getsize(path) // 2)

        for name, prepare, damage in (("random bytes", random_bytes, "file is not a database"),
                                      ("truncated to half", truncated, "database disk image is malformed")):
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                os.makedirs(self.storage_dir)
                prepare(self.store_path)
                with open(self.store_path, "rb") as f:
                    before = f.read()
                self.shell.course({"index.html": page(STORE_PAGE)})
                run = self.shell.run(timeout=120)
                self.assertPagePassed(run, allowed_warnings=("services.storage: The store",))
                said = self.answers(run)
                first = re.fullmatch(r"initializeError " + DAMAGED % re.escape(damage), said.get("INIT", ""))
                self.assertTrue(first, said)
                self.assertEqual(first.group("path"), self.store_path)
                # Moved whole, and said so in the log.
                with open(first.group("moved"), "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertIn("[warning] services.storage: " + said["INIT"][len("initializeError "):] + "\r\n",
                              run.log)
                aside = [n for n in os.listdir(self.storage_dir) if n.startswith("temp.damaged-")]
                self.assertEqual(aside, [os.path.basename(first.group("moved"))])
                # The new store took the save at once and is found again.
                self.assertEqual(said["SAVE"], "saveDBItemDone ")
                self.assertEqual(said["INIT2"], "initializeDone ")
                self.assertEqual(said["LOAD"], '"saved after the start"')
                db = sqlite3.connect(self.store_path)
                self.assertEqual(db.execute("pragma integrity_check").fetchone()[0], "ok")
                self.assertEqual(db.execute("select count(*) from stored_values").fetchone()[0], 1)
                db.close()

    def test_store_that_cannot_be_used_is_left_alone(self):
        def unreadable():
            make_store(self.store_path, 10)
            os.chmod(self.store_path, 0)

        def read_only_data_folder():
            make_store(self.store_path, 10)
            # The log file stays writable, so that the page's lines arrive;
            # everything else of the data folder is closed to writing.
            open(self.shell.log_path, "a").close()
            os.makedirs(self.shell.contents_dir)
            for folder in (self.storage_dir, self.shell.contents_dir, self.shell.data_dir):
                os.chmod(folder, 0o555)

        cases = (("unreadable store", unreadable,
                  "The store '%s' cannot be opened for reading and writing: Permission denied"),
                 ("read-only data folder", read_only_data_folder,
                  "The folder of the store '%s' cannot be written (Permission denied): nothing could be saved"))
        for name, prepare, reason in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                os.makedirs(self.storage_dir)
                prepare()
                self.without_permission_override()
                files = sorted(os.listdir(self.storage_dir))
                with open(self.store_path, "rb") as f:
                    before = f.read()
                self.shell.course({"index.html": page(STORE_PAGE)})
                try:
                    run = self.shell.run(timeout=120)
                finally:
                    for folder in (self.shell.data_dir, self.storage_dir, self.shell.contents_dir):
                        if os.path.isdir(folder):
                            os.chmod(folder, 0o755)
                    os.chmod(self.store_path, 0o644)
                # The web engine cannot make its profile folder in a data
                # folder closed to writing either, and says so.
                self.assertPagePassed(run, allowed_warnings=("services.storage: The ",
                                                             "Cannot create directory " + self.shell.data_dir))
                said = self.answers(run)
                expected = reason % self.store_path
                self.assertEqual(said.get("INIT"), "initializeError " + expected, run.log[-3000:])
                self.assertEqual(said["SAVE"], "saveDBItemError The store is not open: send initialize or "
                                               'initializePlugin("Storage") first')
                self.assertEqual(said["INIT2"], "initializeError " + expected)
                self.assertEqual(said["LOAD"], "null")
                self.assertIn("[warning] services.storage: " + expected + "\r\n", run.log)
                # Nothing was touched.
                self.assertEqual(sorted(os.listdir(self.storage_dir)), files)
                with open(self.store_path, "rb") as f:
                    self.assertEqual(f.read(), before)

    def test_configuration_that_is_no_configuration(self):
        def binary(path):
            with open(path, "wb") as f:
                f.write(b"[visual]\nStageX=5\n" + os.urandom(4096))

        def pipe(path):
            os.mkfifo(path)

        def malformed(path):
            with open(path, "w") as f:
                f.write("[visual]\nProductName=Still read\nthis line is no setting\n")

        cases = (("binary data", binary,
                  r"The configuration '.*/vazovazo\.config' holds binary data \(byte \d+ at offset \d+\), not text: "
                  r"every setting takes its default"),
                 ("a pipe", pipe,
                  r"The configuration '.*/vazovazo\.config' is not a file: every setting takes its default"),
                 ("malformed line", malformed,
                  r"The configuration '.*/vazovazo\.config' has a line that is neither \[group\], key=value nor a "
                  r"comment \(line 3\); the other lines are used"))
        for name, prepare, warning in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                prepare(os.path.join(self.shell.prog, "vazovazo.config"))
                self.shell.course({"index.html": page(CONFIG_PAGE)})
                run = self.shell.run(timeout=120)
                self.assertPagePassed(run, allowed_warnings=("core.settings: The configuration",))
                warnings = [l for l in run.log.split("\r\n") if l.startswith("[warning] core.settings: ")]
                self.assertEqual(len(warnings), 1, warnings)
                self.assertRegex(warnings[0][len("[warning] core.settings: "):], "^" + warning + "$")


if __name__ == "__main__":
    unittest.main()
