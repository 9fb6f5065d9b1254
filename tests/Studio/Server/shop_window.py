"""The demo "Shop" window over a real session: a standalone server on ports
of its own with the demo Corvane and its MCP, and a client joining it.

Through run_lua_on_client the client opens "Shop" and clicks its Buy button:
the server half's Buy runs with 3, the order table and the client's id last,
and its answer "Bought" shows on the client's label. A server Lua reload
drops the window; the client starts its script again and announces it, and
the next Buy runs in the new state.

Meanwhile a probe joins as a second client written from the wire format and
sends what no client may: opens of a texture, of the scene's script and of a
65th window, a forged u32 length, Buy payloads that fail to decode (a count of 2^32-1, 10,000
nested tables, key tag 7, an unknown reference, type ids 301 and 1300),
calls of SvStart, Update, Start and RPC, a call of a window it closed, and
the real client's window guid (read by a relay the client connects through)
in a call, a hide and a close.
Each is logged and dropped, the probe is asked to resync, nothing of it runs,
and the real client's Buy goes on working.

Usage: shop_window.py run <kelvora> <kelvora-server> <demo Corvane> <work folder>
Prints "shop window: N passed, M failed".
"""

import os
import re
import shutil
import socket
import struct
import sys
import threading
import uuid

sys.dont_write_bytecode = True  # no cache files in the source tree
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "Support"))
sys.path.insert(0, os.path.join(here, "..", "Mcp"))
from checks import Checks, command_line, wait_for  # noqa: E402
from mcp_sessions import Mcp, log_of, start, stop, user_data  # noqa: E402
from ports import free_port_pair  # noqa: E402
from server_probe import Peer, parse_ui  # noqa: E402
from wire import HOSTILE_RPC_PAYLOADS, UI_TAG, blob, packed, ui_rpc_call  # noqa: E402

# The ids of the demo's files: the Shop window's script and the scene's
# own script.
SHOP_SCRIPT = "6b656c766f7261000000000000000312"
SCENE_SCRIPT = "6b656c766f7261000000000000000002"
# A texture the test puts into the Corvane, with its side file's id.
TEXTURE_ID = "48e85dd47904a71da8c0af18cc3782c7"
OPEN, CLOSE, RPC, RESYNC, VISIBLE = 18, 19, 20, 22, 25


def guid_bytes(text):
    """A guid's wire form: the low half of its hex text, then the high one."""
    return struct.pack("<QQ", int(text[16:], 16), int(text[:16], 16))


def guid_text(data):
    low, high = struct.unpack("<QQ", data)
    return "%016x%016x" % (high, low)


def client_lua(mcp, client_id, code):
    text, error = mcp.call("run_lua_on_client", {"code": code, "client_id": client_id})
    return text if not error else None


def server_lua(mcp, code):
    text, error = mcp.call("run_lua_on_server", {"code": code})
    return text if not error else None


def status_text(mcp, client_id):
    return client_lua(mcp, client_id, "return UI:WindowByName('Shop'):WidgetByName('lStatus').text")


def click_buy(mcp, client_id):
    return client_lua(mcp, client_id,
                      "return UI:ClickWidget(UI:WindowByName('Shop'):WidgetByName('bBuy'))")


def count_in(root, name, needle):
    return log_of(root, name).count(needle)


SKIPPED = re.compile(r"Skipped (\d+) duplicate messages")


def answers_shown(mcp, client_id, root):
    """How many "Shop: bought ok" lines the client logged. The logger folds a
    line that repeats the one before it into a later "Skipped N duplicate
    messages" line, written only when a different line follows: a marker
    printed through the client's Lua makes it write that count now."""
    client_lua(mcp, client_id, "print('shop window: answers counted')")
    count = 0
    previous = ""
    for line in log_of(root, "client").splitlines():
        text = line.split("] ", 4)[-1] if "] " in line else line
        folded = SKIPPED.search(text)
        if folded and previous == "Shop: bought ok":
            count += int(folded.group(1))
            continue
        if text == "Shop: bought ok":
            count += 1
        previous = text
    return count


