"""The scene stream's wire form as the Python test peers write it: the
message header, the message kinds of the handshake and keep-alive, the UI
and sync message tags, and the packed-string and blob encodings."""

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
