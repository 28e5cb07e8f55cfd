# SPDX-License-Identifier: Apache-2.0
"""Measures from outside how long a program's interface thread goes without
answering, on any build of it: the window manager's ping (_NET_WM_PING) is
sent to its window every few milliseconds, and the toolkit answers it on the
interface thread. The longest wait for an answer is the longest time the
window was frozen. The probe takes the role of the window manager on the
display (substructure redirect on the root window), so the display must have
none."""

import threading
import time

from Xlib import X, display as xdisplay, protocol


class PingProbe:

    def __init__(self, display_name, window_id, every=0.005):
        self.d = xdisplay.Display(display_name)
        self.root = self.d.screen().root
        self.window = self.d.create_resource_object("window", window_id)
        self.every = every
        self.protocols = self.d.intern_atom("WM_PROTOCOLS")
        self.ping = self.d.intern_atom("_NET_WM_PING")
        self.waits = []
        self._stop = threading.Event()
        self._thread = None

    def start(self):
        self.root.change_attributes(event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.d.sync()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        serial = 1
        while not self._stop.is_set():
            sent_at = time.monotonic()
            event = protocol.event.ClientMessage(window=self.window, client_type=self.protocols,
                                                 data=(32, [self.ping, serial, self.window.id, 0, 0]))
            self.window.send_event(event)
            self.d.flush()
            answered = False
            while not answered and not self._stop.is_set():
                while self.d.pending_events():
                    e = self.d.next_event()
                    if (e.type == X.ClientMessage and e.client_type == self.protocols
                            and e.data[1][0] == self.ping and e.data[1][1] == serial):
                        answered = True
                if not answered:
                    time.sleep(0.0005)
                    if time.monotonic() - sent_at > 60:
                        break
            self.waits.append(time.monotonic() - sent_at)
            serial += 1
            rest = self.every - (time.monotonic() - sent_at)
            if rest > 0:
                time.sleep(rest)

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join()
        self.d.close()
        return self.waits


def program_window(display_name, pid):
    """The program's mapped top-level client window (its _NET_WM_PID is
    `pid` and it takes WM_DELETE_WINDOW), or None."""
    d = xdisplay.Display(display_name)
    try:
        pid_atom = d.intern_atom("_NET_WM_PID")
        for w in d.screen().root.query_tree().children:
            try:
                prop = w.get_full_property(pid_atom, X.AnyPropertyType)
                if not prop or prop.value[0] != pid:
                    continue
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                return w.id
            except Exception:
                continue
        return None
    finally:
        d.close()
