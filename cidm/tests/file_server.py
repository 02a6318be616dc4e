#!/usr/bin/env python3
"""A file server for the hand-off library's tests, on 127.0.0.1 and a free port.

Usage: file_server.py FOLDER LOG

Serves the files of FOLDER to GET and appends one JSON line per GET to LOG, with the path and
the User-Agent header, before answering. A POST to /echo is answered as a JSON-RPC error whose
message is the request body, like a server that repeats what it was sent. The first line on
stdout is the port. SIGTERM stops it.
"""

import functools
import json
import signal
import sys
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer


class Handler(SimpleHTTPRequestHandler):
    log_path = ""

    def do_GET(self):
        with open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": self.path,
                                  "user_agent": self.headers.get("User-Agent", "")}) + "\n")
        super().do_GET()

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
