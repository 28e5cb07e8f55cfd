// SPDX-License-Identifier: Apache-2.0
// Media: the native player, with play/pause/stop, a position bar that
// follows the player, volume and rate.
Demo.addPanel("Media player", function (root) {
    // The player reads files on disk and network addresses: a recording
    // made in the recorder panel, or anything copied out with fsItemsCopy.
    var box = Demo.fieldset(root, "Play a file (relative to the contents directory) or an address");
    var url = Demo.field(box, "Media", "take.wav");
    var status = Demo.el("span", {}, " stopped");
    var duration = 0;
    function showFailure(error) {
        status.textContent = " " + Demo.describeError(error);
    }

    // The call resolves when the playback ends (playMediaDone) and rejects
    // with playMediaError.
    Demo.button(box, "Play", function () {
        status.textContent = " starting";
        Demo.call("playMedia", url.value).then(function () {
            status.textContent = " stopped";
        }, showFailure);
    });
    Demo.button(box, "Pause", function () { Demo.call("setMediaStatus", { state: 2 }).catch(showFailure); });
    Demo.button(box, "Resume", function () { Demo.call("setMediaStatus", { state: 1 }).catch(showFailure); });
    Demo.button(box, "Stop", function () { Demo.call("setMediaStatus", { state: 0 }).catch(showFailure); });
    box.appendChild(status);

    var position = Demo.el("input", { type: "range", min: "0", max: "0", value: "0", step: "100" });
    var time = Demo.el("span", {}, " 0.0 s");
    var row = Demo.el("div");
    row.appendChild(Demo.el("label", {}, "Position"));
    row.appendChild(position);
    row.appendChild(time);
    box.appendChild(row);
    position.addEventListener("change", function () {
        Demo.call("setMediaStatus", { position: Number(position.value) }).catch(showFailure);
    });

    var volume = Demo.el("input", { type: "range", min: "0", max: "100", value: "100" });
    row = Demo.el("div");
    row.appendChild(Demo.el("label", {}, "Volume"));
    row.appendChild(volume);
    box.appendChild(row);
    volume.addEventListener("change", function () {
        Demo.call("setMediaStatus", { volume: Number(volume.value) }).catch(showFailure);
    });

    var rate = Demo.el("select");
    [1, 2, 3].forEach(function (r) { rate.appendChild(Demo.el("option", { value: String(r) }, r + "x")); });
    row = Demo.el("div");
    row.appendChild(Demo.el("label", {}, "Rate"));
    row.appendChild(rate);
    box.appendChild(row);
    rate.addEventListener("change", function () {
        Demo.call("setMediaStatus", { playbackRate: Number(rate.value), notifyInterval: 250 }).catch(showFailure);
    });

    Demo.onEvent(function (event, data) {
        if (event === "mediaStatusChanged") {
            if ("duration" in data) {
                duration = data.duration;
                position.max = String(duration);
            }
            if ("position" in data) {
                position.value = String(data.position);
                time.textContent = " " + (data.position / 1000).toFixed(1) + " / " + (duration / 1000).toFixed(1) + " s";
            }
            if ("state" in data)
                status.textContent = " " + ["stopped", "playing", "paused"][data.state];
            if ("volume" in data)
                volume.value = String(data.volume);
        }
    });
});