class Relay:
    """Forwards a client's two streams to the server's ports and keeps what
    the client sent on the scene stream, where it announces its windows."""

    def __init__(self, server_port):
        self.port = free_port_pair()
        self.sent = bytearray()
        self.lock = threading.Lock()
        for offset in range(2):
            listener = socket.create_server(("127.0.0.1", self.port + offset))
            threading.Thread(target=self.accept, args=(listener, server_port + offset, offset == 1),
                             daemon=True).start()

    def accept(self, listener, target, keep):
        while True:
            client, _ = listener.accept()
            server = socket.create_connection(("127.0.0.1", target))
            threading.Thread(target=self.pump, args=(client, server, keep), daemon=True).start()
            threading.Thread(target=self.pump, args=(server, client, False), daemon=True).start()

    def pump(self, source, target, keep):
        try:
            while True:
                data = source.recv(1 << 16)
                if not data:
                    break
                if keep:
                    with self.lock:
                        self.sent += data
                target.sendall(data)
        except OSError:
            pass
        for end in (source, target):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def announced_shop(self):
        """The guid the client announced its Shop window with, if it did."""
        with self.lock:
            sent = bytes(self.sent)
        at = sent.find(link(SHOP_SCRIPT))
        if at < 18 or struct.unpack_from("<H", sent, at - 18)[0] != OPEN:
            return None
        return sent[at - 16:at]


def link(asset, type_id=152):
    """An asset link as the client writes it: version, guid, type and no
    legacy id."""
    return struct.pack("<HH", 136, 1) + guid_bytes(asset) + struct.pack("<H", type_id) + packed("")


# Payloads of a Buy on the probe's own window, and the reason each is
# dropped with.
HOSTILE_PAYLOADS = HOSTILE_RPC_PAYLOADS + [
    ("a value cut short", b"\x01" + struct.pack("<H", 6) + b"\x03", "XFile: File data load failed."),
]


def resync_came(peer, seconds=20.0):
    """Whether a CUIResyncWindows reaches the probe within the seconds."""
    def next_resync():
        got = peer.session(1.0)
        return got is not None and got[0] == UI_TAG and any(kind == RESYNC for kind, _ in parse_ui(got[2]))
    return wait_for(next_resync, seconds)


