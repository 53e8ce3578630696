#!/usr/bin/env python3
"""HTTPS stand-in of the update host for the hot-update download tests.

Usage: https_server.py CERT KEY ROOT. Prints its port on the first line, then
serves until standard input closes. Paths:
  /status/<code>      answers <code> with a short body (302 with a Location)
  /bytes/<n>          <n> bytes with a Content-Length
  /chunked/<n>        <n> bytes without a declared length
  /files/<name>       the file ROOT/<name> (query ignored)
  /away/<name>        302 to the same name on a host that is not an update host
  /cut/<name>         announces the file ROOT/<name> whole, sends half, closes
  anything else       the file ROOT/<last path component>, when there is one
"""
import http.server
import os
import ssl
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        parts = path.strip("/").split("/", 1)
        if parts[0] == "status":
            code = int(parts[1])
            body = b"status body"
            self.send_response(code)
            if code == 302:
                self.send_header("Location", "https://app.zebkorvane.com/elsewhere.tar.gz")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif parts[0] == "bytes":
            n = int(parts[1])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.stream(n)
        elif parts[0] == "chunked":
            n = int(parts[1])
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            left = n
            while left > 0:
                k = min(left, 65536)
                self.wfile.write(b"%x\r\n" % k + b"a" * k + b"\r\n")
                left -= k
            self.wfile.write(b"0\r\n\r\n")
        elif parts[0] == "away":
            self.send_response(302)
            self.send_header("Location", "https://downloads.example.net/" + parts[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif parts[0] == "cut":
            with open(os.path.join(self.server.root, os.path.basename(parts[1])), "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
        else:
            name = os.path.join(self.server.root, os.path.basename(path))
            try:
                with open(name, "rb") as f:
                    body = f.read()
            except OSError:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    def stream(self, n):
        chunk = b"a" * 65536
        while n > 0:
            k = min(n, len(chunk))
            try:
                self.wfile.write(chunk[:k])
            except OSError:
                return
            n -= k


def main():
    cert, key, root = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.root = root
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
