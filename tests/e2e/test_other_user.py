# SPDX-License-Identifier: Apache-2.0
"""Another user of the same machine, sharing the temporary folder, tries to
capture the learner's links and course files. Each case of the table plants
something as that user (uid 65534, played with setpriv while the tests run as
root), then starts the learner's program twice: the first start must open
its window and get its own link, the second must hand its link to the first,
temporary and media copies must go to the private runtime directory with
mode 0600, the other user must capture nothing, and nothing outside the
private directory may change. A private directory that cannot be trusted
must end the start with a clear fatal message instead."""

import os
import re
import socket
import stat
import subprocess
import sys
import time
import unittest

from harness import ShellTestCase, close_window, page
from test_serving import UUID_NAME, wav_bytes
from test_single_instance import session_part
from test_startup import processes_of

OTHER = 65534
AS_OTHER = ["setpriv", "--reuid=%d" % OTHER, "--regid=%d" % OTHER, "--clear-groups"]
SECRET = "--open-uri=course1://lesson/3?token=SECRET123"
SECOND = "--open-uri=course1://lesson/4?token=SECRET456"
COURSE_SECRET = "decrypted course text"
ID = "instanceguard-daveri-856c-%s" % session_part()

# Listens as the other user and prints what every connection sent.
CAPTURE = r"""
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o777)
s.listen(8)
print("LISTENING", flush=True)
while True:
    c, _ = s.accept()
    c.settimeout(3)
    data = b""
    try:
        while True:
            chunk = c.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    print("GOT " + data.hex(), flush=True)
    c.close()
"""

VICTIM_PAGE = r"""
var uuid = newUuid();
var done = waitFor("initializePluginDone", uuid);
shell.initializePlugin(uuid, "Application", {});
await done;
var own = shellEvents.filter(function (e) { return e.name === "applicationEvent"; });
own.forEach(function (e) { e.taken = true; });
same(own.map(function (e) { return e.data.url.indexOf("SECRET123") >= 0; }), [true], "own link reaches own page");

var copied = await call(shell, "fsItemsCopy", {
    target: {from: "/wrapper/wrapper/secret.txt", to: "target.txt", location: "temporary", type: "normal"},
    linked: {from: "/wrapper/wrapper/secret.txt", to: "linked.txt", location: "temporary", type: "normal"}});
same([copied.data.target.code, copied.data.linked.code], [0, 0], "temporary copies made");
console.warn("COPY " + copied.data.target.filepath);
console.warn("COPY " + copied.data.linked.filepath);

var audio = new Audio();
var loaded = await new Promise(function (resolve) {
    audio.onloadedmetadata = function () { resolve(true); };
    audio.onerror = function () { resolve(false); };
    audio.src = "media/clip.wav";
});
same(loaded, true, "media entry plays");
console.warn("READY");
var next = await waitEvent(function (n, d) { return n === "applicationEvent"; }, 120000);
check(next.data.url.indexOf("SECRET456") >= 0, "second start's link reaches own page", next.data.url);
"""


def as_other(command, **kwargs):
    return subprocess.Popen(AS_OTHER + command, **kwargs)


