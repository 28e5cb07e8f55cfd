# SPDX-License-Identifier: Apache-2.0
"""Audio recording driven from a page in the real program. Each test starts
its own PulseAudio with a null sink; the page plays a tone into that sink
with the shell's own player while the recorder records the sink's monitor
through PulseAudio, and the test measures the recordings with sox."""

import json
import os
import signal
import subprocess
import threading
import time
import unittest

import audio
from harness import ShellTestCase, page

RECORDER_PAGE = r"""
var STOPPED = 0, RECORDING = 1, PAUSED = 2;
var all = [];
shell.invokeJSCall.connect(function (n, d) { all.push([n, d]); });
function eventsOf(uuid, names) {
    return all.filter(function (e) { return e[1].uuid === uuid && (!names || names.indexOf(e[0]) >= 0); });
}
function awaited(promise, what) {
    return promise.catch(function (e) { throw new Error(what + ": " + e.message); });
}
var r, uuid;

// Before the plugin is initialised every command answers once, and says
// that nothing is there yet.
var early = {};
for (var c of [["recordAudio", "early.wav"], ["audioRecordSettings"], ["setAudioRecordSettings", {container: "audio/x-wav"}],
               ["audioRecordStatus"], ["setAudioRecordStatus", {state: 1}]]) {
    r = await call.apply(null, [shell].concat(c));
    early[c[0]] = r;
}
await sleep(300);
for (var name in early)
    same(eventsOf(early[name].uuid).length, 1, name + " before initialisation answers once");
r = early.recordAudio;
same(r.name, "recordAudioError", "recordAudio before initialisation");
check(r.data.code > 0 && /not initiali[sz]ed/.test(r.data.errorString), "its code and text", r.data);
var NOT_INITIALISED = 'The audio recorder is not initialised: send initializePlugin("AudioRecorder") first';
same([early.setAudioRecordSettings.name, early.setAudioRecordSettings.data.errorString],
     ["setAudioRecordSettingsError", NOT_INITIALISED], "settings before initialisation");
same([early.setAudioRecordStatus.name, early.setAudioRecordStatus.data.errorString],
     ["setAudioRecordStatusError", NOT_INITIALISED], "status change before initialisation");
r = early.audioRecordSettings.data;
same([early.audioRecordSettings.name, r.isAvailable, r.audioInputs, r.codecs, r.containers, r.audioInput],
     ["audioRecordSettingsDone", false, [], [], [], ""], "settings before initialisation: nothing available");
r = early.audioRecordStatus.data;
same([early.audioRecordStatus.name, r.state, r.status, r.duration], ["audioRecordStatusDone", STOPPED, 0, 0],
     "status before initialisation: stopped and unavailable");

// Initialisation once; the second is refused.
r = await call(shell, "initializePlugin", "AudioRecorder", {});
same(r.name, "initializePluginDone", "first initialisation");
r = await call(shell, "initializePlugin", "AudioRecorder", {});
same([r.name, r.data.code], ["initializePluginFail", 608], "second initialisation");

// The settings list inputs, codecs and containers with their descriptions.
var s = (await call(shell, "audioRecordSettings")).data;
same(s.isAvailable, true, "recorder available");
check(s.audioInputs.indexOf("pulseaudio:") >= 0, "the PulseAudio input is listed", s.audioInputs);
same([s.audioInputsDescriptions.length, s.codecDescriptions.length, s.containerDescriptions.length],
     [s.audioInputs.length, s.codecs.length, s.containers.length], "one description per entry");
check(s.codecs.indexOf("audio/x-raw") >= 0 && s.containers.indexOf("audio/x-wav") >= 0, "WAV can be written");
same(s.containerDescriptions[s.containers.indexOf("audio/x-wav")], "WAV", "container description");

// Settings: an empty map changes nothing; container and input are read
// back; quality names, known or not, are accepted.
r = await call(shell, "setAudioRecordSettings", {});
same(r.name, "setAudioRecordSettingsDone", "empty settings");
var s2 = (await call(shell, "audioRecordSettings")).data;
same([s2.container, s2.audioInput, s2.codec], [s.container, s.audioInput, s.codec], "empty settings change nothing");
r = await call(shell, "setAudioRecordSettings", {container: "audio/x-wav", audioInput: "pulseaudio:",
                                                 codec: "audio/x-raw", quality: "VeryHigh", sampleRate: 44100,
                                                 channelCount: 1});
same(r.name, "setAudioRecordSettingsDone", "WAV from PulseAudio, very high quality");
s2 = (await call(shell, "audioRecordSettings")).data;
same([s2.container, s2.audioInput, s2.codec], ["audio/x-wav", "pulseaudio:", "audio/x-raw"], "settings read back");
r = await call(shell, "setAudioRecordSettings", {quality: "best"});
same(r.name, "setAudioRecordSettingsDone", "an unknown quality name is accepted");
r = await call(shell, "setAudioRecordSettings", {container: "no/such-container", audioInput: "alsa:null"});
same([r.name, r.data.errorString],
     ["setAudioRecordSettingsError", "The recorder did not take container = no/such-container; later keys were not applied"],
     "unknown container");
r = await call(shell, "setAudioRecordSettings", {container: "audio/x-wav", audioInput: "no-such-input:"});
same([r.name, r.data.errorString],
     ["setAudioRecordSettingsError", "The recorder did not take audioInput = no-such-input:; later keys were not applied"],
     "unknown input");
r = await call(shell, "setAudioRecordSettings", {audioInput: "pulseaudio:"});
same(r.name, "setAudioRecordSettingsDone", "back to PulseAudio");

// Status: a bad state applies neither volume nor muted.
r = await call(shell, "setAudioRecordStatus", {state: 3, volume: 0, muted: true});
same([r.name, r.data.errorString],
     ["setAudioRecordStatusError", "The recorder did not take state = 3; later keys were not applied"], "state 3");
r = (await call(shell, "audioRecordStatus")).data;
same([r.volume, r.isMuted, r.state], [1, false, STOPPED], "volume and muted untouched");

// A tone plays into the null sink through the shell's player.
var tone = newUuid();
var toneStarted = waitFor("playMediaStarted", tone, 20000);
shell.playMedia(tone, "media/tone.wav");
await awaited(toneStarted, "tone");

// Three seconds of it, recorded.
uuid = newUuid();
var started = waitEvent(function (n, d) { return d.uuid === uuid && (n === "recordAudioStarted" || n === "recordAudioError"); }, 20000);
shell.recordAudio(uuid, "take1.wav");
r = await awaited(started, "start of the recording");
same(r.name, "recordAudioStarted", "recording starts");
check(String(r.data.outputLocation).endsWith("/take1.wav"), "output location", r.data);
// Sound reaches the file once the capture pipeline runs, which the first
// duration report tells; from there three seconds are recorded.
var first = await awaited(waitEvent(function (n, d) { return d.uuid === uuid && n === "audioRecordStatusChanged" && d.duration > 0; }, 20000),
                          "first duration report");
var t0 = Date.now();
await sleep(3000);
var done = waitFor("recordAudioDone", uuid, 20000);
r = await call(shell, "setAudioRecordStatus", {state: STOPPED});
var recorded = Date.now() - t0;
same(r.name, "setAudioRecordStatusDone", "stop");
await awaited(done, "end of the recording");
// What was recorded: the duration at the first report, and the time from
// that report to the stop.
console.warn("RECORDED " + JSON.stringify({file: "take1.wav", ms: first.data.duration + recorded}));

// Record, pause, record, stop: one start, one end, a state for each step.
uuid = newUuid();
started = waitFor("recordAudioStarted", uuid, 20000);
shell.recordAudio(uuid, "take2.wav");
await awaited(started, "start of the paused recording");
await sleep(700);
for (var step of [PAUSED, RECORDING, STOPPED]) {
    if (step === STOPPED) done = waitFor("recordAudioDone", uuid, 20000);
    r = await call(shell, "setAudioRecordStatus", {state: step});
    same(r.name, "setAudioRecordStatusDone", "state " + step);
    await sleep(700);
}
await awaited(done, "end of the paused recording");
same(eventsOf(uuid, ["recordAudioStarted"]).length, 1, "one start");
same(eventsOf(uuid, ["recordAudioDone"]).length, 1, "one end");
same(eventsOf(uuid, ["audioRecordStatusChanged"]).filter(function (e) { return "state" in e[1]; })
         .map(function (e) { return e[1].state; }),
     [RECORDING, PAUSED, RECORDING, STOPPED], "a state event for each step");

// Record, pause, stop: the stop answers at once, and the page sees
// recording, paused, stopped and nothing in between. A new recording over a
// paused one starts at once too.
for (var ender of ["stop", "recordAudio"]) {
    uuid = newUuid();
    started = waitFor("recordAudioStarted", uuid, 20000);
    shell.recordAudio(uuid, "take3.wav");
    await awaited(started, "start of the recording paused and stopped");
    await sleep(500);
    r = await call(shell, "setAudioRecordStatus", {state: PAUSED});
    await sleep(1500);
    var asked = Date.now();
    if (ender === "stop") {
        done = waitFor("recordAudioDone", uuid, 20000);
        r = await call(shell, "setAudioRecordStatus", {state: STOPPED});
        await awaited(done, "end of the paused recording");
        same(eventsOf(uuid, ["audioRecordStatusChanged"]).filter(function (e) { return "state" in e[1]; })
                 .map(function (e) { return e[1].state; }),
             [RECORDING, PAUSED, STOPPED], "paused then stopped: a state event for each step");
    } else {
        var next = newUuid();
        started = waitFor("recordAudioStarted", next, 20000);
        shell.recordAudio(next, "take4.wav");
        await awaited(started, "the recording after the paused one starts");
        await call(shell, "setAudioRecordStatus", {state: STOPPED});
    }
    check(Date.now() - asked < 3000, "a paused recording gives way at once (" + ender + ")", Date.now() - asked);
}

// The idle recorder's events carry an empty uuid.
var idle = waitEvent(function (n, d) { return n === "audioRecordStatusChanged" && "muted" in d; });
r = await call(shell, "setAudioRecordStatus", {muted: true});
same(r.name, "setAudioRecordStatusDone", "mute");
same((await awaited(idle, "idle muted event")).data.uuid, "", "idle events carry an empty uuid");
await call(shell, "setAudioRecordStatus", {muted: false});

// Odd values: a directory and an unwritable place as output, odd maps.
for (var where of [CONTENTS, "/proc/no-such-dir/x.wav", "", "x".repeat(5000) + ".wav"]) {
    uuid = newUuid();
    var answer = waitEvent(function (n, d) { return d.uuid === uuid && (n === "recordAudioStarted" || n === "recordAudioError"); }, 20000);
    shell.recordAudio(uuid, where);
    var ok = await answer.then(function (e) { return e.name; }, function () { return "none"; });
    check(ok !== "none", "recordAudio answers for " + where.slice(0, 40), ok);
    await call(shell, "setAudioRecordStatus", {state: STOPPED});
    await sleep(300);
}
for (var odd of [{container: 5}, {audioInput: null}, {codec: [1, 2]}, {quality: {}}, {bitRate: "x"},
                 {sampleRate: 1e308, channelCount: -1e308}, {"": ""}]) {
    r = await call(shell, "setAudioRecordSettings", odd);
    check(/^setAudioRecordSettings(Done|Error)$/.test(r.name), "settings answer " + JSON.stringify(odd), r.name);
}
for (var odd of [{state: "1x"}, {state: null}, {volume: 1e308}, {muted: "yes"}, {state: [1]}]) {
    r = await call(shell, "setAudioRecordStatus", odd);
    check(/^setAudioRecordStatus(Done|Error)$/.test(r.name), "status answer " + JSON.stringify(odd), r.name);
    await call(shell, "setAudioRecordStatus", {state: STOPPED});
}
r = await call(shell, "audioRecordStatus");
same(r.name, "audioRecordStatusDone", "the recorder still answers");
"""

