# SPDX-License-Identifier: Apache-2.0
"""A real SCORM 2004 package nobody on the project wrote: "Golf Explained -
Run-time Basic Calls" (../shared/fixtures/scorm/basic-calls-2004.zip, CC BY
3.0, see the README beside it), unchanged. Its SCO finds the run-time API
with the discovery code published with the standard and keeps it in a global
of its own named `API` (`var API = null;`, then the 2004 API it finds is
assigned to it). Driven as a learner would: open it, page through with its
own buttons, leave, come back where it was left (its own "resume?" question
answered yes), take its quiz, finish, and read what --progress reports:
completion, success, score and time."""

import os
import sys
import time
import unittest

from harness import ShellTestCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "scorm"))
from player_driver import DevToolsError, Player, progress_json  # noqa: E402

GOLF = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared",
                                     "fixtures", "scorm", "basic-calls-2004.zip"))

LAUNCH = "document.getElementById('content').contentWindow"
PAGE = LAUNCH + ".document.getElementById('contentFrame').contentWindow"


class GolfTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        # The shared fixtures sit beside the checkout, in CI too: a missing
        # file is a fault of the set-up, not a reason to pass.
        self.assertTrue(os.path.isfile(GOLF), GOLF + " is missing (the shared fixtures sit beside the checkout)")

    def play(self):
        player = Player(self.shell, GOLF)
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

    def test_learner_pages_through_resumes_and_passes(self):
        # First visit: the SCO finds the player's API through its own global
        # and starts at its first page; each page is bookmarked.
        p = self.play()
        p.wait_log("SCORM player: showing item 'item_1'")
        self.wait_page(p, "Playing/Playing.html")
        found = p.page.evaluate("(function () { var w = %s; return w.API === window.API_1484_11 && !!w.API; })()"
                                % LAUNCH)
        self.assertTrue(found, "the SCO's own `API` is not the player's 2004 API")
        self.assertEqual(p.title(), "Golf Explained - Run-time Basic Calls - Golf Explained")
        self.assertEqual(p.toc(), {"item_1": "incomplete"})
        self.assertFalse(p.page.evaluate("document.getElementById('toc').hidden === false"),
                         "one item needs no table of contents")
        for name in ("Playing/Par.html", "Playing/Scoring.html", "Playing/OtherScoring.html",
                     "Playing/RulesOfGolf.html", "Etiquette/Course.html"):
            self.next_page(p)
            self.wait_page(p, name)
            time.sleep(0.5)     # reading
        self.assertNotIn("confirm", [kind for kind, _text in p.page.dialogs], "no question on a first visit")
        self.assertNotIn("alert", [kind for kind, _text in p.page.dialogs], p.page.dialogs)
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

    def test_own_exit_with_save_resumes_there(self):
        # The SCO's own Exit asks "save your progress?"; yes sets "suspend"
        # and asks for suspendAll: the program closes and the next start
        # resumes on the same page.
        p = self.play()
        self.wait_page(p, "Playing/Playing.html")
        for name in ("Playing/Par.html", "Playing/Scoring.html"):
            self.next_page(p)
            self.wait_page(p, name)
        p.page.evaluate("setTimeout(() => %s.document.getElementById('butExit').click()), true" % LAUNCH)
        # The question is answered (yes) as it opens, while the page's
        # events are read; the program then ends by itself.
        deadline = time.time() + 60
        while p.proc.poll() is None and time.time() < deadline:
            try:
                p.page.pump(0.2)
            except DevToolsError:
                break       # the program has gone, and its connection with it
        self.assertEqual(p.wait_end(), 0)
        questions = [text for kind, text in p.page.dialogs if kind == "confirm"]
        self.assertEqual(len(questions), 1, p.page.dialogs)
        self.assertIn("save your progress", questions[0])
        self.assertEqual(p.problems(), [])

        p = self.play()
        self.wait_page(p, "Playing/Scoring.html")
        self.assertIn("entry 'resume'", p.wait_log("SCORM player: showing item 'item_1'"))


if __name__ == "__main__":
    unittest.main()
