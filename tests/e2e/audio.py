# SPDX-License-Identifier: Apache-2.0
"""Real sound for end-to-end tests: a private PulseAudio with a null sink,
and test media made with sox, espeak-ng and gst-launch-1.0."""

import os
import subprocess
import time


class PulseAudio:
    """A PulseAudio daemon of the test's own, in the given runtime folder
    (the program finds it there through XDG_RUNTIME_DIR). Its only sink is
    the null sink "null"; its monitor "null.monitor" records what is played
    into it. Stopped by its process id."""

    def __init__(self, runtime_dir, home):
        self.runtime_dir = runtime_dir
        self.home = home
        self.proc = None

    def env(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir, HOME=self.home)
        env.pop("PULSE_SERVER", None)
        return env

    def start(self):
        os.makedirs(self.runtime_dir, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--log-target=stderr",
             "--load=module-null-sink sink_name=null", "--load=module-native-protocol-unix"],
            env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        socket = os.path.join(self.runtime_dir, "pulse", "native")
        deadline = time.time() + 20
        while not os.path.exists(socket):
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("PulseAudio did not start")
            time.sleep(0.05)
        return self

    def play_tone(self, seconds, frequency=440):
        """Plays a sine tone into the null sink; returns the process."""
        buffers = int(seconds * 44100 / 1024) + 1
        return subprocess.Popen(
            ["gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=%d" % buffers, "freq=%d" % frequency,
             "volume=0.5", "!", "audioconvert", "!", "pulsesink", "device=null"],
            env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


def _run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_wav(path, seconds=2.0):
    _run(["sox", "-n", "-r", "44100", "-c", "2", path, "synth", str(seconds), "sine", "440"])


def make_speech_ogg(path, text="This is a test of the course shell"):
    wav = path + ".wav"
    _run(["espeak-ng", "-w", wav, text])
    _run(["sox", wav, path])
    os.remove(wav)


def make_mp3(path, seconds=3.0):
    """Returns the real length in milliseconds."""
    buffers = int(round(seconds * 44100 / 1024))
    _run(["gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=%d" % buffers, "!", "audioconvert", "!",
          "lamemp3enc", "!", "id3v2mux", "!", "filesink", "location=" + path])
    return buffers * 1024 * 1000.0 / 44100


def make_mp4(path, seconds=3.0):
    """H.264 video and AAC sound in an MP4 container; returns the real
    length in milliseconds."""
    frames = int(seconds * 25)
    buffers = int(round(seconds * 44100 / 1024))
    _run(["gst-launch-1.0", "-q", "-e",
          "videotestsrc", "num-buffers=%d" % frames, "!", "video/x-raw,width=320,height=240,framerate=25/1",
          "!", "x264enc", "!", "queue", "!", "mp4mux", "name=m", "!", "filesink", "location=" + path,
          "audiotestsrc", "num-buffers=%d" % buffers, "!", "audioconvert", "!", "avenc_aac", "!", "queue",
          "!", "m."])
    return max(frames * 40.0, buffers * 1024 * 1000.0 / 44100)


def duration_ms(path):
    """The real length of a WAV or OGG file in milliseconds, as sox reads it."""
    out = subprocess.run(["sox", "--i", "-D", path], capture_output=True, text=True)
    if out.returncode == 0 and out.stdout.strip():
        return float(out.stdout) * 1000.0
    raise RuntimeError("no duration for " + path)


def rms_amplitude(path):
    """The RMS amplitude of a recording, measured by sox (0 is silence)."""
    out = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True)
    for line in out.stderr.splitlines():
        if line.startswith("RMS     amplitude:"):
            return float(line.split(":")[1])
    raise RuntimeError("sox could not measure " + path + ": " + out.stderr)
