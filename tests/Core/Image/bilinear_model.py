"""A numpy float32 model of the image samplers' Bilinear step.

Reads the cases that ImageSamplerTest writes (argv[1]) and checks every
sampler output bit for bit; prints "ok N" or the first mismatch and exits 1.
Each case: u8 layout, u8 mode, i32 width, i32 height, i64 pitch, u32 byte
count and the pixel bytes, u32 position count, float32 (x, y) pairs, then the
four outputs of every position in the layout's output type.
"""
import struct
import sys

import numpy as np

F = np.float32
# name: (pixel bytes, how channels are read, output dtype, constants c0..c3)
U8, U16, I8, I16, I32, U32, F32 = (np.dtype(t).newbyteorder("<") for t in
                                   ("u1", "u2", "i1", "i2", "i4", "u4", "f4"))
FMAX = np.finfo(np.float32).max


def fields(word_type, layout):
    return ("packed", word_type, layout)


LAYOUTS = [
    (3, ("bytes", [0, 1, 2]), U8, [0, 0, 0, 255]),
    (4, ("bytes", [0, 1, 2, 3]), U8, [0, 0, 0, 0]),
    (3, ("bytes", [2, 1, 0]), U8, [0, 0, 0, 255]),
    (4, ("bytes", [2, 1, 0, 3]), U8, [0, 0, 0, 0]),
    (2, fields(U16, [(11, 5), (5, 6), (0, 5)]), U8, [0, 0, 0, 255]),
    (2, fields(U16, [(11, 5), (6, 5), (1, 5), (0, 1)]), U8, [0, 0, 0, 0]),
    (2, fields(U16, [(12, 4), (8, 4), (4, 4), (0, 4)]), U8, [0, 0, 0, 0]),
    (4, fields(U32, [(22, 10), (12, 10), (2, 10), (0, 2)]), U16, [0, 0, 0, 0]),
    (1, ("bytes", [0]), U8, [0, 0, 0, 255]),
    (2, ("bytes", [0, 1]), U8, [0, 0, 0, 255]),
    (6, ("values", U16, 3), U16, [0, 0, 0, 65535]),
    (8, ("values", U16, 4), U16, [0, 0, 0, 0]),
    (1, ("values", I8, 1), I8, [0, 0, 0, 127]),
    (2, ("values", I16, 1), I16, [0, 0, 0, 32767]),
    (2, ("values", U16, 1), U16, [0, 0, 0, 65535]),
    (4, ("values", I32, 1), I32, [0, 0, 0, 2147483647]),
    (4, ("values", U32, 1), U32, [0, 0, 0, 4294967295]),
    (4, ("values", F32, 1), F32, [0, 0, 0, FMAX]),
    (12, ("values", F32, 3), F32, [0, 0, 0, FMAX]),
    (16, ("values", F32, 4), F32, [0, 0, 0, 0]),
]


def channels(layout, pixel):
    """The float32 channel values of one pixel's bytes."""
    kind = layout[1]
    if kind[0] == "bytes":
        return [F(pixel[i]) for i in kind[1]]
    if kind[0] == "packed":
        word = int(np.frombuffer(pixel, kind[1], 1)[0])
        return [F((word >> s) & ((1 << w) - 1)) for s, w in kind[2]]
    values = np.frombuffer(pixel, kind[1], kind[2])
    if kind[1] == U32:
        return [F(np.int64(v)) for v in values]
    return [F(v) for v in values]


def address(mode, i, n):
    """The pixel index of coordinate i, or None for the border."""
    if mode == 0:
        return i if 0 <= i < n else None
    if mode == 1:
        return min(max(i, 0), n - 1)
    if mode == 2:
        return i % n
    m = i % (2 * n)
    return m if m < n else 2 * n - 1 - m


def truncate(value, dtype):
    if dtype == F32:
        return value
    v = int(np.trunc(np.float64(value)))
    if dtype == I32:
        return min(v, 2147483647)
    if dtype == U32:
        return min(v, 4294967295)
    bits = dtype.itemsize * 8
    v &= (1 << bits) - 1
    if dtype.kind == "i" and v >= 1 << (bits - 1):
        v -= 1 << bits
    return v


def main():
    np.seterr(all="ignore")
    data = open(sys.argv[1], "rb").read()
    at = 0
    checked = 0
    while at < len(data):
        layout_index, mode, width, height, pitch, count = struct.unpack_from("<BBiiqI", data, at)
        at += struct.calcsize("<BBiiqI")
        layout = LAYOUTS[layout_index]
        size, out_type = layout[0], layout[2]
        pixels = data[at:at + count]
        at += count
        (positions,) = struct.unpack_from("<I", data, at)
        at += 4
        xy = np.frombuffer(data, F32, 2 * positions, at).reshape(-1, 2)
        at += 8 * positions
        outputs = np.frombuffer(data, out_type, 4 * positions, at).reshape(-1, 4)
        at += 4 * positions * out_type.itemsize
        border = bytes(size)
        for (x, y), got in zip(xy, outputs):
            i, j = int(np.floor(x)), int(np.floor(y))
            fx, fy = F(x - F(i)), F(y - F(j))
            wx, wy = F(F(1) - fx), F(F(1) - fy)
            taps = []
            for di, dj in ((0, 0), (1, 0), (0, 1), (1, 1)):
                ci, cj = address(mode, i + di, width), address(mode, j + dj, height)
                if ci is None or cj is None:
                    taps.append(channels(layout, border))
                else:
                    start = cj * pitch + ci * size
                    taps.append(channels(layout, pixels[start:start + size]))
            expected = list(layout[3])
            for c in range(len(taps[0])):
                top = F(F(taps[0][c] * wx) + F(taps[1][c] * fx))
                bottom = F(F(taps[2][c] * wx) + F(taps[3][c] * fx))
                expected[c] = truncate(F(F(top * wy) + F(bottom * fy)), out_type)
            want = np.array(expected, dtype=out_type)
            if want.tobytes() != got.tobytes():
                print(f"layout {layout_index} mode {mode} at ({x!r}, {y!r}): want {want} got {got}")
                return 1
            checked += 1
    print(f"ok {checked}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
