# SPDX-License-Identifier: Apache-2.0
"""Only the course reaches the bridge and the learner's files.

Other sites are served by loopback HTTP servers started here. The shell runs
with the web engine's same-origin checks off, as on a desktop: the harness
sets QTWEBENGINE_CHROMIUM_FLAGS, which the web engine reads instead of the
program's arguments, and the program adds its switch there itself (the
course's cross-origin request below fails otherwise). A stand-in `xdg-open`, first on
PATH, writes down every address the desktop is asked to open.

That another site's page never loads in the window is checked twice: its
server sees no request for it, and its script never reports."""

import http.server
import json
import os
import shutil
import threading
import unittest
import zipfile

from harness import ShellTestCase, page

PNG_1x1 = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360f8cfc0f01f0005000201a5f6"
    "5a1c0000000049454e44ae426082")

# The other site's page: it would report, look for the bridge and the
# channel transport, and tell its parent what it could reach.
FOREIGN_PAGE = r"""<!doctype html><html><body><script>
console.warn("FOREIGN RAN " + location.href);
function xhr(url) {
    return new Promise(function (resolve) {
        var r = new XMLHttpRequest();
        try { r.open("GET", url); } catch (e) { resolve("throws"); return; }
        r.onload = function () { resolve(r.status === 200 || (r.status === 0 && r.responseText) ? "read" : "status " + r.status); };
        r.onerror = function () { resolve("fails"); };
        r.send();
    });
}
function script(url) {
    return new Promise(function (resolve) {
        var s = document.createElement("script");
        s.onload = function () { resolve("loads"); };
        s.onerror = function () { resolve("fails"); };
        s.src = url;
        document.head.appendChild(s);
    });
}
(async function () {
    var found = {
        file: await xhr("file:///etc/hostname"),
        entry: await xhr("dazuzo:/wrapper/wrapper/secret.txt"),
        channelXhr: await xhr("qrc:///qtwebchannel/qwebchannel.js"),
        channelScript: await script("qrc:///qtwebchannel/qwebchannel.js"),
        courseFile: await xhr(COURSE_FILE),
    };
    found.qwebchannel = typeof QWebChannel;
    console.warn("FOREIGN FOUND " + JSON.stringify(found));
    if (parent !== window) parent.postMessage({ foreign: found }, "*");
})();
</script></body></html>"""


class Site:
    """A loopback HTTP server standing for another site. It records the
    paths it was asked for."""

    def __init__(self, course_file):
        self.requests = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.requests.append(self.path)
                path = self.path.split("?")[0]
                if path.endswith(".html"):
                    body, kind = FOREIGN_PAGE.replace("COURSE_FILE", json.dumps(course_file)).encode(), "text/html"
                elif path == "/remote.js":
                    body, kind = b"window.remoteScriptRan = true;", "application/javascript"
                elif path == "/pic.png":
                    body, kind = PNG_1x1, "image/png"
                elif path == "/api":
                    # No CORS header: only a page without same-origin checks reads it.
                    body, kind = b'{"answer": 42}', "application/json"
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_POST = do_GET

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def pages_requested(self):
        return [p for p in self.requests if p.split("?")[0].endswith(".html")]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# The course's own page: everything it did before still works.
COURSE_CHECKS = r"""
function xhr(url) {
    return new Promise(function (resolve) {
        var r = new XMLHttpRequest();
        r.open("GET", url);
        r.onload = function () { resolve({ ok: true, status: r.status, body: r.responseText }); };
        r.onerror = function () { resolve({ ok: false }); };
        r.send();
    });
}
var localFile = await xhr(COURSE_FILE);
same([localFile.ok, localFile.body], [true, "learner file"], "course reads a file: path");
var entry = await xhr("ENTRY_URL");
same([entry.ok, entry.body], [true, "course secret"], "course reads its own content");
var remote = document.createElement("script");
await new Promise(function (r) { remote.onload = remote.onerror = r; remote.src = OTHER + "/remote.js"; document.head.appendChild(remote); });
same(window.remoteScriptRan, true, "course loads a remote script");
var img = new Image();
await new Promise(function (r) { img.onload = img.onerror = r; img.src = OTHER + "/pic.png"; });
same(img.naturalWidth, 1, "course loads a remote image");
var api = await xhr(OTHER + "/api");
same([api.ok, api.ok && JSON.parse(api.body).answer], [true, 42], "course makes a cross-origin request");
var root = await call(shell, "fsContentsRootPath");
same(root.name, "fsContentsRootPathFinish", "course calls commands");
var saved = await call(shell, "initialize");
same(saved.name, "initializeDone", "course opens the store");
await call(shell, "saveDBItem", "k", "v");
var loaded = await call(shell, "loadDBItem", "k");
same(loaded.data.data, "v", "course reads the store");
"""

FRAME_CHECKS = r"""
var messages = [];
window.addEventListener("message", function (e) { if (e.data && e.data.foreign) messages.push(e.data.foreign); });
function frame(src) { var f = document.createElement("iframe"); f.src = src; document.body.appendChild(f); }
frame(LISTED + "/frame.html?listed");
frame(OTHER + "/frame.html?unlisted");
for (var i = 0; i < 100 && messages.length < 1; i++) await sleep(100);
await sleep(1500);   // time enough for the unlisted frame too, were it loaded
same(messages.length, 1, "only the listed frame runs");
eq(messages[0], { file: "fails", entry: "fails", channelXhr: "fails", channelScript: "fails",
                  courseFile: "fails", qwebchannel: "undefined" },
   "the listed frame reaches no file, no content and no channel script");
"""

