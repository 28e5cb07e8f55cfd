# SPDX-License-Identifier: Apache-2.0
"""A private X server for tests that show windows."""

import os
import subprocess


def start_xvfb():
    """Starts Xvfb on a free display in a session of its own; returns
    (process, display name such as ":3")."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    return xvfb, ":" + number.decode().strip()
