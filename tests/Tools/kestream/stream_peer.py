#!/usr/bin/env python3
"""A peer of the message streams written from the wire format alone.

  stream_peer.py client PORT            talks to a server on PORT and PORT+1
  stream_peer.py server PORT KEY READY  serves PORT and PORT+1 with hash key
                                        KEY; writes READY once listening
  stream_peer.py seeds FOLDER           writes the messages it sends as files
  stream_peer.py voxel PORT SECONDS     streams camera infos to a voxel
                                        streaming server on PORT and checks
                                        every message it sends back
  stream_peer.py voxel-flood PORT       as voxel, and restores the server's
                                        compressed render data with zstd -d
  stream_peer.py voxel-seeds FOLDER     writes voxel streaming messages and
                                        zstd frames of levels 1 to 19
  stream_peer.py voxel-input PORT       sends a voxel streaming server the
                                        input of a client: interaction
                                        events, client commands, a bubble
                                        and entity transforms
  stream_peer.py voxel-render PORT [SEEDS]
                                        as voxel for 1.5 s, and decodes the
                                        render data the server sends: RA
                                        data, record batches, frame ends;
                                        with SEEDS the first message of each
                                        type is written there as a seed of
                                        the render data fuzz target (its
                                        type's index, u32 hint, payload)
  stream_peer.py voxel-record PORT OUT SECONDS X Y Z DETAIL
                                        a voxel client of a session server
                                        (its scene session on PORT + 1)
                                        whose camera looks down from (X, Y,
                                        Z) m until no state came for 1.5 s
                                        (SECONDS at most); writes the render
                                        data it got to OUT: per message u32
                                        plain type, u32 length, payload
  stream_peer.py voxel-crowd PORT OUT SECONDS HOSTILE
                                        HOSTILE such clients that roam a
                                        large terrain at the finest detail,
                                        look from far outside it, send NaN
                                        cameras and bubbles or bubbles of
                                        the finest detail, beside one that
                                        looks down on the origin from 30 m
                                        and is recorded to OUT; reports the
                                        distinct states all of them got

Header (96 bytes, little-endian): "kelvorax", u32 CRC stored most significant
byte first, u32 0, f64 queue time, f64 send time, six f64 -1.0, u64 index,
u32 type, u32 payload length. CRC: zlib.crc32 of the 8 key bytes
(little-endian) followed by the payload; all zero when the key is 0.
Prints "ok ..." and exits 0 when everything held.

Voxel streaming messages travel as stream messages of type 2: a 32-byte
header (u64 send time, u64 sender index, i16 type, u16 send-queue delay ms,
u32 flow word, u32 data size, u32 uncompressed size hint), the payload, zero
bytes to a multiple of 4 and a u32 check word: the XOR of all words before
it and 0x12345678. Flow word: bits 0-1 silence state, 2-8 silence percent,
9-22 lag deviation ms, 23-24 lag state, 25-31 lag percent. CAMERA_INFO (4)
carries a 152-byte camera record, INITIAL_SERVER_INFO (40, never compressed,
once to each new client) the server's u32 PBR and u32 RA grouping modes.

Client input: CLIENT_COMMANDS (7) is 72 bytes: u8 1, 7 zero bytes, four u64
key-mask words, eye (3 f32), ray direction (3 f32), ray length f32, 4 zero
bytes. INTERACTION_COMMANDS (5, compressed 6) is 12,304 bytes: i64 0, i32
event count n (0..128), 4 zero bytes, 128 event slots of 96 bytes: i64
client id, ray origin (3 f32), ray direction (3 f32), ray length f32, 8
bytes, i32 stroke id, u8 continues-stroke, 7 bytes, i16 previous tool, i16
tool, 4 bytes, f32 embedding, two f32 radii, 20 bytes. The bubble (8,
compressed 9) is 560 bytes. REND_ENTITY_TRANSF (32) records are 76 bytes: u32
server entity id, 16 f32 of the matrix (translation in the last row), i32
id, i32 kind.

Render data (each plain type but FRAME_COMPLETED may come as its compressed
twin, the next type, a zstd frame that restores to the hint): an RA record
is 24 bytes: i32 x, y, z, u8 level, a byte, u16 entity (0xffff none), i32
time from, i32 time to. FRAME_COMPLETED (25, hint 0) is the empty record
(-1, -1, -1, 255, 0, 0xffff, 0, 0). RA_ACTION_LIST (26) holds 32-byte
records: an RA record, i32 kind 9 to 14, 4 bytes. REND_SOURCE_INFO (28)
holds 32-byte records (bit 0 of byte 0: add), REND_ENTITY_INFO (30) 64-byte
ones (bit 0 of byte 0: add; server entity at 60), REND_ENTITY_DYNAMICS (36)
56-byte ones: u32 entity, 4 zero bytes, 48 bytes whose first u32 has bit 1
set only for the receiver's own entity. RA data (11, compressed 12): an RA
record with times 0 and 1, u16 child marks, 2 bytes, a 16-byte TSegm header
whose last u32 is T, T bytes, a 16-byte geometry header, u32 G, G bytes.
"""
import os
import random
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import uuid
import zlib

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Support"))
from wire import HANDSHAKE, HEADER, ACK, PING, STATUS, PONG, packed  # noqa: E402


