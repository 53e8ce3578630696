"""The headers helper: the hub token, the calling Claude session found by
climbing the process tree, and the keychain form's service-name check."""
import json
import os
import shutil
import socket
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
        # The hub's stand-in: a listener of this user on the configured port.
        self.listener = socket.socket()
        self.addCleanup(self.listener.close)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        with open(os.path.join(hub, "servers.json"), "w") as f:
            json.dump({"port": self.port, "servers": {}}, f)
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

    def test_no_token_without_this_users_listener(self):
        self.listener.close()
        done = self.helper()
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(done.stdout, b"")
        self.assertIn("토큰을 내주지 않았습니다", done.stderr.decode())

    def test_no_token_when_another_user_holds_the_port(self):
        probe = subprocess.run(["setpriv", "--reuid", "4242", "--regid", "4242", "--clear-groups", "true"],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("cannot run a process as uid 4242 here: " + probe.stderr.decode().strip())
        self.listener.close()
        # Another local user binds the hub's port first and waits for clients.
        squatter = subprocess.Popen(
            ["setpriv", "--reuid", "4242", "--regid", "4242", "--clear-groups", sys.executable, "-c",
             "import socket,sys\ns=socket.socket()\ns.bind(('127.0.0.1',%d))\ns.listen(8)\n"
             "print('up',flush=True)\nsys.stdin.read()" % self.port],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(squatter.wait, 60)
        self.addCleanup(squatter.stdin.close)
        self.assertEqual(squatter.stdout.readline(), b"up\n")
        done = self.helper()
        self.assertNotEqual(done.returncode, 0)
        self.assertNotIn(TOKEN.encode(), done.stdout)
        self.assertIn("토큰을 내주지 않았습니다", done.stderr.decode())

    def test_keychain_service_name_rules_and_file_store(self):
        for service in ("", "a b", "--"):
            with self.subTest(service=service):
                done = self.helper("--keychain", service)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("키링 서비스 이름 형식 오류", done.stderr.decode())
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
