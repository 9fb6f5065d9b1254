#!/usr/bin/python3
"""Checks keui's line table against fontTools.

Usage: wrap_check.py FONT TEXT WRAP SCALE < keui-output

Each character advances by its hmtx width x 40 / unitsPerEm x SCALE (the
U+FFFD width for a printable character the font lacks, 0 below 32); words
(split at space, tab and line feed) wrap whole when they pass WRAP, a word
longer than WRAP breaks between characters, and a line feed starts a line.
Prints "ok" when every line's end and width (within 0.01 px) match, else
the first difference, and exits 1.
"""
import re
import sys

from fontTools.ttLib import TTFont


def advances(font_path, scale):
    font = TTFont(font_path)
    cmap = font.getBestCmap()
    hmtx = font["hmtx"]
    units = font["head"].unitsPerEm

    def advance(code):
        name = cmap.get(code)
        if name is None:
            if code < 32:
                return 0.0
            name = cmap.get(0xFFFD)
            if name is None:
                return 0.0
        return hmtx[name][0] * 40.0 / units * scale

    return advance


def layout(text, wrap, advance):
    data = text.replace("\r\n", "\n")
    # Byte offsets of the original text: CR LF counts one character at the CR.
    offsets = []
    i = 0
    while i < len(text):
        offsets.append(i)
        i += 2 if text[i:i + 2] == "\r\n" else 1
    lines = [[0, 0.0]]  # end, width
    pen = 0.0

    def new_line(at):
        nonlocal pen
        lines[-1][0] = at
        lines.append([0, 0.0])
        pen = 0.0

    def place(width):
        nonlocal pen
        lines[-1][1] += width
        pen += width

    pos = 0
    while pos < len(data):
        word = []
        while pos < len(data) and data[pos] not in " \t\n":
            word.append((offsets[pos], advance(ord(data[pos]))))
            pos += 1
        width = sum(w for _, w in word)
        if wrap > 0 and pen > 0 and word and wrap < pen + width:
            new_line(word[0][0])
        for at, w in word:
            if wrap > 0 and pen > 0 and wrap < pen + w:
                new_line(at)
            place(w)
        if pos >= len(data):
            break
        c = data[pos]
        if c == "\n":
            new_line(offsets[pos])
        place(advance(32) if c == " " else 0.0)
        pos += 1
    lines[-1][0] = len(text.encode("utf-8"))
    return lines


def main():
    font_path, text_path, wrap, scale = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
    with open(text_path, encoding="utf-8", newline="") as f:
        text = f.read()
    expected = layout(text, wrap, advances(font_path, scale))
    got = [(int(m.group(1)), float(m.group(2)))
           for m in re.finditer(r"^line \d+: end (\d+) baseline \S+ width (\S+)$", sys.stdin.read(), re.M)]
    if len(got) != len(expected):
        print(f"lines: keui {len(got)}, expected {len(expected)}: {expected}")
        return 1
    for i, ((end, width), (want_end, want_width)) in enumerate(zip(got, expected)):
        if end != want_end or abs(width - want_width) > 0.01:
            print(f"line {i}: keui end {end} width {width}, expected end {want_end} width {want_width:.3f}")
            return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
