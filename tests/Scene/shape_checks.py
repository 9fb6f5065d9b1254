#!/usr/bin/env python3
"""Independent checks of the shapes' geometry, run by ShapeChecksTest.

  polyhedra FILE   each set's planes (a, b, c, d: inside a.x + d <= 0) go
                   to qhalf with the origin as interior point: the same
                   verdict (qhalf's corners read under our rules: bounded,
                   neither flat nor wider than 50 m) and, when valid, the
                   same corners within 1e-5.
  solids FILE      each tessellated sphere, cylinder or capsule (points,
                   triangles, axis a..b, radius): scipy's ConvexHull volume
                   within 2 % of the analytic volume of the solid with its
                   circles as inscribed S-gons (S segments, 12 for radii up
                   to 1 m), and every triangle of non-zero area facing away
                   from the axis.
  polygons FILE    each polygon's triangles (indices into its points) cover
                   it without overlap (shapely: union equals the polygon,
                   areas add up).
  rotations FILE   each row-vector block's transpose through scipy's
                   Rotation.from_matrix equals the box's quaternion
                   (x, y, z, w) up to sign.

Prints "ok" or the first problems found; exits 0 in both cases.
"""
import json
import math
import subprocess
import sys

import numpy as np


def polyhedra(path):
    problems = []
    compared = 0
    for index, case in enumerate(json.load(open(path))):
        planes = case["planes"]
        lines = ["3 1", "0 0 0", "4", str(len(planes))]
        lines += [" ".join(repr(v) for v in p) for p in planes]
        run = subprocess.run(["qhalf", "Fp"], input="\n".join(lines) + "\n", capture_output=True, text=True)
        theirs = np.zeros((0, 3))
        if run.returncode == 0:
            rows = run.stdout.split("\n")
            count = int(rows[1])
            theirs = np.array([[float(v) for v in r.split()] for r in rows[2:2 + count]])
            # qhalf lists a corner once per facet of the dual it lies on; ours once.
            theirs = np.unique(np.round(theirs, 7), axis=0)
        # qhalf's verdict under our rules: a bounded intersection whose
        # corners all lie inside every plane, neither flat nor wider than
        # 50 m on any axis.
        plane_array = np.array(planes)
        inside = len(theirs) > 0 and np.all(theirs @ plane_array[:, :3].T + plane_array[:, 3] <= 1e-6)
        extent = np.ptp(theirs, axis=0) if len(theirs) else np.zeros(3)
        valid = bool(run.returncode == 0 and inside and np.all(extent >= 1e-8) and np.all(extent <= 50))
        if valid != case["valid"]:
            problems.append(f"set {index}: qhalf's verdict valid={valid} (extent {extent}), ours {case['valid']} "
                            f"({case['message']}): {run.stderr[:300]}")
            continue
        if not valid:
            continue
        compared += 1
        ours = np.array(case["corners"])
        if len(ours) != len(theirs):
            problems.append(f"set {index}: {len(ours)} corners, qhalf {len(theirs)}")
            continue
        for corner in ours:
            if np.min(np.linalg.norm(theirs - corner, axis=1)) > 1e-5:
                problems.append(f"set {index}: corner {corner} not in qhalf's")
                break
    # The sets grow from 6 planes: most are bounded and small enough.
    if compared < len(json.load(open(path))) // 2:
        problems.append(f"only {compared} sets valid: too few corners compared")
    return problems


def nearest_on_axis(p, a, b):
    """The point of the axis nearest p, kept off the ends so that it lies
    inside the solid (a flat cap then faces away from it too)."""
    ab = b - a
    length = float(np.dot(ab, ab))
    if length == 0.0:
        return a
    t = min(max(float(np.dot(p - a, ab)) / length, 0.01), 0.99)
    return a + t * ab


def solids(path):
    from scipy.spatial import ConvexHull
    problems = []
    for mesh in json.load(open(path)):
        points = np.array(mesh["points"], dtype=float)
        a = np.array(mesh["a"], dtype=float)
        b = np.array(mesh["b"], dtype=float)
        r = mesh["radius"]
        h = float(np.linalg.norm(b - a))
        expected = {
            "sphere": 4.0 / 3.0 * math.pi * r ** 3,
            "cylinder": math.pi * r * r * h,
            "capsule": math.pi * r * r * h + 4.0 / 3.0 * math.pi * r ** 3,
        }[mesh["kind"]]
        # Revolved with S segments, every circle is an inscribed S-gon: the
        # solid's volume is the analytic one times the S-gon's share of the
        # circle's area.
        segments = min(max(int(12 * r), 12), 48)
        expected *= segments / (2.0 * math.pi) * math.sin(2.0 * math.pi / segments)
        volume = ConvexHull(points).volume
        if abs(volume - expected) > 0.02 * expected:
            problems.append(f"{mesh['kind']}: hull volume {volume:.5f}, expected {expected:.5f}")
        flipped = 0
        for t in mesh["triangles"]:
            p0, p1, p2 = points[t[0]], points[t[1]], points[t[2]]
            normal = np.cross(p1 - p0, p2 - p0)
            if np.linalg.norm(normal) < 1e-9:
                continue
            centre = (p0 + p1 + p2) / 3.0
            if np.dot(normal, centre - nearest_on_axis(centre, a, b)) <= 0.0:
                flipped += 1
        if flipped:
            problems.append(f"{mesh['kind']}: {flipped} of {len(mesh['triangles'])} triangles face the axis")
    return problems


def polygons(path):
    from shapely.geometry import Polygon
    from shapely.ops import unary_union
    problems = []
    for index, case in enumerate(json.load(open(path))):
        points = case["points"]
        polygon = Polygon(points)
        if not case["done"]:
            problems.append(f"polygon {index}: triangulation gave up")
            continue
        triangles = [Polygon([points[i] for i in t]) for t in case["triangles"]]
        union = unary_union(triangles)
        areas = sum(t.area for t in triangles)
        if polygon.symmetric_difference(union).area > 1e-5 * polygon.area:
            problems.append(f"polygon {index}: the triangles do not cover it")
        if abs(areas - polygon.area) > 1e-5 * polygon.area:
            problems.append(f"polygon {index}: triangle areas {areas:.6f} for area {polygon.area:.6f} (overlap)")
    return problems


def rotations(path):
    from scipy.spatial.transform import Rotation
    problems = []
    for index, case in enumerate(json.load(open(path))):
        block = np.array(case["block"], dtype=float)
        theirs = Rotation.from_matrix(block.T).as_quat()
        ours = np.array(case["quat"], dtype=float)
        if min(np.max(np.abs(theirs - ours)), np.max(np.abs(theirs + ours))) > 1e-4:
            problems.append(f"rotation {index}: ours {ours}, scipy {theirs}")
    return problems


def main():
    command, path = sys.argv[1], sys.argv[2]
    checks = {"polyhedra": polyhedra, "solids": solids, "polygons": polygons, "rotations": rotations}
    problems = checks[command](path) if command in checks else [f"unknown check {command}"]
    print("ok" if not problems else "\n".join(problems[:20]))


main()