def read_packed(data, at):
    length = data[at]
    at += 1
    if length == 255:
        (length,) = struct.unpack_from("<I", data, at)
        at += 4
    return data[at:at + length].decode(), at + length


def crc_bytes(key, payload):
    if key == 0:
        return b"\0\0\0\0"
    return struct.pack(">I", zlib.crc32(struct.pack("<Q", key) + payload))


class Peer:
    def __init__(self, sock, key=0):
        self.sock = sock
        self.key = key
        self.sent = 0
        self.received = 0
        self.buffer = b""

    def frame(self, kind, payload):
        header = HEADER.pack(b"kelvorax", crc_bytes(self.key, payload), b"\0" * 4, time.monotonic(),
                             time.monotonic(), struct.pack("<6d", *([-1.0] * 6)), self.sent, kind, len(payload))
        self.sent += 1
        return header + payload

    def send(self, kind, payload=b""):
        self.sock.sendall(self.frame(kind, payload))

    def read(self):
        while True:
            if len(self.buffer) >= 96:
                magic, crc, zero, _, _, _, index, kind, length = HEADER.unpack_from(self.buffer)
                assert magic == b"kelvorax", magic
                if len(self.buffer) >= 96 + length:
                    payload = self.buffer[96:96 + length]
                    self.buffer = self.buffer[96 + length:]
                    assert index == self.received, (index, self.received)
                    self.received += 1
                    assert zero == b"\0" * 4
                    assert crc == crc_bytes(self.key, payload), "CRC of message %d" % index
                    return kind, payload
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                return None, None
            self.buffer += chunk


def status_of(payload):
    state, code = struct.unpack_from("<BH", payload)
    text, _ = read_packed(payload, 3)
    return state, code, text


def client_handshake(name, session):
    return struct.pack("<II", 8, 0) + packed(name) + packed("python-ticket") + struct.pack("<HH", 1, 2) + session


def run_client(port):
    session = uuid.uuid4().bytes
    peers = []
    for offset, name in enumerate(("scene-stream", "voxel-stream")):
        peer = Peer(socket.create_connection(("127.0.0.1", port + offset)))
        peer.send(HANDSHAKE, client_handshake(name, session))
        kind, payload = peer.read()
        assert kind == HANDSHAKE, kind
        key, extension, mode0, mode1 = struct.unpack("<QHII", payload)
        assert (key, extension) == (0, 1), (key, extension)
        peer.send(ACK, b"python acknowledgment")
        kind, payload = peer.read()
        assert (kind, payload) == (ACK, b""), (kind, payload)
        peers.append(peer)
    scene = peers[0]
    scene.send(PING, struct.pack("<d", 1.25))
    kind, payload = scene.read()
    assert kind == PONG and struct.unpack("<d", payload)[0] == 1.25, (kind, payload)
    sizes = [0, 1, 95, 96, 97, 16383, 16384, 65537, 1 << 20]
    for peer in peers:
        for size in sizes:
            body = bytes((i * 7 + size) & 0xFF for i in range(size))
            peer.send(2, body)
            kind, payload = peer.read()
            assert (kind, payload) == (2, body), (kind, len(payload))
    # A second handshake is a protocol error: a status, then the end.
    scene.send(HANDSHAKE, client_handshake("scene-stream", session))
    kind, payload = scene.read()
    assert kind == STATUS, kind
    state, code, text = status_of(payload)
    assert (state, code, text) == (0, 9, "unexpected message type"), (state, code, text)
    assert scene.read() == (None, None)
    print("ok client %d echoes" % (len(sizes) * 2))


