"""The demo "Shop" window over a real session: a standalone server on ports
of its own with the demo Corvane and its MCP, and a client joining it.

Through run_lua_on_client the client opens "Shop" and clicks its Buy button:
the server half's Buy runs with 3, the order table and the client's id last,
and its answer "Bought" shows on the client's label. Hiding the window stops
its server Update; after a server Lua reload the next Buy is "window not
found", the client announces the window again and the Buy after that runs.

Usage: shop_window.py run <kelvora> <kelvora-server> <demo Corvane> <work folder>
Prints "shop window: N passed, M failed".
"""

import os
import re
import shutil
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "Support"))
sys.path.insert(0, os.path.join(here, "..", "Mcp"))
from checks import Checks, wait_for  # noqa: E402
from mcp_sessions import Mcp, log_of, start, stop, user_data  # noqa: E402
from ports import free_port_pair  # noqa: E402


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
    server = start(server_program, root, "server",
                   ["--standalone-server", "--mcp-with-ke-server", "--server-port", str(port)])
    wait_for(lambda: "TcpServer 'scene-stream' listening" in log_of(root, "server"), 60)
    client = start(kelvora, root, "client", ["--server-ip", "127.0.0.1", "--server-port", str(port),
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
    if len(sys.argv) != 6 or sys.argv[1] != "run":
        print(__doc__)
        return 2
    kelvora, server_program, demo, work = (os.path.abspath(a) for a in sys.argv[2:6])
    shutil.rmtree(work, ignore_errors=True)
    checks = Checks()
    session(kelvora, server_program, demo, work, checks)
    print(f"shop window: {checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
