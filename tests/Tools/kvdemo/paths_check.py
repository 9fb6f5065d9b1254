#!/usr/bin/env python3
"""Checks what `kvdemo paths` prints (read on stdin) against scipy: for every
loop mode and every matrix element, the Catmull-Rom samples against
scipy.interpolate.CubicHermiteSpline through the keys with tangents
(k[i+1] - k[i-1]) / 2, the quadratic B-spline against scipy's BSpline with
the keys as control points on unit knots, linear and step samples against
the keys themselves. The segment and fraction of a sample come from the
path's rules: loop mode 0 spreads x over all keys (wrapping), 1 and 3 over
the keys plus one on each side for splines (clamped keys), 2 and 4 over the
keys (ends extrapolated linearly). Kind 3 must print its error line and
leave each sample as the default key. Also the durations (100 frames for
mode 0, 75 else) and the window 2 3 0 1 2 3 of mode 0's first segment.
Prints "paths agree" and exits 0, or names each difference and exits 1."""

import sys

import numpy as np
from scipy.interpolate import BSpline, CubicHermiteSpline

ERROR_LINE = "Error: CBezier cam ip not implemented yet!"


def parse(text):
    keys, samples, durations, windows = [], {}, {}, {}
    errors = 0
    for line in text.splitlines():
        if line.startswith(ERROR_LINE):
            errors += 1
            line = line[len(ERROR_LINE):]
        words = line.split()
        if not words:
            continue
        if words[0] == "key" and len(keys) < 4:
            keys.append([float(v) for v in words[2:]])
        elif words[0] == "sample":
            mode, kind, x = int(words[2]), int(words[4]), float(words[6])
            samples.setdefault((mode, kind), []).append((x, [float(v) for v in words[7:]]))
        elif words[0] == "mode" and words[2] == "duration":
            durations[int(words[1])] = float(words[3])
        elif words[0] == "mode" and words[2] == "segment":
            windows[(int(words[1]), int(words[3]))] = [int(v) for v in words[5:]]
    return np.array(keys, dtype=np.float64), samples, durations, windows, errors


def extended(keys, mode, lo, hi):
    """Keys at indices lo..hi as the path's window sees them."""
    n = len(keys)
    out = {}
    for i in range(n):
        out[i] = keys[i]
    for i in range(-1, lo - 1, -1):
        if mode == 0:
            out[i] = keys[i % n]
        elif mode in (1, 3):
            out[i] = keys[0]
        else:
            out[i] = 2 * out[i + 1] - out[i + 2]
    for i in range(n, hi + 1):
        if mode == 0:
            out[i] = keys[i % n]
        elif mode in (1, 3):
            out[i] = keys[n - 1]
        else:
            out[i] = 2 * out[i - 1] - out[i - 2]
    return np.array([out[i] for i in range(lo, hi + 1)])


def segment_of(x, mode, kind, n):
    spline = kind in (2, 6)
    if mode == 0:
        o, m = n * x, 0
    elif mode in (1, 3):
        m = 1 if spline else (2 if kind == 3 else 0)
        o = (n - 1 + 2 * m) * x
    else:
        o, m = (n - 1) * x, 0
    whole = int(o)
    return whole - m, float(np.float32(o - whole))


def main():
    keys, samples, durations, windows, errors = parse(sys.stdin.read())
    problems = []
    if len(keys) != 4:
        print("expected 4 keys")
        return 1
    n = len(keys)
    lo, hi = -4, n + 4
    for mode in range(5):
        want = 100.0 if mode == 0 else 75.0
        if durations.get(mode) != want:
            problems.append(f"mode {mode}: duration {durations.get(mode)} instead of {want}")
    if windows.get((0, 0)) != [2, 3, 0, 1, 2, 3]:
        problems.append(f"mode 0 segment 0: window {windows.get((0, 0))}")
    if errors != 5 * 40:
        problems.append(f"{errors} kind-3 error lines instead of 200")

    compared = 0
    for mode in range(5):
        e = extended(keys, mode, lo, hi)
        index = np.arange(lo, hi + 1, dtype=np.float64)
        tangents = np.zeros_like(e)
        tangents[1:-1] = (e[2:] - e[:-2]) / 2
        hermite = CubicHermiteSpline(index, e, tangents, axis=0)
        bspline = BSpline(np.arange(len(e) + 3, dtype=np.float64), e, 2, axis=0)
        scale = np.abs(e).max(axis=0)
        for kind in (0, 1, 2, 3, 6):
            got_all = samples.get((mode, kind), [])
            if len(got_all) != 40:
                problems.append(f"mode {mode} kind {kind}: {len(got_all)} samples")
                continue
            for x, got in got_all:
                i, w = segment_of(x, mode, kind, n)
                if kind == 6:
                    ref = hermite(i + w)
                elif kind == 2:
                    ref = bspline(i - lo + w + 1.5)
                elif kind == 1:
                    ref = e[i - lo] * (1 - w) + e[i + 1 - lo] * w
                elif kind == 0:
                    ref = e[i - lo]
                else:
                    ref = np.eye(4).flatten()
                tolerance = 4e-6 * scale + 1e-5
                bad = np.abs(np.array(got) - ref) > tolerance
                compared += 16
                for element in np.nonzero(bad)[0]:
                    problems.append(f"mode {mode} kind {kind} x {x} element {element}: "
                                    f"{got[element]} instead of {ref[element]}")
    if compared != 5 * 5 * 40 * 16:
        problems.append(f"compared {compared} values")
    for p in problems[:40]:
        print(p)
    if problems:
        return 1
    print(f"paths agree ({compared} values)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
