#!/usr/bin/env python3
"""Runs the sample site as its own process and reads its pages the way the program does."""

import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample_site.py")

LIST_END = b'</a></li></ul></div></div><div class="numlist border intro">'
AUDIO_MARKER = b'var datas=("'
CHARSET = re.compile(rb"<meta.+?charset=[^\w]?([-\w]+)", re.IGNORECASE)


# --- The program's reading rules, on code page 936 bytes -------------------------------------

def find_text(text, what, start=1):
    """1-based position of `what` at or after `start`, tried only at character starts; -1."""
    i = max(start, 1) - 1
    if i >= len(text):
        return -1
    if not what:
        return 1
    while len(text) - i >= len(what):
        if text[i:i + len(what)] == what:
            return i + 1
        i += 2 if text[i] >= 0x80 else 1
    return -1


def text_before(text, marker):
    position = find_text(text, marker)
    return b"" if position == -1 else text[:position - 1]


def text_between(text, left, right):
    position = find_text(text, left)
    if position == -1:
        return b""
    first = position + len(left)
    end = find_text(text, right, first)
    return b"" if end == -1 else text[first - 1:end - 1]


def to_int(text):
    """Optional sign and digits after leading white space, wrapped to 32 bits."""
    match = re.match(rb"[ \t\n\v\f\r]*([+-]?)(\d*)", text)
    value = int(match.group(2) or b"0") % 2**32
    if match.group(1) == b"-":
        value = -value % 2**32
    return value - 2**32 if value >= 2**31 else value


def page_text(body):
    """The page as the request routine returns it: up to a zero byte, in code page 936."""
    page = body.split(b"\0", 1)[0]
    match = CHARSET.search(page[:1024])
    if match and match.group(1) not in (b"gbk", b"gb2312"):
        page = body.decode(match.group(1).decode("ascii")).encode("gbk")
    return page


def title_of(page):
    return text_between(page, b"<title>", b",")


def episode_count_of(page):
    tail = text_before(page, LIST_END)[-40:]
    number_text = text_between(tail, b"-", b".")
    count_text = b"%.13g" % (to_int(number_text) + 1.0)
    return to_int(count_text)


def audio_address_of(page):
    return text_between(page, AUDIO_MARKER, b"&")


# --- Books served to the tests ---------------------------------------------------------------

GBK_TITLE = "青山夜雨录"
UTF8_TITLE = "第2部 云中书简"
COUNTS = [0, 1, 2, 10, 123]
DELAY = 0.6

BOOKS = (
    [{"id": f"n{count}{enc[0]}", "title": "计数", "encoding": enc, "episodes": count}
     for count in COUNTS for enc in ("gbk", "utf-8")]
    + [
        {"id": "g", "title": GBK_TITLE, "encoding": "gbk", "episodes": 4},
        {"id": "u", "title": UTF8_TITLE, "encoding": "utf-8", "episodes": 3},
        {"id": "neg", "title": "负", "episodes": 3, "count_text": "-5"},
        {"id": "max", "title": "大", "episodes": 3, "count_text": "2147483647"},
        {"id": "junk", "title": "杂", "episodes": 3, "count_text": "0-122"},
        {"id": "over", "title": "多", "episodes": 3, "count_text": "122"},
        {"id": "notitle", "title": "无题", "episodes": 2, "no_title_marker": True},
        {"id": "noend", "title": "无尾", "episodes": 7, "no_list_end_marker": True},
        {"id": "noaudio", "title": "无音", "episodes": 2, "no_audio_marker": True},
        {"id": "empty", "title": "空址", "encoding": "utf-8", "episodes": 2,
         "empty_audio_address": True},
        {"id": "slow", "title": "慢书", "episodes": 2, "book_page_delay": DELAY,
         "player_page_delay": DELAY},
    ]
)


class SiteProcess:
    """The server as a child process; `origin` is the first line it prints."""

    def __init__(self, *args):
        self.process = subprocess.Popen(
            [sys.executable, SCRIPT, "--quiet", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.process.stdout], [], [], 10)
        line = self.process.stdout.readline().decode().strip() if ready else ""
        if not line.startswith("http://127.0.0.1:"):
            self.process.kill()
            self.process.wait()
            raise RuntimeError(f"server did not start: {line!r} "
                               f"{self.process.stderr.read().decode(errors='replace')}")
        self.origin = line

    def stop(self, signum=signal.SIGTERM):
        self.process.send_signal(signum)
        try:
            return self.process.wait(timeout=10)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()
            self.process.stderr.close()