def serve_one(listener, key, results, index):
    sock, _ = listener.accept()
    # The client learns the key from our handshake; its own carries no CRC.
    peer = Peer(sock, 0)
    kind, payload = peer.read()
    assert kind == HANDSHAKE
    version, zero = struct.unpack_from("<II", payload)
    name, at = read_packed(payload, 8)
    ticket, at = read_packed(payload, at)
    os_code, cpu = struct.unpack_from("<HH", payload, at)
    session = payload[at + 4:at + 20]
    assert (version, zero, os_code, cpu, len(payload)) == (8, 0, 2, 2, at + 20)
    assert name == ("scene-stream", "voxel-stream")[index], name
    peer.send(HANDSHAKE, struct.pack("<QHII", key, 1, 3, 4))
    peer.key = key
    kind, payload = peer.read()
    assert kind == ACK, kind
    peer.send(ACK)
    echoes = 0
    while True:
        kind, payload = peer.read()
        if kind is None:
            break
        if kind == PING:
            peer.send(PONG, payload)
        elif kind == 2:
            peer.send(2, payload)
            echoes += 1
    results[index] = (session, ticket, echoes)


def run_server(port, key, ready):
    listeners = []
    for offset in range(2):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port + offset))
        listener.listen(4)
        listener.settimeout(60)
        listeners.append(listener)
    with open(ready, "w") as marker:
        marker.write("ready\n")
    results = [None, None]
    errors = []

    def guarded(i):
        try:
            serve_one(listeners[i], key, results, i)
        except BaseException as error:  # reported below
            errors.append(repr(error))

    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors, errors
    assert results[0][0] == results[1][0], "one session on both streams"
    print("ok server %d echoes, ticket %s" % (results[0][2] + results[1][2], results[0][1]))


def write_seeds(folder):
    """Messages as this peer sends them, for the fuzz corpora."""
    os.makedirs(folder, exist_ok=True)
    session = uuid.UUID(int=0x0123456789ABCDEF0011223344556677).bytes
    peer = Peer(None)
    client = [peer.frame(HANDSHAKE, client_handshake("scene-stream", session)), peer.frame(ACK, b"ack"),
              peer.frame(PING, struct.pack("<d", 2.0)), peer.frame(2, b"user message"),
              peer.frame(STATUS, struct.pack("<BH", 1, 11) + packed("server is full"))]
    server_peer = Peer(None, 0)
    server = [server_peer.frame(HANDSHAKE, struct.pack("<QHII", 0, 1, 3, 4)), server_peer.frame(ACK, b""),
              server_peer.frame(PONG, struct.pack("<d", 2.0)), server_peer.frame(2, b"echo")]
    files = {"client-stream": b"".join(client), "server-stream": b"".join(server),
             "client-handshake": client[0][96:], "server-handshake": server[0][96:],
             "status": client[4][96:]}
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    print("ok seeds %d" % len(files))


VOXEL_HEADER = struct.Struct("<QQhHIII")
CAMERA = struct.Struct("<B3x3f3f16f2f2i2f2f4xqqf4x")
CAMERA_INFO, RA_UNCOMPR_DATA, RA_COMPR_DATA, FRAME_COMPLETED = 4, 11, 12, 25
RA_ACTION_LIST, REND_SOURCE_INFO, REND_ENTITY_INFO, REND_ENTITY_DYNAMICS = 26, 28, 30, 36
RA_REC = struct.Struct("<iiiBBHii")
INTERACTION_COMMANDS, INTERACTION_COMMANDS_COMPR, CLIENT_COMMANDS = 5, 6, 7
PLAYER_LOD_PRIORITY_BUBBLE, REND_ENTITY_TRANSF, INITIAL_SERVER_INFO = 8, 32, 40
EVENT = struct.Struct("<q3f3ff8xiB7xhh4xfff20x")
EVENTS_HEAD = struct.Struct("<qi4x")
COMMANDS = struct.Struct("<B7x4Q3f3ff4x")
TRANSF = struct.Struct("<I16fii")


def flow_word(freq_state, freq_pct, lag_ms, lag_state, lag_pct):
    return freq_state | freq_pct << 2 | lag_ms << 9 | lag_state << 23 | lag_pct << 25


def voxel_message(send_time, index, kind, payload, hint=None, word=0xC8000190):
    hint = len(payload) if hint is None else hint
    body = VOXEL_HEADER.pack(send_time, index, kind, 0, word, len(payload), hint) + payload
    body += b"\0" * (-len(body) % 4)
    check = 0x12345678
    for (value,) in struct.iter_unpack("<I", body):
        check ^= value
    return body + struct.pack("<I", check)


def camera_payload(send_time, detail=400.0, fov=(1.0471976, 0.7853982)):
    identity = [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0, 16384.0, 0, 1.0]
    return CAMERA.pack(1, 0.0, 16384.0, 0.0, 0.0, 0.0, 0.0, *identity, *fov, 800, 600, 1.0, 1.0, 81.92, 8192000.0,
                       send_time, -1, detail)


