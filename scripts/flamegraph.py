#!/usr/bin/env python3
"""Turns `perf script` output (read on stdin) into a flame graph SVG on stdout.

Each sample's call stack becomes one path from the program's entry (bottom)
to the sampled function (top); a box's width is its share of the samples.
Hovering a box shows its function and share. --folded FILE also writes the
collapsed stacks ("entry;caller;callee count" per line), the form that two
runs can be compared in with a text diff.
"""

import argparse
import html
import re
import sys
import zlib
from collections import Counter

FRAME = re.compile(r"^\s*[0-9a-f]+\s+(.*?)\s+\((.*)\)$")
OFFSET = re.compile(r"\+0x[0-9a-f]+$")

WIDTH = 1200
ROW = 16
MIN_WIDTH = 0.1  # boxes thinner than this many pixels are left out


def fold(lines):
    """Counts each distinct stack, root first, of the perf script records."""
    stacks = Counter()
    frames = []

    def close():
        if frames:
            stacks[";".join(reversed(frames))] += 1
            frames.clear()

    for line in lines:
        line = line.rstrip("\n")
        if not line.strip():
            close()
            continue
        match = FRAME.match(line)
        if match:
            symbol, dso = match.groups()
            if symbol == "[unknown]":
                symbol = dso if dso.startswith("[") else "[" + dso.rsplit("/", 1)[-1] + "]"
            frames.append(OFFSET.sub("", symbol).replace(";", ":"))
        else:
            close()
    close()
    return stacks


def build_tree(stacks):
    root = {"name": "all", "count": 0, "children": {}}
    for stack, count in stacks.items():
        root["count"] += count
        node = root
        for name in stack.split(";"):
            node = node["children"].setdefault(name, {"name": name, "count": 0, "children": {}})
            node["count"] += count
    return root


def depth_of(node):
    return 1 + max((depth_of(child) for child in node["children"].values()), default=0)


def colour(name):
    h = zlib.crc32(name.encode())
    return "rgb({},{},{})".format(200 + h % 55, 80 + (h >> 8) % 120, 40 + (h >> 16) % 40)


def render(root, title):
    total = max(root["count"], 1)
    height = (depth_of(root) + 2) * ROW
    out = [
        '<?xml version="1.0" standalone="no"?>',
        f'<svg version="1.1" width="{WIDTH}" height="{height}" xmlns="http://www.w3.org/2000/svg" '
        'font-family="monospace" font-size="11">',
        f'<rect width="100%" height="100%" fill="#f8f8f0"/>',
        f'<text x="{WIDTH / 2}" y="{ROW - 3}" text-anchor="middle" font-size="13">{html.escape(title)}</text>',
    ]
    scale = WIDTH / total

    def draw(node, x, level):
        width = node["count"] * scale
        if width < MIN_WIDTH:
            return
        y = height - (level + 1) * ROW
        share = 100.0 * node["count"] / total
        label = html.escape(node["name"])
        out.append(f'<g><title>{label} ({node["count"]} samples, {share:.2f}%)</title>'
                   f'<rect x="{x:.2f}" y="{y}" width="{width:.2f}" height="{ROW - 1}" fill="{colour(node["name"])}"/>')
        chars = int(width / 7)
        if chars >= 3:
            text = node["name"] if len(node["name"]) <= chars else node["name"][: chars - 2] + ".."
            out.append(f'<text x="{x + 2:.2f}" y="{y + ROW - 4}">{html.escape(text)}</text>')
        out.append("</g>")
        child_x = x
        for child in sorted(node["children"].values(), key=lambda c: c["name"]):
            draw(child, child_x, level + 1)
            child_x += child["count"] * scale

    draw(root, 0.0, 0)
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--folded", help="also write the collapsed stacks to this file")
    parser.add_argument("--title", default="flame graph")
    args = parser.parse_args()
    stacks = fold(sys.stdin)
    if not stacks:
        print("flamegraph: no samples with call stacks in the input", file=sys.stderr)
        return 1
    if args.folded:
        with open(args.folded, "w") as folded:
            for stack, count in sorted(stacks.items()):
                folded.write(f"{stack} {count}\n")
    sys.stdout.write(render(build_tree(stacks), args.title))
    return 0


if __name__ == "__main__":
    sys.exit(main())
