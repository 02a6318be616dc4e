#!/usr/bin/env python3
"""Runs the stand-in site (tools/sample-site/sample_site.py) with the same arguments, but adds
each request's User-Agent to its log line on stderr, as ' UA=<agent>' at the end, so that a
test can tell which client made a request."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                                "sample-site"))
import sample_site  # noqa: E402


def log_request(self, code="-", size="-"):
    agent = (self.headers.get("User-Agent", "") if self.headers else "").replace("\n", " ")
    self.log_message('"%s" %s %s UA=%s', self.requestline, str(code), str(size), agent)


sample_site.Handler.log_request = log_request

if __name__ == "__main__":
    sys.exit(sample_site.main())
