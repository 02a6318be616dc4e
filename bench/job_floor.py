#!/usr/bin/env python3
"""The download job's work in plain Python, for the whole-job benchmark.

Reads the book page at LINK, cuts out the book number, the title and the episode count, then
reads every episode's player page from ORIGIN, each over a new connection, and cuts out the
audio address, with the job's header lines and plain bytes.find. The values are collected, not
handed anywhere.

Usage: job_floor.py LINK ORIGIN
Prints one line: the seconds the work took (the interpreter's start not included), the episode
count, the number of audio addresses and the last audio address.
"""

import sys
import time
import urllib.request

LIST_END = b'</a></li></ul></div></div><div class="numlist border intro">'
AUDIO_MARKER = b'var datas=("'
TAIL_LENGTH = 40
HEADERS = {
    "Connection": "Keep-Alive",
    "User-Agent": "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)",
    "Accept": "text/html, application/xhtml+xml, */*",
    "Accept-Encoding": "gbk, GB2312",
    "Accept-Language": "zh-cn",
    "Cache-Control": "no-cache",
}


def between(text, left, right):
    start = text.find(left)
    if start < 0:
        return text[:0]
    start += len(left)
    end = text.find(right, start)
    return text[:0] if end < 0 else text[start:end]


def main(link, origin):
    # No proxy from the environment: the server is on this machine.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def read(address):
        with opener.open(urllib.request.Request(address, headers=HEADERS), timeout=30) as reply:
            return reply.read()

    began = time.perf_counter()
    page = read(link)
    book_id = between(link, "books/", ".html")
    title = between(page, b"<title>", b",")
    end = page.find(LIST_END)
    tail = page[max(end - TAIL_LENGTH, 0):max(end, 0)]
    count = int(between(tail, b"-", b".") or b"0") + 1
    audio = []
    for n in range(count):
        player = read(f"{origin}/playbook/?{book_id}-0-{n}.html")
        audio.append(between(player, AUDIO_MARKER, b"&"))
    seconds = time.perf_counter() - began

    last = audio[-1].decode("ascii", "replace") if audio else "-"
    print(f"{seconds:.6f} {count} {len(audio)} {last}", flush=True)
    return 0 if title else 1


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
