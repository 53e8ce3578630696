"""The hub server on loopback: its guard, its HTTP answers, the JSON-RPC
handling, the caller identity, the pool and the log rotation."""
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("ZK_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
HUB = os.path.join(SOURCE, "scripts", "mcp_hub.py")
FAKE = os.path.join(HERE, "hub_fixtures", "fake_mcp_server.py")
TOKEN = "t" * 40
WAIT = 60


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class HubProcess:
    def __init__(self, servers, log_to_file=False, log_max=None, env=None):
        self.dir = tempfile.mkdtemp(prefix="zkhub.", dir="/tmp")
        self.port = free_port()
        self.log = os.path.join(self.dir, "hub.log")
        self.starts = os.path.join(self.dir, "starts")
        for spec in servers.values():
            if isinstance(spec.get("env"), dict):
                spec["env"]["FAKE_STARTS"] = self.starts
        self.servers = servers
        self.log_to_file, self.log_max, self.extra_env = log_to_file, log_max, env or {}
        with open(os.path.join(self.dir, "servers.json"), "w") as f:
            json.dump({"port": self.port, "path": os.environ.get("PATH", ""), "servers": servers}, f)
        with open(os.path.join(self.dir, "token"), "w") as f:
            f.write(TOKEN + "\n")
        self.proc = None

    def start(self):
        env = dict(os.environ, ZEB_MCP_HUB_DIR=self.dir, ZEB_MCP_HUB_LOG=self.log, HOME=self.dir,
                   FAKE_STARTS=self.starts, **self.extra_env)
        if self.log_max is not None:
            env["ZEB_MCP_HUB_LOG_MAX"] = str(self.log_max)
        err = open(self.log, "a") if self.log_to_file else subprocess.DEVNULL
        self.proc = subprocess.Popen([sys.executable, HUB], env=env, stdout=err, stderr=err,
                                     stdin=subprocess.DEVNULL)
        if self.log_to_file:
            err.close()
        deadline = time.time() + WAIT
        while time.time() < deadline:
            try:
                if self.request("GET", "/health", auth=False)[0] == 200:
                    return self
            except OSError:
                time.sleep(0.05)
        raise AssertionError("hub did not come up")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def request(self, method, path, body=None, auth=True, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=WAIT)
        h = {"Host": "127.0.0.1:%d" % self.port}
        if auth:
            h["Authorization"] = "Bearer " + TOKEN
        if body is not None and not isinstance(body, bytes):
            body = json.dumps(body).encode()
        if body is not None:
            h["Content-Type"] = "application/json"
        h.update(headers or {})
        conn.request(method, path, body=body, headers=h)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp.status, (json.loads(data) if data else None), resp

    def rpc(self, sid, method, params=None, mid=1, headers=None):
        msg = {"jsonrpc": "2.0", "id": mid, "method": method}
        if params is not None:
            msg["params"] = params
        return self.request("POST", "/mcp/" + sid, msg, headers=headers)

    def starts_count(self):
        try:
            with open(self.starts) as f:
                return len(f.read().split())
        except OSError:
            return 0


def fake(max_procs=4):
    return {"name": "fake", "command": sys.executable, "args": [FAKE], "env": {}, "maxProcs": max_procs}


class HubHttpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.hub = HubProcess({"fake-1": fake(), "bad": {"command": 5}}).start()

    @classmethod
    def tearDownClass(cls):
        cls.hub.close()

    def test_guard_and_paths(self):
        h = self.hub
        foreign = {"Host": "evil.example:%d" % h.port}
        cases = [
            ("GET", "/health", False, {}, 200, {"ok": True}),
            ("GET", "/health", False, {"Authorization": "Bearer wrong"}, 401, {"error": "unauthorized"}),
            ("GET", "/health", False, {"Origin": "null"}, 403, {"error": "forbidden"}),
            ("POST", "/mcp/fake-1", True, foreign, 403, {"error": "forbidden"}),
            ("POST", "/mcp/fake-1", True, {"Origin": "http://x"}, 403, {"error": "forbidden"}),
            ("GET", "/mcp/fake-1", True, {}, 405, None),
            ("DELETE", "/mcp/fake-1/", True, {}, 405, None),
            ("GET", "/mcp/nope", True, {}, 404, None),
            ("GET", "/other", True, {}, 404, None),
            ("POST", "/mcp/nope", True, {}, 404, {"error": "unknown server"}),
            ("POST", "/mcp/bad", True, {}, 404, {"error": "unknown server"}),
            ("POST", "/elsewhere", True, {}, 404, {"error": "unknown server"}),
        ]
        for method, path, auth, headers, status, body in cases:
            with self.subTest(method=method, path=path, headers=headers):
                got = h.request(method, path, b"[]" if method == "POST" else None, auth=auth, headers=headers)
                self.assertEqual((got[0], got[1]), (status, body))
                if body is None:
                    self.assertIsNone(got[2].getheader("Content-Type"))
                self.assertEqual(got[2].getheader("Server").split("/")[0], "zeb-mcp-hub")

    def test_health_with_token_lists_pools(self):
        status, body, _ = self.hub.request("GET", "/health")
        self.assertEqual(status, 200)
        self.assertEqual(body["version"], "1")
        self.assertEqual(body["servers"]["fake-1"]["max"], 4)
        self.assertNotIn("bad", body["servers"])

    def test_body_rules(self):
        h = self.hub
        for length in (str(8 * 1024 * 1024 + 1), "-1", "abc"):
            with self.subTest(length=length):
                # Only the header is sent: the hub must refuse before reading.
                conn = http.client.HTTPConnection("127.0.0.1", h.port, timeout=WAIT)
                conn.putrequest("POST", "/mcp/fake-1", skip_host=True)
                conn.putheader("Host", "127.0.0.1:%d" % h.port)
                conn.putheader("Authorization", "Bearer " + TOKEN)
                conn.putheader("Content-Length", length)
                conn.endheaders()
                resp = conn.getresponse()
                self.assertEqual((resp.status, json.loads(resp.read())), (413, {"error": "too large"}))
                conn.close()
        status, body, _ = h.request("POST", "/mcp/fake-1", b"[]")
        self.assertEqual((status, body), (202, None))
        status, body, _ = h.request("POST", "/mcp/fake-1", b"{nope")
        self.assertEqual((status, body), (400, {"jsonrpc": "2.0", "id": None,
                                               "error": {"code": -32700, "message": "Parse error"}}))
        batch = [{"jsonrpc": "2.0", "id": 3, "method": "ping"},
                 {"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": 1}}]
        status, body, _ = h.request("POST", "/mcp/fake-1", batch)
        self.assertEqual((status, body), (200, [{"jsonrpc": "2.0", "id": 3, "result": {}}]))
        status, body, _ = h.request("POST", "/mcp/fake-1", {"jsonrpc": "1.0", "id": 1, "method": "x"})
        self.assertEqual(body["error"], {"code": -32600, "message": "Invalid request"})
        status, body, _ = h.rpc("fake-1", "server/discover", mid=9)
        self.assertEqual(body, {"jsonrpc": "2.0", "id": 9, "error": {"code": -32601, "message": "Method not found"}})

    def test_caller_identity(self):
        h = self.hub
        for pid in ("1", "0", "-5", "12a", str(2 ** 31)):
            with self.subTest(pid=pid):
                _, body, _ = h.rpc("fake-1", "tools/call", {"name": "echo", "arguments": {"text": "a"}},
                                   headers={"X-ZEB-Caller-Pid": pid, "X-ZEB-Caller-Cwd": "rel/dir"})
                self.assertIsNone(body["result"]["meta"])
        _, body, _ = h.rpc("fake-1", "tools/call", {"name": "echo", "_meta": {"keep": 1}},
                           headers={"X-ZEB-Caller-Pid": "4242", "X-ZEB-Caller-Cwd": "/a%20b",
                                    "X-ZEB-Config-Dir": "/x%00y"})
        self.assertEqual(body["result"]["meta"], {"keep": 1, "zebCaller": {"pid": 4242, "cwd": "/a b"}})

    def test_child_request_is_refused_while_the_call_goes_on(self):
        _, body, _ = self.hub.rpc("fake-1", "tools/call", {"name": "ask_roots"}, mid="abc")
        self.assertEqual(body["id"], "abc")
        self.assertEqual(body["result"]["roots"]["error"],
                         {"code": -32601, "message": "허브는 서버 요청을 지원하지 않습니다"})

    def test_child_death_answers_and_is_replaced(self):
        _, body, _ = self.hub.rpc("fake-1", "tools/call", {"name": "die"})
        self.assertEqual(body["error"]["code"], -32603)
        self.assertTrue(body["error"]["message"].startswith("fake-1 MCP "))
        _, body, _ = self.hub.rpc("fake-1", "tools/call", {"name": "echo", "arguments": {"text": "again"}})
        self.assertEqual(body["result"]["content"][0]["text"], "again")