# What the recorder and the multimedia backend log when a recording fails,
# and the warning an unknown quality name gives.
RECORDER_LINES = ("bridge.recorder: Audio recorder error", "bridge.recorder: Unhandled encoding quality:",
                  "default: GStreamer", "default: Error: ", "default: QMediaRecorder")


# The sound server stops answering mid-recording (the test stops it with
# SIGSTOP when the page says the recording runs): stopping the recording
# must not wait for the server. Then the server goes on and a new
# recording works.
QUIET_INPUT_PAGE = r"""
var all = [];
shell.invokeJSCall.connect(function (n, d) { all.push([n, d]); });
var r = await call(shell, "initializePlugin", "AudioRecorder", {});
r = await call(shell, "setAudioRecordSettings", {container: "audio/x-wav", audioInput: "pulseaudio:",
                                                 codec: "audio/x-raw", sampleRate: 44100, channelCount: 1});
same(r.name, "setAudioRecordSettingsDone", "WAV from PulseAudio");

async function record(file) {
    var uuid = newUuid();
    var started = waitFor("recordAudioStarted", uuid, 20000);
    var sound = waitEvent(function (n, d) { return d.uuid === uuid && n === "audioRecordStatusChanged" && d.duration > 0; }, 20000);
    shell.recordAudio(uuid, file);
    await started;
    await sound;
    return uuid;
}

var uuid = await record("quiet.wav");
console.warn("RECORDING");
// The server is stopped meanwhile; sound already on its way may still
// arrive for a second or two.
await sleep(7000);
var ended = waitEvent(function (n, d) { return d.uuid === uuid && (n === "recordAudioError" || n === "recordAudioDone"); }, 20000);
var asked = Date.now();
r = await call(shell, "setAudioRecordStatus", {state: 0});
var took = Date.now() - asked;
same(r.name, "setAudioRecordStatusDone", "the stop is taken");
check(took < 2000, "the stop answers without waiting for the server", took);
r = await ended;
same(r.name, "recordAudioError", "the recording ends with an error");
check(/^The audio input delivered no sound for \d+ ms; the recording was abandoned$/.test(r.data.errorString),
      "its reason", r.data.errorString);
check(String(r.data.outputLocation).endsWith("/quiet.wav"), "its file", r.data);
r = await call(shell, "audioRecordStatus");
same([r.data.state, r.data.duration], [0, 0], "the recorder is stopped");
var states = all.filter(function (e) { return e[0] === "audioRecordStatusChanged" && "state" in e[1]; })
                .map(function (e) { return e[1].state; });
same(states, [1, 0], "the page saw recording, then stopped");
console.warn("ABANDONED");

// The server stays stopped a while: the shell keeps answering at once.
await sleep(2500);
asked = Date.now();
r = await call(shell, "audioRecordStatus");
took = Date.now() - asked;
check(took < 1000, "the shell answers while the server is still stopped", took);

// The server answers again: the next recording records.
await sleep(3000);
uuid = await record("after.wav");
await sleep(1500);
var done = waitFor("recordAudioDone", uuid, 20000);
r = await call(shell, "setAudioRecordStatus", {state: 0});
same(r.name, "setAudioRecordStatusDone", "the next recording stops");
await done;
"""


