"""The MCP tools across a real session: a server with its MCP and a
client connected to it, then a standalone client with its MCP and the local
server it launches.

Server side (`kelvora-server --standalone-server --mcp-with-ke-server` on ports
of its own with the demo Corvane, then a `kelvora` connecting to them): the
client's script RPC reaches the server's script ("demo: ping 42"),
run_lua_on_client with the client's id returns the
client's result (and its frame's timers include the two render-object
passes), an unknown client is refused with isError, and after a
client script error get_lua_errors carries it as "[client id:N] ...".
Client side (`kelvora --standalone --mcp-with-ke-client`): run_lua_on_server
runs in the server's Lua state, get_lua_errors asks the server for its part.
On both sides an endless loop sent through run_lua_on_server and
run_lua_on_client ends with the Lua call budget's error (the programs run
with a budget of BUDGET seconds) within the budget and two seconds, and the
next call is answered.

The listener is reached by a raw socket that sends the per-run token first.
Usage: mcp_sessions.py run <kelvora> <kelvora-server> <demo Corvane> <work folder>
Prints "mcp sessions: N passed, M failed".
"""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Support"))
from checks import Checks, command_line, wait_for  # noqa: E402
from ports import free_port_pair  # noqa: E402


PORT = 56789
BUDGET = 2
BUDGET_ERROR = f"Lua call stopped: it ran past its time budget of {BUDGET} s"


def user_data(root):
    return os.path.join(root, "xdg", "Kelvora", "Kelvora Studio", "UserData")


def start(binary, root, name, arguments):
    os.makedirs(root, exist_ok=True)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(root, "xdg"), ASAN_OPTIONS="detect_leaks=0")
    out = open(os.path.join(root, name + ".out"), "w")
    return subprocess.Popen([binary, "--windowless", "1", "--force-stdout-logsink", "1"] + arguments,
                            cwd=root, env=env, stdout=out, stderr=subprocess.STDOUT)


def log_of(root, name):
    with open(os.path.join(root, name + ".out"), errors="replace") as f:
        return f.read()


class Mcp:
    """One connection to the listener; call() sends a tools/call and waits for
    the answer with its id."""

    def __init__(self, root):
        token_file = os.path.join(user_data(root), "mcp_socket_token")
        wait_for(lambda: os.path.exists(token_file), 30)
        with open(token_file) as f:
            token = f.read().strip()
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=5)
        self.sock.sendall((token + "\n").encode())
        self.rest = b""
        self.next_id = 1

    def call(self, tool, arguments, seconds=30):
        ident = self.next_id
        self.next_id += 1
        request = {"jsonrpc": "2.0", "id": ident, "method": "tools/call",
                   "params": {"name": tool, "arguments": arguments}}
        self.sock.sendall((json.dumps(request) + "\n").encode())
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            while b"\n" in self.rest:
                line, self.rest = self.rest.split(b"\n", 1)
                answer = json.loads(line)
                if answer.get("id") == ident:
                    result = answer["result"]
                    return result["content"][0]["text"], result.get("isError", False)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                break
            self.rest += chunk
        return None, None

    def close(self):
        self.sock.close()


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def stop(process, seconds=60):
    try:
        process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    return process.returncode


def quit_client(process):
    """Closes a client as at a window close and waits for it: its auto-exit
    time is only a cap, so that a loaded machine's slow calls all find it."""
    if process.poll() is None:
        process.terminate()
    return stop(process)


def join(root, launch):
    """The processes launched and the client's Hello once it came."""
    processes = launch()
    hello = wait_for(lambda: re.search(r"UI - Hello: client id (\d+)", log_of(root, "client")), 40)
    return processes, hello


def join_demo_server(kelvora, server_program, demo, root, server_arguments, client_arguments):
    """The demo Corvane in the server's Corvane folder under root, a server
    with its MCP on ports of its own (the voxel stream's P, the UI stream's
    P + 1: other sessions on this machine may hold the default ones) and a
    client connecting to it: the processes, the client's Hello once it came
    and P."""
    port = free_port_pair()
    corvane = os.path.join(user_data(root), "Corvane-Server", "Corvane")
    shutil.rmtree(corvane, ignore_errors=True)
    shutil.copytree(demo, corvane, symlinks=False)

    def launch():
        server = start(server_program, root, "server",
                       ["--standalone-server", "--mcp-with-ke-server", "--server-port", str(port)] +
                       server_arguments)
        wait_for(lambda: "TcpServer 'scene-stream' listening" in log_of(root, "server"), 60)
        return [server, start(kelvora, root, "client",
                              ["--server-ip", "127.0.0.1", "--server-port", str(port)] + client_arguments)]

    processes, hello = join(root, launch)
    return processes, hello, port


def endless_loop_stops(mcp, tool, arguments, checks):
    """An endless loop through the tool ends with the budget's error in time,
    and the same side answers the next call."""
    began = time.monotonic()
    text, _ = mcp.call(tool, dict(arguments, code="while true do end"), seconds=BUDGET + 20)
    took = time.monotonic() - began
    checks.check(f"{tool}: an endless loop ends with the budget's error", text and BUDGET_ERROR in text, text)
    checks.check(f"{tool}: within the budget and two seconds", took < BUDGET + 2, took)
    text, error = mcp.call(tool, dict(arguments, code="return 'still here'"))
    checks.check(f"{tool}: the next call is answered", text and '"result":["still here"]' in text and not error,
                 (text, error))


