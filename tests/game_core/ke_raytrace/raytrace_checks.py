#!/usr/bin/env python3
"""Independent checks of the ray tracer's output files, run by its tests.

  halves FILE             FILE holds 65,536 little-endian float32 values, the
                          half codes 0..65535 converted: compared with numpy's
                          float16 (bit for bit; any NaN for a NaN).
  pyramid PNG W H RAW     the sky pyramid's debug PNG of a W x H level 0 built
                          with gain 1 and gamma 1 from RAW (W x H x 3 bytes,
                          R, G, B) and saved with divisor 1 and gamma 1:
                          Pillow reads its size, the grey ground, level 0
                          upside down at (1, 1) and alpha 0 on black texels.

  bmp BMP W H             Pillow reads BMP as a W x H image of 24-bit pixels
                          (ImageMagick refuses the writer's colour count of
                          2^24 in the header, which the format keeps).

Prints "ok" or the first problems found; exits 0 in both cases.
"""
import sys


def halves(path):
    import numpy as np
    ours = np.fromfile(path, dtype="<f4")
    if ours.size != 65536:
        return [f"{ours.size} values"]
    theirs = np.arange(65536, dtype=np.uint16).view(np.float16).astype(np.float32)
    nan = np.isnan(theirs)
    bad = np.nonzero((nan != np.isnan(ours)) | (~nan & (ours.view(np.uint32) != theirs.view(np.uint32))))[0]
    return [f"code {c:#06x}: {ours[c]} against {theirs[c]}" for c in bad[:5]]


def pyramid(path, width, height, raw):
    from PIL import Image
    image = Image.open(path)
    problems = []
    if "A" not in image.mode and "transparency" not in image.info:
        problems.append(f"mode {image.mode} without alpha")
    image = image.convert("RGBA")
    expected = (width + 13, 3 * height // 2 + 3)
    if image.size != expected:
        return problems + [f"size {image.size}, not {expected}"]
    pixels = image.load()
    for corner in [(0, 0), (expected[0] - 1, 0), (0, expected[1] - 1), (expected[0] - 1, expected[1] - 1)]:
        if pixels[corner] != (0x77, 0x77, 0x77, 255):
            problems.append(f"ground at {corner} is {pixels[corner]}")
    source = open(raw, "rb").read()
    for y in range(height):
        for x in range(width):
            rgb = tuple(source[3 * (y * width + x): 3 * (y * width + x) + 3])
            got = pixels[1 + x, 1 + (height - 1 - y)]
            if any(abs(a - b) > 1 for a, b in zip(got[:3], rgb)):
                problems.append(f"texel ({x}, {y}) is {got}, source {rgb}")
            elif got[3] != (0 if rgb == (0, 0, 0) else 255):
                problems.append(f"texel ({x}, {y}) has alpha {got[3]} for {rgb}")
            if len(problems) > 5:
                return problems
    return problems


def bmp(path, width, height):
    from PIL import Image
    image = Image.open(path)
    problems = []
    if image.format != "BMP" or image.mode != "RGB":
        problems.append(f"format {image.format}, mode {image.mode}")
    if image.size != (width, height):
        problems.append(f"size {image.size}")
    if image.getpixel((0, 0)) != (0x77, 0x77, 0x77):
        problems.append(f"ground {image.getpixel((0, 0))}")
    return problems


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "halves":
        problems = halves(args[0])
    elif command == "pyramid":
        problems = pyramid(args[0], int(args[1]), int(args[2]), args[3])
    elif command == "bmp":
        problems = bmp(args[0], int(args[1]), int(args[2]))
    else:
        problems = [f"unknown check {command}"]
    print("ok" if not problems else "\n".join(problems))


main()
