"""Helpers of the quota and relay tests: a control socket whose answers the
test scripts per method, and the relay command line as a child process."""
import json
import os
import subprocess
import sys
import threading

from support import SCRIPT, WAIT, ControlSocketStub, env_for

HERE = os.path.dirname(os.path.abspath(__file__))
RELAY_CHILD = os.path.join(HERE, "relay_child.py")


class AppStub(ControlSocketStub):
    """The application's control socket. `handlers` maps a method to a
    function(params) -> {"result": ...} or {"error": ...}; other methods are
    refused. Every request is kept in `calls` as (method, params)."""

    def __init__(self, path):
        self.handlers = {}
        self.calls = []
        self.lock = threading.Lock()
        super().__init__(path)

    def reply(self, method, params):
        with self.lock:
            self.calls.append((method, params))
            handler = self.handlers.get(method)
            try:
                return handler(params) if handler else {"error": "unknown method " + method}
            except Exception as e:  # a broken handler shows in the test, not as a hang
                return {"error": "handler failed: %r" % e}

    def methods(self):
        with self.lock:
            return [m for m, _ in self.calls]

    def params_of(self, method):
        with self.lock:
            return [p for m, p in self.calls if m == method]


def run_relay(home, argv, fakes=None, record=None, program=None):
    """Runs da-vuruz as a child: the script itself with --relay-cli, or with
    `fakes` ({tool: {"result"|"error": ...}}) the script loaded by a small
    wrapper that puts those tools in place first (their arguments go to the
    JSON-lines file `record`). -> (exit status, stdout text, stderr text)."""
    if program is not None:
        cmd = [sys.executable, program] + list(argv)
    elif fakes is None:
        cmd = [sys.executable, SCRIPT, "--relay-cli"] + list(argv)
    else:
        cmd = [sys.executable, RELAY_CHILD, "--relay-cli"] + list(argv)
    env = env_for(home, ZK_RELAY_FAKES=json.dumps(fakes or {}), ZK_RELAY_RECORD=record or os.devnull)
    proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=WAIT)
    return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8")
