#!/usr/bin/env python3
"""Kelvora's MCP bridge: an MCP server on the stdio transport for AI tools.

One JSON-RPC message per line on stdin and stdout. When the first message
arrives the bridge connects to the running program's MCP listener
(127.0.0.1:56789; --bind names another loopback address), sends the
listener's per-run token as its first line and then relays lines both ways.
It ends when stdin closes or the connection drops.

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

PORT = 56789
TOKEN_FILE_NAME = "mcp_socket_token"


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


def write_line(lock, line):
    with lock:
        sys.stdout.buffer.write(line if line.endswith(b"\n") else line + b"\n")
        sys.stdout.buffer.flush()


def error_reply(line, text):
    """An error answer for a request that cannot reach the program; None for
    a notification or a line that names no request."""
    try:
        message = json.loads(line)
    except ValueError:
        return None
    if not isinstance(message, dict) or "id" not in message:
        return None
    reply = {"jsonrpc": "2.0", "id": message["id"], "error": {"code": -32603, "message": text}}
    return json.dumps(reply, separators=(",", ":")).encode()


def connect(address, token_file):
    with open(token_file, "rb") as file:
        token = file.readline().strip()
    if not token:
        raise OSError("the token file '%s' is empty" % token_file)
    connection = socket.create_connection((address, PORT), timeout=10)
    connection.settimeout(None)
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    connection.sendall(token + b"\n")
    return connection


def relay_from_program(connection, lock):
    """Copies the program's lines to stdout; the bridge ends with the
    connection."""
    buffer = b""
    while True:
        try:
            chunk = connection.recv(65536)
        except OSError:
            chunk = b""
        if not chunk:
            break
        buffer += chunk
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            if line.strip():
                write_line(lock, line)
    sys.stdout.flush()
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description="MCP stdio bridge to a running Kelvora program")
    parser.add_argument("--bind", default="127.0.0.1", help="loopback address of the program's MCP listener")
    parser.add_argument("--token-file", default=None, help="the listener's token file")
    args = parser.parse_args()
    if not is_loopback(args.bind):
        sys.stderr.write("mcp_bridge: --bind must be a loopback address, not '%s'\n" % args.bind)
        return 2
    token_file = args.token_file or default_token_file()

    lock = threading.Lock()
    connection = None
    relay = None
    for line in sys.stdin.buffer:
        line = line.rstrip(b"\r\n")
        if not line.strip():
            continue
        if connection is None:
            try:
                connection = connect(args.bind, token_file)
            except OSError as error:
                text = "kelvora MCP listener not reachable on %s:%d: %s" % (args.bind, PORT, error)
                sys.stderr.write("mcp_bridge: %s\n" % text)
                reply = error_reply(line, text)
                if reply:
                    write_line(lock, reply)
                return 1
            relay = threading.Thread(target=relay_from_program, args=(connection, lock), daemon=True)
            relay.start()
        try:
            connection.sendall(line + b"\n")
        except OSError:
            return 1
    if connection is not None:
        # Answers already on their way are delivered before the bridge ends.
        try:
            connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        relay.join(5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
