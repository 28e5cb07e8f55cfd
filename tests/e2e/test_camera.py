# SPDX-License-Identifier: Apache-2.0
"""The camera commands from a page, on a machine without a camera: the
plugin initialisation creates the camera view, starting fails, and the page
stays on screen."""

import os
import signal

from harness import ShellTestCase, page, screenshot

# Without a camera device the toolkit says that the view's focus setting
# cannot be applied.
NO_DEVICE_WARNINGS = ("Focus mode selection is not supported",)


def pixel(png_path, x, y):
    """The RGB value of one pixel of a screenshot written by harness.screenshot."""
    import struct
    import zlib
    with open(png_path, "rb") as f:
        data = f.read()
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width = struct.unpack(">I", body[:4])[0]
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + width * 3
    start = y * stride + 1 + x * 3
    return tuple(raw[start:start + 3])


class CameraTest(ShellTestCase):

    def test_commands_without_a_camera(self):
        self.shell.course({"index.html": page(r"""
            document.body.style.background = "rgb(0, 200, 0)";
            document.body.style.height = "100vh";
            var NOT_INITIALISED = 'The camera is not initialised: send initializePlugin("Camera") first';
            var r = await call(shell, "startCamera");
            eq([r.name, r.data], ["startCameraFail", {uuid: r.uuid, errorString: NOT_INITIALISED}], "start before initialisation");
            r = await call(shell, "stopCamera");
            eq([r.name, r.data], ["stopCameraFail", {uuid: r.uuid, errorString: NOT_INITIALISED}], "stop before initialisation");
            r = await call(shell, "setCameraText", "Scan your card");
            eq([r.name, r.data], ["setCameraTextDone", {uuid: r.uuid}], "caption before the view exists");

            r = await call(shell, "initializePlugin", "Camera", {});
            eq([r.name, r.data], ["initializePluginDone", {uuid: r.uuid}], "initialisation creates the view");
            // The view registered a camera object even without a device.
            r = await call(shell, "initializePlugin", "Camera", {});
            eq([r.name, r.data], ["initializePluginFail", {uuid: r.uuid, code: 608, errorString: "The Camera plugin is already initialised"}], "second initialisation");

            r = await call(shell, "setCameraText", "Scan your card");
            eq([r.name, r.data], ["setCameraTextDone", {uuid: r.uuid}], "caption with a view");
            r = await call(shell, "startCamera");
            eq([r.name, r.data], ["startCameraFail", {uuid: r.uuid, errorString: "No camera is available"}], "start without a device");
            r = await call(shell, "stopCamera");
            eq([r.name, r.data], ["stopCameraFail", {uuid: r.uuid, errorString: "No camera is available"}], "stop of an unavailable camera");
            await sleep(1500);
            console.warn("SCREEN");
            await waitFor("never", undefined, 120000).catch(function () {});
        """)})
        proc = self.shell.start()
        try:
            self.assertTrue(self.wait_log(proc, "js: SCREEN", timeout=90), self.shell.read_log()[-3000:])
            shot = os.path.join(self.shell.root, "screen.png")
            screenshot(self.shell.display, shot)
            # The page's green, not the camera view's black, fills the window.
            self.assertEqual(pixel(shot, 500, 400), (0, 200, 0))
            self.assertEqual(pixel(shot, 100, 700), (0, 200, 0))
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                proc.wait(30)
        log = self.shell.read_log()
        for name in ("start before initialisation", "stop before initialisation", "caption before the view exists",
                     "initialisation creates the view", "second initialisation", "caption with a view",
                     "start without a device", "stop of an unavailable camera"):
            self.assertIn("js: PASS %s\r\n" % name, log)
        self.assertNotIn("js: FAIL", log)
        unexpected = [line for line in log.split("\r\n")
                      if line.startswith(("[warning] ", "[critical] ", "[fatal] "))
                      and not line.split("] ", 1)[1].startswith("js: ")
                      and not any(allowed in line for allowed in NO_DEVICE_WARNINGS)]
        self.assertFalse(unexpected, "\n".join(unexpected))


if __name__ == "__main__":
    import unittest
    unittest.main()
