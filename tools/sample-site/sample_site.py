#!/usr/bin/env python3
"""A local stand-in of the audiobook site, for the demo and the end-to-end tests.

Serves, on 127.0.0.1 only:

  /books/<id>.html                 the book page: title, episode list, intro
  /playbook/?<id>-0-<n>.html       the player page of episode index n (from 0)
  /audio/<id>/<n>.mp3              the episode's audio: small deterministic bytes
  /                                an index of the books, for a browser

The pages carry the values the program cuts out of them:

  title          between "<title>" and the first "," after it
  episode count  the 40 bytes in front of LIST_END hold "-<last index>.html" ...;
                 the number between their first "-" and the next "." is count - 1
  audio address  between AUDIO_MARKER and the next "&"

Usage: sample_site.py [--port N] [--books FILE.json] [--quiet]
The first line on stdout is the origin served, e.g. http://127.0.0.1:8123.

       sample_site.py --dump DIR (--origin ORIGIN | --port N) [--books FILE.json]
writes the same pages as files under DIR for a static server at ORIGIN, and exits.
"""

import os

import argparse
import hashlib
import json
import re
import signal
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LIST_END = '</a></li></ul></div></div><div class="numlist border intro">'
# Closes the list when a book is configured without the end marker: same look, other bytes.
LIST_END_ALTERED = '</a></li></ul></div></div><div class="numlist intro">'
AUDIO_MARKER = 'var datas=("'
TAIL_LENGTH = 40

ENCODINGS = {"gbk": "gbk", "utf-8": "utf-8"}
BOOK_ID = re.compile(r"[0-9A-Za-z_]+")
BOOK_PATH = re.compile(r"/books/([0-9A-Za-z_]+)\.html")
PLAYER_QUERY = re.compile(r"([0-9A-Za-z_]+)-0-(\d+)\.html")
AUDIO_PATH = re.compile(r"/audio/([0-9A-Za-z_]+)/(\d+)\.mp3")
HOST_HEADER = re.compile(r"[0-9A-Za-z.\-\[\]:]+")
ORIGIN = re.compile(r"http://[0-9A-Za-z.\-\[\]]+(:\d+)?")

BOOK_DEFAULTS = {
    "encoding": "gbk",
    "episodes": 5,
    "count_text": None,
    "no_title_marker": False,
    "no_list_end_marker": False,
    "no_audio_marker": False,
    "empty_audio_address": False,
    "book_page_delay": 0.0,
    "player_page_delay": 0.0,
}

DEFAULT_BOOKS = [
    {"id": "896", "title": "青山夜雨录", "encoding": "gbk", "episodes": 5},
    {"id": "897", "title": "星河旅人手记", "encoding": "utf-8", "episodes": 3},
]


class ConfigError(Exception):
    pass


def episode_label(n):
    return f"第{n}集"


def list_item_tail(number_text, label):
    """The bytes of a list item from the "-" in front of its number to the end of its label."""
    return f'-{number_text}.html">{label}'


def list_item(book_id, number_text, label):
    # Each item is padded with spaces so that its last TAIL_LENGTH bytes begin exactly at the
    # "-" in front of the number: the "-" of "<id>-0-" then lies outside them. Lengths are
    # taken in code page 936, the form in which the program measures the page.
    tail = list_item_tail(number_text, label)
    padding = " " * (TAIL_LENGTH - len(tail.encode("gbk")))
    return f'<li><a href="/playbook/?{book_id}-0-{number_text}.html">{label}{padding}'