def check_voxel_message(data):
    """The header, padding, check word and flow word of one message."""
    assert len(data) >= 36, len(data)
    send_time, index, kind, delay, word, size, hint = VOXEL_HEADER.unpack_from(data)
    assert len(data) == ((size + 3) & ~3) + 36, (len(data), size)
    assert -1 <= kind <= 41, kind
    assert 0 <= delay <= 10000, delay
    assert all(b == 0 for b in data[32 + size:len(data) - 4]), "padding is zero"
    check = 0x12345678
    for (value,) in struct.iter_unpack("<I", data[:-4]):
        check ^= value
    assert struct.unpack_from("<I", data, len(data) - 4)[0] == check, "check word"
    assert (word >> 2) & 0x7F <= 100 and (word >> 25) & 0x7F <= 100, hex(word)
    if kind == CAMERA_INFO:
        assert size == hint == 152, (size, hint)
        fields = CAMERA.unpack_from(data, 32)
        assert fields[0] == 1 and fields[-2] == -1, fields
    if kind == INITIAL_SERVER_INFO:
        assert size == hint == 8, (size, hint)
    return index, kind, data[32:32 + size], hint


def voxel_connect(port):
    peer = Peer(socket.create_connection(("127.0.0.1", port)))
    peer.send(HANDSHAKE, client_handshake("voxel-stream", uuid.uuid4().bytes))
    kind, _ = peer.read()
    assert kind == HANDSHAKE, kind
    peer.send(ACK, b"")
    kind, payload = peer.read()
    assert (kind, payload) == (ACK, b""), (kind, payload)
    return peer


def run_voxel(port, seconds, flood):
    peer = voxel_connect(port)
    peer.sock.settimeout(0.005)
    start = time.monotonic()
    index = 0
    received = {}
    last_index = -1
    restored = 0
    while time.monotonic() - start < seconds:
        now_us = int((time.monotonic() - start) * 1e6)
        peer.send(2, voxel_message(now_us, index, CAMERA_INFO, camera_payload(now_us),
                                   word=flow_word(1, 100, 0, 1, 100)))
        index += 1
        deadline = time.monotonic() + 0.01
        while time.monotonic() < deadline:
            try:
                kind, payload = peer.read()
            except socket.timeout:
                continue
            assert kind == 2, kind
            msg_index, msg_kind, body, hint = check_voxel_message(payload)
            assert msg_index > last_index, (msg_index, last_index)
            last_index = msg_index
            received[msg_kind] = received.get(msg_kind, 0) + 1
            if msg_kind == RA_COMPR_DATA and restored < 5:
                restored += 1
                out = subprocess.run(["zstd", "-d", "-c"], input=body, capture_output=True, check=True).stdout
                assert len(out) == hint == 40000, (len(out), hint)
    assert received.get(CAMERA_INFO, 0) > 0, received
    assert received.get(INITIAL_SERVER_INFO, 0) == 1, received
    if flood:
        assert received.get(RA_COMPR_DATA, 0) + received.get(RA_UNCOMPR_DATA, 0) > 0, received
        assert FRAME_COMPLETED not in received, received
        assert restored > 0, received
        print("ok voxel flood %d compressed payloads restored, %d camera infos sent" % (restored, index))
    else:
        print("ok voxel %d camera infos sent, %d checked back" % (index, sum(received.values())))


def restore(kind, body, hint):
    """The plain type and payload of a render data message."""
    if kind != RA_COMPR_DATA and (kind <= RA_ACTION_LIST or kind % 2 == 0):
        return kind, body
    out = subprocess.run(["zstd", "-d", "-c"], input=body, capture_output=True, check=True).stdout
    assert len(out) == hint, (kind, len(out), hint)
    return kind - 1, out


# The render data fuzz target's message types, in its order.
FUZZ_RENDER_TYPES = (11, 12, 13, 14, 15, 17, 20, 21, 24, 26, 27, 28, 29, 30, 31, 32, 35, 36, 39)


def write_render_seed(folder, kind, plain, body, data, hint):
    """The message as it came when the target takes its type, else restored."""
    if kind in FUZZ_RENDER_TYPES:
        seed = bytes([FUZZ_RENDER_TYPES.index(kind)]) + struct.pack("<I", hint) + body
    else:
        seed = bytes([FUZZ_RENDER_TYPES.index(plain)]) + struct.pack("<I", 0) + data
    path = os.path.join(folder, "peer-type-%d" % kind)
    if not os.path.exists(path):
        with open(path, "wb") as out:
            out.write(seed)


