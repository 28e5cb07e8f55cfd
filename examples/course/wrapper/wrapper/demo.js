// SPDX-License-Identifier: Apache-2.0
// The demo course's frame: talks to the shell through its client daveri.js
// (qrc:///daveri/daveri.js), logs every event, and hosts the service panels.
"use strict";

var Demo = {
    panels: [],

    // Registers a panel: build(container) fills it with controls.
    addPanel: function (title, build) {
        Demo.panels.push({ title: title, build: build });
    },

    // Calls a command; the promise resolves with its success event's data
    // and rejects with an Error carrying the failure event and its code.
    call: function () {
        return daveri.call.apply(daveri, arguments);
    },

    // listener(name, data) for every event.
    onEvent: function (listener) {
        daveri.on("*", function (data, name) { listener(name, data); });
    },

    logEvent: function (name, data) {
        var li = document.createElement("li");
        var n = document.createElement("span");
        n.className = "name";
        n.textContent = name;
        li.appendChild(n);
        li.appendChild(document.createTextNode(" " + JSON.stringify(data)));
        var log = document.getElementById("event-log");
        log.insertBefore(li, log.firstChild);
        while (log.children.length > 300)
            log.removeChild(log.lastChild);
    },

    // Small helpers for panels.
    el: function (tag, attrs, text) {
        var e = document.createElement(tag);
        for (var k in (attrs || {}))
            e.setAttribute(k, attrs[k]);
        if (text !== undefined)
            e.textContent = text;
        return e;
    },

    field: function (parent, label, value) {
        var row = Demo.el("div");
        row.appendChild(Demo.el("label", {}, label));
        var input = Demo.el("input", { type: "text" });
        input.value = value || "";
        row.appendChild(input);
        parent.appendChild(row);
        return input;
    },

    button: function (parent, text, action) {
        var b = Demo.el("button", {}, text);
        b.addEventListener("click", action);
        parent.appendChild(b);
        return b;
    },

    fieldset: function (parent, legend) {
        var f = Demo.el("fieldset");
        f.appendChild(Demo.el("legend", {}, legend));
        parent.appendChild(f);
        return f;
    },

    output: function (parent) {
        var pre = Demo.el("pre", { class: "out" });
        parent.appendChild(pre);
        return pre;
    },

    // Failures a command reports inside its success event: "result" false
    // (openUrlPlatformDef), or items with a code other than 0 (fsItemsCopy,
    // zipAddFiles, zipReadFiles, zipExtractFiles). One line each.
    failuresIn: function (data) {
        var found = [];
        if (!data || typeof data !== "object")
            return found;
        if (data.result === false)
            found.push("result: false");
        Object.keys(data).forEach(function (key) {
            var item = data[key];
            if (item && typeof item === "object" && !Array.isArray(item) && typeof item.code === "number"
                && item.code !== 0)
                found.push(key + ": code " + item.code);
        });
        return found;
    },

    // The text of a rejected call: the failure event, its code and reason.
    describeError: function (error) {
        var data = error && error.data || {};
        return "failed: " + (error.event || "error") + (error.code !== undefined ? " (code " + error.code + ")" : "")
            + (data.errorString ? "\n" + data.errorString : "");
    },

    // Shows the answer of a call in `pre` when it arrives: "done" only when
    // nothing in it failed.
    showAnswer: function (answer, pre) {
        pre.textContent = "waiting...";
        answer.then(function (data) {
            var failures = Demo.failuresIn(data);
            pre.textContent = (failures.length ? "failed: " + failures.join(", ") : "done") + "\n"
                + JSON.stringify(data, null, 2);
        }, function (error) {
            pre.textContent = Demo.describeError(error) + "\n" + JSON.stringify(error.data || String(error), null, 2);
        });
    },

    show: function (index) {
        var section = document.getElementById("panel");
        section.innerHTML = "";
        Demo.panels[index].build(section);
        var buttons = document.querySelectorAll("#tabs button");
        for (var i = 0; i < buttons.length; i++)
            buttons[i].className = i === index ? "active" : "";
    }
};

window.addEventListener("load", function () {
    document.getElementById("clear-log").addEventListener("click", function () {
        document.getElementById("event-log").innerHTML = "";
    });
    daveri.on("*", function (data, name) { Demo.logEvent(name, data); });
    daveri.ready.then(function () {
        var tabs = document.getElementById("tabs");
        Demo.panels.forEach(function (panel, i) {
            Demo.button(tabs, panel.title, function () { Demo.show(i); });
        });
        if (Demo.panels.length)
            Demo.show(0);
        // Links the desktop opens with this course (--open-uri) arrive as
        // "applicationEvent" once the Application plugin is initialised. The
        // console lines reach the shell's log file.
        Demo.onEvent(function (name, data) {
            if (name === "applicationEvent") {
                console.info("demo: link " + data.url);
                console.info("demo: opened " + daveri.openedLink(data));
            }
        });
        Demo.call("initializePlugin", "Application", {});
        console.info("demo: connected to the shell");
    });
});
