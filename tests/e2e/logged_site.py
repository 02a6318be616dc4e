#!/usr/bin/env python3
"""Runs the stand-in site (tools/sample-site/sample_site.py) with the same arguments, but adds
each request's User-Agent to its log line on stderr, as ' UA=<agent>' at the end, so that a
test can tell which client made a request.

With E2E_ABSENT_AUDIO naming a file, an audio path listed in it (one per line, as
/audio/ID/N.mp3) answers 404 for as long as it is listed: a test takes a file away and gives it
back."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                                "sample-site"))
import sample_site  # noqa: E402


def log_request(self, code="-", size="-"):
    agent = (self.headers.get("User-Agent", "") if self.headers else "").replace("\n", " ")
    self.log_message('"%s" %s %s UA=%s', self.requestline, str(code), str(size), agent)


sample_site.Handler.log_request = log_request

served_audio = sample_site.Handler.send_audio


def send_audio(self, data, send_body):
    listed = os.environ.get("E2E_ABSENT_AUDIO")
    absent = set()
    if listed:
        try:
            with open(listed, encoding="utf-8") as paths:
                absent = {line.strip() for line in paths}
        except FileNotFoundError:
            pass
    if self.path.split("?", 1)[0] in absent:
        self.send_error(404)
        return None
    return served_audio(self, data, send_body)


sample_site.Handler.send_audio = send_audio

if __name__ == "__main__":
    sys.exit(sample_site.main())
