# SPDX-License-Identifier: Apache-2.0
"""SCORM packages in the real program: the player's table of contents and
statuses, navigation (SCORM 1.2 flow and choice; SCORM 2004 sequencing with
flow, no choice and a precondition that skips a satisfied lesson), resume
after a restart, the --progress report, and a kill -9 right after a Commit
answered "true" losing nothing. Our own packages from tests/e2e/scorm/,
driven over the remote debugging port as a learner would."""

import csv
import io
import os
import signal
import sys
import unittest

from harness import ShellTestCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "scorm"))
from player_driver import FIND_SCO, Player, make_package, progress, progress_json, zip_folder  # noqa: E402

NOT, INCOMPLETE, COMPLETED, PASSED, FAILED = "not attempted", "incomplete", "completed", "passed", "failed"


class ScormTestCase(ShellTestCase):

    def package(self, name, archive=True):
        folder = make_package(name, os.path.join(self.shell.root, name))
        return zip_folder(folder, folder + ".zip") if archive else folder

    def play(self, course):
        player = Player(self.shell, course)
        self.addCleanup(lambda: player.kill() if player.proc.poll() is None else player.close())
        return player

    def assertToc(self, player, expected, why=""):
        """The table of contents reaches these statuses (they follow the
        store a moment after each launch and commit)."""
        try:
            player.wait_until(lambda: player.toc() == expected, "statuses", timeout=15)
        except AssertionError:
            pass
        self.assertEqual(player.toc(), expected, why)

    def assertClean(self, player):
        self.assertEqual(player.problems(), [], "problems in the log")


