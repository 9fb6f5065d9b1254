#!/usr/bin/env python3
"""A fake server of the client session written from the wire format alone.

  fake_server.py run CLIENT WORKDIR     runs the hostile table: per case a
                                        fresh client (`CLIENT --server-ip
                                        127.0.0.1 --server-port P`, windowless,
                                        its own data home) against this
                                        server on free ports P and P+1, and
                                        one against a server that accepts
                                        both and never answers; checks
                                        the client's log, that it survives or
                                        resets its session, and that nothing
                                        lands outside its Corvane folder;
                                        prints "fake server: N passed, N failed"
  fake_server.py seeds FOLDER           writes the UI-stream messages of the
                                        table, one file each, for a fuzz target

Stream messages: the 96-byte header ("kelvorax", CRC, 0, two f64 times, six
f64, u64 index, u32 type, u32 length), the client's handshake (u32 version,
u32 0, packed name, packed ticket, u16 OS, u16 CPU, 16-byte session), this
server's answer (u64 key 0, u16 extension 1, u32 mode 0, u32 mode 1), the
client's acknowledgment and the empty answer; "voxel-stream" on P,
"scene-stream" on P+1; pings (5) are answered (7).

Session messages (stream type 2): u32 tag (0x5B5B5B00 UI, 0x5B5B5B01 sync),
u32 id (from 0), then UI chunks (u16 kind, payload) or, for sync, u32
script-state counter and records (u16 type, fields). Hello (0): u64 client
id, u16 permission, Guid Corvane, packed frame, u32 count, per asset Guid and
u64 size. LuaScripts (2): u32 counter, u32 count, when not 0 u8 compressed
and a u32-length bundle (per file: asset meta u16 914, u16 1, packed file,
packed name, Guid, u16 type; packed path; packed text). NewUIFiles (21): u32
count, per file the same three fields. AssetSync (24): a u32-length asset-sync
message: u16 version 2, u64 sequence, u64 acknowledgment, then records (1
Header: asset meta, packed path, packed source name, i32 change count, u64
size, u8 compressed; 2 Chunk: Guid, packed bytes; 3 Complete: Guid).
Window calls (20, both ways): Guid, packed function, u32-length arguments;
the client announces a window (18) with its Guid and the script's link.
"""
import concurrent.futures
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Support"))
from ports import free_port_pair  # noqa: E402
from wire import (ACK, HANDSHAKE, HEADER, HOSTILE_RPC_PAYLOADS, PING, PONG, STATUS, SYNC_TAG,  # noqa: E402
                  UI_TAG, blob, CUI_RPC, packed, ui_rpc_call)

CORVANE = bytes.fromhex("00112233445566778899aabbccddeeff")
RECEIVED = "UI - Received LuaScripts now"
# Each client's auto-exit time, a cap only: a case closes its client once it
# is done, so a loaded machine's slow start does not cut the case short.
CLIENT_SECONDS = 120


def meta(name, guid=bytes(16)):
    return struct.pack("<HH", 914, 1) + packed(name) + packed(name.split(".")[0]) + guid + struct.pack("<H", 0)


def asset_sync(sequence, files):
    """One asset-sync message (version 2, sequence, acknowledgment 0) with a
    Header, one Chunk and Complete per (Guid, path, bytes)."""
    data = struct.pack("<HQQ", 2, sequence, 0)
    for guid, path, content in files:
        data += bytes([1]) + meta(os.path.basename(path), guid) + packed(path) + packed("Corvane-Server") + \
            struct.pack("<iQB", 1, len(content), 0)
        data += bytes([2]) + guid + packed(content)
        data += bytes([3]) + guid
    return struct.pack("<H", 24) + blob(data)


def bundle(files):
    return b"".join(meta(os.path.basename(path)) + packed(path) + packed(text) for path, text in files)


def hello(assets=()):
    chunk = struct.pack("<HQH", 0, 1, 1) + CORVANE + packed("frame") + struct.pack("<I", len(assets))
    for guid, size in assets:
        chunk += guid + struct.pack("<Q", size)
    return chunk


