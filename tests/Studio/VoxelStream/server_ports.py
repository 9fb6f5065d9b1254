"""A standalone server publishes the ports its two stream servers listen on,
and clients connect where the options and the ports file say.

- ports file: with 57575 held, `kelvora-server --standalone-server` moves its
  scene stream to a later port; "server.xml" names that port (read with
  xmllint) and the voxel stream's, both accept connections, and after
  SIGTERM the file is gone with "Deleted server ports file '...'".
- bad server-port: one error line, and both streams keep their defaults.
- server-port: `kelvora --server-ip 127.0.0.1 --server-port P` connects its
  voxel stream to P and its scene stream to P + 1 (6000 and 6001 when free).
- standalone client: `kelvora --standalone` finds no server, launches one,
  takes its ports from "server.xml" and connects both streams there; the
  server binds the client's voxel stream and, once the client has gone,
  closes and deletes the file.

The driver runs in a network namespace of its own (tests/Support/
private-network), so no other program holds the default ports.

Each case runs in a data home of its own (HOME and XDG_DATA_HOME under the
work folder). Usage: server_ports.py run <kelvora> <kelvora-server> <work>
Prints "server ports: N passed, M failed".
"""

import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Support"))
from checks import Checks, command_line, wait_for  # noqa: E402


SCENE_PORT = 57575


