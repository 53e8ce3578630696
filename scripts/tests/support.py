"""Helpers of the script tests: a throw-away HOME, the MCP script as a child
process or as a module, the zebk-ipc harness playing the application with
the test as its page, and a raw control-socket client."""
import importlib.util
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SCRIPTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.environ.get("ZK_SOURCE_DIR") or os.path.dirname(SCRIPTS)
SCRIPT = os.path.join(SOURCE, "scripts", "zeb_korvane_mcp.py")
PACKAGE = os.path.join(SOURCE, "scripts", "zkmcp")
WAIT = 60  # seconds; generous, for loaded machines


def load_script(name="zeb_korvane_mcp_under_test"):
    """The script's package, freshly loaded (its modules' state fresh)."""
    spec = importlib.util.spec_from_file_location(name, SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.package


def install_script(folder, edit=None, version="zkmcp-copy"):
    """Lays the script out in `folder` as the application writes it: the
    package in a folder of its own (each module's text passed through
    `edit`), named in the pointer file beside the entry, then the entry.
    Answers the entry's path."""
    target = os.path.join(folder, version)
    os.makedirs(target)
    for name in sorted(os.listdir(PACKAGE)):
        if not name.endswith(".py"):
            continue
        with open(os.path.join(PACKAGE, name), encoding="utf-8") as f:
            text = f.read()
        with open(os.path.join(target, name), "w", encoding="utf-8") as f:
            f.write(edit(text) if edit else text)
    with open(os.path.join(folder, "zeb_korvane_mcp.package"), "w", encoding="utf-8") as f:
        f.write(version + "\n")
    entry = os.path.join(folder, "zeb_korvane_mcp.py")
    shutil.copy(SCRIPT, entry)
    return entry


class TempHome:
    """A short temporary HOME (socket paths hold at most 108 bytes) that the
    process environment points at while it is entered."""

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="zk.", dir="/tmp")
        self.saved = {k: os.environ.get(k) for k in ("HOME", "CODEX_HOME", "CLAUDE_CONFIG_DIR", "TMPDIR")}
        os.environ["HOME"] = self.dir
        os.environ["TMPDIR"] = self.dir
        os.environ.pop("CODEX_HOME", None)
        os.environ.pop("CLAUDE_CONFIG_DIR", None)
        return self

    def __exit__(self, *exc):
        for k, v in self.saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)


