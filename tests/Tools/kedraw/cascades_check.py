#!/usr/bin/env python3
"""Recomputes the shadow cascades that `kedraw cascades` prints, in double
precision with numpy, from the printed camera matrices, light direction,
shadow-map size and depth margin, step by step as the cascade computation is
defined: NDC splits, slice corners, extent, texel size, light view, snapped
orthographic projection and six culling planes. Reads the tool's output on
stdin; prints "cascades agree" and exits 0, or names each difference and
exits 1. Matrices are row-vector matrices (p' = p @ M).

With --strict every value must agree to float precision of well-conditioned
values (near cascades). Without it, far cascades may differ as far as single
precision allows there: the slice corners come from the inverse projection
at device depths close to 1, whose cancellation costs about 0.5 % of the
extent, and the texel snapping may then land one texel apart."""

import math
import sys

import numpy as np


def parse(text):
    facts = {"cascades": []}
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        key, values = words[0], words[1:]
        if key in ("size", "margin"):
            facts[key] = float(values[0])
        elif key == "light":
            facts[key] = np.array([float(v) for v in values])
        elif key in ("projection", "world"):
            facts[key] = np.array([float(v) for v in values]).reshape(4, 4)
        elif key == "cascade":
            facts["cascades"].append({"distance": float(values[2]), "planes": []})
        elif key in ("split", "extent", "texel"):
            facts["cascades"][-1][key] = float(values[0])
        elif key == "matrix":
            facts["cascades"][-1][key] = np.array([float(v) for v in values]).reshape(4, 4)
        elif key == "plane":
            facts["cascades"][-1]["planes"].append(np.array([float(v) for v in values[1:]]))
    return facts


def normalise(v):
    return v / math.sqrt(float(np.dot(v, v)))


def expected(facts):
    P, W = facts["projection"], facts["world"]
    direction, size, a = facts["light"], facts["size"], facts["margin"]
    ndc = []
    for cascade in facts["cascades"]:
        clip = np.array([0.0, 0.0, -cascade["distance"], 1.0]) @ P
        ndc.append(clip[2] / clip[3])
    inverse = np.linalg.inv(P)
    up = np.array([1.0, 0.0, 0.0]) if abs(direction[1]) > 0.999 else np.array([0.0, 1.0, 0.0])
    out = []
    for i in range(len(ndc)):
        near = -1.0 if i == 0 else ndc[i - 1]
        far = ndc[i]
        xy = [(-1, -1), (1, -1), (-1, 1), (1, 1)]
        corners = []
        for depth in (near, far):
            for x, y in xy:
                p = np.array([x, y, depth, 1.0]) @ inverse
                corners.append(p / p[3])
        d1 = np.linalg.norm(corners[4] - corners[7])
        d2 = np.linalg.norm(corners[0] - corners[7])
        extent = math.ceil(max(d1, d2))
        texel = extent / size
        clip = corners[4] @ P
        split = clip[2] / clip[3]
        centre = sum((c @ W)[:3] for c in corners) / 8.0
        f = normalise((centre + direction) - centre)
        s = normalise(np.cross(f, up))
        u = np.cross(s, f)
        V = np.identity(4)
        V[:3, 0], V[:3, 1], V[:3, 2] = s, u, -f
        V[3, :3] = [-np.dot(s, centre), -np.dot(u, centre), np.dot(f, centre)]
        h = extent / 2.0
        O = np.identity(4)
        O[0, 0] = O[1, 1] = 1.0 / h
        O[2, 2] = -2.0 / (2 * h + a)
        O[3, 2] = a / (2 * h + a)
        origin = np.array([0.0, 0.0, 0.0, 1.0]) @ V @ O
        origin = origin / origin[3]
        rx = origin[0] - math.floor(origin[0] / texel) * texel
        ry = origin[1] - math.floor(origin[1] / texel) * texel
        O[3, 0], O[3, 1] = -rx, -ry
        right = normalise(np.cross(direction, up))
        upward = normalise(np.cross(right, direction))
        q = np.array([centre[0] - rx, centre[1] - ry, centre[2]])

        def plane(n, point):
            return np.append(n, -np.dot(n, point))

        planes = [plane(right, q - h * right), plane(-right, q + h * right),
                  plane(upward, q - h * upward), plane(-upward, q + h * upward),
                  plane(direction, q - (h + a) * direction), plane(-direction, q + h * direction)]
        out.append({"split": split, "extent": extent, "texel": texel, "matrix": V @ O, "planes": planes})
    return out


def main():
    strict = "--strict" in sys.argv[1:]
    facts = parse(sys.stdin.read())
    if not facts["cascades"]:
        print("no cascades in the input")
        return 1
    problems = []
    for i, (got, want) in enumerate(zip(facts["cascades"], expected(facts))):
        extent = want["extent"]
        loose = 0.0 if strict else max(1.0, 0.005 * extent)
        for key, tolerance in (("split", 1e-5), ("extent", loose), ("texel", 1e-6 + loose / facts["size"])):
            if abs(got[key] - want[key]) > tolerance:
                problems.append(f"cascade {i} {key}: {got[key]} != {want[key]}")
        relative = 1e-4 if strict else 0.01
        rotation_ok = np.allclose(got["matrix"][:3], want["matrix"][:3], rtol=relative, atol=1e-6)
        translation_ok = np.allclose(got["matrix"][3], want["matrix"][3], rtol=relative,
                                     atol=1e-4 + (0.0 if strict else 2 * got["texel"]))
        if not (rotation_ok and translation_ok):
            problems.append(f"cascade {i} matrix:\n{got['matrix']}\n!=\n{want['matrix']}")
        for p, (gp, wp) in enumerate(zip(got["planes"], want["planes"])):
            normal_ok = np.allclose(gp[:3], wp[:3], atol=1e-5)
            offset_ok = abs(gp[3] - wp[3]) <= (1e-4 * abs(wp[3]) + 1e-3 if strict
                                               else 0.005 * extent + 2 * got["texel"])
            if not (normal_ok and offset_ok):
                problems.append(f"cascade {i} plane {p}: {gp} != {wp}")
        if len(got["planes"]) != 6:
            problems.append(f"cascade {i}: {len(got['planes'])} planes")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"cascades agree ({len(facts['cascades'])})")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
