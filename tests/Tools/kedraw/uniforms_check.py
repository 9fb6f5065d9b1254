#!/usr/bin/env python3
"""Recomputes in double precision with numpy what `kedraw uniforms` prints,
from the inputs the tool sets (the same command-line options are given
here): the views, the drawn object, the clock, the light, the frusta, the
cube faces and the shell's parameters. Matrices are row-vector matrices
(p' = p @ M) printed row by row. Reads the tool's output on stdin; prints
"uniforms agree (N)" with the number of names compared and exits 0, or
names each difference and exits 1. With --short-arrays the output is that
of `kedraw uniforms --short-arrays`: the leading values of the light
matrices, the cube faces, the normal set (--hu-set FILE) and the tool's
palette."""

import argparse
import math
import sys

import numpy as np


def parse(text):
    values = {}
    for line in text.splitlines():
        if ": " not in line or line.startswith("["):
            continue
        name, rest = line.split(": ", 1)
        try:
            values[name] = np.array([float(v) for v in rest.split()])
        except ValueError:
            continue
    return values


def perspective(fov_y, aspect, near, far):
    f = 1.0 / math.tan(math.radians(fov_y) / 2)
    m = np.zeros((4, 4))
    m[0, 0] = f / aspect
    m[1, 1] = f
    m[2, 2] = (far + near) / (near - far)
    m[2, 3] = -1.0
    m[3, 2] = 2 * far * near / (near - far)
    return m


def look_at(eye, target, up):
    f = (target - eye) / np.linalg.norm(target - eye)
    s = np.cross(f, up)
    s /= np.linalg.norm(s)
    u = np.cross(s, f)
    m = np.identity(4)
    m[:3, 0], m[:3, 1], m[:3, 2] = s, u, -f
    m[3, :3] = [-s @ eye, -u @ eye, f @ eye]
    return m


def frustum(fov_y, aspect, near, far):
    def corners(z):
        h = z * math.tan(math.radians(fov_y) / 2)
        w = h * aspect
        return [(-w, -h, -z), (w, -h, -z), (w, h, -z), (-w, h, -z)]

    p = [np.array(c) for c in corners(near) + corners(far)]
    p += [np.array((0, 0, -near)), np.array((0, 0, -far))]
    v = [p[4] - p[0], p[5] - p[1], p[7] - p[3], p[6] - p[2],
         p[7] - p[4], p[6] - p[7], p[5] - p[6], p[4] - p[5],
         p[3] - p[0], p[2] - p[3], p[1] - p[2], p[0] - p[1]]
    return p, v


