# SPDX-License-Identifier: Apache-2.0
"""Page-level fuzzing of the media, recorder and camera families in the real
program, with real GStreamer.

A fuzz page sends random sequences of player, recorder, camera and plugin
commands with odd arguments, in bursts and with pauses, loads archive media
through <audio> elements now and then, and reloads itself once in a while
(the seed goes on in the address). Every call is written to the log first
("CALL <n> <name> <arguments>"), so the log of a run that crashes shows the
sequence that led to it. When its time is up the page checks that the shell
still answers each family and ends the run with exitApplication.

One round is one program run of a fixed length, with or without a PulseAudio
server of its own. As a program:

    python3 media_fuzz.py --minutes 60 [--seconds-per-round 60] [--seed N]

runs rounds until the time is up, alternating with and without PulseAudio,
and prints one line per round and the totals; it exits 1 when any round
crashed, hung or lost its answers. The logs of failed rounds are kept.

With --sample-every, each round prints the program's memory, threads and
open files as it runs, and a round without a sound server also fails when
its threads or open files end more than 10 % above their level one minute
in. Ten minutes without a sound server in one round:

    python3 media_fuzz.py --minutes 10 --seconds-per-round 600 --without-sound-server --sample-every 30
"""

import argparse
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import threading
import time

import audio
from harness import Shell, renderer_pids, resident_kib

FUZZ_PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>media fuzz</title>
<script src="qrc:///qtwebchannel/qwebchannel.js"></script></head><body><script>
"use strict";
var params = {};
location.hash.slice(1).split("&").forEach(function (kv) { var p = kv.split("="); if (p[0]) params[p[0]] = p[1]; });
var seed = Number(params.seed || %(seed)d) >>> 0;
var endAt = Number(params.end || 0) || (Date.now() + %(seconds)d * 1000);
var reloadsLeft = params.reloads === undefined ? %(reloads)d : Number(params.reloads);
function rnd() {  // xorshift32: the same seed gives the same sequence
    seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
    return seed / 4294967296;
}
function pick(a) { return a[Math.floor(rnd() * a.length)]; }
function maybe(p) { return rnd() < p; }

var long = "x".repeat(5000);
var strings = ["", "x", "\u0000", "\ud800", "%%00", long, "..", "/", "a/../../b", "http://[::1", "dazuzo:/nothing",
               "file:///dev/null", "qrc:/x", "rec/a.wav", "rec/b.ogg", "rec/sub/dir/c.wav", "media/tone.wav",
               "media/speech.ogg", "media/missing.wav", "media/text.mp4", "\u00e9t\u00e9.wav"];
var numbers = [0, 1, 2, 3, -1, 0.5, 1.5, 7, 50, 100, 1000, -1e9, 1e308, -1e308, 2147483648, 4294967297, NaN,
               Infinity, -Infinity];
var containers = ["audio/x-wav", "audio/ogg", "audio/mpeg", "audio/x-matroska", "video/quicktime",
                  "video/x-msvideo", "application/ogg", "x", ""];
var codecs = ["audio/x-raw", "audio/x-vorbis", "audio/x-opus", "audio/x-flac", "audio/mpeg", "audio/x-speex",
              "zz", ""];
var inputs = ["", "default:", "pulseaudio:", "alsa:default", "alsa:hw:9,9", "nothing"];
function oddValue() {
    return pick([pick(strings), pick(numbers), maybe(0.5), null, [], {}, [1, "a"], {a: {b: 1}}]);
}
function someMap(keys, valueOf) {
    var m = {};
    keys.forEach(function (k) { if (maybe(0.5)) m[k] = maybe(0.85) ? valueOf(k) : oddValue(); });
    if (maybe(0.05)) m[pick(strings)] = oddValue();
    return m;
}
var recorderStatus = function (k) {
    return k === "state" ? pick([0, 1, 2, 0, 1, 3, -1]) : k === "volume" ? pick(numbers) : maybe(0.5);
};
var recorderSettings = function (k) {
    return k === "container" ? pick(containers) : k === "codec" ? pick(codecs) : k === "audioInput" ? pick(inputs)
         : k === "quality" ? pick(["VeryLow", "low", "NORMAL", "high", "veryhigh", "best", ""]) : pick(numbers);
};
var mediaStatus = function (k) {
    return k === "state" ? pick([0, 1, 2, 1, 3, -1]) : k === "muted" ? maybe(0.5)
         : k === "playbackRate" ? pick([0, 1, 2, -1, 0.5, 4, 1e308])
         : k === "position" ? pick([0, 100, 1500, -1, 1e12, NaN]) : pick(numbers);
};