NAVIGATION_CHECKS = r"""
var start = location.href;
async function stays(name, act) {
    act();
    await sleep(1200);
    same(location.href, start, name + ": the window stays on the course");
    var answer = await call(shell, "fsContentsRootPath");
    same(answer.name, "fsContentsRootPathFinish", name + ": the course still calls commands");
}
function anchor(href, target) {
    var a = document.createElement("a");
    a.href = href;
    if (target) a.target = target;
    document.body.appendChild(a);
    return a;
}
await stays("link", function () { anchor(OTHER + "/page.html?link").click(); });
await stays("location.href", function () { location.href = OTHER + "/page.html?href"; });
await stays("form post", function () {
    var f = document.createElement("form");
    f.method = "post"; f.action = OTHER + "/page.html?form";
    var input = document.createElement("input"); input.name = "x"; input.value = "1"; f.appendChild(input);
    document.body.appendChild(f);
    f.submit();
});
await stays("window.open", function () { window.open(OTHER + "/page.html?open"); });
await stays("target _blank", function () { anchor(OTHER + "/page.html?blank", "_blank").click(); });
await stays("course page in a new window", function () { window.open("other.html"); });
"""


class SecurityTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        self.learner_file = os.path.join(self.shell.root, "learner-file.txt")
        with open(self.learner_file, "w") as f:
            f.write("learner file")
        course_file = "file://" + self.learner_file
        self.other = Site(course_file)
        self.listed = Site(course_file)
        # The stand-in for the desktop's opener: writes the address down.
        bin_dir = os.path.join(self.shell.root, "bin")
        os.makedirs(bin_dir)
        self.opened_path = os.path.join(self.shell.root, "opened.txt")
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$*\" >> '%s'\n" % self.opened_path)
        os.chmod(opener, 0o755)
        self.shell.extra_env["PATH"] = bin_dir + os.pathsep + os.environ.get("PATH", "")

    def tearDown(self):
        self.other.stop()
        self.listed.stop()
        super().tearDown()

    def opened(self):
        try:
            with open(self.opened_path) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def make_course(self, script, directory, extra_config=""):
        config = "[wrapper]\nencrypted=false\n"
        if directory:
            config += "interceptor=ForwardRequestInterceptor\n"
        config += extra_config
        self.shell.config(config)
        script = (script.replace("OTHER", json.dumps(self.other.origin))
                  .replace("LISTED", json.dumps(self.listed.origin))
                  .replace("COURSE_FILE", json.dumps("file://" + self.learner_file)))
        files = {"index.html": page(script), "secret.txt": "course secret", "other.html": "<p>other</p>"}
        src = self.shell.course(files, encrypted=False)
        if directory:
            os.remove(os.path.join(self.shell.prog, "data.bin"))
            shutil.copytree(os.path.join(src, "wrapper"), os.path.join(self.shell.prog, "wrapper"))
            with zipfile.ZipFile(os.path.join(self.shell.prog, "data.bin"), "w") as z:
                z.writestr("unused.txt", "unused")

    def entry_url(self, directory):
        if directory:
            return "file://" + os.path.join(self.shell.prog, "wrapper", "wrapper", "secret.txt")
        return "dazuzo:/wrapper/wrapper/secret.txt"

    def check_course_and_frames(self, directory):
        self.make_course((COURSE_CHECKS + FRAME_CHECKS).replace("ENTRY_URL", self.entry_url(directory)), directory,
                         "[security]\nframeOrigins=https://player.example.org %s\n" % self.listed.origin)
        refused_frame = ("Refused a frame from %s: list the origin under frameOrigins of group security"
                         % self.other.origin)
        run = self.shell.run()
        self.assertPagePassed(run, allowed_warnings=(refused_frame, "content.serving: Refused file:",
                                                     "content.serving: Refused dazuzo:",
                                                     "content.serving: Refused qrc:"))
        self.assertEqual(run.log.count(refused_frame), 1, run.log[-3000:])
        self.assertEqual(self.other.pages_requested(), [])
        self.assertEqual(self.listed.pages_requested(), ["/frame.html?listed"])
        # The course's own requests went to the unlisted site.
        self.assertIn("/api", self.other.requests)
        self.assertIn("/remote.js", self.other.requests)
        self.assertNotIn("FOREIGN RAN %s/" % self.other.origin, run.log)
        self.assertEqual(self.opened(), [])

    def check_navigation(self, directory):
        self.make_course(NAVIGATION_CHECKS, directory)
        run = self.shell.run()
        self.assertPagePassed(run)
        base = self.other.origin + "/page.html?"
        self.assertEqual(self.opened(), [base + "link", base + "href", base + "form", base + "open", base + "blank"])
        self.assertEqual(self.other.requests, [])
        self.assertNotIn("FOREIGN RAN", run.log)

    def test_archive_course_and_frames(self):
        self.check_course_and_frames(directory=False)

    def test_directory_course_and_frames(self):
        self.check_course_and_frames(directory=True)

    def test_archive_navigation_and_new_windows(self):
        self.check_navigation(directory=False)

    def test_directory_navigation_and_new_windows(self):
        self.check_navigation(directory=True)


if __name__ == "__main__":
    unittest.main()