def model(args, printed):
    width, height = (float(v) for v in args.viewport.split("x"))
    c, s = math.cos(0.3), math.sin(0.3)
    eyes = []
    for i in range(args.views):
        e = np.array([[c, 0, -s, 0], [0, 1, 0, 0], [s, 0, c, 0], [5 + 0.064 * i, 2, 15, 1]])
        eyes.append(e)
    # The projection is checked against the model; its planes are read back
    # from the float matrix the view holds, in float arithmetic as the view
    # does (m22 + 1 cancels, so the far plane moves with the last bit).
    proj = perspective(60.0, width / height, 0.1, 1000.0)
    held = printed["h_projPersp"].astype(np.float32).reshape(4, 4) if "h_projPersp" in printed else proj.astype(np.float32)
    one = np.float32(1)
    near = float(held[3, 2] / (held[2, 2] - one))
    far = float(held[3, 2] / (held[2, 2] + one))
    fov = math.degrees(2 * math.atan(1 / float(held[1, 1])))
    aspect = float(held[1, 1] / held[0, 0])
    eye, eye_inv = eyes[0], np.linalg.inv(eyes[0])
    m = np.identity(4) * args.model_scale
    m[3] = [0.5, -1, 2, 1]
    m3 = m[:3, :3]
    normal = np.identity(4)
    normal[:3, :3] = np.linalg.inv(m3).T
    az, alt = 0.3, 0.7
    d = np.array([-math.sin(az) * math.cos(alt), -math.sin(alt), -math.cos(az) * math.cos(alt)])
    local = d @ np.linalg.inv(m)[:3, :3]
    s_b = np.diag([2.0 ** -13] * 3 + [1.0])
    bias = np.diag([0.5, 0.5, 0.5, 1.0])
    bias[3, :3] = 0.5
    light_matrices = []
    for i in range(args.light_matrices):
        lm = np.identity(4) * (i + 1)
        lm[3, 0] = i
        light_matrices.append(s_b @ lm @ bias)
    ortho = np.array([[2 / width, 0, 0, 0], [0, -2 / height, 0, 0], [0, 0, -1, 0], [-1, 1, 0, 1]])
    flip = np.identity(4)
    flip[1, 1] = -1
    cube_p = np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, -1, -1], [0, 0, 0, 0]], dtype=float)
    targets = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]
    ups = [(0, -1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1), (0, -1, 0), (0, -1, 0)]
    faces = [look_at(np.zeros(3), np.array(t, float), np.array(u, float)) @ flip @ cube_p
             for t, u in zip(targets, ups)]
    points, vectors = frustum(fov, aspect, near, far)
    four = lambda vs: np.concatenate([np.append(v, 0.0) for v in vs])
    return {
        "h_eye": eye.ravel(),
        "h_eyeInv": eye_inv.ravel(),
        "h_projPersp": proj.ravel(),
        "h_viewProjPersp": (eye_inv @ proj).ravel(),
        "h_projOrtho": ortho.ravel(),
        "h_modelView": (m @ eye_inv).ravel(),
        "h_viewportSize": np.array([width, height]),
        "h_nearFarPlanes": np.array([near, far]),
        "h_cameraPos": eye[3, :3],
        "h_eyeMiddle": np.mean([e[3, :3] for e in eyes], axis=0),
        "cam_midpos_eyepos": np.tile(8192 * eye[3], 2),
        "h_eye_": np.concatenate([e.ravel() for e in eyes]),
        "h_model": m.ravel(),
        "h_normal_t": normal.ravel(),
        "h_lightPos": np.array([1.0, 2, 3]),
        "h_lightDir": d / np.linalg.norm(d),
        "h_lightDirDc": local / np.linalg.norm(local),
        "c_intervals": np.array([10.0, 40, 160, 0.8]),
        "h_farPlane": np.array([1000.0]),
        "h_totalTime": np.array([2.5]),
        "h_deltaTime": np.array([0.016]),
        "h_lightMatrix": np.concatenate([lm.ravel() for lm in light_matrices]),
        "h_frustumPoints": four(points),
        "h_frustumVectors": four(vectors),
        "viewprojs": np.concatenate([f.ravel() for f in faces]),
        "brightness": np.array([0.25]),
        "contrast": np.array([1.5]),
        "input_gamma": np.array([2.2]),
        "h_fog_params": np.array([0.002, 0.5, 3]),
        "h_fog_color": np.array([0.2, 0.4, 0.6, 1]),
        "intersectionBoxMin": np.array([-1.0, -2, -3]),
        "h_userScale": np.array([1.0]),
    }


def short_arrays(hu_set):
    """The declarations shorter than their sources get the leading values."""
    full = model(argparse.Namespace(views=1, viewport="1920x1080", model_scale=1.0, light_matrices=3), {})
    with open(hu_set, "rb") as f:
        normals = np.frombuffer(f.read(256), dtype=np.float32).astype(float)
    # The GPU may flush subnormal floats to zero.
    normals[np.abs(normals) < np.finfo(np.float32).tiny] = 0.0
    palette = np.array([[i, 2 * i] for i in range(16)], dtype=float).ravel()
    return {
        "h_lightMatrix": full["h_lightMatrix"][:16],
        "viewprojs": full["viewprojs"][:32],
        "hu_normal_arr": normals,
        "material_arr": palette,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--views", type=int, default=1)
    parser.add_argument("--viewport", default="1920x1080")
    parser.add_argument("--model-scale", type=float, default=1.0)
    parser.add_argument("--light-matrices", type=int, default=3)
    parser.add_argument("--short-arrays", action="store_true")
    parser.add_argument("--hu-set", help="the normal set file, for --short-arrays")
    args = parser.parse_args()
    printed = parse(sys.stdin.read())
    expected = short_arrays(args.hu_set) if args.short_arrays else model(args, printed)
    problems = []
    for name, want in expected.items():
        got = printed.get(name)
        if got is None:
            problems.append(f"{name}: not printed")
        elif got.shape != want.shape:
            problems.append(f"{name}: {got.size} values, expected {want.size}")
        elif not np.allclose(got, want, rtol=1e-5, atol=1e-5, equal_nan=True):
            problems.append(f"{name}: {got} expected {want}")
    if problems:
        print("\n".join(problems))
        return 1
    print(f"uniforms agree ({len(expected)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
