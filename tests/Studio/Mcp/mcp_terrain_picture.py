"""The terrain a server compiles, as its clients' windows show it, checked
picture by picture through the server's MCP.

The test's terrain is `kvtool make-checker`'s: 8 x 8 squares of 8 m in two
known colours, centred on the origin, top at y = 0, and a red 8 m block on
the square whose corner is the origin. It replaces the demo Corvane's
terrain on a `kelvora-server --standalone-server --mcp-with-ke-server` of
ports of its own; clients (`kelvora`, each under an X server of its own)
join it and capture_screenshot with their client_id and a camera the test
places looking straight down.

- A picture a person can trust, on GL and on Vulkan: every square's centre
  shows its own colour (all light squares alike and all dark ones alike,
  within the texel format's and the JPEG's error, the light ones bright and
  warm, the dark ones blue); the block's top is red where its corners
  project, and so is the strip of each side facing the camera;
  the GL and the Vulkan pictures agree (`compare -metric AE -fuzz 5%`
  under 2 % of the pixels).
- Debug drawing reaches the window: the GL client's distance-query display,
  switched on through run_lua_on_client, draws its box and lines into the
  picture, and switched off leaves the plain picture.
- Edits reach the window: the server's Lua writes a 4 m column on the
  block's corner (MakeVoxelScene(4, 12, 4, 4), a voxel write that
  invalidates what it wrote): within 2 s the GL client's picture changes
  over the column and keeps every square centre as it was; a client joining
  afterwards sees the same picture (AE under the bound).

Usage: mcp_terrain_picture.py run <kelvora> <kelvora-server> <kvtool> <demo Corvane> <work folder>
Prints "mcp terrain picture: N passed, M failed".
"""

import base64
import json
import math
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks, command_line, wait_for  # noqa: E402
from mcp_capture import stop_program  # noqa: E402
from mcp_sessions import Mcp, log_of, start, stop, user_data  # noqa: E402
from ports import free_port_pair  # noqa: E402

TERRAIN = os.path.join("Voxels", "Terrain", "InitScene Terrain.kv")
# The camera looks straight down from off to the side, so that the welcome
# window at the picture's centre covers none of the plane and the block
# shows its sides facing +x and -z.
CAMERA = (60.0, 100.0, -16.0)
FOV_Y = 60.0  # the scene camera's vertical field of view, degrees
SQUARES, EDGE, BLOCK = 8, 8.0, 8.0
LIGHT, DARK = (0.85, 0.82, 0.75), (0.10, 0.20, 0.45)
# Texel formats keep 5 to 8 bits per channel, the JPEG loses a few more.
TOLERANCE = 14
AE_BOUND = 0.02
VIEW = {"camera_pos_x": CAMERA[0], "camera_pos_y": CAMERA[1], "camera_pos_z": CAMERA[2],
        "camera_rot_x": 0, "camera_rot_y": -90, "camera_rot_z": 0, "jpg_quality": 100}


