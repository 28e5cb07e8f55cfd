# SPDX-License-Identifier: Apache-2.0
"""The demo course, driven as a course maker clicks it: every panel's
buttons in the real program, each panel's visible result read from the
page's DOM. Failures must read as failures (with their reason), never as
"done"; buttons keep their place as answers grow, and long text wraps."""

import os
import shutil
import unittest

from harness import SOURCE_DIR, ShellTestCase, pack_zip

DRIVER = r"""
"use strict";
var failures = 0;
function report(ok, name, detail) {
    if (!ok) failures++;
    console.warn((ok ? "PASS " : "FAIL ") + name + (ok ? "" : ": " + JSON.stringify(detail)));
}
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
function byText(nodes, text) {
    return Array.prototype.find.call(nodes, function (n) { return n.textContent.trim() === text; });
}
function openTab(title) {
    byText(document.querySelectorAll("#tabs button"), title).click();
    return document.getElementById("panel");
}
function box(legend) {
    return Array.prototype.find.call(document.querySelectorAll("#panel fieldset"), function (f) {
        return f.querySelector("legend").textContent.indexOf(legend) === 0;
    });
}
function click(fieldset, text) {
    var b = byText(fieldset.querySelectorAll("button"), text);
    if (!b) throw new Error("no button " + text);
    b.click();
    return b;
}
function setField(fieldset, label, value) {
    var row = Array.prototype.find.call(fieldset.querySelectorAll("div"), function (d) {
        var l = d.querySelector("label");
        return l && l.textContent === label;
    });
    row.querySelector("input").value = value;
}
// Waits until `read()` matches `pattern`; reports what it shows either way.
async function expectText(name, read, pattern, ms) {
    var deadline = Date.now() + (ms || 15000), text = "";
    while (Date.now() < deadline) {
        text = read();
        if (pattern.test(text)) break;
        await sleep(100);
    }
    report(pattern.test(text), name, text.slice(0, 400));
}
function out(fieldset) { return function () { return fieldset.querySelector("pre.out").textContent; }; }
function textOf(el) { return function () { return el.textContent; }; }

async function drive() {
    await daveri.ready;
    await sleep(500);

    // Files.
    openTab("Files");
    var dirs = box("Directories");
    var info = box("Item info");
    var infoButton = byText(info.querySelectorAll("button"), "Info");
    var before = infoButton.getBoundingClientRect().top;
    click(dirs, "Show directories");
    await expectText("files: directories", out(dirs), /^done\n[\s\S]*contents_root_path/);
    report(infoButton.getBoundingClientRect().top === before, "buttons keep their place as an answer grows",
           [before, infoButton.getBoundingClientRect().top]);
    var copy = box("Copy");
    click(copy, "Copy");
    await expectText("files: copy", out(copy), /^done\n/);
    setField(copy, "From", "/wrapper/wrapper/no-such-file.svg");
    click(copy, "Copy");
    await expectText("files: a failed copy reads as failed", out(copy), /^failed: item: code \d+\n/);
    click(info, "Info");
    await expectText("files: info", out(info), /^done\n[\s\S]*"exists": true/);

    // Application.
    openTab("Application");
    var about = box("About and state");
    click(about, "applicationInfo");
    await expectText("application: info", out(about), /^done\n[\s\S]*"name": "Daveri"/);
    var url = box("Open with the desktop");
    setField(url, "URL", "http://[::1");
    click(url, "Open");
    await expectText("application: an address that cannot open reads as failed", out(url), /^failed: result: false\n/);

    // Storage.
    openTab("Storage");
    var sql = box("SQL");
    setField(sql, "Statement", "select * from missing");
    click(sql, "Run");
    await expectText("storage: before initialize, with the reason", out(sql),
                     /^failed: dbSqlFail\nThe store is not open/);
    var store = box("Store");
    click(store, "initialize");
    await expectText("storage: initialize", out(store), /^done\n/);
    var kv = box("Key and value");
    click(kv, "Save");
    await expectText("storage: save", out(kv), /^done\n/);
    click(kv, "Load");
    await expectText("storage: load", out(kv), /^done\n[\s\S]*"data": "forty-two"/);
    click(sql, "Run");
    await expectText("storage: SQL failure with the database's reason", out(sql),
                     /^failed: dbSqlFail\nno such table: missing/);

    // Zip.
    openTab("Zip");
    var entries = box("Entries");
    click(entries, "Create with entry");
    await expectText("zip: create", out(entries), /^done\n/);
    click(entries, "Add entry");
    await expectText("zip: add", out(entries), /^done\n/);
    click(entries, "List");
    await expectText("zip: one entry per name", out(entries), /^done\n[\s\S]*"zipPath": "notes\/hello.txt"/);
    report((out(entries)().match(/notes\/hello\.txt/g) || []).length === 1, "zip: the added name replaced the entry",
           out(entries)());
    setField(entries, "Entry name", "no/such/entry.txt");
    click(entries, "Read entry");
    await expectText("zip: a missing entry reads as failed", out(entries), /^failed: item: code -1000\n/);

    // Devices.
    var panel = openTab("Devices");
    var volumes = box("Mounted volumes");
    await expectText("devices: volumes appear", textOf(volumes), /rootPath|No volumes\./);
    var usb = box("USB devices");
    await expectText("devices: USB list appears", textOf(usb), /idVendor|No USB devices attached\./);
    var follow = click(box("Network"), "Follow changes");
    await expectText("devices: following changes", textOf(box("Network")), /following changes/);
    report(follow.disabled, "devices: \"Follow changes\" is done once", follow.disabled);
    report(panel.scrollWidth <= panel.clientWidth, "devices: long paths wrap", [panel.scrollWidth, panel.clientWidth]);

    // Camera.
    openTab("Camera");
    var view = box("Camera view");
    click(view, "Start");
    await expectText("camera: failure with its reason", out(view),
                     /^failed: startCameraFail\nThe camera is not initialised/);

    // Media player.
    openTab("Media player");
    var player = box("Play a file");
    setField(player, "Media", "no-such-recording.wav");
    click(player, "Play");
    await expectText("media: a failed playback shows the error", textOf(player), /failed: playMediaError \(code \d+\)/);

    // Audio recorder.
    openTab("Audio recorder");
    var recorder = box("Record from a microphone");
    click(recorder, "Initialise");
    await expectText("recorder: initialised", textOf(recorder), / ready| no recorder available/);
    report(recorder.querySelectorAll("select")[1].options.length > 0 || / no recorder available/.test(recorder.textContent),
           "recorder: containers listed", recorder.textContent);

    // Downloads.
    openTab("Downloads");
    var download = box("Download into");
    setField(download, "URL", "http://127.0.0.1:1/none");
    click(download, "Download");
    await expectText("downloads: a failure reads as failed", textOf(download), /failed with code \d+/);
}

drive().catch(function (error) { report(false, "driver", String(error && error.stack || error)); })
    .then(function () {
        console.warn("DONE");
        return daveri.call("exitApplication", failures);
    });
"""


