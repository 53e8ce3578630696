"""The lab's HTTPS host: fixed answers for the URL checks and a small stand-in
of the hosted-database management API. Every request's path is appended to
a log file, one per line, so tests can tell which hops were followed.

    netns_lab_web.py <address> <port> <cert> <key> <log>
"""
import http.server
import json
import ssl
import sys

TOKEN = "sbp_lab0123456789abcdefghijklmnopqrstuvwxyz"
PROJECTS = {
    "healthy": ("ACTIVE_HEALTHY", [{"inserted_at": "2026-01-01T00:00:00Z"}, {"inserted_at": "2025-12-30T00:00:00Z"}]),
    "paused": ("PAUSED", []),
    "broken": ("INIT_FAILED", [{"inserted_at": "2026-01-01T00:00:00Z"}]),
    "future": ("ACTIVE_HEALTHY", [{"inserted_at": "2100-01-01T00:00:00Z"}]),
}

address, port, cert, key, log = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.path + "\n")
        p = self.path
        if p == "/ok":
            return self.answer(204)
        if p == "/to-http":
            return self.answer(301, headers=[("Location", "http://web.zk.test/ok")])
        if p == "/missing":
            return self.answer(404, b"no such page")
        if p == "/down":
            return self.answer(503, b"down")
        if p.startswith("/hop/"):
            n = int(p[len("/hop/"):])
            return self.answer(302, headers=[("Location", "/hop/%d" % (n + 1))])
        if p.startswith("/v1/projects/"):
            if self.headers.get("Authorization") != "Bearer " + TOKEN:
                return self.answer(401, b'{"message":"Unauthorized"}')
            rest = p[len("/v1/projects/"):].split("/", 1)
            ref = rest[0]
            if ref == "denied":
                return self.answer(401, b'{"message":"Unauthorized"}')
            if ref not in PROJECTS:
                return self.answer(404, b'{"message":"Not found"}')
            status, backups = PROJECTS[ref]
            if len(rest) == 1:
                body = {"id": ref, "status": status}
            elif rest[1] == "database/backups":
                body = {"backups": backups}
            else:
                return self.answer(404)
            return self.answer(200, json.dumps(body).encode(), [("Content-Type", "application/json")])
        return self.answer(404)


server = http.server.ThreadingHTTPServer((address, port), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
server.serve_forever()
