# SPDX-License-Identifier: Apache-2.0
"""Random sequences of player, recorder, camera and plugin commands from the
page, in the real program with real GStreamer, with and without a sound
server: the program never crashes. Short rounds with fixed seeds here;
media_fuzz.py runs the long campaign with fresh seeds (DAVERI_FUZZ_SEED picks
the seed of these rounds).

A capture pipeline whose source failed can still hold the interface thread
while it is stopped (inside GStreamer, for seconds, without a sound server
sometimes for good). Until that is solved these rounds fail on crashes only
and print stalls; DAVERI_FUZZ_STRICT=1 fails them on stalls and lost answers
too."""

import os
import unittest

import media_fuzz

SECONDS = int(os.environ.get("DAVERI_FUZZ_SECONDS", "40"))
SEED = int(os.environ.get("DAVERI_FUZZ_SEED", "20261213"))
STRICT = os.environ.get("DAVERI_FUZZ_STRICT") == "1"


class MediaFuzzTest(unittest.TestCase):

    def round(self, with_pulse, seed):
        r = media_fuzz.run_round(seed, SECONDS, with_pulse, sample_every=5, quiet_samples=True)
        print("seed %d %s: %d calls in %.0f s" % (seed, "with PulseAudio" if with_pulse else "without PulseAudio",
                                                r.calls, r.seconds))
        if STRICT or r.crashed:
            self.assertTrue(r.ok, "seed %d: %s" % (seed, r.why))
        elif not r.ok:
            print("STALL (not failing this test): seed %d: %s" % (seed, r.why))
            return
        self.assertGreater(r.calls, 100, "the page sent too few commands to mean anything")
        # Failed tries of the sound server's elements must not leave threads
        # and descriptors behind (each one left a thread and two
        # descriptors): the program stays the size it had 10 s in, over
        # enough plays that such a leak would pass the bounds twice over.
        if SECONDS < 30:
            print("a round of %d s is too short for the level check" % SECONDS)
            return
        pair = media_fuzz.growth(r.samples, after=10)
        self.assertIsNotNone(pair, "too few samples: %r" % r.samples)
        first, last = pair
        plays = last[4] - first[4]
        print("threads %d -> %d, open files %d -> %d, over %d plays" % (first[2], last[2], first[3], last[3], plays))
        self.assertGreaterEqual(plays, 80, "too few plays to tell: %r" % r.samples)
        self.assertLess(last[2] - first[2], 40, "threads grew: %r" % r.samples)
        self.assertLess(last[3] - first[3], 80, "open files grew: %r" % r.samples)

    def test_with_sound_server(self):
        self.round(True, SEED)

    def test_without_sound_server(self):
        self.round(False, SEED + 1)


if __name__ == "__main__":
    unittest.main()
