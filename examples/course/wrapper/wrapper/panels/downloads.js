// SPDX-License-Identifier: Apache-2.0
// Downloads: one file at a time into the contents directory, with a progress
// bar and an abort button.
Demo.addPanel("Downloads", function (root) {
    var box = Demo.fieldset(root, "Download into the contents directory");
    var url = Demo.field(box, "URL", "https://www.example.com/");
    var path = Demo.field(box, "Folder (with a leading /)", "/downloads");
    var name = Demo.field(box, "File name", "example.html");
    var bar = Demo.el("progress", { max: "1", value: "0" });
    var status = Demo.el("span", {}, " idle");
    var row = Demo.el("div");
    row.appendChild(bar);
    row.appendChild(status);

    function show(text, value, max) {
        status.textContent = " " + text;
        if (max > 0) {
            bar.max = max;
            bar.value = value;
        } else if (value !== undefined) {
            // Without a length the bar cannot show a share: keep it moving.
            bar.removeAttribute("value");
        }
    }

    Demo.button(box, "Download", function () {
        show("requested", 0, 1);
        // Progress arrives throttled (every 512,000 bytes and at the end).
        Demo.call("downloadFile", url.value, path.value, name.value, {
            onProgress: function (data, event) {
                if (event === "fileDownloadStart")
                    show("started", 0, data.total);
                else
                    show(data.progress + (data.total ? " of " + data.total : "") + " bytes", data.progress, data.total);
            }
        }).then(function (data) {
            show("saved as " + data.downloaded_path, 1, 1);
        }, function (error) {
            show(error.code === 601 ? "busy: another download is running"
                 : error.code === 5 ? "aborted" : "failed with code " + error.code);
        });
    });
    Demo.button(box, "Abort", function () {
        Demo.call("abortDownloadFile");
    });
    box.appendChild(row);
});
