"""The scene's memory counter rows on a running client, through the MCP
bridge: `kelvora --standalone --mcp-with-ke-client` (it launches its server
on the demo Corvane, whose terrain it streams) and Lua run in the client's
state by run_lua_on_client.

Scene:GetLogCounters() lists the legacy pools as "ke ..." rows of group
"legacy", the five "ke geom ..." rows, the misc buffers from
"ke misc kv_streaming.msgComprBuff" to "ke misc kevv_rend" (last), the
"Entity" counter (the volume renderer's entities in use, more than 0 once the
streamed world arrived) and a triggerTimestampS of 0. After
Scene:ResetLogCountersDif() every row whose count did not change has dif 0.
The client draws render atoms of the terrain its server compiled:
KE:GetLogValue("Client/WorldRenderAtomsDrawn") turns positive.

KE:GetMemoryUsage() then holds "Config", the renderer's GPU memory and
materials, the voxel puzzle's texture arrays ("GPU Textures (VPuzzle)"),
"Config Values", the two thread pools' queued tasks and the "Net Send
Queue"; neither start-up log names a part as not in this build.

Usage: mcp_log_counters.py run <kelvora> <demo Corvane> <work folder>
Prints "mcp log counters: N passed, M failed".
"""

import glob
import json
import os
import re
import shutil
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks, command_line, wait_for  # noqa: E402
from mcp_sessions import Mcp, alive, join, log_of, start, stop, user_data  # noqa: E402

ROWS = ("local t = Scene:GetLogCounters() local rows = {} "
        "for i = 1, #t do rows[#rows + 1] = t[i].name .. '|' .. (t[i].group or '') .. '|' .. t[i].cnt end "
        "return table.concat(rows, ';'), t.triggerTimestampS")

# Counts before the reset, the reset, and the rows whose count stayed but
# whose dif is not 0.
RESET = ("local before = {} local t = Scene:GetLogCounters() "
         "for i = 1, #t do before[t[i].name] = t[i].cnt end "
         "Scene:ResetLogCountersDif() "
         "local after = Scene:GetLogCounters() local bad = {} local same = 0 "
         "for i = 1, #after do local r = after[i] "
         "  if before[r.name] == r.cnt then same = same + 1 if r.dif ~= 0 then bad[#bad + 1] = r.name end end end "
         "return same, table.concat(bad, ';')")

GEOM = ["ke geom mCoders", "ke geom mSizedElmPages", "ke geom mSizedElms", "ke geom mEntities",
        "ke geom mSources"]


def rows_of(mcp):
    """The rows as (name, group, count) and the trigger time, or None."""
    text, error = mcp.call("run_lua_on_client", {"code": ROWS}, seconds=40)
    if not text or error:
        return None, text
    result = json.loads(text)["result"]
    if len(result) != 2:
        return None, text
    rows = [tuple(row.split("|")) for row in result[0].split(";") if row]
    return [(name, group, int(count)) for name, group, count in rows], float(result[1])


def counters(mcp, checks):
    entity = lambda rows: next((count for name, _, count in rows if name == "Entity"), None)  # noqa: E731
    streamed = wait_for(lambda: (lambda r: r[0] and (entity(r[0]) or 0) > 0 and r)(rows_of(mcp)), 40)
    rows, trigger = streamed if streamed else rows_of(mcp)
    checks.check("GetLogCounters answers", rows is not None, trigger)
    if rows is None:
        return
    names = [name for name, _, _ in rows]
    checks.check("the legacy pools are 'ke ...' rows of group legacy",
                 any(name.startswith("ke ") and group == "legacy" for name, group, _ in rows), names)
    checks.check("the five geometry rows in order", [n for n in names if n.startswith("ke geom ")] == GEOM, names)
    misc = [n for n in names if n.startswith("ke misc ")]
    checks.check("the misc rows run from the compression buffer to kevv_rend",
                 misc[:1] == ["ke misc kv_streaming.msgComprBuff"] and misc[-1:] == ["ke misc kevv_rend"], misc)
    checks.check("the renderer's entities are counted once the world streamed in", (entity(rows) or 0) > 0,
                 [r for r in rows if r[0] == "Entity"])
    checks.check("triggerTimestampS is 0", trigger == 0.0, trigger)

    text, error = mcp.call("run_lua_on_client", {"code": RESET}, seconds=40)
    result = json.loads(text)["result"] if text and not error else None
    checks.check("after the reset every unchanged row has dif 0",
                 result is not None and int(result[0]) > len(GEOM) and result[1] == "", text)


