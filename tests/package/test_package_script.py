# SPDX-License-Identifier: Apache-2.0
"""scripts/package.sh packs each course into a build folder of its own,
named after the package, so that packing one course keeps the others'
packages; a package name that could leave the output folder is refused
before anything is deleted."""

import os
import subprocess
import tempfile
import unittest

from package_support import SOURCE_DIR

SCRIPT = os.path.join(SOURCE_DIR, "scripts", "package.sh")


class PackageScriptTest(unittest.TestCase):

    def build_dir(self, *options, env=None):
        return subprocess.run(["bash", SCRIPT, "--print-build-dir"] + list(options), capture_output=True,
                              text=True, env=env)

    def test_one_folder_per_package_name(self):
        root = os.path.join(SOURCE_DIR, "build", "package")
        cases = [
            ((), "daveri"),
            (("-DDAVERI_PACKAGE_NAME=birds-101",), "birds-101"),
            (("-DDAVERI_PACKAGE_NAME:STRING=algebra-1", "-DDAVERI_PRODUCT_NAME=Algebra 1"), "algebra-1"),
            (("-D", "DAVERI_PACKAGE_NAME=geo.x+2"), "geo.x+2"),
            (("-DDAVERI_PACKAGE_NAME=first", "-DDAVERI_PACKAGE_NAME=second"), "second"),
        ]
        for options, name in cases:
            with self.subTest(options=options):
                result = self.build_dir(*options)
                self.assertEqual((result.returncode, result.stdout), (0, os.path.join(root, name) + "\n"),
                                 result.stderr)

    def test_output_root_from_the_environment(self):
        with tempfile.TemporaryDirectory() as parent:
            result = self.build_dir("-DDAVERI_PACKAGE_NAME=birds-101",
                                    env=dict(os.environ, DAVERI_PACKAGE_BUILD_DIR=parent))
            self.assertEqual(result.stdout, os.path.join(parent, "birds-101") + "\n")

    def test_names_that_leave_the_folder_are_refused(self):
        with tempfile.TemporaryDirectory() as parent:
            keep = os.path.join(parent, "keep.deb")
            open(keep, "w").close()
            env = dict(os.environ, DAVERI_PACKAGE_BUILD_DIR=os.path.join(parent, "out"))
            for name in ("..", "../..", "a/../..", "x", "", "Birds", "-rf"):
                with self.subTest(name=name):
                    # A real run: it must stop before it deletes or builds anything.
                    result = subprocess.run(["bash", SCRIPT, "-DDAVERI_PACKAGE_NAME=" + name],
                                            capture_output=True, text=True, env=env)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn("DAVERI_PACKAGE_NAME '%s'" % name, result.stderr)
                    self.assertTrue(os.path.exists(keep))
                    self.assertFalse(os.path.exists(os.path.join(parent, "out")))


if __name__ == "__main__":
    unittest.main()
