#!/usr/bin/env python3
"""A listener for the hand-off library's tests, standing for another program on a port the
library might talk to (its daemon's port, or a server a download is redirected to).

Usage: impostor.py PORT LOG [LABEL...]

Listens on 127.0.0.1:PORT (0: a free port) and writes the port as the first line on stdout once
it listens. Appends "<connection>" to LOG for every connection it accepts and then every byte it
receives. It answers every HTTP request as aria2 answers a call it accepts, so a library that
trusts it counts its download as queued. LABELs are ignored: they let its command line look like
another program's. SIGTERM stops it.
"""

import json
import signal
import socket
import sys
import threading


ANSWER = json.dumps({"id": "quelvor", "jsonrpc": "2.0", "result": "0123456789abcdef"}).encode()


def record(log_path, lock, data):
    with lock, open(log_path, "ab") as log:
        log.write(data)


def serve(connection, log_path, lock):
    record(log_path, lock, b"<connection>")
    pending = b""
    with connection:
        while True:
            try:
                data = connection.recv(65536)
            except OSError:
                return
            if not data:
                return
            record(log_path, lock, data)
            pending += data
            # Answer each complete request (head and Content-Length body).
            while b"\r\n\r\n" in pending:
                head, rest = pending.split(b"\r\n\r\n", 1)
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value.strip() or b"0")
                if len(rest) < length:
                    break
                pending = rest[length:]
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                   b"Content-Length: " + str(len(ANSWER)).encode() +
                                   b"\r\n\r\n" + ANSWER)


def main():
    port, log_path = int(sys.argv[1]), sys.argv[2]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    lock = threading.Lock()
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, log_path, lock), daemon=True).start()


if __name__ == "__main__":
    main()