def server_side(kelvora, server_program, demo, work, checks):
    root = os.path.join(work, "server-side")

    # The demo Corvane: its client script calls the server's Ping with 42.
    processes, hello, _ = join_demo_server(kelvora, server_program, demo, root,
                                           ["--lua-call-budget", str(BUDGET)],
                                           ["--auto-exit-after", "240", "--lua-call-budget", str(BUDGET)])
    mcp = None
    try:
        checks.check("the server's listener starts and the client joins it", hello,
                     (log_of(root, "server") + log_of(root, "client"))[-3000:])
        if not hello:
            return
        client_id = int(hello.group(1))
        mcp = Mcp(root)

        text, error = mcp.call("run_lua_on_client", {"code": "print('seen') return 6*7, 'x'", "client_id": client_id})
        checks.check("run_lua_on_client returns the client's result",
                     text == '{"result":["42","x"],"print":["seen"],"error":[]}' and not error, text)
        text, error = mcp.call("run_lua_on_client", {"code": "return table.concat(KE:GetLogTimers('ZIDu/Render'), ';')",
                                                     "client_id": client_id})
        checks.check("the client's frame times its two render-object passes",
                     text and "ZIDu/Render Dummy Objects" in text and "ZIDu/Render Over UI" in text and not error, text)
        text, error = mcp.call("run_lua_on_client", {"code": "return 1", "client_id": 99})
        checks.check("an unknown client is refused", text == "Error: client 99 not found" and error, (text, error))
        endless_loop_stops(mcp, "run_lua_on_server", {}, checks)
        endless_loop_stops(mcp, "run_lua_on_client", {"client_id": client_id}, checks)

        checks.check("the client's script RPC reaches the server's script",
                     wait_for(lambda: "demo: ping 42" in log_of(root, "server"), 20), log_of(root, "server")[-3000:])

        # A windowless client has no frame to capture: the capture fails at
        # once with the render frame's reason, no time-out.
        text, error = mcp.call("capture_screenshot", {"client_id": client_id, "max_width": 320, "max_height": 200})
        checks.check("a capture on the windowless client fails with a reason",
                     error and text.startswith("Error") and "timeout" not in text, (text, error))

        # A script error in the client's own frame (its update callback).
        text, _ = mcp.call("run_lua_on_client", {
            "code": "Callbacks = Callbacks or {} Callbacks.update = function() Callbacks.update = nil "
                    "error('kaboom from the client') end return 1", "client_id": client_id})
        checks.check("the failing callback is installed", text and '"result":["1"]' in text, text)
        time.sleep(1.0)
        text, error = mcp.call("get_lua_errors", {})
        errors = json.loads(text) if text and not error else {}
        checks.check("get_lua_errors has both members in order", list(errors) == ["server_errors", "client_errors"],
                     text)
        prefix = f"[client id:{client_id}] "
        checks.check("the client's error comes with its id",
                     any(e.startswith(prefix) and "kaboom from the client" in e for e in errors.get("client_errors", [])),
                     text)
    finally:
        if mcp:
            mcp.close()
        if processes:
            checks.check("the client exits 0", quit_client(processes[1]) == 0, log_of(root, "client")[-2000:])
            stop(processes[0])
        checks.check("no message error on either side",
                     "message dropped" not in log_of(root, "client") + log_of(root, "server"),
                     (log_of(root, "client") + log_of(root, "server"))[-3000:])


def client_side(kelvora, work, checks):
    root = os.path.join(work, "client-side")
    processes, hello = join(root, lambda: [
        start(kelvora, root, "client", ["--standalone", "--mcp-with-ke-client", "--auto-exit-after", "240",
                                        "--lua-call-budget", str(BUDGET)])])
    mcp = None
    try:
        checks.check("the client's listener starts and the client joins its server",
                     hello and "McpSocketServer: listening on 127.0.0.1:56789" in log_of(root, "client"),
                     log_of(root, "client")[-3000:])
        if not hello:
            return
        mcp = Mcp(root)
        # Sent once the client is connected to the server it launched.
        text, error = mcp.call("run_lua_on_server", {"code": "return KE:OnServer()"}, seconds=40)
        checks.check("run_lua_on_server runs in the server's state",
                     text == '{"result":["true"],"print":[],"error":[]}' and not error, (text, error))
        status = wait_for(lambda: mcp.call("get_app_status", {})[0] == "Client, Fully started, connected and running",
                          15)
        checks.check("the client reports itself fully started", status, mcp.call("get_app_status", {}))
        text, error = mcp.call("get_lua_errors", {})
        errors = json.loads(text) if text and not error else {}
        checks.check("get_lua_errors asks the server", list(errors) == ["client_errors", "server_errors"], text)
        endless_loop_stops(mcp, "run_lua_on_client", {}, checks)
    finally:
        if mcp:
            mcp.close()
        if processes:
            checks.check("the client exits 0", quit_client(processes[0]) == 0, log_of(root, "client")[-2000:])
        # The launched server closes by itself once its client has gone.
        launched = re.search(r"Launched the local server '.*' \(process (\d+)\)", log_of(root, "client"))
        if launched:
            pid = int(launched.group(1))
            checks.check("the launched server ends", wait_for(lambda: not alive(pid), 30))


def main():
    args = command_line(__doc__, 4)
    if args is None:
        return 2
    kelvora, server_program, demo, work = (os.path.abspath(a) for a in args)
    shutil.rmtree(work, ignore_errors=True)
    checks = Checks()
    server_side(kelvora, server_program, demo, work, checks)
    client_side(kelvora, work, checks)
    return checks.report("mcp sessions")


if __name__ == "__main__":
    sys.exit(main())
