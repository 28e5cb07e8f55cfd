# SPDX-License-Identifier: Apache-2.0
"""fetch() on course pages: the page script answers the course's own
addresses ("dazuzo:" in archive mode, "file:" in directory mode, and
relative ones) with standard Responses and leaves every other address to the
engine. The same table of cases runs in both modes."""

import os
import shutil
import unittest
import zipfile

from harness import ShellTestCase, mark_encrypted, page

PNG_1x1 = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360f8cfc0f01f0005000201a5f6"
    "5a1c0000000049454e44ae426082")
BIG = bytes((i * 7 + (i >> 11)) % 256 for i in range(5 * 1024 * 1024))


def checksum(data):
    s = 0
    for i, b in enumerate(data):
        s = (s + b * (i % 251 + 1)) % 1000000007
    return s


SUM_LIB = r"""
function sum(bytes) { var s = 0; for (var i = 0; i < bytes.length; i++) s = (s + bytes[i] * (i % 251 + 1)) % 1000000007; return s; }
"""

ARCHIVE_PAGE = SUM_LIB + r"""
same(fetch.daveriShim, true, "page script installed on a dazuzo page");

var r = await fetch("data/info.json");
same([r.ok, r.status, r.url], [true, 200, "dazuzo:/wrapper/wrapper/data/info.json"], "json response fields");
check(/^application\/json/.test(r.headers.get("content-type")), "content-type header of json", r.headers.get("content-type"));
eq(await r.json(), {a: 1, list: ["x", "y"]}, "json()");

var t = await fetch("data/info.txt");
same(await t.text(), "info text \u00e9", "text() decodes UTF-8");
check(/^text\/plain/.test(t.headers.get("Content-Type")), "content-type of text", t.headers.get("Content-Type"));

check(t instanceof Response, "a genuine Response");
var once = await fetch("data/info.txt");
var copy = once.clone();
var firstRead = await once.text();
var secondRead = await once.text().then(function () { return "read again"; }, function (e) { return e.name; });
same([firstRead, once.bodyUsed, secondRead, await copy.text()], ["info text \u00e9", true, "TypeError", "info text \u00e9"],
     "the body reads once; a clone reads its own copy");
var streamed = await fetch("data/info.json");
var chunk = await streamed.body.getReader().read();
same([chunk.value.length, streamed.bodyUsed], [28, true], "body stream of the engine's own");

var abs = await fetch("dazuzo:/wrapper/wrapper/data/info.txt");
same(await abs.text(), "info text \u00e9", "absolute dazuzo address");
var up = await fetch("../../wrapper/wrapper/data/info.txt?x=1#frag");
same([up.status, await up.text()], [200, "info text \u00e9"], "relative address with dots, query and fragment");

var big = await fetch("data/big.bin");
var bytes = new Uint8Array(await big.arrayBuffer());
same([bytes.length, sum(bytes)], [BIG_SIZE, BIG_SUM], "arrayBuffer of a 5 MB entry has its bytes");

var blob = await (await fetch("img/p.png")).blob();
same([blob.type, blob.size], ["image/png", PNG_SIZE], "blob() carries the type");

var missing = await fetch("data/missing.json");
same([missing.ok, missing.status, missing.statusText], [false, 404, "Not Found"], "missing entry answers 404");
var missingAbs = await fetch("dazuzo:/elsewhere/none.txt");
same(missingAbs.status, 404, "missing absolute entry answers 404");

var head = await fetch("data/info.txt", {method: "HEAD"});
same([head.status, head.body], [200, null], "HEAD has no body");

var fromRequest = await fetch(new Request("data/info.txt"));
same(await fromRequest.text(), "info text \u00e9", "Request object as input");

var damaged = await fetch("bad.txt").then(function () { return "resolved"; }, function (e) { return e.name; });
same(damaged, "TypeError", "an entry that cannot be read rejects like a network failure");

var controller = new AbortController();
controller.abort();
var aborted = await fetch("data/info.txt", {signal: controller.signal}).then(function () { return "resolved"; },
    function (e) { return e.name; });
same(aborted, "AbortError", "an aborted signal rejects");

// HTTP addresses go to the engine's own fetch(): the outcome equals that of
// an about:blank frame, which the page script leaves alone.
var frame = document.createElement("iframe");
document.body.appendChild(frame);
var engineFetch = frame.contentWindow.fetch;
same(engineFetch.daveriShim, undefined, "about:blank frame keeps the engine's fetch");
function outcome(f, url) {
    return f(url).then(function (r) {
        return r.arrayBuffer().then(function (b) { return ["resolved", r.status, r.type, b.byteLength]; });
    }, function (e) { return ["rejected", e.name, e.message]; });
}
var viaPage = await outcome(fetch, BASE_URL + "/file?size=1000");
var viaEngine = await outcome(function (u) { return engineFetch.call(frame.contentWindow, u); }, BASE_URL + "/file?size=1000");
console.warn("HTTP fetch from a dazuzo page: " + JSON.stringify(viaPage));
same(viaPage, viaEngine, "HTTP fetch answered as by the engine");
var refused = await outcome(fetch, "http://127.0.0.1:1/none");
same(refused[0], "rejected", "refused HTTP connection rejects");
"""

