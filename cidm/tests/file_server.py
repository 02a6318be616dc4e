#!/usr/bin/env python3
"""A file server for the hand-off library's tests, on 127.0.0.1 and a free port.

Usage: file_server.py FOLDER LOG

Serves the files of FOLDER to GET and appends one JSON line per GET to LOG, with the path and
the User-Agent header, before answering. Besides the files, as hostile or slow servers answer:

- /held/NAME: the file NAME, of which only the first 100 bytes are sent until a file "release"
  appears in FOLDER;
- /cut-short: a response announcing 40 MiB of which 16 bytes are sent before the connection is
  closed;
- /redirect?to=ADDRESS: a redirect (302) to ADDRESS.

A POST to /echo is answered as a JSON-RPC error whose message is the request body, like a server
that repeats what it was sent. The first line on stdout is the port. SIGTERM stops it.
"""

import functools
import json
import os
import signal
import sys
import time
import urllib.parse
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

HELD_BYTES = 100
HELD_LIMIT_SECONDS = 60


class Handler(SimpleHTTPRequestHandler):
    log_path = ""

    def do_GET(self):
        with open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": self.path,
                                  "user_agent": self.headers.get("User-Agent", "")}) + "\n")
        path, _, query = self.path.partition("?")
        if path.startswith("/held/"):
            self.send_held(path[len("/held/"):])
        elif path == "/cut-short":
            self.send_response(200)
            self.send_header("Content-Length", str(40 * 1024 * 1024))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"x" * 16)
            self.close_connection = True
        elif path == "/redirect":
            self.send_response(302)
            self.send_header("Location", urllib.parse.parse_qs(query)["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            super().do_GET()

    def send_held(self, name):
        with open(os.path.join(self.directory, name), "rb") as file:
            content = file.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        release = os.path.join(self.directory, "release")
        end = time.monotonic() + HELD_LIMIT_SECONDS
        try:
            self.wfile.write(content[:HELD_BYTES])
            self.wfile.flush()
            while not os.path.exists(release) and time.monotonic() < end:
                time.sleep(0.02)
            self.wfile.write(content[HELD_BYTES:])
        except ConnectionError:
            pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        if self.path != "/echo":
            self.send_error(404)
            return
        answer = json.dumps({"jsonrpc": "2.0", "id": "echo",
                             "error": {"code": 1, "message": body}}).encode()
        self.send_response(400)
        self.send_header("Content-Type", "application/json-rpc")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


def main():
    folder, log_path = sys.argv[1], sys.argv[2]
    Handler.log_path = log_path
    server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
