"""The headers helper: the hub token, the calling Claude session found by
climbing the process tree, and the keychain form's service-name check."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("ZK_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
HELPER = os.path.join(SOURCE, "scripts", "mcp_hub_headers.py")
TOKEN = "k" * 64


class HeadersTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="zkh.", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.home, True)
        hub = os.path.join(self.home, ".zeb-korvane", "mcp-hub")
        os.makedirs(hub)
        with open(os.path.join(hub, "token"), "w") as f:
            f.write(TOKEN + "\n")
        self.env = {"HOME": self.home, "PATH": "/usr/bin:/bin"}

    def helper(self, *args, via_shell=False):
        cmd = [sys.executable, HELPER, *args]
        if via_shell:
            # A shell in between, as Claude Code runs the helper: the session
            # is the helper's grandparent here (this test process).
            cmd = ["/bin/sh", "-c", " ".join(cmd) + "; true"]
        return subprocess.run(cmd, env=self.env, capture_output=True, timeout=60)

    def test_outside_a_session_only_the_token(self):
        done = self.helper()
        self.assertEqual(json.loads(done.stdout), {"Authorization": "Bearer " + TOKEN})
        self.assertFalse(done.stdout.endswith(b"\n"))

    def test_session_found_up_the_process_tree(self):
        folder = os.path.join(self.home, ".claude-work")
        os.makedirs(os.path.join(folder, "sessions"))
        with open(os.path.join(folder, "sessions", "%d.json" % os.getpid()), "w") as f:
            json.dump({"pid": os.getpid(), "cwd": "/srv/my project"}, f)
        done = self.helper(via_shell=True)
        self.assertEqual(json.loads(done.stdout), {
            "Authorization": "Bearer " + TOKEN, "X-ZEB-Caller-Pid": str(os.getpid()),
            "X-ZEB-Caller-Cwd": "/srv/my%20project", "X-ZEB-Config-Dir": folder})

    def test_missing_token_fails_silently(self):
        os.unlink(os.path.join(self.home, ".zeb-korvane", "mcp-hub", "token"))
        done = self.helper()
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(done.stdout, b"")

    def test_keychain_service_name_rules_and_file_store(self):
        for service in ("", "a b", "--"):
            with self.subTest(service=service):
                done = self.helper("--keychain", service)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("키체인 서비스 이름 형식 오류", done.stderr.decode())
        creds = os.path.join(self.home, ".zeb-korvane", "credentials")
        os.makedirs(creds)
        path = os.path.join(creds, "zeb-korvane-tavily@mcp")
        with open(path, "w") as f:
            f.write("tvly-1\n")
        os.chmod(path, 0o600)
        done = self.helper("--keychain", "zeb-korvane-tavily")
        self.assertEqual(json.loads(done.stdout), {"Authorization": "Bearer tvly-1"})


if __name__ == "__main__":
    unittest.main()