new QWebChannel(qt.webChannelTransport, function (channel) {
    var shell = channel.objects.shellInterface;
    var n = Number(params.n || 0), calls = 0;
    var answers = {};
    shell.invokeJSCall.connect(function (name, data) {
        if (data && typeof data.uuid === "string" && answers[data.uuid])
            answers[data.uuid](name, data);
    });
    console.warn("FUZZ seed " + seed + " reloads left " + reloadsLeft);
    function call(name, args) {
        n++; calls++;
        var uuid = "f" + n;
        console.warn("CALL " + n + " " + name + " " + JSON.stringify(args).slice(0, 300));
        try {
            shell[name].apply(shell, [uuid].concat(args));
        } catch (e) {
            console.warn("THREW " + name + " " + e);
        }
    }
    var audios = [];
    var steps = [
        [3, function () { call("initializePlugin", [pick(["AudioRecorder", "AudioRecorder", "Camera", "Network",
                                                         "Application", "Zip", "x", ""]), maybe(0.8) ? {} : {a: oddValue()}]); }],
        [8, function () { call("setAudioRecordSettings", [someMap(["container", "codec", "audioInput", "quality",
                                                                   "bitRate", "channelCount", "sampleRate"], recorderSettings)]); }],
        [8, function () { call("recordAudio", [pick(strings)]); }],
        [12, function () { call("setAudioRecordStatus", [someMap(["state", "volume", "muted"], recorderStatus)]); }],
        [4, function () { call("audioRecordStatus", []); }],
        [4, function () { call("audioRecordSettings", []); }],
        [8, function () { call("playMedia", [pick(strings)]); }],
        [10, function () { call("setMediaStatus", [someMap(["state", "playbackRate", "volume", "muted", "position",
                                                            "notifyInterval"], mediaStatus)]); }],
        [4, function () { call("mediaStatus", []); }],
        [4, function () { call(pick(["startCamera", "stopCamera"]), []); }],
        [2, function () { call("setCameraText", [pick(strings)]); }],
        [2, function () {  // archive media through the page's own element (a media copy)
            var a = new Audio();
            a.src = pick(["media/packed.wav", "media/packed.ogg", "media/none.wav"]);
            a.play().catch(function () {});
            audios.push(a);
            if (audios.length > 4) { var old = audios.shift(); old.pause(); old.removeAttribute("src"); old.load(); }
        }],
    ];
    var total = steps.reduce(function (s, e) { return s + e[0]; }, 0);
    function oneStep() {
        var r = rnd() * total;
        for (var i = 0; i < steps.length; i++) {
            r -= steps[i][0];
            if (r < 0) { steps[i][1](); return; }
        }
    }
    function ask(name, args, ms) {  // resolves with the answer's name, or "none"
        return new Promise(function (resolve) {
            var uuid = "check" + name + Date.now() + Math.random();
            var timer = setTimeout(function () { delete answers[uuid]; resolve("none"); }, ms);
            answers[uuid] = function (event) { clearTimeout(timer); delete answers[uuid]; resolve(event); };
            shell[name].apply(shell, [uuid].concat(args));
        });
    }
    async function finish() {
        // The shell still answers every family after the sequence.
        var finishStart = Date.now();
        for (var a of audios) { a.pause(); a.removeAttribute("src"); a.load(); }
        shell.setAudioRecordStatus("stop-rec", {state: 0});
        shell.setMediaStatus("stop-media", {state: 0});
        var checks = [["audioRecordStatus", [], "audioRecordStatusDone"],
                      ["audioRecordSettings", [], "audioRecordSettingsDone"],
                      ["mediaStatus", [], "mediaStatusDone"],
                      ["setCameraText", ["end"], null],
                      ["applicationInfo", [], "applicationInfoDone"]];
        var bad = 0;
        for (var c of checks) {
            if (!c[2]) { shell[c[0]].apply(shell, ["x"].concat(c[1])); continue; }
            var asked = Date.now();
            var got = await ask(c[0], c[1], 60000);
            if (got !== c[2]) { bad++; console.warn("FUZZ-FAIL " + c[0] + " answered " + got); }
            else if (Date.now() - asked > 2000) console.warn("FUZZ-SLOW " + c[0] + " answered after " + (Date.now() - asked) + " ms");
        }
        console.warn("FUZZ-END calls " + n + " failures " + bad + " checks took " + (Date.now() - finishStart) + " ms");
        shell.exitApplication("end", bad);
    }
    function loop() {
        if (Date.now() >= endAt) { finish(); return; }
        if (reloadsLeft > 0 && maybe(0.0015)) {
            console.warn("RELOAD after " + n);
            location.hash = "seed=" + seed + "&end=" + endAt + "&reloads=" + (reloadsLeft - 1) + "&n=" + n;
            location.reload();
            return;
        }
        var burst = maybe(0.1) ? 1 + Math.floor(rnd() * 20) : 1;
        for (var b = 0; b < burst; b++) oneStep();
        setTimeout(loop, pick([0, 0, 1, 2, 5, 5, 10, 20, 50]));
    }
    setTimeout(loop, 50);
});
</script></body></html>
"""


class Round:
    """The outcome of one fuzzing run."""

    def __init__(self, ok, why, calls, seconds, log, crashed=False, samples=None):
        self.crashed = crashed
        # (seconds, program MB, threads, open files, playMedia calls so far)
        # every sampling period.
        self.samples = samples or []
        self.ok = ok
        self.why = why
        self.calls = calls
        self.seconds = seconds
        self.log = log


def _make_media(folder):
    os.makedirs(folder, exist_ok=True)
    audio.make_wav(os.path.join(folder, "tone.wav"), 1.0)
    audio.make_speech_ogg(os.path.join(folder, "speech.ogg"), "fuzz")
    with open(os.path.join(folder, "text.mp4"), "w") as f:
        f.write("not a video")


class _PlayCounter:
    """Counts the page's playMedia calls in the program's log as it grows."""

    CALL = re.compile(rb"js: CALL \d+ playMedia ")

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.rest = b""
        self.plays = 0

    def count(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return self.plays
        self.offset += len(data)
        lines = (self.rest + data).split(b"\n")
        self.rest = lines.pop()  # not finished yet
        self.plays += sum(1 for line in lines if self.CALL.search(line))
        return self.plays


def program_counts(exe):
    """The resident MB, threads and open files of the processes running
    `exe` (the program; its web engine runs other programs)."""
    program = 0.0
    threads = files = 0
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % name) == exe:
                    program += resident_kib(int(name)) / 1024.0
                    threads += len(os.listdir("/proc/%s/task" % name))
                    files += len(os.listdir("/proc/%s/fd" % name))
            except OSError:
                continue
    return program, threads, files


def _sample_memory(exe, log_path, every, stop, samples, quiet=False):
    """Prints the resident memory, threads and open files of the program and
    the memory of its renderers every `every` seconds while a round runs,
    and keeps each sample in `samples` with the page's playMedia calls so
    far."""
    started = time.time()
    plays = _PlayCounter(log_path)
    while not stop.wait(every):
        program, threads, files = program_counts(exe)
        played = plays.count()
        engine = sum(resident_kib(pid) / 1024.0 for pid in renderer_pids(exe))
        if threads:
            samples.append((time.time() - started, program, threads, files, played))
        if quiet:
            continue
        print("  %5.0f s  program %7.1f MB (%d threads, %d open files)  engine %7.1f MB  %d plays" % (
            time.time() - started, program, threads, files, engine, played), flush=True)


def growth(samples, after=60.0):
    """The first sample taken `after` seconds into the round and the last
    one, or None when the round sampled too little for a comparison."""
    steady = [s for s in samples if s[0] >= after]
    if len(steady) < 2:
        return None
    return steady[0], steady[-1]


def level_problem(samples, after=60.0, allowed=0.10):
    """Why the program's threads or open files grew by more than `allowed`
    (a fraction) from the first sample `after` seconds into the round to
    the last; empty when they did not (or the round is too short to say)."""
    pair = growth(samples, after)
    if pair is None:
        return ""
    first, last = pair
    problems = []
    for what, index in (("threads", 2), ("open files", 3)):
        if last[index] > first[index] * (1 + allowed):
            problems.append("%s grew from %d to %d (over %d plays)" % (what, first[index], last[index],
                                                                      last[4] - first[4]))
    return "; ".join(problems)


def _take_stacks(exe, path):
    """Writes the stacks of every thread of the program's main process: the
    live process running `exe` whose parent does not run it too (children
    that are between fork and exec show the same program)."""
    def parent_and_state(pid):
        with open("/proc/%s/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[1], fields[0]

    def runs_exe(pid):
        try:
            return os.readlink("/proc/%s/exe" % pid) == exe
        except OSError:
            return False

    for name in (n for n in os.listdir("/proc") if n.isdigit()):
        try:
            parent, state = parent_and_state(name)
            if state == "Z" or not runs_exe(name) or runs_exe(parent):
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                subprocess.run(["gdb", "-q", "-batch", "-p", name, "-ex", "thread apply all bt 30"],
                               stdout=f, stderr=subprocess.STDOUT, timeout=120)
            return
        except (OSError, IndexError, subprocess.SubprocessError):
            continue


def run_round(seed, seconds, with_pulse, reloads=2, keep_failed_in=None, sample_every=0, quiet_samples=False):
    """Runs the fuzz page for `seconds` in a fresh program folder and home."""
    shell = Shell()
    shell.output_to_files = True
    pulse = None
    started = time.time()
    try:
        media_src = os.path.join(shell.root, "media-src")
        _make_media(media_src)
        files = {"index.html": FUZZ_PAGE % {"seed": seed, "seconds": seconds, "reloads": reloads}}
        with open(os.path.join(media_src, "tone.wav"), "rb") as f:
            files["media/packed.wav"] = f.read()
        with open(os.path.join(media_src, "speech.ogg"), "rb") as f:
            files["media/packed.ogg"] = f.read()
        shell.course(files, encrypted=True, with_lib=False)
        shutil.copytree(media_src, os.path.join(shell.contents_dir, "media"))
        runtime = os.path.join(shell.root, "runtime")
        if with_pulse:
            pulse = audio.PulseAudio(runtime, shell.home).start()
        else:
            # No sound server at all: the runtime folder holds none and the
            # program must not find the machine's.
            shell.extra_env["PULSE_SERVER"] = "unix:" + os.path.join(runtime, "no-such-server")
        if os.environ.get("DAVERI_FUZZ_GDB"):
            # Backtraces of every thread on a crash, or when the run hangs
            # (the harness then ends it with SIGTERM, which gdb stops on).
            wrapper = os.path.join(shell.prog, "daveri-gdb")
            with open(wrapper, "w") as f:
                f.write("#!/bin/sh\nexec gdb -q -batch -ex 'handle SIGPIPE nostop noprint' "
                        "-ex 'handle SIGUSR1 nostop noprint' -ex run -ex 'thread apply all bt 30' "
                        "--args %s \"$@\" >%s 2>&1\n" % (shell.exe, os.path.join(keep_failed_in or "/tmp",
                                                                                  "gdb-%d-%s.txt" % (seed, "pulse" if with_pulse else "nopulse"))))
            os.chmod(wrapper, 0o755)
            shell.exe = wrapper
        stop_sampling = threading.Event()
        samples = []
        if sample_every:
            threading.Thread(target=_sample_memory, args=(shell.exe, shell.log_path, sample_every, stop_sampling, samples,
                                                          quiet_samples),
                             daemon=True).start()
        stacks_taken = []
        round_started = time.time()

        def take_stacks_on_stall(log):
            # The page ends its calls `seconds` after it first loads and its
            # closing checks take well under a second. When it has not
            # finished 20 s after that, an answer is held: the stacks of
            # every thread are kept with the round's logs (once per round).
            # Nothing the page writes can say so itself: its lines reach the
            # log through the interface thread that is held.
            if stacks_taken or not keep_failed_in or "FUZZ-END" in log:
                return False
            if time.time() - round_started > seconds + 20:
                stacks_taken.append(True)
                stall = os.path.join(keep_failed_in, "stall-%d-%s.txt" % (seed, "pulse" if with_pulse else "nopulse"))
                _take_stacks(shell.exe, stall)
                if pulse is not None:
                    # The sound server's view of the program's streams: corked,
                    # connected, which source.
                    with open(stall, "a") as f:
                        for what in ("source-outputs", "sink-inputs", "sources"):
                            subprocess.run(["pactl", "list", what], env=pulse.env(), stdout=f,
                                           stderr=subprocess.STDOUT, timeout=30)
            return False

        try:
            run = shell.run(timeout=seconds + 240, until=take_stacks_on_stall)
        finally:
            stop_sampling.set()
        lines = run.js_lines()
        calls = 0
        for line in lines:
            if line.startswith("CALL "):
                calls = max(calls, int(line.split()[1]))
        end = [l for l in lines if l.startswith("FUZZ-END")]
        if run.returncode is None:
            why = "hung (killed after %d s)" % (seconds + 240)
        elif run.returncode < 0 or run.returncode >= 128:
            why = "crashed (exit %d)" % run.returncode
        elif not end:
            why = "ended without finishing (exit %d)" % run.returncode
        elif run.returncode != 0:
            why = "lost answers: " + "; ".join(l for l in lines if l.startswith("FUZZ-FAIL"))
        else:
            why = ""
        if why:
            calls_log = [l for l in lines if l.startswith(("CALL ", "RELOAD", "FUZZ"))]
            why += "\nlast calls:\n  " + "\n  ".join(calls_log[-25:]) + "\nstderr tail:\n" + run.stderr[-2000:]
            if keep_failed_in:
                os.makedirs(keep_failed_in, exist_ok=True)
                # A core file the crash left (core files are allowed by
                # main()), with the program it belongs to.
                for name in os.listdir(shell.prog):
                    if name == "core" or name.startswith("core."):
                        tag = "%d-%s" % (seed, "pulse" if with_pulse else "nopulse")
                        shutil.move(os.path.join(shell.prog, name), os.path.join(keep_failed_in, "core-" + tag))
                        shutil.copy2(shell.exe, os.path.join(keep_failed_in, "daveri-" + tag))
                with open(os.path.join(keep_failed_in, "round-%d-%s.log" % (seed, "pulse" if with_pulse else "nopulse")), "w") as f:
                    f.write(run.log)
                    f.write("\n--- stderr ---\n" + run.stderr)
        slow = [l for l in lines if l.startswith("FUZZ-SLOW")]
        if slow:
            print("slow answers (seed %d): %s" % (seed, "; ".join(slow)))
        crashed = run.returncode is not None and (run.returncode < 0 or run.returncode >= 128)
        return Round(not why, why, calls, time.time() - started, run.log, crashed, samples)
    finally:
        if pulse is not None:
            pulse.stop()
        shell.cleanup()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--seconds-per-round", type=int, default=60)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--reloads", type=int, default=2, help="page reloads per round")
    parser.add_argument("--sample-every", type=float, default=0,
                        help="print the resident memory every so many seconds")
    parser.add_argument("--without-sound-server", action="store_true",
                        help="every round without PulseAudio (they alternate otherwise)")
    parser.add_argument("--keep", default=os.path.join(os.getcwd(), "media-fuzz-failures"),
                        help="folder for the logs of failed rounds")
    args = parser.parse_args()
    # Crashes leave core files (in the program's folder), kept with the
    # logs of the failed round for a backtrace.
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    rng = random.Random(args.seed)
    deadline = time.time() + args.minutes * 60
    rounds = failures = calls = 0
    while time.time() < deadline:
        seed = rng.randrange(1, 2 ** 31)
        with_pulse = rounds % 2 == 0 and not args.without_sound_server
        r = run_round(seed, args.seconds_per_round, with_pulse, reloads=args.reloads, keep_failed_in=args.keep,
                      sample_every=args.sample_every)
        rounds += 1
        calls += r.calls
        why = r.why
        pair = growth(r.samples)
        if pair is not None:
            first, last = pair
            print("  from %.0f s to %.0f s: threads %d -> %d, open files %d -> %d, %d plays" % (
                first[0], last[0], first[2], last[2], first[3], last[3], last[4] - first[4]), flush=True)
            # Without a sound server every failed try of its elements left
            # a thread and descriptors behind: the program must stay level.
            if not with_pulse:
                why = "; ".join(w for w in (why, level_problem(r.samples)) if w)
        failures += 1 if why else 0
        print("round %d seed %d %s: %d calls in %.0f s %s" % (
            rounds, seed, "with PulseAudio" if with_pulse else "without PulseAudio", r.calls, r.seconds,
            "FAILED: " + why if why else "ok"), flush=True)
    print("rounds %d, calls %d, failed rounds %d" % (rounds, calls, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
