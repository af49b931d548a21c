#!/usr/bin/env python3
"""Presses the installed program's page server with slow readers and checks
that the page is kept: crowd_probe.py PID LIMIT SECONDS TARGET READERS

READERS clients take TARGET at about 1 KB a second through a 1 KB receive
buffer, each asking again on a new connection when cut. Meanwhile the page
is asked for every 0.2 s (each answer within 2 s), and once a second the
connections the program holds on 127.0.0.1:9550 and its open descriptors
are counted. Prints the figures; exits 1 when the page was lost more than
2 % of the time or for 2 s, the held connections went over LIMIT, or the
descriptors reached the program's limit.
"""
import os
import socket
import subprocess
import sys
import threading
import time

PID, LIMIT, SECONDS, TARGET, READERS = (int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]),
                                         sys.argv[4], int(sys.argv[5]))
PORT = 9550
REQUEST = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % TARGET).encode()
PAGE = b"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
stop = threading.Event()


def readers():
    held = [None] * READERS
    cut = 0
    while not stop.is_set():
        tick = time.monotonic()
        opened = 0
        for i, s in enumerate(held):
            if s is not None:
                try:
                    if s.recv(256):
                        continue
                except BlockingIOError:
                    continue
                except OSError:
                    pass
                s.close()
                held[i] = None
                cut += 1
            opened += 1
            if opened > 100:
                continue
            try:
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
                s.settimeout(2)
                s.connect(("127.0.0.1", PORT))
                s.sendall(REQUEST)
                s.setblocking(False)
                held[i] = s
            except OSError:
                s.close()
        time.sleep(max(0, tick + 0.25 - time.monotonic()))
    for s in held:
        if s is not None:
            s.close()
    print("readers cut and asking again: %d" % cut)


def page_answered():
    deadline = time.monotonic() + 2
    answer = b""
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=2) as s:
            s.sendall(PAGE)
            while time.monotonic() < deadline:
                s.settimeout(max(0.01, deadline - time.monotonic()))
                piece = s.recv(65536)
                if not piece:
                    break
                answer += piece
    except OSError:
        pass
    return answer.startswith(b"HTTP/1.1 200 OK") and b"</html>" in answer


def held_connections():
    lines = subprocess.run(["ss", "-Htne", "( sport = :%d )" % PORT], capture_output=True,
                           text=True).stdout.splitlines()
    return sum(1 for line in lines if " ino:" in line and " ino:0 " not in line)


def descriptors():
    try:
        return len(os.listdir("/proc/%d/fd" % PID))
    except OSError:
        return -1


def main():
    with open("/proc/%d/limits" % PID) as limits:
        soft = next(int(line.split()[3]) for line in limits if line.startswith("Max open files"))
    print("descriptors before: %d of %d" % (descriptors(), soft))
    crowd = threading.Thread(target=readers)
    crowd.start()
    asked = lost = 0
    start = last_answer = last_sample = time.monotonic()
    longest = 0.0
    most_held = most_descriptors = 0
    while time.monotonic() - start < SECONDS:
        probe = time.monotonic()
        asked += 1
        if page_answered():
            longest = max(longest, time.monotonic() - last_answer)
            last_answer = time.monotonic()
        else:
            lost += 1
        if time.monotonic() - last_sample >= 1:
            last_sample = time.monotonic()
            most_held = max(most_held, held_connections())
            most_descriptors = max(most_descriptors, descriptors())
        time.sleep(max(0, probe + 0.2 - time.monotonic()))
    longest = max(longest, time.monotonic() - last_answer)
    stop.set()
    crowd.join()
    print("page probes: %d of %d lost, longest without an answer %.2f s" % (lost, asked, longest))
    print("held connections: at most %d (limit %d); descriptors: at most %d of %d" %
          (most_held, LIMIT, most_descriptors, soft))
    ok = (lost * 50 <= asked and longest < 2 and most_held <= LIMIT and
          most_descriptors < soft)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
