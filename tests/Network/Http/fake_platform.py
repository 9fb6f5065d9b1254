#!/usr/bin/env python3
"""A stand-in for the platform's HTTP services on 127.0.0.1, for the tests.

Prints its port on the first line of stdout, then serves until killed.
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
Any path may get canned answers first: POST /_push with a JSON object
{"path": P, "status": S, "body": B, "headers": {...}}; each request to P
(without its query) takes the oldest one.
"""

import base64
import json
import sys
import threading
import time
import urllib.parse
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
        return self.answer(404, "not found", content_type="text/plain")

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
