#!/usr/bin/env python3
"""Model files for the imported-model tests, written with json and struct
alone, and a reader of their bounds.

  model_fixtures.py write DIR   writes the fixtures below into DIR
  model_fixtures.py bounds FILE prints the union of the POSITION accessors'
                                min and max of a GLB as the objects log it:
                                "AABB3D[ [x, y, z], [x, y, z] ], center=[x, y, z]"

Fixtures:
  bee.glb       two meshes: "full" (positions, normals, tangents, two-component
                texture coordinates and colours) with material 0 (albedo,
                normal and occlusion PNGs of 2x2), and "bare" (positions only)
                with material 1 (an albedo PNG of 4x2)
  trex.glb      one mesh of 65,537 vertices, no textures
  v65536.glb    one mesh of 65,536 vertices
  uv1.glb       one mesh whose texture coordinates have one component
  raw.glb       bee.glb's "bare" mesh whose albedo is an embedded texture of
                raw texels: none such exists in glTF, so it names an image
                whose data is no encoded image at all
  sponza.obj    two meshes with their own materials in sponza.mtl, each with
                a PNG albedo (red.png, blue.png)
"""

import json
import struct
import sys
import zlib


def png(width, height, rgba):
    """An RGBA PNG of one colour."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    row = b"\x00" + bytes(rgba) * width
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(row * height)) +
            chunk(b"IEND", b""))


class Glb:
    def __init__(self):
        self.bin = bytearray()
        self.doc = {"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": []}], "nodes": [],
                    "meshes": [], "accessors": [], "bufferViews": [], "buffers": []}

    def view(self, data):
        while len(self.bin) % 4:
            self.bin.append(0)
        self.doc["bufferViews"].append({"buffer": 0, "byteOffset": len(self.bin), "byteLength": len(data)})
        self.bin += data
        return len(self.doc["bufferViews"]) - 1

    def floats(self, values, kind, bounds=False):
        size = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4}[kind]
        flat = [c for v in values for c in (v if size > 1 else (v,))]
        accessor = {"bufferView": self.view(struct.pack("<%df" % len(flat), *flat)), "componentType": 5126,
                    "count": len(values), "type": kind}
        if bounds:
            accessor["min"] = [min(v[i] for v in values) for i in range(size)]
            accessor["max"] = [max(v[i] for v in values) for i in range(size)]
        self.doc["accessors"].append(accessor)
        return len(self.doc["accessors"]) - 1

    def indices(self, values):
        self.doc["accessors"].append({"bufferView": self.view(struct.pack("<%dI" % len(values), *values)),
                                      "componentType": 5125, "count": len(values), "type": "SCALAR"})
        return len(self.doc["accessors"]) - 1

    def image(self, data, mime="image/png"):
        self.doc.setdefault("images", []).append({"bufferView": self.view(data), "mimeType": mime})
        self.doc.setdefault("textures", []).append({"source": len(self.doc["images"]) - 1})
        return len(self.doc["textures"]) - 1

    def material(self, albedo=None, normal=None, occlusion=None):
        m = {"pbrMetallicRoughness": {}}
        if albedo is not None:
            m["pbrMetallicRoughness"]["baseColorTexture"] = {"index": albedo}
        if normal is not None:
            m["normalTexture"] = {"index": normal}
        if occlusion is not None:
            m["occlusionTexture"] = {"index": occlusion}
        self.doc.setdefault("materials", []).append(m)
        return len(self.doc["materials"]) - 1

    def mesh(self, name, positions, triangles, material=None, **attributes):
        prim = {"attributes": {"POSITION": self.floats(positions, "VEC3", bounds=True)},
                "indices": self.indices([i for t in triangles for i in t])}
        kinds = {"NORMAL": "VEC3", "TANGENT": "VEC4", "COLOR_0": "VEC4"}
        for key, values in attributes.items():
            kind = kinds.get(key) or ("VEC2" if isinstance(values[0], tuple) else "SCALAR")
            prim["attributes"][key] = self.floats(values, kind)
        if material is not None:
            prim["material"] = material
        self.doc["meshes"].append({"name": name, "primitives": [prim]})
        self.doc["nodes"].append({"mesh": len(self.doc["meshes"]) - 1})
        self.doc["scenes"][0]["nodes"].append(len(self.doc["nodes"]) - 1)

    def save(self, path):
        while len(self.bin) % 4:
            self.bin.append(0)
        self.doc["buffers"] = [{"byteLength": len(self.bin)}]
        text = json.dumps(self.doc).encode()
        text += b" " * (-len(text) % 4)
        total = 12 + 8 + len(text) + 8 + len(self.bin)
        with open(path, "wb") as out:
            out.write(struct.pack("<III", 0x46546C67, 2, total))
            out.write(struct.pack("<II", len(text), 0x4E4F534A) + text)
            out.write(struct.pack("<II", len(self.bin), 0x004E4942) + bytes(self.bin))


def quad(x0, y0, z):
    return [(x0, y0, z), (x0 + 1.0, y0, z), (x0 + 1.0, y0 + 2.0, z), (x0, y0 + 2.0, z)]


def bee(path):
    glb = Glb()
    full = glb.material(glb.image(png(2, 2, (255, 0, 0, 255))), glb.image(png(2, 2, (128, 128, 255, 255))),
                        glb.image(png(2, 2, (255, 255, 255, 255))))
    bare = glb.material(glb.image(png(4, 2, (0, 255, 0, 255))))
    glb.mesh("full", quad(-1.5, 0.25, 3.0), [(0, 1, 2), (0, 2, 3)], full,
             NORMAL=[(0.0, 0.0, 1.0)] * 4, TANGENT=[(1.0, 0.0, 0.0, 1.0)] * 4,
             TEXCOORD_0=[(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)],
             COLOR_0=[(1.0, 0.5, 0.0, 1.0)] * 4)
    glb.mesh("bare", [(2.0, -4.125, -1.0), (7.75, -4.0, -1.0), (2.0, 0.0, 0.5)], [(0, 1, 2)], bare)
    glb.save(path)


def strip(path, count):
    """One mesh of `count` vertices along a zig-zag, every vertex in some
    triangle."""
    glb = Glb()
    positions = [(float(i // 2) * 0.001, float(i % 2), -float(i % 3)) for i in range(count)]
    triangles = [(i, i + 1, i + 2) for i in range(0, count - 2)]
    glb.mesh("strip", positions, triangles, glb.material())
    glb.save(path)


def uv1(path):
    glb = Glb()
    glb.mesh("uv1", [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)], [(0, 1, 2)], glb.material(),
             TEXCOORD_0=[0.0, 0.5, 1.0])
    glb.save(path)


def raw(path):
    glb = Glb()
    glb.mesh("bare", [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)], [(0, 1, 2)],
             glb.material(glb.image(b"\x01\x02\x03\x04" * 4, "image/png")))
    glb.save(path)


def sponza(folder):
    with open(folder + "/sponza.mtl", "w") as out:
        out.write("newmtl red\nKd 1 1 1\nmap_Kd red.png\nnewmtl blue\nKd 1 1 1\nmap_Kd blue.png\n")
    with open(folder + "/red.png", "wb") as out:
        out.write(png(4, 4, (255, 0, 0, 255)))
    with open(folder + "/blue.png", "wb") as out:
        out.write(png(4, 4, (0, 0, 255, 255)))
    with open(folder + "/sponza.obj", "w") as out:
        # Two quads facing +z side by side in z = -10, left red, right blue.
        out.write("mtllib sponza.mtl\n")
        for x0 in (-4.0, 0.5):
            for dx, dy in ((0, -2), (3.5, -2), (3.5, 2), (0, 2)):
                out.write("v %g %g -10\n" % (x0 + dx, dy))
        out.write("vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n")
        out.write("o left\nusemtl red\nf 1/1/1 2/2/1 3/3/1 4/4/1\n")
        out.write("o right\nusemtl blue\nf 5/1/1 6/2/1 7/3/1 8/4/1\n")


def bounds(path):
    with open(path, "rb") as source:
        data = source.read()
    length, = struct.unpack_from("<I", data, 12)
    doc = json.loads(data[20:20 + length])
    lo = [float("inf")] * 3
    hi = [float("-inf")] * 3
    for mesh in doc["meshes"]:
        for prim in mesh["primitives"]:
            accessor = doc["accessors"][prim["attributes"]["POSITION"]]
            lo = [min(a, b) for a, b in zip(lo, accessor["min"])]
            hi = [max(a, b) for a, b in zip(hi, accessor["max"])]
    vec = lambda v: "[" + ", ".join("%g" % c for c in v) + "]"
    centre = [(a + b) / 2 for a, b in zip(lo, hi)]
    print("AABB3D[ %s, %s ], center=%s" % (vec(lo), vec(hi), vec(centre)))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        folder = sys.argv[2]
        bee(folder + "/bee.glb")
        strip(folder + "/trex.glb", 65537)
        strip(folder + "/v65536.glb", 65536)
        uv1(folder + "/uv1.glb")
        raw(folder + "/raw.glb")
        sponza(folder)
    elif len(sys.argv) == 3 and sys.argv[1] == "bounds":
        bounds(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
