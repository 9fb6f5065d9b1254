"""The server's voxel world and files through the MCP bridge on the demo: a
server (`kelvora-server --standalone-server --mcp-with-ke-server` on ports
of its own) with a `kelvora` connected to it, and Lua run in the server's
state by run_lua_on_server.

Voxel tools: MakeVoxelScene(4,2,3,2) logs its two banners, a pattern size
of 0 is refused naming it and the scene goes on, GenTestVoxelScene2 logs
"posi=" 16 times, RebuildLODsGradientMethod gives true, a normal display at
level 25 or -1 gives false. ResizeTerrain(1) logs its delta and the scaling,
ResizeTerrain(0) changes nothing. The connected client has one streaming
statistics table (the server runs its voxel stream's frames), and collection
0's database statistics hold "mem" and "perf", while the database info never
lists collection 2. Scene files: SaveSceneAs("my_level 2!") gives true and
"Scenes/my level 2.keScene" (well-formed XML), the current scene's name is
"my level 2"; SaveToPlayScene() gives false with its line and no file.
Prefabs: MakePrefab of "Lamp" writes "Lamp/Lamp.kePrefab" (kelvora, type
Prefab, one Obj), a second one "Lamp 2", and names "..", "a/b", "c:d" make
nothing. Hostile: a Python voxel client holding all 256 keys with a NaN and then a
zero aim ray is served beside the real client, and the server goes on.

Usage: mcp_voxel_world.py run <kelvora> <kelvora-server> <demo Corvane> <work folder>
Prints "mcp voxel world: N passed, M failed".
"""

import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import time
import uuid

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks, command_line, wait_for  # noqa: E402
from mcp_sessions import Mcp, join_demo_server, log_of, stop, user_data  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Tools", "kestream"))
import stream_peer  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Server"))
import server_probe  # noqa: E402


def lua(mcp, code):
    """The result list of the code run on the server, or None; the error
    lines with it."""
    text, error = mcp.call("run_lua_on_server", {"code": code}, seconds=60)
    if not text or error:
        return None, text
    answer = json.loads(text)
    return answer["result"], answer["error"]


def prefabs(corvane, mcp, checks):
    """MakePrefab of "Lamp" writes "Lamp/Lamp.kePrefab" (root kelvora of type
    Prefab with one Obj), a second Lamp "Lamp 2"; names that would leave the
    Corvane's folder make nothing."""
    make = ("local o = Scene:CreateObject('{}') "
            "return Server:MakePrefab(o) ~= nil")
    result, errors = lua(mcp, make.format("Lamp"))
    checks.check("MakePrefab of Lamp gives an asset", result == ["true"], (result, errors))
    prefab = os.path.join(corvane, "Lamp", "Lamp.kePrefab")
    checks.check("Lamp/Lamp.kePrefab is written", os.path.exists(prefab), os.listdir(corvane))
    if os.path.exists(prefab) and shutil.which("xmllint"):
        def xpath(expression):
            run = subprocess.run(["xmllint", "--xpath", expression, prefab], capture_output=True, text=True)
            return run.stdout.strip()
        checks.check("its root is kelvora of type Prefab with an Obj",
                     (xpath("name(/*)"), xpath("string(/*/@type)"), xpath("count(/*/Obj)")) ==
                     ("kelvora", "Prefab", "1"), (xpath("name(/*)"), xpath("string(/*/@type)")))
    result, _ = lua(mcp, make.format("Lamp"))
    checks.check("a second Lamp becomes Lamp 2",
                 result == ["true"] and os.path.exists(os.path.join(corvane, "Lamp 2", "Lamp 2.kePrefab")),
                 (result, os.listdir(corvane)))
    before = sorted(os.listdir(os.path.dirname(corvane)))
    # The scene refuses such names for new objects; a rename may take them.
    rename = ("local o = Scene:CreateObject('x') local ok = pcall(function() o.name = '{0}' end) "
              "if not ok or o.name ~= '{0}' then return 'refused' end return Server:MakePrefab(o) ~= nil")
    for name in ("..", "a/b", "c:d"):
        result, errors = lua(mcp, rename.format(name))
        checks.check(f"MakePrefab of {name!r} makes nothing", result in (["false"], ["refused"]), (result, errors))
    checks.check("nothing is written beside the Corvane", sorted(os.listdir(os.path.dirname(corvane))) == before,
                 os.listdir(os.path.dirname(corvane)))