def run_voxel_render(port, seeds=None):
    if seeds:
        os.makedirs(seeds, exist_ok=True)
    peer = voxel_connect(port)
    peer.sock.settimeout(0.005)
    start = time.monotonic()
    index = 0
    records = {}
    states = 0
    frames = 0
    own = None
    while time.monotonic() - start < 1.5:
        now_us = int((time.monotonic() - start) * 1e6)
        peer.send(2, voxel_message(now_us, index, CAMERA_INFO, camera_payload(now_us),
                                   word=flow_word(1, 100, 0, 1, 100)))
        index += 1
        deadline = time.monotonic() + 0.01
        while time.monotonic() < deadline:
            try:
                kind, payload = peer.read()
            except socket.timeout:
                continue
            _, msg_kind, body, hint = check_voxel_message(payload)
            if msg_kind in (CAMERA_INFO, INITIAL_SERVER_INFO):
                continue
            plain, data = restore(msg_kind, body, hint)
            if seeds and plain in FUZZ_RENDER_TYPES:
                write_render_seed(seeds, msg_kind, plain, body, data, hint)
            if plain == FRAME_COMPLETED:
                assert hint == 0 and data == RA_REC.pack(-1, -1, -1, 255, 0, 0xFFFF, 0, 0), (hint, data)
                frames += 1
            elif plain == RA_UNCOMPR_DATA:
                x, y, z, level, _, entity, t0, t1 = RA_REC.unpack_from(data)
                assert (t0, t1, entity) == (0, 1, 7), (t0, t1, entity)
                marks = struct.unpack_from("<H", data, 24)[0]
                t = struct.unpack_from("<I", data, 40)[0]
                g = struct.unpack_from("<I", data, 60 + t)[0]
                assert len(data) == 64 + t + g and marks == 5, (len(data), t, g, marks)
                assert data[44] == x, (data[44], x)
                states += 1
            else:
                size = {RA_ACTION_LIST: 32, REND_SOURCE_INFO: 32, REND_ENTITY_INFO: 64, REND_ENTITY_TRANSF: 76,
                        REND_ENTITY_DYNAMICS: 56}[plain]
                assert len(data) % size == 0 and len(data) > 0, (plain, len(data))
                for at in range(0, len(data), size):
                    if plain == RA_ACTION_LIST:
                        assert 9 <= struct.unpack_from("<i", data, at + 24)[0] <= 14
                    if plain in (REND_SOURCE_INFO, REND_ENTITY_INFO):
                        assert data[at] & 1 == 1, data[at]
                    if plain == REND_ENTITY_DYNAMICS:
                        entity, zero, bits = struct.unpack_from("<III", data, at)
                        assert zero == 0, zero
                        if bits & 2:
                            assert own in (None, entity) and entity != 7, (own, entity)
                            own = entity
                records[plain] = records.get(plain, 0) + len(data) // size
    assert frames > 0 and states > 0 and own is not None, (frames, states, own)
    assert set(records) == {RA_ACTION_LIST, REND_SOURCE_INFO, REND_ENTITY_INFO, REND_ENTITY_TRANSF,
                            REND_ENTITY_DYNAMICS}, records
    print("ok voxel render %d frames, %d states, own entity %d, records %s" %
          (frames, states, own, " ".join("%d:%d" % kv for kv in sorted(records.items()))))


def event(client, stroke, tool, continues, radius):
    return EVENT.pack(client, 0.0, 0.0, 8192.0, 0.0, 0.0, -1.0, 2457600.0, stroke, continues, 0, tool, 0.5,
                      radius, 2.0 * radius)


def events_payload(events):
    body = EVENTS_HEAD.pack(0, len(events)) + b"".join(events)
    return body + b"\0" * (12304 - len(body))