class Scorm12Test(ScormTestCase):

    def test_flow_choice_resume_and_progress(self):
        course = self.package("twelve")

        # First run: both SCOs, ended with the player's Exit.
        p = self.play(course)
        line = p.wait_log("SCO bowline: Initialize -> true")
        # First launch: ab-initio; the learner, launch data and mastery score
        # from the manifest; the item's parameters reach the page.
        for part in ("entry=ab-initio ", "location= ", "suspend_data= ", "launch_data=rope=blue ", "mastery=80 ",
                     "query=?part=1"):
            self.assertIn(part, line)
        self.assertNotIn("learner_id= ", line)
        self.assertToc(p, {"unit1": INCOMPLETE, "bowline": INCOMPLETE, "hitch": NOT},
                         "the hidden answer key is left out")
        self.assertEqual(p.current(), "bowline")
        self.assertEqual(p.title(), "Knots for sailors - The bowline")
        p.wait_until(lambda: p.window_title("Knots for sailors - The bowline") in
                     [t for t, _w, _h in self.shell.x_windows()],
                     "the window title")
        self.assertEqual(p.buttons(), {"previous": False, "next": True, "exit": True})
        self.assertEqual(sorted(p.choosable()), ["bowline", "hitch"])

        p.sco("page")
        p.sco("page")
        p.sco("commit")
        p.wait_log("SCO bowline: Commit -> true")
        p.sco("pass")
        p.click("next")
        # The SCO ends its session as its page goes, then the next one starts
        # two wrapper frames further down and still finds the API.
        p.wait_log("SCO bowline: Terminate -> true")
        line = p.wait_log("SCO hitch: Initialize -> true")
        self.assertIn("entry=ab-initio ", line)
        self.assertToc(p, {"unit1": INCOMPLETE, "bowline": PASSED, "hitch": INCOMPLETE})
        self.assertEqual(p.title(), "Knots for sailors - The clove hitch")
        self.assertEqual(p.buttons(), {"previous": True, "next": True, "exit": True}, "the hidden key comes next")
        p.sco("page")
        p.click("exit")
        self.assertEqual(p.wait_end(), 0)
        self.assertIn("SCO hitch: Terminate -> true", p.log())
        self.assertClean(p)

        report, items = progress_json(self, self.shell, course)
        self.assertEqual(report["course"]["title"], "Knots for sailors")
        self.assertEqual([i["identifier"] for i in report["items"]], ["bowline", "hitch", "key"])
        bowline, hitch = items["bowline"], items["hitch"]
        self.assertEqual((bowline["completion"], bowline["success"]), (COMPLETED, PASSED))
        self.assertEqual(bowline["score"]["raw"], 90)
        self.assertEqual((bowline["score"]["min"], bowline["score"]["max"]), (0, 100))
        self.assertEqual((bowline["location"], bowline["attempts"]), ("page-2", 1))
        self.assertGreaterEqual(bowline["totalSeconds"], 1)
        self.assertEqual((hitch["completion"], hitch["location"]), (INCOMPLETE, "page-1"))
        # The hitch never set a score: nothing is reported, though the
        # run-time library sends a maximum of its own.
        self.assertEqual(hitch["score"], {"raw": None, "min": None, "max": None, "scaled": None})
        self.assertEqual(report["course"]["status"], INCOMPLETE)
        self.assertGreaterEqual(hitch["totalSeconds"], 1)
        self.assertEqual(items["key"]["completion"], NOT)

        code, out, err = progress(self.shell, course, "csv")
        self.assertEqual(code, 0, err)
        rows = list(csv.DictReader(io.StringIO(out)))
        self.assertEqual([(r["type"], r["identifier"]) for r in rows],
                         [("course", rows[0]["identifier"]), ("item", "bowline"), ("item", "hitch"), ("item", "key")])
        self.assertEqual((rows[1]["success"], rows[1]["scoreRaw"], rows[2]["location"]), (PASSED, "90", "page-1"))

        # Second run: resumes the suspended SCO where it was left.
        p = self.play(course)
        line = p.wait_log("SCO hitch: Initialize -> true")
        self.assertIn("entry=resume location=page-1 suspend_data=pages=1 ", line)
        self.assertToc(p, {"unit1": INCOMPLETE, "bowline": PASSED, "hitch": INCOMPLETE})
        # Free choice: back to the first SCO, whose data SCORM 1.2 keeps.
        p.choose("bowline")
        line = p.wait_log("SCO bowline: Initialize -> true")
        self.assertIn("entry= location=page-2 suspend_data=pages=2 ", line)
        self.assertEqual(p.current(), "bowline")
        p.click("next")
        p.wait_log("SCO hitch: Initialize -> true", count=2)
        p.click("next")
        p.wait_log("ASSET key shown")
        p.wait_until(lambda: p.buttons() == {"previous": True, "next": False, "exit": True}, "the end of the flow")
        p.wait_until(lambda: p.toc()["unit1"] == INCOMPLETE and p.title() == "Knots for sailors - Answer key",
                     "the hidden asset shown")
        # Closing the window suspends like Exit.
        p.close_window()
        self.assertEqual(p.wait_end(), 0)
        self.assertClean(p)
        _report, items = progress_json(self, self.shell, course)
        self.assertEqual(items["key"]["completion"], COMPLETED, "an asset counts as completed once shown")
        self.assertEqual(items["bowline"]["attempts"], 1)
        self.assertEqual(items["hitch"]["completion"], INCOMPLETE)