class DemoTest(ShellTestCase):

    def test_every_panel(self):
        src = os.path.join(self.shell.root, "demo")
        shutil.copytree(os.path.join(SOURCE_DIR, "examples", "course"), src)
        page = os.path.join(src, "wrapper", "wrapper")
        with open(os.path.join(page, "drive.js"), "w", encoding="utf-8") as f:
            f.write(DRIVER)
        with open(os.path.join(page, "index.html"), encoding="utf-8") as f:
            index = f.read()
        with open(os.path.join(page, "index.html"), "w", encoding="utf-8") as f:
            f.write(index.replace("</body>", "<script src=\"drive.js\"></script>\n</body>"))
        pack_zip(src, os.path.join(self.shell.prog, "data.bin"), encrypted=True)
        run = self.shell.run(timeout=180)
        results = run.results()
        print("\n".join(results))
        # The player and recorder report a missing file and the missing sound
        # server on their own: without a PulseAudio server the back end's
        # next output is JACK's, which has no server either.
        self.assertPagePassed(run, allowed_warnings=("Resource not found", "Failed to connect", "playMedia",
                                                   "no-such-recording.wav", "Jack server not found"))
        self.assertGreaterEqual(len([r for r in results if r.startswith("PASS ")]), 25)


if __name__ == "__main__":
    unittest.main()
