# SPDX-License-Identifier: Apache-2.0
"""The page client daveri.js against the real shell: calls resolve with the
success event and reject with the failure event, concurrent calls of one
command get their own answers, progress reaches onProgress, and events
without a command reach on() listeners."""

import unittest

from harness import ShellTestCase, page


PAGE = r"""
var d = window.daveri;
same(d.commands.loadDBItems.args, ["keys"], "table carries the argument names");

var init = await d.call("initialize");
same(init.version, {semver: "1.3.0"}, "call resolves with the success event's data");
check(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(init.uuid), "uuid made by the client", init.uuid);

var failure = await d.call("initializePlugin", "storage", {}).then(function () { return null; }, function (e) { return e; });
same([failure instanceof Error, failure.event, failure.code], [true, "initializePluginFail", 607], "call rejects with the failure event and its code");
var sqlFailure = await d.call("dbSql", "select from nowhere", []).then(function () { return null; }, function (e) { return e; });
same([sqlFailure.event, sqlFailure.code, sqlFailure.data.uuid.length], ["dbSqlFail", undefined, 36], "failure without a code");

var rows = await d.call("dbSql", "select ? as one", [7]);
same(rows.data, [{one: 7}], "synchronous command");

await d.call("saveDBItems", {a: "1", b: "2", c: "3"});
// Both run on worker threads and may answer in either order.
var answers = await Promise.all([d.call("loadDBItems", ["a"]), d.call("loadDBItems", ["b", "c"]),
                                 d.call("getDBKeys", ""), d.call("loadDBItems", ["c"])]);
eq([answers[0].data, answers[1].data, answers[3].data], [{a: "1"}, {b: "2", c: "3"}, {c: "3"}],
   "concurrent calls of one command get their own answers");
same(answers[2].data.sort(), ["a", "b", "c"], "a concurrent call of another command too");

var steps = [];
// Slowly, in 4 KiB pieces, so that the throttle has something to do.
var done = await d.call("downloadFile", BASE_URL + "/slow?size=1600000&delay=1", "/dl", "big.bin", {
    onProgress: function (data, name) { steps.push([name, data.progress, data.total]); }
});
same(done.downloaded_path, "/dl/big.bin", "long operation resolves at its end");
eq(steps, [["fileDownloadStart", 0, 1600000]].concat(
    steps.slice(1).map(function (s) { return ["fileDownloadProgress", s[1], 1600000]; })), "progress events in order");
var counts = steps.slice(1).map(function (s) { return s[1]; });
var throttled = counts.length >= 2 && counts[counts.length - 1] === 1600000 && counts.every(function (c, i) {
    return i === counts.length - 1 || c - (i ? counts[i - 1] : 0) >= 512000;
});
check(throttled, "progress callback sees the throttled progress", counts);

var failedDownload = await d.call("downloadFile", BASE_URL + "/status/404", "/dl", "none.bin", {
    onProgress: function () {}
}).then(function () { return null; }, function (e) { return e; });
same([failedDownload.event, failedDownload.code], ["fileDownloadError", 203], "failed download rejects with the network code");

var states = [];
var stop = d.on("applicationStateChanged", function (data) { states.push(data.state_code); });
same(await d.call("stateChanged", 2), undefined, "command without an answer resolves once sent");
await waitFor("applicationStateChanged");
stop();
await d.call("stateChanged", 4);
await waitFor("applicationStateChanged");
same(states, [2], "on() sees notifications until stopped");

var opened = new Promise(function (resolve) { d.on("applicationEvent", resolve); });
await d.call("initializePlugin", "Application", {});
var openedUrl = (await opened).url;
check(/lesson:\/\/from-the-system$/.test(openedUrl), "applicationEvent reaches on()", openedUrl);

var wrongCount = await d.call("loadDBItems").then(function () { return null; }, function (e) { return e.name; });
same(wrongCount, "TypeError", "wrong number of arguments rejects");
var unknown = await d.call("noSuchCommand").then(function () { return null; }, function (e) { return e.name; });
same(unknown, "TypeError", "unknown command rejects");
"""


class ClientTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        self.port = self.start_test_server()

    def test_client_against_the_shell(self):
        script = PAGE.replace("BASE_URL", "'http://127.0.0.1:%d'" % self.port)
        self.shell.course({"index.html": page(script)})
        run = self.shell.run(["--disable-web-security", "--open-uri=lesson://from-the-system"], timeout=120)
        self.assertPagePassed(run)


if __name__ == "__main__":
    unittest.main()