def hold_port(port):
    """A listener on the port, or None when someone else holds it already
    (held either way). Connections of an earlier run waiting out their close
    do not count."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        sock.bind(("0.0.0.0", port))
        sock.listen(8)
        return sock
    except OSError:
        sock.close()
        return None


def listener(port):
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        sock.bind(("127.0.0.1", port))
    except OSError:
        sock.close()
        return None
    sock.listen(8)
    sock.setblocking(False)
    return sock


def accepted(sock):
    try:
        conn, _ = sock.accept()
        conn.close()
        return True
    except BlockingIOError:
        return False


def connects(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            return True
    except OSError:
        return False


def home(root):
    os.makedirs(root, exist_ok=True)
    return dict(os.environ, HOME=root, XDG_DATA_HOME=os.path.join(root, "xdg"), ASAN_OPTIONS="detect_leaks=0")


def user_data(root):
    return os.path.join(root, "xdg", "Kelvora", "Kelvora Studio", "UserData")


def start(command, root, name):
    env = home(root)
    out = open(os.path.join(root, name + ".out"), "w")
    return subprocess.Popen(command + ["--force-stdout-logsink", "1"], cwd=root, env=env, stdout=out,
                            stderr=subprocess.STDOUT)


def output(root, name):
    with open(os.path.join(root, name + ".out"), errors="replace") as f:
        return f.read()


def stop(proc, seconds=30):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.wait()


def xpath(path, expression):
    result = subprocess.run(["xmllint", "--xpath", expression, path], capture_output=True, text=True)
    return result.stdout.strip()


def ports_file(server, work, checks):
    root = os.path.join(work, "ports-file")
    held = hold_port(SCENE_PORT)
    try:
        proc = start([server, "--standalone-server", "--windowless", "1", "--no-connection-ticket"], root, "server")
        path = os.path.join(user_data(root), "server.xml")
        checks.check("the server writes server.xml", wait_for(lambda: os.path.exists(path)),
                     output(root, "server")[-3000:])
        ui = xpath(path, "string(/kelvora/server/ui_port)")
        voxel = xpath(path, "string(/kelvora/server/voxel_port)")
        checks.check("xmllint reads both ports", ui.isdigit() and voxel.isdigit(), (ui, voxel))
        if ui.isdigit() and voxel.isdigit():
            ui, voxel = int(ui), int(voxel)
            checks.check("the scene stream moved to a later port", ui != SCENE_PORT and (ui - SCENE_PORT) % 50 == 0, ui)
            checks.check("the server says where it listens",
                         f"TcpServer 'scene-stream' listening on port {ui}" in output(root, "server") and
                         f"TcpServer 'voxel-stream' listening on port {voxel}" in output(root, "server"))
            checks.check("both ports accept", connects(ui) and connects(voxel), (ui, voxel))
        checks.check("tickets off is said once", output(root, "server").count("Connection tickets are off") == 1)
        code = stop(proc)
        checks.check("SIGTERM ends the server with 0", code == 0, code)
        checks.check("the file is gone", not os.path.exists(path))
        checks.check("the deletion is logged", f"Deleted server ports file '{path}'" in output(root, "server"),
                     output(root, "server")[-3000:])
    finally:
        if held:
            held.close()


def bad_server_port(server, work, checks):
    """A bad "server-port" is reported once and neither stream uses it."""
    root = os.path.join(work, "bad-server-port")
    proc = start([server, "--standalone-server", "--windowless", "1", "--server-port", "70000"], root, "server")
    path = os.path.join(user_data(root), "server.xml")
    checks.check("the server writes server.xml", wait_for(lambda: os.path.exists(path)), output(root, "server")[-3000:])
    ui = xpath(path, "string(/kelvora/server/ui_port)")
    voxel = xpath(path, "string(/kelvora/server/voxel_port)")
    stop(proc)
    log = output(root, "server")
    checks.check("one error line names option and value",
                 log.count("Option 'server-port' value '70000' is not a port from 1 to 65534 - ignored") == 1,
                 log[-3000:])
    checks.check("both streams keep their defaults",
                 ui.isdigit() and voxel.isdigit() and (int(ui) - SCENE_PORT) % 50 == 0 and
                 (int(voxel) - 57313) % 50 == 0, (ui, voxel))


def free_pair():
    """6000 and 6001 when both are free, else another free pair."""
    for base in [6000] + list(range(20000, 60000, 997)):
        voxel, scene = listener(base), listener(base + 1)
        if voxel and scene:
            return base, voxel, scene
        for sock in (voxel, scene):
            if sock:
                sock.close()
    raise RuntimeError("no free pair of ports")


def server_port_option(client, work, checks):
    root = os.path.join(work, "server-port")
    base, voxel, scene = free_pair()
    try:
        proc = start([client, "--windowless", "1", "--server-ip", "127.0.0.1", "--server-port", str(base),
                      "--auto-exit-after", "60", "--client-vram-mb", "128"], root, "client")
        got_scene = wait_for(lambda: accepted(scene))
        got_voxel = wait_for(lambda: accepted(voxel), 5)
        stop(proc)
        log = output(root, "client")
        checks.check(f"the scene stream connects to {base + 1}", got_scene, log[-3000:])
        checks.check(f"the voxel stream connects to {base}", got_voxel, log[-3000:])
    finally:
        voxel.close()
        scene.close()


def standalone_client(client, work, checks):
    root = os.path.join(work, "standalone")
    # A client that finds something on the default scene port takes it for
    # its server and launches none.
    free = hold_port(SCENE_PORT)
    checks.check(f"nothing else holds port {SCENE_PORT} in this network namespace", free)
    if not free:
        return
    free.close()
    proc = start([client, "--standalone", "--windowless", "1", "--auto-exit-after", "60", "--client-vram-mb", "128"],
                 root, "client")
    used = re.compile(r"Standalone client using server ports from server\.xml \(voxel=(\d+), ui=(\d+)\)")
    wait_for(lambda: used.search(output(root, "client")) or
             "client state changed to Connected" in output(root, "client"), 60)
    checks.check("the client launched a server of its own", "Launched the local server" in output(root, "client"),
                 output(root, "client")[-3000:])
    ports = used.search(output(root, "client"))
    checks.check("the client takes the ports from server.xml", ports, output(root, "client")[-3000:])
    connected = "Stream 'scene-stream' client state changed to Connected"
    checks.check("the scene stream connects", wait_for(lambda: connected in output(root, "client"), 60),
                 output(root, "client")[-3000:])
    stop(proc)
    log = output(root, "client")
    if ports:
        voxel, ui = int(ports.group(1)), int(ports.group(2))
        checks.check("both streams went to the file's ports",
                     re.search(rf"Network stream 'scene-stream' to address [^ ]+:{ui}, ", log) and
                     re.search(rf"Network stream 'voxel-stream' to address [^ ]+:{voxel}, ", log), log[-3000:])
    session = re.findall(r"Connecting streams as client session ([0-9a-f]{32})\b", log)

    def server_log():
        for path in glob.glob(os.path.join(user_data(root), "**", "Server *.log"), recursive=True):
            with open(path, errors="replace") as f:
                text = f.read()
            if "Closing Kelvora Studio" in text:
                return text
        return ""
    # The server closes once its client has gone; on a machine busy with
    # the rest of the suite (or a fuzz build beside it) that has taken more
    # than two minutes.
    text = wait_for(server_log, 210)
    checks.check("the server binds the client's voxel stream",
                 session and f"TcpServer 'voxel-stream': client session {session[-1]} is client id" in text,
                 text[-3000:])
    checks.check("the ports file is gone", not os.path.exists(os.path.join(user_data(root), "server.xml")))


def bad_client_port(client, work, checks):
    """A client's bad "server-port" is reported once and its streams keep their
    ports (65535 would wrap the scene stream's port to 0)."""
    root = os.path.join(work, "bad-client-port")
    scene = listener(SCENE_PORT)
    try:
        proc = start([client, "--windowless", "1", "--server-ip", "127.0.0.1", "--server-port", "65535",
                      "--auto-exit-after", "60", "--client-vram-mb", "128"], root, "client")
        got_scene = wait_for(lambda: accepted(scene)) if scene else None
        stop(proc)
        log = output(root, "client")
        checks.check("the client names the bad port once",
                     log.count("Option 'server-port' value '65535' is not a port from 1 to 65534 - ignored") == 1,
                     log[-3000:])
        if scene:
            checks.check(f"the client's scene stream stays on {SCENE_PORT}", got_scene, log[-3000:])
    finally:
        if scene:
            scene.close()


def main():
    args = command_line(__doc__, 3)
    if args is None:
        return 2
    client, server, work = args
    shutil.rmtree(work, ignore_errors=True)
    checks = Checks()
    ports_file(server, work, checks)
    bad_server_port(server, work, checks)
    server_port_option(client, work, checks)
    bad_client_port(client, work, checks)
    standalone_client(client, work, checks)
    return checks.report("server ports")


if __name__ == "__main__":
    sys.exit(main())
