# SPDX-License-Identifier: Apache-2.0
"""Media playback driven from a page in the real program, with real sound
output: each test starts its own PulseAudio with a null sink, and the media
are made by the test (sox, espeak-ng, gst-launch-1.0)."""

import functools
import os
import threading
import unittest
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

import audio
from harness import ShellTestCase, page

# Player states and media statuses as the page sees them.
PAGE_HELPERS = r"""
var STOPPED = 0, PLAYING = 1, PAUSED = 2, END_OF_MEDIA = 7;

// Every event of the run, in order, for sequence checks.
var all = [];
shell.invokeJSCall.connect(function (n, d) { all.push([n, d]); });
function eventsOf(uuid, names) {
    return all.filter(function (e) { return e[1].uuid === uuid && (!names || names.indexOf(e[0]) >= 0); });
}

// Waits for a promise; a timeout names what was awaited.
function awaited(promise, what) {
    return promise.catch(function (e) { throw new Error(what + ": " + e.message); });
}

// Starts a playback; resolves with its uuid once it has started.
async function play(url) {
    var uuid = newUuid();
    var started = waitEvent(function (n, d) {
        return d.uuid === uuid && (n === "playMediaStarted" || n === "playMediaError");
    }, 20000);
    shell.playMedia(uuid, url);
    var first = await awaited(started, "start of " + url);
    return { uuid: uuid, first: first };
}
"""

