"""The client program's MCP screenshot through the bridge, on OpenGL.

Starts `kelvora --mcp-with-ke-client --render-device GL` under `xvfb-run -a`
in a data home of its own, talks to it through the bridge script as an AI
tool does (one JSON-RPC line per message on the bridge's stdin and stdout)
and checks: a capture with camera arguments and 320 x 200 gives an image item
whose base64 decodes to a JPEG that ImageMagick's `identify` measures within
320 x 200, and so does one with neither (the client's current view); camera
and target together and a target the client scene lacks give isError results
with their texts. Windowless, the null back end's frame answers both
captures with "Error: screenshot capture failed: " and its reason, and the
other two as before.

Usage: mcp_capture.py run <kelvora> <bridge> <work folder>
Prints "mcp capture: N passed, M failed".
"""

import base64
import json
import os
import select
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Support"))
from checks import Checks, command_line  # noqa: E402


def call(request_id, tool, arguments):
    return json.dumps({"jsonrpc": "2.0", "id": request_id, "method": "tools/call",
                       "params": {"name": tool, "arguments": arguments}}) + "\n"


def read_answers(stream, count, deadline):
    answers = {}
    buffer = b""
    while len(answers) < count and time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], 0.2)
        if not ready:
            continue
        chunk = os.read(stream.fileno(), 1 << 20)
        if not chunk:
            break
        buffer += chunk
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            if line.strip():
                message = json.loads(line)
                answers[message.get("id")] = message
    return answers


def first_text(answer):
    content = answer.get("result", {}).get("content", [])
    return content[0].get("text", "") if content else ""


MISSING = "0123456789abcdef0123456789abcdef"
CAMERA = {"camera_pos_x": 0, "camera_pos_y": 20, "camera_pos_z": 40,
          "camera_rot_x": 0, "camera_rot_y": -20, "camera_rot_z": 0,
          "max_width": 320, "max_height": 200}
NOT_BOTH = "Error: capture_screenshot takes either camera_pos_*/camera_rot_* or target_object_id, not both"
NO_FRAME = "Error: screenshot capture failed: cannot read screen size"
NOT_HERE = "Error: no object with id " + MISSING + " on this client - is it replicated?"


def session(kelvora, bridge, root, windowless, checks):
    """The four captures through the bridge; their answers by id, or None
    when the program did not come up."""
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    data_home = os.path.join(root, "xdg")
    env = dict(os.environ, XDG_DATA_HOME=data_home, ASAN_OPTIONS="detect_leaks=0")
    token = os.path.join(data_home, "Kelvora", "Kelvora Studio", "UserData", "mcp_socket_token")
    program, log = start_program(kelvora, root, env, token, windowless, checks)
    try:
        if program is None:
            return None
        relay = subprocess.Popen(["/usr/bin/python3", bridge], env=env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE)
        requests = [call(1, "capture_screenshot", CAMERA),
                    call(2, "capture_screenshot", dict(CAMERA, target_object_id=MISSING)),
                    call(3, "capture_screenshot", {"target_object_id": MISSING, "target_hint_x": 1}),
                    call(4, "capture_screenshot", {"client_id": 1, "max_width": 320, "max_height": 200})]
        relay.stdin.write("".join(requests).encode())
        relay.stdin.flush()
        answers = read_answers(relay.stdout, len(requests), time.monotonic() + 60)
        relay.stdin.close()
        relay.wait(timeout=10)
        return answers
    finally:
        if program is not None:
            stop_program(program)
        log.close()


def check_jpeg(checks, label, answer, path):
    """An image item whose JPEG ImageMagick measures within 320 x 200."""
    image = answer.get("result", {}).get("content", [{}])[0]
    checks.check(f"{label} is an image", image.get("type") == "image" and
                 image.get("mimeType") == "image/jpeg" and "isError" not in answer.get("result", {}),
                 json.dumps(answer)[:400])
    with open(path, "wb") as file:
        file.write(base64.b64decode(image.get("data", ""), validate=True))
    measured = subprocess.run(["identify", "-format", "%m %w %h", path], capture_output=True, text=True)
    parts = measured.stdout.split()
    checks.check(f"{label}: identify reads a JPEG", measured.returncode == 0 and parts[:1] == ["JPEG"],
                 measured.stdout + measured.stderr)
    if len(parts) == 3:
        width, height = int(parts[1]), int(parts[2])
        checks.check(f"{label}: within 320 x 200", 0 < width <= 320 and 0 < height <= 200 and
                     (width == 320 or height == 200), parts)


def check_errors(checks, mode, answers, expected):
    for request_id, text in expected:
        answer = answers.get(request_id, {})
        checks.check(f"{mode}: answer {request_id} is an error", answer.get("result", {}).get("isError") is True and
                     first_text(answer) == text, json.dumps(answer))


def main():
    args = command_line(__doc__, 3)
    if args is None:
        return 2
    kelvora, bridge, root = args
    checks = Checks()

    windowed = os.path.join(root, "gl")
    answers = session(kelvora, bridge, windowed, False, checks)
    if answers is None:
        return report(checks, windowed)
    check_jpeg(checks, "camera capture", answers.get(1, {}), os.path.join(windowed, "capture.jpg"))
    check_jpeg(checks, "current view", answers.get(4, {}), os.path.join(windowed, "view.jpg"))
    check_errors(checks, "gl", answers, ((2, NOT_BOTH), (3, NOT_HERE)))

    # Windowless, the null back end's frame answers: no picture to read.
    windowless = os.path.join(root, "null")
    answers = session(kelvora, bridge, windowless, True, checks)
    if answers is None:
        return report(checks, windowless)
    check_errors(checks, "windowless", answers,
                 ((1, NO_FRAME), (2, NOT_BOTH), (3, NOT_HERE), (4, NO_FRAME)))
    return report(checks, windowless if checks.failed else windowed)


def start_program(kelvora, root, env, token, windowless, checks):
    """Starts the client under its own X server once its listener has the
    port: another run (of another work tree) may hold port 56789 for a
    while, so a failed bind is retried a few times."""
    log = open(os.path.join(root, "client.out"), "w")
    for attempt in range(6):
        log.seek(0)
        log.truncate()
        options = ["--windowless", "1"] if windowless else ["--render-device", "GL"]
        program = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1280x720x24", kelvora,
                                    "--mcp-with-ke-client", "--force-stdout-logsink", "1",
                                    "--auto-exit-after", "90", "--client-vram-mb", "128"] + options,
                                   cwd=root, env=env, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        deadline = time.monotonic() + 60
        port_taken = False
        while time.monotonic() < deadline and program.poll() is None:
            if os.path.exists(token):
                return program, log
            with open(os.path.join(root, "client.out"), errors="replace") as file:
                if "bind() on port 56789 failed" in file.read():
                    port_taken = True
                    break
            time.sleep(0.05)
        stop_program(program)
        if not port_taken:
            break
        time.sleep(5)
    checks.check("token file written", False)
    return None, log


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as file:
                    fields = file.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


def stop_program(program):
    """Ends the client first, so that its X server outlives it; xvfb-run
    then ends its server itself."""
    if program.poll() is None:
        for pid in children(program.pid):
            try:
                with open(f"/proc/{pid}/comm") as file:
                    if file.read().strip() == "kelvora":
                        os.kill(pid, 15)
            except OSError:
                pass
        try:
            program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(program.pid, 9)
            program.wait()


def report(checks, root):
    if checks.failed:
        with open(os.path.join(root, "client.out"), errors="replace") as file:
            print(file.read()[-4000:])
    return checks.report("mcp capture")


if __name__ == "__main__":
    sys.exit(main())
