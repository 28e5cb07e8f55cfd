// SPDX-License-Identifier: Apache-2.0
// The run-time side of the test packages' SCOs, written the way authoring
// tools write theirs: find the API by walking up the parent windows (at
// most 10 levels, then the opener's), initialise, restore the bookmark,
// report progress, score and time, commit, and end the session when the page
// goes away. The page says who it is and which API it looks for:
//   <html data-sco="lesson1" data-version="1.2|2004">
// Every call's outcome goes to the log (console.warn), as "SCO <id>: ...".
"use strict";

(function () {
    var root = document.documentElement;
    var id = root.getAttribute("data-sco");
    var v2004 = root.getAttribute("data-version") === "2004";
    var startedAt = new Date();
    var api = null;
    var running = false;
    var finished = false;
    var state = { page: 0, status: "", passed: null };

    function say(text) {
        console.warn("SCO " + id + ": " + text);
    }

    function find(win, name) {
        var tries = 0;
        while (win[name] == null && win.parent != null && win.parent !== win) {
            if (++tries > 10)
                return null;
            win = win.parent;
        }
        return win[name] || null;
    }

    function locate() {
        var name = v2004 ? "API_1484_11" : "API";
        var found = find(window, name);
        if (!found && window.opener)
            found = find(window.opener, name);
        return found;
    }

    var el = v2004 ? {
        location: "cmi.location", entry: "cmi.entry", exit: "cmi.exit", sessionTime: "cmi.session_time",
        raw: "cmi.score.raw", min: "cmi.score.min", max: "cmi.score.max", learner: "cmi.learner_name",
        learnerId: "cmi.learner_id", launchData: "cmi.launch_data", mastery: "cmi.scaled_passing_score",
    } : {
        location: "cmi.core.lesson_location", entry: "cmi.core.entry", exit: "cmi.core.exit",
        sessionTime: "cmi.core.session_time", raw: "cmi.core.score.raw", min: "cmi.core.score.min",
        max: "cmi.core.score.max", learner: "cmi.core.student_name", learnerId: "cmi.core.student_id",
        launchData: "cmi.launch_data", mastery: "cmi.student_data.mastery_score",
    };

    function call(name, a, b) {
        var method = v2004 ? name : "LMS" + (name === "Terminate" ? "Finish" : name);
        return String(b === undefined ? api[method](a) : api[method](a, b));
    }

    function get(element) {
        return call("GetValue", element);
    }

    function set(element, value) {
        var result = call("SetValue", element, String(value));
        if (result !== "true")
            say("SetValue " + element + " -> " + result + " (error " + call("GetLastError") + ")");
        return result;
    }

    function sessionTime() {
        var seconds = Math.max(1, Math.round((new Date() - startedAt) / 1000));
        if (v2004)
            return "PT" + seconds + "S";
        var pad = function (n, w) { n = String(n); while (n.length < w) n = "0" + n; return n; };
        return pad(Math.floor(seconds / 3600), 4) + ":" + pad(Math.floor(seconds / 60) % 60, 2) + ":" +
            pad(seconds % 60, 2);
    }

    function setStatus(completion, success, score) {
        if (v2004) {
            set("cmi.completion_status", completion);
            if (success)
                set("cmi.success_status", success);
            if (score !== undefined)
                set("cmi.score.scaled", String(score / 100));
        } else {
            set("cmi.core.lesson_status", success || completion);
        }
        if (score !== undefined) {
            set(el.min, "0");
            set(el.max, "100");
            set(el.raw, String(score));
        }
    }

    function commit() {
        var result = call("Commit", "");
        say("Commit -> " + result + (result === "true" ? "" : " (error " + call("GetLastError") + ")"));
        return result;
    }

    // Ends the session; the exit is "suspend" unless the SCO is done.
    function finish(request) {
        if (!running || finished)
            return;
        finished = true;
        set(el.sessionTime, sessionTime());
        var done = state.passed !== null || state.status === "completed";
        set(el.exit, done ? (v2004 ? "normal" : "") : "suspend");
        if (request)
            set("adl.nav.request", request);
        var result = call("Terminate", "");
        say("Terminate" + (request ? " (" + request + ")" : "") + " -> " + result);
    }

    function show() {
        var box = document.getElementById("sco-state");
        if (box)
            box.textContent = "page " + state.page + (state.status ? ", " + state.status : "");
    }

    var actions = {
        // Reads one more page: the bookmark and the suspend data follow.
        page: function () {
            state.page++;
            set(el.location, "page-" + state.page);
            set("cmi.suspend_data", "pages=" + state.page);
            if (state.status !== "completed") {
                state.status = "incomplete";
                setStatus("incomplete");
            }
            show();
        },
        complete: function () {
            state.status = "completed";
            setStatus("completed");
            show();
        },
        pass: function () {
            state.status = "completed";
            state.passed = true;
            setStatus("completed", "passed", 90);
            show();
        },
        fail: function () {
            state.status = "completed";
            state.passed = false;
            setStatus("completed", "failed", 20);
            show();
        },
        commit: commit,
        finish: function () { finish(); },
        // SCORM 2004: the SCO's own navigation buttons.
        continue: function () { finish("continue"); },
        previous: function () { finish("previous"); },
        suspendAll: function () { finish("suspendAll"); },
        exitAll: function () { finish("exitAll"); },
        // Many commits of a large suspend_data, timed (the benchmark).
        bigCommits: function (count, size) {
            // Suspend data as authoring tools write it: state, separators, digits.
            var text = "";
            for (var q = 0; text.length < size; q++)
                text += "q" + q + "=" + (q % 4) + ",seen|t:" + (q * 37 % 1000) + ";";
            var times = [];
            for (var i = 0; i < count; i++) {
                set("cmi.suspend_data", text.slice(0, size - 8) + ("0000000" + i).slice(-8));
                var t0 = performance.now();
                var result = call("Commit", "");
                times.push(performance.now() - t0);
                if (result !== "true")
                    throw new Error("Commit -> " + result);
            }
            return times;
        },
    };

    // The test drives the SCO as a learner would, through these buttons.
    function buttons() {
        var bar = document.createElement("div");
        bar.id = "sco-buttons";
        Object.keys(actions).forEach(function (name) {
            if (name === "bigCommits" || (!v2004 && ["continue", "previous", "suspendAll", "exitAll"].indexOf(name) >= 0))
                return;
            var b = document.createElement("button");
            b.type = "button";
            b.id = "sco-" + name;
            b.textContent = name;
            b.addEventListener("click", function () { actions[name](); });
            bar.appendChild(b);
        });
        var stateBox = document.createElement("p");
        stateBox.id = "sco-state";
        document.body.appendChild(bar);
        document.body.appendChild(stateBox);
    }

    // The ids of cmi.objectives, in order, comma-separated (2004).
    function objectives() {
        var ids = [];
        var count = Number(get("cmi.objectives._count")) || 0;
        for (var i = 0; i < count; i++)
            ids.push(get("cmi.objectives." + i + ".id"));
        return ids.join(",");
    }

    function start() {
        api = locate();
        if (!api) {
            say("no API found");
            return;
        }
        var result = call("Initialize", "");
        if (result !== "true") {
            say("Initialize -> " + result + " (error " + call("GetLastError") + ")");
            return;
        }
        running = true;
        var location = get(el.location);
        var suspend = get("cmi.suspend_data");
        var match = /^pages=(\d+)$/.exec(suspend);
        state.page = match ? Number(match[1]) : 0;
        var status = v2004 ? get("cmi.completion_status") : get("cmi.core.lesson_status");
        if (status === "completed" || status === "passed" || status === "failed")
            state.status = "completed";
        if (status === "not attempted" || status === "unknown") {
            state.status = "incomplete";
            setStatus("incomplete");
        }
        say("Initialize -> true entry=" + get(el.entry) + " location=" + location + " suspend_data=" + suspend +
            " learner=" + get(el.learner) + " learner_id=" + get(el.learnerId) + " launch_data=" + get(el.launchData) +
            " mastery=" + get(el.mastery) + " query=" + window.location.search +
            (v2004 ? " valid: continue=" + get("adl.nav.request_valid.continue") + " previous=" +
                get("adl.nav.request_valid.previous") + " choice posttest=" +
                get("adl.nav.request_valid.choice.{target=posttest}") + " objectives=" + objectives() : ""));
        buttons();
        show();
    }

    window.sco = actions;
    window.addEventListener("load", start);
    // Like most authoring tools: leaving the page ends the session.
    window.addEventListener("beforeunload", function () { finish(); });
    window.addEventListener("unload", function () { finish(); });
})();
