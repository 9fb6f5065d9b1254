#!/usr/bin/env python3
"""A stand-in for the platform's HTTP services on 127.0.0.1, for the tests.

Usage: fake_platform.py [PORT] [--tls FOLDER HOST[,HOST...]]

Prints its port on the first line of stdout, then serves until killed. With
--tls it first makes a key and a self-signed certificate for the hosts with
openssl, writes the certificate to FOLDER/ca.pem, and serves the same routes
over https as well, on a second port printed on the second line.
Records every request (method, path with query, headers, body); the tests
read them at GET /_requests and clear them with POST /_reset.

Routes (IDENTITY is /auth/realms/Kelvora/protocol/openid-connect):
  POST IDENTITY/auth/device   a device code (interval 1)
  POST IDENTITY/token         per device code: authorization_pending, then
                              slow_down, then tokens with a JWT whose
                              preferred_username is "alice"; a refresh grant
                              gets new tokens
  POST IDENTITY/revoke        200, empty body
  GET  /api/v1/client/get-device-ticket, /api/v1/client/get-corvane-connection,
       /api/v1/me/pending-handoff, POST /api/v1/native-clients/handoffs/C/redeem,
       GET /v1/server/verify-client-by-ticket (also under /fallback/)
  GET  /status/N              status N with the body "status N"
  GET  /bytes/N               N bytes of 'x'
  GET  /redirect?to=URL       302 to URL
  GET  /hang                  never answers
  GET  /disposition?v=TEXT    200 with the header line "Content-Disposition: TEXT"
  GET  /image.png             a PNG picture of 1 x 1 pixels
Any path may get canned answers first: POST /_push with a JSON object
{"path": P, "status": S, "body": B, "headers": {...}}; each request to P
(without its query) takes the oldest one.
"""

import base64
import json
import os
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

IDENTITY = "/auth/realms/Kelvora/protocol/openid-connect"
LOCK = threading.Lock()
REQUESTS = []
CANNED = {}
POLLS = {}


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def jwt(claims):
    return ".".join([b64url(b'{"alg":"none"}'), b64url(json.dumps(claims).encode()), "sig"])


def tokens(refresh=True):
    answer = {
        "access_token": jwt({"preferred_username": "alice", "email": "alice@example.test", "sub": "u-1"}),
        "expires_in": 300,
        "refresh_expires_in": 1800,
        "token_type": "Bearer",
    }
    if refresh:
        answer["refresh_token"] = "refresh-1"
    return answer


def png_1x1():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\xff")) +
            chunk(b"IEND", b""))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=None, content_type="application/json"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("latin-1") if length else ""
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/_requests":
            with LOCK:
                return self.answer(200, list(REQUESTS))
        if url.path == "/_reset":
            with LOCK:
                REQUESTS.clear()
                CANNED.clear()
                POLLS.clear()
            return self.answer(200, {})
        if url.path == "/_push":
            canned = json.loads(body)
            with LOCK:
                CANNED.setdefault(canned["path"], []).append(canned)
            return self.answer(200, {})
        with LOCK:
            REQUESTS.append({"method": method, "path": self.path, "headers": dict(self.headers.items()), "body": body})
            queue = CANNED.get(url.path)
            canned = queue.pop(0) if queue else None
        if canned:
            return self.answer(canned.get("status", 200), canned.get("body", ""), canned.get("headers"))
        form = urllib.parse.parse_qs(body)
        route = url.path
        for prefix in ("/api/", "/fallback/"):
            if route.startswith(prefix):
                route = "/" + route[len(prefix):]
        if url.path == IDENTITY + "/auth/device":
            return self.answer(200, {"device_code": "device-1", "user_code": "USERCODE",
                                     "verification_uri": "http://127.0.0.1/device",
                                     "verification_uri_complete": "http://127.0.0.1/device?user_code=USERCODE",
                                     "interval": 1, "expires_in": 600})
        if url.path == IDENTITY + "/token":
            if form.get("grant_type") == ["refresh_token"]:
                return self.answer(200, tokens())
            code = (form.get("device_code") or [""])[0]
            with LOCK:
                POLLS[code] = POLLS.get(code, 0) + 1
                count = POLLS[code]
            if count == 1:
                return self.answer(400, {"error": "authorization_pending"})
            if count == 2:
                return self.answer(400, {"error": "slow_down"})
            return self.answer(200, tokens())
        if url.path == IDENTITY + "/revoke":
            return self.answer(200, "")
        if route == "/v1/client/get-device-ticket":
            return self.answer(200, {"result": 1, "deviceTicket": "ticket/1"})
        if route == "/v1/client/get-corvane-connection":
            return self.answer(200, {"status": "ready", "ip": "10.1.2.3", "port": 4100, "portUI": 4101,
                                     "isServerReady": True, "connectionTicket": "conn-1",
                                     "corvane": {"name": "Demo", "uid": "c-1"}})
        if route == "/v1/me/pending-handoff":
            return self.answer(200, {"code": "H1", "framing_id": "f", "url": "https://x.test/c", "url_with_code": "u"})
        if route.startswith("/v1/native-clients/handoffs/") and route.endswith("/redeem"):
            return self.answer(200, {})
        if route == "/v1/server/verify-client-by-ticket":
            return self.answer(200, {"result": 1, "presence_id": "", "presenceId": "p-7",
                                     "device": {"platform": "Linux", "voxelBudgetMB": 512}})
        if url.path.startswith("/status/"):
            status = int(url.path[len("/status/"):])
            return self.answer(status, "status %d" % status, content_type="text/plain")
        if url.path.startswith("/bytes/"):
            return self.answer(200, b"x" * int(url.path[len("/bytes/"):]), content_type="application/octet-stream")
        if url.path == "/redirect":
            return self.answer(302, "", {"Location": query["to"][0]})
        if url.path == "/hang":
            time.sleep(3600)
            return None
        if url.path == "/disposition":
            return self.answer(200, "body", {"Content-Disposition": query["v"][0]})
        if url.path == "/image.png":
            return self.answer(200, png_1x1(), content_type="image/png")
        return self.answer(404, "not found", content_type="text/plain")

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


def tls_server(folder, hosts):
    key = os.path.join(folder, "key.pem")
    certificate = os.path.join(folder, "ca.pem")
    names = ",".join("DNS:" + host for host in hosts)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=" + hosts[0], "-addext", "subjectAltName=" + names,
                    "-keyout", key, "-out", certificate], check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def main():
    args = sys.argv[1:]
    secure = None
    if "--tls" in args:
        at = args.index("--tls")
        secure = tls_server(args[at + 1], args[at + 2].split(","))
        del args[at:at + 3]
    server = ThreadingHTTPServer(("127.0.0.1", int(args[0]) if args else 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    if secure:
        print(secure.server_address[1], flush=True)
        threading.Thread(target=secure.serve_forever, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