def hostile_second_client(port, mcp, client_id, real, root, checks):
    """A probe joins as a second client and sends window messages no client
    may: each is logged and dropped, the server serves on and the real
    client's Shop keeps working."""
    peer = Peer(port + 1)
    first = peer.session(20.0)
    hello = parse_ui(first[2]) if first and first[0] == UI_TAG else []
    checks.check("the probe gets its Hello", hello and hello[0][0] == 0, first)
    if not (hello and hello[0][0] == 0):
        return
    probe = hello[0][1]["client"]
    peer.ui(struct.pack("<HI", 0, 0))
    server = lambda: log_of(root, "server")  # noqa: E731

    # Opens the server must refuse: a texture, the scene's script, a 65th.
    refused = [
        ("a texture", TEXTURE_ID, "CUIServerContext::OpenWindow: not a window script (billboard_object_textures_1)"),
        ("the scene's script", SCENE_SCRIPT, "CUIServerContext::OpenWindow: not a window script (demo)"),
    ]
    for name, asset, line in refused:
        before = server().count(line)
        peer.ui(struct.pack("<H", OPEN) + uuid.uuid4().bytes + link(asset))
        checks.check("an open of %s is refused" % name, wait_for(lambda: server().count(line) > before, 20),
                     server()[-2000:])
    mine = [uuid.uuid4().bytes for _ in range(65)]
    peer.ui(b"".join(struct.pack("<H", OPEN) + window + link(SHOP_SCRIPT) for window in mine))
    checks.check("the 65th window is refused",
                 wait_for(lambda: server().count("CUIServerContext::OpenWindow: too many windows") == 1, 20),
                 server()[-2000:])

    # Calls of the probe's own window whose payloads are refused, and calls
    # of functions no client may call: nothing runs.
    guid = guid_text(mine[0])
    for name, payload, reason in HOSTILE_PAYLOADS:
        line = "CUIServerContext::ReceiveRpc: dropped RPC 'Buy' from client %d (guid=%s): %s" % (probe, guid, reason)
        before = server().count(line)
        peer.ui(ui_rpc_call(mine[0], "Buy", payload))
        checks.check("a Buy with %s is dropped" % name, wait_for(lambda: server().count(line) > before, 20),
                     server()[-2000:])
    # A call whose u32 length runs past its message: the message ends there.
    forged = re.compile(r"client %d: message (\d+) dropped: XFile: File data load failed\." % probe)
    before = len(forged.findall(server()))
    peer.ui(struct.pack("<H", RPC) + mine[0] + packed("Buy") + struct.pack("<I", 0xFFFFFFF0) + b"\x01")
    checks.check("a forged length drops its message",
                 wait_for(lambda: len(forged.findall(server())) > before, 20), server()[-2000:])
    for function in ("SvStart", "Update", "Start", "RPC"):
        line = "CUIServerContext::ReceiveRpc: client %d may not call '%s' (guid=%s)" % (probe, function, guid)
        peer.ui(ui_rpc_call(mine[0], function, b""))
        checks.check("a call of %s is refused" % function, wait_for(lambda: line in server(), 20), server()[-2000:])

    # Hidden and closed, the probe's window is gone: a call of it is not
    # found and the server asks the probe to announce its windows again.
    peer.ui(struct.pack("<H", VISIBLE) + mine[0] + b"\x00" + struct.pack("<H", CLOSE) + mine[0])
    line = "CUIServerContext::ReceiveRpc: window not found for RPC 'Buy' (guid=%s)" % guid
    peer.ui(ui_rpc_call(mine[0], "Buy", b"\x01" + struct.pack("<Hq", 6, 1)))
    checks.check("a call of a closed window is not found", wait_for(lambda: line in server(), 20), server()[-2000:])
    checks.check("the probe is asked to resync", resync_came(peer))

    # The real client's window, named by the probe: not found for it, and
    # hiding or closing it there changes nothing of the real client's.
    checks.check("the real client announced its window", real)
    if real:
        line = "CUIServerContext::ReceiveRpc: window not found for RPC 'Buy' (guid=%s)" % guid_text(real)
        peer.ui(ui_rpc_call(real, "Buy", b"\x01" + struct.pack("<Hq", 6, 1)))
        checks.check("the real client's window is not found for the probe", wait_for(lambda: line in server(), 20),
                     server()[-2000:])
        checks.check("the probe is asked to resync again", resync_came(peer))
        peer.ui(struct.pack("<H", VISIBLE) + real + b"\x00" + struct.pack("<H", CLOSE) + real)

    # The real client plays on: its Buy runs and the answer shows.
    needle = "Shop: client %d buys 3 (1, 2)" % client_id
    bought = server().count(needle)
    answers = answers_shown(mcp, client_id, root)
    click_buy(mcp, client_id)
    checks.check("the real client's Buy runs after the probe",
                 wait_for(lambda: server().count(needle) > bought, 20), server()[-2000:])
    checks.check("and its answer shows",
                 wait_for(lambda: answers_shown(mcp, client_id, root) > answers, 20))
    checks.check("the probe's calls ran nothing", "Shop: client %d buys" % probe not in server())
    peer.close()


def reload_drops_the_window_until_announced(mcp, client_id, root, checks):
    """After a server Lua reload the server holds no window until the client
    announces Shop again (its scripts restart with the reload and the server
    asks for a resync); a Buy that gets there first is refused with the
    window's guid, and a Buy after the announcement runs in the new state."""
    reloads = count_in(root, "server", "Server::ReloadLua - SyncOnAfterLuaReset")
    asked = server_lua(mcp, "Server:LuaReset() return 1")
    checks.check("the server is asked to reload its Lua", asked and '"result":["1"]' in asked, asked)
    checks.check("the server reloads its Lua",
                 wait_for(lambda: count_in(root, "server", "Server::ReloadLua - SyncOnAfterLuaReset") > reloads, 30),
                 log_of(root, "server")[-3000:])
    checks.check("the reload drops the client's window",
                 "CUIServerContext::Reset: dropping 1 window(s)" in log_of(root, "server"), log_of(root, "server")[-3000:])
    started = wait_for(lambda: '"result":["true"]' in (client_lua(
        mcp, client_id, "return UI:WindowByName('Shop').obj.RPC ~= nil") or ""), 30)
    checks.check("the client starts the window's script again", started)
    needle = "Shop: client %d buys 3 (1, 2)" % client_id
    refusal = re.compile(r"CUIServerContext::ReceiveRpc: window not found for RPC 'Buy' \(guid=[0-9a-f]{32}\)")
    bought = count_in(root, "server", needle)
    ran = False
    for _ in range(3):
        refused = len(refusal.findall(log_of(root, "server")))
        click_buy(mcp, client_id)
        ran = wait_for(lambda: count_in(root, "server", needle) > bought or
                       len(refusal.findall(log_of(root, "server"))) > refused, 30) and \
            count_in(root, "server", needle) > bought
        if ran:
            break
    checks.check("a Buy after the reload runs in the new state", ran, log_of(root, "server")[-3000:])
    checks.check("the reloaded server's answer shows",
                 wait_for(lambda: log_of(root, "client").count("Shop: bought ok") >= 2, 30), log_of(root, "client")[-2000:])
    checks.check("no script error on the client", "Shop.lua" not in log_of(root, "client"),
                 log_of(root, "client")[-2000:])


