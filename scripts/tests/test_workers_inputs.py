"""Follow-up inputs, their dispatcher and adopting an orphan Codex worker."""
import json
import os
import shutil
import subprocess
import importlib.util
import sys
import threading
import time
import unittest

import support
from support import SCRIPT, WAIT, env_for
from test_workers_kit import SESSION, THREAD, WorkerCase, done_events

OTHER = "99999999-2222-4333-8444-555555555555"

TEXT_OR_ID = "추가 요청은 16,000자 이내로 입력하세요"


class InputsTest(WorkerCase):
    def inputs(self):
        db = self.mcp.job_store.open_store()
        try:
            return [dict(r) for r in db.execute("SELECT * FROM worker_inputs ORDER BY created")]
        finally:
            db.close()

    def test_queueing_checks_and_reuse(self):
        self.set_tab(status="busy")  # the dispatcher waits meanwhile
        job = self.add_job("done", writable=True, sourcePanelId="p1")
        ok = self.mcp.worker_inputs.queue_worker_input(job, SESSION, "더 고쳐 주세요", "msg-0001")
        self.assertEqual(ok, ({"sent": True, "queued": True, "outcome": "queued", "messageId": "msg-0001",
                               "jobId": job, "provider": "codex", "reused": False}, None))
        self.assertTrue(self.mcp.worker_inputs.queue_worker_input(job, SESSION, "더 고쳐 주세요", "msg-0001")[0]["reused"])
        self.assertEqual(len(self.inputs()), 1)
        self.assertEqual(self.mcp.worker_inputs.queue_worker_input(job, SESSION, "다른 글", "msg-0001"),
                         (None, "같은 메시지 ID에 다른 내용이 있습니다. 전송 상태를 확인하세요"))
        for text, message_id in (("x", "1234567"), ("x" * 16_001, "msg-0002"), (" ", "msg-0002"), ("x", "bad id!!")):
            self.assertEqual(self.mcp.worker_inputs.queue_worker_input(job, SESSION, text, message_id), (None, TEXT_OR_ID))
        reader = self.add_job("done", writable=False)
        self.assertEqual(self.mcp.worker_inputs.queue_worker_input(reader, SESSION, "x", "msg-0003")[1],
                         self.mcp.worker_inputs.NOT_A_WRITER)
        gone = self.add_job("failed", writable=True)
        self.assertEqual(self.mcp.worker_inputs.queue_worker_input(gone, SESSION, "x", "msg-0003")[1],
                         "작업자 연결 상태를 먼저 확인하세요. 입력은 보존됐습니다")
        self.assertEqual(self.mcp.worker_inputs.queue_provider_input(SESSION, "p1", "gemini", "x", "msg-0004")[1],
                         "받을 AI를 선택하세요")
        self.assertEqual(self.mcp.worker_inputs.queue_provider_input("other", "p1", "codex", "x", "msg-0004")[1],
                         "원본 대화를 다시 확인하세요")
        # The source names the dispatcher's log: a tab showing a path as its
        # session is refused before anything is written.
        self.set_tab(sessionId="../../escape", status="busy")
        self.assertEqual(self.mcp.worker_inputs.queue_provider_input("../../escape", "p1", "codex", "x", "msg-0004")[1],
                         "원본 대화를 다시 확인하세요")
        self.assertEqual(len(self.inputs()), 1)
        self.set_tab(agent="codex", status="busy")
        self.assertEqual(self.mcp.worker_inputs.queue_provider_input(SESSION, "p1", "claude", "x", "msg-0004")[1],
                         "Claude 코르반터로 먼저 전환하세요")

    def test_an_idle_tab_of_the_same_agent_gets_the_message_once(self):
        result, error = self.mcp.worker_inputs.queue_provider_input(SESSION, "p1", "claude", "안녕하세요", "msg-0010")
        self.assertIsNone(error)
        self.wait_for(lambda: self.inputs()[0]["state"] == "submitted", "the input to be submitted")
        self.wait_for(lambda: self.dispatchers() == 0, "the dispatcher to end")
        self.assertEqual([(s["tab"], s["text"], s["primaryProvider"]) for s in self.app.sent],
                         [("p1", "안녕하세요", "claude")])

    def test_a_claude_input_waits_while_the_tab_runs_codex(self):
        self.set_tab(status="busy")
        self.assertIsNone(self.mcp.worker_inputs.queue_provider_input(SESSION, "p1", "claude", "기다려요", "msg-0030")[1])
        self.set_tab(agent="codex")
        seen = self.app.methods.count("list_tabs")
        self.wait_for(lambda: self.app.methods.count("list_tabs") >= seen + 2, "the dispatcher to look twice")
        self.assertEqual(self.inputs()[0]["state"], "queued")
        self.assertEqual((self.app.sent, self.calls("codex")), ([], []))
        self.set_tab()
        self.wait_for(lambda: self.inputs()[0]["state"] == "submitted", "the input to be submitted")
        self.assertEqual([s["text"] for s in self.app.sent], ["기다려요"])

    def test_an_unconfirmed_delivery_is_logged_and_never_repeated(self):
        self.app.send_result = {"sent": False}
        self.assertIsNone(self.mcp.worker_inputs.queue_provider_input(SESSION, "p1", "claude", "한 번만", "msg-0040")[1])
        self.wait_for(lambda: self.inputs()[0]["state"] == "delivery_unknown", "the input to be unknown")
        self.wait_for(lambda: self.dispatchers() == 0, "the dispatcher to end")
        self.assertEqual(len(self.app.sent), 1)
        with open(os.path.join(self.mcp.basics.worker_dir(), SESSION.replace("-", "") + ".input.log"), encoding="utf-8") as f:
            self.assertIn("입력 전달 확인 필요: 원본 AI 입력 접수를 확인하지 못했습니다", f.read())

    def dispatchers(self):
        db = self.mcp.job_store.open_store()
        try:
            return db.execute("SELECT count(*) FROM worker_dispatchers").fetchone()[0]
        finally:
            db.close()

    def test_a_codex_input_while_claude_runs_resumes_the_last_done_writer(self):
        earlier = self.add_job("done", writable=True, effort="low")
        with open(os.path.join(self.mcp.basics.worker_dir(), earlier + ".jsonl"), "w") as f:
            f.write("\n".join(json.dumps(e) for e in done_events("앞")) + "\n")
        result, error = self.mcp.worker_inputs.queue_provider_input(SESSION, "p1", "codex", "이어서 해 주세요", "msg-0020")
        self.assertEqual((result["jobId"], error), (earlier, None))
        self.wait_for(lambda: self.inputs()[0]["state"] == "submitted", "the input to be submitted")
        new_job = self.inputs()[0]["result_job"]
        self.wait_for(lambda: self.state(new_job) not in ("queued", "running"), "the new job to end")
        self.assertEqual(self.state(new_job), "done")
        argv = self.calls("codex")[0]["argv"]
        self.assertIn("resume", argv)
        self.assertIn('model_reasoning_effort="low"', argv)
        self.assertIn("공용 대화 추가 메시지(msg-0020):\n이어서 해 주세요", self.calls("codex")[0]["stdin"])
        self.assertEqual(self.app.sent, [])