def run_voxel_input(port):
    """Two event messages in one write (100 plain, 29 compressed: one too
    many), a continued stroke and its next segment, keys 3 and 200, a bubble,
    and transforms of the own entity 100 and the foreign entity 101."""
    peer = voxel_connect(port)
    time.sleep(0.3)  # the server makes the client's record in its next frame
    index = 0

    def message(kind, payload, hint=None):
        nonlocal index
        index += 1
        return peer.frame(2, voxel_message(index * 1000, index - 1, kind, payload, hint))

    first = events_payload([event(999, i, 1, 0, float(i)) for i in range(100)])
    second = events_payload([event(0, i, 1, 0, float(i)) for i in range(100, 129)])
    packed_second = subprocess.run(["zstd", "-q", "-c", "-3"], input=second, capture_output=True, check=True).stdout
    peer.sock.sendall(message(INTERACTION_COMMANDS, first) +
                      message(INTERACTION_COMMANDS_COMPR, packed_second, len(second)))
    time.sleep(0.1)
    stroke = events_payload([event(0, 500, 2, 1, 1.0), event(0, 500, 2, 0, 2.0)])
    keys = [1 << 3, 0, 0, 1 << (200 - 192)]
    commands = COMMANDS.pack(1, *keys, 0.0, 8192.0, 0.0, 0.0, 0.0, -1.0, 2457600.0)
    own = [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 1.0, 2.0, 3.0, 1.0]
    transforms = TRANSF.pack(100, *own, 100, 1) + TRANSF.pack(101, *own, 101, 1)
    peer.sock.sendall(message(INTERACTION_COMMANDS, stroke) + message(CLIENT_COMMANDS, commands) +
                      message(PLAYER_LOD_PRIORITY_BUBBLE, bytes(560)) + message(REND_ENTITY_TRANSF, transforms))
    time.sleep(0.3)
    print("ok voxel input %d messages sent" % index)