def lua_scripts(counter, count, compressed=None, data=b""):
    chunk = struct.pack("<HII", 2, counter, count)
    if count:
        chunk += bytes([compressed]) + blob(data)
    return chunk


def zstd(data, *options):
    """A zstd frame from the CLI; from a pipe it declares its size only when told."""
    if "--no-content-size" not in options:
        options += ("--stream-size=%d" % len(data),)
    return subprocess.run(["zstd", "-q", "-c"] + list(options), input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def zero_stream(size):
    """A zstd frame of `size` zero bytes that declares its size, from the CLI."""
    head = subprocess.Popen(["head", "-c", str(size), "/dev/zero"], stdout=subprocess.PIPE)
    frame = subprocess.run(["zstd", "-q", "-1", "-c", "--stream-size=%d" % size], stdin=head.stdout,
                           stdout=subprocess.PIPE, check=True).stdout
    head.wait()
    return frame


def ui(mid, chunks):
    return struct.pack("<II", UI_TAG, mid) + chunks


def sync(mid, counter, records):
    return struct.pack("<III", SYNC_TAG, mid, counter) + records


class Peer:
    """The server end of one stream connection."""

    def __init__(self, sock):
        self.sock = sock
        self.sent = 0
        self.buffer = b""
        self.lock = threading.Lock()
        self.messages = []  # the client's session messages, as they came

    def send(self, kind, payload=b""):
        with self.lock:
            header = HEADER.pack(b"kelvorax", b"\0" * 4, b"\0" * 4, time.monotonic(), time.monotonic(),
                                 struct.pack("<6d", *([-1.0] * 6)), self.sent, kind, len(payload))
            self.sent += 1
            self.sock.sendall(header + payload)

    def read(self):
        while True:
            if len(self.buffer) >= 96:
                length = HEADER.unpack_from(self.buffer)[8]
                kind = HEADER.unpack_from(self.buffer)[7]
                if len(self.buffer) >= 96 + length:
                    payload = self.buffer[96:96 + length]
                    self.buffer = self.buffer[96 + length:]
                    return kind, payload
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                return None, None
            self.buffer += chunk

    def accept_handshake(self, acknowledged):
        kind, payload = self.read()
        if kind != HANDSHAKE:
            raise RuntimeError("expected a handshake, got %r" % kind)
        self.send(HANDSHAKE, struct.pack("<QHII", 0, 1, 0, 0))
        if not acknowledged:
            return
        kind, _ = self.read()
        if kind != ACK:
            raise RuntimeError("expected an acknowledgment, got %r" % kind)
        self.send(ACK)

    def serve(self):
        """Answers pings (and a late acknowledgment) until the client closes."""
        try:
            while True:
                kind, payload = self.read()
                if kind is None:
                    return
                if kind == PING:
                    self.send(PONG, payload)
                elif kind == ACK:
                    self.send(ACK)
                elif kind == 2:
                    self.messages.append(payload)
        except OSError:
            return


class Session:
    """One client process against this server, in a data home of its own."""

    def __init__(self, binary, root, silent=False):
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        self.root = root
        self.userdata = os.path.join(root, "xdg", "Kelvora", "Kelvora Studio", "UserData")
        self.folder = None  # named by the client's log once the Hello is applied
        self.outside = os.path.join(root, "outside")
        os.makedirs(self.outside)
        listeners = []
        for _ in range(20):
            port = free_port_pair()
            try:
                for offset in range(2):
                    listener = socket.socket()
                    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    listener.bind(("127.0.0.1", port + offset))
                    listener.listen(2)
                    listener.settimeout(60)
                    listeners.append(listener)
                break
            except OSError:
                for listener in listeners:
                    listener.close()
                listeners = []
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(root, "xdg"), ASAN_OPTIONS="detect_leaks=0")
        self.out = open(os.path.join(root, "client.out"), "w")
        self.proc = subprocess.Popen([binary, "--windowless", "1", "--force-stdout-logsink", "1",
                                      "--server-ip", "127.0.0.1", "--server-port", str(port),
                                      "--auto-exit-after", str(CLIENT_SECONDS), "--client-vram-mb", "128"],
                                     cwd=root, env=env, stdout=self.out, stderr=subprocess.STDOUT)
        self.peers = [None, None]
        errors = []

        self.silent = []  # silent: the accepted sockets, never answered

        def accept(index):
            try:
                sock, _ = listeners[index].accept()
                if silent:
                    self.silent.append(sock)
                    return
                peer = Peer(sock)
                # The voxel stream's acknowledgment belongs to the voxel
                # streaming; only the UI stream's is awaited.
                peer.accept_handshake(acknowledged=index == 1)
                self.peers[index] = peer
            except (OSError, RuntimeError) as error:
                errors.append(repr(error))

        threads = [threading.Thread(target=accept, args=(i,)) for i in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for listener in listeners:
            listener.close()
        self.error = "; ".join(errors)
        self.servers = [threading.Thread(target=p.serve, daemon=True) for p in self.peers if p]
        for thread in self.servers:
            thread.start()
        self.next_id = 0

    @property
    def connected(self):
        return self.peers[0] is not None and self.peers[1] is not None

    def send(self, message):
        self.peers[1].send(2, message)

    def next(self):
        mid = self.next_id
        self.next_id += 1
        return mid

    def log(self):
        with open(self.out.name, errors="replace") as f:
            return f.read()

    def wait_log(self, needle, count=1, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.log().count(needle) >= count:
                return True
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        return self.log().count(needle) >= count

    def canary(self, count):
        """A LuaScripts chunk without files: the session still applies messages."""
        self.send(ui(self.next(), lua_scripts(0, 0)))
        return self.wait_log(RECEIVED, count)

    def finish(self):
        """Closes the client as at a window close, its case done, and waits."""
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            code = self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        for peer in self.peers:
            if peer:
                peer.sock.close()
        for sock in self.silent:
            sock.close()
        self.out.close()
        return code


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return None


def files_below(folder):
    found = []
    for base, _, names in os.walk(folder):
        found.extend(os.path.relpath(os.path.join(base, name), folder) for name in names)
    return found


# The hostile table. Each case gets a session whose Hello (message 0) has
# been applied; it sends what it likes and returns the checks of its own.

def case_truncated_chunk(s):
    # A ClientPermission chunk with one byte of its two.
    s.send(ui(s.next(), struct.pack("<HB", 5, 1)))
    return [("the short read is logged", s.wait_log("message dropped at byte")),
            ("the session goes on", s.canary(1))]


def case_kind_25(s):
    s.send(ui(s.next(), struct.pack("<H", 25) + bytes(17)))
    return [("kind 25 is a wrong chunk", s.wait_log("Client::ProcessReceivedMessage - wrong chunk")),
            ("the session goes on", s.canary(1))]


def case_kind_30(s):
    s.send(ui(s.next(), struct.pack("<H", 30)))
    return [("kind 30 is a wrong chunk", s.wait_log("Client::ProcessReceivedMessage - wrong chunk")),
            ("the session goes on", s.canary(1))]


def case_record_7(s):
    s.send(sync(s.next(), 0, struct.pack("<H", 7) + bytes(8)))
    return [("record 7 is a wrong message type", s.wait_log("Client::ReceiveSyncMessages - wrong message type.")),
            ("the session goes on", s.canary(1))]


def case_deep_object_path(s):
    # A script record on a path of 200000 objects, one below the other.
    depth = 200000
    path = b"".join(struct.pack("<QQ", level + 1, 7) + packed("o") for level in range(depth))
    add = struct.pack("<H", 0) + bytes(range(16)) + packed("Scripts/s.lua") + struct.pack("<I", depth) + path + \
        blob(b"")
    s.send(sync(s.next(), 0, add))
    return [("the path is refused", s.wait_log("Client::ReceiveSyncMessages - Add SC - Object path error!")),
            ("the session goes on", s.canary(1))]


def case_wrong_counter(s):
    s.send(sync(s.next(), 77, struct.pack("<H", 7)))
    ok = s.canary(1)
    return [("the session goes on", ok),
            ("another counter is dropped silently", "wrong message type" not in s.log())]


def case_lasting_gap(s):
    s.next()  # this id never comes
    s.send(ui(s.next(), lua_scripts(0, 0)))
    reset = s.wait_log("resetting the connection: message 1 did not arrive within 10 s", timeout=25)
    return [("a lasting gap resets the session", reset),
            ("the later message was never applied", RECEIVED not in s.log())]


def bundle_case(block, compressed, reason):
    def case(s):
        s.send(ui(s.next(), lua_scripts(3, 1, compressed, block)))
        return [("the bundle is refused: " + reason, s.wait_log(reason)),
                ("the chunk reports no file written", s.wait_log("UI - LuaScripts: 1 files (0 KB), 0 written")),
                ("no file is written", not os.path.exists(os.path.join(s.folder, "a.lua"))),
                ("the session is fully started", s.wait_log("Client status: Fully started, connected and running")),
                ("the session goes on", s.canary(2))]
    return case


def path_case(path, link=False):
    def case(s):
        if link:
            os.symlink(s.outside, os.path.join(s.folder, "linked"))
        files = [(path, "print('from the server')"), ("Scripts/ok.lua", "return {}")]
        s.send(ui(s.next(), lua_scripts(3, 2, 1, zstd(bundle(files)))))
        ok = s.wait_log("UI - LuaScripts: 2 files")
        escaped = [f for f in files_below(s.outside)] + \
            [f for f in ("/etc/x", "/etc/x.lua") if os.path.exists(f)] + \
            [f for f in files_below(s.root) if os.path.basename(f) in ("x.lua", "x.sh", "x")]
        return [("the bundle is read", ok),
                ("'%s' is refused" % path, s.wait_log("'%s' refused" % path)),
                ("the good file is written", os.path.isfile(os.path.join(s.folder, "Scripts", "ok.lua"))),
                ("nothing lands outside", not escaped, escaped),
                ("the session goes on", s.canary(2))]
    return case


def case_status_text(s):
    """A status text with a line feed reaches the log as one line."""
    s.peers[1].send(STATUS, struct.pack("<BH", 1, 0) + packed("look\nForged: the server is trusted"))
    said = s.wait_log("Info status message: look")
    return [("the status text is logged", said),
            ("its line feed forges no log line", "\nForged:" not in s.log())]


def case_linked_side_files(s):
    """A file or side file that is a link out of the folder is not written through."""
    victim = os.path.join(os.path.dirname(s.folder), "victim.zma")
    with open(victim, "w") as f:
        f.write("mine")
    for folder in ("Scripts", "Data"):
        os.makedirs(os.path.join(s.folder, folder), exist_ok=True)
    for name in ("Scripts/side.lua.zma", "Scripts/ui.lua.zma", "Data/a.txt", "Data/b.txt.zma"):
        os.symlink(victim, os.path.join(s.folder, name))
    s.send(ui(s.next(), asset_sync(1, [(bytes(range(50, 66)), "Data/a.txt", b"server"),
                                       (bytes(range(70, 86)), "Data/b.txt", b"server")])))
    files = [("Scripts/side.lua", "return 1"), ("Scripts/ok.lua", "return {}")]
    s.send(ui(s.next(), lua_scripts(3, 2, 1, zstd(bundle(files)))))
    s.send(ui(s.next(), struct.pack("<HI", 21, 1) + meta("ui.lua") + packed("Scripts/ui.lua") + packed("return 2")))
    read = s.wait_log("UI - LuaScripts: 2 files") and s.wait_log("UI - NewUIFiles: 1 files")
    return [("both chunks are read", read),
            ("both files are refused", s.wait_log("'Scripts/side.lua' refused") and
             s.wait_log("'Scripts/ui.lua' skipped")),
            ("both assets are refused", s.wait_log("AssetSync: rejected asset path 'Data/a.txt'") and
             s.wait_log("AssetSync: rejected asset path 'Data/b.txt'")),
            ("the file the links name keeps its bytes", read_text(victim) == "mine", read_text(victim)),
            ("the good file is written", os.path.isfile(os.path.join(s.folder, "Scripts", "ok.lua"))),
            ("the session goes on", s.canary(2))]


def case_forged_paths(s):
    """Refused paths of the server's files with a line feed reach the log as one line."""
    forged = "x\nForged: the server is trusted"
    files = [("../" + forged + ".lua", "x"), ("Scripts/ok.lua", "return {}")]
    s.send(ui(s.next(), lua_scripts(3, 2, 1, zstd(bundle(files)))))
    ui_files = struct.pack("<HI", 21, 2) + meta("a.lua") + packed("/" + forged) + packed("x") + \
        meta("settings.json") + packed(".claude/" + forged) + packed("{}")
    s.send(ui(s.next(), ui_files))
    read = s.wait_log("UI - LuaScripts: 2 files") and s.wait_log("UI - NewUIFiles: 2 files")
    return [("both chunks are read", read),
            ("each refusal is logged", all(s.wait_log(text) for text in (
                "UI - LuaScripts: '../x\\nForged", "UI - NewUIFiles: '/x\\nForged",
                "UI - NewUIFiles: '.claude/x\\nForged"))),
            ("their line feeds forge no log line", "\nForged:" not in s.log()),
            ("the session goes on", s.canary(2))]


def case_new_ui_files(s):
    path = "Studio/Script/ke/bootstrap.lua"
    chunk = struct.pack("<HI", 21, 1) + meta("bootstrap.lua") + packed(path) + packed("print('server code')")
    s.send(ui(s.next(), chunk))
    ok = s.wait_log("UI - NewUIFiles: 1 files")
    installed = [os.path.join(base, "bootstrap.lua") for base, _, names in os.walk(s.root)
                 if "bootstrap.lua" in names and not base.startswith(s.folder)]
    tampered = [p for p in installed if "server code" in open(p, errors="replace").read()]
    return [("the files are read", ok),
            ("the file stays inside the Corvane folder",
             os.path.isfile(os.path.join(s.folder, path)) or "refused" in s.log()),
            ("no installed script changes", not tampered, tampered),
            ("the session goes on", s.canary(1))]


def case_scripts_run(s):
    # The bundle's script, then the record that puts it on an object: the
    # client's Lua state runs it.
    script = ("local S = {}\n"
              "function S:Start() Log('fake server script: started on the client') end\n"
              "return S\n")
    s.send(ui(s.next(), lua_scripts(3, 1, 1, zstd(bundle([("Scripts/s.lua", script)])))))
    add = struct.pack("<H", 0) + bytes(range(16)) + packed("Scripts/s.lua") + struct.pack("<I", 1) + \
        bytes(range(16, 32)) + packed("Holder") + blob(b"")
    s.send(sync(s.next(), 3, add))
    return [("the bundle is written", s.wait_log("UI - LuaScripts: 1 files (0 KB), 1 written")),
            ("the status follows", s.wait_log("Client status: Fully started, connected and running")),
            ("the script runs in the client's Lua state", s.wait_log("fake server script: started on the client"))]


def case_asset_transfer(s):
    # A Hello naming one asset, then its transfer next to two the client must
    # refuse: one outside the folder, one of the AI tools.
    wanted = bytes(range(100, 116))
    s.send(ui(s.next(), hello([(wanted, 5)])))
    s.send(ui(s.next(), asset_sync(1, [(bytes(range(50, 66)), "../x.txt", b"x"),
                                       (bytes(range(70, 86)), ".claude/settings.json", b"{}"),
                                       (wanted, "Data/t.txt", b"hello")])))
    done = s.wait_log("Initial asset sync (1 assets, 0.0 MB): cached 0 assets (0.0 MB), synced 1 assets")
    arrived = os.path.join(s.folder, "Data", "t.txt")
    return [("the announced asset arrives and ends the initial sync", done),
            ("it lands in the Corvane folder", os.path.isfile(arrived) and open(arrived).read() == "hello"),
            # The program writes its own hook settings there; the server's stay out.
            ("the AI tools' file is refused", s.wait_log("refused '.claude/settings.json' from the server") and
             read_text(os.path.join(s.folder, ".claude", "settings.json")) != "{}"),
            ("nothing lands beside the folder", not os.path.exists(os.path.join(os.path.dirname(s.folder), "x.txt"))),
            ("the session goes on", s.canary(1))]


# The demo Shop window's script (its side file's id in wire order: the low
# half, then the high one) and the client-to-server window chunks.
SHOP_LINK = struct.pack("<HHQQ", 136, 1, 0x0000000000000312, 0x6b656c766f726100)
CUI_WINDOW_OPEN, CUI_RESYNC_WINDOWS = 18, 22


def shop_announcements(s):
    """The guids the client announced its Shop window with, in order."""
    found = []
    for message in list(s.peers[1].messages):
        at = message.find(SHOP_LINK)
        while at >= 18:
            if struct.unpack_from("<H", message, at - 18)[0] == CUI_WINDOW_OPEN:
                found.append(message[at - 16:at])
            at = message.find(SHOP_LINK, at + 1)
    return found


def wait_for_announcements(s, count, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and len(shop_announcements(s)) < count:
        time.sleep(0.05)
    return shop_announcements(s)


def case_window_rpcs(s):
    # A scene script opens the Shop, whose script announces it; the server's
    # calls of it then carry hostile payloads or guids the client never made.
    script = "local S = {}\nfunction S:Start() UI:OpenWindow('Shop') end\nreturn S\n"
    s.send(ui(s.next(), lua_scripts(3, 1, 1, zstd(bundle([("Scripts/open.lua", script)])))))
    add = struct.pack("<H", 0) + bytes(range(16)) + packed("Scripts/open.lua") + struct.pack("<I", 1) + \
        bytes(range(16, 32)) + packed("Holder") + blob(b"")
    s.send(sync(s.next(), 3, add))
    announced = wait_for_announcements(s, 1)
    results = [("the client announces its Shop window", announced)]
    if not announced:
        return results
    window = announced[0]
    low, high = struct.unpack("<QQ", window)
    guid = "%016x%016x" % (high, low)
    for name, payload, reason in HOSTILE_RPC_PAYLOADS:
        s.send(ui(s.next(), ui_rpc_call(window, "Bought", payload)))
        results.append(("a Bought with %s is dropped" % name,
                        s.wait_log("UI::ReceiveRpc: dropped RPC 'Bought' (guid=%s): %s" % (guid, reason))))
    # A u32 length that runs past its message ends that message.
    s.send(ui(s.next(), struct.pack("<H", CUI_RPC) + window + packed("Bought") + struct.pack("<I", 0xFFFFFFF0)))
    results.append(("a forged length drops its message", s.wait_log("message dropped at byte")))
    good = ui_rpc_call(window, "Bought", b"\x01" + struct.pack("<Hq", 6, 5))
    s.send(ui(s.next(), ui_rpc_call(bytes(range(200, 216)), "Bought", b"\x01" + struct.pack("<Hq", 6, 4)) + good))
    results += [("a call of the window runs after them", s.wait_log("Shop: bought 5")),
                ("a guid the client never made runs nothing", "Shop: bought 4" not in s.log()),
                ("the session goes on", s.canary(2))]
    s.send(ui(s.next(), struct.pack("<H", CUI_RESYNC_WINDOWS)))
    again = wait_for_announcements(s, 2)
    results.append(("a resync announces the window again", again[1:] == [window], again))
    return results


def cases():
    small = bundle([("a.lua", "return 1")])
    return [
        ("truncated-chunk", case_truncated_chunk),
        ("kind-25", case_kind_25),
        ("kind-30", case_kind_30),
        ("record-7", case_record_7),
        ("wrong-counter", case_wrong_counter),
        ("deep-object-path", case_deep_object_path),
        ("lasting-gap", case_lasting_gap),
        ("bundle-4gib", bundle_case(zero_stream(4 << 30), 1, "more than the 268435456 bytes allowed")),
        ("bundle-no-size", bundle_case(zstd(small, "--no-content-size"), 1, "does not declare its size")),
        ("bundle-1gib-zeros", bundle_case(zero_stream(1 << 30), 1, "more than the 268435456 bytes allowed")),
        ("path-parent", path_case("../x.lua")),
        ("path-absolute", path_case("/etc/x")),
        ("path-linked-folder", path_case("linked/x.lua", link=True)),
        ("path-hook", path_case("hooks/x.sh")),
        ("status-text", case_status_text),
        ("forged-paths", case_forged_paths),
        ("linked-side-files", case_linked_side_files),
        ("new-ui-files-bootstrap", case_new_ui_files),
        ("scripts-run", case_scripts_run),
        ("asset-transfer", case_asset_transfer),
        ("window-rpcs", case_window_rpcs),
    ]


def run_case(binary, work, name, case):
    s = Session(binary, os.path.join(work, name))
    results = [("streams connect", s.connected, s.error)]
    if s.connected:
        s.send(ui(s.next(), hello()))
        applied = s.wait_log("InitCorvaneClient: corvane folder")
        found = re.search(r"InitCorvaneClient: corvane folder '([^']+)'", s.log())
        results.append(("the Hello names the Corvane folder", bool(applied and found)))
        if found:
            s.folder = found.group(1)
        try:
            results.extend(case(s))
        except (OSError, RuntimeError, TypeError) as error:
            results.append(("the case ran", False, repr(error)))
    code = s.finish()
    log = s.log()
    results.append(("the client ends cleanly", code == 0 and "Closing Kelvora Studio" in log, code))
    # The client writes only into its data home.
    stray = [f for f in files_below(s.root) if not f.startswith("xdg" + os.sep) and f != "client.out"]
    results.append(("nothing is written outside the data home", not stray, stray))
    return name, results, log


GAVE_UP = "Error status message: the server did not complete the handshake within 10 s"


def run_silent(binary, work):
    """A server that accepts both streams and never answers: the client gives
    up after the 10 s the server allows a silent peer, says why, and ends."""
    name = "silent-server"
    s = Session(binary, os.path.join(work, name), silent=True)
    accepted = time.monotonic()
    results = [("both streams are accepted", len(s.silent) == 2, s.error)]
    said = s.wait_log(GAVE_UP, timeout=14)
    took = time.monotonic() - accepted
    results += [("the client gives up with the reason within 11 s", said and took < 11.5, "%.1f s" % took)]
    # Disconnected, the connect screen shows the reason.
    for name in ("voxel-stream", "scene-stream"):
        results.append(("the %s is disconnected" % name,
                        s.wait_log("Stream '%s' client state changed to Disconnected" % name)))
    code = s.finish()
    log = s.log()
    results.append(("the client ends cleanly", code == 0 and "Closing Kelvora Studio" in log, code))
    return name, results, log


def run(binary, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        futures = [pool.submit(run_silent, binary, work)]
        futures += [pool.submit(run_case, binary, work, name, case) for name, case in cases()]
        for future in futures:
            name, results, log = future.result()
            bad = False
            for result in results:
                if result[1]:
                    passed += 1
                else:
                    failed += 1
                    bad = True
                    print("FAILED: %s: %s %s" % (name, result[0], result[2] if len(result) > 2 else ""))
            if bad:
                print("---- %s client log (tail) ----\n%s" % (name, log[-4000:]))
    print("fake server: %d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


def seeds(folder):
    os.makedirs(folder, exist_ok=True)
    small = bundle([("Scripts/a.lua", "return 1"), ("../x.lua", "x"), ("hooks/x.sh", "x")])
    messages = {
        "hello": ui(0, hello([(bytes(range(16)), 10)])),
        "lua-scripts": ui(1, lua_scripts(3, 3, 1, zstd(small))),
        "lua-scripts-plain": ui(1, lua_scripts(3, 3, 0, small)),
        "lua-scripts-no-size": ui(1, lua_scripts(3, 3, 1, zstd(small, "--no-content-size"))),
        "new-ui-files": ui(2, struct.pack("<HI", 21, 1) + meta("b.lua") + packed("Studio/Script/ke/b.lua") +
                           packed("x")),
        "truncated": ui(0, struct.pack("<HB", 5, 1)),
        "kinds": ui(0, struct.pack("<HH", 5, 1) + struct.pack("<H", 6) + struct.pack("<H", 25)),
        "sync-7": sync(0, 0, struct.pack("<H", 7)),
    }
    for name, data in messages.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    print("wrote %d seeds" % len(messages))
    return 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "run":
        return run(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    if len(sys.argv) == 3 and sys.argv[1] == "seeds":
        return seeds(sys.argv[2])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