class DispatcherEndTest(WorkerCase):
    """The dispatcher run in this process, its time shortened."""

    def add_input(self, source, request_id, state="queued"):
        db = self.mcp.job_store.open_store()
        try:
            db.execute("BEGIN IMMEDIATE")
            self.mcp.worker_inputs._input_tables(db)
            db.execute("INSERT INTO worker_inputs (source, request_id, text, state, created, target_provider)"
                       " VALUES (?,?,?,?,?,'claude')", (source, request_id, "글 " + request_id, state, time.time()))
            db.execute("COMMIT")
        finally:
            db.close()

    def rows(self, sql):
        db = self.mcp.job_store.open_store()
        try:
            return sorted(tuple(r) for r in db.execute(sql))
        finally:
            db.close()

    def test_inputs_still_queued_when_its_time_ends_become_unknown(self):
        self.set_tab(status="busy")
        for source, request_id, state in ((SESSION, "msg-0001", "queued"), (SESSION, "msg-0002", "queued"),
                                          (SESSION, "msg-0003", "submitted"), (OTHER, "msg-0004", "queued")):
            self.add_input(source, request_id, state)
        db = self.mcp.job_store.open_store()
        try:
            for source, pid in ((SESSION, os.getpid()), (OTHER, 1)):
                db.execute("INSERT INTO worker_dispatchers VALUES (?,?,?,?)", (source, pid, "b", time.time()))
        finally:
            db.close()
        self.mcp.worker_inputs.DISPATCH_SECONDS = 0.3
        self.mcp.worker_inputs.DISPATCH_PAUSE = 0.01
        self.assertEqual(self.mcp.dispatcher.run_worker_dispatcher(SESSION.replace("-", "")), 0)
        self.assertEqual(self.rows("SELECT request_id, state FROM worker_inputs"),
                         [("msg-0001", "delivery_unknown"), ("msg-0002", "delivery_unknown"),
                          ("msg-0003", "submitted"), ("msg-0004", "queued")])
        self.assertEqual(self.rows("SELECT source FROM worker_dispatchers"), [(OTHER,)])
        self.assertEqual(self.app.sent, [])

    def record_dispatcher(self, pid, birth):
        db = self.mcp.job_store.open_store()
        try:
            db.execute("INSERT OR REPLACE INTO worker_dispatchers VALUES (?,?,?,?)", (SESSION, pid, birth, time.time()))
        finally:
            db.close()

    def clear(self):
        db = self.mcp.job_store.open_store()
        try:
            self.mcp.worker_inputs._input_tables(db)
            db.execute("DELETE FROM worker_inputs")
            db.execute("DELETE FROM worker_dispatchers")
        finally:
            db.close()

    def test_a_dispatcher_leaves_its_source_to_a_live_one_recorded_after_it(self):
        other = subprocess.Popen(["sleep", "300"])
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        gone = subprocess.Popen(["true"])
        gone.wait()
        by_session = SESSION.replace("-", "")
        by_job = self.add_job("done", writable=True)
        cases = [
            # (recorded dispatcher, anchor, the input's state afterwards, messages sent)
            ("another live one", (other.pid, self.mcp.processes.birth_of(other.pid)), by_session, "queued", 0),
            ("one that is gone", (gone.pid, "Thu Jan  1 00:00:00 1970"), by_session, "submitted", 1),
            ("none, anchored by a job", None, by_job, "submitted", 1),
        ]
        for name, recorded, anchor, state, sent in cases:
            with self.subTest(name):
                self.clear()
                self.app.sent.clear()
                self.add_input(SESSION, "msg-0100")
                if recorded:
                    self.record_dispatcher(*recorded)
                self.assertEqual(self.mcp.dispatcher.run_worker_dispatcher(anchor), 0)
                self.assertEqual(self.rows("SELECT state FROM worker_inputs"), [(state,)])
                self.assertEqual(len(self.app.sent), sent)
                # a dispatcher removes no record but its own
                self.assertEqual(self.rows("SELECT pid FROM worker_dispatchers"), [recorded[:1]] if recorded else [])

    def test_a_dispatcher_fills_in_the_start_time_its_starter_could_not_read(self):
        self.set_tab(status="busy")
        self.add_input(SESSION, "msg-0200")
        self.record_dispatcher(os.getpid(), "")
        run = threading.Thread(target=self.mcp.dispatcher.run_worker_dispatcher, args=(SESSION.replace("-", ""),))
        run.start()
        self.addCleanup(run.join, WAIT)
        own = self.mcp.processes.birth_of(os.getpid())
        self.wait_for(lambda: self.rows("SELECT birth FROM worker_dispatchers") == [(own,)], "the start time")
        self.set_tab()
        self.wait_for(lambda: self.rows("SELECT state FROM worker_inputs") == [("submitted",)], "the input to be sent")
        run.join(WAIT)
        self.assertEqual(self.rows("SELECT * FROM worker_dispatchers"), [])

    def test_a_dispatcher_without_a_source_fails_in_its_log(self):
        gone = OTHER.replace("-", "")
        self.add_input(OTHER, "msg-0005")  # its dispatcher row is gone
        cases = [
            ("an unknown job", ["0" * 32]),
            ("a source without its dispatcher row", [gone]),
            ("no anchor", []),
        ]
        for name, anchor in cases:
            with self.subTest(name):
                run = subprocess.run([sys.executable, SCRIPT, "--worker-dispatcher"] + anchor,
                                     env=env_for(self.home.dir, PATH=os.environ["PATH"]),
                                     capture_output=True, timeout=WAIT, stdin=subprocess.DEVNULL)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stderr.decode("utf-8"),
                                 "zeb_korvane_mcp: --worker-dispatcher: %s\n" % self.mcp.worker_inputs.NO_DISPATCH_SOURCE)
        self.assertEqual(self.rows("SELECT request_id, state FROM worker_inputs"), [("msg-0005", "queued")])


