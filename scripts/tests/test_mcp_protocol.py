"""The MCP server's JSON-RPC over standard input and output, and its reload
of a rewritten script."""
import json
import os
import shutil
import time
import unittest

import support
from support import McpProcess, TempHome

NOT_RUNNING = "Zeb Korvane 앱이 켜져 있지 않다(제어 소켓 없음)."

TOOL_ORDER = [
    "pair_codex", "pair_agy", "delegate_to_codex", "delegate_to_agy", "list_tabs", "read_tab",
    "send_to_tab", "open_tab", "focus_tab", "compact_tabs", "pair_phone", "refresh_remote_control",
    "list_workspace", "list_accounts", "open_panel", "rename_tab", "split_tab", "close_tab",
    "set_tab_account", "pair_claude", "open_company_worker", "quota_status", "korvane_api",
    "codex_result", "codex_jobs", "codex_cancel", "relay_doctor", "archive_tab", "restore_archive",
]


class ProtocolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = TempHome().__enter__()
        cls.server = McpProcess(cls.home.dir)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.home.__exit__(None, None, None)

    def exchange(self, raw):
        self.server.send_raw(raw.encode("utf-8") + b"\n")
        return self.server.recv()

    def test_protocol_errors(self):
        cases = [
            ("not json", "{nope", None, -32700, "Parse error"),
            ("not an object", "[1,2]", None, -32600, "Invalid request"),
            ("a string", '"hi"', None, -32600, "Invalid request"),
            ("no method", '{"jsonrpc":"2.0","id":5}', 5, -32601, "unknown method None"),
            ("unknown method", '{"jsonrpc":"2.0","id":"a","method":"resources/list"}', "a", -32601,
             "unknown method resources/list"),
            ("params a list", '{"jsonrpc":"2.0","id":6,"method":"tools/call","params":[]}', 6, -32602,
             "Tool arguments must be an object"),
            ("arguments a list",
             '{"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"list_tabs","arguments":[]}}',
             7, -32602, "Tool arguments must be an object"),
            ("unknown tool", '{"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"rm_rf"}}', 8,
             -32602, "Unknown tool"),
            ("no tool name", '{"jsonrpc":"2.0","id":9,"method":"tools/call","params":null}', 9, -32602,
             "Unknown tool"),
        ]
        for what, raw, msg_id, code, message in cases:
            with self.subTest(what):
                self.assertEqual(self.exchange(raw),
                                 {"jsonrpc": "2.0", "id": msg_id, "error": {"code": code, "message": message}})

    def test_notifications_and_blank_lines_get_no_answer(self):
        for raw in ('{"jsonrpc":"2.0","method":"notifications/initialized"}',
                    '{"jsonrpc":"2.0","id":null,"method":"tools/list"}', "", "   "):
            self.server.send_raw(raw.encode() + b"\n")
        # The next answer is the ping's: nothing came before it.
        self.assertEqual(self.exchange('{"jsonrpc":"2.0","id":"p","method":"ping"}'),
                         {"jsonrpc": "2.0", "id": "p", "result": {}})

    def test_initialize_echoes_the_clients_version_or_names_its_own(self):
        cases = [({"protocolVersion": "2024-11-05"}, "2024-11-05"), ({}, "2025-06-18"), ([], "2025-06-18"),
                 (None, "2025-06-18")]
        for params, version in cases:
            with self.subTest(params=params):
                got = self.server.request(1, "initialize", params)
                self.assertEqual(got["result"], {
                    "protocolVersion": version,
                    "capabilities": {"tools": {}},
                    "serverInfo": {"name": "zeb-korvane", "version": "2"},
                })

    def test_tools_are_listed_in_order_with_their_schemas(self):
        tools = self.server.request(2, "tools/list")["result"]["tools"]
        self.assertEqual([t["name"] for t in tools], TOOL_ORDER)
        for t in tools:
            self.assertEqual(sorted(t["inputSchema"]), ["properties", "required", "type"], t["name"])
            self.assertTrue(set(t["inputSchema"]["required"]) <= set(t["inputSchema"]["properties"]), t["name"])
            if t["name"] == "korvane_api":
                self.assertNotIn("annotations", t)
            else:
                self.assertEqual(t["annotations"]["openWorldHint"], False)
        by_name = {t["name"]: t for t in tools}
        self.assertEqual(by_name["read_tab"]["annotations"]["readOnlyHint"], True)
        self.assertEqual(by_name["send_to_tab"]["annotations"]["readOnlyHint"], False)
        self.assertEqual(by_name["codex_jobs"]["inputSchema"]["properties"]["limit"],
                         {"type": "integer", "default": 20, "minimum": 1, "maximum": 100})
        self.assertEqual(by_name["list_tabs"]["description"],
                         "Zeb Korvane 앱에 열린 터미널 탭 목록 — 탭 id·이름·에이전트(claude/codex/agy)·상태(busy/waiting/idle)·"
                         "폴더·세션 id·Remote Control 여부·컨텍스트 크기(contextTokens, 매 턴 다시 읽는 토큰 수).")

    def test_tool_calls_answer_as_text_content(self):
        cases = [
            ("arguments null", {"name": "list_tabs", "arguments": None}, NOT_RUNNING),
            ("arguments absent", {"name": "focus_tab"}, NOT_RUNNING),
            ("tab mode with cwd", {"name": "delegate_to_codex", "arguments": {"mode": "tab", "cwd": "/x"}},
             "cwd 는 worker 모드에서만 쓸 수 있습니다"),
            ("tab mode with writeDirs",
             {"name": "delegate_to_codex", "arguments": {"mode": "tab", "writeDirs": ["/x"]}},
             "writeDirs 는 worker 모드의 writable=true 작업에만 쓸 수 있습니다"),
            ("tab mode forwarded", {"name": "delegate_to_codex", "arguments": {"mode": "tab"}}, NOT_RUNNING),
        ]
        for what, params, text in cases:
            with self.subTest(what):
                got = self.server.request(3, "tools/call", params)["result"]
                self.assertEqual(got, {"content": [{"type": "text", "text": text}], "isError": True})

    def test_bytes_that_are_not_utf8_are_replaced(self):
        self.server.send_raw(b'{"jsonrpc":"2.0","id":"\xff","method":"ping"}\n')
        self.assertEqual(self.server.recv(), {"jsonrpc": "2.0", "id": "\ufffd", "result": {}})

    def test_a_last_line_without_a_line_feed_is_answered(self):
        with TempHome() as home:
            server = McpProcess(home.dir)
            try:
                server.send_raw(b'{"jsonrpc":"2.0","id":1,"method":"ping"}')
                server.proc.stdin.close()
                self.assertEqual(server.recv(), {"jsonrpc": "2.0", "id": 1, "result": {}})
                self.assertEqual(server.proc.wait(timeout=support.WAIT), 0)
            finally:
                server.proc.stdout.close()


