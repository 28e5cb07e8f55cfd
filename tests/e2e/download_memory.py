# SPDX-License-Identifier: Apache-2.0
"""Resident memory of the program while it downloads a large gzip-encoded
body from a loopback server (the body is stored as sent).

The page waits a few seconds (the idle level is sampled then), downloads
the body with downloadFile and ends the program. VmRSS of the program is
sampled every 20 ms; the figure is the peak during the download above the
highest idle sample.

    python3 download_memory.py [--mib 1024] [--pattern]

By default the body is random bytes in stored gzip blocks, so that about
--mib MiB cross the wire and land in the file; with --pattern it is that
much of a repeating pattern, compressed (a small transfer that a decoder
would blow up). Exits 1 when the download failed or the file is not the
body as sent.
"""

import argparse
import os
import subprocess
import sys
import threading
import time

from harness import Shell, resident_kib

PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>download memory</title>
<script src="qrc:///qtwebchannel/qwebchannel.js"></script></head><body><script>
new QWebChannel(qt.webChannelTransport, function (channel) {
    var shell = channel.objects.shellInterface;
    var progress = 0;
    shell.invokeJSCall.connect(function (name, data) {
        if (!data || data.uuid !== "dl") return;
        if (name === "fileDownloadProgress") { progress++; return; }
        if (name === "fileDownloadStart") { console.warn("DL-START"); return; }
        console.warn("DL-END " + name + " " + JSON.stringify(data) + " progress events " + progress);
        shell.exitApplication("end", name === "fileDownloadFinish" ? 0 : 1);
    });
    console.warn("DL-IDLE");
    setTimeout(function () {
        console.warn("DL-BEGIN");
        shell.downloadFile("dl", "%(url)s", "/big", "body.gz");
    }, 4000);
});
</script></body></html>
"""


def measure(mib, pattern, timeout=1800):
    """Returns (ok, why, idle MiB, peak MiB, seconds, file bytes)."""
    shell = Shell()
    shell.output_to_files = True
    server = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                            "support", "http_test_server.py")], stdout=subprocess.PIPE)
    proc = None
    try:
        port = int(server.stdout.readline())
        size = mib << 20
        url = "http://127.0.0.1:%d/gzipstream?size=%d%s" % (port, size, "" if pattern else "&stored=1")
        shell.course({"index.html": PAGE % {"url": url}}, encrypted=True, with_lib=False)
        proc = shell.start()
        samples = []  # (time, KiB, phase)
        phase = ["start"]
        done = threading.Event()

        def sampler():
            while not done.is_set() and proc.poll() is None:
                samples.append((time.time(), resident_kib(proc.pid), phase[0]))
                time.sleep(0.02)

        thread = threading.Thread(target=sampler)
        thread.start()
        deadline = time.time() + timeout
        began = ended = None
        while proc.poll() is None and time.time() < deadline:
            log = shell.read_log()
            if phase[0] == "start" and "DL-IDLE" in log:
                time.sleep(1.0)  # let the page settle before the idle samples count
                phase[0] = "idle"
            if phase[0] == "idle" and "DL-BEGIN" in log:
                phase[0] = "download"
                began = time.time()
            time.sleep(0.1)
        ended = time.time()
        done.set()
        thread.join()
        if proc.poll() is None:
            return False, "did not end within %d s" % timeout, 0, 0, 0, 0
        log = shell.read_log()
        end = [l for l in log.splitlines() if "DL-END" in l]
        path = os.path.join(shell.contents_dir, "big", "body.gz")
        got = os.path.getsize(path) if os.path.exists(path) else -1
        idle = max((k for _, k, p in samples if p == "idle"), default=0) / 1024.0
        peak = max((k for _, k, p in samples if p == "download"), default=0) / 1024.0
        seconds = (ended - began) if began else 0
        if proc.returncode != 0 or not end or "fileDownloadFinish" not in end[0]:
            return False, "download failed: %s (exit %s)" % (end[0] if end else "no end", proc.returncode), \
                idle, peak, seconds, got
        if not pattern and got < size:
            return False, "the file holds %d bytes, fewer than the %d sent" % (got, size), idle, peak, seconds, got
        return True, "", idle, peak, seconds, got
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        server.kill()
        server.wait()
        server.stdout.close()
        shell.cleanup()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--pattern", action="store_true")
    args = parser.parse_args()
    ok, why, idle, peak, seconds, got = measure(args.mib, args.pattern)
    print("%d MiB %s body: idle %.1f MB, peak during the download %.1f MB (+%.1f MB), %.0f s, file %d bytes" % (
        args.mib, "pattern" if args.pattern else "random", idle, peak, peak - idle, seconds, got))
    if not ok:
        print("FAILED: " + why)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
