"""The reference MCP server pooled behind the hub, reached by the official
SDK's Streamable HTTP client. Needs node and a node_modules folder holding
@modelcontextprotocol/server-everything and @modelcontextprotocol/sdk, named
by ZK_HUB_NODE_MODULES; skipped otherwise."""
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_mcp_hub import HERE, TOKEN, HubProcess  # noqa: E402

MODULES = os.environ.get("ZK_HUB_NODE_MODULES", "")
CLIENT = os.path.join(HERE, "hub_fixtures", "everything_client.mjs")
NODE = shutil.which("node")


@unittest.skipUnless(NODE and MODULES and os.path.isdir(os.path.join(MODULES, "@modelcontextprotocol", "sdk")),
                     "set ZK_HUB_NODE_MODULES to a node_modules with server-everything and the sdk")
class EverythingBehindTheHub(unittest.TestCase):
    def setUp(self):
        server = os.path.join(MODULES, "@modelcontextprotocol", "server-everything", "dist", "index.js")
        self.hub = HubProcess({"everything": {"command": NODE, "args": [server, "stdio"], "env": {}, "maxProcs": 2}})
        self.hub.start()
        self.addCleanup(self.hub.close)
        self.url = "http://127.0.0.1:%d/mcp/everything" % self.hub.port

    def client(self, mode):
        done = subprocess.run([NODE, CLIENT, MODULES, self.url, TOKEN, mode], capture_output=True, timeout=180)
        self.assertEqual(done.returncode, 0, done.stderr.decode()[-2000:])
        return json.loads(done.stdout)

    def test_initialize_list_and_echo(self):
        out = self.client("basic")
        self.assertIn("echo", out["tools"])
        self.assertIn("hello hub", out["echo"])

    def test_two_slow_calls_use_two_children(self):
        results = []
        threads = [threading.Thread(target=lambda: results.append(self.client("slow"))) for _ in range(2)]
        for t in threads:
            t.start()
        seen = 0
        while any(t.is_alive() for t in threads):
            _, body, _ = self.hub.request("GET", "/health")
            seen = max(seen, body["servers"]["everything"]["procs"])
            time.sleep(0.2)
        for t in threads:
            t.join()
        self.assertEqual([r["slow"] for r in results], [True, True])
        self.assertEqual(seen, 2)


if __name__ == "__main__":
    unittest.main()
