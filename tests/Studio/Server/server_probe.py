#!/usr/bin/env python3
"""A client of the server session written from the wire format alone.

  server_probe.py run SERVER WORKDIR [DEMO]
                                        starts SERVER on the demo Corvane (its
                                        own small one without DEMO), an empty
                                        and a corrupt one, joins, sends the
                                        hostile table while a second probe is
                                        served, checks the log, the start-up
                                        backup and the platform heartbeat of
                                        a persist Corvane; prints "N passed,
                                        N failed"
  server_probe.py seeds FOLDER          writes the client messages it sends,
                                        one file each, for the fuzz target

Stream messages (96-byte header, handshake, acknowledgment) as in
tests/Tools/kestream/stream_peer.py, version 79 on "scene-stream", which
listens on --server-port + 1.

Session message: u32 tag (0x5B5B5B00 UI, 0x5B5B5B01 sync), u32 message id
(one sequence per direction, from 0), then for UI chunks (u16 kind and its
payload), for sync a u32 Lua-state counter and records (u16 type; an RPC is
type 5: Guid, packed name, u8 has-arguments, u32-length argument bytes).
Server to client Hello (0): u64 client id, u16 permission, Guid Corvane id,
packed frame id, u32 count, per asset Guid and u64 size. LuaScripts (2): u32
counter, u32 count, when not 0 u8 compressed and a u32-length bundle (a zstd
frame when compressed) of per file: asset meta (u16 914, u16 1, packed file,
packed name, Guid, u16 type), packed relative path, packed text.
RunLuaResults (8): u32 count, per run packed code, u64 request id, u64
client id, then the results, errors and prints, each a u32 count of packed
strings. The client's own Hello is chunk 0 with a u32 count of wanted
assets; its Lua run (7) is packed code and a u64 request id; its script
upload (2) a u32 count of packed path and packed text.
"""
import os
import shutil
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
from checks import Checks  # noqa: E402
from ports import free_port_pair  # noqa: E402
from wire import ACK, HANDSHAKE, HEADER, PING, PONG, STATUS, SYNC_TAG, UI_TAG, blob, packed  # noqa: E402


VERSION = 79

# Fixed ids of the demo fixture: the script component on Scripts/demo.lua.
DEMO_SCRIPT_ID = "5c1a0e2f00000000000000000000a001"


class Reader:
    def __init__(self, data, at=0):
        self.data, self.at = data, at

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("short read")
        part = self.data[self.at:self.at + n]
        self.at += n
        return part

    def u8(self): return self.take(1)[0]
    def u16(self): return struct.unpack("<H", self.take(2))[0]
    def u32(self): return struct.unpack("<I", self.take(4))[0]
    def u64(self): return struct.unpack("<Q", self.take(8))[0]
    def guid(self): return self.take(16)

    def packed(self):
        n = self.u8()
        if n == 255:
            n = self.u32()
        return self.take(n).decode(errors="replace")

    def blob(self): return self.take(self.u32())
    def strings(self): return [self.packed() for _ in range(self.u32())]
    def end(self): return self.at >= len(self.data)