# The sound server keeps the stream of a recording suspended, so its input
# never delivers (the test suspends the sink whose monitor is recorded).
# A stop would wait for the first sound for good; it must answer at once
# and end the recording the usual way, again and again, without leaving
# recorders behind. Then the sink wakes up and a new recording records.
SILENT_INPUT_PAGE = r"""
var r = await call(shell, "initializePlugin", "AudioRecorder", {});
r = await call(shell, "setAudioRecordSettings", {container: "audio/x-wav", audioInput: "pulseaudio:",
                                                 codec: "audio/x-raw", sampleRate: 44100, channelCount: 1});
same(r.name, "setAudioRecordSettingsDone", "WAV from PulseAudio");

function ending(uuid) {
    return waitEvent(function (n, d) { return d.uuid === uuid && (n === "recordAudioError" || n === "recordAudioDone"); }, 20000);
}
var uuid = newUuid();
var ended = ending(uuid);
shell.recordAudio(uuid, "at-once.wav");
r = await call(shell, "setAudioRecordStatus", {state: 0});
same(r.name, "setAudioRecordStatusDone", "a stop at once is taken");
r = await ended;
same(r.name, "recordAudioDone", "a recording stopped at once ends as usual");

async function silentRecording(file, ms, pausedFirst) {
    var uuid = newUuid();
    var started = waitFor("recordAudioStarted", uuid, 20000);
    var ended = ending(uuid);
    shell.recordAudio(uuid, file);
    await started;
    await sleep(ms);
    if (pausedFirst) {
        r = await call(shell, "setAudioRecordStatus", {state: 2});
        same(r.name, "setAudioRecordStatusDone", "the pause is taken");
    }
    var asked = Date.now();
    r = await call(shell, "setAudioRecordStatus", {state: 0});
    var took = Date.now() - asked;
    same(r.name, "setAudioRecordStatusDone", "the stop is taken");
    check(took < 1000, "the stop does not wait for sound", [file, took]);
    r = await ended;
    same(r.name, "recordAudioDone", "the recording ends as usual", r.data);
    check(String(r.data.outputLocation).endsWith("/" + file), "its file", r.data);
    r = await call(shell, "audioRecordStatus");
    same(r.data.state, 0, "the recorder is stopped");
}
await silentRecording("first.wav", 1500, false);
console.warn("WARM");
await sleep(1000);
var cases = [[20, false], [300, false], [1200, true], [50, true], [2500, false], [100, false]];
for (var i = 0; i < cases.length; ++i)
    await silentRecording("silent" + i + ".wav", cases[i][0], cases[i][1]);
await sleep(1000);
console.warn("STOPPED");
await sleep(1000);

// The sink wakes up: the next recording records.
await sleep(2000);
uuid = newUuid();
var sound = waitEvent(function (n, d) { return d.uuid === uuid && n === "audioRecordStatusChanged" && d.duration > 0; }, 20000);
shell.recordAudio(uuid, "after.wav");
await sound;
await sleep(1000);
var done = waitFor("recordAudioDone", uuid, 20000);
r = await call(shell, "setAudioRecordStatus", {state: 0});
same(r.name, "setAudioRecordStatusDone", "the next recording stops");
await done;
"""


class RecorderTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        self.pulse = audio.PulseAudio(os.path.join(self.shell.root, "runtime"), self.shell.home).start()

    def tearDown(self):
        self.pulse.stop()
        super().tearDown()

    def test_recording(self):
        media = os.path.join(self.shell.contents_dir, "media")
        os.makedirs(media)
        audio.make_wav(os.path.join(media, "tone.wav"), 30.0)
        script = RECORDER_PAGE.replace("CONTENTS", json.dumps(self.shell.contents_dir))
        self.shell.course({"index.html": page(script)})
        run = self.shell.run(timeout=300)
        self.assertPagePassed(run, allowed_warnings=RECORDER_LINES)
        self.assertIn("Unhandled encoding quality: best", run.log)

        recorded = [json.loads(l[len("RECORDED "):]) for l in run.js_lines() if l.startswith("RECORDED ")]
        self.assertEqual(len(recorded), 1)
        take = os.path.join(self.shell.contents_dir, recorded[0]["file"])
        length = audio.duration_ms(take)
        self.assertLess(abs(length - recorded[0]["ms"]), 0.1 * recorded[0]["ms"], (length, recorded))
        self.assertGreater(audio.rms_amplitude(take), 0.05, "the recording is silent")
        # The paused recording holds the two recorded stretches, not the pause.
        paused = audio.duration_ms(os.path.join(self.shell.contents_dir, "take2.wav"))
        self.assertGreater(paused, 800)

    def test_input_that_stops_delivering_does_not_hold_the_shell(self):
        self.shell.course({"index.html": page(QUIET_INPUT_PAGE)})

        def server_stops_and_goes_on():
            if not self.wait_for_log("[warning] js: RECORDING", 60):
                return
            os.kill(self.pulse.proc.pid, signal.SIGSTOP)
            try:
                if self.wait_for_log("[warning] js: ABANDONED", 60):
                    time.sleep(4)
            finally:
                os.kill(self.pulse.proc.pid, signal.SIGCONT)

        self.run_beside(server_stops_and_goes_on, timeout=120)

    def test_input_that_never_delivers_does_not_hold_the_shell(self):
        self.shell.course({"index.html": page(SILENT_INPUT_PAGE)})
        self.pactl("suspend-sink", "null", "1")
        threads = {}

        def sink_wakes_up():
            if self.wait_for_log("[warning] js: WARM", 90):
                threads["warm"] = self.shell_threads()
            if self.wait_for_log("[warning] js: STOPPED", 90):
                threads["stopped"] = self.shell_threads()
                self.pactl("suspend-sink", "null", "0")

        self.run_beside(sink_wakes_up, timeout=150)
        # Each recording left behind would keep its pipeline's threads.
        self.assertLessEqual(threads["stopped"] - threads["warm"], 3, threads)

    def run_beside(self, helper, timeout):
        """Runs the page with `helper` acting on the sound server meanwhile;
        the page passes and its last recording, "after.wav", holds sound."""
        thread = threading.Thread(target=helper, daemon=True)
        thread.start()
        run = self.shell.run(timeout=timeout)
        thread.join(timeout)
        self.assertPagePassed(run, allowed_warnings=RECORDER_LINES)
        self.assertGreater(audio.duration_ms(os.path.join(self.shell.contents_dir, "after.wav")), 500)

    def pactl(self, *args):
        subprocess.run(["pactl"] + list(args), env=self.pulse.env(), check=True, timeout=30)

    def shell_threads(self):
        """Threads of the running program (its engine processes aside)."""
        count = 0
        for name in os.listdir("/proc"):
            try:
                if name.isdigit() and os.readlink("/proc/%s/exe" % name) == self.shell.exe:
                    count += len(os.listdir("/proc/%s/task" % name))
            except OSError:
                continue
        return count

    def wait_for_log(self, text, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in (self.shell.read_log() or ""):
                return True
            time.sleep(0.1)
        return False


if __name__ == "__main__":
    unittest.main()
