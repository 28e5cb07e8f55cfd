# SPDX-License-Identifier: Apache-2.0
"""Serving the course: the start page redirect onto the "dazuzo" scheme,
page-relative resources, missing and damaged entries, media through
temporary copies, and directory mode with marked media."""

import os
import random
import re
import struct
import subprocess
import time
import shutil
import stat
import signal
import unittest
import zipfile
import zlib

from harness import ShellTestCase, close_window, mark_encrypted, page, pack_zip, screenshot

MARKER = bytes.fromhex("308DFF1742688B4D")
SOUND = bytes(range(256)) * 900          # only the bytes matter here


def wav_bytes(seconds=0.5, rate=8000):
    """A short silent mono WAV file."""
    import io
    import wave
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(rate)
        w.writeframes(bytes([128]) * int(seconds * rate))
    return buf.getvalue()


WAV = wav_bytes()
UUID_NAME = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
PNG_1x1 = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360f8cfc0f01f0005000201a5f6"
    "5a1c0000000049454e44ae426082")

XHR_LIB = r"""
function xhr(method, url, binary) {
    return new Promise(function (resolve) {
        var r = new XMLHttpRequest();
        r.open(method, url);
        if (binary) r.responseType = "arraybuffer";
        r.onload = function () { resolve({ ok: true, status: r.status, url: r.responseURL,
            type: r.getResponseHeader("Content-Type"), body: binary ? new Uint8Array(r.response) : r.responseText }); };
        r.onerror = function () { resolve({ ok: false, status: r.status, url: r.responseURL }); };
        r.send(method === "POST" ? "x=1" : null);
    });
}
function sum(bytes) { var s = 0; for (var i = 0; i < bytes.length; i++) s = (s + bytes[i] * (i % 251 + 1)) % 1000000007; return s; }
"""


def damage_zip_entries(archive, names):
    """Flips 64 bytes in the middle of each named entry's stored data,
    leaving every header as it was."""
    with zipfile.ZipFile(archive) as z:
        infos = [z.getinfo(n) for n in names]
    with open(archive, "r+b") as f:
        for info in infos:
            f.seek(info.header_offset + 26)
            name_len, extra_len = struct.unpack("<HH", f.read(4))
            at = info.header_offset + 30 + name_len + extra_len + info.compress_size // 2
            f.seek(at)
            part = f.read(64)
            f.seek(at)
            f.write(bytes(b ^ 0x5A for b in part))


def checksum(data):
    s = 0
    for i, b in enumerate(data):
        s = (s + b * (i % 251 + 1)) % 1000000007
    return s


ARCHIVE_PAGE = XHR_LIB + r"""
same(location.href, "dazuzo:/wrapper/wrapper/index.html?backend=desktop&platform=win", "start page on dazuzo");
same(window.subScriptLoaded, true, "relative script");
var img = document.getElementById("pic");
await new Promise(function (r) { if (img.complete) r(); else img.onload = img.onerror = r; });
same(img.naturalWidth, 1, "relative image");

var text = await xhr("GET", "data/info.txt");
same([text.ok, text.body], [true, "info text"], "relative XMLHttpRequest");
var html = await xhr("GET", "index.html");
check(/^text\/html/.test(html.type), "index.html served as text/html", html.type);

var viaFile = await xhr("GET", "file:///wrapper/wrapper/data/info.txt?q=1#frag");
same([viaFile.body, viaFile.url], ["info text", "dazuzo:/wrapper/wrapper/data/info.txt?q=1"],
     "file request redirected with query, without fragment");
var noQuery = await xhr("GET", "file:///wrapper/wrapper/data/info.txt");
same(noQuery.url, "dazuzo:/wrapper/wrapper/data/info.txt?", "file request without query keeps an empty query");

var missing = await xhr("GET", "data/missing.txt");
same(missing.ok && missing.status === 200, false, "missing entry is not served");

// Media entries reach the player through a temporary copy on disk; the test
// looks at the copy while the page holds the audio.
var audio = new Audio();
var loaded = await new Promise(function (resolve) {
    audio.onloadedmetadata = function () { resolve(true); };
    audio.onerror = function () { resolve(false); };
    audio.src = "media/sound.wav";
});
same(loaded, true, "audio entry plays");
check(Math.abs(audio.duration - 0.5) < 0.01, "audio duration", audio.duration);
console.warn("AUDIO LOADED");
await waitFor("never", undefined, 2500).catch(function () {});
"""


