#!/usr/bin/env python3
"""Kelvora's MCP bridge: an MCP server on the stdio transport for AI tools.

One JSON-RPC message per line on stdin and stdout. When a message arrives
and the bridge is not connected, it connects to the running program's MCP
listener (127.0.0.1:56789; --bind names another loopback address), sends
the listener's per-run token as its first line and then relays lines both
ways.

Every request is answered. One that cannot reach the program (nothing
listens, no token file, the listener refused the token) gets a JSON-RPC
error that says why, and the next request tries to connect again; so do
the requests still owed when the connection ends. When stdin closes, the
bridge waits for the answers still owed (until the last of them came, the
connection ends, or nothing has come from the program for 30 seconds since
it was last asked), then ends. A request whose id is no string, number or null is not waited for:
the program answers it with the id null.

The token is read from "mcp_socket_token" in the program's user data folder
($XDG_DATA_HOME, else ~/.local/share, then "Kelvora/Kelvora Studio/UserData")
or from --token-file. Only the Python standard library is used.
"""

import argparse
import ipaddress
import json
import os
import socket
import sys
import threading
import time

PORT = 56789
TOKEN_FILE_NAME = "mcp_socket_token"
# Longer than any tool's own time limit (10 s): an answer still owed after
# this long without a word from the program will not come.
ANSWER_WAIT_SECONDS = 30.0
INTERNAL_ERROR = -32603


def default_token_file():
    base = os.environ.get("XDG_DATA_HOME", "")
    if not base.startswith("/"):
        base = os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "Kelvora", "Kelvora Studio", "UserData", TOKEN_FILE_NAME)


def is_loopback(address):
    if address == "localhost":
        return True
    try:
        return ipaddress.ip_address(address).is_loopback
    except ValueError:
        return False


def parse(line):
    """The message as a dict; None for a line that is no JSON object. Arrays
    or objects nested deeper than Python's parser goes are none either: the
    program refuses such a line with its own parse error."""
    try:
        message = json.loads(line)
    except (ValueError, RecursionError):
        return None
    return message if isinstance(message, dict) else None


def id_key(message):
    """How an id is told apart from others of another type (1 and "1")."""
    return json.dumps(message["id"], sort_keys=True)


def answerable(message):
    """A request the program answers under its own id: one whose id is a
    string, a number or null (the program answers any other id with null)."""
    ident = message["id"]
    return ident is None or (isinstance(ident, (str, int, float)) and not isinstance(ident, bool))


class Bridge:
    def __init__(self, address, token_file):
        self.address = address
        self.token_file = token_file
        self.lock = threading.Condition()  # stdout, the connection, owed
        self.connection = None
        self.owed = {}  # id key -> id, requests sent and not answered yet
        self.last_heard = time.monotonic()
        # A program that was not asked anything was not silent: its time to
        # answer starts with the last request.
        self.last_asked = self.last_heard

    def write_line(self, line):
        """Caller holds the lock. Without a reader for stdout nothing is
        owed to anyone any more."""
        try:
            sys.stdout.buffer.write(line if line.endswith(b"\n") else line + b"\n")
            sys.stdout.buffer.flush()
        except OSError:
            os._exit(0)

    def answer_error(self, ident, text):
        reply = {"jsonrpc": "2.0", "id": ident, "error": {"code": INTERNAL_ERROR, "message": text}}
        self.write_line(json.dumps(reply, separators=(",", ":")).encode())

    def connect(self):
        """The connection, or the reason why there is none."""
        try:
            connection = socket.create_connection((self.address, PORT), timeout=10)
        except OSError as error:
            return None, "kelvora MCP listener not reachable on %s:%d: %s" % (self.address, PORT, error)
        try:
            with open(self.token_file, "rb") as file:
                token = file.readline().strip()
            if not token:
                raise OSError("the token file '%s' is empty" % self.token_file)
            connection.settimeout(None)
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            connection.sendall(token + b"\n")
        except OSError as error:
            connection.close()
            return None, "kelvora MCP listener on %s:%d cannot be used: %s" % (self.address, PORT, error)
        threading.Thread(target=self.relay_from_program, args=(connection,), daemon=True).start()
        return connection, None

    def relay_from_program(self, connection):
        """Copies the program's lines to stdout and strikes the answers off
        the owed ones; when the connection ends, answers those still owed."""
        # A long answer (a picture) comes in many chunks: they are appended
        # in place, and only the bytes that came since the last look are
        # searched for its end, so it costs its length once.
        buffer = bytearray()
        scanned = 0
        reason = ""
        while True:
            try:
                chunk = connection.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            buffer += chunk
            with self.lock:
                self.last_heard = time.monotonic()
                start = 0
                end = buffer.find(b"\n", scanned)
                while end != -1:
                    line = bytes(buffer[start:end])
                    start = end + 1
                    end = buffer.find(b"\n", start)
                    if not line.strip():
                        continue
                    message = parse(line)
                    if message is not None and "id" in message:
                        if message["id"] is None and isinstance(message.get("error"), dict):
                            reason = str(message["error"].get("message", ""))
                        self.owed.pop(id_key(message), None)
                        # finish() may be waiting for this answer.
                        self.lock.notify_all()
                    self.write_line(line)
                del buffer[:start]
                scanned = len(buffer)
        connection.close()
        with self.lock:
            if self.connection is connection:
                self.connection = None
            text = "kelvora MCP listener closed the connection before answering"
            if reason:
                text += ": " + reason
            if self.owed:
                sys.stderr.write("mcp_bridge: %s\n" % text)
            for ident in self.owed.values():
                self.answer_error(ident, text)
            self.owed.clear()
            self.lock.notify_all()

    def send(self, line):
        message = parse(line)
        request = message is not None and "id" in message and "method" in message
        with self.lock:
            if self.connection is None:
                self.connection, why = self.connect()
                if self.connection is None:
                    sys.stderr.write("mcp_bridge: %s\n" % why)
                    if request:
                        self.answer_error(message["id"], why)
                    return
            if request and answerable(message):
                self.owed[id_key(message)] = message["id"]
                self.last_asked = time.monotonic()
            connection = self.connection
        try:
            connection.sendall(line + b"\n")
        except OSError:
            # The relay sees the end too and answers what is owed.
            connection.close()

    def finish(self):
        """End of input: waits for the answers still owed."""
        with self.lock:
            while self.owed and self.connection is not None:
                left = max(self.last_heard, self.last_asked) + ANSWER_WAIT_SECONDS - time.monotonic()
                if left <= 0:
                    # Answered here, so that they do not read as answers
                    # the program cut off.
                    text = "kelvora MCP listener did not answer within %d s" % ANSWER_WAIT_SECONDS
                    sys.stderr.write("mcp_bridge: %s\n" % text)
                    for ident in self.owed.values():
                        self.answer_error(ident, text)
                    self.owed.clear()
                    break
                self.lock.wait(left)
            connection = self.connection
            self.connection = None
        if connection is not None:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser(description="MCP stdio bridge to a running Kelvora program")
    parser.add_argument("--bind", default="127.0.0.1", help="loopback address of the program's MCP listener")
    parser.add_argument("--token-file", default=None, help="the listener's token file")
    args = parser.parse_args()
    if not is_loopback(args.bind):
        sys.stderr.write("mcp_bridge: --bind must be a loopback address, not '%s'\n" % args.bind)
        return 2

    bridge = Bridge(args.bind, args.token_file or default_token_file())
    for line in sys.stdin.buffer:
        line = line.rstrip(b"\r\n")
        if line.strip():
            bridge.send(line)
    bridge.finish()
    return 0


if __name__ == "__main__":
    sys.exit(main())