def write_voxel_seeds(folder):
    """Voxel streaming messages and zstd frames, for tests and fuzz corpora."""
    os.makedirs(folder, exist_ok=True)
    files = {
        "camera-info": voxel_message(1000, 0, CAMERA_INFO, camera_payload(1000)),
        "camera-out-of-range": voxel_message(2000, 1, CAMERA_INFO, camera_payload(2000, 1e9, (0.0, 3.2))),
        "frame-completed": voxel_message(3000, 2, FRAME_COMPLETED, b""),
        "render-data": voxel_message(4000, 3, RA_UNCOMPR_DATA, bytes(range(200))),
    }
    plain = bytes((i // 16 * 7 + i % 5) & 0xFF for i in range(20000))
    with tempfile.TemporaryDirectory() as temp:
        source = os.path.join(temp, "payload")
        with open(source, "wb") as out:
            out.write(plain)
        for level in range(1, 20):
            frame = subprocess.run(["zstd", "-q", "-c", "-%d" % level, source], capture_output=True,
                                   check=True).stdout
            files["zstd-level-%02d" % level] = frame
    files["zstd-plain"] = plain
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    print("ok voxel seeds %d" % len(files))


SCENE_VERSION, VOXEL_VERSION = 79, 35
METRE = 8192.0
BUBBLE_SHAPE = struct.Struct("<17f")


def session_handshake(version, name, session):
    return struct.pack("<II", version, 0) + packed(name) + packed("") + struct.pack("<HH", 1, 2) + session


def keyed_connect(port, version, name, session, ack):
    """A stream whose CRC key comes from the server's handshake."""
    peer = Peer(socket.create_connection(("127.0.0.1", port)))
    peer.send(HANDSHAKE, session_handshake(version, name, session))
    kind, payload = peer.read()
    assert kind == HANDSHAKE, kind
    peer.key = struct.unpack_from("<Q", payload)[0]
    peer.send(ACK, ack)
    kind, _ = peer.read()
    assert kind == ACK, kind
    return peer


class SessionPeer:
    """A voxel client of a session server: a scene session on PORT + 1
    (never read: the voxel stream only needs it to exist) and the voxel
    stream on PORT bound to it. Everything the voxel stream brings is kept
    as (kind, payload, hint) in arrival order."""

    def __init__(self, port):
        session = uuid.uuid4().bytes
        self.scene = keyed_connect(port + 1, SCENE_VERSION, "scene-stream", session, b"\0")
        self.voxel = keyed_connect(port, VOXEL_VERSION, "voxel-stream", session, b"")
        self.voxel.sock.setblocking(False)
        self.index = 0
        self.received = []
        self.closed = False

    def send(self, kind, payload, now_us):
        message = voxel_message(now_us, self.index, kind, payload, word=flow_word(1, 100, 0, 1, 100))
        self.index += 1
        try:
            self.voxel.sock.setblocking(True)
            self.voxel.sock.sendall(self.voxel.frame(2, message))
            self.voxel.sock.setblocking(False)
        except OSError:
            self.closed = True

    def drain(self):
        """Reads what has arrived without waiting."""
        while not self.closed:
            try:
                chunk = self.voxel.sock.recv(1 << 20)
            except (BlockingIOError, InterruptedError):
                break
            except OSError:
                self.closed = True
                break
            if not chunk:
                self.closed = True
                break
            self.voxel.buffer += chunk
        while len(self.voxel.buffer) >= 96:
            length = HEADER.unpack_from(self.voxel.buffer)[-1]
            if len(self.voxel.buffer) < 96 + length:
                break
            # Peer.read takes whole messages from its buffer alone.
            kind, payload = self.voxel.read()
            if kind == 2:
                _, msg_kind, body, hint = check_voxel_message(payload)
                self.received.append((msg_kind, body, hint))

    def close(self):
        for peer in (self.voxel, self.scene):
            peer.sock.close()


def look_down(now_us, x, y, z, detail=400.0, fov=(1.5707964, 1.2)):
    """A camera at (x, y, z) metres looking straight down: rows x, -z and
    y (the view looks along minus its third axis)."""
    pose = [1.0, 0, 0, 0, 0, 0, -1.0, 0, 0, 1.0, 0, 0, x * METRE, y * METRE, z * METRE, 1.0]
    return CAMERA.pack(1, x * METRE, y * METRE, z * METRE, 0.0, 0.0, 0.0, *pose, *fov, 800, 600, 1.0, 1.0, 81.92,
                       8192000.0, now_us, -1, detail)


def bubble(now_us, shapes):
    """A player bubble of (centre metres, radius metres, detail metres)."""
    body = b""
    for (x, y, z), radius, detail in shapes:
        body += BUBBLE_SHAPE.pack(x * METRE, y * METRE, z * METRE, 1.0, 0.0, 0.0, 0.0, radius * METRE, 0.0, 0.0, 0.0,
                                  0.0, 0.0, 0.0, 0.0, detail * METRE, 0.0)
    body += bytes(68 * (8 - len(shapes)))
    return struct.pack("<Qi", now_us, len(shapes)) + body + bytes(4)


def restore_all(received, ra_only=False):
    """The plain type and payload of every render data message (or of the
    RA data alone), in order; the compressed RA data of all of them
    restored by one zstd run."""
    packed_ra = [(body, hint) for kind, body, hint in received if kind == RA_COMPR_DATA]
    restored = []
    if packed_ra:
        out = subprocess.run(["zstd", "-d", "-c"], input=b"".join(body for body, _ in packed_ra),
                             capture_output=True, check=True).stdout
        at = 0
        for _, hint in packed_ra:
            restored.append(out[at:at + hint])
            at += hint
        assert at == len(out), (at, len(out))
    result = []
    for kind, body, hint in received:
        if kind in (CAMERA_INFO, INITIAL_SERVER_INFO) or (ra_only and kind not in (RA_UNCOMPR_DATA, RA_COMPR_DATA)):
            continue
        if kind == RA_COMPR_DATA:
            result.append((RA_UNCOMPR_DATA, restored.pop(0)))
        else:
            result.append(restore(kind, body, hint))
    return result


def write_record(path, messages):
    """u32 plain type, u32 length and the payload of each message."""
    with open(path, "wb") as out:
        for kind, data in messages:
            out.write(struct.pack("<II", kind, len(data)) + data)


def run_voxel_record(port, path, seconds, x, y, z, detail):
    """Sends a camera looking down from (x, y, z) m and records every render
    data message that comes back, for at most SECONDS: once states came,
    until none came for 1.5 s (the view is whole)."""
    peer = SessionPeer(port)
    start = time.monotonic()
    last_state = None
    while time.monotonic() - start < seconds and (last_state is None or time.monotonic() - last_state < 1.5):
        now_us = int((time.monotonic() - start) * 1e6)
        peer.send(CAMERA_INFO, look_down(now_us, x, y, z, detail), now_us)
        deadline = time.monotonic() + 0.03
        while time.monotonic() < deadline:
            count = len(peer.received)
            peer.drain()
            if any(kind in (RA_UNCOMPR_DATA, RA_COMPR_DATA) for kind, _, _ in peer.received[count:]):
                last_state = time.monotonic()
            time.sleep(0.002)
    peer.drain()
    peer.close()
    messages = restore_all(peer.received)
    write_record(path, messages)
    states = sum(kind == RA_UNCOMPR_DATA for kind, _ in messages)
    frames = sum(kind == FRAME_COMPLETED for kind, _ in messages)
    print("ok voxel record %d states, %d frames" % (states, frames))


def hostile_payloads(kind, now_us, rng):
    """What a hostile peer of this kind sends with each camera."""
    nan = float("nan")
    roam = (rng.uniform(-2000, 2000), rng.uniform(2, 200), rng.uniform(-2000, 2000))
    if kind == 0:  # a new place over the terrain every time, finest detail
        return [(CAMERA_INFO, look_down(now_us, *roam, detail=10000.0))]
    if kind == 1:  # far outside the terrain and the position range
        far = rng.choice((-1, 1)) * rng.uniform(5000, 60000)
        return [(CAMERA_INFO, look_down(now_us, far, 10.0, -far, detail=10000.0))]
    if kind == 2:  # a detail far beyond its range
        return [(CAMERA_INFO, look_down(now_us, *roam, detail=1e9))]
    if kind == 3:  # every number NaN
        return [(CAMERA_INFO, CAMERA.pack(1, *([nan] * 22), nan, nan, 800, 600, nan, nan, nan, nan, now_us, -1,
                                          nan))]
    if kind == 4:  # a NaN bubble
        return [(CAMERA_INFO, look_down(now_us, *roam)),
                (PLAYER_LOD_PRIORITY_BUBBLE, struct.pack("<f", nan) * 140)]
    if kind == 5:  # bubbles of finest detail over new places
        shapes = [((rng.uniform(-2000, 2000), 0.0, rng.uniform(-2000, 2000)), 200.0, 1.0) for _ in range(8)]
        return [(CAMERA_INFO, look_down(now_us, *roam)), (PLAYER_LOD_PRIORITY_BUBBLE, bubble(now_us, shapes))]
    # bubbles far outside the terrain
    return [(CAMERA_INFO, look_down(now_us, *roam)),
            (PLAYER_LOD_PRIORITY_BUBBLE, bubble(now_us, [((40000.0, 0.0, -40000.0), 5000.0, 1.0)] * 8))]


def state_key(data):
    return RA_REC.unpack_from(data)[:4]


def run_voxel_crowd(port, path, seconds, hostile):
    """HOSTILE peers (cameras roaming a large terrain at finest detail, far
    outside it, NaN cameras and bubbles, bubbles of finest detail) beside a
    well-behaved peer looking down on the origin from 30 m, whose messages
    are recorded. Reports the distinct states all of them received, the
    well-behaved peer's frames and when its last one came."""
    rng = random.Random(105)
    recorder = SessionPeer(port)
    peers = [SessionPeer(port) for _ in range(hostile)]
    start = time.monotonic()
    last_frame = 0.0
    while time.monotonic() - start < seconds:
        now_us = int((time.monotonic() - start) * 1e6)
        recorder.send(CAMERA_INFO, look_down(now_us, 0.0, 30.0, 0.0), now_us)
        for i, peer in enumerate(peers):
            for kind, payload in hostile_payloads(i % 7, now_us, rng):
                peer.send(kind, payload, now_us)
        deadline = time.monotonic() + 0.05
        while time.monotonic() < deadline:
            count = len(recorder.received)
            for peer in [recorder] + peers:
                peer.drain()
            if any(kind == FRAME_COMPLETED for kind, _, _ in recorder.received[count:]):
                last_frame = time.monotonic() - start
            time.sleep(0.002)
    elapsed = time.monotonic() - start
    for peer in [recorder] + peers:
        peer.drain()
        peer.close()
    mine = restore_all(recorder.received)
    write_record(path, mine)
    keys = {state_key(data) for kind, data in mine if kind == RA_UNCOMPR_DATA}
    for peer in peers:
        keys |= {state_key(data) for _, data in restore_all(peer.received, ra_only=True)}
    frames = sum(kind == FRAME_COMPLETED for kind, _ in mine)
    states = sum(kind == RA_UNCOMPR_DATA for kind, _ in mine)
    print("ok voxel crowd %d peers, %d distinct states, %d frames, %d states, last frame %.2f s of %.2f s" %
          (hostile + 1, len(keys), frames, states, elapsed - last_frame, elapsed))


def main():
    mode = sys.argv[1]
    if mode == "client":
        run_client(int(sys.argv[2]))
    elif mode == "server":
        run_server(int(sys.argv[2]), int(sys.argv[3], 0), sys.argv[4])
    elif mode == "voxel":
        run_voxel(int(sys.argv[2]), float(sys.argv[3]), False)
    elif mode == "voxel-flood":
        run_voxel(int(sys.argv[2]), 2.0, True)
    elif mode == "voxel-input":
        run_voxel_input(int(sys.argv[2]))
    elif mode == "voxel-render":
        run_voxel_render(int(sys.argv[2]), sys.argv[3] if len(sys.argv) > 3 else None)
    elif mode == "voxel-record":
        run_voxel_record(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), *(float(v) for v in sys.argv[5:9]))
    elif mode == "voxel-crowd":
        run_voxel_crowd(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), int(sys.argv[5]))
    elif mode == "voxel-seeds":
        write_voxel_seeds(sys.argv[2])
    else:
        write_seeds(sys.argv[2])


if __name__ == "__main__":
    main()