class ArchiveServingTest(ShellTestCase):

    def course_files(self):
        return {
            "index.html": page(ARCHIVE_PAGE).replace(
                "<body>", "<body><img id='pic' src='img/p.png'><script src='js/sub.js'></script>"),
            "js/sub.js": "window.subScriptLoaded = true;",
            "img/p.png": PNG_1x1,
            "data/info.txt": "info text",
            "media/sound.wav": WAV,
        }

    def run_and_check(self):
        tmp = self.shell.runtime_dir
        copies = []
        modes = []

        def audio_loaded(log):
            if "js: AUDIO LOADED" not in log or copies:
                return False
            for name in os.listdir(tmp):
                # The single-instance guard's socket and lock live here too.
                if not UUID_NAME.match(name) or not os.path.isfile(os.path.join(tmp, name)):
                    continue
                modes.append(stat.S_IMODE(os.lstat(os.path.join(tmp, name)).st_mode))
                with open(os.path.join(tmp, name), "rb") as f:
                    copies.append((name, f.read()))
            return False  # let the page finish

        run = self.shell.run(until=audio_loaded)
        self.assertPagePassed(run)
        media = [(n, c) for n, c in copies if UUID_NAME.match(n)]
        self.assertEqual(len(media), 1, [n for n, _ in copies])
        self.assertEqual(media[0][1], WAV)
        # Decrypted course media: readable by this user only.
        self.assertEqual(modes, [0o600])
        # The temporary copy went with the program.
        self.assertFalse(os.path.exists(os.path.join(tmp, media[0][0])))

    def test_encrypted_zip(self):
        self.shell.course(self.course_files(), encrypted=True)
        self.run_and_check()

    def test_plain_zip(self):
        self.shell.config("[wrapper]\nencrypted=false\n")
        self.shell.course(self.course_files(), encrypted=False)
        self.run_and_check()

    def test_damaged_entry_fails_only_its_request(self):
        self.shell.config("[wrapper]\nencrypted=false\n")
        src = self.shell.course({"index.html": page(XHR_LIB + r"""
            var bad = await xhr("GET", "bad.txt");
            same(bad.ok && bad.status === 200, false, "damaged entry fails");
            var good = await xhr("GET", "good.txt");
            same(good.body, "good", "other entries still served");
        """), "good.txt": "good"}, encrypted=False)
        archive = os.path.join(self.shell.prog, "data.bin")
        with zipfile.ZipFile(archive, "a") as z:
            z.writestr("wrapper/wrapper/bad.txt", b"x" * 1000)
        mark_encrypted(archive, b"wrapper/wrapper/bad.txt")
        run = self.shell.run()
        self.assertPagePassed(run, allowed_warnings=("Cannot open archive entry 'wrapper/wrapper/bad.txt'",))

    def test_large_encrypted_entries_stream_whole_or_fail(self):
        """Encrypted entries too large to be checked before the reply are
        decrypted ahead of the engine's reads, which never wait for it: the
        intact one arrives byte for byte while other requests are answered,
        and the damaged one never loads."""
        rand = random.Random(11)
        noise = bytes(rand.getrandbits(8) for _ in range(1 << 16))
        big = (noise * 640)[:40 * 1048576]
        self.shell.course({"index.html": page(XHR_LIB + r"""
            var table = [];
            for (var n = 0; n < 256; n++) {
                var c = n;
                for (var k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
                table.push(c >>> 0);
            }
            function crc32(bytes) {
                var c = 0xFFFFFFFF;
                for (var i = 0; i < bytes.length; i++) c = table[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
                return (c ^ 0xFFFFFFFF) >>> 0;
            }
            var pending = xhr("GET", "data/intact.bin", true);
            var small = await xhr("GET", "good.txt");
            same(small.body, "good", "a small entry is served while the large one streams");
            var intact = await pending;
            same([intact.ok, intact.status, intact.body.length, crc32(intact.body)], [true, 200, %d, %d],
                 "the intact encrypted entry arrives whole");
            var damaged = await xhr("GET", "data/damaged.bin", true);
            console.warn("DAMAGED ok=" + damaged.ok + " status=" + damaged.status);
            same(damaged.ok && damaged.status === 200, false, "the damaged encrypted entry does not load");
        """ % (len(big), zlib.crc32(big))), "good.txt": "good", "data/intact.bin": big, "data/damaged.bin": big})
        archive = os.path.join(self.shell.prog, "data.bin")
        damage_zip_entries(archive, ["wrapper/wrapper/data/damaged.bin"])
        run = self.shell.run(timeout=180)
        self.assertPagePassed(run, allowed_warnings=("Cannot read archive entry",))

    def test_damaged_entries_never_load(self):
        """Entries with 64 bytes flipped in the middle of their data: small
        ones (checked before the reply) fail their request at once, a large
        one (streamed) fails while it is received; none loads with status
        200. A damaged audio entry is not played from a truncated copy."""
        self.shell.config("[wrapper]\nencrypted=false\n")
        rand = random.Random(7)
        noise = bytes(rand.getrandbits(8) for _ in range(1 << 16))
        two_mb = (noise * 32)[:2097152]
        big = (noise * 640)[:40 * 1048576]
        compressible = b"".join(bytes([97 + (i // 4096) % 3]) * 4096 for i in range(512))
        wav_noise = WAV[:44] + (noise * 32)[:2048000]
        src = self.shell.course({"index.html": page(XHR_LIB + r"""
            var names = ["stored.bin", "deflated.bin", "compressible.txt", "big.bin"];
            for (var i = 0; i < names.length; i++) {
                var r = await xhr("GET", "data/" + names[i], true);
                console.warn("DAMAGED " + names[i] + " ok=" + r.ok + " status=" + r.status +
                             " length=" + (r.body ? r.body.length : -1));
                same(r.ok && r.status === 200, false, "damaged " + names[i] + " does not load");
            }
            var intact = await xhr("GET", "data/intact.bin", true);
            same([intact.ok, intact.status, intact.body.length], [true, 200, %d], "intact large entry streams");
            var audio = new Audio();
            var played = await new Promise(function (resolve) {
                audio.onloadedmetadata = function () { resolve(true); };
                audio.onerror = function () { resolve(false); };
                audio.src = "media/bad.wav";
            });
            same(played, false, "damaged audio entry is not played");
        """ % len(big))}, encrypted=False)
        archive = os.path.join(self.shell.prog, "data.bin")
        entries = [("data/stored.bin", two_mb, zipfile.ZIP_STORED),
                   ("data/deflated.bin", two_mb, zipfile.ZIP_DEFLATED),
                   ("data/compressible.txt", compressible, zipfile.ZIP_DEFLATED),
                   ("data/big.bin", big, zipfile.ZIP_STORED),
                   ("data/intact.bin", big, zipfile.ZIP_STORED),
                   ("media/bad.wav", wav_noise, zipfile.ZIP_STORED)]
        with zipfile.ZipFile(archive, "a") as z:
            for name, data, method in entries:
                z.writestr(zipfile.ZipInfo("wrapper/wrapper/" + name), data, compress_type=method)
        damage_zip_entries(archive, ["wrapper/wrapper/" + n for n, _, _ in entries if n != "data/intact.bin"])
        run = self.shell.run(timeout=180)
        self.assertPagePassed(run, allowed_warnings=("Cannot read archive entry", "failed, code: -102",
                                                     "could not be copied"))

    def test_media_copies_off_the_interface_thread(self):
        """Requests for a media entry while its copy is being made wait for
        that one copy; a media entry that cannot be copied fails only its own
        request, and the page goes on being served."""
        # 48 MB of noise in an encrypted entry: the copy takes a while.
        clip = wav_bytes(seconds=6000)
        clip = clip[:44] + os.urandom(len(clip) - 44)
        self.shell.course({"index.html": page(XHR_LIB + r"""
            function load(src) {
                var audio = new Audio();
                return new Promise(function (resolve) {
                    audio.onloadedmetadata = function () { resolve(audio.duration); };
                    audio.onerror = function () { resolve(-1); };
                    audio.src = src;
                });
            }
            var three = await Promise.all([load("media/clip.wav"), load("media/clip.wav"), load("media/clip.wav")]);
            same(three.map(Math.round), [6000, 6000, 6000], "three requests at once all load");
            console.warn("COPIES MADE");
            await waitFor("never", undefined, 1500).catch(function () {});
            same(await load("media/bad.wav"), -1, "a media entry that cannot be copied fails");
            var good = await xhr("GET", "good.txt");
            same(good.body, "good", "other entries still served");
            same(Math.round(await load("media/clip.wav")), 6000, "the media entry is served again");
        """), "good.txt": "good", "media/clip.wav": clip})
        archive = os.path.join(self.shell.prog, "data.bin")
        with zipfile.ZipFile(archive, "a") as z:
            z.writestr("wrapper/wrapper/media/bad.wav", b"x" * 1000)
        mark_encrypted(archive, b"wrapper/wrapper/media/bad.wav")
        tmp = self.shell.runtime_dir
        copies = []

        def copies_made(log):
            if "js: COPIES MADE" in log and not copies:
                for name in os.listdir(tmp):
                    if UUID_NAME.match(name):
                        with open(os.path.join(tmp, name), "rb") as f:
                            copies.append(f.read() == clip)
            return False

        run = self.shell.run(until=copies_made)
        self.assertPagePassed(run, allowed_warnings=("Cannot open copy source '/wrapper/wrapper/media/bad.wav'",
                                                     "Media entry '/wrapper/wrapper/media/bad.wav' could not"))
        self.assertEqual(copies, [True], "one copy, equal to the entry")
        # One copy for the three requests at once, one for the later request.
        made = run.log.split("js: COPIES MADE")
        self.assertEqual(made[0].count("Copying media entry '/wrapper/wrapper/media/clip.wav'"), 1)
        self.assertEqual(made[1].count("Copying media entry '/wrapper/wrapper/media/clip.wav'"), 1)

    def test_missing_archive_ends_with_fatal_line(self):
        self.shell.course({"index.html": page("")}, archive_name="elsewhere.bin")
        # Without a display there is no message box to wait for.
        self.shell.extra_env["QT_QPA_PLATFORM"] = "offscreen"
        run = self.shell.run(timeout=60)
        self.assertNotEqual(run.returncode, 0)
        self.assertIsNotNone(run.returncode)
        expected = r"Archive error, code: -?\d+, message: content archive '%s': not found\." % re.escape(
            os.path.join(self.shell.prog, "data.bin"))
        self.assertRegex(run.stderr, expected + r"\n")
        self.assertRegex(run.log, r"\[fatal\] default: " + expected + r"\r\n")

    def test_start_up_failure_shows_a_message_box(self):
        """Not a zip archive: the fatal line names the archive and the
        reason, in the log and on stderr, and a message box with the same
        line waits for the user before the program ends."""
        self.shell.course({"index.html": page("")})
        with open(os.path.join(self.shell.prog, "data.bin"), "wb") as f:
            f.write(b"this is not an archive" * 100)
        proc = self.shell.start()
        env = dict(os.environ, DISPLAY=self.shell.display)
        window = ""
        deadline = time.time() + 60
        while not window and time.time() < deadline and proc.poll() is None:
            time.sleep(0.3)
            window = subprocess.run(["xdotool", "search", "--name", "^Daveri cannot start$"], env=env,
                                    capture_output=True, text=True).stdout.split()
        self.assertTrue(window, "no message box appeared")
        # The box comes after the log line and the stderr line.
        log = self.shell.read_log()
        m = re.search(r"\[fatal\] default: (Archive error, code: -?\d+, message: .*)\r\n", log)
        self.assertTrue(m, log[-2000:])
        self.assertRegex(m.group(1), r"^Archive error, code: -?\d+, message: content archive '%s': "
                         r"not a zip archive\.$" % re.escape(os.path.join(self.shell.prog, "data.bin")))
        shot = os.path.join(self.shell.root, "box.png")
        screenshot(self.shell.display, shot)
        self.assertGreater(os.path.getsize(shot), 0)
        # Closing the box ends the program: one WM_DELETE_WINDOW to the box,
        # the program's own mapped window of that title (see close_window).
        self.assertTrue(close_window(self.shell.display, "Daveri cannot start", proc.pid, timeout=30))
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            pass
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            self.fail("the program did not end after the box was closed")
        err = proc.stderr.read().decode(errors="replace")
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn(m.group(1) + "\n", err)


DIRECTORY_PAGE = XHR_LIB + r"""
var base = location.href.split("/wrapper/wrapper/")[0];
same(location.href, base + "/wrapper/wrapper/index.html?backend=desktop&platform=win", "start page forwarded");
var fromDrive = await xhr("GET", "file:///C:/wrapper/wrapper/data/info.txt");
same(fromDrive.body, "info text", "drive letter dropped when forwarding");
var marked = await xhr("GET", "media/marked.mp4", true);
console.warn("MARKED " + marked.url + " " + marked.body.length + " " + sum(marked.body));
var again = await xhr("GET", "media/marked.mp4", true);
same(again.url, marked.url, "repeated request uses the same copy");
var plain = await xhr("GET", "media/plain.mp4", true);
same([plain.url, plain.body.length], [base + "/wrapper/wrapper/media/plain.mp4", 900], "unmarked media served as is");
"""


class DirectoryServingTest(ShellTestCase):

    def test_directory_mode(self):
        # The private runtime directory, where the copies can be seen.
        tmp = self.shell.runtime_dir
        self.shell.config("[wrapper]\ninterceptor=ForwardRequestInterceptor\n")
        src = self.shell.course({
            "index.html": page(DIRECTORY_PAGE),
            "data/info.txt": "info text",
            "media/marked.mp4": MARKER + SOUND,
            "media/plain.mp4": b"p" * 900,
        })
        os.remove(os.path.join(self.shell.prog, "data.bin"))
        shutil.copytree(os.path.join(src, "wrapper"), os.path.join(self.shell.prog, "wrapper"))
        # Directory mode still opens the archive reader: give it a small zip.
        with zipfile.ZipFile(os.path.join(self.shell.prog, "data.bin"), "w") as z:
            z.writestr("unused.txt", "unused")
        run = self.shell.run()
        self.assertPagePassed(run)
        m = re.search(r"\[warning\] js: MARKED (\S+) (\d+) (\d+)\r\n", run.log)
        self.assertTrue(m, run.log[-2000:])
        self.assertRegex(m.group(1), "^file://%s/[^/]+-marked\\.mp4$" % re.escape(tmp))
        self.assertEqual((int(m.group(2)), int(m.group(3))), (len(SOUND), checksum(SOUND)))


if __name__ == "__main__":
    unittest.main()
