"""The script's client of the control socket, against a fake application that
answers each connection as the test says."""
import json
import os
import socket
import threading
import unittest

import support
from support import TempHome

mcp = support.load_script()


class FakeApp:
    """A control socket that reads one line per connection and answers with
    the next of `replies` (bytes, sent as they are, then closed)."""

    def __init__(self, path, replies):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.path = path
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(8)
        self.replies = list(replies)
        self.requests = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.replies:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            with conn:
                data = b""
                while not data.endswith(b"\n"):
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                self.requests.append(json.loads(data))
                conn.sendall(self.replies.pop(0))

    def close(self):
        try:
            self.server.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(support.WAIT)
        self.server.close()
        if os.path.exists(self.path):
            os.unlink(self.path)


class CallAppTest(unittest.TestCase):
    def setUp(self):
        self.home = TempHome().__enter__()
        mcp.caller.CALLER = {}

    def tearDown(self):
        self.home.__exit__(None, None, None)

    def serve(self, *replies):
        app = FakeApp(mcp.basics.control_socket_path(), replies)
        self.addCleanup(app.close)
        return app

    def test_answers_and_failures(self):
        failed = "앱과 통신 실패: "
        cases = [
            ("a result", b'{"result":{"tabs":[]}}\n', ({"tabs": []}, None)),
            ("a null result", b'{"result":null}\n', (None, None)),
            ("the app's error", b'{"error":"\xec\x97\x86\xeb\x8a\x94 \xed\x83\xad"}\n', (None, "없는 탭")),
            ("a result without a line feed before the close", b'{"result":1}', (1, None)),
            ("closed without an answer", b"", None),
            ("an empty error", b'{"error":""}\n', None),
            ("an error that is not text", b'{"error":false}\n', None),
            ("neither result nor error", b"{}\n", None),
            ("not JSON", b"<html>\n", None),
            ("not an object", b"[1]\n", None),
        ]
        for what, reply, expected in cases:
            with self.subTest(what):
                app = self.serve(reply)
                result, error = mcp.app_socket.call_app("list_tabs", {})
                app.close()
                if expected is None:
                    self.assertIsNone(result)
                    self.assertTrue(error.startswith(failed) and len(error) > len(failed), error)
                else:
                    self.assertEqual((result, error), expected)

    def test_the_request_line(self):
        app = self.serve(b'{"result":true}\n')
        self.assertEqual(mcp.app_socket.call_app("rename_tab", {"tab": "t", "title": "새 이름"}), (True, None))
        app.close()
        (req,) = app.requests
        self.assertEqual(sorted(req), ["id", "method", "params"])
        self.assertRegex(req["id"], r"^[0-9a-f]{32}$")
        self.assertEqual((req["method"], req["params"]), ("rename_tab", {"tab": "t", "title": "새 이름"}))

    def test_send_to_tab_names_its_sender(self):
        # The caller is this process; its session record names the session.
        sessions = self.home.path(".claude", "sessions")
        os.makedirs(sessions)
        with open(os.path.join(sessions, "%d.json" % os.getpid()), "w") as f:
            json.dump({"pid": os.getpid(), "sessionId": "abc-123"}, f)
        mcp.caller.CALLER = {"pid": os.getpid()}
        app = self.serve(b'{"result":{"sent":true}}\n', b'{"result":{"sent":true}}\n')
        mcp.tool_calls.call_tool("send_to_tab", {"tab": "t", "text": "hi"})
        mcp.caller.CALLER = {"pid": 2 ** 22 + 12345}  # no such process: unknown
        mcp.tool_calls.call_tool("send_to_tab", {"tab": "t", "text": "hi"})
        app.close()
        self.assertEqual(app.requests[0]["params"]["senderSessionId"], "abc-123")
        self.assertIn("senderSessionId", app.requests[1]["params"])
        self.assertIsNone(app.requests[1]["params"]["senderSessionId"])

    def test_without_the_app(self):
        self.assertEqual(mcp.app_socket.call_app("list_tabs", {}), (None, mcp.basics.NOT_RUNNING))
        # A socket file nobody listens on: the app died.
        path = mcp.basics.control_socket_path()
        os.makedirs(os.path.dirname(path))
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(path)
        s.close()
        result, error = mcp.app_socket.call_app("list_tabs", {})
        self.assertIsNone(result)
        self.assertTrue(error.startswith("앱과 통신 실패: "), error)


class CallerSessionTest(unittest.TestCase):
    def setUp(self):
        self.home = TempHome().__enter__()

    def tearDown(self):
        mcp.caller.CALLER = {}
        self.home.__exit__(None, None, None)

    def test_a_codex_session_is_found_from_the_rollout_a_process_has_open(self):
        sid = "0199a3b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b"
        folder = self.home.path(".codex", "sessions", "2026", "12", "12")
        os.makedirs(folder)
        rollout = open(os.path.join(folder, "rollout-2026-12-12T10-00-00-%s.jsonl" % sid), "w")
        self.addCleanup(rollout.close)
        # The caller is a child of this process with nothing open: the walk
        # goes up to this process, which has the rollout open.
        import subprocess
        child = subprocess.Popen(["sleep", "30"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 close_fds=True)
        self.addCleanup(child.wait)
        self.addCleanup(child.kill)
        mcp.caller.CALLER = {"pid": child.pid, "configDir": self.home.path("nowhere")}
        self.assertEqual(mcp.caller.caller_session_id(), sid)

    def test_caller_records_that_do_not_name_a_process_are_ignored(self):
        # Each falls back to this script's parent, which has no session here.
        for caller in ({"pid": True}, {"pid": 1}, {"pid": "123"}, {}):
            with self.subTest(caller=caller):
                mcp.caller.CALLER = caller
                self.assertIsNone(mcp.caller.caller_session_id())

    def test_the_callers_account_folder_must_lie_under_home(self):
        record = {"pid": os.getpid(), "sessionId": "in-the-folder"}
        for where in (self.home.path("acct"), "/tmp/zk-outside-%d" % os.getpid()):
            os.makedirs(os.path.join(where, "sessions"), exist_ok=True)
            self.addCleanup(lambda w=where: __import__("shutil").rmtree(w, ignore_errors=True))
            with open(os.path.join(where, "sessions", "%d.json" % os.getpid()), "w") as f:
                json.dump(record, f)
        mcp.caller.CALLER = {"pid": os.getpid(), "configDir": self.home.path("acct")}
        self.assertEqual(mcp.caller.caller_session_id(), "in-the-folder")
        mcp.caller.CALLER = {"pid": os.getpid(), "configDir": "/tmp/zk-outside-%d" % os.getpid()}
        self.assertIsNone(mcp.caller.caller_session_id())


if __name__ == "__main__":
    unittest.main()
