# SPDX-License-Identifier: Apache-2.0
"""A small client of Chromium's DevTools protocol over the program's remote
debugging port (--devtools-port), with the standard library only: the
target list over HTTP, then JSON messages over a WebSocket (RFC 6455,
client side: masked text frames out, unmasked frames in).

JavaScript dialogs (alert, confirm, beforeunload) are answered as they open,
by `dialog_answer`: a page waiting on one would not answer anything else."""

import base64
import json
import os
import socket
import struct
import time
import urllib.parse
import urllib.request


class DevToolsError(Exception):
    pass


def targets(port):
    """The port's target list, or None while nothing answers."""
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=2) as r:
            return json.loads(r.read().decode())
    except (OSError, ValueError):
        return None


class WebSocket:
    def __init__(self, url, timeout=30):
        parts = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        path = parts.path + ("?" + parts.query if parts.query else "")
        request = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n") % (
                       path, parts.hostname, parts.port, key)
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise DevToolsError("the debugging port closed during the handshake")
            head += chunk
        if not head.startswith(b"HTTP/1.1 101"):
            raise DevToolsError("no WebSocket upgrade: " + head.decode(errors="replace").splitlines()[0])

    def _exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise DevToolsError("the debugging connection closed")
            data += chunk
        return data

    def send(self, text):
        payload = text.encode()
        header = bytearray([0x81])
        n = len(payload)
        if n < 126:
            header.append(0x80 | n)
        elif n < 65536:
            header.append(0x80 | 126)
            header += struct.pack(">H", n)
        else:
            header.append(0x80 | 127)
            header += struct.pack(">Q", n)
        mask = os.urandom(4)
        header += mask
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(bytes(header) + masked)

    def receive(self, timeout):
        """One whole text message, or None when `timeout` passed first."""
        self.sock.settimeout(timeout)
        message = b""
        while True:
            try:
                first = self.sock.recv(1)
            except socket.timeout:
                if message:
                    raise DevToolsError("a fragmented message stopped half-way")
                return None
            if not first:
                raise DevToolsError("the debugging connection closed")
            self.sock.settimeout(30)
            second = self._exact(1)[0]
            opcode = first[0] & 0x0F
            n = second & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._exact(8))[0]
            mask = self._exact(4) if second & 0x80 else None
            payload = self._exact(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            if opcode == 0x8:
                raise DevToolsError("the debugging connection was closed by the program")
            if opcode == 0x9:  # ping
                self.sock.sendall(bytes([0x8A, len(payload)]) + payload)
                continue
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if first[0] & 0x80:
                    return message.decode()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class DevTools:
    """The page whose address contains `url_part`, driven over the port."""

    def __init__(self, port, url_part, timeout=60):
        deadline = time.time() + timeout
        target = None
        while time.time() < deadline:
            listed = targets(port) or []
            pages = [t for t in listed if t.get("type") == "page" and url_part in t.get("url", "")]
            if pages and pages[0].get("webSocketDebuggerUrl"):
                target = pages[0]
                break
            time.sleep(0.2)
        if target is None:
            raise DevToolsError("no page with '%s' on port %d: %s" % (url_part, port, targets(port)))
        self.ws = WebSocket(target["webSocketDebuggerUrl"])
        self.next_id = 0
        self.events = []
        self.dialogs = []          # (type, message) of every dialog seen
        self.dialog_answer = True  # accept (OK) or dismiss (Cancel)
        self.call("Page.enable")
        self.call("Runtime.enable")

    def _handle_event(self, message):
        self.events.append(message)
        if message.get("method") == "Page.javascriptDialogOpening":
            params = message.get("params", {})
            self.dialogs.append((params.get("type"), params.get("message")))
            self.next_id += 1
            self.ws.send(json.dumps({"id": self.next_id, "method": "Page.handleJavaScriptDialog",
                                     "params": {"accept": bool(self.dialog_answer)}}))

    def call(self, method, timeout=60, **params):
        self.next_id += 1
        mine = self.next_id
        self.ws.send(json.dumps({"id": mine, "method": method, "params": params}))
        deadline = time.time() + timeout
        while True:
            left = deadline - time.time()
            if left <= 0:
                raise DevToolsError("no answer to %s within %d s" % (method, timeout))
            text = self.ws.receive(left)
            if text is None:
                continue
            message = json.loads(text)
            if "method" in message:
                self._handle_event(message)
                continue
            if message.get("id") != mine:
                continue  # answers to our dialog replies
            if "error" in message:
                raise DevToolsError("%s: %s" % (method, message["error"]))
            return message.get("result", {})

    def evaluate(self, expression, timeout=60):
        """The value of a JavaScript expression in the page (promises are
        awaited); a thrown exception raises DevToolsError."""
        result = self.call("Runtime.evaluate", timeout=timeout, expression=expression, returnByValue=True,
                           awaitPromise=True, userGesture=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise DevToolsError("%s\n  in: %s" % (text, expression[:300]))
        return result.get("result", {}).get("value")

    def pump(self, seconds):
        """Lets events (dialogs) arrive for a while without asking anything."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            text = self.ws.receive(max(0.01, deadline - time.time()))
            if text is not None:
                message = json.loads(text)
                if "method" in message:
                    self._handle_event(message)

    def wait(self, expression, timeout=30, what=None):
        """Evaluates `expression` until it is truthy; returns its value."""
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                last = self.evaluate(expression)
            except DevToolsError as error:
                last = "error: %s" % error
                if "connection" in str(error):
                    raise
            else:
                if last:
                    return last
            self.pump(0.2)
        raise DevToolsError("timed out waiting for %s (last value: %r)" % (what or expression, last))

    def close(self):
        self.ws.close()
