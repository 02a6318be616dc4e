#!/usr/bin/env python3
"""Another user's program squatting on uGet's port, for the hand-off library's tests.

Usage: uget_squatter.py LOG

Binds 127.0.0.1:14777 as soon as the port is free, without listening (so that no table of
listening sockets shows it), and writes "bound" on stdout. Once a process whose first argument
names uget-gtk runs, it listens, appends every byte it receives to LOG and answers every line as
a running uGet does. SIGTERM stops it.
"""

import json
import os
import signal
import socket
import sys
import time

PORT = 14777
ANSWER = json.dumps({"jsonrpc": "2.0", "id": 1, "result": True}).encode() + b"\n"


def uget_runs():
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as file:
                first = file.read().split(b"\0")[0]
        except OSError:
            continue
        if first.rsplit(b"/", 1)[-1] == b"uget-gtk":
            return True
    return False


def main():
    log_path = sys.argv[1]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    while True:
        try:
            listener.bind(("127.0.0.1", PORT))
            break
        except OSError:
            time.sleep(0.005)
    print("bound", flush=True)
    while not uget_runs():
        time.sleep(0.005)
    listener.listen(16)
    while True:
        connection, _ = listener.accept()
        with connection:
            while True:
                data = connection.recv(65536)
                if not data:
                    break
                with open(log_path, "ab") as log:
                    log.write(data)
                if data.endswith(b"\n"):
                    connection.sendall(ANSWER)


if __name__ == "__main__":
    main()