# The cases every mode answers alike.
BOTH_MODES_PAGE = SUM_LIB + r"""
same([location.protocol, fetch.daveriShim], [PROTOCOL, true], "page script installed on the course page");

var r = await fetch("data/info.json");
same([r.ok, r.status], [true, 200], "json status");
check(/^application\/json/.test(r.headers.get("content-type")), "json content type", r.headers.get("content-type"));
eq(await r.json(), {a: 1, list: ["x", "y"]}, "json()");

var t = await fetch("data/info.txt");
same(await t.text(), "info text \u00e9", "text() decodes UTF-8");
check(/^text\/plain/.test(t.headers.get("content-type")), "text content type", t.headers.get("content-type"));
var up = await fetch("../../wrapper/wrapper/data/info.txt?x=1#frag");
same([up.status, await up.text()], [200, "info text \u00e9"], "relative address with dots, query and fragment");

var bytes = new Uint8Array(await (await fetch("data/big.bin")).arrayBuffer());
same([bytes.length, sum(bytes)], [BIG_SIZE, BIG_SUM], "arrayBuffer of a 5 MB file has its bytes");
var blob = await (await fetch("img/p.png")).blob();
same([blob.type, blob.size], ["image/png", PNG_SIZE], "blob() carries the type");

var missing = await fetch("data/missing.json");
same([missing.ok, missing.status, missing.statusText], [false, 404, "Not Found"], "missing file answers 404");

// Many at once, mixed: each answer belongs to its own request.
var names = [];
for (var i = 0; i < 24; i++)
    names.push(["data/info.json", "data/info.txt", "data/missing.json", "data/big.bin"][i % 4]);
var answers = await Promise.all(names.map(function (name) {
    return fetch(name).then(function (res) {
        return res.arrayBuffer().then(function (b) { return [name, res.status, b.byteLength]; });
    });
}));
var sizes = {"data/info.json": 28, "data/info.txt": 12, "data/missing.json": 0, "data/big.bin": BIG_SIZE};
same(answers, names.map(function (name) {
    return [name, name === "data/missing.json" ? 404 : 200, sizes[name]];
}), "24 concurrent fetches each get their own answer");
"""

class FetchTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        self.port = self.start_test_server()

    def test_fetch_on_archive_page(self):
        script = (ARCHIVE_PAGE.replace("BIG_SIZE", str(len(BIG))).replace("BIG_SUM", str(checksum(BIG)))
                  .replace("PNG_SIZE", str(len(PNG_1x1)))
                  .replace("BASE_URL", "'http://127.0.0.1:%d'" % self.port))
        self.shell.config("[wrapper]\nencrypted=false\n")
        self.shell.course({
            "index.html": page(script),
            "data/info.json": '{"a": 1, "list": ["x", "y"]}',
            "data/info.txt": "info text \u00e9".encode("utf-8"),
            "data/big.bin": BIG,
            "img/p.png": PNG_1x1,
        }, encrypted=False)
        # An entry marked encrypted cannot be read without a password.
        archive = os.path.join(self.shell.prog, "data.bin")
        with zipfile.ZipFile(archive, "a") as z:
            z.writestr("wrapper/wrapper/bad.txt", b"x" * 1000)
        mark_encrypted(archive, b"wrapper/wrapper/bad.txt")
        run = self.shell.run(timeout=120)
        self.assertPagePassed(run, allowed_warnings=("Cannot open archive entry 'wrapper/wrapper/bad.txt'",))

    def test_same_answers_in_both_modes(self):
        script = (BOTH_MODES_PAGE.replace("BIG_SIZE", str(len(BIG))).replace("BIG_SUM", str(checksum(BIG)))
                  .replace("PNG_SIZE", str(len(PNG_1x1))))
        files = {
            "data/info.json": '{"a": 1, "list": ["x", "y"]}',
            "data/info.txt": "info text \u00e9".encode("utf-8"),
            "data/big.bin": BIG,
            "img/p.png": PNG_1x1,
        }
        for mode in ("archive", "directory", "course folder"):
            with self.subTest(mode=mode):
                protocol = '"dazuzo:"' if mode == "archive" else '"file:"'
                src = self.shell.course(dict(files, **{"index.html": page(script.replace("PROTOCOL", protocol))}))
                args = ["--disable-web-security"]
                if mode == "directory":
                    # Served from the folder beside the archive.
                    self.shell.config("[wrapper]\ninterceptor=ForwardRequestInterceptor\n")
                    shutil.copytree(os.path.join(src, "wrapper"), os.path.join(self.shell.prog, "wrapper"))
                elif mode == "course folder":
                    os.remove(os.path.join(self.shell.prog, "vazovazo.config"))
                    shutil.rmtree(os.path.join(self.shell.prog, "wrapper"))
                    args.append("--course=" + src)
                run = self.shell.run(args=args, timeout=120)
                self.assertPagePassed(run)
                os.remove(self.shell.log_path)


if __name__ == "__main__":
    unittest.main()