class Scorm2004Test(ScormTestCase):

    def test_passed_pretest_skips_the_lesson_and_resumes(self):
        course = self.package("sequenced")
        p = self.play(course)
        line = p.wait_log("SCO pretest: Initialize -> true")
        self.assertIn("entry=ab-initio ", line)
        self.assertIn("launch_data=form=A ", line)
        self.assertIn("valid: continue=true previous=false choice posttest=false", line)
        self.assertToc(p, {"pretest": INCOMPLETE, "lesson": NOT, "posttest": NOT, "summary": NOT})
        # Flow but no choice.
        self.assertEqual(p.choosable(), [])
        self.assertEqual(p.buttons(), {"previous": False, "next": True, "exit": True})
        p.sco("pass")
        p.sco("continue")       # the SCO's own navigation request
        line = p.wait_log("SCO posttest: Initialize -> true")
        self.assertIn("valid: continue=true previous=true", line)
        self.assertNotIn("SCO lesson:", p.log())
        self.assertToc(p, {"pretest": PASSED, "lesson": NOT, "posttest": INCOMPLETE, "summary": NOT})
        self.assertEqual(p.title(), "Knots, tested - Posttest")
        self.assertEqual(p.buttons(), {"previous": True, "next": True, "exit": True})
        p.sco("page")
        p.sco("commit")
        p.wait_log("SCO posttest: Commit -> true")
        p.click("exit")
        self.assertEqual(p.wait_end(), 0)
        self.assertClean(p)

        _report, items = progress_json(self, self.shell, course)
        self.assertEqual((items["pretest"]["success"], items["pretest"]["score"]["scaled"]), (PASSED, 0.9))
        self.assertEqual(items["lesson"]["attempts"], 0)
        self.assertEqual((items["posttest"]["completion"], items["posttest"]["location"]), (INCOMPLETE, "page-1"))

        # Restart: the suspended posttest comes back with its data.
        p = self.play(course)
        line = p.wait_log("SCO posttest: Initialize -> true")
        self.assertIn("entry=resume location=page-1 suspend_data=pages=1 ", line)
        self.assertToc(p, {"pretest": PASSED, "lesson": NOT, "posttest": INCOMPLETE, "summary": NOT})
        p.sco("pass")
        p.click("next")         # the player's navigation this time
        p.wait_log("ASSET summary shown")
        self.assertToc(p, {"pretest": PASSED, "lesson": NOT, "posttest": PASSED, "summary": COMPLETED})
        p.click("next")
        p.wait_until(lambda: "end of this course" in p.notice(), "the end of the course")
        p.click("exit")
        self.assertEqual(p.wait_end(), 0)
        self.assertClean(p)
        report, items = progress_json(self, self.shell, course)
        self.assertEqual(items["posttest"]["success"], PASSED)
        self.assertEqual(items["posttest"]["attempts"], 1, "a resumed attempt is the same attempt")
        self.assertEqual(items["summary"]["completion"], COMPLETED)

    def test_failed_pretest_leads_to_the_lesson(self):
        course = self.package("sequenced", archive=False)   # a folder this time
        p = self.play(course)
        p.wait_log("SCO pretest: Initialize -> true")
        p.sco("fail")
        p.click("next")
        line = p.wait_log("SCO lesson: Initialize -> true")
        self.assertIn("launch_data= ", line, "the pretest's launch data stays with the pretest")
        self.assertIn("query=?chapter=2", line)
        p.wait_until(lambda: p.toc()["pretest"] == FAILED, "the failed pretest")
        # The player's Previous goes back to the pretest: a new attempt.
        p.click("previous")
        line = p.wait_log("SCO pretest: Initialize -> true", count=2)
        self.assertIn("entry=ab-initio ", line)
        p.sco("fail")
        p.sco("continue")
        line = p.wait_log("SCO lesson: Initialize -> true", count=2)
        self.assertIn("entry=resume ", line, "the lesson was left suspended")
        p.sco("complete")
        p.sco("continue")
        p.wait_log("SCO posttest: Initialize -> true")
        p.sco("suspendAll")     # the SCO suspends the whole course: the program closes
        self.assertEqual(p.wait_end(), 0)
        self.assertClean(p)
        _report, items = progress_json(self, self.shell, course)
        self.assertEqual(items["pretest"]["attempts"], 2)
        self.assertEqual(items["lesson"]["completion"], COMPLETED)
        p = self.play(course)
        self.assertIn("entry=resume ", p.wait_log("SCO posttest: Initialize -> true"))
        p.click("exit")
        self.assertEqual(p.wait_end(), 0)


    def test_without_sequencing_the_first_item_starts_and_choice_moves(self):
        # No flow by default: the first item is chosen for the learner, then
        # the table of contents is the way on.
        course = self.package("plain2004")
        p = self.play(course)
        line = p.wait_log("SCO intro: Initialize -> true")
        self.assertIn("valid: continue=false previous=false choice posttest=true", line)
        p.wait_until(lambda: sorted(p.choosable()) == ["intro", "posttest"], "choice offered")
        self.assertEqual(p.buttons(), {"previous": False, "next": False, "exit": True})
        p.choose("posttest")
        p.wait_log("SCO posttest: Initialize -> true")
        p.sco("pass")
        p.click("exit")
        self.assertEqual(p.wait_end(), 0)
        self.assertClean(p)
        _report, items = progress_json(self, self.shell, course)
        self.assertEqual((items["intro"]["completion"], items["posttest"]["success"]), (INCOMPLETE, PASSED))
        p = self.play(course)
        self.assertIn("entry=resume ", p.wait_log("SCO posttest: Initialize -> true"))
        self.assertToc(p, {"intro": INCOMPLETE, "posttest": PASSED})
        p.click("exit")
        self.assertEqual(p.wait_end(), 0)