class Peer:
    """One connection to the scene stream."""

    def __init__(self, port, ticket="", ack=b"\x00", host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=30)
        self.sent = 0
        self.received = 0
        self.buffer = b""
        self.next_id = 0
        payload = struct.pack("<II", VERSION, 0) + packed("scene-stream") + packed(ticket) + \
            struct.pack("<HH", 1, 2) + uuid.uuid4().bytes
        self.send(HANDSHAKE, payload)
        kind, _ = self.read()
        assert kind == HANDSHAKE, kind
        self.send(ACK, ack)
        kind, _ = self.read()
        assert kind == ACK, kind

    def send(self, kind, payload=b""):
        header = HEADER.pack(b"kelvorax", b"\0" * 4, b"\0" * 4, time.monotonic(), time.monotonic(),
                             struct.pack("<6d", *([-1.0] * 6)), self.sent, kind, len(payload))
        self.sent += 1
        self.sock.sendall(header + payload)

    def read(self, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None, None
            self.sock.settimeout(left)
            if len(self.buffer) >= 96:
                _, _, _, _, _, _, index, kind, length = HEADER.unpack_from(self.buffer)
                if len(self.buffer) >= 96 + length:
                    payload = self.buffer[96:96 + length]
                    self.buffer = self.buffer[96 + length:]
                    self.received += 1
                    if kind == PING:
                        self.send(PONG, payload)
                        continue
                    return kind, payload
            try:
                chunk = self.sock.recv(1 << 16)
            except socket.timeout:
                return None, None
            if not chunk:
                return None, None
            self.buffer += chunk

    def session(self, timeout=30.0):
        """The next session message: (tag, id, body)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            kind, payload = self.read(max(0.1, deadline - time.monotonic()))
            if kind is None:
                return None
            if kind == 2 and len(payload) >= 8:
                tag, mid = struct.unpack_from("<II", payload)
                return tag, mid, payload
        return None

    def ui(self, chunks, mid=None):
        self.raw(struct.pack("<II", UI_TAG, self.take_id(mid)) + chunks)

    def sync(self, counter, records, mid=None):
        self.raw(struct.pack("<III", SYNC_TAG, self.take_id(mid), counter) + records)

    def take_id(self, mid):
        if mid is None:
            mid = self.next_id
        self.next_id = mid + 1
        return mid

    def raw(self, payload):
        self.send(2, payload)

    def close(self):
        self.sock.close()


def rpc_record(component, name, args=None):
    record = struct.pack("<H", 5) + component + packed(name)
    if args is None:
        return record + b"\x00"
    return record + b"\x01" + blob(args)


def int_arg(value):
    # One argument: an int64 (KEType 6).
    return bytes([1]) + struct.pack("<Hq", 6, value)


# The client's Hello that wants no assets.
CLIENT_HELLO = struct.pack("<HI", 0, 0)


def run_lua(code, request):
    """A Lua run chunk: the code and the request id its answer carries."""
    return struct.pack("<H", 7) + packed(code) + struct.pack("<Q", request)


def script_upload(files):
    """A script upload chunk of (relative path, text) pairs."""
    return struct.pack("<HI", 2, len(files)) + b"".join(packed(p) + packed(t) for p, t in files)


def parse_ui(body, lenient=False):
    """The chunks of a UI message as (kind, fields). A chunk the probe does
    not parse raises, or when lenient ends what is read."""
    r = Reader(body, 8)
    chunks = []
    while not r.end():
        kind = r.u16()
        if kind == 0:
            cid, perm = r.u64(), r.u16()
            corvane, frame = r.guid(), r.packed()
            assets = [(r.guid(), r.u64()) for _ in range(r.u32())]
            chunks.append((0, dict(client=cid, permission=perm, corvane=corvane, frame=frame, assets=assets)))
        elif kind == 2:
            counter, count = r.u32(), r.u32()
            fields = dict(counter=counter, count=count, compressed=None, bundle=b"")
            if count:
                fields["compressed"] = r.u8()
                fields["bundle"] = r.blob()
            chunks.append((2, fields))
        elif kind in (5,):
            chunks.append((kind, r.u16()))
        elif kind in (6, 11, 22):
            chunks.append((kind, None))
        elif kind == 8:
            runs = []
            for _ in range(r.u32()):
                code, request, client = r.packed(), r.u64(), r.u64()
                results, errors, prints = r.strings(), r.strings(), r.strings()
                runs.append(dict(code=code, request=request, client=client, results=results, errors=errors,
                                 prints=prints))
            chunks.append((8, runs))
        elif kind == 24:
            chunks.append((24, r.blob()))
        elif lenient:
            break
        else:
            raise ValueError("chunk %d not parsed by the probe" % kind)
    return chunks


def restore_bundle(fields):
    """The file list of a LuaScripts bundle, restored by the zstd CLI."""
    data = fields["bundle"]
    if fields["compressed"] == 1:
        data = subprocess.run(["zstd", "-d", "-c", "-q"], input=data, stdout=subprocess.PIPE,
                              check=True).stdout
    r = Reader(data)
    files = []
    while not r.end():
        assert r.u16() == 914 and r.u16() == 1
        r.packed(), r.packed(), r.guid(), r.u16()
        path = r.packed()
        text = r.packed()
        files.append((path, text))
    return files


def parse_sync(body):
    r = Reader(body, 8)
    counter = r.u32()
    records = []
    while not r.end():
        kind = r.u16()
        if kind == 0:
            component = r.guid()
            script = r.packed()
            path = [(r.guid(), r.packed()) for _ in range(r.u32())]
            r.blob()
            records.append((0, component, script))
        elif kind == 6:
            r.u64()
            records.append((6, None, None))
        elif kind == 5:
            component = r.guid()
            name = r.packed()
            if r.u8():
                r.blob()
            records.append((5, component, name))
        else:
            records.append((kind, None, None))
            break
    return counter, records


def write_demo_corvane(folder):
    """A Corvane whose scene holds one synced script on Scripts/demo.lua."""
    os.makedirs(os.path.join(folder, "Scripts"), exist_ok=True)
    os.makedirs(os.path.join(folder, "Scenes"), exist_ok=True)
    with open(os.path.join(folder, "Scripts", "demo.lua"), "w") as f:
        f.write("local demo = {}\n"
                "function demo:Start() print('demo: server start') end\n"
                "function demo:Ping(n) print('demo: ping ' .. n) end\n"
                "return demo\n")
    with open(os.path.join(folder, "Scenes", "InitScene.keScene"), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<kelvora><Scene><Objects>'
                '<Name>Root</Name><Active>true</Active><Save>true</Save><Components/>'
                '<ChildObjects><v><Name>Demo</Name><Active>true</Active><Save>true</Save>'
                '<Components><v type="Script"><active>true</active><Name>demo</Name><Priority>0</Priority>'
                '<File>Scripts/demo.lua</File></v></Components><ChildObjects/></v></ChildObjects>'
                '</Objects></Scene></kelvora>\n')


class Server:
    def __init__(self, binary, root, corvane, port, extra=(), standalone=False, environment=None):
        # A standalone server keeps its Corvane in the user data folder.
        work = root
        if standalone:
            work = os.path.join(root, "xdg", "Kelvora", "Kelvora Studio", "UserData", "Corvane-Server")
        self.work = work
        self.port = port
        os.makedirs(os.path.join(root, "empty"), exist_ok=True)
        os.makedirs(work, exist_ok=True)
        if corvane:
            shutil.copytree(corvane, os.path.join(work, "Corvane"), dirs_exist_ok=True)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(root, "xdg"), ASAN_OPTIONS="detect_leaks=0")
        env.update(environment or {})
        self.out = open(os.path.join(root, "server.out"), "w")
        self.proc = subprocess.Popen([binary, "--windowless", "1", "--force-stdout-logsink", "1",
                                      "--use-persist-folder", work,
                                      "--server-port", str(port), "--common-assets-path",
                                      os.path.join(root, "empty")] + list(extra),
                                     cwd=root, env=env, stdout=self.out, stderr=subprocess.STDOUT)

    def log(self):
        # The console sink writes every line at once; the log file flushes
        # only on errors.
        with open(self.out.name, errors="replace") as f:
            return f.read()

    def wait_log(self, needle, timeout=60.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if needle in self.log():
                return True
            if self.proc.poll() is not None:
                return needle in self.log()
            time.sleep(0.05)
        return False

    def stop(self, timeout=30.0):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()


def in_order(text, needles):
    at = 0
    for needle in needles:
        found = text.find(needle, at)
        if found < 0:
            return needle
        at = found + len(needle)
    return None


def join(port, checks):
    """The first client: Hello, LuaScripts, the script announcement, Ping."""
    peer = Peer(port + 1)
    first = peer.session()
    checks.check("message 0 arrives", first is not None)
    if first is None:
        return peer, None
    tag, mid, body = first
    checks.check("message 0 is a UI message with id 0", (tag, mid) == (UI_TAG, 0), (hex(tag), mid))
    chunks = parse_ui(body)
    checks.check("Hello first", chunks and chunks[0][0] == 0, chunks[:1])
    if chunks and chunks[0][0] == 0:
        checks.check("Hello permission 1", chunks[0][1]["permission"] == 1, chunks[0][1])
    scripts = [fields for kind, fields in chunks if kind == 2]
    checks.check("one LuaScripts chunk", len(scripts) == 1)
    component = None
    if scripts:
        fields = scripts[0]
        checks.check("LuaScripts counter 3", fields["counter"] == 3, fields["counter"])
        checks.check("LuaScripts compressed", fields["compressed"] == 1, fields["compressed"])
        files = restore_bundle(fields) if fields["count"] else []
        checks.check("zstd restores Scripts/demo.lua", "Scripts/demo.lua" in [p for p, _ in files], files)
    second = peer.session(5.0)
    if second is None:
        print("note: no sync message after the first (no join announcement in this build)")
    elif second[0] == SYNC_TAG:
        counter, records = parse_sync(second[2])
        checks.check("message 1 is the sync message", second[1] == 1, second[1])
        adds = [r for r in records if r[0] == 0 and r[2] == "Scripts/demo.lua"]
        checks.check("message 1 adds the script", len(adds) == 1, records)
        if adds:
            component = adds[0][1]
    # The client's own first messages: its Hello (no assets wanted), then RPC
    # Ping with the current counter and with an old one.
    peer.ui(CLIENT_HELLO)
    target = component or bytes.fromhex(DEMO_SCRIPT_ID)
    peer.sync(3, rpc_record(target, "Ping", int_arg(42)))
    peer.sync(2, rpc_record(target, "Ping", int_arg(7)))
    return peer, component


def hostile(port, checks, server):
    """The hostile table, each case on its own connection or message."""
    cases = []
    peer = Peer(port + 1)
    peer.session()
    # 5, 6 and 7 bytes: phantom messages, dropped on receipt.
    for size in (5, 6, 7):
        peer.raw(struct.pack("<I", UI_TAG) + b"\x01" * (size - 4))
    # Identical lines within 5 s are collapsed by the logger.
    cases.append(("phantom message from client", 1))
    # A chunk cut short: a Hello that promises a Guid and ends.
    peer.ui(struct.pack("<HI", 0, 1) + b"\x01\x02")
    cases.append(("XFile: File data load failed.", 1))
    # Unknown RPC argument kinds (type id 1299) go to the script helper's
    # reader; the message ends there and the stream goes on.
    peer.sync(3, rpc_record(bytes.fromhex(DEMO_SCRIPT_ID), "Ping", bytes([1]) + struct.pack("<H", 1299)))
    # A Hello count of 0xFFFFFFFF with nothing behind it.
    peer.ui(struct.pack("<HI", 0, 0xFFFFFFFF))
    # Kind 8 after a valid chunk: "Unrecognized buffer chunk", the first kept.
    peer.ui(struct.pack("<H", 1) + struct.pack("<H", 8) + b"junk")
    cases.append(("Unrecognized buffer chunk", 1))
    # Paths that lead out of the Corvane folder, and one that stays inside.
    evil = os.path.join(server.work, "x.lua")
    outside = tempfile.mkdtemp(prefix="probe-outside-")
    os.symlink(outside, os.path.join(server.work, "Corvane", "linked"))
    files = [("../x.lua", "evil"), ("linked/y.lua", "evil"), ("Studio/Script/ke/bootstrap.lua", "-- kept")]
    peer.ui(script_upload(files))
    ui_files = struct.pack("<HI", 21, 1) + struct.pack("<HH", 914, 1) + packed("a") + packed("a") + \
        b"\0" * 16 + struct.pack("<H", 0) + packed("Studio/Script/ke/bootstrap.lua") + packed("evil")
    peer.ui(ui_files)
    cases.append(("refused: outside the folder it may write", 3))
    time.sleep(0.5)
    checks.check("../x.lua not written", not os.path.exists(evil))
    checks.check("symlinked folder not written", os.listdir(outside) == [])
    checks.check("bootstrap.lua kept inside the Corvane",
                 os.path.isfile(os.path.join(server.work, "Corvane", "Studio", "Script", "ke", "bootstrap.lua")))
    shutil.rmtree(outside)
    # Window messages for windows the server does not hold: a call (the
    # server asks for a resync), an open of a script it does not have, with
    # a legacy id that must not be looked up, and a call whose payload
    # length runs past the message.
    window = uuid.uuid4().bytes
    peer.ui(struct.pack("<H", 20) + window + packed("Buy") + blob(b"\x01\x06\x00" + b"\x03" + b"\x00" * 7))
    cases.append(("CUIServerContext::ReceiveRpc: window not found for RPC 'Buy'", 1))
    link = struct.pack("<HH", 136, 1) + uuid.uuid4().bytes + struct.pack("<H", 152) + packed("Scripts/demo.lua")
    peer.ui(struct.pack("<H", 18) + window + link)
    cases.append(("CUIServerContext::OpenWindow: asset not found", 1))
    peer.ui(struct.pack("<H", 20) + window + packed("Buy") + struct.pack("<I", 0xFFFFFFF0))
    # An id gap: message ids jump; the server resyncs after its wait.
    peer.ui(struct.pack("<H", 1), mid=peer.next_id + 1)
    cases.append(("never arrived, resyncing to", 1))
    # A second probe is served meanwhile: it joins and gets its Hello.
    other = Peer(port + 1)
    got = other.session(20.0)
    checks.check("second probe served meanwhile", got is not None and got[0] == UI_TAG)
    other.close()
    return peer, cases


def flood(port, checks):
    """A gap, then more waiting bytes than the server's limit: dropped."""
    peer = Peer(port + 1)
    peer.session()
    body = b"\x00" * (4 << 20)
    lost = False
    try:
        for i in range(40):
            peer.raw(struct.pack("<II", UI_TAG, 5 + i) + body)
    except OSError:
        lost = True
    while not lost:
        kind, _ = peer.read(20.0)
        if kind is None or kind == STATUS:
            lost = True
    checks.check("flood after a gap disconnects", lost)
    peer.close()


def hello_permission(peer):
    first = peer.session(20.0)
    if first is None or first[0] != UI_TAG:
        return None
    chunks = parse_ui(first[2])
    return chunks[0][1]["permission"] if chunks and chunks[0][0] == 0 else None


def tickets(binary, work, checks):
    """With ticket checks configured: a refused ticket gets View."""
    here = os.path.dirname(os.path.abspath(__file__))
    fake = os.path.join(here, "..", "..", "Network", "Http", "fake_platform.py")
    platform = subprocess.Popen([sys.executable, fake], stdout=subprocess.PIPE, text=True)
    try:
        fake_port = int(platform.stdout.readline())
        base = "http://127.0.0.1:%d/" % fake_port
        import json
        import urllib.request
        refusal = json.dumps({"path": "/v1/server/verify-client-by-ticket", "status": 403,
                              "body": "{\"error\": \"unknown ticket\"}"}).encode()
        urllib.request.urlopen(urllib.request.Request(base + "_push", data=refusal, method="POST")).read()
        port = free_port_pair()
        server = Server(binary, os.path.join(work, "tickets"), None, port, environment={
            "CORVANE_MANAGER_URL": base, "QV_PLATFORM_ANALYTICS_URL": base + "analytics",
            "QV_PLATFORM_INTERNAL_API_KEY": "probe-key"})
        checks.check("ticket server loads", server.wait_log("Server::CheckLoadScene - Done"))
        refused = Peer(port + 1, ticket="refused-ticket")
        checks.check("refused ticket: Hello permission 0", hello_permission(refused) == 0)
        accepted = Peer(port + 1, ticket="good-ticket")
        checks.check("verified ticket: Hello permission 1", hello_permission(accepted) == 1)
        refused.close()
        accepted.close()
        server.stop()
    finally:
        platform.kill()
        platform.wait()


def platform_reports(binary, work, checks):
    """A persist Corvane backed up at start; the heartbeat on connect and leave."""
    here = os.path.dirname(os.path.abspath(__file__))
    fake = os.path.join(here, "..", "..", "Network", "Http", "fake_platform.py")
    platform = subprocess.Popen([sys.executable, fake], stdout=subprocess.PIPE, text=True)
    try:
        import json
        import urllib.request
        base = "http://127.0.0.1:%d/" % int(platform.stdout.readline())
        source = os.path.join(work, "reports-src")
        write_demo_corvane(source)
        for name, text in (("Voxels/Terrain/t.kv", "voxels"), ("info.txt", "notes")):
            os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
            with open(os.path.join(source, name), "w") as f:
                f.write(text)
        port = free_port_pair()
        server = Server(binary, os.path.join(work, "reports"), source, port, extra=["--backup-corvane"],
                        environment={"QV_PLATFORM_HEARTBEAT_URL": base + "heartbeat",
                                     "QV_PLATFORM_INTERNAL_API_KEY": "probe-key",
                                     "QV_PLATFORM_HEARTBEAT_PERIOD_SECONDS": "0"})
        checks.check("reports server loads", server.wait_log("Server::CheckLoadScene - Done"))
        backups = [n for n in os.listdir(server.work) if n.startswith("Corvane Backup ")]
        checks.check("one dated backup beside the Corvane", len(backups) == 1, backups)
        if backups:
            backup = os.path.join(server.work, backups[0])
            checks.check("the backup has no Voxels", not os.path.exists(os.path.join(backup, "Voxels")))
            with open(os.path.join(backup, "info.txt")) as f:
                checks.check("the backup holds info.txt", f.read() == "notes")
            checks.check("the backup holds the scripts",
                         os.path.isfile(os.path.join(backup, "Scripts", "demo.lua")))

        def posts():
            text = urllib.request.urlopen(base + "_requests").read()
            return [r for r in json.loads(text) if r["path"] == "/heartbeat"]

        def wait_posts(count):
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and len(posts()) < count:
                time.sleep(0.05)
            return posts()

        peer = Peer(port + 1)
        checks.check("reports client joins", hello_permission(peer) is not None)
        joined = wait_posts(1)
        checks.check("a heartbeat on connect", joined and joined[0]["body"] == '{"connected_clients": 1}', joined)
        if joined:
            checks.check("the heartbeat carries the key", joined[0]["headers"].get("X-Internal-Api-Key") == "probe-key")
        peer.close()
        left = wait_posts(2)
        checks.check("a heartbeat on leave", len(left) == 2, left)
        server.stop()
        checks.check("the key is never logged", "probe-key" not in server.log())
    finally:
        platform.kill()
        platform.wait()


def tiny_png():
    """A 1x1 RGBA picture."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\0\xff\0\0\xff")) + \
        chunk(b"IEND", b"")


def dropped_file_reaches_the_client(server, checks):
    """A picture new in the running server's Corvane folder becomes an asset
    through the server's own watcher and is sent to the joined client."""
    folder = os.path.join(server.work, "Corvane", "Textures")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "bar.png"), "wb") as f:
        f.write(tiny_png())
    checks.check("a dropped bar.png is mirrored to the client",
                 server.wait_log("Textures/bar.png' to 1 client(s)", 20),
                 [line for line in server.log().splitlines() if "asset mirror" in line or "bar.png" in line][-5:])


