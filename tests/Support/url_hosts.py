"""The host, port and user name that Python's urllib.parse.urlsplit reads
from each URL on stdin (one a line), printed one line per URL as
host<TAB>port<TAB>user, empty where it finds none; "!" alone when it
refuses the URL."""

import sys
from urllib.parse import urlsplit

for line in sys.stdin.read().split("\n")[:-1]:
    try:
        parts = urlsplit(line)
        port = parts.port
        fields = [parts.hostname or "", "" if port is None else str(port), parts.username or ""]
        print("\t".join(fields))
    except ValueError:
        print("!")
