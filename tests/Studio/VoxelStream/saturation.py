"""Voxel clients that cannot keep up, beside a real client, on the demo: a
server (`kelvora-server --standalone-server --mcp-with-ke-server` on ports
of its own, windowless: no view of its own) with a `kelvora` connected to
it, and Python voxel clients on its voxel stream (tests/Tools/kestream/
stream_peer.py, each bound to a scene-stream session of its own).

- A peer that stops reading and reports its receiving as stalled, while it
  goes on sending its camera: the real client's frames go on and the server
  goes on serving it, its flow still OK ("streamingOperatingOk" 0).
- Peers sending a camera of NaN values and a player LOD bubble of NaN
  values: the server goes on answering and the real client's frames go on.
- Once the real client has gone, the stalled peer alone: the server's flow
  is ALL SATURATED ("Node limiter: ... (flow=ALL SATURATED)" in its log) and
  "streamingOperatingOk" is 1, while it still answers.

Usage: saturation.py run <kelvora> <kelvora-server> <demo Corvane> <work folder>
Prints "saturation: N passed, M failed".
"""

import json
import os
import socket
import struct
import sys
import threading
import time
import uuid

sys.dont_write_bytecode = True  # no cache files in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "Support"))
sys.path.insert(0, os.path.join(HERE, "..", "Mcp"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "Tools", "kestream"))
sys.path.insert(0, os.path.join(HERE, "..", "Server"))
from checks import Checks, command_line, wait_for  # noqa: E402
from mcp_sessions import Mcp, join_demo_server, log_of, stop  # noqa: E402
import server_probe  # noqa: E402
import stream_peer  # noqa: E402

# Receiving lag stalled (state 3), message frequency fine.
STALLED = stream_peer.flow_word(1, 100, 500, 3, 0)
NEW_SESSION = uuid.uuid4


def lua(mcp, code, tool="run_lua_on_server", **extra):
    text, error = mcp.call(tool, dict({"code": code}, **extra), seconds=40)
    if not text or error:
        return None
    return json.loads(text)["result"]


class VoxelPeer:
    """A voxel client on its own scene session; sends from a thread of its
    own every 50 ms and never reads after its handshake."""

    def __init__(self, port, payloads, word):
        # The scene session's id is the one the voxel stream binds to.
        session = NEW_SESSION()
        server_probe.uuid.uuid4 = lambda: session
        self.scene = server_probe.Peer(port + 1)
        server_probe.uuid.uuid4 = NEW_SESSION
        self.peer = stream_peer.Peer(socket.create_connection(("127.0.0.1", port)))
        self.peer.send(stream_peer.HANDSHAKE, struct.pack("<II", 35, 0) + stream_peer.packed("voxel-stream") +
                       stream_peer.packed("") + struct.pack("<HH", 1, 2) + session.bytes)
        kind, _ = self.peer.read()
        self.bound = kind == stream_peer.HANDSHAKE
        self.peer.send(stream_peer.ACK, b"")
        self.peer.read()
        self.payloads = payloads
        self.word = word
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        index = 0
        start_at = time.monotonic()
        try:
            while self.running:
                now_us = int((time.monotonic() - start_at) * 1e6)
                for kind, payload in self.payloads(now_us):
                    self.peer.send(2, stream_peer.voxel_message(now_us, index, kind, payload, word=self.word))
                    index += 1
                time.sleep(0.05)
        except OSError:
            pass  # the server may close the stream of a peer it refuses

    def close(self):
        self.running = False
        self.thread.join(5)
        self.peer.sock.close()
        self.scene.sock.close()


def camera(now_us):
    return [(stream_peer.CAMERA_INFO, stream_peer.camera_payload(now_us))]


def nan_camera(now_us):
    nan = float("nan")
    identity = [nan] * 16
    payload = stream_peer.CAMERA.pack(1, nan, nan, nan, nan, nan, nan, *identity, nan, nan, 800, 600, nan, nan, nan,
                                      nan, now_us, -1, nan)
    return [(stream_peer.CAMERA_INFO, payload)]


def nan_bubble(now_us):
    return camera(now_us) + [(stream_peer.PLAYER_LOD_PRIORITY_BUBBLE, struct.pack("<f", float("nan")) * 140)]


def throttling(mcp):
    result = lua(mcp, "return KE:GetLogValue('streamingOperatingOk', -1)")
    return float(result[0]) if result else None


def client_frame(mcp, client_id):
    result = lua(mcp, "return Time.appFrame", "run_lua_on_client", client_id=client_id)
    return int(float(result[0])) if result else -1


def frames_go_on(mcp, client_id):
    first = client_frame(mcp, client_id)
    time.sleep(2.0)
    return first >= 0 and client_frame(mcp, client_id) > first + 10


def run(kelvora, server_program, demo, work, checks):
    root = os.path.join(work, "saturation")
    processes, hello, port = join_demo_server(kelvora, server_program, demo, root, [], ["--auto-exit-after", "120", "--client-vram-mb", "128"])
    mcp = None
    peers = []
    try:
        checks.check("the client joins the server", hello, log_of(root, "server")[-3000:])
        if not hello:
            return
        client_id = int(hello.group(1))
        mcp = Mcp(root)

        stalled = VoxelPeer(port, camera, STALLED)
        peers.append(stalled)
        checks.check("the stalled peer's voxel stream is bound to its session", stalled.bound)
        checks.check("beside the stalled peer the real client's frames go on", frames_go_on(mcp, client_id))
        checks.check("the server serves both", wait_for(lambda: lua(mcp, "return #Server:GetStreamingStats()") ==
                                                        ["2"], 10), lua(mcp, "return #Server:GetStreamingStats()"))
        checks.check("with a flowing client the server does not throttle",
                     throttling(mcp) == 0.0,
                     throttling(mcp))

        for name, payloads in (("NaN camera", nan_camera), ("NaN bubble", nan_bubble)):
            hostile = VoxelPeer(port, payloads, stream_peer.flow_word(1, 100, 0, 1, 100))
            peers.append(hostile)
            time.sleep(1.0)
            checks.check(f"after a {name} the server goes on answering", lua(mcp, "return 'still here'") ==
                         ["still here"])
            checks.check(f"after a {name} the real client's frames go on", frames_go_on(mcp, client_id))
            hostile.close()
            peers.remove(hostile)

        processes[1].terminate()
        checks.check("the client exits 0", stop(processes[1], 60) == 0, log_of(root, "client")[-2000:])
        mark = len(log_of(root, "server"))
        checks.check("alone, the stalled peer makes the flow ALL SATURATED",
                     wait_for(lambda: "(flow=ALL SATURATED)" in log_of(root, "server")[mark:], 20),
                     log_of(root, "server")[mark:][-2000:])
        checks.check("alone, the stalled peer has the server throttle",
                     wait_for(lambda: throttling(mcp) == 1.0, 10),
                     throttling(mcp))
        checks.check("the saturated server goes on answering", lua(mcp, "return 'still here'") == ["still here"])
    finally:
        for peer in peers:
            peer.close()
        if mcp:
            mcp.close()
        for process in processes or []:
            if process.poll() is None:
                process.terminate()
            stop(process, 60)


def main():
    args = command_line(__doc__, 4)
    if args is None:
        return 2
    checks = Checks()
    run(*args, checks)
    return checks.report("saturation")


if __name__ == "__main__":
    sys.exit(main())
