#!/usr/bin/env python3
"""Presses the local web server the way a program on the same machine could,
and prints what the page's own requests got meanwhile. Not part of CI (it
runs for about a minute): run it against a server on a port of its own, for
example inside a network namespace with bench/serve_webroot.

  held_connections_stress.py PORT hold     # silent connections, then handshakes
  held_connections_stress.py PORT connect  # CONNECT requests
  held_connections_stress.py PORT flood    # malformed heads as fast as one client can

"hold": for HOLD_SECONDS (30) each, first SILENT (1000) connections that
never send a byte, then HANDSHAKES (300) WebSocket handshakes with an extra
header line "X: 1", each reopened when the server closes it. Meanwhile a
GET /index.html on a new connection every 0.25 s, and an event-endpoint
handshake every second.

"connect": for HOLD_SECONDS each, CONNECTS (300,1000) connections that each
send a CONNECT request for 127.0.0.1:9550 with a local Host, each reopened
when the server closes it; the same probes meanwhile.

"flood": malformed heads for FLOOD_SECONDS (20), one connection after the
other; prints how many were refused. Measure the server's standard error
beside it.
"""
import os
import selectors
import socket
import sys
import threading
import time

PORT = int(sys.argv[1])
MODE = sys.argv[2] if len(sys.argv) > 2 else "hold"
HOLD_SECONDS = float(os.environ.get("HOLD_SECONDS", "30"))
SILENT = int(os.environ.get("SILENT", "1000"))
HANDSHAKES = int(os.environ.get("HANDSHAKES", "300"))
FLOOD_SECONDS = float(os.environ.get("FLOOD_SECONDS", "20"))
CONNECTS = [int(n) for n in os.environ.get("CONNECTS", "300,1000").split(",")]

HOST = "Host: 127.0.0.1:%d\r\n" % PORT
ORIGIN = "Origin: http://127.0.0.1:%d\r\n" % PORT
HANDSHAKE = ("GET / HTTP/1.1\r\n" + HOST + ORIGIN +
             "Upgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
             "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: event-protocol\r\n")


def connect(timeout=5.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect(("127.0.0.1", PORT))
    return s


def status_of(request, timeout=5.0):
    """The answer's status and the seconds it took; 0 for none."""
    start = time.monotonic()
    try:
        s = connect(timeout)
        s.sendall(request.encode())
        data = b""
        while b"\r\n\r\n" not in data:
            piece = s.recv(65536)
            if not piece:
                break
            data += piece
        s.close()
        status = int(data[9:12]) if data.startswith(b"HTTP/1.1 ") else 0
    except OSError:
        status = 0
    return status, time.monotonic() - start


class Holder(threading.Thread):
    """Keeps |count| connections open, each sending |payload| once and
    reopened when the server closes it."""

    def __init__(self, count, payload):
        super().__init__(daemon=True)
        self.count, self.payload = count, payload
        self.stop = False
        self.reopened = 0

    def open_one(self, selector):
        try:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", PORT))
            selector.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE, "new")
            return True
        except OSError:
            return False

    def run(self):
        selector = selectors.DefaultSelector()
        for _ in range(self.count):
            self.open_one(selector)
        while not self.stop:
            for key, events in selector.select(0.1):
                s = key.fileobj
                if key.data == "new" and events & selectors.EVENT_WRITE:
                    if self.payload:
                        try:
                            s.send(self.payload.encode())
                        except OSError:
                            pass
                    selector.modify(s, selectors.EVENT_READ, "held")
                    continue
                try:
                    data = s.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    selector.unregister(s)
                    s.close()
                    self.reopened += 1
                    self.open_one(selector)
        for key in list(selector.get_map().values()):
            key.fileobj.close()


def probe_while(holder, seconds, label):
    pages, events = [], []
    deadline = time.monotonic() + seconds
    next_event = time.monotonic()
    while time.monotonic() < deadline:
        pages.append(status_of("GET /index.html HTTP/1.1\r\n" + HOST + "Connection: close\r\n\r\n"))
        if time.monotonic() >= next_event:
            events.append(status_of(HANDSHAKE + "\r\n"))
            next_event += 1.0
        time.sleep(0.25)
    answered = [t for status, t in pages if status == 200]
    opened = [t for status, t in events if status == 101]
    print("%s: page probes %d/%d answered (slowest %.3f s); event handshakes %d/%d answered 101"
          " (slowest %.3f s); connections reopened %d" %
          (label, len(answered), len(pages), max(answered or [0]), len(opened), len(events),
           max(opened or [0]), holder.reopened if holder else 0))


def hold():
    probe_while(None, 2, "before")
    silent = Holder(SILENT, "")
    silent.start()
    probe_while(silent, HOLD_SECONDS, "%d silent connections" % SILENT)
    silent.stop = True
    silent.join()
    handshakes = Holder(HANDSHAKES, HANDSHAKE + "X: 1\r\n\r\n")
    handshakes.start()
    probe_while(handshakes, HOLD_SECONDS, "%d handshakes with \"X: 1\"" % HANDSHAKES)
    handshakes.stop = True
    handshakes.join()


def hold_connects():
    probe_while(None, 2, "before")
    request = "CONNECT 127.0.0.1:9550 HTTP/1.1\r\n" + HOST + "\r\n"
    for count in CONNECTS:
        holder = Holder(count, request)
        holder.start()
        probe_while(holder, HOLD_SECONDS, "%d CONNECT requests" % count)
        holder.stop = True
        holder.join()


def flood():
    refused, other = 0, 0
    deadline = time.monotonic() + FLOOD_SECONDS
    while time.monotonic() < deadline:
        status, _ = status_of("GET /index.html HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n")
        if status == 400:
            refused += 1
        else:
            other += 1
    print("flood: %d malformed heads refused with 400, %d otherwise, in %.0f s" %
          (refused, other, FLOOD_SECONDS))


if __name__ == "__main__":
    {"hold": hold, "connect": hold_connects, "flood": flood}[MODE]()
