"""The hub setup script against a fake Claude CLI in a throw-away HOME."""
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("ZK_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
SETUP = os.path.join(SOURCE, "scripts", "mcp_hub_setup.py")
FAKE_CLAUDE = os.path.join(HERE, "hub_fixtures", "fake_claude.py")
WORKER = {"command": "/usr/bin/python3", "args": ["/opt/zk/mcp.py"], "env": {"A": "1"}}


def load_setup():
    spec = importlib.util.spec_from_file_location("mcp_hub_setup_under_test", SETUP)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class SetupHome(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="zks.", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.log = os.path.join(self.home, "claude.log")
        self.hub = os.path.join(self.home, ".zeb-korvane", "mcp-hub")
        self.bin = os.path.join(self.home, "bin")
        os.makedirs(self.bin)
        self.env = {"HOME": self.home, "PATH": "/usr/bin:/bin", "ZEB_CLAUDE_BIN": FAKE_CLAUDE,
                    "ZEB_LOGIN_PATH": self.bin + ":/usr/bin:/bin"}

    def account(self, label, servers, extra=None):
        folder = os.path.join(self.home, ".claude" if label is None else ".claude-" + label)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(self.home, ".claude.json") if label is None else os.path.join(folder, ".claude.json")
        with open(path, "w") as f:
            json.dump(dict({"mcpServers": servers}, **(extra or {})), f)
        return path

    def read(self, path):
        with open(path) as f:
            return json.load(f)

    def run_setup(self, *args, env=None):
        done = subprocess.run([sys.executable, SETUP, *args], env=dict(self.env, **(env or {})),
                              capture_output=True, timeout=120, cwd=self.home)
        self.assertFalse(done.stdout.endswith(b"\n"))
        return json.loads(done.stdout)

    def servers_json(self):
        return self.read(os.path.join(self.hub, "servers.json"))


class SetupTest(SetupHome):
    def test_hub_names(self):
        m = load_setup()
        for name, want in (("api-worker-x1", True), ("api-worker-a-b2", True), ("zeb-korvane", True),
                           ("api-worker-", False), ("api-workerx", False), ("api-worker-X", False),
                           ("context7", False)):
            with self.subTest(name=name):
                self.assertEqual(m.is_hub_name(name), want)

    def test_same_definition_shares_an_id_and_a_different_env_does_not(self):
        self.account(None, {"zeb-korvane": WORKER, "b-worker": WORKER})
        self.account("two", {"zeb-korvane": WORKER, "b-worker": dict(WORKER, env={"A": "2"})})
        plan = self.run_setup("plan")
        self.assertEqual(plan["hubServers"], ["b-worker", "zeb-korvane"])
        self.assertEqual(plan["hubProcesses"], 3)
        self.assertTrue(plan["pending"])
        result = self.run_setup("apply")
        self.assertTrue(result["ok"], result)
        ids = sorted(self.servers_json()["servers"])
        self.assertEqual(len(ids), 3)
        self.assertEqual(sum(i.startswith("zeb-korvane-") for i in ids), 1)
        one = self.read(os.path.join(self.home, ".claude.json"))["mcpServers"]
        two = self.read(os.path.join(self.home, ".claude-two", ".claude.json"))["mcpServers"]
        self.assertEqual(one["zeb-korvane"], two["zeb-korvane"])
        self.assertNotEqual(one["b-worker"], two["b-worker"])
        self.assertTrue(one["zeb-korvane"]["url"].startswith("http://127.0.0.1:47821/mcp/zeb-korvane-"))
        self.assertEqual(os.stat(os.path.join(self.hub, "servers.json")).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(self.hub).st_mode & 0o777, 0o700)
        self.assertEqual(self.servers_json()["path"], self.env["ZEB_LOGIN_PATH"])

    def test_http_only_account_is_skipped(self):
        self.account(None, {"zeb-korvane": WORKER})
        self.account("web", {"remote": {"type": "http", "url": "https://example.test/mcp"}})
        result = self.run_setup("apply")
        self.assertEqual([r["label"] for r in result["accounts"]], ["기본"])

    def test_apply_rollback_apply(self):
        self.account(None, {"zeb-korvane": WORKER, "context7": {"command": "npx", "args": ["c7"]}})
        self.assertTrue(self.run_setup("apply")["ok"])
        first_ids = set(self.servers_json()["servers"])
        backup = self.read(os.path.join(self.hub, "backup", "기본.json"))
        self.assertEqual(backup["user"]["zeb-korvane"], WORKER)
        self.assertEqual(self.run_setup("status")["accounts"][0]["hub"], ["zeb-korvane"])
        rolled = self.run_setup("rollback")
        self.assertEqual(rolled, {"ok": True, "accounts": [{"label": "기본", "failed": []}]})
        servers = self.read(os.path.join(self.home, ".claude.json"))["mcpServers"]
        self.assertEqual(servers["zeb-korvane"], WORKER)
        self.assertFalse(os.path.exists(os.path.join(self.hub, "backup", "기본.json")))
        # The definition changed after the rollback; the old id stays served.
        self.account(None, {"zeb-korvane": dict(WORKER, args=["/opt/zk/new.py"])})
        self.assertTrue(self.run_setup("apply")["ok"])
        self.assertTrue(first_ids < set(self.servers_json()["servers"]))
        backup = self.read(os.path.join(self.hub, "backup", "기본.json"))
        self.assertEqual(backup["user"]["zeb-korvane"]["args"], ["/opt/zk/new.py"])

    def test_short_token_is_replaced(self):
        self.account(None, {"zeb-korvane": WORKER})
        os.makedirs(self.hub)
        with open(os.path.join(self.hub, "token"), "w") as f:
            f.write("a" * 31)
        self.run_setup("apply")
        with open(os.path.join(self.hub, "token")) as f:
            token = f.read()
        self.assertRegex(token, r"^[0-9a-f]{64}$")
        self.assertEqual(os.stat(os.path.join(self.hub, "token")).st_mode & 0o777, 0o600)
        self.run_setup("apply")
        with open(os.path.join(self.hub, "token")) as f:
            self.assertEqual(f.read(), token)

    def test_pdf_without_node_goes_on_without_a_pdf_server(self):
        self.account(None, {"zeb-korvane": WORKER})
        plugin = os.path.join(self.home, ".claude", "plugins", "synced", "m", "pdf-viewer-1")
        os.makedirs(plugin)
        with open(os.path.join(plugin, ".mcp.json"), "w") as f:
            json.dump({"mcpServers": {"pdf": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-pdf@2"]}}}, f)
        plan = self.run_setup("plan", env={"ZEB_LOGIN_PATH": self.bin})
        self.assertEqual(plan["pdf"], {"detected": True, "installed": False, "applied": False})
        self.assertIn("pdf-viewer", plan["hubServers"])
        result = self.run_setup("apply", env={"ZEB_LOGIN_PATH": self.bin})
        self.assertTrue(result["ok"], result)
        self.assertNotIn("pdf-viewer-hub", self.servers_json()["servers"])
        self.assertNotIn("pdf-viewer", self.read(os.path.join(self.home, ".claude.json"))["mcpServers"])

    def test_pdf_viewer_moves_to_one_hub_server_and_back(self):
        self.account(None, {"zeb-korvane": WORKER})
        plugin = os.path.join(self.home, ".claude", "plugins", "synced", "m", "pdf-viewer")
        os.makedirs(plugin)
        with open(os.path.join(plugin, ".mcp.json"), "w") as f:
            json.dump({"mcpServers": {"pdf": {"command": "npx", "args": ["@modelcontextprotocol/server-pdf"]}}}, f)
        os.makedirs(os.path.join(self.home, "Documents"))
        os.symlink(self.home, os.path.join(self.home, "Desktop"))  # the home itself is never allowed
        with open(os.path.join(self.home, ".claude", "settings.json"), "w") as f:
            json.dump({"theme": "dark"}, f)
        # A fake node and an npm that "installs" the package where the hub looks.
        with open(os.path.join(self.bin, "node"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        with open(os.path.join(self.bin, "npm"), "w") as f:
            f.write("#!/bin/sh\nd=node_modules/@modelcontextprotocol/server-pdf\nmkdir -p $d/dist\n"
                    "echo '{\"version\": \"2.0.3\"}' > $d/package.json\ntouch $d/dist/index.js\n")
        for name in ("node", "npm"):
            os.chmod(os.path.join(self.bin, name), 0o755)
        result = self.run_setup("apply")
        self.assertTrue(result["ok"], result)
        spec = self.servers_json()["servers"]["pdf-viewer-hub"]
        self.assertEqual(spec["maxProcs"], 1)
        # Claude Code's own scratch folder is allowed too when it exists; other
        # tests that run the real CLI leave it behind.
        scratch = "/tmp/claude-%d" % os.getuid()
        expected = [os.path.join(self.home, "Documents")] + ([scratch] if os.path.isdir(scratch) else [])
        self.assertEqual(spec["args"][1:], ["--stdio"] + expected)
        servers = self.read(os.path.join(self.home, ".claude.json"))["mcpServers"]
        self.assertTrue(servers["pdf-viewer"]["url"].endswith("/mcp/pdf-viewer-hub"))
        settings = self.read(os.path.join(self.home, ".claude", "settings.json"))
        self.assertEqual(settings, {"theme": "dark", "deniedMcpServers": [{"serverName": "plugin:pdf-viewer:pdf"}]})
        self.assertEqual(self.run_setup("plan")["pdf"], {"detected": True, "installed": True, "applied": True})
        self.assertTrue(self.run_setup("rollback")["ok"])
        self.assertEqual(self.read(os.path.join(self.home, ".claude", "settings.json")),
                         {"theme": "dark", "deniedMcpServers": []})
        self.assertNotIn("pdf-viewer", self.read(os.path.join(self.home, ".claude.json"))["mcpServers"])

    def test_bad_settings_file_stops_before_any_change(self):
        self.account(None, {"zeb-korvane": WORKER})
        plugin = os.path.join(self.home, ".claude", "plugins", "synced", "m", "pdf-viewer")
        os.makedirs(plugin)
        with open(os.path.join(plugin, ".mcp.json"), "w") as f:
            json.dump({"mcpServers": {"pdf": {"command": "npx", "args": ["@modelcontextprotocol/server-pdf@2.0.3"]}}}, f)
        with open(os.path.join(self.home, ".claude", "settings.json"), "w") as f:
            json.dump({"deniedMcpServers": {"serverName": "x"}}, f)
        with open(os.path.join(self.bin, "node"), "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(os.path.join(self.bin, "node"), 0o755)
        pkg = os.path.join(self.hub, "pkgs", "server-pdf", "node_modules", "@modelcontextprotocol", "server-pdf")
        os.makedirs(os.path.join(pkg, "dist"))
        with open(os.path.join(pkg, "package.json"), "w") as f:
            json.dump({"version": "2.0.3"}, f)
        open(os.path.join(pkg, "dist", "index.js"), "w").close()
        self.assertEqual(self.run_setup("apply"),
                         {"ok": False, "error": "settings.json의 deniedMcpServers 형식을 확인하세요"})
        self.assertEqual(self.read(os.path.join(self.home, ".claude.json"))["mcpServers"]["zeb-korvane"], WORKER)

    def test_failed_step_is_reported_and_others_go_on(self):
        self.account(None, {"zeb-korvane": WORKER, "b-worker": WORKER})
        with open(os.path.join(self.home, "claude.fail"), "w") as f:
            f.write("b-worker")
        result = self.run_setup("apply")
        self.assertFalse(result["ok"])
        row = result["accounts"][0]
        self.assertEqual(row["changed"], 1)
        self.assertEqual(row["failed"], [{"name": "b-worker", "error": "refused b-worker"}])

    def test_tavily_key_moves_to_the_credential_store(self):
        key = "tvly-abc123"
        self.account(None, {"tavily": {"command": "npx", "args": ["tavily"], "env": {"TAVILY_API_KEY": key}}})
        result = self.run_setup("apply")
        self.assertTrue(result["ok"], result)
        entry = self.read(os.path.join(self.home, ".claude.json"))["mcpServers"]["tavily"]
        self.assertTrue(entry["headersHelper"].endswith(" --keychain zeb-korvane-tavily"))
        self.assertNotIn(key, json.dumps(entry))
        with open(self.log) as f:
            self.assertNotIn(key, f.read())
        self.assertTrue(self.run_setup("status")["tavilyKeychain"])

    def test_bad_tavily_key_ends_the_run(self):
        self.account(None, {"tavily": {"command": "npx", "env": {"TAVILY_API_KEY": 'a"b'}}})
        self.assertEqual(self.run_setup("apply"), {"ok": False, "error": "키 형식이 키링 저장에 맞지 않습니다"})

    def test_two_concurrent_applies_keep_the_pre_apply_backup(self):
        self.account(None, {"zeb-korvane": WORKER})
        results = []
        threads = [threading.Thread(target=lambda: results.append(self.run_setup("apply"))) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(len(results), 2)
        backup = self.read(os.path.join(self.hub, "backup", "기본.json"))
        self.assertEqual(backup["user"]["zeb-korvane"], WORKER)

    def test_unknown_commands_and_browser_refusals(self):
        self.account(None, {"aside": {"command": "/bin/aside"}})
        for args in ([], ["nope"], ["browser", "/tmp"], ["browser", "/tmp", "maybe"], ["plan", "x"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_setup(*args), {"ok": False, "error": "알 수 없는 명령"})
        outside = tempfile.mkdtemp(prefix="zko.", dir="/tmp")
        self.addCleanup(shutil.rmtree, outside, True)
        os.symlink(outside, os.path.join(self.home, "link"))
        with open(os.path.join(self.home, "file"), "w"):
            pass
        for path in (self.home, os.path.join(self.home, "link"), os.path.join(self.home, "file"),
                     os.path.join(self.home, "missing"), "bin"):
            with self.subTest(path=path):
                self.assertEqual(self.run_setup("browser", path, "on"),
                                 {"ok": False, "error": "홈 폴더 안의 실제 폴더만 고를 수 있습니다"})

    def test_browser_attaches_aside_to_a_project(self):
        aside = {"command": "/bin/aside", "args": []}
        self.account(None, {"aside": aside})
        project = os.path.join(self.home, "proj")
        os.makedirs(project)
        result = self.run_setup("browser", project, "on")
        self.assertEqual(result, {"ok": True, "path": project, "on": True,
                                  "accounts": [{"label": "기본", "ok": True, "error": ""}]})
        data = self.read(os.path.join(self.home, ".claude.json"))
        self.assertEqual(data["projects"][project]["mcpServers"]["aside"], aside)
        self.assertEqual(self.run_setup("status")["asideProjects"], [{"path": project, "accounts": ["기본"]}])


if __name__ == "__main__":
    unittest.main()
