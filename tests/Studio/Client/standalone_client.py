"""A real client in standalone mode against the real server it launches.

Runs `kelvora --standalone` in a data home of its own (XDG_DATA_HOME under
the work folder) on the default ports, and checks both logs: the client
finds no server, launches `kelvora-server` from its own folder (whose log
names the client's system, Linux), connects its streams as one client
session and gets the server's Hello; after the
client's exit the server closes with the standalone auto-close reason, its
ports file is gone and its process has ended. With a standalone server
already running, the client launches none and connects to it. A client whose
folder has no `kelvora-server` reports the failed launch and still exits on
time. With the demo Corvane in the server's folder, the client receives the
terrain entity its server streams, starts its voxel frames and draws the
render atoms its server compiled from the terrain.

Usage: standalone_client.py run <kelvora> <work folder>
Prints "standalone client: N passed, M failed".
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Support"))
from checks import Checks, command_line  # noqa: E402


def run_client(binary, root, seconds, until=()):
    """Runs a standalone client for `seconds`; with `until`, asks it to quit
    (SIGTERM, which it takes as a window close) as soon as its log holds
    every one of those texts, so a loaded machine gets all the time it needs
    and a quick one does not wait."""
    os.makedirs(root, exist_ok=True)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(root, "xdg"), ASAN_OPTIONS="detect_leaks=0")
    started = time.monotonic()
    path = os.path.join(root, "client.out")
    with open(path, "w") as out:
        proc = subprocess.Popen([binary, "--standalone", "--windowless", "1", "--force-stdout-logsink", "1",
                                 "--auto-exit-after", str(seconds), "--client-vram-mb", "128"],
                                cwd=root, env=env, stdout=out, stderr=subprocess.STDOUT)
        try:
            while until and proc.poll() is None:
                with open(path, errors="replace") as f:
                    log = f.read()
                if all(text.search(log) if hasattr(text, "search") else text in log for text in until):
                    proc.terminate()
                    break
                time.sleep(0.2)
            proc.wait(timeout=seconds + 120)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    with open(path, errors="replace") as f:
        return proc.returncode, f.read(), time.monotonic() - started


def user_data(root):
    return os.path.join(root, "xdg", "Kelvora", "Kelvora Studio", "UserData")


def server_log(root, timeout=30.0):
    """The launched server's log file, once it has closed."""
    deadline = time.monotonic() + timeout
    text = ""
    while time.monotonic() < deadline:
        for path in glob.glob(os.path.join(user_data(root), "**", "Server *.log"), recursive=True):
            with open(path, errors="replace") as f:
                text = f.read()
            if "Closing Kelvora Studio" in text:
                return text
        time.sleep(0.2)
    return text


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def launch(binary, work, checks):
    root = os.path.join(work, "launch")
    connected = ("Launched the local server", "Stream 'scene-stream' client state changed to Connected",
                 "UI - Hello: client id")
    code, log, _ = run_client(binary, root, 60, until=connected)
    checks.check("client exits 0", code == 0, code)
    checks.check("no server found, one launched",
                 log.count("Launched the local server") == 1 and "kelvora-server" in log, log[-3000:])
    sessions = re.findall(r"Connecting streams as client session ([0-9a-f]{32})\b", log)
    checks.check("streams connect as a client session of 32 hex digits", sessions, log[-3000:])
    checks.check("the UI stream is connected", "Stream 'scene-stream' client state changed to Connected" in log)
    checks.check("the server's Hello is applied", "UI - Hello: client id" in log, log[-3000:])
    checks.check("no message error", "message dropped" not in log and "wrong chunk" not in log)
    pid = re.search(r"Launched the local server '.*' \(process (\d+)\)", log)
    server = server_log(root)
    if sessions:
        checks.check("the server pairs the session", sessions[-1] in server, server[-3000:])
    checks.check("the client's handshake names the system it runs on",
                 "OS: Linux, CPU:" in server, server[:3000])
    checks.check("the server closes with the auto-close reason",
                 "Closing Kelvora Studio, reason: standalone server auto-close" in server, server[-3000:])
    checks.check("the ports file is gone", not os.path.exists(os.path.join(user_data(root), "server.xml")))
    if pid:
        deadline = time.monotonic() + 20
        while alive(int(pid.group(1))) and time.monotonic() < deadline:
            time.sleep(0.2)
        checks.check("the server process has ended", not alive(int(pid.group(1))))


