#!/usr/bin/env python3
"""A stand-in for uget-gtk in the hand-off library's tests, run with "uget-gtk" as its first
argument (bash's exec -a) so that it looks like uGet to the library.

Usage: uget_stand_in.py [uget-gtk's arguments...]; UGET_STAND_IN names a folder.

Like uget-gtk, it first takes a moment to start (as GTK does), then offers its arguments to a
running uGet on 127.0.0.1:14777 as one JSON-RPC call and ends with status 0 once that answers
true. When nothing takes the connection it becomes the running uGet: it listens there (or, when
the port is taken, runs without it, as uGet does) and keeps the arguments of every call it
receives, answering true. In the folder:
  run-PID   the arguments of each run, each ended by a NUL byte
  call-N    the arguments of the Nth call the running uGet received, each ended by a NUL byte
  status    when it holds a number other than 0, a run that found a running uGet ends with that
            status at once, sending nothing
  silent    when it exists, the running uGet accepts calls and never answers
  pause     seconds a run takes to start (0.2 when the file is missing)
"""

import json
import os
import socket
import sys
import time

PORT = 14777


def keep(name, arguments):
    with open(folder_file(name), "wb") as file:
        file.write(b"".join(os.fsencode(argument) + b"\0" for argument in arguments))


def folder_file(name):
    return os.path.join(os.environ["UGET_STAND_IN"], name)


def offer(connection, arguments):
    status_file = folder_file("status")
    status = open(status_file).read().strip() if os.path.exists(status_file) else "0"
    if status != "0":
        sys.exit(int(status))
    call = {"jsonrpc": "2.0", "id": 1, "method": "uget.sendCommand", "params": arguments}
    connection.sendall(json.dumps(call).encode() + b"\n")
    answer = b""
    while not answer.endswith(b"\n"):
        data = connection.recv(4096)
        if not data:
            break
        answer += data
    sys.exit(0 if answer and json.loads(answer).get("result") is True else 1)


def run_as_uget():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", PORT))
        listener.listen(16)
    except OSError:
        while True:
            time.sleep(60)
    calls = 0
    while True:
        connection, _ = listener.accept()
        with connection:
            request = b""
            while not request.endswith(b"\n"):
                data = connection.recv(65536)
                if not data:
                    break
                request += data
            if not request:
                continue
            calls += 1
            keep(f"call-{calls}", json.loads(request)["params"])
            if os.path.exists(folder_file("silent")):
                time.sleep(600)
            connection.sendall(json.dumps({"jsonrpc": "2.0", "id": 1, "result": True}).encode() +
                               b"\n")


def main():
    arguments = sys.argv[1:]
    keep(f"run-{os.getpid()}", arguments)
    pause_file = folder_file("pause")
    time.sleep(float(open(pause_file).read()) if os.path.exists(pause_file) else 0.2)
    try:
        connection = socket.create_connection(("127.0.0.1", PORT), timeout=1)
    except OSError:
        run_as_uget()
    connection.settimeout(None)
    offer(connection, arguments)


if __name__ == "__main__":
    main()