def snapshot(folder):
    """Every entry below `folder`: kind, mode, owner, and content or link
    target, by relative path."""
    entries = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(base, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                what = "-> " + os.readlink(path)
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    what = f.read()
            else:
                what = stat.S_IFMT(info.st_mode)
            entries[os.path.relpath(path, folder)] = (stat.S_IMODE(info.st_mode), info.st_uid, what)
    return entries


@unittest.skipUnless(os.getuid() == 0, "playing another user (setpriv --reuid=65534) needs root; not root here")
class OtherUserTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        # The temporary folder is shared as /tmp is: the other user reaches
        # it; the private runtime directory stays 0700.
        os.chmod(self.shell.root, 0o755)
        self.tmp = os.path.join(self.shell.root, "tmp")
        os.chmod(self.tmp, 0o1777)
        self.shell.extra_env["TMPDIR"] = self.tmp
        self.own_file = os.path.join(self.shell.home, "own.txt")
        with open(self.own_file, "w") as f:
            f.write("the learner's own file")
        self.shell.config("[visual]\nProductName=Victim Course\n")
        self.shell.course({"index.html": page(VICTIM_PAGE), "secret.txt": COURSE_SECRET,
                           "media/clip.wav": wav_bytes()})
        self.others = []
        self.private_dir = self.shell.runtime_dir

    def tearDown(self):
        for proc in self.others:
            proc.kill()
            proc.wait()
        for pid, _argv, _cwd in processes_of(self.shell.exe):
            os.kill(pid, 9)
        super().tearDown()

    # What the other user plants.

    def other_process(self, command):
        proc = as_other(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.others.append(proc)
        return proc

    def capturing_server(self, path):
        # The system's interpreter: one below root's home is out of its reach.
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        proc = self.other_process([python, "-c", CAPTURE, path])
        self.assertEqual(proc.stdout.readline().strip(), b"LISTENING")
        return proc

    def other_live_process(self):
        proc = self.other_process(["sleep", "300"])
        deadline = time.time() + 10
        while time.time() < deadline:
            with open("/proc/%d/status" % proc.pid) as f:
                if "\nUid:\t%d\t" % OTHER in f.read():
                    return proc.pid
            time.sleep(0.05)
        self.fail("the other user's process did not start")

    def other_runs(self, command):
        subprocess.run(AS_OTHER + command, check=True)

    def plant_socket(self):
        return [self.capturing_server(os.path.join(self.tmp, ID))]

    def plant_lock_of_live_process(self):
        servers = self.plant_socket()
        pid = self.other_live_process()
        content = "%d\nDaveri\n%s\n" % (pid, socket.gethostname())
        self.other_runs(["sh", "-c", 'printf "%s" "$1" > "$2"', "-", content, os.path.join(self.tmp, ID + ".lock")])
        # Also where the program looks: a lock naming a process of another
        # user is not a master of this one.
        with open(os.path.join(self.shell.runtime_dir, ID + ".lock"), "w") as f:
            f.write(content)
        return servers

    def plant_empty_lock(self):
        self.other_runs(["touch", os.path.join(self.tmp, ID + ".lock")])
        open(os.path.join(self.shell.runtime_dir, ID + ".lock"), "w").close()
        return []

    def plant_temporary_targets(self):
        target = os.path.join(self.tmp, "target.txt")
        self.other_runs(["sh", "-c", 'echo planted > "$1" && chmod 666 "$1"', "-", target])
        self.other_runs(["ln", "-s", self.own_file, os.path.join(self.tmp, "linked.txt")])
        return []

    def plant_runtime_dir_of_other(self):
        theirs = os.path.join(self.tmp, "theirs")
        self.other_runs(["mkdir", "-m", "700", theirs])
        self.shell.extra_env["XDG_RUNTIME_DIR"] = theirs
        # Passed over for a directory of the learner's own in the shared folder.
        self.private_dir = os.path.join(self.tmp, "daveri-%d" % os.getuid())
        return []

    def run_victim(self, servers):
        """Both starts of the learner and every check of a case that must
        run normally."""
        before = snapshot(self.tmp)
        master = self.shell.start(["--disable-web-security", SECRET])
        try:
            self.assertTrue(self.wait_log(master, "js: READY", 90), self.shell.read_log()[-3000:])
            copies = re.findall(r"\[warning\] js: COPY (.*)\r\n", self.shell.read_log())
            media = [n for n in os.listdir(self.private_dir) if UUID_NAME.match(n)]
            modes = {n: stat.S_IMODE(os.lstat(os.path.join(self.private_dir, n)).st_mode)
                     for n in media + [os.path.basename(c) for c in copies]}
            # A start as a desktop link makes it: relaunch, then forward.
            later = subprocess.run([self.shell.exe, SECOND], cwd=self.shell.prog,
                                   env=dict(self.shell.env(), DISPLAY=self.shell.display),
                                   capture_output=True, timeout=90)
            self.assertEqual(later.returncode, 0, later.stderr.decode(errors="replace"))
            master.wait(90)
        finally:
            if master.poll() is None:
                master.kill()
            out, err = master.communicate()
        log = self.shell.read_log()
        self.assertEqual(master.returncode, 0, log[-3000:] + err.decode(errors="replace")[-2000:])
        self.assertIn("PASS second start's link reaches own page", log)
        self.assertNotIn("FAIL ", log)

        # Copies in the private directory, this user's only.
        self.assertEqual(copies, [os.path.join(self.private_dir, "target.txt"),
                                  os.path.join(self.private_dir, "linked.txt")])
        self.assertEqual(len(media), 1, os.listdir(self.private_dir))
        self.assertEqual(set(modes.values()), {0o600}, modes)
        with open(copies[0]) as f:
            self.assertEqual(f.read(), COURSE_SECRET)

        # The other user captured nothing.
        for proc in servers:
            proc.kill()
            captured = proc.communicate()[0].decode()
            self.assertNotIn("SECRET", captured)
            self.assertEqual([l for l in captured.splitlines() if l.startswith("GOT ") and l != "GOT "], [])
        # Nothing outside the private directory changed, and nothing the
        # program names was made in the shared folder.
        after = snapshot(self.tmp)
        self.assertEqual({k: v for k, v in after.items() if k in before}, before)
        private = os.path.relpath(self.private_dir, self.tmp)
        made = [k for k in after if k not in before and k.split(os.sep)[0] != private
                and (k.startswith(("instanceguard", "daveri-", "target", "linked")) or UUID_NAME.match(k))]
        self.assertEqual(made, [])
        with open(self.own_file) as f:
            self.assertEqual(f.read(), "the learner's own file")

    def test_attacks_on_a_normal_start(self):
        cases = [
            ("socket pre-created by the other user", self.plant_socket),
            ("lock file naming the other user's live process", self.plant_lock_of_live_process),
            ("empty lock file", self.plant_empty_lock),
            ("temporary targets pre-created, a link among them", self.plant_temporary_targets),
            ("XDG_RUNTIME_DIR set to the other user's directory", self.plant_runtime_dir_of_other),
        ]
        for name, plant in cases:
            with self.subTest(name):
                self.shell.cleanup()
                self.setUp()
                self.run_victim(plant())

    def test_untrusted_private_directory_ends_the_start(self):
        cases = [
            ("made by the other user", 'mkdir -m 777 "$2"', "'%(fallback)s' belongs to user 65534, not to this user (0)"),
            ("a link to the other user's directory", 'mkdir -m 777 "$1" && ln -s "$1" "$2"',
             "'%(fallback)s' is a symbolic link"),
        ]
        for name, script, problem in cases:
            with self.subTest(name):
                self.shell.cleanup()
                self.setUp()
                fallback = os.path.join(self.tmp, "daveri-%d" % os.getuid())
                self.other_runs(["sh", "-c", script, "-", os.path.join(self.tmp, "theirs"), fallback])
                self.shell.extra_env["XDG_RUNTIME_DIR"] = None
                self.shell.extra_env["QT_QPA_PLATFORM"] = "offscreen"  # no message box to wait for
                before = snapshot(self.tmp)
                run = self.shell.run(["--disable-web-security", SECRET], timeout=60)
                line = ("Daveri cannot use its private runtime directory: %s. Remove it, or set "
                        "XDG_RUNTIME_DIR to a directory of your own with mode 0700." % (problem % {"fallback": fallback}))
                self.assertEqual(run.returncode, 1, run.stderr[-2000:])
                self.assertIn(line + "\n", run.stderr)
                self.assertIn("[fatal] default: " + line + "\r\n", run.log)
                after = snapshot(self.tmp)
                self.assertEqual({k: v for k, v in after.items() if k in before}, before)
                # Without XDG_RUNTIME_DIR the toolkit makes its own runtime
                # folder, private to the learner; nothing else is new.
                made = {k: v for k, v in after.items() if k not in before}
                self.assertEqual(made, {k: v for k, v in made.items()
                                        if k.startswith("runtime-") and v[:2] == (0o700, os.getuid())})
                self.assertEqual(processes_of(self.shell.exe), [])

    def test_untrusted_private_directory_shows_a_message_box(self):
        fallback = os.path.join(self.tmp, "daveri-%d" % os.getuid())
        self.other_runs(["mkdir", "-m", "777", fallback])
        self.shell.extra_env["XDG_RUNTIME_DIR"] = None
        proc = self.shell.start(["--disable-web-security", SECRET])
        try:
            env = dict(os.environ, DISPLAY=self.shell.display)
            window = []
            deadline = time.time() + 60
            while not window and time.time() < deadline and proc.poll() is None:
                time.sleep(0.3)
                window = subprocess.run(["xdotool", "search", "--name", "^Daveri cannot start$"], env=env,
                                        capture_output=True, text=True).stdout.split()
            self.assertTrue(window, "no message box appeared")
            self.assertIn("[fatal] default: Daveri cannot use its private runtime directory: '%s' belongs to user "
                          "65534" % fallback, self.shell.read_log())
            # One WM_DELETE_WINDOW to the box, the program's own mapped
            # window of that title (see close_window), ends the program.
            self.assertTrue(close_window(self.shell.display, "Daveri cannot start", proc.pid, timeout=30))
            self.assertEqual(proc.wait(30), 1)
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.communicate()

if __name__ == "__main__":
    unittest.main()
