# SPDX-License-Identifier: Apache-2.0
"""Audio and video at the root of a SCORM package, in the real program with
real sound output (a PulseAudio of the test's own with a null sink): the
package's page plays an MP3 through <audio>, seeks in an MP4 through
<video>, and reads both, whole and in part, through XMLHttpRequest and
fetch(). Run from a zip, an encrypted zip, a zidozi archive and a folder."""

import json
import os
import subprocess
import sys
import unittest

import audio
from harness import PACKER, ShellTestCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "scorm"))
from player_driver import Player, zip_folder  # noqa: E402

MANIFEST = """<?xml version="1.0" encoding="UTF-8"?>
<manifest identifier="org.example.narrated" version="1.0"
          xmlns="http://www.imsproject.org/xsd/imscp_rootv1p1p2"
          xmlns:adlcp="http://www.adlnet.org/xsd/adlcp_rootv1p2">
  <metadata><schema>ADL SCORM</schema><schemaversion>1.2</schemaversion></metadata>
  <organizations default="org">
    <organization identifier="org">
      <title>Narrated slides</title>
      <item identifier="slide" identifierref="res_slide"><title>Slide one</title></item>
    </organization>
  </organizations>
  <resources>
    <resource identifier="res_slide" type="webcontent" adlcp:scormtype="asset" href="index.html">
      <file href="index.html"/>
      <file href="narration.mp3"/>
      <file href="clip.mp4"/>
    </resource>
  </resources>
</manifest>
"""

# The page reports "MEDIA PASS <check>" or "MEDIA FAIL <check> <detail>"
# lines and ends with "MEDIA DONE". EXPECTED: {file: [length, byte sum]}.
PAGE = r"""<!doctype html>
<html><head><meta charset="utf-8"><title>Slide one</title></head><body>
<script>
"use strict";
var EXPECTED = %s;

function say(text) { console.warn("MEDIA " + text); }
function check(ok, name, detail) { say((ok ? "PASS " : "FAIL ") + name + (ok ? "" : " " + JSON.stringify(detail))); }
function sum(bytes) { var s = 0; for (var i = 0; i < bytes.length; i++) s = (s + bytes[i]) >>> 0; return s; }

// Resolves with the name of the first of `names` the element fires, or
// "timeout" (bounded, so that a lost event fails the check, not the run).
function first(element, names, ms, ready) {
    return new Promise(function (resolve) {
        var timer = setTimeout(function () { resolve("timeout"); }, ms);
        names.forEach(function (name) {
            element.addEventListener(name, function handler() {
                if (ready && !ready(name))
                    return;
                clearTimeout(timer);
                resolve(name);
            });
        });
    });
}

function xhr(url, range) {
    return new Promise(function (resolve) {
        var request = new XMLHttpRequest();
        request.open("GET", url);
        request.responseType = "arraybuffer";
        if (range)
            request.setRequestHeader("Range", range);
        request.onload = function () { resolve(new Uint8Array(request.response || new ArrayBuffer(0))); };
        request.onerror = function () { resolve(null); };
        request.send();
    });
}

(async function () {
    try {
        var sound = document.createElement("audio");
        document.body.appendChild(sound);
        var loaded = first(sound, ["loadedmetadata", "error"], 30000);
        sound.src = "narration.mp3";
        var outcome = await loaded;
        check(outcome === "loadedmetadata", "audio loads", [outcome, sound.error && sound.error.code]);
        if (outcome === "loadedmetadata") {
            check(Math.abs(sound.duration - 3) < 0.3, "audio duration", sound.duration);
            var played = first(sound, ["timeupdate", "ended", "error"], 30000,
                               function (name) { return name !== "timeupdate" || sound.currentTime > 0.2; });
            var start = sound.play().then(function () { return "playing"; }, function (e) { return String(e); });
            var began = await start;
            check(began === "playing", "audio starts", began);
            outcome = await played;
            check(outcome === "timeupdate" || outcome === "ended", "audio plays", [outcome, sound.currentTime]);
            sound.pause();
        }

        var video = document.createElement("video");
        video.preload = "auto";
        document.body.appendChild(video);
        loaded = first(video, ["loadedmetadata", "error"], 30000);
        video.src = "clip.mp4";
        outcome = await loaded;
        check(outcome === "loadedmetadata", "video loads", [outcome, video.error && video.error.code]);
        if (outcome === "loadedmetadata") {
            check(video.videoWidth === 320 && Math.abs(video.duration - 3) < 0.3, "video size and duration",
                  [video.videoWidth, video.duration]);
            var seeked = first(video, ["seeked", "error"], 30000);
            video.currentTime = 2;
            outcome = await seeked;
            check(outcome === "seeked" && Math.abs(video.currentTime - 2) < 0.1, "video seeks",
                  [outcome, video.currentTime]);
        }

        for (var name in EXPECTED) {
            var length = EXPECTED[name][0], total = EXPECTED[name][1];
            var whole = await xhr(name);
            check(whole && whole.length === length && sum(whole) === total, "XHR reads " + name,
                  whole && [whole.length, sum(whole)]);
            var part = await xhr(name, "bytes=1000-1999");
            var expectedPart = whole ? sum(whole.subarray(1000, 2000)) : -1;
            check(part && part.length === 1000 && sum(part) === expectedPart, "XHR reads a range of " + name,
                  part && [part.length, sum(part), expectedPart]);
            var response = await fetch(name);
            var fetched = new Uint8Array(await response.arrayBuffer());
            check(response.ok && fetched.length === length && sum(fetched) === total, "fetch() reads " + name,
                  [response.status, fetched.length, sum(fetched)]);
        }
    } catch (e) {
        check(false, "page", String(e && e.stack || e));
    }
    say("DONE");
})();
</script></body></html>
"""