PLAYBACK_PAGE = PAGE_HELPERS + r"""
var r;
// The four formats a course ships, each from a relative path under the
// contents directory, played to the end.
for (var name in EXPECTED) {
    var p = await play("media/" + name);
    same(p.first.name, "playMediaStarted", name + " starts");
    var done = await awaited(waitFor("playMediaDone", p.uuid, 30000), "end of " + name);
    var durations = eventsOf(p.uuid, ["mediaStatusChanged"]).filter(function (e) { return "duration" in e[1] && e[1].duration > 0; });
    var duration = durations.length ? durations[durations.length - 1][1].duration : 0;
    check(Math.abs(duration - EXPECTED[name]) <= 0.05 * EXPECTED[name], name + " duration within 5%",
          [duration, EXPECTED[name]]);
    check(eventsOf(p.uuid, ["mediaStatusChanged"]).some(function (e) { return e[1].status === END_OF_MEDIA; }),
          name + " reaches the end of the media");
    check(String(done.data.currentMedia).endsWith("/media/" + name), name + " done names the media", done.data);
}

// A network address plays too.
p = await play(HTTP_BASE + "/tone.wav");
same(p.first.name, "playMediaStarted", "http media starts");
await awaited(waitFor("playMediaDone", p.uuid, 30000), "end of the http media");


// Play, pause, play, pause, stop: one start, one end, and the page is told
// every state.
p = await play("media/long.wav");
r = await call(shell, "setMediaStatus", { state: PAUSED });
same(r.name, "setMediaStatusDone", "pause");
r = await call(shell, "setMediaStatus", { state: PLAYING });
same(r.name, "setMediaStatusDone", "play again");
r = await call(shell, "setMediaStatus", { state: PAUSED });
// A seek while paused is read back.
r = await call(shell, "setMediaStatus", { position: 1500 });
same(r.name, "setMediaStatusDone", "seek read back");
r = await call(shell, "mediaStatus");
same([r.data.position, r.data.state], [1500, PAUSED], "position after the seek");
var doneWait = waitFor("playMediaDone", p.uuid);
r = await call(shell, "setMediaStatus", { state: STOPPED });
same(r.name, "setMediaStatusDone", "stop from pause");
await awaited(doneWait, "end of the paused media");
same(eventsOf(p.uuid, ["playMediaStarted"]).length, 1, "one start for play, pause, play");
same(eventsOf(p.uuid, ["playMediaDone"]).length, 1, "one end");
same(eventsOf(p.uuid, ["mediaStatusChanged"]).filter(function (e) { return "state" in e[1]; })
         .map(function (e) { return e[1].state; }),
     [PLAYING, PAUSED, PLAYING, PAUSED, STOPPED], "a state event for each step");

// The idle player's events carry an empty uuid.
var idle = waitEvent(function (n, d) { return n === "mediaStatusChanged" && "volume" in d; });
r = await call(shell, "setMediaStatus", { volume: 40 });
same(r.name, "setMediaStatusDone", "volume");
same((await awaited(idle, "idle volume event")).data.uuid, "", "idle events carry an empty uuid");

// setMediaStatus: an empty map changes nothing; a bad state stops before
// the later keys; rates lose their fraction.
var before = (await call(shell, "mediaStatus")).data;
r = await call(shell, "setMediaStatus", {});
same(r.name, "setMediaStatusDone", "empty map");
var after = (await call(shell, "mediaStatus")).data;
function settable(s) { return [s.state, s.volume, s.isMuted, s.playbackRate, s.notifyInterval, s.position]; }
same(settable(after), settable(before), "empty map changes nothing");
r = await call(shell, "setMediaStatus", { state: 3, volume: 7, muted: true });
same([r.name, r.data.errorString], ["setMediaStatusError", "The player did not take state = 3; later keys were not applied"],
     "state 3 is an error that names the refused key");
r = await call(shell, "mediaStatus");
same([r.data.volume, r.data.isMuted], [40, false], "keys after a bad state are not applied");
r = await call(shell, "setMediaStatus", { playbackRate: 0.5 });
same([r.name, (await call(shell, "mediaStatus")).data.playbackRate], ["setMediaStatusDone", 0], "rate 0.5 gives 0");
r = await call(shell, "setMediaStatus", { playbackRate: 2.7 });
same([r.name, (await call(shell, "mediaStatus")).data.playbackRate], ["setMediaStatusDone", 2], "rate 2.7 gives 2");
// Reverse playback crashes GStreamer's audio sink, so a negative rate is
// refused, the rate stays and later keys are not applied.
r = await call(shell, "setMediaStatus", { playbackRate: -1, volume: 9 });
same([r.name, r.data.errorString], ["setMediaStatusError", "The player did not take playbackRate = -1; later keys were not applied"],
     "a negative rate is refused");
r = await call(shell, "mediaStatus");
same([r.data.playbackRate, r.data.volume], [2, 40], "a refused rate leaves rate and volume alone");
r = await call(shell, "setMediaStatus", { volume: 250 });
same([r.name, r.data.errorString], ["setMediaStatusError", "The player did not take volume = 250; later keys were not applied"],
     "volume beyond 100 is not taken over");
await call(shell, "setMediaStatus", { playbackRate: 1, volume: 100 });

// The status answer has its twelve fields.
r = await call(shell, "mediaStatus");
eq(Object.keys(r.data).sort(), ["bufferStatus", "currentMedia", "duration", "isMuted", "isSeekable", "media",
    "mediaStatus", "notifyInterval", "playbackRate", "position", "state", "uuid", "volume"], "status fields");

// Failures: a missing file and a file that is not media each give an
// error with a code and a text, and the player still plays afterwards.
for (var bad of ["media/missing.wav", "media/text.mp4"]) {
    // The player may report playing before it finds out.
    p = await play(bad);
    var failed = p.first.name === "playMediaError" ? p.first : await waitFor("playMediaError", p.uuid, 20000);
    check(failed.data.code > 0 && failed.data.errorString.length > 0, bad + " code and text", failed.data);
    check(String(failed.data.media).endsWith(bad), bad + " error names the media", failed.data);
    p = await play("media/tone.wav");
    same(p.first.name, "playMediaStarted", "plays after " + bad);
    await awaited(waitFor("playMediaDone", p.uuid, 30000), "end after " + bad);
}
"""


