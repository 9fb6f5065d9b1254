#!/usr/bin/env python3
"""Scripts that run too long or grow too big, sent by a peer over loopback.

  lua_budget_probe.py run SERVER WORKDIR

A peer (server_probe.py's, on the wire form of tests/Support/wire.py) joins a
server on ports of its own and sends Lua through UI chunk 7 (RunLuaOverNetwork:
packed code, u64 request id); the answer is chunk 8 (u32 count, per run:
packed code, u64 request id, u64 client id, then the results, errors and
prints, each a u32 count of packed strings).

- With "--lua-call-budget 1": `while true do end`, and the same behind pcall,
  end with the budget's error within the budget plus 2 s, and the next run
  answers.
- With "--lua-memory-limit-mb 64": a loop that would take 2 GiB ends with
  "not enough memory", and the next run answers.
- An uploaded script whose Update never ends is stopped every frame by its
  callback budget (0.5 s), and the server goes on answering.
- With the default budget, SIGTERM during `while true do end` ends the server
  within 4 s with exit code 0.

Prints "lua budget probe: N passed, M failed".
"""
import os
import shutil
import signal
import sys
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from ports import free_port_pair  # noqa: E402
from server_probe import CLIENT_HELLO, Peer, Server, parse_ui, run_lua, script_upload, write_demo_corvane  # noqa: E402
from wire import UI_TAG  # noqa: E402

LOOP = "while true do end"
CAUGHT_LOOP = "while true do pcall(function() while true do end end) end"
MEMORY_BOMB = "local t = {} for i = 1, 2048 do t[i] = string.rep('x', 1 << 20) .. i end return #t"


def run_results(body):
    """The chunk-8 answers of one UI message as {request id: (results, errors)}.
    A chunk the probe does not read ends the scan."""
    return {run["request"]: (run["results"], run["errors"])
            for kind, runs in parse_ui(body, lenient=True) if kind == 8 for run in runs}


class Runner:
    def __init__(self, port):
        self.peer = Peer(port + 1)
        self.peer.session()
        self.peer.ui(CLIENT_HELLO)
        self.next_request = 1

    def send(self, code):
        request = self.next_request
        self.next_request += 1
        self.peer.ui(run_lua(code, request))
        return request

    def wait(self, request, timeout=30.0):
        """(results, errors, seconds) of the run, or None."""
        start = time.monotonic()
        deadline = start + timeout
        while time.monotonic() < deadline:
            message = self.peer.session(max(0.1, deadline - time.monotonic()))
            if message is None:
                return None
            tag, _, body = message
            if tag != UI_TAG:
                continue
            found = run_results(body)
            if request in found:
                return found[request] + (time.monotonic() - start,)
        return None

    def run(self, code, timeout=30.0):
        return self.wait(self.send(code), timeout)


def started(server):
    return server.wait_log("Server::CheckLoadScene - Done")


def budgets(binary, work, demo, checks):
    port = free_port_pair()
    server = Server(binary, os.path.join(work, "budget"), demo, port,
                    extra=["--lua-call-budget", "1", "--lua-memory-limit-mb", "64"])
    try:
        checks.check("server started", started(server), server.log()[-2000:])
        runner = Runner(port)
        for name, code in (("loop", LOOP), ("loop behind pcall", CAUGHT_LOOP)):
            answer = runner.run(code)
            checks.check(name + ": answered", answer is not None)
            if answer:
                results, errors, seconds = answer
                checks.check(name + ": the budget's error",
                             results == [] and len(errors) == 1 and
                             errors[0].endswith("Lua call stopped: it ran past its time budget of 1 s"), errors)
                checks.check(name + ": within the budget plus 2 s", seconds < 3.0, seconds)
            again = runner.run("return 1 + 1")
            checks.check(name + ": the next run answers", again is not None and again[:2] == (["2"], []), again)
        checks.check("the stop is logged",
                     "[mcp:run_lua]:1: Lua call stopped: it ran past its time budget of 1 s" in server.log())

        answer = runner.run(MEMORY_BOMB)
        checks.check("memory bomb: not enough memory", answer is not None and answer[1] == ["not enough memory"],
                     answer)
        again = runner.run("return collectgarbage('count') < 32768")
        checks.check("memory bomb: the next run answers", again is not None and again[:2] == (["true"], []), again)

        # A peer's script whose Update never ends: each frame's call stops.
        looping = ("local demo = {}\nfunction demo:Update() while true do end end\nreturn demo\n")
        runner.peer.ui(script_upload([("Scripts/demo.lua", looping)]))
        checks.check("the uploaded Update is stopped by its budget",
                     server.wait_log("Lua call stopped: it ran past its time budget of 0.5 s", 30),
                     server.log()[-2000:])
        again = runner.run("return 'still serving'")
        checks.check("a run answers while Update is stopped each frame",
                     again is not None and again[:2] == (["still serving"], []), again)
        runner.peer.close()
    finally:
        server.stop()


def terminate(binary, work, demo, checks):
    port = free_port_pair()
    server = Server(binary, os.path.join(work, "sigterm"), demo, port)
    try:
        checks.check("second server started", started(server), server.log()[-2000:])
        runner = Runner(port)
        runner.send(LOOP)
        # Well inside the default budget of 5 s.
        time.sleep(1.0)
        server.proc.send_signal(signal.SIGTERM)
        start = time.monotonic()
        try:
            code = server.proc.wait(10)
        except Exception:
            code = None
        seconds = time.monotonic() - start
        checks.check("SIGTERM during the loop: exit 0", code == 0, (code, server.log()[-2000:]))
        checks.check("SIGTERM during the loop: within 4 s", seconds < 4.0, seconds)
        checks.check("the loop was stopped for the exit", "Lua call stopped: the program is closing" in server.log())
        runner.peer.close()
    finally:
        server.stop()


def run(binary, work):
    checks = Checks()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    demo = os.path.join(work, "demo-src")
    write_demo_corvane(demo)
    budgets(binary, work, demo, checks)
    terminate(binary, work, demo, checks)
    print("lua budget probe: %d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "run":
        sys.exit(run(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])))
    print(__doc__)
    sys.exit(2)
