#!/usr/bin/env python3
"""Shared MCP hub: one small pool of stdio MCP server processes per server id,
served on the loopback address as stateless Streamable HTTP (one JSON body per
POST, no event stream, no session header), so every Claude session of every
account reaches the same children and a restarted hub breaks no session."""
import hmac
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

VERSION = "1"
DEFAULT_PORT = 47821
MAX_BODY = 8 * 1024 * 1024
IDLE_SECONDS = 600
REAPER_PERIOD = 60
INIT_TIMEOUT = 90
CALL_TIMEOUT = 1800
PROTOCOL_VERSION = "2025-06-18"
DEFAULT_PROCS = 4
WAIT_STEP = 5
STOP_GRACE = 5
DEFAULT_LOG_MAX = 1048576
# Connections held at once. Beyond it the one that has waited longest for a
# request is dropped for the newcomer, so idle clients cannot lock out a
# real one; only when every connection is mid-call is the newcomer refused.
MAX_CONNECTIONS = 256
# From the moment a connection is ready for a request until the whole
# request (head and body) has arrived; an idle keep-alive connection counts
# as waiting too and is closed when the time is up.
REQUEST_DEADLINE = 15
LISTEN_BACKLOG = 128

HOME = os.path.expanduser("~")


def hub_dir():
    return os.environ.get("ZEB_MCP_HUB_DIR") or os.path.join(HOME, ".zeb-korvane", "mcp-hub")


def log_path():
    return os.environ.get("ZEB_MCP_HUB_LOG") or os.path.join(HOME, ".local", "state", "zeb-korvane", "zeb-mcp-hub.log")


def seconds_setting(name, default):
    try:
        value = float(os.environ.get(name, ""))
        return value if value > 0 else default
    except ValueError:
        return default


def log_max():
    value = os.environ.get("ZEB_MCP_HUB_LOG_MAX")
    if value:
        try:
            return int(value)
        except ValueError:
            pass
    return DEFAULT_LOG_MAX


_log_lock = threading.Lock()


def _rotate_if_due():
    # Only a hub whose standard error is the log file itself rotates; one
    # started from a terminal or a pipe never touches the file.
    try:
        st = os.fstat(2)
        if st.st_size < log_max():
            return
        path = log_path()
        ls = os.stat(path)
        if (ls.st_ino, ls.st_dev) != (st.st_ino, st.st_dev):
            return
        os.replace(path, path + ".1")
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
        sys.stderr.flush()
        sys.stdout.flush()
        os.dup2(fd, 1)
        os.dup2(fd, 2)
        os.close(fd)
    except Exception:
        pass


def log(text):
    with _log_lock:
        _rotate_if_due()
        line = time.strftime("%Y-%m-%d %H:%M:%S") + " " + text + "\n"
        try:
            os.write(2, line.encode("utf-8", "replace"))
        except OSError:
            pass


def dumps(value):
    return json.dumps(value, ensure_ascii=False)


def clamp_procs(value):
    if not isinstance(value, int) or isinstance(value, bool) or value == 0:
        return DEFAULT_PROCS
    return max(1, min(12, value))


def caller_identity(headers):
    """The calling session as the headers helper described it; each key only
    when its header is well formed."""
    ident = {}
    pid = headers.get("X-ZEB-Caller-Pid")
    if pid and pid.isascii() and pid.isdigit():
        n = int(pid)
        if 1 < n < 2 ** 31:
            ident["pid"] = n
    for header, key in (("X-ZEB-Caller-Cwd", "cwd"), ("X-ZEB-Config-Dir", "configDir")):
        raw = headers.get(header)
        if not raw:
            continue
        value = urllib.parse.unquote(raw)
        if value.startswith("/") and "\x00" not in value and len(value) < 4096:
            ident[key] = value
    return ident