class ScormDurabilityTest(ScormTestCase):

    def test_kill_right_after_commit_loses_nothing(self):
        for name, sco in (("twelve", "bowline"), ("sequenced", "pretest")):
            with self.subTest(package=name):
                course = self.package(name)
                p = self.play(course)
                p.wait_log("SCO %s: Initialize -> true" % sco)
                for _ in range(3):
                    p.sco("page")
                p.sco("commit")
                p.wait_log("SCO %s: Commit -> true" % sco)
                p.kill()
                _report, items = progress_json(self, self.shell, course)
                self.assertEqual((items[sco]["location"], items[sco]["completion"]), ("page-3", INCOMPLETE))
                # The next start plays again and stores again.
                p = self.play(course)
                line = p.wait_log("SCO %s: Initialize -> true" % sco)
                if name == "twelve":
                    # SCORM 1.2 keeps an item's data across sessions.
                    self.assertIn("location=page-3 suspend_data=pages=3 ", line)
                p.sco("pass")
                p.sco("commit")
                p.wait_log("SCO %s: Commit -> true" % sco)
                p.kill()
                _report, items = progress_json(self, self.shell, course)
                self.assertEqual(items[sco]["success"], PASSED)


class ScormOneItemTest(ScormTestCase):
    """One SCO, as Storyline, Rise and iSpring export courses."""

    def hidden(self, p, element):
        return p.page.evaluate("document.getElementById(%r).hidden" % element)

    def test_no_list_no_moves_and_the_manifests_objectives(self):
        course = self.package("single2004")
        p = self.play(course)
        line = p.wait_log("SCO lesson: Initialize -> true")
        self.assertIn("entry=ab-initio ", line)
        self.assertIn(" objectives=knots.tie,knots.untie", line)
        # Nothing to choose and nowhere to move: no list, no Previous, no
        # Next (a Next would only end the course).
        self.assertEqual([self.hidden(p, e) for e in ("toc", "toc-toggle", "previous", "next", "exit")],
                         [True, True, True, True, False])
        p.sco("page")
        p.click("exit")
        self.assertEqual(p.wait_end(), 0)
        self.assertClean(p)
        # Resumed: the stored objectives come back once each.
        p = self.play(course)
        line = p.wait_log("SCO lesson: Initialize -> true")
        self.assertIn("entry=resume location=page-1 ", line)
        self.assertIn(" objectives=knots.tie,knots.untie", line)

    def test_several_items_keep_a_list_that_folds(self):
        p = self.play(self.package("plain2004"))
        p.wait_log("SCO intro: Initialize -> true")
        self.assertFalse(self.hidden(p, "toc"))
        p.click("toc-toggle")
        p.wait_until(lambda: self.hidden(p, "toc"), "the list to fold")
        p.click("toc-toggle")
        p.wait_until(lambda: not self.hidden(p, "toc"), "the list to open")

    def test_suspend_then_exit_all_keeps_the_place(self):
        # iSpring's exit: cmi.exit "suspend", then adl.nav.request exitAll.
        course = self.package("single2004")
        p = self.play(course)
        p.wait_log("SCO lesson: Initialize -> true")
        p.sco("page")
        p.sco("page")
        p.sco("exitAll")
        self.assertEqual(p.wait_end(), 0)
        self.assertClean(p)
        self.assertIn("SCO lesson: Terminate (exitAll) -> true", p.log())
        p = self.play(course)
        line = p.wait_log("SCO lesson: Initialize -> true")
        self.assertIn("entry=resume location=page-2 suspend_data=pages=2 ", line)

    def test_end_of_session_signal_keeps_the_place(self):
        # Logout sends SIGTERM: the SCO has committed nothing yet, and its
        # place must still be there at the next start.
        for name, sco, signal_number in (("single2004", "lesson", signal.SIGTERM),
                                         ("twelve", "bowline", signal.SIGHUP)):
            with self.subTest(package=name, signal=signal_number):
                course = self.package(name)
                p = self.play(course)
                p.wait_log("SCO %s: Initialize -> true" % sco)
                p.sco("page")
                p.sco("page")
                p.sco("page")
                p.wait_until(lambda: "page 3" in (p.page.evaluate(
                    "(function () { var w = %s; return w && w.document.getElementById('sco-state').textContent; })()"
                    % FIND_SCO) or ""), "the SCO's third page")
                os.kill(p.proc.pid, signal_number)
                self.assertEqual(p.wait_end(), 0)
                self.assertIn("SCORM player: leaving the course (the window closes)", p.log())
                self.assertClean(p)
                p = self.play(course)
                line = p.wait_log("SCO %s: Initialize -> true" % sco)
                self.assertIn("location=page-3 suspend_data=pages=3 ", line)
                p.kill()


