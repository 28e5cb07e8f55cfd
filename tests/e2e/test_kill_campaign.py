# SPDX-License-Identifier: Apache-2.0
"""Kill -9 in every writer, short: kill_campaign.py with 10 trials per
writer (archiveUnzip, downloadFile, the zip writers, fsItemsCopy,
saveDBItems). Nothing may be lost: no half-written file under a final name,
no unreadable archive, no batch stored in part and no acknowledged batch
missing. DAVERI_KILL_TRIALS and DAVERI_KILL_SEED change the trials and the
seed; kill_campaign.py runs the long campaign."""

import io
import os
import unittest

import kill_campaign

TRIALS = int(os.environ.get("DAVERI_KILL_TRIALS", "10"))
SEED = int(os.environ.get("DAVERI_KILL_SEED", "20261213"))


class KillCampaignTest(unittest.TestCase):

    def test_every_writer(self):
        out = io.StringIO()
        totals = kill_campaign.run_campaign(kill_campaign.WRITERS, TRIALS, SEED, out=out)
        report = out.getvalue()
        print(report[report.index("\nwriter "):])
        for name, total in totals.items():
            with self.subTest(name):
                self.assertEqual(total["trials"], TRIALS)
                self.assertEqual(total["not_started"], 0, report)
                self.assertEqual(total["lost"], 0, report)
                # Kills between two commands check nothing of a writer.
                self.assertGreater(total["in_flight"], TRIALS // 2, report)
        self.assertGreater(totals["saveDBItems"]["acked"], 0)


if __name__ == "__main__":
    unittest.main()