def hostile_keys(port, mcp, checks):
    """A Python voxel client holds all 256 keys with a NaN aim ray, then a
    zero one: the server serves it as a client and goes on answering."""
    # A scene-stream session first: the voxel stream binds a client to it.
    session = uuid.uuid4()
    server_probe.uuid.uuid4 = lambda: session
    scene = server_probe.Peer(port + 1)
    peer = stream_peer.Peer(socket.create_connection(("127.0.0.1", port)))
    # The voxel stream's version, 35, and the scene session's (empty) ticket.
    peer.send(stream_peer.HANDSHAKE, struct.pack("<II", 35, 0) + stream_peer.packed("voxel-stream") +
              stream_peer.packed("") + struct.pack("<HH", 1, 2) + session.bytes)
    kind, _ = peer.read()
    checks.check("the hostile client's voxel stream is bound to its session", kind == stream_peer.HANDSHAKE, kind)
    if kind != stream_peer.HANDSHAKE:
        return
    peer.send(stream_peer.ACK, b"")
    peer.read()
    nan = float("nan")
    all_keys = [(1 << 64) - 1] * 4
    rays = [(nan, nan, nan, nan), (0.0, 0.0, 0.0, 2457600.0)]
    index = 0
    for ray in rays:
        for _ in range(10):
            now_us = index * 50000
            commands = stream_peer.COMMANDS.pack(1, *all_keys, 0.0, 8192.0, 0.0, *ray)
            peer.send(2, stream_peer.voxel_message(now_us, index, stream_peer.CAMERA_INFO,
                                                   stream_peer.camera_payload(now_us)))
            peer.send(2, stream_peer.voxel_message(now_us, index + 1, stream_peer.CLIENT_COMMANDS, commands))
            index += 2
            time.sleep(0.05)
    checks.check("the hostile client is served beside the real one",
                 wait_for(lambda: lua(mcp, "return #Server:GetStreamingStats()")[0] == ["2"], 10),
                 lua(mcp, "return #Server:GetStreamingStats()"))
    result, _ = lua(mcp, "return 'still here'")
    checks.check("the server goes on answering after the hostile keys", result == ["still here"], result)
    peer.sock.close()
    scene.sock.close()


