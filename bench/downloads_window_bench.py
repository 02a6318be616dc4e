#!/usr/bin/env python3
"""The parts of the downloads window benchmark that are easier in Python than in the shell.

Usage:
  downloads_window_bench.py free-port
      prints a TCP port on 127.0.0.1 that nothing listens on now.
  downloads_window_bench.py serve WATCH_PID
      serves on 127.0.0.1 (its port is the first line on stdout) an endless stream of audio
      bytes to every GET, announced as EPISODE_BYTES long, and ends once WATCH_PID is gone.
  downloads_window_bench.py queue RPC SECRET ORIGIN ROOT BOOKS EPISODES
      queues BOOKS x EPISODES downloads of ORIGIN in the aria2 at RPC with one
      system.multicall of aria2.addUri, with the options the hand-off library queues with: a
      folder per book under ROOT, file names 1.mp3, 2.mp3, ...
  downloads_window_bench.py await-transfer RPC SECRET SECONDS
      waits until aria2 receives bytes for some active download; exit code 1 if none did in time.
  downloads_window_bench.py measure SECONDS ROUND PROGRAM NAME=PID...
      the processor time each process takes over SECONDS (utime + stime of /proc/PID/stat, all
      its threads), as percent of one core, and its VmRSS and VmHWM in KiB: one JSON line, with
      the round and the window program measured ("-": none, aria2 alone); the processor times
      also in short on stderr.
  downloads_window_bench.py report ROUNDS_FILE
      for each program, the median and the least over the rounds of each figure (the lines that
      measure printed), and within each round aria2's time with the window beside its time alone.
"""

import json
import os
import secrets
import socket
import statistics
import sys
import threading
import time
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Long enough that an episode takes minutes at the benchmark's throttled rate, and below twice
# aria2's least split size (20 MiB), so that each download takes one connection and asks for no
# ranges.
EPISODE_BYTES = 32 << 20
CHUNK = bytes(64 << 10)
USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        print(s.getsockname()[1])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "audio/mpeg")
        self.send_header("Content-Length", str(EPISODE_BYTES))
        self.send_header("Connection", "close")
        self.end_headers()
        left = EPISODE_BYTES
        try:
            while left > 0:
                part = CHUNK[:min(left, len(CHUNK))]
                self.wfile.write(part)
                left -= len(part)
        except (ConnectionError, OSError):
            pass
        self.close_connection = True

    def log_message(self, *args):
        pass


def serve(watch_pid):
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    while True:
        try:
            os.kill(watch_pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.5)
    server.shutdown()