def restart_tells_the_client(server, port, checks):
    """A client still joined when the server application closes hears why:
    a Status message (u8 0, u16 12, the packed reason)."""
    peer = Peer(port + 1)
    peer.session()
    server.proc.terminate()
    reason = None
    while reason is None:
        kind, payload = peer.read(30.0)
        if kind is None:
            break
        if kind == STATUS:
            reader = Reader(payload)
            reader.u8()
            reader.u16()
            reason = reader.packed()
    checks.check("a closing server tells its client 'Server is restarting'", reason == "Server is restarting",
                 reason)
    peer.close()
    server.stop()


def run(binary, work, shipped=None):
    checks = Checks()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    demo = os.path.join(work, "demo-src")
    if shipped:
        # The build's demo Corvane, its links resolved into real files.
        shutil.copytree(shipped, demo, symlinks=False)
    else:
        write_demo_corvane(demo)

    # The demo Corvane, standalone: the start-up order, the join, the
    # hostile table, and the auto-close when the last client leaves.
    port = free_port_pair()
    server = Server(binary, os.path.join(work, "demo"), demo, port,
                    extra=["--standalone-server", "--max-client-waiting-mb", "64"], standalone=True)
    ok = server.wait_log("Server::CheckLoadScene - Done")
    checks.check("server started", ok, server.log()[-2000:])
    order = ["=== Init Server"]
    if shipped:
        # The static VoxelData names its terrain file before the load.
        order += ["VoxelData::LoadStatic: ", "Voxels/Terrain/InitScene Terrain.kv",
                  "--- Load VDR --- InitScene Terrain.kv --- "]
    order += ["Server::LoadCorvane - No missing assets detected.", "=== Corvane loaded in ", "demo: server start"]
    # The script's Start runs in a frame after the load is done: the order is
    # read once its line is in the log, or the wait has passed.
    server.wait_log(order[-1])
    missing = in_order(server.log(), order)
    checks.check("start-up log order", missing is None, missing)
    peer, component = join(port, checks)
    checks.check("the script is announced", component is not None or not shipped)
    if component is not None:
        checks.check("RPC Ping 42 logged", server.wait_log("demo: ping 42", 10))
        checks.check("old counter runs nothing", "demo: ping 7" not in server.log())
    dropped_file_reaches_the_client(server, checks)
    bad, cases = hostile(port, checks, server)
    time.sleep(6.5)
    flood(port, checks)
    time.sleep(0.5)
    text = server.log()
    for needle, count in cases:
        checks.check("log holds %r" % needle, text.count(needle) >= count, text.count(needle))
    bad.close()
    peer.close()
    code = None
    try:
        code = server.proc.wait(30)
    except subprocess.TimeoutExpired:
        server.stop()
    checks.check("standalone exit 0", code == 0, code)
    total = text.count("StateSignal::ClientConnected")
    final = server.log()
    checks.check("auto-close reason", "reason: standalone server auto-close: no clients connected anymore "
                 "(%d connections total)" % final.count("StateSignal::ClientConnected") in final, total)

    # An empty Corvane: an empty scene, written as the initial scene file.
    port = free_port_pair()
    empty = Server(binary, os.path.join(work, "empty-corvane"), None, port)
    checks.check("empty Corvane loads", empty.wait_log("Server::CheckLoadScene - Done"))
    checks.check("empty scene line",
                 "Server::LoadCorvane - No Scene file found, creating empty scene." in empty.log())
    scene = os.path.join(empty.work, "Corvane", "Scenes", "InitScene.keScene")
    checks.check("InitScene.keScene written", os.path.isfile(scene))
    if os.path.isfile(scene):
        checks.check("xmllint accepts it", subprocess.run(["xmllint", "--noout", scene]).returncode == 0)
    restart_tells_the_client(empty, port, checks)

    # A corrupt scene: an empty scene, the file kept as it was.
    port = free_port_pair()
    corrupt_src = os.path.join(work, "corrupt-src")
    os.makedirs(os.path.join(corrupt_src, "Scenes"), exist_ok=True)
    with open(os.path.join(corrupt_src, "Scenes", "InitScene.keScene"), "w") as f:
        f.write("<kelvora><Scene><Objects>")
    corrupt = Server(binary, os.path.join(work, "corrupt"), corrupt_src, port)
    checks.check("corrupt scene loads empty", corrupt.wait_log("Server::CheckLoadScene - Done") and
                 "creating empty scene." in corrupt.log())
    with open(os.path.join(corrupt.work, "Corvane", "Scenes", "InitScene.keScene")) as f:
        checks.check("corrupt scene file kept", f.read() == "<kelvora><Scene><Objects>")
    corrupt.stop()

    tickets(binary, work, checks)
    platform_reports(binary, work, checks)

    print("server probe: %d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


def seeds(folder):
    os.makedirs(folder, exist_ok=True)
    items = {
        "hello": struct.pack("<IIHI", UI_TAG, 0, 0, 0),
        "hello_one": struct.pack("<IIHI", UI_TAG, 0, 0, 1) + b"\x11" * 16,
        "scripts": struct.pack("<IIHI", UI_TAG, 0, 2, 1) + packed("Scripts/a.lua") + packed("return {}"),
        "permission": struct.pack("<IIHH", UI_TAG, 0, 5, 0),
        "agentlog": struct.pack("<IIHI", UI_TAG, 0, 23, 1) + packed("Agent Logs/a.txt") + packed("x"),
        "rpc": struct.pack("<III", SYNC_TAG, 0, 3) + rpc_record(bytes(16), "Ping", int_arg(42)),
        "rpc_old": struct.pack("<III", SYNC_TAG, 0, 2) + rpc_record(bytes(16), "Ping"),
        "kind8": struct.pack("<IIHH", UI_TAG, 0, 1, 8),
    }
    for name, data in items.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    if len(sys.argv) in (4, 5) and sys.argv[1] == "run":
        shipped_demo = os.path.abspath(sys.argv[4]) if len(sys.argv) == 5 else None
        sys.exit(run(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]), shipped_demo))
    if len(sys.argv) == 3 and sys.argv[1] == "seeds":
        seeds(sys.argv[2])
        sys.exit(0)
    print(__doc__)
    sys.exit(2)