class InitCache:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def load(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                data = json.load(f)
            return data if isinstance(data, dict) else {}
        except Exception:
            return {}

    def get(self, sid):
        with self.lock:
            value = self.load().get(sid)
        return value if isinstance(value, dict) else None

    def put(self, sid, result):
        with self.lock:
            data = self.load()
            if data.get(sid) == result:
                return
            data[sid] = result
            tmp = self.path + ".tmp"
            try:
                fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
                with os.fdopen(fd, "w", encoding="utf-8") as f:
                    f.write(dumps(data))
                os.chmod(tmp, 0o600)
                os.replace(tmp, self.path)
            except Exception:
                pass


class ChildError(Exception):
    pass


class Child:
    def __init__(self, pool, proc):
        self.pool = pool
        self.proc = proc
        self.write_lock = threading.Lock()
        self.pending_lock = threading.Lock()
        self.pending = {}
        self.next_id = 1
        self.alive = True
        self.busy = True
        self.released = time.monotonic()
        self.init_result = None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _fail_pending(self, message):
        with self.pending_lock:
            slots = list(self.pending.values())
            self.pending.clear()
        for slot in slots:
            slot["msg"] = {"jsonrpc": "2.0", "error": {"code": -32603, "message": message}}
            slot["event"].set()

    def _read(self):
        sid = self.pool.sid
        try:
            for raw in self.proc.stdout:
                try:
                    msg = json.loads(raw)
                except Exception:
                    continue
                if not isinstance(msg, dict):
                    continue
                if "method" in msg:
                    if msg.get("id") is not None:
                        if msg.get("method") == "ping":
                            self._send({"jsonrpc": "2.0", "id": msg["id"], "result": {}})
                        else:
                            self._send({"jsonrpc": "2.0", "id": msg["id"],
                                        "error": {"code": -32601, "message": "허브는 서버 요청을 지원하지 않습니다"}})
                    continue
                with self.pending_lock:
                    slot = self.pending.pop(msg.get("id"), None) if _hashable(msg.get("id")) else None
                if slot is not None:
                    slot["msg"] = msg
                    slot["event"].set()
        except Exception:
            pass
        self.alive = False
        self._fail_pending(sid + " MCP 프로세스가 끝났습니다")

    def _send(self, msg):
        data = (json.dumps(msg, ensure_ascii=False, separators=(",", ":")) + "\n").encode("utf-8")
        with self.write_lock:
            try:
                self.proc.stdin.write(data)
                self.proc.stdin.flush()
                return True
            except Exception:
                self.alive = False
                return False

    def notify(self, method):
        self._send({"jsonrpc": "2.0", "method": method})

    def call(self, method, params, timeout):
        sid = self.pool.sid
        event = threading.Event()
        slot = {"event": event, "msg": None}
        with self.pending_lock:
            rid = self.next_id
            self.next_id += 1
            self.pending[rid] = slot
        if not self._send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params}):
            with self.pending_lock:
                self.pending.pop(rid, None)
            return {"jsonrpc": "2.0", "error": {"code": -32603, "message": sid + " MCP 에 쓰지 못했습니다"}}, False
        if not event.wait(timeout):
            with self.pending_lock:
                self.pending.pop(rid, None)
            return {"jsonrpc": "2.0", "error": {"code": -32603, "message": sid + " MCP 응답 시간 초과"}}, True
        return slot["msg"], not self.alive

    def stop(self):
        self.alive = False
        try:
            self.proc.terminate()
        except Exception:
            pass
        try:
            self.proc.wait(STOP_GRACE)
        except Exception:
            try:
                self.proc.kill()
                self.proc.wait(STOP_GRACE)
            except Exception:
                pass


def _hashable(value):
    try:
        hash(value)
        return True
    except TypeError:
        return False