class ModeTest(unittest.TestCase):
    """The command line picks the process mode before the server starts."""

    def run_script(self, argv0, *args):
        import subprocess
        import sys
        with TempHome() as home:
            link = home.path(argv0)
            os.symlink(support.SCRIPT, link)
            return subprocess.run([sys.executable, link, *args], input=b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n',
                                  capture_output=True, timeout=support.WAIT, env=support.env_for(home.dir))

    def test_worker_and_relay_modes_are_not_the_server(self):
        cases = [
            ("zeb_korvane_mcp.py", ["--codex-worker", "abc"], "--codex-worker"),
            ("zeb_korvane_mcp.py", ["--agy-worker", "abc"], "--agy-worker"),
            ("zeb_korvane_mcp.py", ["--codex-supervisor", "abc"], "--codex-supervisor"),
            # The relay command line asks the application, which is not running here.
            ("zeb_korvane_mcp.py", ["--relay-cli", "status"], "제어 소켓 없음"),
            ("da-vuruz", ["status"], "제어 소켓 없음"),
        ]
        for argv0, args, mode in cases:
            with self.subTest(args=args, argv0=argv0):
                done = self.run_script(argv0, *args)
                self.assertEqual(done.stdout, b"", "no JSON-RPC answer")
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(mode, done.stderr.decode("utf-8"))

    def test_anything_else_is_the_server(self):
        done = self.run_script("zeb_korvane_mcp.py", "--unknown")
        self.assertEqual(json.loads(done.stdout), {"jsonrpc": "2.0", "id": 1, "result": {}})


