"""A scripted loopback HTTP(S) server for tests of outside requests.

Usage: http_fake.py SCRIPT LOG [CERT KEY]
Prints the port it listens on, then serves until killed (with CERT and KEY
over TLS). Every request is appended to LOG as one JSON line:
{"method", "path", "headers": [[name, value], ...], "body": base64,
"inflight": requests being answered when this one arrived, itself included}.

SCRIPT is a JSON file holding a list of answers; request n (counted from
the last time the file's content changed) gets answer n, and the last
answer repeats. An answer is an object with, all optional:
  status      HTTP status (200)
  headers     [[name, value], ...] or {name: value} sent after the status line
  body        text sent as the body (UTF-8)
  size        a body of this many "a" bytes instead
  length      the Content-Length to announce instead of the true one;
              null announces none and closes the connection after the body
  chunked     send the body in chunked transfer coding
  delay_ms    wait this long before the status line
  hold_until  a path: wait (at most 120 s) until it exists before the status
              line, so a test can act while the request is in flight
  stall_ms    wait this long after the head and `stall_after` body bytes
  stall_after how many body bytes go out before the stall (0)
"""
import base64
import http.server
import json
import os
import ssl
import sys
import threading
import time

SCRIPT, LOG = sys.argv[1:3]
TLS = sys.argv[3:5]
lock = threading.Lock()
state = {"text": None, "n": 0, "inflight": 0}


def next_answer():
    with lock:
        try:
            with open(SCRIPT, "rb") as f:
                text = f.read()
        except FileNotFoundError:
            text = b"[{}]"
        if text != state["text"]:
            state["text"] = text
            state["n"] = 0
        answers = json.loads(text) or [{}]
        a = answers[min(state["n"], len(answers) - 1)]
        state["n"] += 1
        return a


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        n = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(n) if n else b""
        with lock:
            state["inflight"] += 1
            record = {
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": base64.b64encode(body).decode(),
                "inflight": state["inflight"],
            }
            with open(LOG, "a") as f:
                f.write(json.dumps(record) + "\n")
        try:
            self.answer()
        finally:
            with lock:
                state["inflight"] -= 1

    def answer(self):
        a = next_answer()
        if a.get("delay_ms"):
            time.sleep(a["delay_ms"] / 1000)
        if a.get("hold_until"):
            deadline = time.monotonic() + 120
            while not os.path.exists(a["hold_until"]) and time.monotonic() < deadline:
                time.sleep(0.02)
        data = a["body"].encode() if "body" in a else b"a" * a.get("size", 0)
        self.send_response_only(a.get("status", 200))
        headers = a.get("headers", [])
        for k, v in headers.items() if isinstance(headers, dict) else headers:
            self.send_header(k, v)
        chunked = a.get("chunked", False)
        close = False
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif "length" in a and a["length"] is None:
            self.send_header("Connection", "close")
            close = True
        else:
            self.send_header("Content-Length", str(a.get("length", len(data))))
        self.end_headers()
        self.wfile.flush()
        cut = a.get("stall_after", 0)
        self.write_body(data[:cut], chunked)
        if a.get("stall_ms"):
            time.sleep(a["stall_ms"] / 1000)
        self.write_body(data[cut:], chunked)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        if close:
            self.close_connection = True

    def write_body(self, data, chunked):
        for i in range(0, len(data), 65536):
            part = data[i:i + 65536]
            if chunked:
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
            else:
                self.wfile.write(part)
            self.wfile.flush()

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any

    def handle(self):
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


def exit_with_parent():
    # A test process that ends without stopping its stand-ins (one kept for
    # the whole process, or a crash) must not leave servers behind.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


threading.Thread(target=exit_with_parent, daemon=True).start()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if TLS:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(TLS[0], TLS[1])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
