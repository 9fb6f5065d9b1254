#!/usr/bin/env python3
"""Plays the demo Corvane for a number of client frames, windowless (the
null adapter) and in a window on OpenGL (llvmpipe) or Vulkan (lavapipe), once per video-memory
budget of the client's voxel renderer, and prints the client's frame timers
and both processes' peak resident memory.

For each budget a data home of its own gets the demo in the standalone
server's Corvane folder (as scripts/run makes it); `kelvora-server
--standalone-server` and then `kelvora --standalone --client-vram-mb MB
--mcp-with-ke-client` (with `--windowless 1`, or `--render-device GL` or `Vulkan`)
start there, each under
`/usr/bin/time -v` (package "time"), and the client joins that server. Once
the client runs connected to it (the bridge's app status), the script reads the client's "ZIDu/" timers of the previous frame
(their "SUF/" copies) through the MCP bridge, once per frame it sees, until
FRAMES frames have passed; then it ends both programs with SIGTERM.

It also times the first view, from the client's start: the first sample
that drew a render atom, and the last sample whose count of drawn atoms
differed from the one before (the view whole at its full detail; the
frames that follow draw the same atoms).

Per budget it prints the frames sampled, the wall time per frame, the mean
and the largest time of each timer in milliseconds, and each process's
"Maximum resident set size".

    cmake --build --preset release --target kelvora kelvora-server demo-corvane-terrain hu-normal-set
    tests/Support/private-network xvfb-run -a bench/demo_frames.py [--frames 600] [--vram 64,256]
        [--modes windowless,gl,vulkan] [--bin build/release/bin]

The programs listen on their fixed local ports and the MCP bridge on 56789:
run it in a network namespace of its own (tests/Support/private-network).
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "Support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "Studio", "Mcp"))
from checks import wait_for  # noqa: E402
from mcp_sessions import Mcp, user_data  # noqa: E402

# The client's "ZIDu/" timers of the last frame, with the frame's number,
# clock and drawn render atoms.
SAMPLE = ("local names = KE:GetLogTimers('SUF/') local out = {} "
          "for i = 1, #names do out[#out + 1] = names[i] .. '=' .. KE:GetLogTime(names[i]) end "
          "return Time.appFrame, Time.appTime, KE:GetLogValue('Client/WorldRenderAtomsDrawn'), "
          "table.concat(out, ';')")


def peak_rss_kb(path):
    try:
        with open(path) as f:
            found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
        return int(found.group(1)) if found else None
    except OSError:
        return None


def stop(timed, seconds=60):
    """SIGTERM to the program that /usr/bin/time runs; time then reports."""
    try:
        with open("/proc/%d/task/%d/children" % (timed.pid, timed.pid)) as f:
            children = [int(pid) for pid in f.read().split()]
    except OSError:
        children = []
    for pid in children:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    try:
        return timed.wait(seconds)
    except subprocess.TimeoutExpired:
        for pid in children:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        return timed.wait()


# The render device of each windowed mode.
DEVICES = {"gl": "GL", "vulkan": "Vulkan"}


def play(bin_dir, mode, vram, frames, work):
    run = "%s-%d" % (mode, vram)
    home = os.path.join(work, "home-" + run)
    data = user_data(home)
    os.makedirs(os.path.join(data, "Corvane-Server"))
    shutil.copytree(os.path.join(bin_dir, "Data", "Sdk", "Corvane"),
                    os.path.join(data, "Corvane-Server", "Corvane"), symlinks=False)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "xdg"))
    timed = ["/usr/bin/time", "-v", "-o"]
    server_out = open(os.path.join(work, "server-%s.out" % run), "w")
    server = subprocess.Popen(timed + [os.path.join(work, "server-%s.time" % run),
                                       os.path.join(bin_dir, "kelvora-server"), "--standalone-server",
                                       "--windowless", "1", "--force-stdout-logsink", "1"],
                              cwd=home, env=env, stdout=server_out, stderr=subprocess.STDOUT)
    wait_for(lambda: os.path.exists(os.path.join(data, "server.xml")), 60)
    client_log = os.path.join(work, "client-%s.out" % run)
    client_out = open(client_log, "w")
    started = time.monotonic()
    client = subprocess.Popen(timed + [os.path.join(work, "client-%s.time" % run),
                                       os.path.join(bin_dir, "kelvora"), "--standalone"] +
                              (["--windowless", "1"] if mode == "windowless" else ["--render-device", DEVICES[mode]]) +
                              ["--client-vram-mb", str(vram),
                                       "--env-image-pathname", "PREDEF:GENERATE_DEFAULT", "--mcp-with-ke-client",
                                       "--auto-exit-after", str(max(900, frames // 10)), "--force-stdout-logsink", "1"],
                              cwd=home, env=env, stdout=client_out, stderr=subprocess.STDOUT)
    samples = {}
    first = None
    first_atom = whole_view = None
    last_drawn = 0.0
    try:
        if not wait_for(lambda: os.path.exists(os.path.join(data, "mcp_socket_token")), 60):
            return "no MCP bridge (see %s)" % client_log
        mcp = wait_for(lambda: connect(home), 30)
        if not mcp:
            return "the MCP bridge does not answer"
        # Frames are counted once the client runs connected to its server.
        if not wait_for(lambda: mcp.call("get_app_status", {})[0] ==
                        "Client, Fully started, connected and running", 240):
            return "the client did not connect (see %s)" % client_log
        while True:
            result = lua(mcp, SAMPLE)
            if not result:
                return "a sample failed"
            # The bridge answers every value as text.
            frame, now, drawn = int(float(result[0])), float(result[1]), float(result[2])
            timers = result[3] if len(result) > 3 else ""
            since_start = time.monotonic() - started
            if drawn > 0 and first_atom is None:
                first_atom = since_start
            if drawn != last_drawn:
                whole_view, last_drawn = since_start, drawn
            if first is None:
                first = (frame, now)
            samples[frame] = dict((name[4:], float(value)) for name, value in
                                  (entry.split("=", 1) for entry in timers.split(";") if "=" in entry))
            if frame - first[0] >= frames:
                last = (frame, now)
                break
        mcp.close()
    finally:
        stop(client)
        stop(server)
    lines = ["%s, %d MB: %d frames sampled of %d, %.2f ms wall time per frame, %d render atoms drawn in the last" %
             (mode, vram, len(samples), last[0] - first[0], 1000.0 * (last[1] - first[1]) / max(1, last[0] - first[0]),
              drawn)]
    lines.append("  first drawn atom %s s after the client's start, whole first view %s s" %
                 tuple("%.2f" % t if t is not None else "never" for t in (first_atom, whole_view)))
    names = sorted({name for timers in samples.values() for name in timers})
    for name in names:
        values = [timers[name] for timers in samples.values() if name in timers]
        lines.append("  ZIDu/%-40s mean %8.3f ms  max %8.3f ms" %
                     (name, 1000.0 * sum(values) / len(values), 1000.0 * max(values)))
    for side in ("client", "server"):
        rss = peak_rss_kb(os.path.join(work, "%s-%s.time" % (side, run)))
        lines.append("  %s peak RSS: %s" % (side, "%.1f MB" % (rss / 1024.0) if rss else "unknown"))
    return "\n".join(lines)


def connect(home):
    try:
        return Mcp(home)
    except OSError:
        return None


def lua(mcp, code):
    """The client's returned values, as text; None when the call failed."""
    text, error = mcp.call("run_lua_on_client", {"code": code})
    return None if error or not text else json.loads(text).get("result")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--vram", default="64,256", help="budgets in MB, comma-separated")
    parser.add_argument("--modes", default="windowless,gl",
                        help="windowless (the null adapter), gl and vulkan (a window on OpenGL or "
                             "Vulkan; a display is needed)")
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build",
                                                      "release", "bin"))
    parser.add_argument("--keep", help="a folder to keep the homes, logs and time reports in")
    arguments = parser.parse_args()
    work = arguments.keep or tempfile.mkdtemp(prefix="demo-frames-")
    os.makedirs(work, exist_ok=True)
    status = 0
    for mode in arguments.modes.split(","):
        for vram in (int(v) for v in arguments.vram.split(",")):
            report = play(os.path.abspath(arguments.bin), mode, vram, arguments.frames, work)
            print(report, flush=True)
            status |= 0 if report.startswith("%s, %d MB:" % (mode, vram)) else 1
    if not arguments.keep:
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