class SlowStartTest(WorkerCase):
    """Starting a dispatcher while ps answers slowly: the look-up of its start
    time outlasts the store's busy time-out (shortened in a copy of the script,
    which the dispatchers started from it run too)."""

    BUSY = 1.0
    LOOKUP = 2.5  # seconds each start-time look-up of the enqueuing process takes

    def setUp(self):
        super().setUp()
        patched = []

        def shorten(text):
            out = text.replace("STORE_BUSY_SECONDS = 10 ", "STORE_BUSY_SECONDS = %r " % self.BUSY, 1)
            patched.append(out != text)
            return out
        copy = support.install_script(self.home.dir, shorten)
        self.assertTrue(any(patched))
        spec = importlib.util.spec_from_file_location("zeb_korvane_mcp_slow_start", copy)
        entry = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(entry)
        self.mcp = entry.package
        real = self.mcp.processes.birth_of

        def slow_birth_of(pid):
            time.sleep(self.LOOKUP)
            return real(pid)
        self.mcp.processes.birth_of = slow_birth_of

    def inputs(self):
        db = self.mcp.job_store.open_store()
        try:
            self.mcp.worker_inputs._input_tables(db)
            return [dict(r) for r in db.execute("SELECT * FROM worker_inputs ORDER BY created, rowid")]
        finally:
            db.close()

    def test_the_new_dispatcher_takes_the_input(self):
        writer = self.add_job("done", writable=True, sourcePanelId="p1")
        cases = [
            # anchored by the session: the dispatcher finds its source only
            # through the row the enqueuing process stores
            ("a provider input", "claude", lambda: self.mcp.worker_inputs.queue_provider_input(SESSION, "p1", "claude", "하나", "msg-0101")),
            ("a worker input", "codex", lambda: self.mcp.worker_inputs.queue_worker_input(writer, SESSION, "둘", "msg-0102")),
        ]
        for name, agent, enqueue in cases:
            with self.subTest(name):
                self.set_tab(agent=agent)
                self.assertIsNone(enqueue()[1])
                # Taken by the dispatcher, not left queued after its start failed.
                self.wait_for(lambda: all(i["state"] != "queued" for i in self.inputs()), "the input to be taken")
                self.wait_for(lambda: self.dispatchers() == [], "the dispatcher to end")

    def test_concurrent_inputs_share_one_dispatcher_and_keep_their_order(self):
        self.set_tab(status="busy")  # the dispatcher waits until all are queued
        answers = {}

        def enqueue(n):
            answers[n] = self.mcp.worker_inputs.queue_provider_input(SESSION, "p1", "claude", "글 %d" % n, "msg-%04d" % n)
        threads = [threading.Thread(target=enqueue, args=(n,)) for n in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(WAIT)
        self.assertEqual([answers.get(n, (None, "no answer"))[1] for n in range(4)], [None] * 4)
        rows = self.dispatchers()
        self.assertEqual(len(rows), 1)
        self.assertEqual(len(self.mcp.processes._CHILDREN), 1)
        self.assertEqual(rows[0][0], self.mcp.processes._CHILDREN[0].pid)
        self.set_tab()
        self.wait_for(lambda: len(self.app.sent) == 4, "every input to be sent")
        self.assertEqual([s["text"] for s in self.app.sent], [i["text"] for i in self.inputs()])
        self.wait_for(lambda: self.dispatchers() == [], "the dispatcher to end")

    def test_a_dispatcher_that_cannot_start_leaves_no_input(self):
        def no_python():
            raise self.mcp.basics.ToolError("작업 실행용 Python3을 찾지 못했습니다")
        self.mcp.processes.python_for_workers = no_python
        self.assertEqual(self.mcp.worker_inputs.queue_provider_input(SESSION, "p1", "claude", "x", "msg-0201"),
                         (None, "작업 실행용 Python3을 찾지 못했습니다"))
        self.assertEqual((self.inputs(), self.dispatchers()), ([], []))

    def test_the_same_message_queued_meanwhile_survives_a_failed_start(self):
        # The first caller's dispatcher cannot start, and it takes its input
        # back only after a second caller queued the same message.
        real_python = self.mcp.processes.python_for_workers
        first_starting, second_waiting = threading.Event(), threading.Event()

        def fails_for_the_first():
            if threading.current_thread().name == "first":
                first_starting.set()
                second_waiting.wait(WAIT)
                raise self.mcp.basics.ToolError("작업 실행용 Python3을 찾지 못했습니다")
            return real_python()
        self.mcp.processes.python_for_workers = fails_for_the_first

        class Watched(self.mcp.worker_inputs._DispatcherLock):
            def __enter__(lock):
                if threading.current_thread().name == "second":
                    second_waiting.set()
                return super().__enter__()
        self.mcp.worker_inputs._DispatcherLock = Watched
        answers = {}

        def enqueue():
            answers[threading.current_thread().name] = \
                self.mcp.worker_inputs.queue_provider_input(SESSION, "p1", "claude", "한 번", "msg-0301")
        first = threading.Thread(target=enqueue, name="first")
        first.start()
        self.assertTrue(first_starting.wait(WAIT))
        second = threading.Thread(target=enqueue, name="second")
        second.start()
        first.join(WAIT)
        second.join(WAIT)
        self.assertEqual(answers["first"], (None, "작업 실행용 Python3을 찾지 못했습니다"))
        self.assertEqual(answers["second"][0]["reused"], True)
        self.wait_for(lambda: [i["state"] for i in self.inputs()] == ["submitted"], "the input to be submitted")
        self.assertEqual([s["text"] for s in self.app.sent], ["한 번"])

    def dispatchers(self):
        db = self.mcp.job_store.open_store()
        try:
            self.mcp.worker_inputs._input_tables(db)
            return [tuple(r) for r in db.execute("SELECT pid, birth FROM worker_dispatchers")]
        finally:
            db.close()


class OrphanTest(WorkerCase):
    def test_a_codex_process_holding_the_output_is_adopted(self):
        job = self.add_job("delivery_unknown", writable=True, pid=None)
        output = os.path.join(self.mcp.basics.worker_dir(), job + ".jsonl")
        events = done_events("끝")
        with open(output, "w") as f:
            f.write(json.dumps(events[0]) + "\n")
        self.assertEqual(self.mcp.supervisor.supervise_orphan_worker(job)[1],
                         "같은 출력을 쓰는 Codex 프로세스 하나를 확정하지 못했습니다")
        # A process whose command name is codex keeps the event file open.
        bindir = self.home.path("realbin")
        os.makedirs(bindir)
        shutil.copy("/bin/sleep", os.path.join(bindir, "codex"))
        with open(output, "a") as f:
            child = subprocess.Popen([os.path.join(bindir, "codex"), "300"], stdout=f)
        self.addCleanup(child.wait)
        self.addCleanup(child.kill)
        self.wait_for(lambda: os.path.realpath(output) in self.mcp.caller._open_files(child.pid), "the codex process")
        result, error = self.mcp.supervisor.supervise_orphan_worker(job)
        self.assertIsNone(error)
        self.assertEqual(result, {"jobId": job, "status": "running", "workerSessionId": THREAD, "modelRestarted": False})
        self.assertEqual(self.state(job), "running")
        self.assertTrue(self.mcp.supervisor.supervise_orphan_worker(job)[0]["reused"])
        with open(output, "a") as f:
            f.write("\n".join(json.dumps(e) for e in events[1:]) + "\n")
        self.wait_for(lambda: self.state(job) == "done", "the supervisor to see the end")

    def test_refusals(self):
        self.assertEqual(self.mcp.supervisor.supervise_orphan_worker(self.add_job("done"))[1],
                         "실행 상태를 확인할 Codex 작업이 아닙니다")
        self.assertEqual(self.mcp.supervisor.supervise_orphan_worker(self.add_job("running", provider="agy"))[1],
                         "실행 상태를 확인할 Codex 작업이 아닙니다")
        job = self.add_job("running")
        self.assertEqual(self.mcp.supervisor.supervise_orphan_worker(job)[1], "작업 출력의 신원을 확인할 수 없습니다")
        open(os.path.join(self.mcp.basics.worker_dir(), job + ".jsonl"), "w").close()
        self.assertEqual(self.mcp.supervisor.supervise_orphan_worker(job)[1], "기존 native Codex 대화를 확인할 수 없습니다")
        done = self.add_job("running")
        with open(os.path.join(self.mcp.basics.worker_dir(), done + ".jsonl"), "w") as f:
            f.write("\n".join(json.dumps(e) for e in done_events("끝")) + "\n")
        self.assertEqual(self.mcp.supervisor.supervise_orphan_worker(done)[0]["status"], "done")
        self.assertEqual(self.state(done), "done")


if __name__ == "__main__":
    unittest.main()