class PackageTest(unittest.TestCase):
    """The script as the application lays it out: the entry, the pointer
    file and the version folder it names."""

    def test_the_first_start_of_a_version_leaves_its_bytecode_for_the_next(self):
        with TempHome() as home:
            script = support.install_script(home.dir)
            folder = home.path("zkmcp-copy")
            modules = sorted(n for n in os.listdir(folder) if n.endswith(".py"))
            # Writing bytecode is turned off, as in some agent CLIs' settings.
            env = support.env_for(home.dir, PYTHONDONTWRITEBYTECODE="1")
            for start in ("first", "second"):
                with self.subTest(start=start):
                    server = McpProcess(home.dir, script=script, env=env)
                    try:
                        self.assertEqual(server.request(1, "initialize", {})["result"]["serverInfo"]["version"], "2")
                    finally:
                        server.close()
                    cache = os.path.join(folder, "__pycache__")
                    self.assertEqual(sorted(n.split(".")[0] + ".py" for n in os.listdir(cache)), modules)

    def test_the_pointer_picks_the_version_and_a_bad_one_falls_back(self):
        with TempHome() as home:
            script = support.install_script(home.dir, lambda t: t.replace('SERVER_VERSION = "2"', 'SERVER_VERSION = "9"'),
                                            "zkmcp-nine")
            shutil.copytree(support.PACKAGE, home.path("zkmcp"), ignore=shutil.ignore_patterns("__pycache__"))
            for pointer, version in (("zkmcp-nine\n", "9"), ("../zkmcp-nine", "2"), (".hidden", "2"), ("", "2")):
                with self.subTest(pointer=pointer):
                    with open(home.path("zeb_korvane_mcp.package"), "w") as f:
                        f.write(pointer)
                    server = McpProcess(home.dir, script=script)
                    try:
                        self.assertEqual(server.request(1, "initialize", {})["result"]["serverInfo"]["version"], version)
                    finally:
                        server.close()


class ReloadTest(unittest.TestCase):
    """A rewritten script takes over in the same process at the next line."""

    def setUp(self):
        self.home = TempHome().__enter__()
        self.versions = 0
        self.script = support.install_script(self.home.dir)
        self.server = McpProcess(self.home.dir, script=self.script)
        self.assertEqual(self.version(), "2")

    def tearDown(self):
        self.server.close()
        self.home.__exit__(None, None, None)

    def version(self, padding=0):
        params = {"pad": "x" * padding} if padding else {}
        return self.server.request(1, "initialize", params)["result"]["serverInfo"]["version"]

    def rewrite(self, text, age=2.0):
        # As the application writes a new version: the package in a new
        # folder, then the entry rewritten.
        self.versions += 1
        support.install_script(self.home.dir, text, "zkmcp-v%d" % self.versions)
        then = time.time() - age
        os.utime(self.script, (then, then))

    def new_code(self, source):
        # The new code names its process in its version.
        return source.replace('SERVER_VERSION = "2"', 'SERVER_VERSION = str(os.getpid())')

    def test_the_new_code_answers_with_the_same_process(self):
        self.rewrite(self.new_code)
        self.assertEqual(self.version(), str(self.server.proc.pid))
        self.assertEqual(self.version(), str(self.server.proc.pid), "and goes on answering")

    def test_a_file_younger_than_a_second_or_broken_is_not_taken(self):
        self.rewrite(self.new_code, age=-30)  # a time in the future is never a second old
        self.assertEqual(self.version(), "2")
        self.rewrite(lambda s: s + "\n)(\n")
        self.assertEqual(self.version(), "2")

    def test_lines_read_ahead_are_handed_to_the_new_code(self):
        self.rewrite(self.new_code)
        # Three requests in one write: standard input is read in chunks, so the
        # last two are already read when the first starts the new code.
        self.server.send_raw(b"".join(
            json.dumps({"jsonrpc": "2.0", "id": i, "method": "initialize", "params": {}}).encode() + b"\n"
            for i in (7, 8, 9)))
        got = [self.server.recv() for _ in range(3)]
        self.assertEqual([g["id"] for g in got], [7, 8, 9])
        self.assertEqual({g["result"]["serverInfo"]["version"] for g in got}, {str(self.server.proc.pid)})

    def test_a_line_too_long_to_hand_over_is_answered_by_the_old_code(self):
        self.rewrite(self.new_code)
        # Over Linux's 128 KiB for one environment string, within the length
        # the reload considers: the hand-over fails and the old code answers.
        self.assertEqual(self.version(padding=150_000), "2")
        self.assertEqual(self.version(), str(self.server.proc.pid))


if __name__ == "__main__":
    unittest.main()