def run(kelvora, server_program, demo, work, checks):
    root = os.path.join(work, "voxel-world")
    processes, hello, port = join_demo_server(kelvora, server_program, demo, root, [], ["--auto-exit-after", "90"])
    corvane = os.path.join(user_data(root), "Corvane-Server", "Corvane")
    mcp = None
    try:
        checks.check("the client joins the server", hello, log_of(root, "server")[-3000:])
        if not hello:
            return
        mcp = Mcp(root)

        def logged_since(start_at, text):
            return log_of(root, "server")[start_at:].count(text)

        mark = len(log_of(root, "server"))
        result, _ = lua(mcp, "Server:MakeVoxelScene(4, 2, 3, 2) return 'made'")
        checks.check("MakeVoxelScene runs", result == ["made"], result)
        checks.check("MakeVoxelScene logs both banners",
                     wait_for(lambda: logged_since(mark, "Server::MakeVoxelScene started")
                              and logged_since(mark, "Server::MakeVoxelScene finished"), 10),
                     log_of(root, "server")[mark:][-2000:])
        result, errors = lua(mcp, "Server:MakeVoxelScene(4, 2, 3, 0) return 'no'")
        checks.check("a pattern size of 0 is refused naming it",
                     result != ["no"] and "patternSize must be 1 or more, not 0" in json.dumps(errors), (result, errors))

        mark = len(log_of(root, "server"))
        lua(mcp, "Server:GenTestVoxelScene2() return 1")
        checks.check("GenTestVoxelScene2 logs posi= 16 times",
                     wait_for(lambda: logged_since(mark, "posi=") == 16, 10), logged_since(mark, "posi="))
        result, _ = lua(mcp, "return Server:RebuildLODsGradientMethod()")
        checks.check("RebuildLODsGradientMethod gives true", result == ["true"], result)
        result, _ = lua(mcp, "return Server:ShowAllNormalsPerBT(25), Server:ShowAllNormalsPerBT(-1)")
        checks.check("normal displays at levels 25 and -1 give false", result == ["false", "false"], result)

        mark = len(log_of(root, "server"))
        lua(mcp, "Server:ResizeTerrain(1) return 1")
        checks.check("ResizeTerrain(1) logs its delta and the scaling",
                     wait_for(lambda: logged_since(mark, "Server::ResizeTerrain, PoT delta: 1")
                              and logged_since(mark, "Terrain will be scaled by 2^1"), 10),
                     log_of(root, "server")[mark:][-2000:])
        mark = len(log_of(root, "server"))
        lua(mcp, "Server:ResizeTerrain(0) return 1")
        checks.check("ResizeTerrain(0) scales nothing", logged_since(mark, "Terrain will be scaled") == 0,
                     log_of(root, "server")[mark:][-2000:])

        result, _ = lua(mcp, "local n = 0 for _ in pairs(Server:GetStreamingStats()) do n = n + 1 end return n")
        checks.check("the connected client has one streaming statistics table",
                     wait_for(lambda: lua(mcp, "return #Server:GetStreamingStats()")[0] == ["1"], 20), result)
        result, _ = lua(mcp, "for _, c in ipairs(Server:GetVolumeDbStats()) do if c.collectionId == 0 then "
                             "return type(c.mem), type(c.perf) end end return 'none'")
        checks.check("collection 0's statistics hold mem and perf", result == ["table", "table"], result)
        result, _ = lua(mcp, "for _, c in pairs(Server:GetVolumeDbInfo()) do "
                             "if c.collectionId == 2 then return 'listed' end end return 'absent'")
        checks.check("the database info never lists collection 2", result == ["absent"], result)

        result, _ = lua(mcp, "return Server:SaveSceneAs('my_level 2!')")
        checks.check("SaveSceneAs gives true", result == ["true"], result)
        scene_file = os.path.join(corvane, "Scenes", "my level 2.keScene")
        checks.check("the scene file is written", os.path.exists(scene_file), os.listdir(os.path.join(corvane, "Scenes"))
                     if os.path.isdir(os.path.join(corvane, "Scenes")) else None)
        if os.path.exists(scene_file) and shutil.which("xmllint"):
            lint = subprocess.run(["xmllint", "--noout", scene_file], capture_output=True, text=True)
            checks.check("the scene file is well-formed XML", lint.returncode == 0, lint.stderr)
        result, _ = lua(mcp, "return Server:GetCurrentScene().name")
        checks.check("the current scene is my level 2", result == ["my level 2"], result)
        mark = len(log_of(root, "server"))
        result, _ = lua(mcp, "return Server:SaveToPlayScene()")
        checks.check("SaveToPlayScene gives false with its line",
                     result == ["false"] and wait_for(lambda: logged_since(
                         mark, "SaveToPlayScene: terrain save failed: voxel DB not available in this build"), 10),
                     (result, log_of(root, "server")[mark:][-2000:]))
        checks.check("no play scene file",
                     not os.path.exists(os.path.join(corvane, "Scenes", "PlayScene.keScene")), None)
        prefabs(corvane, mcp, checks)
        hostile_keys(port, mcp, checks)
    finally:
        if mcp:
            mcp.close()
        if processes:
            processes[1].terminate()
            stop(processes[1])
            # A standalone server closes once its last client left.
            stop(processes[0])
        checks.check("the server ran without a sanitizer report", "ERROR: AddressSanitizer" not in
                     log_of(root, "server") and "runtime error:" not in log_of(root, "server"),
                     log_of(root, "server")[-3000:])


def main():
    args = command_line(__doc__, 4)
    if args is None:
        return 2
    kelvora, server_program, demo, work = (os.path.abspath(a) for a in args)
    shutil.rmtree(work, ignore_errors=True)
    checks = Checks()
    run(kelvora, server_program, demo, work, checks)
    return checks.report("mcp voxel world")


if __name__ == "__main__":
    sys.exit(main())
