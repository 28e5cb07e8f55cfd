// SPDX-License-Identifier: Apache-2.0
// Installed by the shell in every frame at document creation, in the page's
// own world. The web engine's fetch() reaches neither the "dazuzo" scheme
// the course is served on in archive mode nor "file:" in directory mode,
// while XMLHttpRequest reaches both: on a course page, fetch() of the
// course's own scheme (relative addresses included) is answered through
// XMLHttpRequest with a standard Response. Every other address, and every
// page of another scheme, keeps the engine's fetch().
(function () {
    "use strict";
    var courseProtocol = location.protocol;
    if ((courseProtocol !== "dazuzo:" && courseProtocol !== "file:") || typeof window.fetch !== "function"
        || window.fetch.daveriShim)
        return;
    // Directory mode: the course's files are plain files, and a load that
    // fails means the file is not there (the shell serves the folder as it is).
    var directoryMode = courseProtocol === "file:";

    var nativeFetch = window.fetch;
    // The scheme handler answers {"exists": bool} for the entry path that
    // follows this prefix; it tells a missing entry from a failed read.
    var STATUS_PREFIX = "dazuzo:/.daveri/entry-status";

    function abortError() {
        return new DOMException("The user aborted a request.", "AbortError");
    }

    function parseHeaders(text) {
        var headers = new Headers();
        text.split(/\r?\n/).forEach(function (line) {
            var colon = line.indexOf(":");
            if (colon <= 0)
                return;
            try {
                headers.append(line.slice(0, colon).trim(), line.slice(colon + 1).trim());
            } catch (e) {
                // A header name the Headers class refuses is left out.
            }
        });
        return headers;
    }

    var bodyUsedGetter = Object.getOwnPropertyDescriptor(Response.prototype, "bodyUsed").get;

    // A genuine Response over the bytes. Giving them to the constructor, and
    // reading them back through the Response's own body, would copy them
    // twice; so the body is a stream that hands out the bytes only when
    // read, and arrayBuffer(), text(), json() and blob() answer from the
    // bytes at hand, with the same one-read rule as the engine's. body,
    // clone() and formData() stay the engine's own.
    function makeResponse(bytes, status, statusText, headers, url) {
        var body = null;
        if (bytes) {
            body = new ReadableStream({
                pull: function (controller) {
                    if (bytes.byteLength)
                        controller.enqueue(new Uint8Array(bytes));
                    controller.close();
                }
            }, { highWaterMark: 0 });
        }
        var response = new Response(body, { status: status, statusText: statusText, headers: headers });
        Object.defineProperty(response, "url", { value: url, enumerable: true });
        if (!bytes)
            return response;
        var consumed = false;
        function consume() {
            if (consumed || bodyUsedGetter.call(response))
                return Promise.reject(new TypeError("Failed to execute on 'Response': body stream already read"));
            consumed = true;
            return Promise.resolve(bytes);
        }
        Object.defineProperty(response, "bodyUsed", {
            get: function () { return consumed || bodyUsedGetter.call(response); }
        });
        response.arrayBuffer = function () { return consume(); };
        response.text = function () {
            return consume().then(function (b) { return new TextDecoder("utf-8").decode(b); });
        };
        response.json = function () {
            return response.text().then(JSON.parse);
        };
        response.blob = function () {
            return consume().then(function (b) {
                return new Blob([b], { type: (headers.get("content-type") || "").toLowerCase() });
            });
        };
        return response;
    }

    // Loads of plain files carry no headers: the type follows the file name,
    // as the archive's scheme handler types its entries.
    var TYPES = {
        html: "text/html", htm: "text/html", css: "text/css", js: "application/javascript",
        json: "application/json", txt: "text/plain", xml: "application/xml", svg: "image/svg+xml",
        png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp",
        mp3: "audio/mpeg", ogg: "audio/ogg", wav: "audio/x-wav", mp4: "video/mp4", webm: "video/webm",
        woff: "font/woff", woff2: "font/woff2", pdf: "application/pdf", wasm: "application/wasm"
    };
    function typeFor(pathname) {
        var dot = pathname.lastIndexOf(".");
        var type = dot >= 0 ? TYPES[pathname.slice(dot + 1).toLowerCase()] : undefined;
        return type || "application/octet-stream";
    }

    function entryExists(url) {
        return new Promise(function (resolve) {
            var xhr = new XMLHttpRequest();
            xhr.open("GET", STATUS_PREFIX + new URL(url).pathname);
            xhr.onload = function () {
                try {
                    resolve(JSON.parse(xhr.responseText).exists === true);
                } catch (e) {
                    resolve(null);
                }
            };
            xhr.onerror = function () { resolve(null); };
            xhr.send();
        });
    }

    function send(method, url, headers, body, signal) {
        return new Promise(function (resolve, reject) {
            if (signal && signal.aborted) {
                reject(abortError());
                return;
            }
            var xhr = new XMLHttpRequest();
            xhr.open(method, url, true);
            xhr.responseType = "arraybuffer";
            headers.forEach(function (value, name) { xhr.setRequestHeader(name, value); });
            xhr.onload = function () { resolve(xhr); };
            xhr.onerror = function () { resolve(null); };
            xhr.onabort = function () { reject(abortError()); };
            if (signal)
                signal.addEventListener("abort", function () { xhr.abort(); });
            xhr.send(body === undefined ? null : body);
        });
    }

    function requestParts(input, init) {
        init = init || {};
        var isRequest = typeof Request !== "undefined" && input instanceof Request;
        var parts = {
            method: String(init.method || (isRequest ? input.method : "GET")).toUpperCase(),
            headers: new Headers(init.headers || (isRequest ? input.headers : undefined)),
            signal: init.signal || (isRequest ? input.signal : undefined),
            body: init.body
        };
        if (parts.body === undefined && isRequest && parts.method !== "GET" && parts.method !== "HEAD")
            return input.arrayBuffer().then(function (bytes) { parts.body = bytes; return parts; });
        return Promise.resolve(parts);
    }

    function daveriFetch(input, init) {
        var url;
        try {
            var isRequest = typeof Request !== "undefined" && input instanceof Request;
            url = new URL(isRequest ? input.url : String(input), document.baseURI);
        } catch (e) {
            return nativeFetch.apply(window, arguments);
        }
        if (url.protocol !== courseProtocol)
            return nativeFetch.apply(window, arguments);
        url.hash = "";

        return requestParts(input, init).then(function (parts) {
            return send(parts.method, url.href, parts.headers, parts.body, parts.signal).then(function (xhr) {
                if (xhr) {
                    // An entry missing from the archive may be answered from
                    // the file system, whose loads report status 0.
                    var status = xhr.status || 200;
                    var nullBody = parts.method === "HEAD" || status === 204 || status === 304;
                    var headers = parseHeaders(xhr.getAllResponseHeaders());
                    if (!headers.has("content-type"))
                        headers.set("content-type", typeFor(url.pathname));
                    return makeResponse(nullBody ? null : xhr.response, status, xhr.statusText || "OK",
                                        headers, xhr.responseURL || url.href);
                }
                var known = directoryMode ? Promise.resolve(false) : entryExists(url.href);
                return known.then(function (exists) {
                    if (exists === false)
                        return makeResponse(new ArrayBuffer(0), 404, "Not Found",
                                            new Headers({ "content-type": "text/plain" }), url.href);
                    throw new TypeError("Failed to fetch");
                });
            });
        });
    }

    daveriFetch.daveriShim = true;
    window.fetch = daveriFetch;
})();
