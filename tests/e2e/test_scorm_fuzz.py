# SPDX-License-Identifier: Apache-2.0
"""Random sequences from a hostile SCO against the SCORM player, in the real
program: the shell never crashes, its window stays responsive, Exit still
closes it, and the progress store stays sound (integrity check, and a marker
another learner stored before the round is still reported). Two short
rounds with fixed seeds here, one per SCORM version; scorm_fuzz.py runs the
long campaign with fresh seeds. DAVERI_SCORM_FUZZ_SEED picks the seed of the
first round (the second takes the next one), DAVERI_SCORM_FUZZ_SECONDS their
length."""

import os
import sqlite3
import tempfile
import unittest

import scorm_fuzz

SECONDS = int(os.environ.get("DAVERI_SCORM_FUZZ_SECONDS", "40"))
SEED = int(os.environ.get("DAVERI_SCORM_FUZZ_SEED", "20261214"))


class ScormFuzzTest(unittest.TestCase):

    def test_rounds(self):
        campaign = scorm_fuzz.Campaign(sample_every=10, quiet_samples=True)
        self.addCleanup(campaign.close)
        # One store for both rounds: the first round's marker must survive
        # the second round too.
        for seed, version, archive in ((SEED, "2004", True), (SEED + 1, "1.2", False)):
            with self.subTest(version=version, seed=seed):
                r = campaign.run_round(seed, SECONDS, version, archive)
                print("seed %d SCORM %s: %s" % (seed, version, r.summary()))
                self.assertTrue(r.ok, "seed %d SCORM %s: %s" % (seed, version, r.why()))
                self.assertGreater(r.calls, 200, "the SCO made too few calls to mean anything")

    def test_store_check_sees_damage(self):
        # The store check itself: a sound file passes, a file with a damaged
        # page, a file that is no database and a file moved aside beside the
        # store do not.
        folder = tempfile.mkdtemp(prefix="scorm-fuzz-store-")
        path = os.path.join(folder, "progress")
        db = sqlite3.connect(path)
        db.execute("CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT)")
        db.executemany("INSERT INTO t VALUES (?, ?)", [("k%d" % i, "v" * 500) for i in range(200)])
        db.commit()
        db.close()
        self.assertEqual(scorm_fuzz.store_integrity(path), "ok")
        with open(path, "rb") as f:
            sound = f.read()
        page = 4096
        cases = [
            ("damaged index page", sound[:page * 2] + b"\xff" * 64 + sound[page * 2 + 64:], None),
            ("not a database", b"x" * len(sound), None),
            ("moved aside", sound, "progress.damaged-1"),
        ]
        for name, content, beside in cases:
            with self.subTest(name):
                with open(path, "wb") as f:
                    f.write(content)
                if beside:
                    open(os.path.join(folder, beside), "wb").close()
                self.assertNotEqual(scorm_fuzz.store_integrity(path), "ok")
                if beside:
                    os.remove(os.path.join(folder, beside))


if __name__ == "__main__":
    unittest.main()
