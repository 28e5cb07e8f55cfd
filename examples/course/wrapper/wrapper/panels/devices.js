// SPDX-License-Identifier: Apache-2.0
// Devices: the online state (live once the Network plugin is initialised),
// the mounted volumes and the USB devices.
var DevicesDemo = {
    online: null,          // last known state: "online", "offline" or null
    watching: false,       // the Network plugin has been initialised
    badge: null            // the state shown in the panel, while it is open
};

// Notifications arrive whichever panel is shown; the panel shows the latest.
Demo.onEvent(function (name, data) {
    if (name !== "networkStatusChange")
        return;
    DevicesDemo.online = data.status;
    if (DevicesDemo.badge)
        DevicesDemo.showState(data.uuid === undefined ? "changed" : "asked");
});

DevicesDemo.showState = function (how) {
    var badge = DevicesDemo.badge;
    if (!document.body.contains(badge))
        return;
    badge.textContent = DevicesDemo.online === null ? "unknown" : DevicesDemo.online;
    badge.className = "net-state " + (DevicesDemo.online || "unknown");
    var note = document.getElementById("net-note");
    if (note)
        note.textContent = (how === "changed" ? "changed at " : "checked at ") + new Date().toLocaleTimeString() +
            (DevicesDemo.watching ? " · following changes" : " · not following changes yet");
};

DevicesDemo.table = function (parent, columns, rows, empty) {
    parent.innerHTML = "";
    if (!rows.length) {
        parent.appendChild(Demo.el("p", {}, empty));
        return;
    }
    var table = Demo.el("table", { class: "devices" });
    var head = Demo.el("tr");
    columns.forEach(function (c) { head.appendChild(Demo.el("th", {}, c)); });
    table.appendChild(head);
    rows.forEach(function (row) {
        var tr = Demo.el("tr");
        columns.forEach(function (c) {
            var v = row[c];
            tr.appendChild(Demo.el("td", {}, typeof v === "boolean" ? (v ? "yes" : "no") : String(v)));
        });
        table.appendChild(tr);
    });
    parent.appendChild(table);
};

Demo.addPanel("Devices", function (root) {
    var net = Demo.fieldset(root, "Network");
    var line = Demo.el("p");
    line.appendChild(document.createTextNode("The computer is "));
    DevicesDemo.badge = Demo.el("span", { class: "net-state unknown" }, "unknown");
    line.appendChild(DevicesDemo.badge);
    line.appendChild(Demo.el("span", { id: "net-note" }, ""));
    net.appendChild(line);
    Demo.button(net, "Check now", function () {
        Demo.call("checkNetworkStatus", "www.example.org");
    });
    // Each initialisation adds one more delivery of every change: initialise
    // once per page.
    var follow = Demo.button(net, "Follow changes", function () {
        follow.disabled = true;
        Demo.call("initializePlugin", "Network", {}).then(function () {
            DevicesDemo.watching = true;
            DevicesDemo.showState("asked");
        }, function (error) {
            follow.disabled = false;
            var note = document.getElementById("net-note");
            if (note)
                note.textContent = " " + Demo.describeError(error);
        });
    });
    follow.disabled = DevicesDemo.watching;
    net.appendChild(Demo.el("p", { class: "hint" },
        "After \"Follow changes\" every change arrives by itself (the system is checked about every 10 s)."));
    // Ask once, so the panel never shows "unknown" for long.
    Demo.call("checkNetworkStatus", "");

    var volumes = Demo.fieldset(root, "Mounted volumes");
    var volumesOut = Demo.el("div");
    Demo.button(volumes, "Refresh", function () { listVolumes(); });
    volumes.appendChild(volumesOut);
    function listVolumes() {
        Demo.call("getMountedDevices").then(function (data) {
            DevicesDemo.table(volumesOut, ["displayName", "rootPath", "name", "isReadyOnly", "isReady", "isValid"],
                              data.devices || [], "No volumes.");
        }, function (error) {
            volumesOut.textContent = "Listing " + Demo.describeError(error);
        });
    }

    var usb = Demo.fieldset(root, "USB devices");
    var usbOut = Demo.el("div");
    Demo.button(usb, "Refresh", function () { listUsb(); });
    usb.appendChild(usbOut);
    function listUsb() {
        Demo.call("getUSBDevices").then(function (data) {
            DevicesDemo.table(usbOut, ["idVendor", "idProduct", "serialNumber"], data.devices || [],
                              "No USB devices attached.");
        }, function (error) {
            usbOut.textContent = "Listing " + Demo.describeError(error);
        });
    }
    listVolumes();
    listUsb();
});
