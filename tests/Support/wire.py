"""The scene stream's wire form as the Python test peers write it: the
message header, the message kinds of the handshake and keep-alive, the UI
and sync message tags, the packed-string and blob encodings, and a window
RPC with the argument payloads every receiver must drop."""

import struct

HEADER = struct.Struct("<8s4s4sdd48sQII")
HANDSHAKE, ACK, PING, STATUS, PONG = 3, 4, 5, 6, 7
UI_TAG, SYNC_TAG = 0x5B5B5B00, 0x5B5B5B01


def packed(text):
    """A length byte (255: a u32 length follows) and the UTF-8 bytes."""
    data = text.encode() if isinstance(text, str) else text
    if len(data) < 255:
        return bytes([len(data)]) + data
    return b"\xff" + struct.pack("<I", len(data)) + data


def blob(data):
    """A u32 length and the bytes."""
    return struct.pack("<I", len(data)) + data


CUI_RPC = 20


def ui_rpc_call(window, function, payload):
    """A window RPC chunk: the window's guid, the function and its arguments."""
    return struct.pack("<H", CUI_RPC) + window + packed(function) + blob(payload)


def nested_tables(depth):
    """One argument: tables each holding the next under key 1."""
    opening = struct.pack("<HHH", 133, 1, 0) + b"\x01\x01"
    return b"\x01" + opening * depth + struct.pack("<HHH", 133, 0, 0) + b"\x00" * (depth + 1)


# RPC argument payloads a receiver must drop, with the reason it logs.
HOSTILE_RPC_PAYLOADS = [
    ("a count of 2^32-1", b"\xff\xff\xff\xff\xff", "XFile: File data load failed."),
    ("10,000 nested tables", nested_tables(10000), "CUI RPC: tables nested deeper than 64"),
    ("key tag 7", b"\x01" + struct.pack("<HHH", 133, 0, 0) + b"\x07", "CUI RPC: unknown table key type: 7"),
    ("an unknown reference", b"\x01" + struct.pack("<H", 134) + packed(".a.b"), "CUI RPC: unknown table reference"),
    ("type id 301", b"\x01" + struct.pack("<H", 301), "Unsupported CUI RPC type: "),
    ("type id 1300", b"\x01" + struct.pack("<H", 1300), "Unsupported CUI RPC type: Invalid"),
]