def rpc(url, secret, method, params):
    # A batch takes no secret itself: each call in it carries its own.
    if not method.startswith("system."):
        params = ["token:" + secret] + params
    body = json.dumps({"jsonrpc": "2.0", "id": "bench", "method": method,
                       "params": params}).encode()
    request = urllib.request.Request(url, body, {"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        reply = json.load(answer)
    if "error" in reply:
        raise SystemExit(f"{method}: {reply['error']}")
    return reply["result"]


def queue(url, secret, origin, root, books, episodes):
    calls = []
    for book in range(1, books + 1):
        folder = os.path.join(root, f"有声书第{book}部")
        for episode in range(1, episodes + 1):
            # About as long as a site's audio address.
            address = (f"{origin}/audio/{book}/{episode}.mp3?expires=1700000000"
                       f"&sign={secrets.token_hex(16)}")
            options = {
                "dir": folder,
                "out": f"{episode}.mp3",
                "continue": "true",
                "auto-file-renaming": "false",
                "file-allocation": "none",
                "follow-torrent": "false",
                "follow-metalink": "false",
                "user-agent": USER_AGENT,
                "ftp-proxy": "http://127.0.0.1:1",
            }
            calls.append({"methodName": "aria2.addUri",
                          "params": ["token:" + secret, [address], options]})
    results = rpc(url, secret, "system.multicall", [calls])
    failed = [r for r in results if not isinstance(r, list)]
    if failed:
        raise SystemExit(f"{len(failed)} downloads were not queued: {failed[0]}")


def await_transfer(url, secret, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        active = rpc(url, secret, "aria2.tellActive", [["completedLength"]])
        if any(int(a["completedLength"]) > 0 for a in active):
            return 0
        time.sleep(0.2)
    return 1


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        # The fields after the command name, which may hold spaces: utime and stime are the
        # 14th and 15th of the whole line.
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def memory_kib(pid):
    found = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                found[key] = int(value.split()[0])
    return found


def measure(seconds, round_number, program, named):
    pids = {name: int(pid) for name, pid in (n.split("=", 1) for n in named)}
    tick = os.sysconf("SC_CLK_TCK")
    start = {name: cpu_ticks(pid) for name, pid in pids.items()}
    began = time.monotonic()
    time.sleep(seconds)
    end = {name: cpu_ticks(pid) for name, pid in pids.items()}
    span = time.monotonic() - began
    figures = {"round": round_number, "program": None if program == "-" else program}
    for name, pid in pids.items():
        figures[name + "_cpu"] = 100.0 * (end[name] - start[name]) / tick / span
        for key, kib in memory_kib(pid).items():
            figures[f"{name}_{key}"] = kib
    print(json.dumps(figures))
    # What was measured, in short, for whoever watches the rounds go by.
    print(f"round {round_number}, {program if program != '-' else 'aria2 alone'}: " +
          ", ".join(f"{name} {figures[name + '_cpu']:.2f}%" for name in pids), file=sys.stderr)


def report(path):
    with open(path) as rounds_file:
        rounds = [json.loads(line) for line in rounds_file if line.strip()]
    alone = {r["round"]: r for r in rounds if r["program"] is None}
    programs = list(dict.fromkeys(r["program"] for r in rounds if r["program"] is not None))

    def line(label, values, unit, scale=1.0):
        values = [v * scale for v in values]
        print(f"  {label:<34} median {statistics.median(values):8.2f} {unit:<4}"
              f" least {min(values):8.2f}")

    print(f"{len(alone)} rounds, figures per round over its measured span.")
    line("aria2 CPU alone (% of one core)", [r["aria2_cpu"] for r in alone.values()], "%")
    for program in programs:
        shown = [r for r in rounds if r["program"] == program]
        print(program)
        line("window CPU (% of one core)", [r["window_cpu"] for r in shown], "%")
        line("window VmRSS", [r["window_VmRSS"] for r in shown], "MiB", 1 / 1024)
        line("window VmHWM", [r["window_VmHWM"] for r in shown], "MiB", 1 / 1024)
        if all("xvfb_cpu" in r for r in shown):
            line("X server CPU", [r["xvfb_cpu"] for r in shown], "%")
        line("aria2 CPU with the window", [r["aria2_cpu"] for r in shown], "%")
        # The window's calls as aria2's work: within each round, beside aria2 alone.
        line("aria2 with the window - alone",
             [r["aria2_cpu"] - alone[r["round"]]["aria2_cpu"] for r in shown], "%")
        ratios = [r["aria2_cpu"] / alone[r["round"]]["aria2_cpu"] for r in shown
                  if alone[r["round"]]["aria2_cpu"] > 0]
        if ratios:
            line("aria2 with the window / alone", ratios, "x")
        window = statistics.median(r["window_cpu"] for r in shown)
        print(f"  The aim is at most 2% of one core for the window: "
              f"{'met' if window <= 2.0 else 'NOT met'} ({window:.2f}%).")


def main(argv):
    command = argv[1] if len(argv) > 1 else ""
    if command == "free-port" and len(argv) == 2:
        free_port()
    elif command == "serve" and len(argv) == 3:
        serve(int(argv[2]))
    elif command == "queue" and len(argv) == 8:
        queue(argv[2], argv[3], argv[4], argv[5], int(argv[6]), int(argv[7]))
    elif command == "await-transfer" and len(argv) == 5:
        return await_transfer(argv[2], argv[3], float(argv[4]))
    elif command == "measure" and len(argv) >= 6:
        measure(float(argv[2]), int(argv[3]), argv[4], argv[5:])
    elif command == "report" and len(argv) == 3:
        report(argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