CHECKS = ["audio loads", "audio duration", "audio starts", "audio plays", "video loads", "video size and duration",
          "video seeks"] + ["%s %s" % (what, name) for name in ("narration.mp3", "clip.mp4")
                            for what in ("XHR reads", "XHR reads a range of", "fetch() reads")]


def byte_sum(path):
    with open(path, "rb") as f:
        data = f.read()
    return [len(data), sum(data) & 0xFFFFFFFF]


class ScormMediaTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        self.pulse = audio.PulseAudio(self.shell.runtime_dir, self.shell.home).start()

    def tearDown(self):
        self.pulse.stop()
        super().tearDown()

    def make_package(self):
        folder = os.path.join(self.shell.root, "narrated")
        os.makedirs(folder)
        audio.make_mp3(os.path.join(folder, "narration.mp3"), 3.0)
        audio.make_mp4(os.path.join(folder, "clip.mp4"), 3.0)
        expected = {name: byte_sum(os.path.join(folder, name)) for name in ("narration.mp3", "clip.mp4")}
        with open(os.path.join(folder, "imsmanifest.xml"), "w", encoding="utf-8") as f:
            f.write(MANIFEST)
        with open(os.path.join(folder, "index.html"), "w", encoding="utf-8") as f:
            f.write(PAGE % json.dumps(expected))
        return folder

    def test_media_at_the_package_root(self):
        folder = self.make_package()

        def packed(fmt):
            archive = os.path.join(self.shell.root, "narrated." + fmt)
            subprocess.run([PACKER, "--format", fmt, folder, archive], check=True, stdout=subprocess.DEVNULL)
            return archive

        cases = [
            ("zip", lambda: zip_folder(folder, folder + ".zip")),
            ("encrypted zip", lambda: packed("zip")),
            ("zidozi", lambda: packed("zidozi")),
            ("folder", lambda: folder),
        ]
        for kind, make in cases:
            with self.subTest(kind):
                player = Player(self.shell, make())
                try:
                    player.wait_log("MEDIA DONE", timeout=120)
                    lines = [line[len("MEDIA "):] for line in player.js_lines() if line.startswith("MEDIA ")]
                    passed = sorted(line[5:] for line in lines if line.startswith("PASS "))
                    failures = [line for line in lines if line.startswith("FAIL ")]
                    self.assertEqual(failures, [], "\n".join(player.log().split("\r\n")[-40:]))
                    self.assertEqual(passed, sorted(CHECKS))
                    player.click("exit")
                    self.assertEqual(player.wait_end(), 0)
                    self.assertEqual(player.problems(), [], "problems in the log")
                finally:
                    if player.proc.poll() is None:
                        player.kill()
                    else:
                        player.close()


if __name__ == "__main__":
    unittest.main()
