"""A numpy float32 model of the cube-map conversion of sky pictures.

Builds on the image samplers' model (tests/Core/Image/bilinear_model.py): the
same channel reads, mirrored addressing and bilinear grouping. Reads the
cases that SkyboxConversionTest writes (argv[1]) and checks every listed face
texel to within one code (floats to a relative 1e-5); prints "ok N" or the
first mismatch and exits 1.

Each case: u8 layout (an index of bilinear_model.LAYOUTS), u8 projection (2
Dome, 3 Sphere), u8 seam blend, i32 width, i32 height, i64 pitch, float32
colour r, g, b, a, float32 strength, u32 byte count and the pixel bytes, u32
texel count, then per texel u32 face, k, j and the converted texel's bytes.
"""
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Core", "Image"))
import bilinear_model as bm  # noqa: E402

F = np.float32


def scales(layout):
    """Full-scale value and lower bound of each channel."""
    kind, out = layout[1], layout[2]
    if kind[0] == "packed":
        return [float((1 << w) - 1) for _, w in kind[2]], 0.0
    if out == bm.F32:
        return None, 0.0
    info = np.iinfo(out)
    return [float(info.max)] * 4, float(info.min)


def direction(face, k, j):
    u = F(F(F(k) * F(1.0 / 1024.0)) * F(2)) - F(1)
    v = F(F(F(j) * F(1.0 / 1024.0)) * F(2)) - F(1)
    table = {0: (F(1), -v, -u), 1: (F(-1), -v, u), 2: (u, F(1), v), 3: (u, F(-1), -v), 4: (u, -v, F(1)),
             5: (-u, -v, F(-1))}
    x, y, z = table[face]
    length = np.sqrt(F(F(F(x * x) + F(y * y)) + F(z * z)))
    return F(x / length), F(y / length), F(z / length)


def blend_seam(pixels, width, height, size):
    """BlendSeam with fraction 0.05 over tightly packed 8-bit rows."""
    out = bytearray(pixels)
    w = F(F(F(width) * F(0.05)) * F(0.5))
    a = int(w)
    b = int(F(F(width - 1) - w))
    for y in range(height):
        row = y * width * size
        first = [F(pixels[row + c]) for c in range(size)]
        last = [F(pixels[row + (width - 1) * size + c]) for c in range(size)]
        mid = [F(F(first[c] + last[c]) * F(0.5)) for c in range(size)]
        for jj in range(width):
            if a <= jj <= b:
                continue
            left = jj < a
            weight = F(F(1) - F(F(jj) / w)) if left else F(F(jj - b) / w)
            weight = min(max(weight, F(0)), F(1))
            for c in range(size):
                offset = F(mid[c] - first[c]) if left else F(mid[c] - last[c])
                value = F(F(pixels[row + jj * size + c]) + F(offset * weight))
                out[row + jj * size + c] = int(min(max(value, F(0)), F(255)))
    return bytes(out)


def sample(layout, pixels, width, height, pitch, sx, sy):
    size = layout[0]
    i, j = int(np.floor(sx)), int(np.floor(sy))
    fx, fy = F(sx - F(i)), F(sy - F(j))
    wx, wy = F(F(1) - fx), F(F(1) - fy)
    taps = []
    for di, dj in ((0, 0), (1, 0), (0, 1), (1, 1)):
        ci, cj = bm.address(3, i + di, width), bm.address(3, j + dj, height)
        start = cj * pitch + ci * size
        taps.append(bm.channels(layout, pixels[start:start + size]))
    values = []
    for c in range(len(taps[0])):
        top = F(F(taps[0][c] * wx) + F(taps[1][c] * fx))
        bottom = F(F(taps[2][c] * wx) + F(taps[3][c] * fx))
        values.append(bm.truncate(F(F(top * wy) + F(bottom * fy)), layout[2]))
    return values


def expected_texel(case, face, k, j):
    layout, projection, pixels, width, height, pitch, colour, strength = case
    dx, dy, dz = direction(face, k, j)
    longitude = np.arctan2(dz, dx, dtype=F)
    latitude = np.arcsin(dy, dtype=F)
    sx = F(F(F(longitude * F(0.1591)) + F(0.5)) * F(width - 1))
    t = F(latitude * F(0.6366)) if projection == 2 else F(F(latitude * F(0.3183)) + F(0.5))
    sy = F(t * F(height - 1))
    values = sample(layout, pixels, width, height, pitch, sx, sy)
    if projection == 2 and t < 0:
        g = min(F(1), -t)
        m = np.power(F(1) - g, F(strength), dtype=F)
        full, low = scales(layout)
        for c in range(len(values)):
            if full is None:
                ground = F(colour[c])
            else:
                ground = F(min(max(float(np.trunc(np.float64(colour[c]) * full[c])), low), full[c]))
            blended = F(F(ground * F(F(1) - m)) + F(F(values[c]) * m))
            values[c] = bm.truncate(blended, layout[2])
    return values


def main():
    np.seterr(all="ignore")
    data = open(sys.argv[1], "rb").read()
    at = 0
    checked = 0
    head = "<BBBiiqfffffI"
    while at < len(data):
        (index, projection, seam, width, height, pitch, r, g, b, a, strength,
         count) = struct.unpack_from(head, data, at)
        at += struct.calcsize(head)
        layout = bm.LAYOUTS[index]
        pixels = data[at:at + count]
        at += count
        if seam:
            pixels = blend_seam(pixels, width, height, layout[0])
        case = (layout, projection, pixels, width, height, pitch, (r, g, b, a), strength)
        (texels,) = struct.unpack_from("<I", data, at)
        at += 4
        for _ in range(texels):
            face, k, j = struct.unpack_from("<III", data, at)
            at += 12
            got = bm.channels(layout, data[at:at + layout[0]])
            at += layout[0]
            want = expected_texel(case, face, k, j)
            for c, (w, v) in enumerate(zip(want, got)):
                close = abs(float(w) - float(v)) <= (1e-5 * max(1.0, abs(float(w))) if layout[2] == bm.F32 else 1)
                if not close:
                    print(f"layout {index} face {face} texel ({k}, {j}) channel {c}: want {want} got {got}")
                    return 1
            checked += 1
    print(f"ok {checked}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