class HubPoolTest(unittest.TestCase):
    def test_init_cache_answers_at_once_after_restart(self):
        hub = HubProcess({"fake-1": fake()})
        try:
            hub.start()
            _, first, _ = hub.rpc("fake-1", "initialize", {}, mid=1)
            hub.stop()
            with open(os.path.join(hub.dir, "init-cache.json")) as f:
                self.assertEqual(json.load(f)["fake-1"], first["result"])
            self.assertEqual(os.stat(os.path.join(hub.dir, "init-cache.json")).st_mode & 0o777, 0o600)
            # The restarted hub's child takes a minute to start; the cached
            # answer must not wait for it.
            with open(os.path.join(hub.dir, "servers.json")) as f:
                config = json.load(f)
            config["servers"]["fake-1"]["env"]["FAKE_INIT_DELAY"] = "120"
            with open(os.path.join(hub.dir, "servers.json"), "w") as f:
                json.dump(config, f)
            hub.start()
            _, again, _ = hub.rpc("fake-1", "initialize", {}, mid=7)
            self.assertEqual(again, {"jsonrpc": "2.0", "id": 7, "result": first["result"]})
        finally:
            hub.close()

    def test_max_procs_one_shares_one_child(self):
        hub = HubProcess({"one": fake(max_procs=1)}).start()
        try:
            results = []

            def call():
                results.append(hub.rpc("one", "tools/call", {"name": "slow", "arguments": {"seconds": 0.5}})[1])

            threads = [threading.Thread(target=call) for _ in range(2)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(WAIT)
            self.assertEqual(len(results), 2)
            self.assertEqual(results[0]["result"]["pid"], results[1]["result"]["pid"])
            self.assertEqual(hub.starts_count(), 1)
        finally:
            hub.close()

    def test_failed_start_is_reported(self):
        hub = HubProcess({"gone": {"command": "/nonexistent/server", "args": []}}).start()
        try:
            _, body, _ = hub.rpc("gone", "initialize", {}, mid=2)
            self.assertEqual(body["error"], {"code": -32603, "message": "gone MCP 를 시작하지 못했습니다"})
        finally:
            hub.close()


class HubStartAndLogTest(unittest.TestCase):
    def run_hub_once(self, folder_setup):
        hub = HubProcess({})
        try:
            folder_setup(hub.dir)
            env = dict(os.environ, ZEB_MCP_HUB_DIR=hub.dir, HOME=hub.dir)
            done = subprocess.run([sys.executable, HUB], env=env, capture_output=True, timeout=WAIT)
            return done
        finally:
            hub.close()

    def test_bad_configuration_ends_the_hub(self):
        def short_token(d):
            with open(os.path.join(d, "token"), "w") as f:
                f.write("x" * 31)

        def bad_servers(d):
            with open(os.path.join(d, "servers.json"), "w") as f:
                f.write('{"servers": []}')

        for setup, text in ((short_token, "허브 토큰이 너무 짧습니다"), (bad_servers, "servers.json 형식 오류")):
            with self.subTest(text=text):
                done = self.run_hub_once(setup)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(text, done.stderr.decode())

    def test_rotation_only_when_stderr_is_the_log(self):
        hub = HubProcess({"fake-1": fake()}, log_to_file=True, log_max=10)
        try:
            hub.start()
            hub.rpc("fake-1", "tools/call", {"name": "echo"})
            hub.rpc("fake-1", "tools/call", {"name": "echo"})
            self.assertTrue(os.path.exists(hub.log + ".1"))
            with open(hub.log) as f, open(hub.log + ".1") as old:
                self.assertIn("tools/call echo", f.read() + old.read())
        finally:
            hub.close()
        piped = HubProcess({"fake-1": fake()}, log_max=10)
        try:
            piped.start()
            piped.rpc("fake-1", "tools/call", {"name": "echo"})
            piped.rpc("fake-1", "tools/call", {"name": "echo"})
            self.assertFalse(os.path.exists(piped.log + ".1"))
        finally:
            piped.close()


class HubHostileClientsTest(unittest.TestCase):
    """Clients that connect and say nothing, or trickle a request, cannot
    keep a real caller out."""

    def hub_with(self, **env):
        hub = HubProcess({"fake-1": fake()}, env=env).start()
        self.addCleanup(hub.close)
        return hub

    def test_a_thousand_idle_connections_leave_a_real_request_answered(self):
        hub = self.hub_with(ZEB_MCP_HUB_MAX_CONNECTIONS="64")
        idle = []
        self.addCleanup(lambda: [s.close() for s in idle])
        for _ in range(1000):
            idle.append(socket.create_connection(("127.0.0.1", hub.port), timeout=WAIT))
        status, body, _ = hub.request("GET", "/health")
        self.assertEqual((status, body["ok"]), (200, True))
        # Only the cap's worth are still held open by the hub; the rest were
        # closed to make room: each sees the end of its stream.
        closed = 0
        for s in idle[:900]:
            s.settimeout(WAIT)
            try:
                closed += s.recv(1) == b""
            except ConnectionResetError:
                closed += 1
        self.assertEqual(closed, 900)

    def test_a_request_trickled_past_the_deadline_is_cut_off(self):
        hub = self.hub_with(ZEB_MCP_HUB_REQUEST_DEADLINE="1")
        s = socket.create_connection(("127.0.0.1", hub.port), timeout=WAIT)
        self.addCleanup(s.close)
        head = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % hub.port
        stop = threading.Event()

        def trickle():
            for i in range(len(head)):
                if stop.wait(0.2):
                    return
                try:
                    s.send(head[i:i + 1])
                except OSError:
                    return

        t = threading.Thread(target=trickle)
        t.start()
        self.addCleanup(t.join)
        self.addCleanup(stop.set)
        # The head never ends (no blank line): the hub must close it by itself.
        try:
            got = s.recv(4096)
        except ConnectionResetError:
            got = b""
        self.assertEqual(got, b"")
        # A keep-alive connection left idle after a call is closed the same way.
        idle = socket.create_connection(("127.0.0.1", hub.port), timeout=WAIT)
        self.addCleanup(idle.close)
        idle.sendall(head + b"\r\n")
        reply = b""
        while b"\r\n\r\n" not in reply or not reply.endswith(b"}"):
            chunk = idle.recv(4096)
            self.assertNotEqual(chunk, b"")
            reply += chunk
        self.assertTrue(reply.startswith(b"HTTP/1.1 200"))
        self.assertEqual(idle.recv(4096), b"")


if __name__ == "__main__":
    unittest.main()