# Without a sound server the sound is dropped at its own pace: every playback
# still starts, reports its duration and position, and ends, again and again.
NO_SERVER_PAGE = PAGE_HELPERS + r"""
for (var round = 1; round <= 3; round++) {
    for (var name in EXPECTED) {
        var what = name + " (round " + round + ")";
        var p = await play("media/" + name);
        same(p.first.name, "playMediaStarted", what + " starts");
        await awaited(waitFor("playMediaDone", p.uuid, 30000), "end of " + what);
        var changes = eventsOf(p.uuid, ["mediaStatusChanged"]).map(function (e) { return e[1]; });
        var durations = changes.filter(function (d) { return "duration" in d && d.duration > 0; });
        var duration = durations.length ? durations[durations.length - 1].duration : 0;
        check(Math.abs(duration - EXPECTED[name]) <= 0.05 * EXPECTED[name], what + " duration within 5%",
              [duration, EXPECTED[name]]);
        // The position moves while it plays: the media are not run through
        // as fast as they decode.
        check(changes.some(function (d) { return d.position >= 500 && d.position < EXPECTED[name]; }),
              what + " reports its position while playing", changes);
        check(changes.some(function (d) { return d.status === END_OF_MEDIA; }), what + " reaches the end");
    }
}

// A pipeline description is no media address: the back end would build it
// as written (here: a file written where the page says).
for (var address of ["gst-pipeline: audiotestsrc num-buffers=10 ! wavenc ! filesink location=WRITTEN",
                     "GST-PIPELINE: audiotestsrc num-buffers=10 ! wavenc ! filesink location=WRITTEN"]) {
    var refused = await play(address);
    same([refused.first.name, refused.first.data.errorString], ["playMediaError", "Not a media address"],
         address.slice(0, 12) + " is refused");
}
"""


class QuietHandler(SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass


# What the multimedia backend itself logs when a file is missing or not media.
PLAYER_FAILURE_LINES = ("bridge.media: Media player error", "default: GStreamer; Unable to",
                        "default: Error: ", "bridge.media: setMediaStatus: reverse playback")


class MediaTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        self.pulse = audio.PulseAudio(os.path.join(self.shell.root, "runtime"), self.shell.home).start()
        self.http = None

    def tearDown(self):
        self.pulse.stop()
        if self.http is not None:
            self.http.shutdown()
            self.http.server_close()
        super().tearDown()

    def serve(self, directory):
        handler = functools.partial(QuietHandler, directory=directory)
        self.http = ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        return "http://127.0.0.1:%d" % self.http.server_address[1]

    def test_playback(self):
        media = os.path.join(self.shell.contents_dir, "media")
        os.makedirs(media)
        expected = {}
        audio.make_wav(os.path.join(media, "tone.wav"), 2.0)
        expected["tone.wav"] = 2000.0
        audio.make_speech_ogg(os.path.join(media, "speech.ogg"))
        expected["speech.ogg"] = audio.duration_ms(os.path.join(media, "speech.ogg"))
        expected["tone.mp3"] = audio.make_mp3(os.path.join(media, "tone.mp3"), 3.0)
        expected["clip.mp4"] = audio.make_mp4(os.path.join(media, "clip.mp4"), 3.0)
        audio.make_wav(os.path.join(media, "long.wav"), 20.0)
        with open(os.path.join(media, "text.mp4"), "w") as f:
            f.write("not a video\n" * 5000)
        served = os.path.join(self.shell.root, "served")
        os.makedirs(served)
        audio.make_wav(os.path.join(served, "tone.wav"), 1.0)
        base = self.serve(served)

        script = PLAYBACK_PAGE.replace("EXPECTED", repr(expected)).replace("HTTP_BASE", repr(base))
        self.shell.course({"index.html": page(script)})
        run = self.shell.run(timeout=240)
        self.assertPagePassed(run, allowed_warnings=PLAYER_FAILURE_LINES)


class MediaWithoutSoundServerTest(ShellTestCase):

    def test_playback_ends_without_sound_server(self):
        media = os.path.join(self.shell.contents_dir, "media")
        os.makedirs(media)
        expected = {}
        audio.make_wav(os.path.join(media, "tone.wav"), 2.0)
        expected["tone.wav"] = 2000.0
        expected["tone.mp3"] = audio.make_mp3(os.path.join(media, "tone.mp3"), 2.0)
        # No server anywhere: the runtime folder has none and the program
        # must not find the machine's.
        self.shell.extra_env["PULSE_SERVER"] = "unix:" + os.path.join(self.shell.runtime_dir, "no-such-server")
        written = os.path.join(self.shell.root, "written.wav")
        script = NO_SERVER_PAGE.replace("EXPECTED", repr(expected)).replace("WRITTEN", written)
        self.shell.course({"index.html": page(script)})
        run = self.shell.run(timeout=180)
        self.assertPagePassed(run, allowed_warnings=("bridge.media: playMedia: not a media address: gst-pipeline:",
                                                     "bridge.media: playMedia: not a media address: GST-PIPELINE:"))
        self.assertFalse(os.path.exists(written), "the page's pipeline ran")


if __name__ == "__main__":
    unittest.main()
