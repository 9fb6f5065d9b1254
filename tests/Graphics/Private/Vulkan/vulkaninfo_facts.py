#!/usr/bin/env python3
"""Reads `vulkaninfo --show-formats` on stdin and prints one fact per line:
"VK_FORMAT_x 1|0" (1 when its optimal tiling can be sampled and written by
transfers) and "limitName value" for the device limits."""
import re
import sys

lines = [line.strip() for line in sys.stdin.read().splitlines()]
names = []
i = 0
while i < len(lines):
    text = lines[i]
    if text.startswith("Formats: count"):
        names = []
    elif re.fullmatch(r"FORMAT_[A-Z0-9_]+", text) and not text.startswith("FORMAT_FEATURE"):
        names.append(text)
    elif text == "Properties:" and names:
        features = set()
        j = i + 1
        while j < len(lines) and not lines[j].startswith("optimalTilingFeatures"):
            j += 1
        j += 1
        while j < len(lines) and lines[j].startswith("FORMAT_FEATURE"):
            features.add(lines[j])
            j += 1
        usable = {"FORMAT_FEATURE_SAMPLED_IMAGE_BIT", "FORMAT_FEATURE_TRANSFER_DST_BIT"} <= features
        for name in names:
            print("VK_" + name, int(usable))
        names = []
    else:
        match = re.fullmatch(r"((?:max|min)\w+)\s*=\s*(0x[0-9a-fA-F]+|\d+)", text)
        if match:
            print(match.group(1), int(match.group(2), 0))
    i += 1
