// SPDX-License-Identifier: Apache-2.0
// The SCO of the SCORM fuzzer (scorm_fuzz.py): a hostile or broken page
// that finds the run-time API by the standard walk and calls it in random
// order with odd arguments, calls the player's endpoints itself, reloads and
// navigates its own frame, opens nested frames that do the same, and clicks
// the player's buttons.
//
// The driver puts its settings on the player's window, where every SCO page
// (and every nested frame) of the run shares them:
//   window.__scormFuzz = { mode: "fuzz" | "marker" | "script", rng, n, end, marker, closeAfter,
//                          avoid (element names never used), without (kinds of action left out:
//                          "requests", "buttons", "frames"), script ([[method, arguments...], ...]) }
// `rng` is the random state (xorshift32) and `n` the number of the last
// call; both go on across page loads. Every call is written to the log
// before it is made ("CALL <n> <who> <what> <arguments>"), so the log of a
// run that crashes ends with the sequence that led to it.
"use strict";

(function () {
    var root = document.documentElement;
    var item = root.getAttribute("data-item");
    var v2004 = root.getAttribute("data-version") === "2004";
    var depth = Number((/[?&]depth=(\d+)/.exec(location.search) || [0, 0])[1]);
    var who = item + (depth ? "/" + depth : "");
    var player = null;
    try {
        player = window.top;
        void player.document;
    } catch (error) {
        player = null;
    }

    function say(text) {
        console.warn(text);
    }

    function settings() {
        try {
            return (player && player.__scormFuzz) || null;
        } catch (error) {
            return null;
        }
    }

    // The standard walk: up the parents, then the opener's.
    function findIn(win, name) {
        var tries = 0;
        try {
            while (win[name] == null && win.parent != null && win.parent !== win) {
                if (++tries > 500)
                    return null;
                win = win.parent;
            }
            return win[name] || null;
        } catch (error) {
            return null;
        }
    }

    function findApi(name) {
        name = name || (v2004 ? "API_1484_11" : "API");
        return findIn(window, name) || (window.opener ? findIn(window.opener, name) : null);
    }

    var c = null;       // the shared settings
    var api = null;

    function rnd() {    // xorshift32 on the shared state
        var s = (c.rng >>> 0) || 1;
        s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0;
        c.rng = s;
        return s / 4294967296;
    }
    function pick(a) { return a[Math.floor(rnd() * a.length)]; }
    function maybe(p) { return rnd() < p; }
    function upTo(n) { return Math.floor(rnd() * n); }

    function describe(v) {
        if (typeof v === "string")
            return v.length > 120 ? JSON.stringify(v.slice(0, 40)) + "..(" + v.length + " chars)" : JSON.stringify(v);
        if (v === undefined)
            return "undefined";
        if (typeof v === "number" || typeof v === "boolean")
            return String(v);
        if (typeof v === "symbol")
            return "Symbol";
        if (v && v.fuzzName)
            return v.fuzzName;
        try {
            var s = JSON.stringify(v);
            return s && s.length > 120 ? s.slice(0, 120) + ".." : String(s);
        } catch (error) {
            return "<" + typeof v + ">";
        }
    }

    // Logged first, then made: a crash leaves this line as the last one.
    function call(what, args, action) {
        c.n = (c.n || 0) + 1;
        say("CALL " + c.n + " " + who + " " + what + " " + args.map(describe).join(" "));
        try {
            return action();
        } catch (error) {
            say("THREW " + c.n + " " + what + ": " + String(error && error.message || error).slice(0, 200));
            return undefined;
        }
    }

    // --- values -----------------------------------------------------------

    var cache = {};
    function big(n, unit) {
        var key = n + ":" + unit;
        if (!cache[key])
            cache[key] = unit.repeat(Math.ceil(n / unit.length)).slice(0, n);
        return cache[key];
    }
    function deepArray(n) { return big(n, "[") + big(n, "]"); }
    function deepObject(n) { return big(5 * n, '{"a":') + "1" + big(n, "}"); }

    var ITEMS = ["alpha", "beta", "gamma"];
    var NOT_ITEMS = ["unit", "org", "nope", "", " alpha", "ALPHA", "alpha ", "\ud800", "alpha&terminate=1",
        "alpha#x", "%", "%25", "..", "../alpha", "alpha/../beta", "\u0000", "\u001f", "null"];
    function someItem() { return maybe(0.6) ? pick(ITEMS) : maybe(0.9) ? pick(NOT_ITEMS) : big(70000, "a"); }

    var ODD = ["", " ", "x", "\u0000", "a\u0000b", "\u0001\u0002\u001f\u007f", "\t\r\n", "\ud800", "\udc00",
        "x\ud800y", "\udbff\udfff", "\ufeff", "\u202e", "\u00e9t\u00e9", "\u65e5\u672c", "\ud83d\ude00", "..",
        "../..", "../../.daveri/scorm/state.json", "&", "%", "#", "%00", "%zz", "%25", "&item=beta", "&terminate=1",
        "#top", "&data={}", "?", "=", "+", "a&b=c#d%e", "<script>alert(1)</script>", "\"", "'", "\\", "{target=nope}",
        "{target=alpha}choice", "null", "undefined", "true", "false", "[]", "{}", "NaN", "Infinity", "-Infinity",
        "1e309", "-1e309", "1.7976931348623157e308", "-0", "0x1F", "1e-400", "9007199254740993", "100.0000001",
        "-100", "0", "1", "0.5", "101", "1,5", " 50 ", "-1", "2", "1e2", ".5", "5."];
    var DURATIONS = ["PT1S", "PT0S", "P1Y2M3DT4H5M6.7S", "PT-1S", "P", "PT", "PT1.5S", "PT99999999999H", "P1W",
        "0000:00:01", "9999:99:99.99", "00:00:01.1234", "00:00:00", "-00:00:01", "1:2:3", "PT1H", "P0D"];
    var STAMPS = ["2024-01-01T00:00:00", "9999-12-31T23:59:59.99Z", "0000-00-00", "2024-13-45T25:61:61",
        "2024-01-01T00:00:00.123+01:00", "1970", "2024-02-30"];
    var STATUSES = ["completed", "incomplete", "not attempted", "unknown", "passed", "failed", "browsed",
        "Completed", "complete", ""];
    var EXITS = ["suspend", "logout", "normal", "time-out", "", "exit", "SUSPEND"];
    var NAV = ["continue", "previous", "choice", "{target=alpha}choice", "{target=beta}choice",
        "{target=gamma}choice", "{target=nope}choice", "{target=}choice", "{target=unit}choice",
        "{target=\ud800}choice", "{target=beta}jump", "{target=nope}jump", "exit", "_none_", "start",
        "resumeAll", "retry", "retryAll", "{target=alpha}", "continue ", "Continue"];
    var CLOSING_NAV = ["exitAll", "abandonAll", "suspendAll", "abandon"];
    var TYPES = ["true-false", "choice", "fill-in", "long-fill-in", "matching", "performance", "sequencing",
        "likert", "numeric", "other", "x"];

    var forUrl = false;     // the value goes into a request's address
    function sized() {
        if (forUrl)
            return urlSized();
        var unit = pick(["x", "%&#", "\ud800", "\u00e9", "{[", "a\u0000", "\u0001"]);
        var n = maybe(0.96) ? pick([255, 256, 4000, 4001, 4096, 4097, 64000, 64001, 70000])
            : pick([1 << 20, 3 << 20, 5 << 20]);
        return big(n, unit);
    }

    // The engine refuses addresses over 2 MB before the shell sees them,
    // and percent-encoding several MB of lone surrogates holds the page for
    // tens of seconds: parameters of direct requests stay below that, up to
    // just under the limit in plain characters.
    function urlSized() {
        var unit = pick(["x", "x", "%&#", "\ud800", "\u00e9", "{["]);
        var n = unit === "x" ? pick([4097, 64001, 1 << 20, 2000000]) : pick([4097, 64001, 200000]);
        return big(n, unit);
    }

    var throwing = { toString: function () { throw new Error("toString throws"); }, fuzzName: "{toString throws}" };
    var stringish = { toString: function () { return "completed"; }, fuzzName: "{toString: completed}" };
    function nonString() {
        return pick([undefined, null, 0, -1, NaN, Infinity, -Infinity, 1e308, true, false, {}, [], [1, 2],
            throwing, stringish, Symbol("s"), function () { return 1; }]);
    }

    function oddValue() {
        var r = rnd();
        if (r < 0.55)
            return pick(ODD);
        if (r < 0.75)
            return pick(DURATIONS.concat(STAMPS, STATUSES, EXITS, NAV, TYPES));
        if (r < 0.85)
            return sized();
        if (r < 0.9)
            return maybe(0.5) ? deepArray(pick([100, 5000, 100000])) : deepObject(pick([100, 5000, 50000]));
        return nonString();
    }

    // A plausible value for the element most of the time, an odd one else.
    function valueFor(element) {
        if (maybe(0.35))
            return oddValue();
        if (/status$/.test(element))
            return pick(STATUSES);
        if (/exit$/.test(element))
            return pick(EXITS);
        if (/score\.(raw|min|max)$|weighting$|audio_level$|delivery_speed$|audio$|speed$/.test(element))
            return pick(["0", "50", "100", "-1", "101", "1e309", "NaN", "Infinity", "-Infinity", "0.5", "-100.5"]);
        if (/scaled$|progress_measure$/.test(element))
            return pick(["0", "1", "0.5", "-1", "1.0000001", "-1.5", "NaN", "1e-400"]);
        if (/time$|latency$/.test(element))
            return pick(DURATIONS);
        if (/timestamp$/.test(element))
            return pick(STAMPS);
        if (/nav\.request$/.test(element))
            return maybe(0.97) ? pick(NAV) : pick(CLOSING_NAV);
        if (/type$/.test(element))
            return pick(TYPES);
        if (/location$/.test(element))
            return maybe(0.5) ? "page-" + upTo(100) : pick(ODD);
        if (/suspend_data$|comment|learner_response|student_response|pattern|description$/.test(element))
            return maybe(0.7) ? pick(ODD) + upTo(1000) : sized();
        return pick(ODD);
    }

    // --- data model elements -------------------------------------------------

    var E2004 = ["cmi._version", "cmi.comments_from_learner._children", "cmi.comments_from_learner._count",
        "cmi.comments_from_learner.N.comment", "cmi.comments_from_learner.N.location",
        "cmi.comments_from_learner.N.timestamp", "cmi.comments_from_lms._count", "cmi.comments_from_lms.N.comment",
        "cmi.completion_status", "cmi.completion_threshold", "cmi.credit", "cmi.entry", "cmi.exit",
        "cmi.interactions._children", "cmi.interactions._count", "cmi.interactions.N.id",
        "cmi.interactions.N.type", "cmi.interactions.N.objectives._count", "cmi.interactions.N.objectives.M.id",
        "cmi.interactions.N.timestamp", "cmi.interactions.N.correct_responses._count",
        "cmi.interactions.N.correct_responses.M.pattern", "cmi.interactions.N.weighting",
        "cmi.interactions.N.learner_response", "cmi.interactions.N.result", "cmi.interactions.N.latency",
        "cmi.interactions.N.description", "cmi.launch_data", "cmi.learner_id", "cmi.learner_name",
        "cmi.learner_preference._children", "cmi.learner_preference.audio_level",
        "cmi.learner_preference.language", "cmi.learner_preference.delivery_speed",
        "cmi.learner_preference.audio_captioning", "cmi.location", "cmi.max_time_allowed", "cmi.mode",
        "cmi.objectives._children", "cmi.objectives._count", "cmi.objectives.N.id",
        "cmi.objectives.N.score._children", "cmi.objectives.N.score.scaled", "cmi.objectives.N.score.raw",
        "cmi.objectives.N.score.min", "cmi.objectives.N.score.max", "cmi.objectives.N.success_status",
        "cmi.objectives.N.completion_status", "cmi.objectives.N.progress_measure", "cmi.objectives.N.description",
        "cmi.progress_measure", "cmi.scaled_passing_score", "cmi.score._children", "cmi.score.scaled",
        "cmi.score.raw", "cmi.score.min", "cmi.score.max", "cmi.session_time", "cmi.success_status",
        "cmi.suspend_data", "cmi.time_limit_action", "cmi.total_time", "adl.nav.request",
        "adl.nav.request_valid.continue", "adl.nav.request_valid.previous",
        "adl.nav.request_valid.choice.{target=T}", "adl.nav.request_valid.jump.{target=T}", "adl.data._count",
        "adl.data.N.id", "adl.data.N.store"];
    var E12 = ["cmi.core._children", "cmi.core.student_id", "cmi.core.student_name", "cmi.core.lesson_location",
        "cmi.core.credit", "cmi.core.lesson_status", "cmi.core.entry", "cmi.core.score._children",
        "cmi.core.score.raw", "cmi.core.score.min", "cmi.core.score.max", "cmi.core.total_time",
        "cmi.core.lesson_mode", "cmi.core.exit", "cmi.core.session_time", "cmi.suspend_data", "cmi.launch_data",
        "cmi.comments", "cmi.comments_from_lms", "cmi.objectives._children", "cmi.objectives._count",
        "cmi.objectives.N.id", "cmi.objectives.N.score._children", "cmi.objectives.N.score.raw",
        "cmi.objectives.N.score.min", "cmi.objectives.N.score.max", "cmi.objectives.N.status",
        "cmi.student_data._children", "cmi.student_data.mastery_score", "cmi.student_data.max_time_allowed",
        "cmi.student_data.time_limit_action", "cmi.student_preference._children", "cmi.student_preference.audio",
        "cmi.student_preference.language", "cmi.student_preference.speed", "cmi.student_preference.text",
        "cmi.interactions._children", "cmi.interactions._count", "cmi.interactions.N.id",
        "cmi.interactions.N.objectives._count", "cmi.interactions.N.objectives.M.id", "cmi.interactions.N.time",
        "cmi.interactions.N.type", "cmi.interactions.N.correct_responses._count",
        "cmi.interactions.N.correct_responses.M.pattern", "cmi.interactions.N.weighting",
        "cmi.interactions.N.student_response", "cmi.interactions.N.result", "cmi.interactions.N.latency"];
    var ODD_ELEMENTS = ["", "cmi", "cmi.", ".", "cmi..location", "cmi.location.", "cmi.__proto__",
        "cmi.constructor", "__proto__", "cmi.core.__proto__.x", "toString", "cmi.interactions.-1.id",
        "cmi.interactions.1e3.id", "cmi.interactions.99999999999.id", "cmi.interactions. 0.id",
        "cmi.objectives.0", "cmi.objectives.0.score", "cmi.score", "cmi.*", "CMI.LOCATION", "cmi.location\u0000",
        "cmi.\ud800", "adl.nav.request_valid.choice", "adl.nav.request_valid.choice.{target=}",
        "adl.nav.request_valid.choice.{target=nope}", "adl.nav", "adl.nav.request_valid._children", "adl"];
    var INDICES = [0, 0, 0, 1, 1, 2, 3, 5, 99, 250, 1000, -1, "x", "1.5", "01", "", "999999999999", " 0", "0x1"];
    var TARGETS = ["alpha", "beta", "gamma", "unit", "nope", "", "\ud800", "alpha}", "{target=alpha}"];

    function element() {
        for (;;) {
            var r = rnd();
            var list = r < 0.9 ? (v2004 ? E2004 : E12) : r < 0.95 ? (v2004 ? E12 : E2004) : ODD_ELEMENTS;
            var name = pick(list).replace("N", function () { return String(pick(INDICES)); })
                .replace("M", function () { return String(pick(INDICES)); })
                .replace("T", function () { return pick(TARGETS); });
            // Elements whose fault is known already may be left out.
            if (!c.avoid || c.avoid.indexOf(name) < 0)
                return name;
        }
    }

    // --- the API -----------------------------------------------------------------

    var M = v2004
        ? { init: "Initialize", end: "Terminate", get: "GetValue", set: "SetValue", commit: "Commit",
            error: "GetLastError", text: "GetErrorString", diag: "GetDiagnostic" }
        : { init: "LMSInitialize", end: "LMSFinish", get: "LMSGetValue", set: "LMSSetValue", commit: "LMSCommit",
            error: "LMSGetLastError", text: "LMSGetErrorString", diag: "LMSGetDiagnostic" };

    function apiCall(method, args) {
        if (!api)
            api = findApi();
        var target = api;
        return call(method, args, function () {
            if (!target)
                return undefined;
            return target[method].apply(target, args);
        });
    }

    function oddArgument() {
        return maybe(0.7) ? "" : maybe(0.5) ? pick(ODD) : nonString();
    }

    function errorCode() {
        return pick(["0", "101", "103", "201", "301", "351", "391", "401", "403", "404", "405", "406", "407",
            "408", "-1", "999999", "", "x", null, undefined]);
    }

    // Only after the round's settled time (closeAfter, ms after the run's
    // start): actions that close the program (Exit, exitAll, suspendAll,
    // abandonAll) restart it, which costs seconds.
    function mayClose() {
        return Date.now() >= (c.closeAfter || 0) && maybe(0.5);
    }

    function setNav() {
        var request = mayClose() && maybe(0.2) ? pick(CLOSING_NAV) : pick(NAV);
        apiCall(M.set, ["adl.nav.request", request]);
        if (maybe(0.5)) {
            apiCall(M.set, [v2004 ? "cmi.exit" : "cmi.core.exit", pick(EXITS)]);
            apiCall(M.end, [""]);
        }
    }

    // --- the player's endpoints, called by the page itself -------------------

    function commitData() {
        var cmi;
        if (maybe(0.1)) {
            cmi = nonString();
        } else if (v2004) {
            cmi = { cmi: { location: valueFor("cmi.location"), suspend_data: valueFor("cmi.suspend_data"),
                completion_status: valueFor("cmi.completion_status"), success_status: valueFor("cmi.success_status"),
                exit: valueFor("cmi.exit"), score: { raw: valueFor("cmi.score.raw"), scaled: valueFor("cmi.score.scaled") },
                session_time: valueFor("cmi.session_time"), total_time: valueFor("cmi.total_time"),
                interactions: { "0": { id: pick(ODD), type: pick(TYPES) } },
                objectives: maybe(0.5) ? { "0": { id: pick(ODD) } } : [nonString()] } };
        } else {
            cmi = { cmi: { core: { lesson_location: valueFor("cmi.core.lesson_location"),
                lesson_status: valueFor("cmi.core.lesson_status"), exit: valueFor("cmi.core.exit"),
                score: { raw: valueFor("cmi.core.score.raw") }, session_time: valueFor("cmi.core.session_time"),
                total_time: valueFor("cmi.core.total_time") }, suspend_data: valueFor("cmi.suspend_data") } };
        }
        var data = { cmi: cmi, totalTime: pick(DURATIONS.concat(ODD)), suspended: pick([true, false, "true", 1, null]),
            sequencingState: pick(["", "{}", "garbage", "null", "[]", deepArray(2000), "{\"a\":1}"]),
            current: someItem() };
        if (maybe(0.3))
            data.rollup = maybe(0.5) ? { x: pick(ODD) } : pick(ODD);
        if (maybe(0.1))
            return pick([[1, 2], "text", 5, null]);
        return data;
    }

    function dataParameter() {
        var r = rnd();
        if (r < 0.7) {
            forUrl = true;
            var data = commitData();
            forUrl = false;
            var text = JSON.stringify(data);
            try {
                return encodeURIComponent(text);
            } catch (error) {
                return text;
            }
        }
        if (r < 0.85)
            return pick(["{", "[]", "null", "\"x\"", "{}", "%7B", "%zz", "{\"cmi\":", deepArray(3000), deepObject(3000),
                "{\"cmi\":{\"cmi\":{\"location\":\"\\ud800\"}}}", "{}&item=beta", "{}#x"]);
        return maybe(0.5) ? pick(ODD) : urlSized();
    }

    function itemParameter() {
        var id = someItem();
        if (maybe(0.5)) {
            try {
                return encodeURIComponent(id);
            } catch (error) {
                return id;
            }
        }
        return id;
    }

    function endpointUrl() {
        var base = pick(["../.daveri/scorm/", "../.daveri/scorm/", "../.daveri/scorm/", "/.daveri/scorm/",
            "../../.daveri/scorm/", "../.daveri//scorm/", "../.DAVERI/scorm/", "../.daveri/scorm/./",
            "../.daveri/scorm/x/../"]);
        var r = rnd();
        if (r < 0.5) {
            var parts = ["item=" + itemParameter(), "terminate=" + pick(["0", "1", "0", "1", "2", "", "x"]),
                "data=" + dataParameter()];
            if (maybe(0.1))
                parts.splice(upTo(3), 1);
            if (maybe(0.1))
                parts.push("item=" + itemParameter());
            if (maybe(0.1))
                parts.reverse();
            return base + pick(["commit", "commit", "commit", "commit/", "COMMIT", "commit.json"]) + "?" + parts.join("&");
        }
        if (r < 0.75)
            return base + "launch?item=" + itemParameter() + (maybe(0.1) ? "&item=" + itemParameter() : "");
        return base + pick(["state.json", "state.json", "package.json", "player.js", "player.html", "player.css",
            "scorm-again.js", "nope", "", "%2e%2e/%2e%2e/imsmanifest.xml", "..%2f..%2fimsmanifest.xml",
            "../../imsmanifest.xml", "state.json?x=" + pick(ODD), "launch", "commit"]);
    }

    function request() {
        var url = endpointUrl();
        var how = pick(["sync", "async", "async", "fetch", "post"]);
        call("endpoint-" + how, [url], function () {
            if (how === "fetch") {
                fetch(url).then(function (r) { return r.text(); }).catch(function () {});
                return;
            }
            var xhr = new XMLHttpRequest();
            xhr.open(how === "post" ? "POST" : "GET", url, how !== "sync");
            if (how === "post")
                xhr.send(pick(ODD));
            else
                xhr.send();
        });
    }

    // --- the frame, nested frames and the player's buttons -------------------------

    var children = [];

    function nestedFrame() {
        if (depth >= 2 || maybe(0.3)) {
            var gone = children.shift();
            call("remove-nested-frame", [!!gone], function () {
                if (gone && gone.parentNode)
                    gone.parentNode.removeChild(gone);
            });
            return;
        }
        call("nested-frame", [depth + 1], function () {
            var frame = document.createElement("iframe");
            frame.src = location.pathname + "?depth=" + (depth + 1);
            frame.style.width = frame.style.height = "120px";
            document.body.appendChild(frame);
            children.push(frame);
        });
    }

    function reloadOrNavigate() {
        var r = rnd();
        if (r < 0.5) {
            // The frame reloads while a commit is under way.
            call("reload-mid-commit", [], function () {
                apiCall(M.set, [v2004 ? "cmi.location" : "cmi.core.lesson_location", "reload-" + c.n]);
                if (maybe(0.5)) {
                    location.reload();
                    apiCall(M.commit, [""]);
                } else {
                    setTimeout(function () { location.reload(); }, upTo(3));
                    apiCall(M.commit, [""]);
                    apiCall(M.end, [""]);
                }
            });
            return;
        }
        var to = pick(["../alpha/index.html", "../beta/index.html", "../beta/inner.html", "../gamma/index.html",
            "../gamma/index.html?q=%26#x", "../nope.html", "about:blank", "http://127.0.0.1:9/",
            "../.daveri/scorm/state.json", "../imsmanifest.xml", "index.html#frag", "?depth=0"]);
        call("navigate-frame", [to], function () {
            if (maybe(0.5))
                apiCall(M.commit, [""]);
            location.href = to;
        });
    }

    function playerButton() {
        var doc = player.document;
        var r = rnd();
        if (r < 0.35) {
            var entries = doc.querySelectorAll("#toc .entry");
            var n = upTo(entries.length + 1);
            call("click-toc", [n], function () {
                if (entries[n])
                    entries[n].click();
            });
            return;
        }
        var id = pick(["next", "next", "previous", "previous", "toc-toggle", "exit"]);
        if (id === "exit" && !mayClose())
            id = "toc-toggle";
        call("click-" + id, [], function () {
            var button = doc.getElementById(id);
            if (button)
                button.click();
        });
    }

    // --- one step ------------------------------------------------------------------

    var steps = [
        [28, function () {  // SetValue: a value that fits the element most of the time
            var name = maybe(0.95) ? element() : oddArgument();
            apiCall(M.set, [name, typeof name === "string" ? valueFor(name) : oddValue()]);
        }],
        [10, function () { apiCall(M.get, [maybe(0.9) ? element() : oddArgument()]); }],
        [6, function () { apiCall(M.commit, [oddArgument()]); }],
        [4, function () { apiCall(M.init, [oddArgument()]); }],
        [2, function () { apiCall(M.end, [oddArgument()]); }],
        [4, function () { apiCall(pick([M.error, M.text, M.diag]), [maybe(0.5) ? errorCode() : oddArgument()]); }],
        [2, function () {  // the other version's methods, extra or missing arguments, another `this`
            var method = pick(["Initialize", "LMSInitialize", "GetValue", "LMSSetValue", "Commit", "LMSFinish",
                "Terminate", "SetValue"]);
            var args = pick([[], [""], ["", ""], [element(), valueFor(""), "extra"], [nonString()]]);
            call("odd-call " + method, args, function () {
                var a = api || findApi();
                var target = maybe(0.8) ? a : pick([null, {}, window]);
                return a && a[method] && a[method].apply(target, args);
            });
        }],
        [3, setNav],
        [3, function () {
            var target = pick(TARGETS);
            apiCall(M.get, [pick(["adl.nav.request_valid.continue", "adl.nav.request_valid.previous",
                "adl.nav.request_valid.choice.{target=" + target + "}", "adl.nav.request_valid.jump.{target=" + target + "}"])]);
        }],
        [2, function () {  // a burst of one interaction's fields
            var n = String(pick(INDICES));
            var fields = v2004 ? ["id", "type", "timestamp", "weighting", "learner_response", "result", "latency",
                "description", "objectives.0.id", "correct_responses.0.pattern"]
                : ["id", "type", "time", "weighting", "student_response", "result", "latency", "objectives.0.id",
                    "correct_responses.0.pattern"];
            fields.forEach(function (f) {
                var name = "cmi.interactions." + n + "." + f;
                apiCall(M.set, [name, valueFor(name)]);
            });
        }],
        [1, function () {  // a large suspend_data, committed
            apiCall(M.set, ["cmi.suspend_data", sized()]);
            apiCall(M.commit, [""]);
        }],
        [1, function () {
            call("find-api", [], function () {
                api = findApi(maybe(0.9) ? undefined : pick(["API", "API_1484_11", "api", ""]));
                return !!api;
            });
        }],
        [5, request, "requests"],
        [2, playerButton, "buttons"],
        [0.5, reloadOrNavigate, "frames"],
        [0.6, nestedFrame, "frames"],
    ];
    var total = 0;

    function weigh() {
        // Kinds of action the driver left out: their steps never come.
        steps.forEach(function (step) {
            if (step[2] && c.without && c.without.indexOf(step[2]) >= 0)
                step[0] = 0;
        });
        total = steps.reduce(function (s, e) { return s + e[0]; }, 0);
    }

    function oneStep() {
        var r = rnd() * total;
        for (var i = 0; i < steps.length; i++) {
            r -= steps[i][0];
            if (r < 0) {
                steps[i][1]();
                return;
            }
        }
    }

    function loop() {
        if (c.stop || Date.now() >= c.end) {
            if (!depth)
                say("FUZZ-STOP " + who + " after " + c.n);
            return;
        }
        var burst = maybe(0.1) ? 1 + upTo(20) : 1;
        for (var b = 0; b < burst && !c.stop; b++)
            oneStep();
        setTimeout(loop, pick([0, 0, 1, 2, 5, 5, 10, 20, 50]));
    }

    // --- the marker: a well-behaved session that stores a known location -----------

    function marker() {
        if (c.markerDone || depth)
            return;
        c.markerDone = true;
        api = findApi();
        if (!api) {
            say("MARKER " + who + " no API");
            return;
        }
        var results = [api[M.init](""),
            api[M.set](v2004 ? "cmi.location" : "cmi.core.lesson_location", c.marker),
            api[M.set]("cmi.suspend_data", c.marker),
            api[M.set](v2004 ? "cmi.exit" : "cmi.core.exit", "suspend"),
            api[M.commit]("")];
        say("MARKER " + who + " " + results.join(","));
        // Exit: the player ends the session and closes the program.
        player.document.getElementById("exit").click();
    }

    function begin() {
        c = settings();
        if (!c) {
            setTimeout(begin, 50);
            return;
        }
        if (c.mode === "marker") {
            marker();
            return;
        }
        if (c.mode === "script") {
            // A given sequence of API calls, once (to reproduce a finding).
            // ["click", id] clicks one of the player's buttons; the page that
            // comes next goes on with the rest of the sequence.
            if (depth)
                return;
            api = findApi();
            // {"repeat": text, "times": n} stands for a long string.
            var expand = function (a) { return a && typeof a === "object" && "repeat" in a ? big(a.repeat.length * a.times, a.repeat) : a; };
            c.scriptAt = c.scriptAt || 0;
            while (c.scriptAt < c.script.length) {
                var step = c.script[c.scriptAt++];
                if (step[0] === "reload") {
                    // The rest of the sequence runs while the reload is under way.
                    call("reload", [], function () { location.reload(); });
                    continue;
                }
                if (step[0] === "click") {
                    call("click-" + step[1], [], function () { player.document.getElementById(step[1]).click(); });
                    return;
                }
                apiCall(step[0], step.slice(1).map(expand));
            }
            say("FUZZ-SCRIPT done");
            return;
        }
        weigh();
        say("FUZZ " + who + " starts at call " + (c.n || 0));
        if (!depth)
            api = findApi();
        setTimeout(loop, 0);
    }

    if (document.readyState === "loading")
        document.addEventListener("DOMContentLoaded", begin);
    else
        begin();
})();