def fetch(url, headers=None):
    """(status, headers, body) of a GET."""
    request = urllib.request.Request(url, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        with error:
            return error.code, error.headers, error.read()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class SampleSiteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.config = os.path.join(cls.folder.name, "books.json")
        with open(cls.config, "w", encoding="utf-8") as file:
            json.dump({"books": BOOKS}, file, ensure_ascii=False)
        cls.site = SiteProcess("--books", cls.config)
        cls.origin = cls.site.origin

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()
        cls.folder.cleanup()

    def page(self, path):
        status, _, body = fetch(self.origin + path)
        self.assertEqual(status, 200, path)
        return page_text(body)

    def player_page(self, book_id, n):
        return self.page(f"/playbook/?{book_id}-0-{n}.html")

    def test_episode_count_reads_back_for_any_count_and_encoding(self):
        for count in COUNTS:
            for enc in ("gbk", "utf-8"):
                book_id = f"n{count}{enc[0]}"
                with self.subTest(book=book_id):
                    page = self.page(f"/books/{book_id}.html")
                    self.assertEqual(episode_count_of(page), count)
                    if count == 0:
                        continue
                    hrefs = re.findall(rb'href="(/playbook/[^"]*)"', page)
                    self.assertEqual(
                        hrefs, [f"/playbook/?{book_id}-0-{k}.html".encode() for k in range(count)])
                    self.page(hrefs[-1].decode())

    def test_title_is_read_in_code_page_936_from_either_encoding(self):
        for book_id, title, charset in [("g", GBK_TITLE, "gbk"), ("u", UTF8_TITLE, "utf-8")]:
            with self.subTest(book=book_id):
                status, headers, body = fetch(f"{self.origin}/books/{book_id}.html")
                self.assertEqual(status, 200)
                self.assertEqual(headers.get_content_charset(), charset)
                self.assertIn(title.encode(charset), body)
                self.assertEqual(title_of(page_text(body)), title.encode("gbk"))

    def test_count_text_override_gives_the_programs_count(self):
        # 2147483647 + 1 is written as 2147483648, which wraps on reading back.
        for book_id, count in [("neg", -4), ("max", -2**31), ("junk", 1), ("over", 123)]:
            with self.subTest(book=book_id):
                self.assertEqual(episode_count_of(self.page(f"/books/{book_id}.html")), count)

    def test_player_pages_lead_to_distinct_stable_audio(self):
        for book_id, episodes in [("g", 4), ("u", 3)]:
            seen = set()
            for n in range(episodes):
                with self.subTest(book=book_id, episode=n):
                    address = audio_address_of(self.player_page(book_id, n)).decode()
                    self.assertEqual(address, f"{self.origin}/audio/{book_id}/{n}.mp3")
                    status, headers, data = fetch(address)
                    self.assertEqual(status, 200)
                    self.assertEqual(headers["Content-Type"], "audio/mpeg")
                    self.assertEqual(int(headers["Content-Length"]), len(data))
                    self.assertTrue(1024 <= len(data) <= 8192, len(data))
                    self.assertEqual(fetch(address)[2], data)
                    self.assertNotIn(data, seen)
                    seen.add(data)

    def test_audio_range_request(self):
        _, _, whole = fetch(f"{self.origin}/audio/g/1.mp3")
        for header, part in [("bytes=10-19", whole[10:20]), ("bytes=-5", whole[-5:]),
                             (f"bytes={len(whole) - 3}-", whole[-3:])]:
            with self.subTest(range=header):
                status, headers, data = fetch(f"{self.origin}/audio/g/1.mp3", {"Range": header})
                self.assertEqual(status, 206)
                self.assertEqual(data, part)
                self.assertTrue(headers["Content-Range"].endswith(f"/{len(whole)}"))

    def test_missing_markers_and_empty_address(self):
        # (book, title, count, audio address of the first episode; None: the served one)
        cases = [
            ("notitle", b"", 2, None),
            ("noend", "无尾".encode("gbk"), 1, None),
            ("noaudio", "无音".encode("gbk"), 2, b""),
            ("empty", "空址".encode("gbk"), 2, b""),
        ]
        for book_id, title, count, address in cases:
            with self.subTest(book=book_id):
                page = self.page(f"/books/{book_id}.html")
                self.assertEqual(title_of(page), title)
                self.assertEqual(episode_count_of(page), count)
                if address is None:
                    address = f"{self.origin}/audio/{book_id}/0.mp3".encode()
                self.assertEqual(audio_address_of(self.player_page(book_id, 0)), address)
        self.assertNotIn(b"<title>", self.page("/books/notitle.html"))
        self.assertNotIn(AUDIO_MARKER, self.player_page("noaudio", 0))
        self.assertIn(AUDIO_MARKER + b"&", self.player_page("empty", 1))

    def test_slow_pages_are_late_and_do_not_hold_up_others(self):
        for path, check in [("/books/slow.html", lambda page: episode_count_of(page) == 2),
                            ("/playbook/?slow-0-1.html",
                             lambda page: audio_address_of(page).endswith(b"/audio/slow/1.mp3"))]:
            with self.subTest(path=path):
                result = {}

                def read_slow():
                    began = time.monotonic()
                    result["page"] = self.page(path)
                    result["seconds"] = time.monotonic() - began

                reader = threading.Thread(target=read_slow)
                reader.start()
                time.sleep(0.1)
                began = time.monotonic()
                self.page("/books/g.html")
                self.assertLess(time.monotonic() - began, DELAY / 2)
                reader.join()
                self.assertGreaterEqual(result["seconds"], DELAY)
                self.assertTrue(check(result["page"]))

    def test_unknown_paths_answer_404(self):
        for path in ["/books/nosuch.html", "/books/g.htm", "/playbook/?g-0-4.html",
                     "/playbook/?g-1-0.html", "/playbook/g-0-0.html", "/playbook/?nosuch-0-0.html",
                     "/audio/g/4.mp3", "/audio/nosuch/0.mp3", "/favicon.ico"]:
            with self.subTest(path=path):
                self.assertEqual(fetch(self.origin + path)[0], 404)

    def test_dump_writes_what_the_server_answers(self):
        with tempfile.TemporaryDirectory() as folder:
            run = subprocess.run([sys.executable, SCRIPT, "--books", self.config, "--quiet",
                                  "--dump", folder, "--origin", self.origin],
                                 capture_output=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            written = {os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/")
                       for root, _, names in os.walk(folder) for name in names}
            # request path -> file; a player page is addressed by its query string.
            files = {"/": "index.html"}
            for book in BOOKS:
                book_id = book["id"]
                files[f"/books/{book_id}.html"] = f"books/{book_id}.html"
                for n in range(book["episodes"]):
                    files[f"/playbook/?{book_id}-0-{n}.html"] = f"playbook/{book_id}-0-{n}.html"
                    files[f"/audio/{book_id}/{n}.mp3"] = f"audio/{book_id}/{n}.mp3"
            self.assertEqual(written, set(files.values()))

            # Each book's page and its first episode's pages; the slow book's would only add
            # waiting, and its files are counted above.
            paths = ["/"]
            for book in BOOKS:
                if book["id"] == "slow":
                    continue
                paths.append(f"/books/{book['id']}.html")
                if book["episodes"] > 0:
                    paths += [f"/playbook/?{book['id']}-0-0.html", f"/audio/{book['id']}/0.mp3"]
            for path in paths:
                with self.subTest(path=path):
                    status, _, body = fetch(self.origin + path)
                    self.assertEqual(status, 200)
                    with open(os.path.join(folder, files[path]), "rb") as file:
                        self.assertEqual(file.read(), body)


class ProcessTest(unittest.TestCase):
    def test_default_book_on_given_port_and_clean_stop(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum.name):
                port = free_port()
                site = SiteProcess("--port", str(port))
                try:
                    self.assertEqual(site.origin, f"http://127.0.0.1:{port}")
                    _, _, body = fetch(site.origin + "/books/896.html")
                    page = page_text(body)
                    title = title_of(page)
                    self.assertGreater(len(title.decode("gbk")), 0)
                    self.assertFalse(title.isascii())
                    self.assertGreaterEqual(episode_count_of(page), 2)
                    _, _, body = fetch(site.origin + "/playbook/?896-0-1.html")
                    self.assertEqual(audio_address_of(page_text(body)),
                                     f"{site.origin}/audio/896/1.mp3".encode())
                finally:
                    self.assertEqual(site.stop(signum), 0)

    def test_bad_book_files_are_refused(self):
        cases = [
            ("typo", '[{"id": "1", "title": "a", "episode": 3}]'),
            ("encoding", '[{"id": "1", "title": "a", "encoding": "latin-1"}]'),
            ("title not in code page 936", '[{"id": "1", "title": "\\u0e01"}]'),
            ("id", '[{"id": "1/2", "title": "a"}]'),
            ("count text too long",
             '[{"id": "1", "title": "a", "count_text": "' + "9" * 40 + '"}]'),
            ("not json", "{"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for name, text in cases:
                with self.subTest(case=name):
                    config = os.path.join(folder, "books.json")
                    with open(config, "w", encoding="utf-8") as file:
                        file.write(text)
                    run = subprocess.run([sys.executable, SCRIPT, "--books", config],
                                         capture_output=True, timeout=10)
                    self.assertEqual(run.returncode, 2)
                    self.assertEqual(run.stdout, b"")
                    self.assertIn(b"sample_site:", run.stderr)

    def test_dump_refuses_an_unusable_origin(self):
        for name, args in [("none", []), ("port 0", ["--port", "0"]),
                           ("trailing slash", ["--origin", "http://127.0.0.1:80/"]),
                           ("not http", ["--origin", "ftp://127.0.0.1"]),
                           ("without dump", ["--origin", "http://127.0.0.1"])]:
            with self.subTest(case=name), tempfile.TemporaryDirectory() as folder:
                if name != "without dump":
                    args = ["--dump", folder, *args]
                run = subprocess.run([sys.executable, SCRIPT, *args],
                                     capture_output=True, timeout=10)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
