#!/usr/bin/env python3
"""Peers that the server must not trust, driven against the server program.

  hostile_peers.py run SERVER WORKDIR   runs itself again in a private network
                                        namespace (tests/Support/private-
                                        network), where 192.0.2.10 is an
                                        address of the loopback interface,
                                        starts SERVER there and checks; prints
                                        "N passed, N failed"

- A peer connecting from 192.0.2.10 looks like another machine: its Hello
  grants View (0), its Lua run (chunk 7) is refused and its script upload is
  not written, while a peer from 127.0.0.1 gets Edit (1) and its run answers.
- 200 connections that never send a handshake: a fresh client is still
  served within 3 s, and every silent one is closed, with a Status, within
  11 s of its connect (the server's handshake time-out is 10 s).
- A handshake whose stream name holds CR LF and ESC is refused with a Status
  and the log shows the name escaped.
- A peer that sends PingRequests and never reads, on the voxel stream and on
  the scene stream: once the answers queued for it pass the cap of queued
  output (128 MiB), the server logs it and ends it; reading again, it finds
  the Status behind the answers it was sent, then the end; a scene client
  is served throughout, and within 5 s of the end the server's resident
  memory is back within 10 % (and 32 MiB) of what it was before the flood.

Wire and session messages as in server_probe.py beside this file.
"""
import os
import selectors
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import uuid

sys.dont_write_bytecode = True  # no cache files in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "Support"))
sys.path.insert(0, HERE)
from checks import Checks  # noqa: E402
from ports import free_port_pair  # noqa: E402
from server_probe import (CLIENT_HELLO, VERSION, Peer, Reader, Server, parse_ui, run_lua, script_upload,  # noqa: E402
                          write_demo_corvane)
from wire import ACK, HANDSHAKE, HEADER, PING, PONG, STATUS, UI_TAG, packed  # noqa: E402

REMOTE = "192.0.2.10"
SILENT = 200
MARKER = "hostile-peers-ran"


def status_text(payload):
    r = Reader(payload)
    r.u8()
    code = r.u16()
    return code, r.packed()