def load_books(entries):
    """Checks a list of book entries and returns them by id, with defaults filled in."""
    if isinstance(entries, dict):
        entries = entries.get("books")
    if not isinstance(entries, list):
        raise ConfigError('expected a list of books or {"books": [...]}')
    books = {}
    for entry in entries:
        if not isinstance(entry, dict):
            raise ConfigError(f"a book must be an object: {entry!r}")
        unknown = set(entry) - set(BOOK_DEFAULTS) - {"id", "title"}
        if unknown:
            raise ConfigError(f"unknown keys {sorted(unknown)} in book {entry.get('id')!r}")
        book = dict(BOOK_DEFAULTS, **entry)
        book_id = book.get("id")
        if not isinstance(book_id, str) or not BOOK_ID.fullmatch(book_id):
            raise ConfigError(f"book id must be letters, digits or _: {book_id!r}")
        if book_id in books:
            raise ConfigError(f"book {book_id} is given twice")
        if not isinstance(book.get("title"), str):
            raise ConfigError(f"book {book_id}: title must be a string")
        book["encoding"] = str(book["encoding"]).lower()
        if book["encoding"] not in ENCODINGS:
            raise ConfigError(f"book {book_id}: encoding must be gbk or utf-8")
        episodes = book["episodes"]
        if not isinstance(episodes, int) or isinstance(episodes, bool) or episodes < 0:
            raise ConfigError(f"book {book_id}: episodes must be a whole number >= 0")
        for key in ("book_page_delay", "player_page_delay"):
            delay = book[key]
            if not isinstance(delay, (int, float)) or isinstance(delay, bool) or delay < 0:
                raise ConfigError(f"book {book_id}: {key} must be a number >= 0")
        for key in ("no_title_marker", "no_list_end_marker", "no_audio_marker",
                    "empty_audio_address"):
            if not isinstance(book[key], bool):
                raise ConfigError(f"book {book_id}: {key} must be true or false")
        if book["count_text"] is None:
            # With no episodes the list still ends in one item, numbered -1, which yields 0.
            book["count_text"] = str(episodes - 1)
        if not isinstance(book["count_text"], str):
            raise ConfigError(f"book {book_id}: count_text must be a string")
        try:
            book["title"].encode(ENCODINGS[book["encoding"]])
            tail = list_item_tail(book["count_text"], episode_label(max(episodes, 1)))
            tail_length = len(tail.encode("gbk"))
        except UnicodeEncodeError as error:
            raise ConfigError(f"book {book_id}: not representable in code page 936: {error}")
        if tail_length > TAIL_LENGTH:
            raise ConfigError(f"book {book_id}: count_text is too long for the list's tail")
        books[book_id] = book
    return books


def book_page(book):
    book_id, title, count = book["id"], book["title"], book["episodes"]
    items = [list_item(book_id, str(k), episode_label(k + 1)) for k in range(count - 1)]
    # The last item carries the number text from which the program reads the count.
    items.append(list_item(book_id, book["count_text"], episode_label(max(count, 1))))
    title_tag = f"<title>{title},有声小说在线收听 - 听书小站</title>\n"
    if book["no_title_marker"]:
        title_tag = ""
    list_end = LIST_END_ALTERED if book["no_list_end_marker"] else LIST_END
    return (
        "<!DOCTYPE html>\n<html>\n<head>\n"
        f'<meta charset="{book["encoding"]}">\n'
        f"{title_tag}"
        '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
        "</head>\n<body>\n"
        '<div class="header"><a href="/">听书小站</a></div>\n'
        '<div class="book">\n'
        f"<h1>{title}</h1>\n"
        f"<p>作者：佚名　播音：小站主播　共{count}集</p>\n"
        "</div>\n"
        '<div class="playlist"><div class="numlist border">\n'
        "<ul>\n"
        + "</a></li>\n".join(items)
        + list_end
        + "\n<h2>内容简介</h2>\n"
        f"<p>{title}讲述了一个平凡人的故事。</p>\n"
        "</div>\n</body>\n</html>\n"
    )


