# SPDX-License-Identifier: Apache-2.0
"""Device and network status from a page: mounted volumes, the USB list
(this machine has no USB: an empty list), odd arguments, and real online and
offline changes inside a network namespace that the test makes (a veth pair
whose both ends stay in the namespace, so no traffic leaves it)."""

import os
import signal
import subprocess
import time
import unittest
import uuid

from harness import Run, ShellTestCase, page

DEVICES_PAGE = r"""
var volumes = await call(shell, "getMountedDevices");
same(volumes.name, "getMountedDevicesDone", "volumes answered");
same(Object.keys(volumes.data).sort(), ["devices", "uuid"], "volume answer fields");
var root = volumes.data.devices.filter(function (v) { return v.rootPath === "/"; })[0];
check(root, "/ is listed", volumes.data.devices.map(function (v) { return v.rootPath; }));
var keysOk = volumes.data.devices.every(function (v) {
    return canon(Object.keys(v).sort()) === canon(["displayName", "isReady", "isReadyOnly", "isValid", "name", "rootPath"]);
});
check(keysOk, "every volume has exactly the six keys", volumes.data.devices[0]);
same([root.isValid, root.isReady, typeof root.isReadyOnly], [true, true, "boolean"], "flags of /");

var usb = await call(shell, "getUSBDevices");
same(usb.name, "getUSBDevicesDone", "USB answered");
eq(usb.data, { uuid: usb.uuid, devices: USB_EXPECTED }, "USB devices of this machine");

var status = await call(shell, "checkNetworkStatus", "example.org");
same(status.name, "networkStatusChange", "status answered");
check(status.data.status === "online" || status.data.status === "offline", "status text", status.data);
var other = await call(shell, "checkNetworkStatus", "no such host at all");
same(other.data.status, status.data.status, "the host does not matter");

// Odd arguments: every call answers with its own uuid.
var long = "x".repeat(100000);
var oddUuids = ["", " ", long, "\u00e9\u4e2d\ud83d\ude00", "'\"<>&", "{}"];
var oddHosts = ["", "\u0000", long, "http://[::1", "256.256.256.256", "..", "%00"];
var missing = [];
var commands = { checkNetworkStatus: "networkStatusChange", getUSBDevices: "getUSBDevicesDone",
                 getMountedDevices: "getMountedDevicesDone" };
for (var i = 0; i < oddUuids.length; i++) {
    for (var command in commands) {
        var id = oddUuids[i];
        var answer = waitEvent(function (n, d) { return d && d.uuid === id; }, 10000);
        if (command === "checkNetworkStatus")
            shell[command](id, oddHosts[i % oddHosts.length]);
        else
            shell[command](id);
        var got = await answer.then(function (e) { return e.name; }, function () { return "nothing"; });
        if (got !== commands[command])
            missing.push(command + "#" + i + ": " + got);
    }
}
same(missing, [], "every odd call answered");
for (var j = 0; j < oddHosts.length; j++) {
    var answer = await call(shell, "checkNetworkStatus", oddHosts[j]);
    same(answer.data.status, status.data.status, "odd host " + j + " answers the same");
}
"""

ONLINE_PAGE = r"""
function notes(status) {
    return shellEvents.filter(function (e) {
        return e.name === "networkStatusChange" && !("uuid" in e.data) && e.data.status === status;
    });
}
async function until(cond, ms) {
    var end = Date.now() + ms;
    while (!cond() && Date.now() < end)
        await sleep(100);
    return cond();
}

var first = await call(shell, "checkNetworkStatus", "example.org");
eq(first.data, { uuid: first.uuid, status: "offline" }, "offline with loopback only");
var init1 = await call(shell, "initializePlugin", "Network", {});
var init2 = await call(shell, "initializePlugin", "Network", {});
eq([init1.name, init1.data], ["initializePluginDone", { uuid: init1.uuid }], "first initialisation");
eq([init2.name, init2.data], ["initializePluginDone", { uuid: init2.uuid }], "second initialisation");

console.warn("WAITING online");
check(await until(function () { return notes("online").length >= 2; }, 60000), "online notifications arrive");
console.warn("GOT online");
await sleep(1000); // a third copy would come with the same change
same(notes("online").length, 2, "each change arrives twice after two initialisations");
eq(notes("online")[0].data, { status: "online" }, "the notification carries no uuid");
var second = await call(shell, "checkNetworkStatus", "");
eq(second.data, { uuid: second.uuid, status: "online" }, "online on request");

console.warn("WAITING offline");
check(await until(function () { return notes("offline").length >= 2; }, 60000), "offline notifications arrive");
console.warn("GOT offline");
await sleep(1000);
same(notes("offline").length, 2, "offline arrives twice too");
eq(notes("offline")[0].data, { status: "offline" }, "offline notification carries no uuid");
var third = await call(shell, "checkNetworkStatus", "example.org");
same(third.data.status, "offline", "offline on request again");
"""


def ip(*args):
    return subprocess.run(["ip"] + list(args), capture_output=True, text=True)


class DevicesTest(ShellTestCase):

    def test_volumes_usb_and_odd_arguments(self):
        # Machines with USB list their devices; this check knows only the
        # empty case.
        if os.path.isdir("/sys/bus/usb/devices") and os.listdir("/sys/bus/usb/devices"):
            self.skipTest("this machine has USB devices; the page expects none")
        self.shell.course({"index.html": page(DEVICES_PAGE.replace("USB_EXPECTED", "[]"))})
        run = self.shell.run(timeout=180)
        self.assertPagePassed(run)

    def test_online_and_offline_in_a_network_namespace(self):
        namespace = "daveri-e2e-%s" % uuid.uuid4().hex[:8]
        made = ip("netns", "add", namespace)
        if made.returncode != 0:
            self.skipTest("cannot make a network namespace here: " + made.stderr.strip())
        self.addCleanup(ip, "netns", "del", namespace)
        # Both ends of the pair live in the namespace; the far end stays up,
        # the near end with its address goes up and down.
        for step in (["link", "add", "dv0", "type", "veth", "peer", "name", "dv1"],
                     ["link", "set", "dv1", "up"],
                     ["addr", "add", "10.213.7.1/24", "dev", "dv0"]):
            result = ip("-n", namespace, *step)
            self.assertEqual(result.returncode, 0, result.stderr)

        wrapper = os.path.join(self.shell.prog, "daveri-in-namespace")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nexec ip netns exec %s "%s" "$@"\n'
                    % (namespace, os.path.join(self.shell.prog, "daveri")))
        os.chmod(wrapper, 0o755)
        self.shell.exe = wrapper
        self.shell.course({"index.html": page(ONLINE_PAGE)})

        proc = self.shell.start()
        latencies = {}
        try:
            for status, change in (("online", "up"), ("offline", "down")):
                self.assertTrue(self.wait_log(proc, "js: WAITING " + status, timeout=90),
                                self.shell.read_log()[-3000:])
                result = ip("-n", namespace, "link", "set", "dv0", change)
                self.assertEqual(result.returncode, 0, result.stderr)
                started = time.time()
                self.assertTrue(self.wait_log(proc, "js: GOT " + status, timeout=70),
                                self.shell.read_log()[-3000:])
                latencies[status] = time.time() - started
            returncode = proc.wait(60)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        out, err = proc.communicate()
        run = Run(returncode, self.shell.read_log(), out.decode(errors="replace"), err.decode(errors="replace"))
        self.assertPagePassed(run)
        print("\nonline state change reached the page after: going online %.1f s, going offline %.1f s"
              % (latencies["online"], latencies["offline"]))


if __name__ == "__main__":
    unittest.main()
