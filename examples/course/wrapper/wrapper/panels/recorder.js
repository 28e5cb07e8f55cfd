// SPDX-License-Identifier: Apache-2.0
// Recorder: initialise the plugin, choose the input and container, record,
// pause and stop, and play the last recording with the native player.
Demo.addPanel("Audio recorder", function (root) {
    var box = Demo.fieldset(root, "Record from a microphone into the contents directory");
    var input = Demo.el("select");
    var container = Demo.el("select");
    var file = Demo.field(box, "File", "take.wav");
    var row = Demo.el("div");
    row.appendChild(Demo.el("label", {}, "Input"));
    row.appendChild(input);
    box.appendChild(row);
    row = Demo.el("div");
    row.appendChild(Demo.el("label", {}, "Container"));
    row.appendChild(container);
    box.appendChild(row);
    var status = Demo.el("span", {}, " not initialised");
    var duration = Demo.el("span", {}, "");
    var lastRecording = null;

    // Containers offered, with the codec each one records with.
    var formats = { "audio/x-wav": "audio/x-raw", "audio/ogg": "audio/x-vorbis" };

    function fill(select, values, labels, selected) {
        select.innerHTML = "";
        values.forEach(function (v, i) {
            var o = Demo.el("option", { value: v }, labels[i] ? v + " (" + labels[i] + ")" : v);
            if (v === selected) o.selected = true;
            select.appendChild(o);
        });
    }

    function showSettings(data) {
        fill(input, data.audioInputs, data.audioInputsDescriptions, data.audioInput);
        var offered = Object.keys(formats).filter(function (c) { return data.containers.indexOf(c) >= 0; });
        fill(container, offered, offered.map(function (c) {
            return data.containerDescriptions[data.containers.indexOf(c)];
        }), "audio/x-wav");
        status.textContent = data.isAvailable ? " ready" : " no recorder available";
    }
    function showFailure(error) {
        status.textContent = " " + Demo.describeError(error);
    }

    Demo.button(box, "Initialise", function () {
        // A second initialisation (608) finds the recorder ready all the same.
        Demo.call("initializePlugin", "AudioRecorder", {}).catch(function (error) {
            if (error.code !== 608)
                throw error;
        }).then(function () {
            return Demo.call("audioRecordSettings");
        }).then(showSettings, showFailure);
    });
    Demo.button(box, "Apply settings", function () {
        Demo.call("setAudioRecordSettings", { audioInput: input.value, container: container.value,
                                              codec: formats[container.value] || "", quality: "High" })
            .then(function () { status.textContent = " settings applied"; }, showFailure);
    });
    Demo.button(box, "Record", function () {
        var ext = container.value === "audio/ogg" ? ".ogg" : ".wav";
        lastRecording = file.value.replace(/\.[a-z0-9]+$/i, "") + ext;
        Demo.call("recordAudio", lastRecording).then(function (data) {
            status.textContent = " recorded into " + (data.outputLocation || lastRecording);
        }, showFailure);
    });
    Demo.button(box, "Pause", function () { Demo.call("setAudioRecordStatus", { state: 2 }).catch(showFailure); });
    Demo.button(box, "Resume", function () { Demo.call("setAudioRecordStatus", { state: 1 }).catch(showFailure); });
    Demo.button(box, "Stop", function () { Demo.call("setAudioRecordStatus", { state: 0 }).catch(showFailure); });
    Demo.button(box, "Play last recording", function () {
        if (lastRecording)
            Demo.call("playMedia", lastRecording).catch(showFailure);
    });
    box.appendChild(status);
    box.appendChild(duration);

    Demo.onEvent(function (event, data) {
        if (event === "audioRecordStatusChanged") {
            if ("state" in data)
                status.textContent = " " + ["stopped", "recording", "paused"][data.state];
            if ("duration" in data)
                duration.textContent = " " + (data.duration / 1000).toFixed(1) + " s";
        }
    });
});
