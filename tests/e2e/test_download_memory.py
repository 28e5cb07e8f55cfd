# SPDX-License-Identifier: Apache-2.0
"""A gzip-encoded download of 64 MiB is written as it arrives: the program's
resident memory stays within 50 MB of its idle level, and the file holds
the body as sent. download_memory.py measures the 1 GiB case."""

import unittest

import download_memory


class DownloadMemoryTest(unittest.TestCase):

    def test_gzip_body_is_streamed_to_the_file(self):
        for pattern in (False, True):
            with self.subTest(pattern=pattern):
                ok, why, idle, peak, seconds, got = download_memory.measure(64, pattern, timeout=600)
                self.assertTrue(ok, why)
                self.assertLess(peak - idle, 50.0, "peak %.1f MB over an idle %.1f MB" % (peak, idle))


if __name__ == "__main__":
    unittest.main()
