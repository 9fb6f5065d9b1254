#!/usr/bin/env python3
"""The MCP bridge at the end of its input waits for the answers still owed
while the program is silent, counted from its last request: a program asked
after a long quiet still answers in time, and one that stays silent 30 s
after it was asked is given up on, not before, with an error that says
so. The bridge runs on a clock
of the test's, so nothing waits for it; a socket of the test plays the
program."""

import io
import json
import os
import socket
import sys
import tempfile
import threading
import time

BRIDGE_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../data/Studio/CLI")


class Clock:
    def __init__(self):
        self.now = 1000.0

    def monotonic(self):
        return self.now


class Output:
    """Stands for stdout: the bridge writes its lines to its buffer."""

    def __init__(self):
        self.buffer = io.BytesIO()

    def answers(self):
        lines = self.buffer.getvalue().decode().splitlines()
        return {json.dumps(m["id"]): m for m in map(json.loads, lines)}


def wait_for(condition, seconds=5.0):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.005)
    return True


class Program:
    """The program's end of one bridge connection."""

    def __init__(self, listener):
        self.socket, _ = listener.accept()
        self.file = self.socket.makefile("rb")
        assert self.file.readline() == b"secret\n"

    def read_request(self):
        return json.loads(self.file.readline())

    def answer(self, ident):
        self.socket.sendall(json.dumps({"jsonrpc": "2.0", "id": ident, "result": {}}).encode() + b"\n")


def ping(ident):
    return json.dumps({"jsonrpc": "2.0", "id": ident, "method": "ping"}).encode()


def start_finish(bridge):
    finisher = threading.Thread(target=bridge.finish, daemon=True)
    finisher.start()
    return finisher


def nudge(bridge, finisher):
    """Lets a waiting finish look at the clock again; whether it still waits."""
    with bridge.lock:
        bridge.lock.notify_all()
    finisher.join(0.2)
    return finisher.is_alive()


def main():
    # Imported from its folder, which is left as it was.
    sys.dont_write_bytecode = True
    sys.path.insert(0, BRIDGE_FOLDER)
    import mcp_bridge as bridge_module
    clock = Clock()
    bridge_module.time = clock
    output = Output()
    sys.stdout = output
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(2)
    bridge_module.PORT = listener.getsockname()[1]
    failures = []

    def check(name, ok, detail=""):
        if not ok:
            failures.append("%s %s" % (name, detail))

    with tempfile.TemporaryDirectory() as folder:
        token = os.path.join(folder, "token")
        with open(token, "w") as file:
            file.write("secret\n")

        # Asked after 100 s of quiet with nothing owed: the wait starts with
        # the request, and the answer is relayed.
        bridge = bridge_module.Bridge("127.0.0.1", token)
        bridge.send(ping(1))
        program = Program(listener)
        program.answer(program.read_request()["id"])
        check("first answer", wait_for(lambda: '1' in output.answers()))
        clock.now += 100.0
        bridge.send(ping(2))
        check("second request", program.read_request()["id"] == 2)
        finisher = start_finish(bridge)
        check("waits for the answer asked after a long quiet", nudge(bridge, finisher))
        program.answer(2)
        finisher.join(5.0)
        check("ends with the answer", not finisher.is_alive())
        check("relays the answer", "result" in output.answers().get("2", {}), output.answers().get("2"))

        # Asked and never answered: given up on 30 s after the request.
        bridge = bridge_module.Bridge("127.0.0.1", token)
        bridge.send(ping(3))
        program = Program(listener)
        check("third request", program.read_request()["id"] == 3)
        finisher = start_finish(bridge)
        clock.now += 29.0
        check("waits for 29 s of silence", nudge(bridge, finisher))
        clock.now += 1.5
        check("gives up after 30 s of silence", not nudge(bridge, finisher))
        error = output.answers().get("3", {}).get("error", {})
        check("says why", error.get("message") == "kelvora MCP listener did not answer within 30 s", error)

    sys.stdout = sys.__stdout__
    for failure in failures:
        print("FAILED:", failure)
    print("bridge wait: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