def player_page(book, n, origin):
    if book["no_audio_marker"]:
        script = "var datas=null;"
    else:
        address = "" if book["empty_audio_address"] else f"{origin}/audio/{book['id']}/{n}.mp3"
        script = f'{AUDIO_MARKER}{address}&ep={n}&t=3600","mp3");'
    return (
        "<!DOCTYPE html>\n<html>\n<head>\n"
        f'<meta charset="{book["encoding"]}">\n'
        f"<title>{book['title']} {episode_label(n + 1)},在线收听</title>\n"
        "</head>\n<body>\n"
        f'<div class="player"><h1>{book["title"]} {episode_label(n + 1)}</h1>\n'
        '<div id="jplayer"></div></div>\n'
        f"<script>{script}</script>\n"
        "</body>\n</html>\n"
    )


def index_page(books):
    links = "".join(
        f'<li><a href="/books/{b["id"]}.html">{b["title"]}</a> ({b["episodes"]})</li>\n'
        for b in books.values()
    )
    return ('<!DOCTYPE html>\n<html>\n<head>\n<meta charset="utf-8">\n'
            f"<title>听书小站,书目</title>\n</head>\n<body>\n<ul>\n{links}</ul>\n</body>\n</html>\n")


def audio_bytes(book_id, n):
    """A few KB that depend only on the book id and the episode index."""
    seed = f"{book_id}/{n}".encode("utf-8")
    size = 2048 + int.from_bytes(hashlib.sha256(seed).digest()[:2], "big") % 2048
    data = bytearray(b"ID3\x03\x00\x00\x00\x00\x00\x00")
    block = 0
    while len(data) < size:
        data += hashlib.sha256(seed + b"/" + str(block).encode()).digest()
        block += 1
    return bytes(data[:size])


def parse_range(header, size):
    """Gives (first, last) for a single "bytes=" range, or None when it is unusable."""
    match = re.fullmatch(r"bytes=(\d*)-(\d*)", header.strip())
    if not match or match.group(1) == match.group(2) == "":
        return None
    if match.group(1) == "":
        first, last = max(size - int(match.group(2)), 0), size - 1
    else:
        first = int(match.group(1))
        last = min(int(match.group(2)), size - 1) if match.group(2) else size - 1
    if first > last or first >= size:
        return None
    return first, last


