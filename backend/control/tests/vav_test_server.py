"""A loopback HTTPS server standing in for the local assistant in tests.

Usage: vav_test_server.py CERT KEY LOG MODE
Prints the port it listens on, then serves until killed. Each request body
is appended to LOG (one line per request).
"""
import http.server
import json
import ssl
import sys

CERT, KEY, LOG, MODE = sys.argv[1:5]
LIMIT = 307200


def sized(n):
    head = b'{"reply":"r","audio":"a"}'
    return head + b" " * (n - len(head))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, ctype="application/json", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(LOG, "ab") as f:
            f.write(body + b"\n")
        kind, _, arg = MODE.partition(":")
        if kind == "echo":
            prompt = json.loads(body)["prompt"]
            self.send(200, json.dumps({"reply": prompt, "audio": self.headers.get("Content-Type", "")}).encode())
        elif kind == "status":
            extra = [("Location", "https://127.0.0.1:1/elsewhere")] if arg.startswith("3") else []
            self.send(int(arg), b'{"reply":"r","audio":"a"}', extra=extra)
        elif kind == "size":
            self.send(200, sized(int(arg)))
        elif kind == "chunked":
            data = sized(int(arg))
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(data), 10000):
                part = data[i:i + 10000]
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        elif kind == "raw":
            self.send(200, arg.encode())
        elif kind == "hang":
            # Never answers; the client's total time-out ends the exchange.
            self.rfile.read(1)


ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(CERT, KEY)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