class ScormProblemTest(ScormTestCase):

    def test_set_value_cannot_replace_the_apis_methods(self):
        # The run-time library would let "cmi.initialize" replace its own
        # method: every later session, and the player's Exit, then failed.
        for name, sco, api, set_value, last_error in (
                ("twelve", "bowline", "API", "LMSSetValue", "LMSGetLastError"),
                ("single2004", "lesson", "API_1484_11", "SetValue", "GetLastError")):
            with self.subTest(package=name):
                course = self.package(name)
                p = self.play(course)
                p.wait_log("SCO %s: Initialize -> true" % sco)
                p.sco("page")
                answers = p.page.evaluate(
                    "(function (a) { return ['cmi.initialize', 'cmi.__proto__.x', 'cmi.core.score.toJSON', 'cmi', 'adl']"
                    ".map(function (e) { return [a.%s(e, 'x'), a.%s()]; }); })(window.%s)"
                    % (set_value, last_error, api))
                self.assertEqual(answers, [["false", "401"]] * 5)
                p.click("exit")
                self.assertEqual(p.wait_end(), 0)
                # The library's complaints about the refused calls are expected.
                self.assertEqual([line for line in p.problems() if "js: scorm-again: " not in line], [])
                p = self.play(course)
                self.assertIn("location=page-1 ", p.wait_log("SCO %s: Initialize -> true" % sco))
                p.kill()

    def test_flash_content_is_explained(self):
        p = self.play(self.package("flash"))
        p.wait_log("SCORM player: showing item 'movie'")
        text = p.wait_until(lambda: p.notice(), "the player's message")
        self.assertIn("Adobe Flash Player", text)
        self.assertIn("The knot movie", text)
        p.click("exit")
        self.assertEqual(p.wait_end(), 0)

    def test_unplayable_manifest_shows_the_problem(self):
        folder = make_package("twelve", os.path.join(self.shell.root, "broken"))
        os.remove(os.path.join(folder, "lesson2", "index.html"))
        p = self.play(zip_folder(folder, folder + ".zip"))
        text = p.page.wait("!document.getElementById('problem').hidden && "
                           "document.getElementById('problem-text').textContent", what="the problem page")
        self.assertRegex(text, r"^imsmanifest\.xml:\d+: .*lesson2/index\.html")
        self.assertEqual(p.title(), "This course cannot be played")
        # The window closes as usual.
        p.close_window()
        self.assertEqual(p.wait_end(), 0)


if __name__ == "__main__":
    unittest.main()
