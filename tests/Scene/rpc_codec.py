#!/usr/bin/python3
"""Reads and writes script RPC argument bytes and script variable containers
from their byte tables alone (struct, little-endian), as a peer would.

Usage: rpc_codec.py DIR
Decodes DIR/args.bin, many.bin, few.bin (argument bytes) and vars.bin (a
VarTable record), prints what they hold, and writes DIR/py-args.bin and
DIR/py-vars.bin for the program to load."""

import struct
import sys


class Ref:
    def __init__(self, path):
        self.path = path

    def __repr__(self):
        return "<ref %r>" % self.path


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("short read")
        values = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += size
        return values[0] if len(values) == 1 else values

    def packed(self):
        n = self.take("B")
        if n == 255:
            n = self.take("I")
        text = self.data[self.pos:self.pos + n]
        if len(text) != n:
            raise ValueError("short read")
        self.pos += n
        return text.decode()

    def strings(self):
        return [self.packed() for _ in range(self.take("I"))]

    def count(self):
        n = self.take("B")
        return (self.take("I"), True) if n == 255 else (n, False)

    def value(self, path, tables):
        kind = self.take("H")
        if kind == 1:
            return self.take("f")
        if kind == 2:
            return self.take("d")
        if kind == 6:
            return self.take("q")
        if kind == 11:
            return self.take("B") != 0
        if kind == 12:
            return self.packed()
        if kind == 109:
            return self.take("fff")
        if kind == 135:
            return None
        if kind == 134:
            target = self.packed()
            if target not in tables:
                raise ValueError("unknown path " + target)
            return Ref(target)
        if kind == 133:
            self.take("HH")
            table = {}
            tables[path] = table
            while True:
                key_kind = self.take("B")
                if key_kind == 0:
                    return table
                if key_kind == 1:
                    key = self.take("B")
                elif key_kind == 2:
                    key = self.take("q")
                elif key_kind == 3:
                    key = self.packed()
                else:
                    raise ValueError("key kind %d" % key_kind)
                table[key] = self.value(path + "." + str(key), tables)
        if kind == 618:
            assert self.take("HH") == (618, 1)
            values = {self.packed(): self.value("", {}) for _ in range(self.take("I"))}
            removed = {self.packed(): self.value("", {}) for _ in range(self.take("I"))}
            return ("VarTable", values, removed, self.strings())
        if kind == 619:
            assert self.take("HH") == (619, 1)
            template = self.value("", {})
            return ("VarList", template, [self.value("", {}) for _ in range(self.take("I"))])
        if kind == 620:
            assert self.take("HH") == (620, 1)
            selected = self.packed()
            return ("VarEnum", selected, self.strings())
        raise ValueError("type %d" % kind)

    def arguments(self):
        n, wide = self.count()
        return [self.value("", {}) for _ in range(n)], wide


def show(value):
    if isinstance(value, dict):
        keys = sorted(value, key=lambda k: (isinstance(k, str), k))
        return "{" + ", ".join("%r: %s" % (k, show(value[k])) for k in keys) + "}"
    if isinstance(value, list):
        return "[" + ", ".join(show(v) for v in value) + "]"
    return repr(value)


class Writer:
    def __init__(self):
        self.out = bytearray()

    def put(self, fmt, *values):
        self.out += struct.pack("<" + fmt, *values)

    def packed(self, text):
        raw = text.encode()
        if len(raw) < 255:
            self.put("B", len(raw))
        else:
            self.put("BI", 255, len(raw))
        self.out += raw

    def table(self, entries):
        ints = sum(1 for k, _ in entries if isinstance(k, int))
        self.put("HHH", 133, ints, len(entries) - ints)
        for key, write in entries:
            if isinstance(key, int) and 0 <= key <= 255:
                self.put("BB", 1, key)
            elif isinstance(key, int):
                self.put("Bq", 2, key)
            else:
                self.put("B", 3)
                self.packed(key)
            write()
        self.put("B", 0)


def main():
    folder = sys.argv[1]
    read = lambda name: open(folder + "/" + name, "rb").read()
    args, _ = Reader(read("args.bin")).arguments()
    print("args: " + show(args))
    many, wide = Reader(read("many.bin")).arguments()
    assert many == list(range(1, 256)) and wide
    print("many: %d values, 255-byte count form" % len(many))
    few, wide = Reader(read("few.bin")).arguments()
    assert few == list(range(1, 255)) and not wide
    print("few: %d values" % len(few))
    vars_reader = Reader(read("vars.bin"))
    vars_reader.pos = 0
    data = read("vars.bin")
    table = Reader(struct.pack("<H", 618) + data).value("", {})
    print("vars: " + show(list(table)))

    w = Writer()
    w.put("B", 3)
    w.put("Hq", 6, 42)
    w.put("H", 12)
    w.packed("py")
    ref = lambda: (w.put("H", 134), w.packed(""))
    w.table([
        (1, lambda: w.put("Hf", 1, 0.25)),
        (1000, lambda: w.put("HB", 11, 1)),
        ("name", lambda: (w.put("H", 12), w.packed("n"))),
        ("self", ref),
        ("inner", lambda: w.table([("up", ref)])),
    ])
    open(folder + "/py-args.bin", "wb").write(w.out)

    v = Writer()
    v.put("HHI", 618, 1, 2)
    v.packed("list")
    v.put("HHH", 619, 619, 1)
    v.put("Hq", 6, 0)
    v.put("I", 2)
    v.put("HqHq", 6, 1, 6, 2)
    v.packed("speed")
    v.put("Hq", 6, 9)
    v.put("I", 0)
    v.put("I", 2)
    v.packed("speed")
    v.packed("list")
    open(folder + "/py-vars.bin", "wb").write(v.out)


if __name__ == "__main__":
    main()
