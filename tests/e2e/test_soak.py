# SPDX-License-Identifier: Apache-2.0
"""A short version of the long session in soak.py: tens of thousands of
mixed commands with reloads, every one answered with one of its documented
events, values read back as written, and the program still running at the
end."""

import unittest

import soak


class SoakTest(unittest.TestCase):

    def test_mixed_commands_with_reloads(self):
        ok, why, rows = soak.run_soak(calls=20000, every=5000, reload_every=10000, seed=7, timeout=600)
        self.assertTrue(ok, why)
        self.assertEqual([r[0] for r in rows], [0, 5000, 10000, 15000, 20000])


if __name__ == "__main__":
    unittest.main()
