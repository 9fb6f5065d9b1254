#!/usr/bin/env python3
"""Checks what `kvdemo ase FILE` printed (argument 1) against Open Asset
Import Library's reading of the same file: its OBJ export (argument 2) and
`assimp info` (argument 3). assimp turns ASE's z-up space to y-up, so a
point (x, y, z) of the file is its (x, z, -y). Compared: the vertex
positions (as sets, assimp joins equal ones), each face's A, B and C in
order, each face's texture vertices, the face normals (as sets) and the
counts. Prints "ase agrees" and exits 0, or names each difference and
exits 1."""

import re
import sys


def parse_ours(text):
    lists, current = {}, None
    for line in text.splitlines():
        m = re.match(r"(\w+) count=(\d+) state=(\d+)$", line)
        if m:
            current = lists.setdefault(m.group(1), {"count": int(m.group(2)), "state": int(m.group(3)), "rows": []})
            continue
        words = line.split()
        if current is not None and words:
            current["rows"].append(words)
    return lists


def parse_obj(text):
    v, vt, vn, f = [], [], [], []
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "v":
            v.append(tuple(float(x) for x in words[1:4]))
        elif words[0] == "vt":
            vt.append(tuple(float(x) for x in words[1:4]))
        elif words[0] == "vn":
            vn.append(tuple(float(x) for x in words[1:4]))
        elif words[0] == "f":
            f.append([tuple(int(i) - 1 if i else -1 for i in corner.split("/")) for corner in words[1:]])
    return v, vt, vn, f


def close(a, b):
    return all(abs(x - y) < 1e-4 for x, y in zip(a, b))


def y_up(p):
    return (p[0], p[2], -p[1])


def main():
    ours = parse_ours(open(sys.argv[1]).read())
    v, vt, vn, f = parse_obj(open(sys.argv[2]).read())
    info = open(sys.argv[3]).read()
    problems = []
    need = ["MESH_VERTEX_LIST", "MESH_FACE_LIST", "MESH_TVERTLIST", "MESH_TFACELIST", "MESH_NORMALS"]
    for name in need:
        if name not in ours or ours[name]["state"] != 3:
            problems.append(f"{name} missing or not closed")
    if problems:
        print("\n".join(problems))
        return 1
    vertices = [tuple(float(x) for x in r[2:5]) for r in ours["MESH_VERTEX_LIST"]["rows"]]
    faces = [tuple(int(x) for x in r[2:5]) for r in ours["MESH_FACE_LIST"]["rows"]]
    tverts = [tuple(float(x) for x in r[2:5]) for r in ours["MESH_TVERTLIST"]["rows"]]
    tfaces = [tuple(int(x) for x in r[2:5]) for r in ours["MESH_TFACELIST"]["rows"]]
    normals = [tuple(float(x) for x in r[2:5]) for r in ours["MESH_NORMALS"]["rows"]]

    if len(vertices) != len(v):
        problems.append(f"{len(vertices)} vertices, assimp {len(v)}")
    for p in vertices:
        if not any(close(y_up(p), q) for q in v):
            problems.append(f"vertex {p} not among assimp's")
    if len(faces) != len(f):
        problems.append(f"{len(faces)} faces, assimp {len(f)}")
    for k, (face, tface) in enumerate(zip(faces, tfaces)):
        if k >= len(f):
            break
        for corner, index, tindex in zip(f[k], face, tface):
            if not close(v[corner[0]], y_up(vertices[index])):
                problems.append(f"face {k}: vertex {index} is {v[corner[0]]} in assimp")
            if not close(vt[corner[1]], tverts[tindex]):
                problems.append(f"face {k}: texture vertex {tindex} is {vt[corner[1]]} in assimp")
    if len(tverts) != len(vt):
        problems.append(f"{len(tverts)} texture vertices, assimp {len(vt)}")
    distinct = []
    for n in normals:
        if not any(close(n, d) for d in distinct):
            distinct.append(n)
    if len(distinct) != len(vn) or any(not any(close(y_up(n), q) for q in vn) for n in distinct):
        problems.append(f"face normals {distinct} against assimp's {vn}")
    m = re.search(r"Faces:\s+(\d+)", info)
    if not m or int(m.group(1)) != len(faces):
        problems.append(f"assimp info counts {m.group(1) if m else 'no'} faces")
    m = re.search(r"Vertices:\s+(\d+)", info)
    if not m or int(m.group(1)) != 3 * len(faces):
        problems.append(f"assimp info counts {m.group(1) if m else 'no'} face vertices")
    for p in problems[:40]:
        print(p)
    if problems:
        return 1
    print(f"ase agrees ({len(vertices)} vertices, {len(faces)} faces, {len(tverts)} texture vertices, "
          f"{len(normals)} face normals)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
