"""Serves the fixture pages for the page-bridge tests.

Usage: pageserver.py DIR PORT [PORT...]: the same pages on every port (the
first is our page's origin, the others are foreign ones), with a few
addresses of their own:
  /slow?ms=N&page=P  answers P after N milliseconds
  /drop              closes the connection without an answer
  /redirect?to=URL   answers 302 to URL
"""
import http.server
import os
import socketserver
import sys
import threading
import time
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/drop":
            self.close_connection = True
            self.connection.close()
            return
        if url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if url.path == "/slow":
            time.sleep(int(query.get("ms", ["1000"])[0]) / 1000.0)
            self.path = "/" + query.get("page", ["bridge.html"])[0]
        super().do_GET()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    directory = sys.argv[1]
    os.chdir(directory)
    servers = [Server(("127.0.0.1", int(port)), Handler) for port in sys.argv[2:]]
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