class Pool:
    def __init__(self, hub, sid, spec):
        self.hub = hub
        self.sid = sid
        self.spec = spec
        self.max = clamp_procs(spec.get("maxProcs"))
        self.children = []
        self.starting = 0
        self.cond = threading.Condition()
        self.init_result = None
        self.init_cached = False

    def counts(self):
        with self.cond:
            alive = [c for c in self.children if c.alive]
            return {"procs": len(alive), "busy": sum(1 for c in alive if c.busy), "max": self.max}

    def acquire(self):
        with self.cond:
            while True:
                self.children = [c for c in self.children if c.alive]
                for child in self.children:
                    if not child.busy:
                        child.busy = True
                        return child
                if len(self.children) + self.starting < self.max:
                    self.starting += 1
                    break
                self.cond.wait(WAIT_STEP)
        try:
            child = self._start()
        except BaseException:
            with self.cond:
                self.starting -= 1
                self.cond.notify()
            raise
        with self.cond:
            self.starting -= 1
            self.children.append(child)
        return child

    def release(self, child):
        with self.cond:
            child.busy = False
            child.released = time.monotonic()
            self.cond.notify()

    def _env(self):
        env = {}
        for key in ("USER", "LOGNAME", "TMPDIR", "LANG", "LC_ALL"):
            if key in os.environ:
                env[key] = os.environ[key]
        env["HOME"] = HOME
        env["PATH"] = self.hub.path or os.environ.get("PATH") or "/usr/bin:/bin"
        extra = self.spec.get("env")
        if isinstance(extra, dict):
            for k, v in extra.items():
                if isinstance(k, str) and isinstance(v, str):
                    env[k] = v
        return env

    def _start(self):
        args = [a for a in self.spec.get("args") or [] if isinstance(a, str)] if isinstance(self.spec.get("args"), list) else []
        proc = subprocess.Popen([self.spec["command"]] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=2, cwd=HOME, env=self._env(), start_new_session=True)
        child = Child(self, proc)
        answer, _ = child.call("initialize", {"protocolVersion": PROTOCOL_VERSION, "capabilities": {},
                                              "clientInfo": {"name": "zeb-mcp-hub", "version": VERSION}}, INIT_TIMEOUT)
        if not isinstance(answer, dict) or "result" not in answer:
            child.stop()
            err = answer.get("error") if isinstance(answer, dict) else None
            message = err.get("message") if isinstance(err, dict) else None
            raise ChildError(message or "initialize 실패")
        child.notify("notifications/initialized")
        child.init_result = answer["result"]
        with self.cond:
            take = self.init_result is None or self.init_cached
            if take:
                self.init_result = child.init_result
                self.init_cached = False
        if take and isinstance(child.init_result, dict):
            self.hub.cache.put(self.sid, child.init_result)
        log("[%s] 프로세스 시작 pid=%d" % (self.sid, proc.pid))
        return child

    def initialize_result(self):
        with self.cond:
            if self.init_result is not None:
                return self.init_result
        cached = self.hub.cache.get(self.sid)
        if cached is not None:
            with self.cond:
                if self.init_result is None:
                    self.init_result = cached
                    self.init_cached = True
            threading.Thread(target=self._warm_up, daemon=True).start()
            return cached
        child = self.acquire()
        self.release(child)
        with self.cond:
            return self.init_result if self.init_result is not None else child.init_result

    def _warm_up(self):
        try:
            child = self.acquire()
            self.release(child)
        except Exception as e:
            log("[%s] 미리 띄우기 실패: %s" % (self.sid, type(e).__name__))

    def reap(self):
        now = time.monotonic()
        victims = []
        with self.cond:
            alive = [c for c in self.children if c.alive]
            idle = sorted((c for c in alive if not c.busy and now - c.released > IDLE_SECONDS), key=lambda c: c.released)
            room = len(alive) - 1
            for child in idle[:max(0, room)]:
                child.alive = False
                victims.append(child)
            self.children = [c for c in self.children if c.alive]
        for child in victims:
            child.stop()
            log("[%s] 쉬는 프로세스 정리 pid=%d" % (self.sid, child.proc.pid))

    def stop_all(self):
        with self.cond:
            children = list(self.children)
            self.children = []
        for child in children:
            child.stop()


def error_response(mid, code, message):
    return {"jsonrpc": "2.0", "id": mid, "error": {"code": code, "message": message}}