def dump_site(books, origin, folder):
    """Writes every page the server would answer for `origin` as a file under `folder`.

    The paths are the request paths, except that a player page, which the site addresses by
    its query string, is the file playbook/<query>; the index is index.html. A static server
    has to map "/playbook/?X" to "playbook/X" and send each book's charset itself. Delays are
    not carried over: a file is answered at once. Returns the number of files written.
    """
    files = {"index.html": index_page(books).encode("utf-8")}
    for book in books.values():
        book_id, encoding = book["id"], ENCODINGS[book["encoding"]]
        files[f"books/{book_id}.html"] = book_page(book).encode(encoding)
        for n in range(book["episodes"]):
            files[f"playbook/{book_id}-0-{n}.html"] = player_page(book, n, origin).encode(encoding)
            files[f"audio/{book_id}/{n}.mp3"] = audio_bytes(book_id, n)
    for name, data in files.items():
        path = os.path.join(folder, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(data)
    return len(files)


class Handler(BaseHTTPRequestHandler):
    def version_string(self):
        return "sample-site/1"

    def do_GET(self):
        self.respond(send_body=True)

    def do_HEAD(self):
        self.respond(send_body=False)

    def respond(self, send_body):
        books = self.server.books
        path, _, query = self.path.partition("?")
        query = urllib.parse.unquote(query)

        match = BOOK_PATH.fullmatch(path)
        if match and match.group(1) in books:
            book = books[match.group(1)]
            time.sleep(book["book_page_delay"])
            return self.send_page(book_page(book), book["encoding"], send_body)

        match = PLAYER_QUERY.fullmatch(query)
        if path == "/playbook/" and match and match.group(1) in books:
            book, n = books[match.group(1)], int(match.group(2))
            if n < book["episodes"]:
                time.sleep(book["player_page_delay"])
                return self.send_page(player_page(book, n, self.origin()), book["encoding"],
                                      send_body)

        match = AUDIO_PATH.fullmatch(path)
        if match and match.group(1) in books:
            book_id, n = match.group(1), int(match.group(2))
            if n < books[book_id]["episodes"]:
                return self.send_audio(audio_bytes(book_id, n), send_body)

        if path == "/":
            return self.send_page(index_page(books), "utf-8", send_body)

        body = b"<html><body>404 Not Found</body></html>\n"
        self.send_response(404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def origin(self):
        # Audio addresses name the host the client asked for, so they work under any name
        # by which the server is reached; without a usable Host line, its own address.
        host = self.headers.get("Host", "")
        if not HOST_HEADER.fullmatch(host):
            host = "%s:%d" % self.server.server_address[:2]
        return f"http://{host}"

    def send_page(self, text, encoding, send_body):
        body = text.encode(ENCODINGS[encoding])
        self.send_response(200)
        self.send_header("Content-Type", f"text/html; charset={encoding}")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def send_audio(self, data, send_body):
        span = parse_range(self.headers["Range"], len(data)) if self.headers["Range"] else None
        if span:
            first, last = span
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {first}-{last}/{len(data)}")
            data = data[first:last + 1]
        else:
            self.send_response(200)
        self.send_header("Content-Type", "audio/mpeg")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if send_body:
            self.wfile.write(data)

    def log_message(self, format, *args):
        if not self.server.quiet:
            super().log_message(format, *args)


class SampleSite(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, books, quiet):
        super().__init__(("127.0.0.1", port), Handler)
        self.books = books
        self.quiet = quiet


def main(argv=None):
    parser = argparse.ArgumentParser(description="Local stand-in of the audiobook site.")
    parser.add_argument("--port", type=int, default=0,
                        help="port on 127.0.0.1; 0 picks a free one")
    parser.add_argument("--books", help="JSON file with the books to serve (replaces the defaults)")
    parser.add_argument("--quiet", action="store_true", help="do not log requests to stderr")
    parser.add_argument("--dump", metavar="DIR",
                        help="write the pages as files under DIR for a static server, and exit")
    parser.add_argument("--origin",
                        help="with --dump: the server's http://host[:port], for audio addresses "
                             "(default: http://127.0.0.1:PORT from --port)")
    args = parser.parse_args(argv)
    if args.dump is None and args.origin is not None:
        parser.error("--origin is only for --dump")
    if args.dump is not None:
        if args.origin is None and args.port:
            args.origin = f"http://127.0.0.1:{args.port}"
        if args.origin is None:
            parser.error("--dump needs --origin or a --port other than 0")
        if not ORIGIN.fullmatch(args.origin):
            parser.error(f"--origin must be http://host or http://host:port: {args.origin!r}")

    try:
        if args.books:
            with open(args.books, encoding="utf-8") as file:
                books = load_books(json.load(file))
        else:
            books = load_books(DEFAULT_BOOKS)
    except (OSError, ValueError, ConfigError) as error:
        print(f"sample_site: {error}", file=sys.stderr)
        return 2

    if args.dump is not None:
        try:
            count = dump_site(books, args.origin, args.dump)
        except OSError as error:
            print(f"sample_site: cannot write the pages: {error}", file=sys.stderr)
            return 2
        if not args.quiet:
            print(f"sample_site: {count} files for {args.origin} in {args.dump}", file=sys.stderr)
        return 0

    try:
        server = SampleSite(args.port, books, args.quiet)
    except OSError as error:
        print(f"sample_site: cannot listen on 127.0.0.1:{args.port}: {error}", file=sys.stderr)
        return 2

    # The handlers only raise a flag: taking locks inside a signal handler could deadlock.
    stopping = []
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stopping.append(True))

    print("http://127.0.0.1:%d" % server.server_address[1], flush=True)
    if not args.quiet:
        print("sample_site: books " + ", ".join(books), file=sys.stderr, flush=True)

    worker = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1})
    worker.start()
    while not stopping:
        time.sleep(0.1)
    server.shutdown()
    worker.join()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
