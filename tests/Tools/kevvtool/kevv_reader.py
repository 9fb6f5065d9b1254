#!/usr/bin/env python3
"""A reader of KEVV stream files, written from the file format alone.

    kevv_reader.py FILE                  prints a JSON summary of the file
    kevv_reader.py FILE --extract N OUT  writes the stored TSegm part of the
                                         N-th state of the index to OUT (an
                                         LZMA part gets the .lzma header: its
                                         5 property bytes, then the decoded
                                         length as u64)
"""
import json
import struct
import sys

HEADER = struct.Struct("<4sIIIIIQ")
BLOCK = struct.Struct("<4sIQI")
TIMELINE = struct.Struct("<iiibBHi")
STATE = struct.Struct("<iiQ16s16si")
TSEGM_HEADER = struct.Struct("<BBhBBBBii")
GEOM_HEADER = struct.Struct("<hHHBBBBBBi")
POS = struct.Struct("<iiibBH")


def parse_state(raw):
    time_from, time_to, offset, tsegm, geom, geom_size = STATE.unpack(raw)
    rx, ry, count, bits, fmt, tflags, _, tstored, tsize = TSEGM_HEADER.unpack(tsegm)
    _, _, gelms, gelm_size, _, _, _, _, gflags, gstored = GEOM_HEADER.unpack(geom)
    return {"from": time_from, "to": time_to, "offset": offset,
            "tsegm_encoding": tflags & 15, "tsegm_stored": tstored, "tsegm_size": tsize,
            "geom_encoding": gflags & 15, "geom_stored": gstored, "geom_size": geom_size,
            "tsegms": count, "gelms": gelms, "resolution": [rx, ry]}


def stored(size, stored_size, encoding):
    return size if encoding == 0 else stored_size


def read(data):
    magic, _, _, timing, frame, placement, index_at = HEADER.unpack_from(data, 0)
    if magic != b"KEVV":
        raise ValueError("not a KEVV file")
    at = HEADER.size
    summary = {"timing": timing, "frame_us": frame, "placement": placement, "index_offset": index_at,
               "index_blocks": 0, "state_blocks": 0, "padding_blocks": 0,
               "timelines": [], "index_states": [], "block_states": [], "first_index_block": None}
    while at < len(data):
        magic, kind, length, count = BLOCK.unpack_from(data, at)
        if magic != b"BLCK":
            raise ValueError("bad block at %d" % at)
        block_at = at
        at += BLOCK.size
        if kind == 0:
            at += length
            summary["padding_blocks"] += 1
        elif kind == 1:
            if summary["first_index_block"] is None:
                summary["first_index_block"] = block_at
            summary["index_blocks"] += 1
            lines = []
            for _ in range(count):
                x, y, z, level, _, _, n = TIMELINE.unpack_from(data, at)
                at += TIMELINE.size
                lines.append((x, y, z, level, n))
            for x, y, z, level, n in lines:
                summary["timelines"].append([x, y, z, level, n])
                for _ in range(n):
                    summary["index_states"].append(parse_state(data[at:at + STATE.size]))
                    at += STATE.size
        elif kind == 2:
            summary["state_blocks"] += 1
            for _ in range(count):
                x, y, z, level, _, entity = POS.unpack_from(data, at)
                state = parse_state(data[at + 20:at + 72])
                state["record_at"] = at
                at += 72
                if state["offset"] != at:
                    raise ValueError("state data at %d, record says %d" % (at, state["offset"]))
                at += stored(state["tsegm_size"], state["tsegm_stored"], state["tsegm_encoding"])
                at += stored(state["geom_size"], state["geom_stored"], state["geom_encoding"])
                summary["block_states"].append(state)
        # other types: a bare header
    return summary


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    summary = read(data)
    if len(sys.argv) == 5 and sys.argv[2] == "--extract":
        state = summary["index_states"][int(sys.argv[3])]
        offset = state["offset"]
        size = stored(state["tsegm_size"], state["tsegm_stored"], state["tsegm_encoding"])
        part = data[offset:offset + size]
        if state["tsegm_encoding"] == 1:
            part = part[:5] + struct.pack("<Q", state["tsegm_size"]) + part[5:]
        with open(sys.argv[4], "wb") as f:
            f.write(part)
        return
    json.dump(summary, sys.stdout)


if __name__ == "__main__":
    main()
