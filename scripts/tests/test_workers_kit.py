"""Helpers of the worker tests: a temporary HOME with the fake codex and agy on
PATH, a project folder, and a control socket answering read_tab, list_tabs
and send_to_tab as the application would."""
import json
import os
import time
import unittest

from support import WAIT, ControlSocketStub, TempHome, load_script

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "worker_fakes")
SESSION = "0b0c5a1e-1111-4222-8333-444455556666"


class Responder(ControlSocketStub):
    """The application's control socket, with tabs the test sets."""

    def __init__(self, path):
        self.tabs = {}
        self.sent = []
        self.methods = []
        self.send_result = {"sent": True}
        super().__init__(path)

    def reply(self, method, params):
        self.methods.append(method)
        if method == "read_tab":
            tab = self.tabs.get(params.get("tab"))
            return {"result": tab} if tab else {"error": "탭을 찾을 수 없습니다"}
        if method == "list_tabs":
            return {"result": list(self.tabs.values())}
        if method == "send_to_tab":
            self.sent.append(params)
            return {"result": self.send_result}
        return {"error": "unknown"}


class WorkerCase(unittest.TestCase):
    """A test with its own HOME, fakes on PATH, a project and the responder."""

    def setUp(self):
        self.home = TempHome().__enter__()
        self.addCleanup(self.home.__exit__, None, None, None)
        self.saved_path = os.environ.get("PATH", "")
        os.environ["PATH"] = FAKES + os.pathsep + "/usr/bin:/bin"
        self.addCleanup(os.environ.__setitem__, "PATH", self.saved_path)
        self.mcp = load_script()
        self.project = self.home.path("proj")
        os.makedirs(self.project)
        os.makedirs(self.home.path(".zeb-korvane"), exist_ok=True)
        self.app = Responder(self.home.path(".zeb-korvane", "control.sock"))
        self.addCleanup(self.app.close)
        self.set_tab()
        self.fake_codex(events=done_events("다 했습니다"))
        self.addCleanup(self.end_children)

    def end_children(self):
        for p in list(self.mcp.processes._CHILDREN):
            try:
                os.killpg(p.pid, 9)
            except OSError:
                pass
            p.wait()

    def set_tab(self, **fields):
        tab = {"id": "p1", "title": "Main", "agent": "claude", "status": "idle", "cwd": self.project,
               "sessionId": SESSION, "modelSettings": {}}
        tab.update(fields)
        self.app.tabs["p1"] = tab

    def fake_codex(self, **plan):
        with open(self.home.path("fake-codex.json"), "w") as f:
            json.dump(plan, f)

    def fake_agy(self, **plan):
        with open(self.home.path("fake-agy.json"), "w") as f:
            json.dump(plan, f)

    def calls(self, name):
        try:
            with open(self.home.path(name + "-calls.jsonl")) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def tool(self, name, **arguments):
        return self.mcp.tool_calls.call_tool(name, arguments)

    def delegate(self, provider="codex", **arguments):
        arguments.setdefault("tab", "p1")
        arguments.setdefault("task", "scripts/x.py 를 고치세요")
        return self.tool("delegate_to_codex" if provider == "codex" else "delegate_to_agy", **arguments)

    def add_job(self, state="queued", provider="codex", cwd=None, pid=None, birth=None, **spec):
        spec.setdefault("task", "t")
        spec.setdefault("writable", False)
        job_id = os.urandom(16).hex()
        db = self.mcp.job_store.open_store()
        try:
            db.execute("INSERT INTO jobs (id, cwd, source, state, spec, created, pid, birth, output, provider)"
                       " VALUES (?,?,?,?,?,?,?,?,?,?)",
                       (job_id, cwd or self.project, SESSION, state, json.dumps(spec), time.time(), pid, birth,
                        os.path.join(self.mcp.basics.worker_dir(), job_id + ".jsonl"), provider))
        finally:
            db.close()
        return job_id

    def state(self, job_id):
        db = self.mcp.job_store.open_store()
        try:
            return db.execute("SELECT state FROM jobs WHERE id=?", (job_id,)).fetchone()[0]
        finally:
            db.close()

    def wait_for(self, predicate, what, timeout=WAIT):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if predicate():
                return
            time.sleep(0.05)
        raise AssertionError("timed out waiting for " + what)


THREAD = "11111111-2222-4333-8444-555555555555"


def done_events(text, thread=THREAD):
    return [{"type": "thread.started", "thread_id": thread},
            {"type": "item.completed", "item": {"type": "agent_message", "text": text}},
            {"type": "turn.completed"}]


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False
