#!/usr/bin/env python3
"""A JSON-RPC peer that answers the hand-off library like aria2 and records every call.

Usage: recording_rpc_peer.py --port N --record FILE

Listens on 127.0.0.1:N, path /jsonrpc. Each request is appended to FILE as one JSON line:
{"path": ..., "content_type": ..., "request": <the JSON-RPC request as sent>}. aria2.addUri is
answered with a new download id (16 hex digits, as aria2's), any other method with aria2's
"No such method" error, a body that is not JSON with a parse error. Prints "ready" once it
listens; SIGTERM ends it.
"""

import argparse
import json
import signal
import sys
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer

MAX_BODY = 1 << 20


class Peer(BaseHTTPRequestHandler):
    record = None
    lock = threading.Lock()
    next_gid = 1

    def log_message(self, *args):
        pass

    def answer(self, status, message):
        body = json.dumps(message).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json-rpc")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY:
            self.send_error(413)
            return
        raw = self.rfile.read(length)
        try:
            request = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError):
            self.answer(400, {"jsonrpc": "2.0", "id": None,
                              "error": {"code": -32700, "message": "Parse error."}})
            return
        with Peer.lock:
            with open(Peer.record, "a", encoding="utf-8") as out:
                out.write(json.dumps({"path": self.path,
                                      "content_type": self.headers.get("Content-Type"),
                                      "request": request}, ensure_ascii=False) + "\n")
            gid = Peer.next_gid
            Peer.next_gid += 1
        ident = request.get("id") if isinstance(request, dict) else None
        if self.path != "/jsonrpc":
            self.send_error(404)
        elif isinstance(request, dict) and request.get("method") == "aria2.addUri":
            self.answer(200, {"jsonrpc": "2.0", "id": ident, "result": f"{gid:016x}"})
        else:
            self.answer(400, {"jsonrpc": "2.0", "id": ident,
                              "error": {"code": 1, "message": "No such method"}})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--record", required=True)
    args = parser.parse_args()
    Peer.record = args.record
    server = HTTPServer(("127.0.0.1", args.port), Peer)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("ready", flush=True)
    try:
        server.serve_forever()
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
