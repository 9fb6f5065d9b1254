"""A numpy float32 model of Image::Resample for a texture array's ScaleToFit
layer: the transform's inverse as the 3 x 3 inversion computes it, positions
advanced by repeated single-precision additions, and the image samplers'
bilinear step (tests/Core/Image/bilinear_model.py) over the zero border.

argv: SOURCE.rgba W H LAYER.rgba LAYER_W LAYER_H, raw RGBA8888 bytes top row
first (as ImageMagick writes them). Decoded pictures sit in memory bottom row
first, and the layer file is written the same way back, so both are turned
over around the model. Prints "ok N" (the pixels compared) or the first
pixel that differs and exits 1.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Core", "Image"))
import bilinear_model as bm  # noqa: E402

F = np.float32


def inverse(m):
    """KvMat3Inverse in single precision."""
    m = [F(v) for v in m]
    c = [F(m[4] * m[8] - m[5] * m[7]), F(m[2] * m[7] - m[1] * m[8]), F(m[1] * m[5] - m[2] * m[4]),
         F(m[5] * m[6] - m[3] * m[8]), F(m[0] * m[8] - m[2] * m[6]), F(m[2] * m[3] - m[0] * m[5]),
         F(m[3] * m[7] - m[4] * m[6]), F(m[1] * m[6] - m[0] * m[7]), F(m[0] * m[4] - m[1] * m[3])]
    det = F(F(F(m[0] * c[0]) + F(m[1] * c[3])) + F(m[2] * c[6]))
    inv_det = F(F(1) / det)
    return [F(v * inv_det) for v in c]


def steps(start, step, count):
    """start, start + step, ... by sequential float32 additions."""
    values = np.full(count, step, dtype=F)
    values[0] = start
    return np.cumsum(values, dtype=F)


def resample(src, dst_w, dst_h):
    height, width = src.shape[:2]
    inv = inverse([F(dst_w) / F(width), 0, 0, 0, F(dst_h) / F(height), 0, 0, 0, 1])
    # Column c of row r starts at the row's start and adds (i0, i1) c times.
    row_x = steps(inv[6], inv[3], dst_h)
    row_y = steps(inv[7], inv[4], dst_h)
    x = np.empty((dst_h, dst_w), dtype=F)
    y = np.empty((dst_h, dst_w), dtype=F)
    for r in range(dst_h):
        x[r] = steps(row_x[r], inv[0], dst_w)
        y[r] = steps(row_y[r], inv[1], dst_w)
    i = np.floor(x).astype(np.int64)
    j = np.floor(y).astype(np.int64)
    fx = (x - i.astype(F)).astype(F)
    fy = (y - j.astype(F)).astype(F)
    wx = (F(1) - fx).astype(F)
    wy = (F(1) - fy).astype(F)

    def tap(di, dj):
        # ClampToBorder: the all-zero pixel outside the source.
        ci, cj = i + di, j + dj
        inside = (ci >= 0) & (ci < width) & (cj >= 0) & (cj < height)
        values = src[np.clip(cj, 0, height - 1), np.clip(ci, 0, width - 1)].astype(F)
        values[~inside] = 0
        return values

    t00, t10, t01, t11 = tap(0, 0), tap(1, 0), tap(0, 1), tap(1, 1)
    wx, fx, wy, fy = (a[..., None] for a in (wx, fx, wy, fy))
    top = (t00 * wx).astype(F) + (t10 * fx).astype(F)
    bottom = (t01 * wx).astype(F) + (t11 * fx).astype(F)
    value = (top.astype(F) * wy).astype(F) + (bottom.astype(F) * fy).astype(F)
    # Truncated and kept to eight bits, as bilinear_model.truncate does.
    return (np.trunc(value.astype(np.float64)).astype(np.int64) & 0xFF).astype(np.uint8)


def main():
    src_path, width, height, layer_path, layer_w, layer_h = sys.argv[1:7]
    width, height, layer_w, layer_h = int(width), int(height), int(layer_w), int(layer_h)
    src = np.flipud(np.fromfile(src_path, np.uint8).reshape(height, width, 4))
    layer = np.fromfile(layer_path, np.uint8).reshape(layer_h, layer_w, 4)
    want = np.flipud(resample(src, layer_w, layer_h))
    wrong = np.argwhere(want != layer)
    if len(wrong):
        r, c, _ = wrong[0]
        print(f"pixel ({c}, {r}) of the file: want {want[r, c]} got {layer[r, c]}")
        return 1
    print(f"ok {layer_w * layer_h}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
