// SPDX-License-Identifier: Apache-2.0
// The SCORM player. It shows the package's organization as a table of
// contents, runs one item at a time in the frame #content, and offers the
// run-time API of scorm-again on this window, where SCOs look for it by
// walking up their parents: window.API (SCORM 1.2) or window.API_1484_11
// (SCORM 2004).
//
// The shell serves this page on the course's own origin beside the
// package's files and answers, next to it:
//   package.json        the manifest as JSON (items, sequencing, learner)
//   state.json          what the store holds: the item to resume, the saved
//                       sequencing state, a summary per item
//   launch?item=<id>    starts a session of an item: attempt, entry and the
//                       run-time data to load before its page loads
//   commit?item=<id>&terminate=0|1&data=<JSON>
//                       stores a commit; {"result": true} only once the data
//                       is durable, so Commit answers "true" only then
//
// SCORM 1.2 packages flow through their launchable items in document order,
// with free choice from the table of contents. SCORM 2004 packages are
// sequenced by scorm-again's sequencing engine, configured from the
// manifest's sequencing (or, without any, with choice and flow allowed
// everywhere); the engine decides what is delivered next and which moves are
// valid.
"use strict";

(function () {
    const CONTENT_ROOT = "../../";          // this page lives in /.daveri/scorm/
    const FRAME_UNLOAD_TIMEOUT_MS = 5000;
    const STATUS_TEXT = ["not attempted", "incomplete", "completed", "passed", "failed"];
    // Sessions that end with one of these close the program; other ends (the
    // learner continued past the last activity) leave the player open.
    const CLOSING_ENDS = ["suspend_all", "exit_all", "abandon_all"];

    const $ = (id) => document.getElementById(id);

    let pkg = null;                 // package.json
    let is2004 = false;
    let sequenced = false;          // the 2004 sequencing engine drives delivery
    const itemsById = new Map();    // identifier -> item (with .parent)
    let flow = [];                  // launchable items in document order
    let records = {};               // state.json "items"

    let api = null;                 // the API on this window
    let apiItem = null;             // the item whose run-time data the API holds
    let shownItem = null;           // the item the frame shows
    const lastSent = new Map();     // item id -> data of its last stored commit

    let queue = Promise.resolve();  // deliveries and exits, one after the other
    let pendingDelivery = null;     // activity id the engine delivered, not yet shown
    let sessionEnded = false;       // the 2004 sequencing session is over
    let sessionEndReason = "";      // why it ended ("suspend_all", "exit_all", ...)
    let trying = false;             // start-up attempts: refusals and ends are expected
    let validity = { previous: false, next: false, choice: null, hidden: [] };
    let exiting = false;
    let leaving = false;            // the player is ending the current item's session
    let stopped = false;            // the program is closing: deliver nothing more
    let saveFailed = false;         // the last exit could not store the progress

    // --- the shell's endpoints --------------------------------------------

    function getJson(url) {
        return new Promise((resolve, reject) => {
            const xhr = new XMLHttpRequest();
            xhr.open("GET", url);
            xhr.onload = () => {
                if (xhr.status !== 200 && xhr.status !== 0) {
                    reject(new Error(url + " answered status " + xhr.status));
                    return;
                }
                try {
                    resolve(JSON.parse(xhr.responseText));
                } catch (error) {
                    reject(new Error(url + " is not JSON: " + error.message));
                }
            };
            xhr.onerror = () => reject(new Error(url + " could not be read"));
            xhr.send();
        });
    }

    function getJsonNow(url) {
        const xhr = new XMLHttpRequest();
        xhr.open("GET", url, false);
        xhr.send();
        if (xhr.status !== 200 && xhr.status !== 0)
            throw new Error(url + " answered status " + xhr.status);
        try {
            return JSON.parse(xhr.responseText);
        } catch (error) {
            throw new Error(url + " is not JSON: " + error.message);
        }
    }

    // Stores one commit and answers only once the shell has answered: the
    // request is synchronous on purpose, so that the SCO's Commit, LMSCommit,
    // Terminate or LMSFinish returns "true" only for data that is durable.
    // The engine refuses synchronous requests while any frame of the page is
    // being unloaded (a SCO that commits as its own page goes): the commit is
    // then sent in the background and the call answers "false", since its
    // outcome is not known yet; the player waits for it before it moves on.
    function storeCommit(itemId, terminate, data) {
        const url = "commit?item=" + encodeURIComponent(itemId) + "&terminate=" + (terminate ? 1 : 0) +
            "&data=" + encodeURIComponent(JSON.stringify(data));
        const xhr = new XMLHttpRequest();
        try {
            xhr.open("GET", url, false);
            xhr.send();
        } catch (error) {
            storeInBackground(itemId, url, data);
            return { ok: false, background: true,
                error: "the page is being unloaded; the commit is stored in the background" };
        }
        return commitAnswer(xhr);
    }

    function commitAnswer(xhr) {
        if (xhr.status !== 200 && xhr.status !== 0)
            return { ok: false, error: "the commit request answered status " + xhr.status };
        let answer;
        try {
            answer = JSON.parse(xhr.responseText);
        } catch (error) {
            return { ok: false, error: "the commit answer is not JSON: " + xhr.responseText.slice(0, 200) };
        }
        if (answer && answer.result === true)
            return { ok: true };
        return { ok: false, error: (answer && answer.error) || "the store refused the commit" };
    }

    let backgroundStores = Promise.resolve();
    function storeInBackground(itemId, url, data) {
        const sent = new Promise((resolve) => {
            const xhr = new XMLHttpRequest();
            xhr.open("GET", url);
            xhr.onload = () => resolve(commitAnswer(xhr));
            xhr.onerror = () => resolve({ ok: false, error: "the commit request failed" });
            xhr.send();
        }).then((stored) => {
            if (stored.ok) {
                lastSent.set(itemId, data);
                refreshStatuses();
            } else {
                console.error("SCORM player: the commit of item '" + itemId + "' was not stored: " + stored.error);
            }
        });
        backgroundStores = backgroundStores.then(() => sent);
    }

    // --- the run-time API -------------------------------------------------

    // scorm-again's commits go through this service instead of its own HTTP
    // code (IHttpService): it adds what the store keeps beside the run-time
    // data and sends it to the shell.
    const commitService = {
        processHttpRequest(url, params, immediate, apiLog, processListeners, metadata) {
            const terminate = !!(metadata && metadata.isTerminateCommit);
            if (!apiItem)
                return { result: false, errorCode: generalFailure(), errorMessage: "no item is running" };
            const data = commitData(params, terminate);
            const stored = storeCommit(apiItem.identifier, terminate, data);
            if (!stored.ok) {
                if (stored.background)
                    console.info("SCORM player: item '" + apiItem.identifier + "' committed while its page went away; storing it in the background");
                else
                    console.error("SCORM player: the commit of item '" + apiItem.identifier + "' was not stored: " + stored.error);
                return { result: false, errorCode: generalFailure(), errorMessage: stored.error };
            }
            lastSent.set(apiItem.identifier, data);
            refreshStatuses();
            return { result: true, errorCode: 0 };
        },
        updateSettings() {},
    };

    // General Exception (1.2) / General Commit Failure (2004).
    function generalFailure() {
        return is2004 ? 391 : 101;
    }

    function commitData(cmi, terminate) {
        const inner = (cmi && cmi.cmi) || {};
        let totalTime = "";
        // On Terminate the rendered data already holds the new total time;
        // the API may fold the session into it right after.
        if (terminate)
            totalTime = is2004 ? inner.total_time : inner.core && inner.core.total_time;
        if (!totalTime) {
            try {
                totalTime = api.cmi.getCurrentTotalTime();
            } catch (error) {
                totalTime = "";
            }
        }
        const exit = is2004 ? inner.exit : inner.core && inner.core.exit;
        const suspended = exit === "suspend" || exiting || (is2004 && navRequest() === "suspendAll");
        return {
            cmi: cmi,
            totalTime: String(totalTime || ""),
            suspended: suspended,
            sequencingState: sequencingState(),
            current: apiItem ? apiItem.identifier : "",
        };
    }

    function navRequest() {
        try {
            return String(api.adl.nav.request || "");
        } catch (error) {
            return "";
        }
    }

    function sequencingState() {
        if (!sequenced)
            return "";
        try {
            return api.serializeSequencingState() || "";
        } catch (error) {
            console.error("SCORM player: the sequencing state cannot be saved: " + error.message);
            return "";
        }
    }

    function libraryLog(level, message) {
        // The library's errors are mostly the SCO's (a wrong element, a call
        // out of order): worth a line in the log, not a failure of ours.
        console.warn("scorm-again: " + message);
    }

    function apiSettings() {
        return {
            lmsCommitUrl: "commit",
            httpService: commitService,
            autocommit: false,
            logLevel: 4,
            onLogMessage: libraryLog,
        };
    }

    function create2004Api() {
        const settings = apiSettings();
        if (sequenced)
            settings.sequencing = JSON.parse(JSON.stringify(pkg.sequencing || defaultSequencing()));
        const created = new window.Scorm2004API(settings);
        keepSuspendOnExitAll(created);
        guardSetValue(created, "SetValue");
        if (sequenced) {
            created.setSequencingEventListeners({
                onActivityDelivery: onActivityDelivery,
                onNavigationValidityUpdate: onValidity,
                onSequencingSessionEnd: onSessionEnd,
                onSequencingError: (error, context) => {
                    if (!trying)
                        console.warn("SCORM player: sequencing refused a request: " + error + (context ? " (" + context + ")" : ""));
                },
            });
        }
        return created;
    }

    // The run-time library lets SetValue reach any property of its data
    // objects, their methods included: "cmi.initialize" would replace the
    // method that starts the next session, and every later call of the
    // session (and the player's own Exit) would fail. An element that names
    // a method, or an object's own machinery, is refused as not part of the
    // data model (error 401 in both versions); so is a group of elements
    // ("cmi", "adl", "cmi.score"), which the library would replace by the
    // value, losing every element below it.
    const NOT_DATA = new Set(["__proto__", "constructor", "prototype"]);
    function guardSetValue(target, name) {
        const setValue = target[name];
        target[name] = function (element, value) {
            let node = target;
            const parts = String(element).split(".");
            for (let i = 0; i < parts.length; i++) {
                const part = parts[i];
                let bad = NOT_DATA.has(part);
                try {
                    bad = bad || (node !== null && node !== undefined && typeof node[part] === "function");
                    node = node === null || node === undefined ? undefined : node[part];
                    bad = bad || (i === parts.length - 1 && typeof node === "object" && node !== null);
                } catch (error) {
                    node = undefined;
                }
                if (bad) {
                    target.throwSCORMError(String(element), 401);
                    return "false";
                }
            }
            return setValue.apply(target, arguments);
        };
    }

    // Content that sets cmi.exit to "suspend" and then asks for exitAll
    // (iSpring does on every exit) means to leave and come back, and so does
    // any exit the learner starts through the player (its Exit, the window's
    // close button, the end of the desktop session): exitAll is taken as
    // suspendAll then, so the attempt and the learner's place are kept. The
    // request is read as Terminate starts, so it is changed just before.
    function keepSuspendOnExitAll(target) {
        const terminate = target.Terminate;
        target.Terminate = function () {
            try {
                const request = String(target.adl.nav.request || "");
                const exit = typeof target.cmi.getExitValueInternal === "function"
                    ? target.cmi.getExitValueInternal() : "";
                if (request === "exitAll" && (exit === "suspend" || exiting)) {
                    target.adl.nav.request = "suspendAll";
                    console.info("SCORM player: exitAll after \"suspend\" is taken as suspendAll; the attempt is kept");
                }
            } catch (error) {
                console.error("SCORM player: the exit request cannot be read: " + error.message);
            }
            return terminate.apply(target, arguments);
        };
    }

    // Without sequencing in the manifest every 2004 package may still be
    // navigated by flow and by choice.
    function defaultSequencing() {
        const node = (item) => {
            const activity = { id: item.identifier, title: item.title };
            if (!item.visible)
                activity.isVisible = false;
            if (item.children.length) {
                activity.children = item.children.map(node);
                activity.sequencingControls = { choice: true, flow: true };
            }
            return activity;
        };
        return {
            activityTree: {
                id: pkg.organization || "organization",
                title: pkg.title,
                sequencingControls: { choice: true, flow: true },
                children: pkg.items.map(node),
            },
        };
    }

    // Gives the API the data an earlier session of the item stored.
    function loadStored(item, stored) {
        if (!stored)
            return;
        try {
            api.loadFromJSON(stored);
        } catch (error) {
            console.error("SCORM player: the stored data of item '" + item.identifier + "' cannot be loaded: " + error.message);
        }
    }

    // What the launch answer brought from an earlier session, less what
    // belongs to that session only or is the player's to set.
    function storedCmi(cmi) {
        if (!cmi || typeof cmi !== "object")
            return null;
        let data = cmi.cmi && typeof cmi.cmi === "object" ? cmi.cmi : cmi;
        data = JSON.parse(JSON.stringify(data));
        const drop = is2004
            ? ["session_time", "exit", "entry", "learner_id", "learner_name", "credit", "mode", "launch_data",
                "completion_threshold", "max_time_allowed", "time_limit_action", "scaled_passing_score"]
            : ["launch_data", "student_data"];
        drop.forEach((key) => delete data[key]);
        if (!is2004 && data.core) {
            ["session_time", "exit", "entry", "student_id", "student_name", "credit", "lesson_mode"]
                .forEach((key) => delete data.core[key]);
        }
        return data;
    }

    function setData(target, key, value, element) {
        try {
            target[key] = value;
        } catch (error) {
            console.error("SCORM player: " + element + " cannot be set to '" + value + "': " + (error.message || error));
        }
    }

    function prepareApi(item, launch) {
        const learner = pkg.learner || {};
        const stored = storedCmi(launch.cmi);
        if (is2004) {
            if (!api) {
                api = create2004Api();
            } else {
                api.reset();
                // Kept by the reset, but the last item's own.
                try {
                    api.cmi.comments_from_learner.reset(true);
                } catch (error) {
                    console.error("SCORM player: the last item's comments stay: " + error.message);
                }
            }
            apiItem = item;
            loadStored(item, stored);
            addDeclaredObjectives(item);
            const cmi = api.cmi;
            setData(cmi, "learner_id", String(learner.id || ""), "cmi.learner_id");
            setData(cmi, "learner_name", String(learner.name || ""), "cmi.learner_name");
            setData(cmi, "entry", launch.entry || "", "cmi.entry");
            setData(cmi, "credit", "credit", "cmi.credit");
            setData(cmi, "mode", "normal", "cmi.mode");
            // One API serves every item: what the last item had must go.
            setData(cmi, "launch_data", item.dataFromLMS || "", "cmi.launch_data");
            setData(cmi, "completion_threshold",
                typeof item.completionThreshold === "number" ? String(item.completionThreshold) : "",
                "cmi.completion_threshold");
            setData(cmi, "max_time_allowed", item.maxTimeAllowed || "", "cmi.max_time_allowed");
            setData(cmi, "time_limit_action", item.timeLimitAction || "continue,no message", "cmi.time_limit_action");
            const passing = scaledPassingScore(item.identifier);
            setData(cmi, "scaled_passing_score", passing === null ? "" : String(passing), "cmi.scaled_passing_score");
            window.API_1484_11 = api;
        } else {
            api = new window.Scorm12API(apiSettings());
            guardSetValue(api, "LMSSetValue");
            apiItem = item;
            loadStored(item, stored);
            const core = api.cmi.core;
            setData(core, "student_id", String(learner.id || ""), "cmi.core.student_id");
            setData(core, "student_name", String(learner.name || ""), "cmi.core.student_name");
            setData(core, "entry", launch.entry || "", "cmi.core.entry");
            setData(core, "credit", "credit", "cmi.core.credit");
            setData(core, "lesson_mode", "normal", "cmi.core.lesson_mode");
            if (item.dataFromLMS)
                setData(api.cmi, "launch_data", item.dataFromLMS, "cmi.launch_data");
            const student = api.cmi.student_data;
            if (typeof item.masteryScore === "number")
                setData(student, "mastery_score", String(item.masteryScore), "cmi.student_data.mastery_score");
            if (item.maxTimeAllowed)
                setData(student, "max_time_allowed", item.maxTimeAllowed, "cmi.student_data.max_time_allowed");
            if (item.timeLimitAction)
                setData(student, "time_limit_action", item.timeLimitAction, "cmi.student_data.time_limit_action");
            // The "nav.event" extension some 1.2 content sets before
            // LMSFinish; not when the player itself is moving on.
            api.on("SequenceNext", () => { if (!exiting && !leaving) move(+1); });
            api.on("SequencePrevious", () => { if (!exiting && !leaving) move(-1); });
            window.API = api;
        }
    }

    // The sequencing definition of an item's activity, or null.
    function activityOf(id) {
        const find = (activity) => {
            if (!activity)
                return null;
            if (activity.id === id)
                return activity;
            for (const child of activity.children || []) {
                const found = find(child);
                if (found)
                    return found;
            }
            return null;
        };
        return pkg.sequencing ? find(pkg.sequencing.activityTree) : null;
    }

    // Every objective the manifest names for the item's activity is in
    // cmi.objectives when its session starts (after what an earlier session
    // stored, which keeps its place and values), so the SCO finds them by id.
    function addDeclaredObjectives(item) {
        const activity = activityOf(item.identifier);
        if (!activity)
            return;
        const declared = [];
        if (activity.primaryObjective && !activity.primaryObjective.unnamed)
            declared.push(activity.primaryObjective.objectiveID);
        for (const objective of activity.objectives || [])
            declared.push(objective.objectiveID);
        const present = new Set();
        let count = 0;
        try {
            for (const objective of api.cmi.objectives.childArray) {
                present.add(objective.id);
                count++;
            }
        } catch (error) {
            console.error("SCORM player: the stored objectives cannot be read: " + error.message);
            return;
        }
        const added = {};
        for (const id of declared) {
            if (!id || present.has(id))
                continue;
            present.add(id);
            added[count++] = { id: id };
        }
        if (!Object.keys(added).length)
            return;
        // Loading data replaces what the library keeps as the session's
        // starting data; that stays what the store gave.
        const starting = api.startingData;
        try {
            api.loadFromJSON({ objectives: added }, "cmi");
        } catch (error) {
            console.error("SCORM player: the manifest's objectives cannot be added: " + error.message);
        }
        api.startingData = starting;
    }

    // The primary objective's minimum normalized measure, when the manifest
    // says the objective is satisfied by measure.
    function scaledPassingScore(id) {
        const activity = activityOf(id);
        const objective = activity && activity.primaryObjective;
        if (objective && objective.satisfiedByMeasure && typeof objective.minNormalizedMeasure === "number")
            return objective.minNormalizedMeasure;
        return null;
    }

    function apiRunning() {
        return !!api && apiItem !== null && api.isInitialized() && !api.isTerminated();
    }

    function finishApi() {
        if (!apiRunning())
            return;
        const result = is2004 ? api.Terminate("") : api.LMSFinish("");
        if (result !== "true") {
            const code = is2004 ? api.GetLastError() : api.LMSGetLastError();
            console.error("SCORM player: ending the session of item '" + apiItem.identifier + "' failed with error " + code);
        }
    }

    // An asset does not talk to the API: the player opens and completes its
    // session itself, so the store shows the asset as completed.
    function startAssetSession(item) {
        const ok = is2004
            ? api.Initialize("") === "true" && api.SetValue("cmi.completion_status", "completed") === "true" &&
              api.Commit("") === "true"
            : api.LMSInitialize("") === "true" && api.LMSSetValue("cmi.core.lesson_status", "completed") === "true" &&
              api.LMSCommit("") === "true";
        if (!ok)
            console.error("SCORM player: the asset '" + item.identifier + "' could not be recorded as completed");
    }

    // --- the frame ----------------------------------------------------------

    function contentUrl(launch) {
        if (/^[a-z][a-z0-9+.-]*:/i.test(launch))
            return launch;
        return new URL(CONTENT_ROOT + launch, location.href).href;
    }

    function loadFrame(url) {
        const frame = $("content");
        return new Promise((resolve) => {
            let timer = null;
            const done = () => {
                frame.removeEventListener("load", done);
                clearTimeout(timer);
                resolve();
            };
            frame.addEventListener("load", done);
            timer = setTimeout(() => {
                console.error("SCORM player: the frame did not finish loading " + url);
                done();
            }, url === "about:blank" ? FRAME_UNLOAD_TIMEOUT_MS : 60000);
            frame.src = url;
        });
    }

    const FLASH_TYPE = "application/x-shockwave-flash";
    const UNPLAYABLE_TEXT = "“%s” cannot be shown here. It was made for Adobe Flash Player, which no current " +
        "program can play, or it leads to a page outside the course. Ask the course's publisher for a version " +
        "made for the web (HTML5).";

    // Whether a document is made of Flash: a movie as the page itself, or
    // embedded in it.
    function isFlashDocument(doc) {
        if (!doc)
            return false;
        if (doc.contentType === FLASH_TYPE || /\.swf$/i.test(doc.location.pathname))
            return true;
        for (const element of doc.querySelectorAll("object, embed")) {
            const type = (element.getAttribute("type") || "").toLowerCase();
            const source = element.getAttribute("data") || element.getAttribute("src") || "";
            if (type === FLASH_TYPE || /\.swf(?:[?#]|$)/i.test(source))
                return true;
        }
        return false;
    }

    // After each load of the frame: content the engine cannot show (a Flash
    // movie, or a page that sent the learner outside the course, as Flash
    // packages do when the plug-in is missing) is replaced by a message
    // instead of the engine's broken-page picture.
    function checkShown() {
        const item = shownItem;
        if (!item)
            return;
        let doc = null;
        let reachable = true;
        try {
            const w = $("content").contentWindow;
            const protocol = w.location.protocol;
            reachable = protocol === location.protocol || protocol === "about:";
            doc = w.document;
        } catch (error) {
            reachable = false;
        }
        // An item that launches a page elsewhere (an origin the course
        // allows for frames) is another origin's to show.
        if (!reachable && /^[a-z][a-z0-9+.-]*:/i.test(item.launch))
            return;
        if (reachable && !isFlashDocument(doc))
            return;
        console.info("SCORM player: item '" + item.identifier + "' " +
            (reachable ? "is Flash content" : "left the course or failed to load") + "; the learner is told");
        showNotice(UNPLAYABLE_TEXT.replace("%s", item.title));
    }

    // The windows of the item's page, its frames' windows after it.
    function contentWindows() {
        const out = [];
        const walk = (w) => {
            out.push(w);
            for (let i = 0; i < w.frames.length; i++)
                walk(w.frames[i]);
        };
        try {
            walk($("content").contentWindow);
        } catch (error) {
            console.error("SCORM player: the item's frames cannot be reached: " + error.message);
        }
        return out;
    }

    // Tells the item's page that it goes, as leaving it does, before it is
    // taken away: SCOs end their session (and commit) in these handlers, and
    // while the engine really unloads a frame no commit can be answered in
    // time. The page's handlers run again when it is unloaded for real;
    // SCOs ignore a second end, and the API refuses it.
    function announceLeaving() {
        const windows = contentWindows();
        for (const type of ["beforeunload", "pagehide", "unload"]) {
            for (const w of windows) {
                try {
                    const event = type === "pagehide"
                        ? new w.PageTransitionEvent(type, { persisted: false })
                        : new w.Event(type, { cancelable: type === "beforeunload" });
                    w.dispatchEvent(event);
                } catch (error) {
                    console.error("SCORM player: the item's page could not be told it goes: " + error.message);
                }
            }
        }
    }

    // Ends the current item's session: its page is told it goes (its
    // handlers usually end their session), then the API's session is ended
    // if they did not. The page stays until the next one replaces it.
    async function endSession() {
        leaving = true;
        try {
            if (shownItem) {
                shownItem = null;
                announceLeaving();
            }
            await backgroundStores;
            finishApi();
        } finally {
            leaving = false;
        }
    }

    // --- delivery ---------------------------------------------------------

    function enqueue(task) {
        queue = queue.then(task).catch((error) => {
            console.error("SCORM player: " + (error && error.stack || error));
        });
        return queue;
    }

    // The next item's page starts loading before its launch is asked for,
    // so the two overlap. The launch request is synchronous: the page's
    // scripts run on this thread and cannot look for the API before it is
    // prepared for them.
    async function deliver(item) {
        if (stopped)
            return;
        await endSession();
        hideNotice();
        const loaded = loadFrame(contentUrl(item.launch));
        let launch;
        try {
            launch = getJsonNow("launch?item=" + encodeURIComponent(item.identifier));
        } catch (error) {
            $("content").src = "about:blank";
            console.error("SCORM player: item '" + item.identifier + "' cannot be started: " + error.message);
            showNotice("“" + item.title + "” cannot be started: " + error.message);
            markCurrent(null);
            return loaded;
        }
        prepareApi(item, launch);
        shownItem = item;
        markCurrent(item);
        if (item.scormType !== "sco")
            startAssetSession(item);
        console.info("SCORM player: showing item '" + item.identifier + "' (" + item.launch + ", entry '" +
            (launch.entry || "") + "', attempt " + launch.attempt + ")");
        refreshStatuses();      // launched: attempted now
        return loaded;
    }

    function onActivityDelivery(activity) {
        pendingDelivery = activity.id;
        enqueue(() => {
            const id = pendingDelivery;
            pendingDelivery = null;
            if (id === null)
                return undefined;
            const item = itemsById.get(id);
            if (!item || !item.launch) {
                console.error("SCORM player: the sequencing delivered '" + id + "', which has nothing to launch");
                return undefined;
            }
            return deliver(item);
        });
    }

    function onSessionEnd(data) {
        sessionEnded = true;
        const reason = (data && data.reason) || "";
        sessionEndReason = reason;
        if (trying || exiting)
            return;
        console.info("SCORM player: the sequencing session ended (" + reason + ")");
        enqueue(async () => {
            await endSession();
            if (CLOSING_ENDS.indexOf(reason) >= 0) {
                await closeProgram(reason === "suspend_all");
            } else {
                saveFinalState(false);
                markCurrent(null);
                await loadFrame("about:blank");
                showNotice("You have reached the end of this course. Use Exit to close it.");
            }
        });
    }

    // Whether the item's attempt is done as the store last reported it.
    function finished(item) {
        const status = item ? displayStatus(records[item.identifier]) : "not attempted";
        return status === "completed" || status === "passed" || status === "failed";
    }

    // A move asked for by the learner (buttons, table of contents).
    function navigate(request, target) {
        if (exiting)
            return;
        if (!sequenced) {
            if (request === "choice")
                enqueue(() => deliver(itemsById.get(target)));
            else
                move(request === "continue" ? +1 : -1);
            return;
        }
        if (request === "continue" && !hasItemBeyond(+1) && !finished(apiItem) &&
            !window.confirm("This is the last part of the course, and it is not finished. End the course anyway?"))
            return;
        enqueue(async () => {
            await endSession();
            // The page may have asked for a move itself while it ended.
            if (pendingDelivery !== null || sessionEnded || exiting)
                return;
            if (!api.processNavigationRequest(request, target))
                console.warn("SCORM player: the sequencing did not allow '" + request + (target ? " " + target : "") + "'");
        });
    }

    // SCORM 1.2 flow: the next or previous launchable item.
    function move(step) {
        enqueue(() => {
            const at = flow.indexOf(apiItem);
            const to = flow[at + step];
            if (at < 0 || !to)
                return undefined;
            return deliver(to);
        });
    }

    // --- exit -------------------------------------------------------------

    // Exit: the current item is suspended, its data and the sequencing state
    // are stored, then the program is closed through the shell. A store that
    // fails keeps the player open once, saying so; a second Exit closes.
    function exitCourse(why) {
        if (exiting)
            return;
        exiting = true;
        console.info("SCORM player: leaving the course (" + (why === "close" ? "the window closes" : "Exit") + ")");
        updateButtons();
        enqueue(async () => {
            if (apiRunning()) {
                if (is2004)
                    setData(api.cmi, "exit", "suspend", "cmi.exit");
                else
                    setData(api.cmi.core, "exit", "suspend", "cmi.core.exit");
            }
            try {
                await endSession();
            } catch (error) {
                // Whatever the item's page did to its session, leaving
                // stores what can be stored and closes.
                console.error("SCORM player: ending the item's session failed: " + (error && error.message || error));
            }
            let suspendedByExit = false;
            if (sequenced && !sessionEnded) {
                trying = true;
                try {
                    suspendedByExit = api.processNavigationRequest("suspendAll");
                } catch (error) {
                    console.error("SCORM player: the sequencing could not suspend: " + (error && error.message || error));
                } finally {
                    trying = false;
                }
            }
            // After the end of the course there is nothing left to suspend.
            const attemptEnded = sequenced && sessionEnded && sessionEndReason !== "suspend_all" && !suspendedByExit;
            await closeProgram(!attemptEnded);
        });
    }

    async function closeProgram(suspended) {
        if (!saveFinalState(suspended) && !saveFailed) {
            saveFailed = true;
            exiting = false;
            updateButtons();
            showNotice("Your progress could not be saved. Use Exit again to close the course without saving it.");
            return;
        }
        stopped = true;
        try {
            await window.daveri.call("exitApplication", 0);
        } catch (error) {
            console.error("SCORM player: the shell did not close the course: " + (error && error.message || error));
            showNotice("The course is closed. You can close the window.");
        }
    }

    // Stores the last data of the current item again with what changed
    // since: the item is suspended (or not), the sequencing state after the
    // last navigation, the item to resume. Returns false when the store fails.
    function saveFinalState(suspended) {
        const item = apiItem;
        if (!item)
            return true;
        const last = lastSent.get(item.identifier);
        let data;
        if (last) {
            data = Object.assign({}, last);
        } else {
            let cmi;
            try {
                cmi = api.renderCommitCMI(true);
            } catch (error) {
                console.error("SCORM player: the data of item '" + item.identifier + "' cannot be rendered: " + error.message);
                return false;
            }
            data = commitData(cmi, true);
        }
        data.suspended = suspended;
        data.sequencingState = sequencingState();
        data.current = suspended ? item.identifier : "";
        if (last && JSON.stringify(data) === JSON.stringify(last))
            return true;
        const stored = storeCommit(item.identifier, true, data);
        if (!stored.ok) {
            console.error("SCORM player: the final state of item '" + item.identifier + "' was not stored: " + stored.error);
            return false;
        }
        lastSent.set(item.identifier, data);
        return true;
    }

    // --- table of contents, buttons, title ----------------------------------

    // As the store reports it: an item launched at least once is incomplete
    // until its data says completed, passed or failed.
    function displayStatus(record) {
        if (!record)
            return "not attempted";
        if (STATUS_TEXT.indexOf(record.status) >= 0)
            return record.status;
        if (!(record.attempt > 0))
            return "not attempted";
        if (record.success === "passed" || record.success === "failed")
            return record.success;
        return record.completion === "completed" ? "completed" : "incomplete";
    }

    // An aggregation shows the roll-up of its launchable items.
    function aggregateStatus(item) {
        const leaves = [];
        const collect = (node) => {
            if (node.launch)
                leaves.push(displayStatus(records[node.identifier]));
            node.children.forEach(collect);
        };
        item.children.forEach(collect);
        if (!leaves.length)
            return "not attempted";
        if (leaves.every((s) => s === "passed"))
            return "passed";
        if (leaves.every((s) => s === "completed" || s === "passed"))
            return "completed";
        if (leaves.some((s) => s === "failed") && leaves.every((s) => s !== "not attempted" && s !== "incomplete"))
            return "failed";
        return leaves.every((s) => s === "not attempted") ? "not attempted" : "incomplete";
    }

    function buildToc() {
        const build = (items) => {
            const list = document.createElement("ul");
            for (const item of items) {
                if (!item.visible) {
                    // A hidden item is left out; what it holds still shows.
                    if (item.children.length)
                        Array.from(build(item.children).children).forEach((li) => list.appendChild(li));
                    continue;
                }
                const li = document.createElement("li");
                li.dataset.item = item.identifier;
                const entry = document.createElement("button");
                entry.type = "button";
                entry.className = "entry";
                const title = document.createElement("span");
                title.className = "title";
                title.textContent = item.title;
                const status = document.createElement("span");
                status.className = "status";
                entry.appendChild(title);
                entry.appendChild(status);
                entry.addEventListener("click", () => navigate("choice", item.identifier));
                li.appendChild(entry);
                if (item.children.length)
                    li.appendChild(build(item.children));
                list.appendChild(li);
            }
            return list;
        };
        const toc = $("toc");
        toc.textContent = "";
        toc.appendChild(build(pkg.items));
        // One launchable item (most exported packages) needs no list; with
        // several, the learner may fold it away.
        const several = flow.length > 1;
        toc.hidden = !several;
        $("toc-toggle").hidden = !several;
        showStatuses();
    }

    function showStatuses() {
        for (const li of $("toc").querySelectorAll("li[data-item]")) {
            const item = itemsById.get(li.dataset.item);
            const status = item.launch ? displayStatus(records[item.identifier]) : aggregateStatus(item);
            li.dataset.status = status;
            li.querySelector(":scope > .entry > .status").textContent = status;
        }
    }

    let refreshTimer = null;
    let refreshing = false;
    let refreshAgain = false;
    // The statuses come from the store, a moment after each launch and
    // commit (coalesced, so that a move to the next item is not slowed).
    function refreshStatuses() {
        if (refreshing) {
            refreshAgain = true;
            return;
        }
        if (refreshTimer === null)
            refreshTimer = setTimeout(readStatuses, 50);
    }

    function readStatuses() {
        refreshTimer = null;
        refreshing = true;
        getJson("state.json").then((state) => {
            records = (state && state.items) || {};
            showStatuses();
        }).catch((error) => {
            console.error("SCORM player: the progress cannot be read: " + error.message);
        }).then(() => {
            refreshing = false;
            if (refreshAgain) {
                refreshAgain = false;
                refreshStatuses();
            }
        });
    }

    function markCurrent(item) {
        for (const li of $("toc").querySelectorAll("li.current"))
            li.classList.remove("current");
        if (item) {
            const li = $("toc").querySelector("li[data-item='" + CSS.escape(item.identifier) + "']");
            if (li)
                li.classList.add("current");
        }
        document.title = item ? pkg.title + " - " + item.title : pkg.title;
        if (!sequenced) {
            const at = flow.indexOf(item);
            validity.previous = at > 0;
            validity.next = at >= 0 && at < flow.length - 1;
        }
        updateButtons();
    }

    function onValidity(update) {
        validity = {
            previous: !!update.previous,
            next: !!update.continue,
            choice: update.choice || {},
            hidden: update.hideLmsUi || [],
        };
        updateButtons();
    }

    // Whether a launchable item follows (or precedes) the current one.
    function hasItemBeyond(step) {
        const at = flow.indexOf(apiItem);
        return at >= 0 && !!flow[at + step];
    }

    // Previous and Next show only while the sequencing allows the move. In
    // a course of one item there is nowhere to move: a Next there could
    // only end the course, so it has neither. (Past the last of several
    // items Next ends the course, asking first when it is not finished.)
    function updateButtons() {
        const off = exiting || stopped;
        const previous = validity.previous && hasItemBeyond(-1);
        const next = validity.next && flow.length > 1;
        $("previous").disabled = off || !previous;
        $("next").disabled = off || !next;
        $("previous").hidden = !previous || validity.hidden.indexOf("previous") >= 0;
        $("next").hidden = !next || validity.hidden.indexOf("continue") >= 0;
        $("exit").disabled = exiting;
        for (const li of $("toc").querySelectorAll("li[data-item]")) {
            const item = itemsById.get(li.dataset.item);
            let allowed;
            if (sequenced)
                allowed = !!validity.choice && validity.choice[item.identifier] === "true";
            else
                allowed = !!item.launch;
            li.querySelector(":scope > .entry").disabled = off || !allowed;
        }
    }

    function showNotice(text) {
        $("notice").textContent = text;
        $("notice").hidden = false;
    }

    function hideNotice() {
        $("notice").hidden = true;
    }

    function showProblem(text) {
        $("loading").hidden = true;
        $("player").hidden = true;
        $("problem-text").textContent = text;
        $("problem").hidden = false;
        document.title = "This course cannot be played";
    }

    // --- start --------------------------------------------------------------

    function index(items, parent) {
        for (const item of items) {
            item.parent = parent;
            item.children = Array.isArray(item.children) ? item.children : [];
            itemsById.set(item.identifier, item);
            if (item.launch)
                flow.push(item);
            index(item.children, item);
        }
    }

    // 2004: resume a suspended session, else start one. A saved state whose
    // session never ended (the program was killed) is ended first. Where the
    // organization does not allow flow (the default without sequencing in
    // the manifest) nothing starts by itself: the item to resume, else the
    // first one the sequencing lets the learner choose, is chosen for them.
    function startSequencing(state) {
        if (state.sequencingState) {
            let restored = false;
            try {
                restored = api.deserializeSequencingState(state.sequencingState);
            } catch (error) {
                restored = false;
            }
            if (!restored)
                console.error("SCORM player: the saved sequencing state does not fit this package; starting anew");
        }
        const resume = itemsById.get(state.current);
        const choices = (resume && resume.launch ? [resume] : []).concat(flow.filter((item) => item !== resume));
        trying = true;
        try {
            if (state.current && api.processNavigationRequest("resumeAll"))
                return;
            if (api.processNavigationRequest("start"))
                return;
            if (state.sequencingState) {
                api.processNavigationRequest("exitAll");
                sessionEnded = false;
                sessionEndReason = "";
                if (api.processNavigationRequest("start"))
                    return;
            }
            for (const item of choices) {
                if (api.processNavigationRequest("choice", item.identifier))
                    return;
            }
        } finally {
            trying = false;
        }
        console.error("SCORM player: the sequencing has nothing to deliver at the start");
        showNotice("This course has nothing to show at its start.");
    }

    async function start() {
        // Closing the window asks the page first, also while it shows a problem.
        if (window.daveri)
            window.daveri.on("onApplicationClose", () => exitCourse("close"));
        else
            console.error("SCORM player: the shell's client daveri.js is missing; closing cannot save progress");
        try {
            pkg = await getJson("package.json");
        } catch (error) {
            console.error("SCORM player: " + error.message);
            showProblem("The course's description cannot be read: " + error.message);
            return;
        }
        if (!pkg || pkg.error) {
            const problem = pkg && pkg.error ? String(pkg.error) : "package.json is empty";
            console.error("SCORM player: the package cannot be played: " + problem);
            showProblem(problem);
            return;
        }
        if (typeof window.Scorm12API !== "function" || typeof window.Scorm2004API !== "function") {
            console.error("SCORM player: the run-time library scorm-again.js is missing");
            showProblem("The player's run-time library is missing.");
            return;
        }
        let state = {};
        try {
            state = await getJson("state.json");
        } catch (error) {
            console.error("SCORM player: the progress cannot be read: " + error.message);
        }
        records = (state && state.items) || {};
        is2004 = pkg.version === "2004";
        sequenced = is2004;
        index(pkg.items || [], null);
        $("course-title").textContent = pkg.title;
        document.title = pkg.title;
        buildToc();
        $("content").addEventListener("load", checkShown);
        $("loading").hidden = true;
        $("player").hidden = false;
        $("previous").addEventListener("click", () => navigate("previous"));
        $("next").addEventListener("click", () => navigate("continue"));
        $("exit").addEventListener("click", () => exitCourse("exit"));
        $("toc-toggle").addEventListener("click", () => {
            const open = $("toc").hidden;
            $("toc").hidden = !open;
            $("toc-toggle").setAttribute("aria-expanded", String(open));
        });

        if (!flow.length) {
            showProblem("The course has no item to show.");
            return;
        }
        if (sequenced) {
            api = create2004Api();
            window.API_1484_11 = api;
            startSequencing(state);
        } else {
            const resume = itemsById.get(state.current);
            enqueue(() => deliver(resume && resume.launch ? resume : flow[0]));
        }
    }

    document.addEventListener("DOMContentLoaded", () => {
        start().catch((error) => {
            console.error("SCORM player: " + (error && error.stack || error));
            showProblem("The player failed: " + (error && error.message || error));
        });
    });
})();
