# SPDX-License-Identifier: Apache-2.0
"""A real SCORM 1.2 package nobody on the project wrote: "Golf Explained -
Run-time Basic Calls" (../shared/fixtures/scorm/basic-calls-12.zip, CC BY 3.0,
see the README beside it). Driven as a learner would: open it, page through
with its own buttons, leave, come back where it was left (its own "resume?"
question answered yes), take its quiz, finish, and read what --progress
reports: completion, success, score and time."""

import os
import sys
import time
import unittest

from harness import ShellTestCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "scorm"))
from player_driver import Player, progress_json  # noqa: E402

GOLF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "fixtures", "scorm",
                    "basic-calls-12.zip")

LAUNCH = "document.getElementById('content').contentWindow"
PAGE = LAUNCH + ".document.getElementById('contentFrame').contentWindow"


@unittest.skipUnless(os.path.isfile(GOLF), "../shared/fixtures/scorm/basic-calls-12.zip is not there "
                                           "(the shared fixtures sit beside the checkout)")
class GolfTest(ShellTestCase):

    def play(self):
        player = Player(self.shell, os.path.abspath(GOLF))
        self.addCleanup(lambda: player.kill() if player.proc.poll() is None else player.close())
        return player

    def shown_page(self, p):
        """The content page the SCO shows in its own frame, e.g. Playing/Par.html."""
        return p.page.evaluate("(function () { try { return %s.location.pathname.replace(/^\\//, ''); }"
                               " catch (e) { return null; } })()" % PAGE)

    def wait_page(self, p, name):
        p.wait_until(lambda: self.shown_page(p) == name, "the SCO to show " + name)

    def next_page(self, p):
        p.page.evaluate("setTimeout(() => %s.document.getElementById('butNext').click()), true" % LAUNCH)

    def assert_reaches_the_players_api(self, p):
        """This copy's shared/scormfunctions.js declares a global API object
        of its own (a stand-in for running without an LMS), which the SCO
        would find in its own window before any LMS's. The shell gives every
        frame below the player the player's API first, so the stand-in's
        assignment does not take and the SCO reports to the player."""
        same = p.page.evaluate("(function () { var w = %s; return !!w.API && w.API === window.API; })()" % LAUNCH)
        self.assertTrue(same, "the SCO's window does not lead to the player's API")

    def test_learner_pages_through_resumes_and_passes(self):
        # First visit: the SCO starts at its first page and bookmarks each page.
        p = self.play()
        p.wait_log("SCORM player: showing item 'item_1'")
        self.wait_page(p, "Playing/Playing.html")
        self.assertEqual(p.title(), "Golf Explained - Run-time Basic Calls - Golf Explained")
        self.assert_reaches_the_players_api(p)
        self.assertEqual(p.toc(), {"item_1": "incomplete"})
        for name in ("Playing/Par.html", "Playing/Scoring.html", "Playing/OtherScoring.html",
                     "Playing/RulesOfGolf.html", "Etiquette/Course.html"):
            self.next_page(p)
            self.wait_page(p, name)
            time.sleep(0.5)     # reading
        self.assertNotIn("confirm", [kind for kind, _text in p.page.dialogs], "no question on a first visit")
        p.click("exit")
        self.assertEqual(p.wait_end(), 0)
        self.assertEqual(p.problems(), [])
        _report, items = progress_json(self, self.shell, GOLF)
        golf = items["item_1"]
        self.assertEqual((golf["completion"], golf["success"], golf["location"]), ("incomplete", "unknown", "5"))
        self.assertGreaterEqual(golf["totalSeconds"], 1)
        first_time = golf["totalSeconds"]

        # Second visit: the SCO asks whether to resume; yes brings back the
        # page it was left on. Then on to its quiz.
        p = self.play()
        self.wait_page(p, "Etiquette/Course.html")
        questions = [text for kind, text in p.page.dialogs if kind == "confirm"]
        self.assertEqual(len(questions), 1, p.page.dialogs)
        self.assertIn("resume", questions[0])
        for _ in range(9):
            self.next_page(p)
        self.wait_page(p, "shared/assessmenttemplate.html")
        time.sleep(2)           # thinking
        # The learner knows every answer but the first one.
        answered = p.page.evaluate(r"""(function () {
            var doc = %s.document;
            var questions = doc.querySelectorAll('#frmTest .question');
            Array.prototype.forEach.call(questions, function (q, n) {
                var right = q.querySelector('.correctAnswer input');
                if (right.type === 'text') {
                    right.value = /\((\d+)\)/.exec(right.parentNode.textContent)[1];
                } else if (n === 0) {
                    q.querySelector('.answer input').checked = true;
                } else {
                    right.checked = true;
                }
            });
            setTimeout(function () { doc.querySelector('#frmTest input[type=button]').click(); });
            return questions.length;
        })()""" % PAGE)
        expected = round((answered - 1) * 100 / answered)
        shown = p.wait_until(lambda: p.page.evaluate(
            "(function () { var h = %s.document.querySelector('#test h3'); return h && h.textContent; })()" % PAGE),
            "the quiz result")
        self.assertEqual(shown, "Score: %d" % expected)
        p.click("exit")
        self.assertEqual(p.wait_end(), 0)
        self.assertEqual(p.problems(), [])

        report, items = progress_json(self, self.shell, GOLF)
        golf = items["item_1"]
        self.assertEqual((golf["completion"], golf["success"]), ("completed", "passed"))
        self.assertEqual((golf["score"]["raw"], golf["score"]["min"], golf["score"]["max"]), (expected, 0, 100))
        self.assertEqual(golf["location"], "14")
        self.assertGreater(golf["totalSeconds"], first_time, "the second session's time is added")
        self.assertRegex(golf["totalTime"], r"^P")
        self.assertEqual(report["course"]["completion"], "completed")


if __name__ == "__main__":
    unittest.main()