def wait_results(peer, seconds):
    """The Lua run results (chunk 8) of the first UI message that starts
    with them, as (request id, lines)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        got = peer.session(max(0.1, deadline - time.monotonic()))
        if got is None:
            return []
        tag, _, body = got
        if tag == UI_TAG and body[8:10] == struct.pack("<H", 8):
            return [(run["request"], run["results"] + run["errors"] + run["prints"])
                    for kind, runs in parse_ui(body, lenient=True) if kind == 8 for run in runs]
    return []


def hello_permission(peer):
    first = peer.session(20.0)
    if first is None:
        return None
    chunks = parse_ui(first[2])
    return chunks[0][1]["permission"] if chunks and chunks[0][0] == 0 else None


class SilentCrowd:
    """Connections that never speak; a thread notes when each is closed."""

    def __init__(self, port, count):
        self.closed = {}
        self.statuses = {}
        self.opened = {}
        self.selector = selectors.DefaultSelector()
        self.buffers = {}
        for i in range(count):
            sock = socket.create_connection(("127.0.0.1", port), timeout=10)
            sock.setblocking(False)
            self.opened[i] = time.monotonic()
            self.buffers[i] = b""
            self.selector.register(sock, selectors.EVENT_READ, i)
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        deadline = time.monotonic() + 20.0
        while len(self.closed) < len(self.opened) and time.monotonic() < deadline:
            for key, _ in self.selector.select(0.2):
                i, sock = key.data, key.fileobj
                try:
                    chunk = sock.recv(1 << 16)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    chunk = b""
                if chunk:
                    self.buffers[i] += chunk
                    continue
                self.closed[i] = time.monotonic()
                data = self.buffers[i]
                if len(data) >= 96:
                    kind, length = HEADER.unpack_from(data)[7:9]
                    if kind == STATUS:
                        self.statuses[i] = status_text(data[96:96 + length])
                self.selector.unregister(sock)
                sock.close()

    def finish(self):
        self.thread.join(25.0)


def check_remote_and_local(port, server, checks):
    script = os.path.join(server.work, "Corvane", "Scripts", "demo.lua")
    with open(script) as f:
        original = f.read()
    remote = Peer(port + 1, host=REMOTE)
    checks.check("remote peer: Hello permission 0 (View)", hello_permission(remote) == 0)
    remote.ui(run_lua("print('%s remote')" % MARKER, 71))
    remote.ui(script_upload([("Scripts/demo.lua", "print('overwritten')")]))
    checks.check("remote peer: its run is refused", server.wait_log("Lua run refused: its permission is View", 10))
    checks.check("remote peer: its script is not written",
                 server.wait_log("1 script file(s) not written: its permission is View", 10))
    checks.check("remote peer: no run answer", wait_results(remote, 2.0) == [])

    local = Peer(port + 1)
    checks.check("loopback peer: Hello permission 1 (Edit)", hello_permission(local) == 1)
    local.ui(CLIENT_HELLO)
    local.ui(run_lua("print('%s local')" % MARKER, 72))
    results = wait_results(local, 20.0)
    checks.check("loopback peer: its run answers", any(r == 72 for r, _ in results), results)
    log = server.log()
    checks.check("the remote run never ran", "%s remote" % MARKER not in log)
    with open(script) as f:
        checks.check("Scripts/demo.lua kept", f.read() == original)
    remote.close()
    local.close()


def check_stream_name(port, server, checks):
    name = "scene-stream\r\n[error] forged line\x1b[31m"
    sock = socket.create_connection(("127.0.0.1", port + 1), timeout=10)
    payload = struct.pack("<II", VERSION, 0) + packed(name) + packed("") + struct.pack("<HH", 1, 2) + \
        uuid.uuid4().bytes
    sock.sendall(HEADER.pack(b"kelvorax", b"\0" * 4, b"\0" * 4, 0.0, 0.0, struct.pack("<6d", *([-1.0] * 6)), 0,
                             HANDSHAKE, len(payload)) + payload)
    data = b""
    while True:
        try:
            chunk = sock.recv(1 << 16)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
    sock.close()
    kind = HEADER.unpack_from(data)[7] if len(data) >= 96 else None
    checks.check("wrong stream name: a Status", kind == STATUS, data[:200])
    escaped = "scene-stream\\r\\n[error] forged line\\x1b[31m"
    if kind == STATUS:
        code, text = status_text(data[96:])
        checks.check("wrong stream name: code 7 naming both",
                     (code, text) == (7, "Stream name mismatch: client('%s') vs server('scene-stream')" % escaped),
                     (code, text))
    checks.check("wrong stream name: the log shows it escaped",
                 server.wait_log("handshake with client: '%s'" % escaped, 10))
    log = server.log()
    checks.check("no forged line in the log", "\n[error] forged line" not in log and "forged line\x1b" not in log)


CAP_TEXT = "client does not read: its queued output passed the limit of 134217728 bytes"


def frame(index, kind, payload=b""):
    return HEADER.pack(b"kelvorax", b"\0" * 4, b"\0" * 4, 0.0, 0.0, struct.pack("<6d", *([-1.0] * 6)), index, kind,
                       len(payload)) + payload


def read_frames(sock, seconds):
    """Every (kind, payload) the peer reads until the stream ends (None as the
    last kind) or the time is up."""
    deadline = time.monotonic() + seconds
    data, frames, at = b"", [], 0
    sock.settimeout(1.0)
    while time.monotonic() < deadline:
        try:
            chunk = sock.recv(1 << 20)
        except socket.timeout:
            continue
        except OSError:
            chunk = b""
        if not chunk:
            frames.append((None, b""))
            break
        data += chunk
        while len(data) - at >= 96:
            kind, length = HEADER.unpack_from(data, at)[7:9]
            if len(data) - at < 96 + length:
                break
            frames.append((kind, data[at + 96:at + 96 + length]))
            at += 96 + length
        data, at = data[at:], 0
    return frames


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def check_ping_flood(port, server, checks):
    def fresh_client_served():
        fresh = Peer(port + 1)
        served = hello_permission(fresh) is not None
        fresh.close()
        return served

    # The voxel stream's streaming version is its own.
    for name, stream_port, version in (("voxel-stream", port, 35), ("scene-stream", port + 1, VERSION)):
        before = server.log().count("does not read: its queued output passed the limit of 134217728 bytes")
        rss_before = resident_kib(server.proc.pid)
        sock = socket.create_connection(("127.0.0.1", stream_port), timeout=30)
        sock.sendall(frame(0, HANDSHAKE, struct.pack("<II", version, 0) + packed(name) + packed("") +
                           struct.pack("<HH", 1, 2) + uuid.uuid4().bytes))
        # Its handshake answer waits unread with everything else.
        sock.sendall(frame(1, ACK, b"\x00"))
        batch, index, ended, during = 5000, 2, False, True
        for round in range(240):  # 125 MB of pings at most
            sock.sendall(b"".join(frame(i, PING, bytes(8)) for i in range(index, index + batch)))
            index += batch
            if server.log().count("does not read: its queued output passed the limit") > before:
                ended = True
                break
            if round == 4:
                during = fresh_client_served()
        # It reads again at once: the status waits 5 s for it.
        frames = read_frames(sock, 20.0)
        sock.close()
        checks.check("ping flood on %s: the server ends the peer and logs it" % name, ended, index)
        kinds = [kind for kind, _ in frames]
        status = [status_text(payload) for kind, payload in frames if kind == STATUS]
        checks.check("ping flood on %s: answers, then the Status, then the end" % name,
                     len(frames) >= 3 and kinds[-1] is None and kinds[-2] == STATUS and PONG in kinds and
                     status == [(12, CAP_TEXT)], (len(frames), kinds[-3:], status))
        checks.check("ping flood on %s: a fresh scene client is served during and after it" % name,
                     during and fresh_client_served())
        bound = max(rss_before * 1.1, rss_before + 32 * 1024)
        deadline = time.monotonic() + 5.0
        rss_after = resident_kib(server.proc.pid)
        while rss_after > bound and time.monotonic() < deadline:
            time.sleep(0.1)
            rss_after = resident_kib(server.proc.pid)
        checks.check("ping flood on %s: the server's memory returns" % name, rss_after <= bound,
                     "%d KiB before, %d KiB after" % (rss_before, rss_after))


def inside(binary, work):
    checks = Checks()
    subprocess.run(["ip", "addr", "add", REMOTE + "/32", "dev", "lo"], check=True)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    demo = os.path.join(work, "demo-src")
    write_demo_corvane(demo)
    port = free_port_pair()
    server = Server(binary, os.path.join(work, "server"), demo, port)
    try:
        checks.check("server started", server.wait_log("Server::CheckLoadScene - Done"), server.log()[-2000:])
        checks.check("start-up warning names both layouts",
                     "No connection ticket check is configured: clients on this machine (loopback addresses) get "
                     "the 'Edit' UI layout, clients from any other address get 'View'" in server.log())

        crowd = SilentCrowd(port + 1, SILENT)
        start = time.monotonic()
        fresh = Peer(port + 1)
        served = hello_permission(fresh) is not None
        # Well inside the 10 s handshake time-out the silent ones would make it
        # wait, with room for a loaded machine.
        checks.check("a fresh client is served within 3 s of %d silent ones" % SILENT,
                     served and time.monotonic() - start < 3.0, time.monotonic() - start)
        fresh.close()

        # The rest runs while the silent ones wait for their time-out.
        check_remote_and_local(port, server, checks)
        check_stream_name(port, server, checks)

        crowd.finish()
        late = [i for i in crowd.opened if i not in crowd.closed or crowd.closed[i] - crowd.opened[i] > 11.0]
        checks.check("every silent connection closed within 11 s", not late, late[:10])
        quiet = [i for i in crowd.opened if i not in crowd.statuses]
        checks.check("each with a Status", not quiet, quiet[:10])
        timed_out = [t for t in crowd.statuses.values() if t == (12, "handshake not completed within 10 s")]
        checks.check("the last ones by the handshake time-out", len(timed_out) >= 1, set(crowd.statuses.values()))
        check_ping_flood(port, server, checks)
    finally:
        code = server.stop()
    checks.check("server exits 0", code == 0, code)
    print("hostile peers: %d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "run":
        # Inside a private network already, the wrapper runs the command as it is.
        command = [os.path.join(HERE, "..", "..", "Support", "private-network"), sys.executable, os.path.abspath(__file__), "inside",
                                               os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])]
        sys.exit(subprocess.run(command).returncode)
    if len(sys.argv) == 4 and sys.argv[1] == "inside":
        sys.exit(inside(sys.argv[2], sys.argv[3]))
    print(__doc__)
    sys.exit(2)
