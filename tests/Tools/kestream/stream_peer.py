#!/usr/bin/env python3
"""A peer of the message streams written from the wire format alone.

  stream_peer.py client PORT            talks to a server on PORT and PORT+1
  stream_peer.py server PORT KEY READY  serves PORT and PORT+1 with hash key
                                        KEY; writes READY once listening
  stream_peer.py seeds FOLDER           writes the messages it sends as files

Header (96 bytes, little-endian): "kelvorax", u32 CRC stored most significant
byte first, u32 0, f64 queue time, f64 send time, six f64 -1.0, u64 index,
u32 type, u32 payload length. CRC: zlib.crc32 of the 8 key bytes
(little-endian) followed by the payload; all zero when the key is 0.
Prints "ok ..." and exits 0 when everything held.
"""
import os
import socket
import struct
import sys
import threading
import time
import uuid
import zlib

HEADER = struct.Struct("<8s4s4sdd48sQII")
HANDSHAKE, ACK, PING, STATUS, PONG = 3, 4, 5, 6, 7


def packed(text):
    data = text.encode()
    if len(data) < 255:
        return bytes([len(data)]) + data
    return b"\xff" + struct.pack("<I", len(data)) + data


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
    assert (version, zero, os_code, cpu, len(payload)) == (8, 0, 1, 2, at + 20)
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


def main():
    mode = sys.argv[1]
    if mode == "client":
        run_client(int(sys.argv[2]))
    elif mode == "server":
        run_server(int(sys.argv[2]), int(sys.argv[3], 0), sys.argv[4])
    else:
        write_seeds(sys.argv[2])


if __name__ == "__main__":
    main()