DRAWN = 'return KE:GetLogValue("Client/WorldRenderAtomsDrawn")'


def drawn_atoms(mcp):
    text, error = mcp.call("run_lua_on_client", {"code": DRAWN}, seconds=40)
    return float(json.loads(text)["result"][0]) if text and not error else 0.0


MEMORY = ("local bytes, counts = KE:GetMemoryUsage() local names = {} "
          "for _, name in ipairs({'Config', 'GPU Textures (2D)', 'Renderer Materials', 'GPU Textures (VPuzzle)'}) do "
          "  names[#names + 1] = name .. '=' .. tostring(bytes[name]) end "
          "for _, name in ipairs({'Config Values', 'Thread Pool Tasks (Frame)', 'Thread Pool Tasks (Long)', "
          "  'Net Send Queue', 'GPU Textures (VPuzzle)'}) do "
          "  names[#names + 1] = name .. '#' .. tostring(counts[name]) end "
          "return table.concat(names, ';')")


def memory(mcp, checks):
    """The memory report after the demo's frames: the configuration, the
    renderer's GPU memory, the voxel puzzle's texture arrays, the thread
    pools and the send queue."""
    text, error = mcp.call("run_lua_on_client", {"code": MEMORY}, seconds=40)
    result = json.loads(text)["result"][0] if text and not error else ""
    # Keyed by name and mark: the texture arrays have a byte and a count entry.
    entries = {name + mark: value for name, mark, value in
               (re.split("([=#])", entry, maxsplit=1) for entry in result.split(";") if entry)}
    checks.check("the memory report holds every entry", len(entries) == 9 and "nil" not in entries.values(), text)
    # The demo makes no material of the renderer's own.
    sized = ("Config=", "GPU Textures (2D)=", "Config Values#")
    checks.check("its configuration and textures are not empty",
                 all(entries.get(name, "0") not in ("0", "nil") for name in sized), entries)


def main():
    args = command_line(__doc__, 3)
    if args is None:
        return 2
    kelvora, demo, work = (os.path.abspath(a) for a in args)
    shutil.rmtree(work, ignore_errors=True)
    # The server the client launches shares its data home.
    shutil.copytree(demo, os.path.join(user_data(work), "Corvane-Server", "Corvane"), symlinks=False)
    checks = Checks()
    processes, hello = join(work, lambda: [
        start(kelvora, work, "client", ["--standalone", "--mcp-with-ke-client", "--auto-exit-after", "90",
                                        "--client-vram-mb", "128"])])
    mcp = None
    try:
        checks.check("the client joins the server it launched", hello, log_of(work, "client")[-3000:])
        if hello:
            mcp = Mcp(work)
            counters(mcp, checks)
            atoms = wait_for(lambda: drawn_atoms(mcp) > 0, 40)
            checks.check("the client draws the terrain's render atoms", atoms, drawn_atoms(mcp))
            memory(mcp, checks)
    finally:
        if mcp:
            mcp.close()
        checks.check("the client exits 0", stop(processes[0], 120) == 0, log_of(work, "client")[-2000:])
        # The launched server writes only its log files.
        logs = [log_of(work, "client")]
        for name in glob.glob(os.path.join(work, "**", "*.log"), recursive=True):
            with open(name, errors="replace") as f:
                logs.append(f.read())
        absent = [line for text in logs for line in text.splitlines() if "Not in this build" in line]
        checks.check("no part is missing from the build", not absent, absent)
        launched = re.search(r"Launched the local server '.*' \(process (\d+)\)", log_of(work, "client"))
        if launched:
            pid = int(launched.group(1))
            checks.check("the launched server ends", wait_for(lambda: not alive(pid), 30))
    return checks.report("mcp log counters")


if __name__ == "__main__":
    sys.exit(main())