def session(kelvora, server_program, demo, work, checks):
    root = os.path.join(work, "session")
    port = free_port_pair()
    corvane = os.path.join(user_data(root), "Corvane-Server", "Corvane")
    shutil.copytree(demo, corvane, symlinks=False)
    texture = os.path.join(os.path.dirname(kelvora), "Data", "Sdk", "Assets", "Textures", "billboard",
                           "billboard_object_textures_1.Texture")
    os.makedirs(os.path.join(corvane, "Textures"))
    for name in (texture, texture + ".zma"):
        shutil.copy(name, os.path.join(corvane, "Textures"))
    server = start(server_program, root, "server",
                   ["--standalone-server", "--mcp-with-ke-server", "--server-port", str(port)])
    wait_for(lambda: "TcpServer 'scene-stream' listening" in log_of(root, "server"), 60)
    relay = Relay(port)
    client = start(kelvora, root, "client", ["--server-ip", "127.0.0.1", "--server-port", str(relay.port),
                                             "--auto-exit-after", "120", "--client-vram-mb", "128"])
    mcp = None
    try:
        hello = wait_for(lambda: re.search(r"UI - Hello: client id (\d+)", log_of(root, "client")), 60)
        checks.check("the client joins the server", hello, (log_of(root, "server") + log_of(root, "client"))[-3000:])
        if not hello:
            return
        client_id = int(hello.group(1))
        mcp = Mcp(root)
        opened = client_lua(mcp, client_id, "UI:OpenWindow('Shop') return UI:WindowByName('Shop').visible")
        checks.check("the client opens Shop", opened and '"result":["true"]' in opened, opened)
        checks.check("the label starts empty-handed", '"Nothing bought yet"' in (status_text(mcp, client_id) or ""),
                     status_text(mcp, client_id))
        clicked = click_buy(mcp, client_id)
        checks.check("Buy is clicked", clicked and '"result":["true"]' in clicked, clicked)
        bought = f"Shop: client {client_id} buys 3 (1, 2)"
        checks.check("the server half's Buy runs with 3, the table and the client id",
                     wait_for(lambda: bought in log_of(root, "server"), 30), log_of(root, "server")[-3000:])
        shown = wait_for(lambda: '"Bought: ok"' in (status_text(mcp, client_id) or ""), 30)
        checks.check("the answer shows on the client", shown, status_text(mcp, client_id))
        checks.check("the client's half logs the answer", "Shop: bought ok" in log_of(root, "client"))
        hostile_second_client(port, mcp, client_id, relay.announced_shop(), root, checks)
        reload_drops_the_window_until_announced(mcp, client_id, root, checks)
    finally:
        if mcp:
            mcp.close()
        client.terminate()
        checks.check("the client exits 0 on SIGTERM", stop(client) == 0, log_of(root, "client")[-2000:])
        stop(server)
        both = log_of(root, "client") + log_of(root, "server")
        checks.check("no message error on either side", "message dropped" not in both, both[-3000:])


def main():
    args = command_line(__doc__, 4)
    if args is None:
        return 2
    kelvora, server_program, demo, work = (os.path.abspath(a) for a in args)
    shutil.rmtree(work, ignore_errors=True)
    checks = Checks()
    session(kelvora, server_program, demo, work, checks)
    return checks.report("shop window")


if __name__ == "__main__":
    sys.exit(main())