def server_running(binary, work, checks):
    root = os.path.join(work, "running")
    os.makedirs(root, exist_ok=True)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(root, "xdg"), ASAN_OPTIONS="detect_leaks=0")
    server_binary = os.path.join(os.path.dirname(binary), "kelvora-server")
    with open(os.path.join(root, "server.out"), "w") as out:
        server = subprocess.Popen([server_binary, "--standalone-server", "--windowless", "1"],
                                  cwd=root, env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        ports = os.path.join(user_data(root), "server.xml")
        deadline = time.monotonic() + 60
        while not os.path.exists(ports) and server.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        checks.check("the running server writes its ports file", os.path.exists(ports))
        code, log, _ = run_client(binary, root, 60, until=("UI - Hello: client id",))
        checks.check("client beside a running server exits 0", code == 0, code)
        checks.check("a running server: none launched", "Launched the local server" not in log, log[-3000:])
        checks.check("a running server: its Hello is applied", "UI - Hello: client id" in log, log[-3000:])
        closed = server.wait(timeout=30)
        checks.check("the running server closes once its client has gone", closed == 0, closed)
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


def missing_server(binary, work, checks):
    root = os.path.join(work, "missing")
    folder = os.path.join(root, "bin")
    os.makedirs(folder, exist_ok=True)
    lonely = os.path.join(folder, "kelvora")
    try:
        os.link(binary, lonely)
    except OSError:
        shutil.copy2(binary, lonely)
    code, log, took = run_client(lonely, root, 6)
    checks.check("client without a server program exits 0", code == 0, code)
    checks.check("the failed launch names the path and the reason",
                 "Could not start the local server '" + folder + "/kelvora-server'" in log, log[-3000:])
    # A hang runs into the run's timeout; a loaded machine starts slowly.
    checks.check("nothing hangs", took < 100, took)


def demo_terrain(binary, work, checks):
    root = os.path.join(work, "demo")
    demo = os.path.join(os.path.dirname(binary), "Data", "Sdk", "Corvane")
    terrain = os.path.join(demo, "Voxels", "Terrain", "InitScene Terrain.kv")
    checks.check("the demo Corvane's terrain is built", os.path.exists(terrain), terrain)
    if not os.path.exists(terrain):
        return
    # The build's data folder links its files; the server gets real copies.
    shutil.copytree(demo, os.path.join(user_data(root), "Corvane-Server", "Corvane"), symlinks=False)
    modes = "PBR and RA grouping rend flags status are/changed to 'Known'"
    frames = "Node limiter: RA Prepare Time Window="
    # The pass line counts the RAs the client's view collected to draw.
    drawn = re.compile(r"allRAs=[1-9]")
    code, log, _ = run_client(binary, root, 60, until=(modes, frames, drawn))
    checks.check("client with the demo exits 0", code == 0, code)
    checks.check("the render modes come from the server", modes in log, log[-3000:])
    checks.check("the streamed terrain entity starts the voxel frames", frames in log, log[-3000:])
    checks.check("the client draws the terrain its server encodes", drawn.search(log), log[-3000:])
    server = server_log(root)
    checks.check("every database node the server streams has its state",
                 "cannot calculate RAST size" not in server, server[-3000:])
    checks.check("every streamed entity is mapped", "not mapped to any client-side entity" not in log,
                 log[-3000:])


def main():
    args = command_line(__doc__, 2)
    if args is None:
        return 2
    binary, work = args
    shutil.rmtree(work, ignore_errors=True)
    checks = Checks()
    launch(binary, work, checks)
    server_running(binary, work, checks)
    missing_server(binary, work, checks)
    demo_terrain(binary, work, checks)
    return checks.report("standalone client")


if __name__ == "__main__":
    sys.exit(main())
