#!/usr/bin/env python3
"""The flame graph converter folds perf script records into stacks, root
first, counts repeats, and draws each function's box at its share."""

import os
import re
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(__file__), "../../../scripts/flamegraph.py")

# Three samples: two of main -> work -> inner, one of main -> other (in an
# unknown library), leaf frame first as perf script prints them.
PERF_SCRIPT = """\
bench 100  1.000: 1001 cpu-clock:
\t    1234 inner+0x10 (/build/bench)
\t    1200 work+0x4 (/build/bench)
\t    1100 main+0x22 (/build/bench)

bench 100  1.001: 1001 cpu-clock:
\t    1234 inner+0x18 (/build/bench)
\t    1200 work+0x4 (/build/bench)
\t    1100 main+0x22 (/build/bench)

bench 100  1.002: 1001 cpu-clock:
\t    7777 [unknown] (/usr/lib/libother.so)
\t    1100 main+0x30 (/build/bench)
"""


def main():
    with tempfile.TemporaryDirectory() as folder:
        folded_path = os.path.join(folder, "out.folded")
        run = subprocess.run([sys.executable, SCRIPT, "--folded", folded_path, "--title", "t"],
                             input=PERF_SCRIPT, capture_output=True, text=True, check=True)
        folded = open(folded_path).read().splitlines()
    assert folded == ["main;[libother.so] 1", "main;work;inner 2"], folded
    svg = run.stdout
    widths = {m.group(1): float(m.group(2)) for m in
              re.finditer(r"<title>([^ <]+) \(\d+ samples[^<]*</title><rect [^>]*width=\"([0-9.]+)\"", svg)}
    assert abs(widths["all"] - 1200) < 0.01, widths
    assert abs(widths["main"] - 1200) < 0.01, widths
    assert abs(widths["inner"] - 800) < 0.01, widths
    assert abs(widths["[libother.so]"] - 400) < 0.01, widths
    empty = subprocess.run([sys.executable, SCRIPT], input="", capture_output=True, text=True)
    assert empty.returncode == 1 and "no samples" in empty.stderr, empty
    print("flamegraph: folded stacks and box widths as expected")


if __name__ == "__main__":
    main()
