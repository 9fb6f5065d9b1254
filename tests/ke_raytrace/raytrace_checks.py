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
  samples FOLDER          numpy reads every ray_dir_data_cnt*.dat there: 12 x
                          count bytes (fewer for a set with a main direction),
                          unit vectors, with a main direction x > 0 in
                          decreasing order, and without one a mean
                          nearest-neighbour angle above that of as many
                          uniformly random unit vectors; 137 files.
  bins W0 .. W10           the blur kernel of radius 5, whose 11 weights are
                          the table's bins: against the unit-wide bins of a
                          standard normal distribution from math.erf,
                          normalised, within the table's 6 decimals.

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


def spread(dirs):
    """The mean over the vectors of the angle to their nearest neighbour."""
    import numpy as np
    cosines = np.clip(dirs @ dirs.T, -1.0, 1.0)
    np.fill_diagonal(cosines, -1.0)
    return float(np.mean(np.arccos(cosines.max(axis=1))))


def samples(folder):
    import glob
    import os
    import re
    import numpy as np
    problems = []
    names = sorted(glob.glob(os.path.join(folder, "ray_dir_data_cnt*.dat")))
    for path in names:
        name = os.path.basename(path)
        match = re.fullmatch(r"ray_dir_data_cnt(\d+)_seed(\d+)_trials(\d+)_maindir(.+),(.+),(.+)\.dat", name)
        if not match:
            problems.append(f"{name}: unexpected name")
            continue
        count = int(match.group(1))
        main = np.array([float(match.group(i)) for i in (4, 5, 6)])
        raw = open(path, "rb").read()
        front = np.linalg.norm(main) > 0.001
        if len(raw) % 12 or (len(raw) != 12 * count if not front else not 12 <= len(raw) <= 12 * count):
            problems.append(f"{name}: {len(raw)} bytes")
            continue
        dirs = np.frombuffer(raw, dtype="<f4").reshape(-1, 3).astype(np.float64)
        if np.abs(np.linalg.norm(dirs, axis=1) - 1.0).max() > 1e-5:
            problems.append(f"{name}: not unit vectors")
        if front and (dirs[:, 0].min() <= 0 or np.any(np.diff(dirs[:, 0]) > 0)):
            problems.append(f"{name}: not x > 0 in decreasing order")
        # Uniform random points of the same count spread worse than relaxed
        # ones.
        if not front and count >= 15:
            rng = np.random.default_rng(count)
            start = rng.normal(size=(count, 3))
            start /= np.linalg.norm(start, axis=1)[:, None]
            if spread(dirs) <= spread(start):
                problems.append(f"{name}: spread {spread(dirs):.4f} not above random {spread(start):.4f}")
    if len(names) != 137:
        problems.append(f"{len(names)} files")
    return problems[:5]


def bins(weights):
    import math
    phi = [0.5 * (1.0 + math.erf(x / math.sqrt(2.0))) for x in [i - 5.5 for i in range(12)]]
    expected = [phi[i + 1] - phi[i] for i in range(11)]
    total = sum(expected)
    expected = [e / total for e in expected]
    return [f"weight {i}: {w} against {e}" for i, (w, e) in enumerate(zip(weights, expected))
            if abs(w - e) > 1e-6][:5] + ([] if len(weights) == 11 else [f"{len(weights)} weights"])


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "halves":
        problems = halves(args[0])
    elif command == "pyramid":
        problems = pyramid(args[0], int(args[1]), int(args[2]), args[3])
    elif command == "samples":
        problems = samples(args[0])
    elif command == "bins":
        problems = bins([float(a) for a in args])
    elif command == "bmp":
        problems = bmp(args[0], int(args[1]), int(args[2]))
    else:
        problems = [f"unknown check {command}"]
    print("ok" if not problems else "\n".join(problems))


main()
