#!/usr/bin/python3
"""A stand-in for the message server: HTTPS on 127.0.0.1 (port 0 takes a
free one) with the certificate and key given. It prints "listening PORT",
then one line per request received:
    request {"method": ..., "path": ..., "headers": {...}, "body": ...}
(header names in lower case) and answers every request with the answer last
set. Commands, one per line on standard input:
    answer STATUS DELAY_MS [FILE]  answer with STATUS after DELAY_MS, the
                                   body read from FILE (empty without one)
    quit
Each command is acknowledged with "ok COMMAND"."""

import argparse
import http.server
import json
import ssl
import sys
import threading
import time

lock = threading.Lock()
answer = {"status": 200, "delay": 0.0, "body": b"[]"}


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        say("request " + json.dumps({
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }))
        with lock:
            status, delay, content = answer["status"], answer["delay"], answer["body"]
        time.sleep(delay)
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(content)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(content)
        except OSError:
            pass  # the client went away

    do_POST = handle_any
    do_GET = handle_any


def commands():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "answer" and len(words) >= 3:
            body = b""
            if len(words) >= 4:
                with open(words[3], "rb") as f:
                    body = f.read()
            with lock:
                answer.update(status=int(words[1]), delay=int(words[2]) / 1000.0, body=body)
        elif words[0] == "sync":
            pass  # answered "ok" after every line written before it
        elif words[0] == "quit":
            break
        else:
            say("error " + line.strip())
            continue
        say("ok " + words[0])
    server.shutdown()


parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
args = parser.parse_args()

server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server.socket = context.wrap_socket(server.socket, server_side=True)
say("listening %d" % server.server_address[1])
threading.Thread(target=commands, daemon=True).start()
server.serve_forever()
