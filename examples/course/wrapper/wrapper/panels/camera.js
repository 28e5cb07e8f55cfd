// SPDX-License-Identifier: Apache-2.0
// Camera: the scanning view that covers the window while the camera runs.
var CameraDemo = {
    codes: [],       // every scanned code, newest first
    list: null,      // the list shown by the panel, while it is shown

    render: function () {
        if (!CameraDemo.list)
            return;
        CameraDemo.list.innerHTML = "";
        CameraDemo.codes.forEach(function (code) {
            CameraDemo.list.appendChild(Demo.el("li", {}, code));
        });
    }
};

Demo.addPanel("Camera", function (root) {
    var setup = Demo.fieldset(root, "Camera view");
    setup.appendChild(Demo.el("p", {}, "initializePlugin(\"Camera\") creates the view once; " +
        "starting the camera shows it over the course, stopping it brings the course back. " +
        "The view decodes Code 128 barcodes anywhere in the picture."));
    var setupOut = Demo.output(setup);
    Demo.button(setup, "Initialise", function () {
        Demo.showAnswer(Demo.call("initializePlugin", "Camera", {}), setupOut);
    });
    Demo.button(setup, "Start", function () {
        Demo.showAnswer(Demo.call("startCamera"), setupOut);
    });
    Demo.button(setup, "Stop", function () {
        Demo.showAnswer(Demo.call("stopCamera"), setupOut);
    });

    var caption = Demo.fieldset(root, "Caption");
    var text = Demo.field(caption, "Text", "Hold the barcode in front of the camera");
    var captionOut = Demo.output(caption);
    Demo.button(caption, "Set caption", function () {
        Demo.showAnswer(Demo.call("setCameraText", text.value), captionOut);
    });

    var scans = Demo.fieldset(root, "Scanned codes");
    CameraDemo.list = Demo.el("ol");
    scans.appendChild(CameraDemo.list);
    Demo.button(scans, "Clear", function () {
        CameraDemo.codes = [];
        CameraDemo.render();
    });
    CameraDemo.render();
});

// Scans and the view's back arrow arrive whichever panel is shown. The back
// arrow only asks: the course answers by stopping the camera.
Demo.onEvent(function (name, data) {
    if (name === "barcodeScanned") {
        CameraDemo.codes.unshift(data.tag);
        CameraDemo.render();
    } else if (name === "cameraClose") {
        Demo.call("stopCamera");
    }
});