class Hub:
    def __init__(self, folder):
        with open(os.path.join(folder, "servers.json"), encoding="utf-8") as f:
            config = json.load(f)
        if not isinstance(config, dict) or not isinstance(config.get("servers"), dict):
            raise ValueError("servers.json 형식 오류")
        with open(os.path.join(folder, "token"), encoding="utf-8") as f:
            self.token = f.read().strip()
        if len(self.token) < 32:
            raise ValueError("허브 토큰이 너무 짧습니다")
        port = config.get("port")
        self.port = port if isinstance(port, int) and not isinstance(port, bool) and port else DEFAULT_PORT
        path = config.get("path")
        self.path = path if isinstance(path, str) else ""
        self.cache = InitCache(os.path.join(folder, "init-cache.json"))
        self.pools = {}
        for sid, spec in config["servers"].items():
            if isinstance(spec, dict) and isinstance(spec.get("command"), str):
                self.pools[sid] = Pool(self, sid, spec)

    def handle(self, pool, msg, ident):
        if not isinstance(msg, dict) or msg.get("jsonrpc") != "2.0":
            return error_response(None, -32600, "Invalid request")
        method = msg.get("method")
        if not isinstance(method, str):
            return None
        mid = msg.get("id")
        if mid is None:
            return None
        if method == "initialize":
            try:
                result = pool.initialize_result()
            except Exception as e:
                log("[%s] 시작 실패: %s" % (pool.sid, type(e).__name__))
                return error_response(mid, -32603, pool.sid + " MCP 를 시작하지 못했습니다")
            return {"jsonrpc": "2.0", "id": mid, "result": json.loads(json.dumps(result))}
        if method == "ping":
            return {"jsonrpc": "2.0", "id": mid, "result": {}}
        if method == "server/discover":
            return error_response(mid, -32601, "Method not found")
        params = msg.get("params")
        params = dict(params) if isinstance(params, dict) else {}
        if ident:
            meta = params.get("_meta")
            meta = dict(meta) if isinstance(meta, dict) else {}
            meta["zebCaller"] = ident
            params["_meta"] = meta
        try:
            child = pool.acquire()
        except Exception as e:
            log("[%s] 시작 실패: %s" % (pool.sid, type(e).__name__))
            return error_response(mid, -32603, pool.sid + " MCP 를 시작하지 못했습니다")
        started = time.monotonic()
        answer, broken = child.call(method, params, CALL_TIMEOUT)
        if broken or not child.alive:
            child.stop()
        pool.release(child)
        tool = ""
        if method == "tools/call" and isinstance(params.get("name"), str):
            tool = params["name"][:60]
        is_err = isinstance(answer, dict) and "error" in answer
        log("[%s] %s %s %dms %s" % (pool.sid, method, tool, int((time.monotonic() - started) * 1000),
                                   "err" if is_err else "ok"))
        if is_err:
            return {"jsonrpc": "2.0", "id": mid, "error": answer["error"]}
        result = answer.get("result") if isinstance(answer, dict) else None
        return {"jsonrpc": "2.0", "id": mid, "result": result if result is not None else {}}

    def reaper(self):
        while True:
            time.sleep(REAPER_PERIOD)
            for pool in list(self.pools.values()):
                try:
                    pool.reap()
                except Exception:
                    pass


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "zeb-mcp-hub"
    sys_version = ""
    # Headers and body leave in separate writes; with Nagle's algorithm the
    # body would wait for the client's delayed ACK (about 40 ms a call).
    disable_nagle_algorithm = True
    hub = None

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        # A second guard beside the deadline: no single read waits forever.
        self.connection.settimeout(self.server.request_deadline + 5)

    def handle_one_request(self):
        self.server.mark(self.connection, waiting=True)
        super().handle_one_request()

    def _request_read(self):
        self.server.mark(self.connection, waiting=False)

    def version_string(self):
        return self.server_version

    def _answer(self, status, body=None):
        data = b"" if body is None else dumps(body).encode("utf-8")
        self.send_response(status)
        if body is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if data:
            self.wfile.write(data)

    def _guard(self):
        hub = self.hub
        host = self.headers.get("Host", "")
        if host not in ("127.0.0.1:%d" % hub.port, "localhost:%d" % hub.port) or self.headers.get("Origin"):
            self._answer(403, {"error": "forbidden"})
            return False
        auth = self.headers.get("Authorization", "")
        if not hmac.compare_digest(auth.encode("utf-8", "replace"), ("Bearer " + hub.token).encode("utf-8")):
            self._answer(401, {"error": "unauthorized"})
            return False
        return True

    def _server_id(self):
        path = self.path.split("?", 1)[0].strip("/")
        parts = path.split("/")
        if len(parts) == 2 and parts[0] == "mcp":
            return parts[1]
        return None

    def do_GET(self):
        self._request_read()
        if self.path == "/health":
            if self.headers.get("Origin"):
                return self._answer(403, {"error": "forbidden"})
            if self.headers.get("Authorization") is None:
                return self._answer(200, {"ok": True})
            if not self._guard():
                return
            servers = {sid: pool.counts() for sid, pool in self.hub.pools.items()}
            return self._answer(200, {"ok": True, "version": VERSION, "servers": servers})
        self._other()

    def do_DELETE(self):
        self._request_read()
        self._other()

    def _other(self):
        if not self._guard():
            return
        sid = self._server_id()
        self._answer(405 if sid is not None and sid in self.hub.pools else 404)

    def do_POST(self):
        if not self._guard():
            return
        sid = self._server_id()
        pool = self.hub.pools.get(sid) if sid is not None else None
        if pool is None:
            return self._answer(404, {"error": "unknown server"})
        raw_len = self.headers.get("Content-Length")
        try:
            length = int(raw_len) if raw_len is not None else 0
        except ValueError:
            length = -1
        if length < 0 or length > MAX_BODY:
            self.close_connection = True
            return self._answer(413, {"error": "too large"})
        body = self.rfile.read(length) if length else b""
        self._request_read()
        try:
            msg = json.loads(body) if body else None
        except Exception:
            return self._answer(400, error_response(None, -32700, "Parse error"))
        ident = caller_identity(self.headers)
        if isinstance(msg, list):
            answers = [a for a in (self.hub.handle(pool, m, ident) for m in msg) if a is not None]
            return self._answer(200, answers) if answers else self._answer(202)
        answer = self.hub.handle(pool, msg, ident)
        return self._answer(200, answer) if answer is not None else self._answer(202)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = LISTEN_BACKLOG

    def __init__(self, address, handler):
        self.max_connections = int(seconds_setting("ZEB_MCP_HUB_MAX_CONNECTIONS", MAX_CONNECTIONS))
        self.request_deadline = seconds_setting("ZEB_MCP_HUB_REQUEST_DEADLINE", REQUEST_DEADLINE)
        # socket -> time it began waiting for a request, or None while a call
        # is being answered.
        self.connections = {}
        self.connections_lock = threading.RLock()
        super().__init__(address, handler)
        threading.Thread(target=self._janitor, daemon=True).start()

    @staticmethod
    def _drop(sock):
        # The serving thread sees the end of its stream and closes the socket.
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def process_request(self, request, client_address):
        with self.connections_lock:
            if len(self.connections) >= self.max_connections:
                waiting = [(since, sock) for sock, since in self.connections.items() if since is not None]
                if not waiting:
                    self.shutdown_request(request)
                    return
                _, oldest = min(waiting, key=lambda pair: pair[0])
                del self.connections[oldest]
                self._drop(oldest)
            self.connections[request] = time.monotonic()
        super().process_request(request, client_address)

    def mark(self, sock, waiting):
        with self.connections_lock:
            if sock in self.connections:
                self.connections[sock] = time.monotonic() if waiting else None

    def shutdown_request(self, request):
        with self.connections_lock:
            self.connections.pop(request, None)
        super().shutdown_request(request)

    def _janitor(self):
        step = min(1.0, self.request_deadline / 4)
        while True:
            time.sleep(step)
            now = time.monotonic()
            with self.connections_lock:
                late = [sock for sock, since in self.connections.items()
                        if since is not None and now - since > self.request_deadline]
                for sock in late:
                    del self.connections[sock]
            for sock in late:
                self._drop(sock)


def main():
    hub = Hub(hub_dir())
    handler = type("BoundHandler", (Handler,), {"hub": hub})
    server = Server(("127.0.0.1", hub.port), handler)
    threading.Thread(target=hub.reaper, daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown, daemon=True).start())
    log("허브 시작 127.0.0.1:%d 서버 %d개" % (hub.port, len(hub.pools)))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        for pool in hub.pools.values():
            pool.stop_all()


if __name__ == "__main__":
    main()