def env_for(home, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZEB_KORVANE_MCP")}
    env.update(HOME=home, TMPDIR=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"))
    env.pop("CODEX_HOME", None)
    env.pop("CLAUDE_CONFIG_DIR", None)
    env.update(extra)
    return env


class LineReader:
    """Reads a child's standard output on a thread, one line at a time."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        self.thread = threading.Thread(target=self._pump, args=(stream,), daemon=True)
        self.thread.start()

    def _pump(self, stream):
        for raw in iter(stream.readline, b""):
            self.lines.put(raw)
        self.lines.put(None)

    def next(self, timeout=WAIT):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("no line within %s s" % timeout)


class McpProcess:
    """The MCP script as a server child process."""

    def __init__(self, home, script=SCRIPT, env=None):
        self.proc = subprocess.Popen(
            [sys.executable, script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, env=env or env_for(home),
        )
        self.out = LineReader(self.proc.stdout)

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, message):
        self.send_raw(json.dumps(message, ensure_ascii=False).encode("utf-8") + b"\n")

    def recv(self, timeout=WAIT):
        line = self.out.next(timeout)
        if line is None:
            raise AssertionError("the server ended")
        return json.loads(line)

    def request(self, msg_id, method, params=None):
        message = {"jsonrpc": "2.0", "id": msg_id, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        return self.recv()

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def ipc_binary():
    build = os.environ.get("ZK_BINARY_DIR")
    path = os.path.join(build, "bin", "zebk-ipc") if build else None
    if not path or not os.access(path, os.X_OK):
        raise AssertionError("zebk-ipc not found: set ZK_BINARY_DIR to a test build folder")
    return path


class Harness:
    """zebk-ipc as the application; the test is its page. Events and answers
    are collected from its standard output."""

    def __init__(self, home, **env):
        self.proc = subprocess.Popen(
            [ipc_binary()], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, env=env_for(home, **env),
        )
        self.lock = threading.Lock()
        self.cond = threading.Condition(self.lock)
        self.answers = {}
        self.pings = 0
        self.next_id = 0
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()
        self.socket = os.path.join(home, ".zeb-korvane", "control.sock")
        wait_for(lambda: os.path.exists(self.socket), "the control socket")

    def _pump(self):
        for raw in iter(self.proc.stdout.readline, b""):
            msg = json.loads(raw)
            with self.cond:
                if msg.get("event") == "control-ping":
                    self.pings += 1
                elif "id" in msg:
                    self.answers[msg["id"]] = msg
                self.cond.notify_all()

    def call(self, cmd, args=None):
        with self.lock:
            self.next_id += 1
            msg_id = self.next_id
        line = json.dumps({"id": msg_id, "cmd": cmd, "args": args or {}}, ensure_ascii=False)
        self.proc.stdin.write(line.encode("utf-8") + b"\n")
        self.proc.stdin.flush()
        with self.cond:
            if not self.cond.wait_for(lambda: msg_id in self.answers, WAIT):
                raise AssertionError("no answer to %s" % cmd)
            answer = self.answers.pop(msg_id)
        if "err" in answer:
            raise AssertionError("%s failed: %s" % (cmd, answer["err"]))
        return answer["ok"]

    def wait_pings(self, n):
        with self.cond:
            if not self.cond.wait_for(lambda: self.pings >= n, WAIT):
                raise AssertionError("%d control-ping events, wanted %d" % (self.pings, n))

    def take(self, n):
        """Takes the queue until `n` requests came (they are queued when
        their connections' threads get to it)."""
        taken = []
        deadline = time.monotonic() + WAIT
        while len(taken) < n:
            taken += self.call("control_take")
            if len(taken) < n:
                if time.monotonic() > deadline:
                    raise AssertionError("took %r, wanted %d" % (taken, n))
                time.sleep(0.005)
        return taken

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class ControlSocketStub(threading.Thread):
    """The application's control socket played by a test: one request line
    per connection, answered with `reply(method, params)` ({"result": ...}
    or {"error": ...}); the request's id is added to the answer. A subclass
    sets its own fields before calling this constructor (it starts serving)."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(16)
        self.start()

    def run(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            data = b""
            while not data.endswith(b"\n"):
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            request = json.loads(data)
            reply = dict(self.reply(request["method"], request.get("params") or {}))
            reply["id"] = request["id"]
            conn.sendall(json.dumps(reply, ensure_ascii=False).encode("utf-8") + b"\n")

    def reply(self, method, params):
        return {"error": "unknown method " + method}

    def close(self):
        # Wake the accepting thread and let it end before the descriptor is
        # closed: a thread about to call accept() on a closed descriptor
        # would otherwise take a connection of the next socket given the
        # same number (the next test's stub) and answer with this one's data.
        try:
            self.server.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.join(WAIT)
        self.server.close()


def wait_for(predicate, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("waited in vain for " + what)
        time.sleep(0.01)


def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(WAIT)
    s.connect(path)
    return s


def read_all(s):
    """Everything until the peer closes (a reset counts as the end: the
    server closes with unread bytes of a refused line)."""
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            s.close()
            return data
        data += chunk


def send_all(s, data):
    try:
        s.sendall(data)
    except (BrokenPipeError, ConnectionResetError):
        pass  # the server stopped reading: what it answers tells the rest


def talk(path, data):
    """Sends `data` and reads until the socket closes."""
    s = connect(path)
    send_all(s, data)
    return read_all(s)


class Replying(threading.Thread):
    """A client whose request is sent at once and whose reply is read on a
    thread of its own."""

    def __init__(self, path, data):
        super().__init__(daemon=True)
        self.sock = connect(path)
        send_all(self.sock, data)
        self.reply = None
        self.start()

    def run(self):
        self.reply = read_all(self.sock)

    def result(self):
        self.join(WAIT)
        if self.is_alive():
            raise AssertionError("no reply")
        return self.reply
