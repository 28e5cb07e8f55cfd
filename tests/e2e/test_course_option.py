# SPDX-License-Identifier: Apache-2.0
"""daveri --course=<folder|archive>: runs a course in place, from a folder
in directory mode or from a packed archive in archive mode, chosen by what
the path is; no configuration file and no data.bin beside the program."""

import os
import shutil
import subprocess
import unittest

from harness import PACKER, ShellTestCase, page

PAGE = r"""
same(location.protocol, EXPECTED_PROTOCOL, "served in the mode the path calls for");
var xhr = new XMLHttpRequest();
xhr.open("GET", "data/lesson.txt", false);
xhr.send();
same(xhr.responseText, "lesson one \u00e9", "a course file relative to the page");
var info = await call(shell, "applicationInfo");
same(info.name, "applicationInfoDone", "the shell answers the course");
"""


class CourseOptionTest(ShellTestCase):

    def make_course(self, protocol):
        """A course folder outside the program folder; returns its path."""
        src = os.path.join(self.shell.root, "my course")
        files = {
            "index.html": page(PAGE.replace("EXPECTED_PROTOCOL", '"%s"' % protocol)),
            "data/lesson.txt": "lesson one \u00e9",
        }
        with open(os.path.join(os.path.dirname(__file__), "course", "shell-test.js"), encoding="utf-8") as f:
            files["shell-test.js"] = f.read()
        for name, text in files.items():
            path = os.path.join(src, "wrapper", "wrapper", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return src

    def assertNothingBesideProgram(self):
        # Only the program and its shell module, as installed: no course
        # archive or configuration was written there.
        self.assertEqual(sorted(os.listdir(self.shell.prog)), ["daveri", "daveri-shell.so"])

    def test_folder_runs_in_directory_mode(self):
        src = self.make_course("file:")
        # Relative to the current directory (the program folder here) and absolute.
        for argument in (os.path.relpath(src, self.shell.prog), src):
            with self.subTest(argument=argument):
                run = self.shell.run(args=("--disable-web-security", "--course=" + argument))
                self.assertPagePassed(run)
                self.assertIn("Running the course '%s' in directory mode" % src, run.log)
                os.remove(self.shell.log_path)
        self.assertNothingBesideProgram()

    def test_folder_others_can_change_is_named(self):
        # The course sits in a folder every user can write to: the learner
        # is told which folder and who, and the course still runs.
        src = self.make_course("file:")
        shared = os.path.join(self.shell.root, "shared")
        os.makedirs(shared)
        os.chmod(shared, 0o777)
        course = os.path.join(shared, "course")
        os.rename(src, course)
        run = self.shell.run(args=("--disable-web-security", "--course=" + course))
        warning = ("The course folder '%s' can be changed by other users: '%s' can be written by every user "
                   "(mode 0777). A page they change or add there runs with the shell's powers over your files."
                   % (course, shared))
        self.assertPagePassed(run, allowed_warnings=[warning])
        self.assertIn(warning + "\n", run.stderr)
        self.assertIn("[warning] default: " + warning + "\r\n", run.log)

    def test_archive_runs_in_archive_mode(self):
        src = self.make_course("dazuzo:")
        for fmt in ("zip", "zip-plain", "zidozi"):
            with self.subTest(format=fmt):
                archive = os.path.join(self.shell.root, "course.%s" % fmt)
                subprocess.run([PACKER, "--format", fmt, src, archive], check=True, stdout=subprocess.DEVNULL)
                run = self.shell.run(args=("--course=" + archive,))
                self.assertPagePassed(run)
                self.assertIn("Running the course '%s' in archive mode" % archive, run.log)
                os.remove(self.shell.log_path)
        self.assertNothingBesideProgram()

    def test_unusable_paths_end_the_start_with_a_reason(self):
        root = self.shell.root
        empty = os.path.join(root, "empty-folder")
        os.makedirs(empty)
        text = os.path.join(root, "notes.txt")
        with open(text, "w") as f:
            f.write("not a course")
        no_start = os.path.join(root, "other.zip")
        import zipfile
        with zipfile.ZipFile(no_start, "w") as z:
            z.writestr("wrapper/index.html", "<p>misplaced</p>")
        cases = [
            (os.path.join(root, "missing"), "not found"),
            (empty, "the folder has no wrapper/wrapper/index.html or imsmanifest.xml"),
            (text, "neither a course folder nor a zip or zidozi archive"),
            (no_start, "the archive has no wrapper/wrapper/index.html or imsmanifest.xml"),
            ("", "no course folder or archive given"),
        ]
        # No message box to close without a display.
        self.shell.extra_env["QT_QPA_PLATFORM"] = "offscreen"
        for path, reason in cases:
            with self.subTest(reason=reason):
                run = self.shell.run(args=("--disable-web-security", "--course=" + path), timeout=60)
                line = "Daveri cannot run the course '%s': %s." % (path, reason)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(line, run.stderr)
                self.assertIn("[fatal] default: " + line, run.log)


if __name__ == "__main__":
    unittest.main()