class Picture:
    """A capture's pixels, and where a world point below the camera lands
    in them: image right is +x, image down is +z."""

    def __init__(self, path):
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True).stdout.split()
        self.width, self.height = int(size[0]), int(size[1])
        self.rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True).stdout
        self.focal = self.height / 2 / math.tan(math.radians(FOV_Y) / 2)

    def project(self, x, y, z):
        depth = CAMERA[1] - y
        return (self.width / 2 + self.focal * (x - CAMERA[0]) / depth,
                self.height / 2 + self.focal * (z - CAMERA[2]) / depth)

    def patch(self, x, y, z, radius=2):
        """The channel medians of the 5 x 5 pixels around the point."""
        cx, cy = (int(round(v)) for v in self.project(x, y, z))
        samples = []
        for py in range(cy - radius, cy + radius + 1):
            for px in range(cx - radius, cx + radius + 1):
                if 0 <= px < self.width and 0 <= py < self.height:
                    at = 3 * (py * self.width + px)
                    samples.append(self.rgb[at:at + 3])
        if not samples:
            return (0, 0, 0)
        return tuple(sorted(s[c] for s in samples)[len(samples) // 2] for c in range(3))


# The block, and the column the edit writes on its corner (min, max corners).
BLOCK_BOX = ((0.0, 0.0, 0.0), (BLOCK, BLOCK, BLOCK))
COLUMN_BOX = ((0.0, 0.0, 0.0), (4.0, 12.0, 4.0))


def hidden(point, box):
    """Whether the box stands between the camera and the point."""
    near_t, far_t = 0.0, 1.0
    for axis in range(3):
        start, step = CAMERA[axis], point[axis] - CAMERA[axis]
        low, high = box[0][axis], box[1][axis]
        if abs(step) < 1e-9:
            if not low <= start <= high:
                return False
            continue
        t0, t1 = sorted(((low - start) / step, (high - start) / step))
        near_t, far_t = max(near_t, t0), min(far_t, t1)
    return near_t < far_t and near_t < 0.999


def squares():
    """(centre x, centre z, light) of every square whose centre the
    camera sees past the block and the column."""
    for j in range(SQUARES):
        for i in range(SQUARES):
            x, z = -32 + EDGE * i + EDGE / 2, -32 + EDGE * j + EDGE / 2
            if not any(hidden((x, 0.0, z), box) for box in (BLOCK_BOX, COLUMN_BOX)):
                yield x, z, (i + j) % 2 == 0


def near(a, b, tolerance=TOLERANCE):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def check_picture(checks, label, picture):
    """Each square's centre its own colour, the block where it stands."""
    seen = {True: [], False: []}
    for x, z, light in squares():
        seen[light].append(((x, z), picture.patch(x, 0, z)))
    for light, expected in ((True, LIGHT), (False, DARK)):
        colours = sorted(seen[light], key=lambda entry: sum(entry[1]))
        reference = colours[len(colours) // 2][1]
        off = [entry for entry in colours if not near(entry[1], reference)]
        checks.check(f"{label}: every {'light' if light else 'dark'} square's centre shows one colour",
                     not off, f"reference {reference}, off {off[:6]}")
        # Lit alike, the channels keep the albedo's order.
        order = sorted(range(3), key=lambda c: expected[c])
        checks.check(f"{label}: the {'light' if light else 'dark'} squares keep their colour's channel order",
                     all(reference[order[k]] <= reference[order[k + 1]] + 4 for k in range(2)), reference)
    light = sorted(seen[True], key=lambda e: sum(e[1]))[len(seen[True]) // 2][1]
    dark = sorted(seen[False], key=lambda e: sum(e[1]))[len(seen[False]) // 2][1]
    checks.check(f"{label}: light squares are brighter than dark ones", sum(light) > sum(dark) + 150, (light, dark))
    red = lambda c: c[0] > c[1] + 40 and c[0] > c[2] + 40  # noqa: E731
    top = [picture.patch(x, BLOCK, z) for x, z in ((4, 4), (1, 1), (7, 1), (1, 7), (7, 7))]
    checks.check(f"{label}: the block's top is red up to its corners", all(red(c) for c in top), top)
    # The sides facing +x and -z show between their top and bottom edges.
    sides = []
    for edge in ((BLOCK, 4), (4, 0)):
        (x0, y0), (x1, y1) = picture.project(edge[0], BLOCK, edge[1]), picture.project(edge[0], 0, edge[1])
        cx, cy = int(round((x0 + x1) / 2)), int(round((y0 + y1) / 2))
        at = 3 * (cy * picture.width + cx)
        sides.append(tuple(picture.rgb[at:at + 3]))
    checks.check(f"{label}: the block's sides stand where its geometry puts them",
                 all(c[0] > c[1] + 20 and c[0] > c[2] + 20 for c in sides), sides)
    return {position: colour for entries in seen.values() for position, colour in entries}


def different_pixels(first, second):
    """ImageMagick's count of pixels more than 5 % apart, or None."""
    result = subprocess.run(["compare", "-metric", "AE", "-fuzz", "5%", first, second, "null:"],
                            capture_output=True, text=True)
    match = re.match(r"\s*([0-9.e+]+)", result.stderr)
    return float(match.group(1)) if match else None


def call_for_result(mcp, tool, arguments, seconds):
    """The whole result of a tools/call on the MCP's connection (an image
    item has no text), or None."""
    ident = mcp.next_id
    mcp.next_id += 1
    mcp.sock.sendall((json.dumps({"jsonrpc": "2.0", "id": ident, "method": "tools/call",
                                  "params": {"name": tool, "arguments": arguments}}) + "\n").encode())
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        while b"\n" in mcp.rest:
            line, mcp.rest = mcp.rest.split(b"\n", 1)
            answer = json.loads(line)
            if answer.get("id") == ident:
                return answer.get("result")
        try:
            chunk = mcp.sock.recv(1 << 20)
        except OSError:
            continue
        if not chunk:
            break
        mcp.rest += chunk
    return None


class Session:
    """The server with its MCP, and clients joining it windowed."""

    def __init__(self, kelvora, server_program, corvane, root):
        self.kelvora, self.root, self.port = kelvora, root, free_port_pair()
        target = os.path.join(user_data(root), "Corvane-Server", "Corvane")
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(corvane, target, symlinks=False)
        self.server = start(server_program, root, "server",
                            ["--standalone-server", "--mcp-with-ke-server", "--server-port", str(self.port),
                             "--auto-exit-after", "240"])
        self.listening = wait_for(lambda: "TcpServer 'scene-stream' listening" in log_of(root, "server"), 60)
        self.clients = []
        self.mcp = Mcp(root) if self.listening else None

    def join(self, name, device):
        """The client's id once it said Hello, else None."""
        home = os.path.join(self.root, name)
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "xdg"), ASAN_OPTIONS="detect_leaks=0")
        out = open(os.path.join(self.root, name + ".out"), "w")
        program = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1280x720x24", self.kelvora,
                                    "--force-stdout-logsink", "1", "--server-ip", "127.0.0.1",
                                    "--server-port", str(self.port), "--render-device", device,
                                    "--auto-exit-after", "200", "--client-vram-mb", "256"],
                                   cwd=home, env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        self.clients.append((program, out))
        hello = wait_for(lambda: re.search(r"UI - Hello: client id (\d+)", log_of(self.root, name)), 60)
        return int(hello.group(1)) if hello else None

    def drawn(self, client):
        text, error = self.mcp.call("run_lua_on_client", {"client_id": client, "code":
                                    'return KE:GetLogValue("Client/WorldRenderAtomsDrawn")'}, seconds=20)
        try:
            return float(json.loads(text)["result"][0]) if text and not error else 0.0
        except (ValueError, KeyError, IndexError):
            return 0.0

    def settled(self, client, seconds=60):
        """Waits until the client draws atoms and their count holds for a
        second: its whole view arrived."""
        deadline = time.monotonic() + seconds
        last, since = -1.0, time.monotonic()
        while time.monotonic() < deadline:
            count = self.drawn(client)
            if count != last:
                last, since = count, time.monotonic()
            elif count > 0 and time.monotonic() - since >= 1.0:
                return True
            time.sleep(0.2)
        return False

    def capture(self, client, path):
        """The client's picture from the test's camera, saved; its path or None."""
        result = call_for_result(self.mcp, "capture_screenshot", dict(VIEW, client_id=client), 60)
        content = (result or {}).get("content", [{}])[0]
        if result is None or result.get("isError") or content.get("type") != "image":
            print(f"capture of client {client}: {json.dumps(result)[:400]}")
            return None
        with open(path, "wb") as file:
            file.write(base64.b64decode(content["data"]))
        return path

    def close(self):
        if self.mcp:
            self.mcp.close()
        for program, out in self.clients:
            stop_program(program)
            out.close()
        self.server.terminate()
        return stop(self.server, 60)


def lua_on_server(mcp, code):
    text, error = mcp.call("run_lua_on_server", {"code": code}, seconds=60)
    return text if text and not error else None


def main():
    args = command_line(__doc__, 5)
    if args is None:
        return 2
    kelvora, server_program, kvtool, demo, work = (os.path.abspath(a) for a in args)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    checks = Checks()
    corvane = os.path.join(work, "Corvane")
    shutil.copytree(demo, corvane, symlinks=False)
    made = subprocess.run([kvtool, "make-checker", os.path.join(corvane, TERRAIN)], capture_output=True, text=True)
    checks.check("kvtool makes the checker terrain", made.returncode == 0, made.stdout + made.stderr)
    session = Session(kelvora, server_program, corvane, os.path.join(work, "session"))
    pictures = os.path.join(work, "pictures")
    os.makedirs(pictures)
    try:
        checks.check("the server listens", session.listening, log_of(session.root, "server")[-2000:])
        if not session.listening:
            return checks.report("mcp terrain picture")
        shots = {}
        for name, device in (("gl", "GL"), ("vulkan", "Vulkan")):
            client = session.join(name, device)
            checks.check(f"the {device} client joins", client is not None, log_of(session.root, name)[-2000:])
            if client is None:
                continue
            checks.check(f"the {device} client draws the whole view", session.settled(client),
                         session.drawn(client))
            shots[name] = (client, session.capture(client, os.path.join(pictures, name + ".jpg")))
            checks.check(f"the {device} client's picture came", shots[name][1] is not None)
        before = {}
        for name, (client, path) in shots.items():
            if path:
                before[name] = check_picture(checks, name, Picture(path))
        if all(shots.get(name, (0, None))[1] for name in ("gl", "vulkan")):
            picture = Picture(shots["gl"][1])
            apart = different_pixels(shots["gl"][1], shots["vulkan"][1])
            checks.check("the GL and Vulkan pictures agree", apart is not None and
                         apart < AE_BOUND * picture.width * picture.height, apart)

        if "gl" in shots and shots["gl"][1]:
            debug_lines(checks, session, shots["gl"], pictures)
            edited(checks, session, shots["gl"], before["gl"], pictures)
    finally:
        server_exit = session.close()
    checks.check("the server exits 0", server_exit == 0, log_of(session.root, "server")[-2000:])
    checks.check("the server can size every state", "cannot calculate RAST size" not in log_of(session.root, "server"))
    return checks.report("mcp terrain picture")


def debug_lines(checks, session, shot, pictures):
    """The client's distance-query display, switched on through its Lua:
    the query 60 m ahead of the camera finds terrain within its 100 m and
    draws its box and lines into the picture; switched off, the picture is
    the plain one again."""
    client, path = shot

    def show(on):
        text, error = session.mcp.call("run_lua_on_client", {"client_id": client, "code":
                                       f"KE:SetLogValue('DistQuery_FwdPos', 60) KE:SetLogValue('DistQuery_SphereR', 100) "
                                       f"KE:SetLogValue('DistQuery_ShowNode', {1 if on else 0}) return true"},
                                       seconds=20)
        return text is not None and not error

    def found():
        text, error = session.mcp.call("run_lua_on_client", {"client_id": client, "code":
                                       "return KE:GetLogValue('DistQueryRes_Valid'), "
                                       "KE:GetLogValue('DistQueryRes_Dist')"}, seconds=20)
        try:
            return [float(v) for v in json.loads(text)["result"]] if text and not error else None
        except (ValueError, KeyError):
            return None

    picture = Picture(path)
    pixels = picture.width * picture.height
    checks.check("the client's Lua switches the distance query's display on", show(True))
    shown = session.capture(client, os.path.join(pictures, "gl-debug-lines.jpg"))
    result = found()
    checks.check("the query finds terrain within its radius",
                 result is not None and result[0] == 1 and 0 < result[1] < 100, result)
    apart = different_pixels(path, shown) if shown else None
    checks.check("the debug box and lines show in the picture", apart is not None and apart > 200, apart)
    checks.check("the client's Lua switches the display off", show(False))
    hidden_again = session.capture(client, os.path.join(pictures, "gl-debug-off.jpg"))
    apart = different_pixels(path, hidden_again) if hidden_again else None
    checks.check("switched off, the lines are gone", apart is not None and apart < 0.002 * pixels, apart)


def edited(checks, session, shot, squares_before, pictures):
    """A 4 m column written on the block's corner reaches the GL client
    within 2 s, there only; a client joining afterwards sees the same."""
    client, path = shot
    written = lua_on_server(session.mcp, "Server:MakeVoxelScene(4, 12, 4, 4) return true")
    checks.check("the server's Lua writes the column", written is not None, written)
    column = (2.0, 12.0, 2.0)
    first = Picture(path)
    changed = None
    deadline = time.monotonic() + 2.0
    while time.monotonic() < deadline and changed is None:
        after = session.capture(client, os.path.join(pictures, "gl-edited.jpg"))
        if after and not near(Picture(after).patch(*column), first.patch(*column), 30):
            changed = after
    checks.check("the column shows in the GL picture within 2 s", changed is not None)
    if changed is None:
        return
    picture = Picture(changed)
    moved = [(position, colour, picture.patch(position[0], 0, position[1])) for position, colour in
             squares_before.items() if not near(picture.patch(position[0], 0, position[1]), colour)]
    checks.check("every square's centre stays as it was", not moved, moved[:6])
    later = session.join("later", "GL")
    checks.check("a second GL client joins after the edit", later is not None)
    if later is None:
        return
    checks.check("the later client draws the whole view", session.settled(later), session.drawn(later))
    seen = session.capture(later, os.path.join(pictures, "later.jpg"))
    apart = different_pixels(changed, seen) if seen else None
    checks.check("the later client sees the same picture", apart is not None and
                 apart < AE_BOUND * picture.width * picture.height, apart)


if __name__ == "__main__":
    sys.exit(main())
