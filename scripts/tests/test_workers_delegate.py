"""Delegating a job: the checks in order, the folder rules and the one-writer rule."""
import json
import os
import subprocess
import sys
import unittest

from support import SOURCE
from test_workers_kit import SESSION, WorkerCase


class DelegationChecksTest(WorkerCase):
    def test_refusals(self):
        os.makedirs(self.home.path(".hidden", "in"))
        outside = "/tmp"
        cases = [
            ({"task": "x" * 20_001}, "담당 파일·범위를 포함한 task(1~20000자)를 지정하세요"),
            ({"task": "   "}, "담당 파일·범위를 포함한 task(1~20000자)를 지정하세요"),
            ({"tab": "nope"}, "탭을 찾을 수 없습니다"),
            ({"waitSeconds": True}, "waitSeconds는 0~300입니다"),
            ({"waitSeconds": 301}, "waitSeconds는 0~300입니다"),
            ({"writeDirs": [self.project]}, "writeDirs 는 writable=true 작업에만 쓸 수 있습니다"),
            ({"effort": "huge"}, "effort 값이 올바르지 않습니다"),
            ({"model": "bad model"}, "model 형식이 올바르지 않습니다"),
            ({"cwd": outside}, "cwd 는 홈 폴더 아래만 됩니다: /tmp"),
            ({"cwd": self.home.dir}, "cwd 에 홈 자체·숨김 폴더는 넣을 수 없습니다: " + self.home.dir),
            ({"cwd": self.home.path(".hidden", "in")},
             "cwd 에 홈 자체·숨김 폴더는 넣을 수 없습니다: " + self.home.path(".hidden", "in")),
            ({"cwd": "rel"}, "cwd 는 절대경로여야 합니다"),
            ({"cwd": self.home.path("missing")}, "cwd 폴더가 없습니다: " + self.home.path("missing")),
            ({"writable": True, "waitSeconds": 0, "writeDirs": []}, "writeDirs 는 폴더 1~5개 목록이어야 합니다"),
            ({"resumeJobId": "0" * 32}, "같은 원본·프로젝트에서 완료된 Codex 작업만 정확한 ID로 재개합니다"),
        ]
        for arguments, text in cases:
            with self.subTest(arguments=str(arguments)[:80]):
                self.assertEqual(self.delegate(**arguments), (None, text))
        other = self.home.path("other")
        os.makedirs(other)
        self.assertEqual(self.delegate(cwd=other)[1],
                         "cwd 는 탭 cwd 와 같거나 그 하위 폴더, 또는 같은 git 저장소의 worktree만 허용합니다")
        self.set_tab(agent="gemini")
        self.assertEqual(self.delegate(), (None, "원본 Claude/Codex 탭을 지정하세요"))
        self.set_tab(sessionId="short")
        self.assertEqual(self.delegate(), (None, "원본 대화 ID·프로젝트 폴더를 확인할 수 없습니다"))
        self.set_tab(status="busy")
        self.assertEqual(self.delegate(writable=True)[1],
                         "원본 Claude가 작업·대기 중이거나 상태 미확인입니다. 다른 세션의 writer 작업은 쉬는 원본에서만 맡기세요")
        db = self.mcp.open_store()
        self.assertEqual(db.execute("SELECT count(*) FROM jobs").fetchone()[0], 0)
        db.close()

    def test_a_task_of_the_largest_size_runs_and_returns_at_once(self):
        result, error = self.delegate(task="y" * 20_000)
        self.assertIsNone(error)
        self.assertEqual(result["status"] in ("queued", "running", "done"), True)
        self.assertEqual(result["sourceMustWait"], False) if "sourceMustWait" in result else None
        self.wait_for(lambda: self.state(result["jobId"]) == "done", "the job to be done")
        call = self.calls("codex")[0]
        self.assertEqual(call["argv"], ["--no-daemon", "--sandbox", "read-only", "exec", "--json",
                                        "--skip-git-repo-check", "-"])
        self.assertIn("현재 맡은 작업:\n" + "y" * 20_000 + "\n\n결과에", call["stdin"])
        self.assertTrue(call["stdin"].startswith("Zeb Korvane의 claude 원본 Main가 맡긴 하위 작업입니다."))

    def test_a_writable_job_waits_for_its_result(self):
        result, error = self.delegate(writable=True, effort="high", model="gpt-x")
        self.assertIsNone(error)
        self.assertEqual(result["status"], "done")
        self.assertEqual(result["text"], "다 했습니다")
        self.assertEqual(result["workerSessionId"], "11111111-2222-4333-8444-555555555555")
        argv = self.calls("codex")[0]["argv"]
        self.assertEqual(argv[:9], ["--no-daemon", "--ask-for-approval", "on-request", "--sandbox", "workspace-write",
                                    "--model", "gpt-x", "-c", 'model_reasoning_effort="high"'])
        # The owner's policy lets writers run without sandbox.
        with open(self.home.path(".zeb-korvane", "worker-permissions.json"), "w") as f:
            json.dump({"codexWritable": "bypass"}, f)
        again, error = self.delegate(writable=True, resumeJobId=result["jobId"])
        self.assertIsNone(error)
        argv = self.calls("codex")[1]["argv"]
        self.assertEqual(argv[:3], ["--no-daemon", "--dangerously-bypass-approvals-and-sandbox",
                                    "--dangerously-bypass-hook-trust"])
        self.assertEqual(argv[-4:], ["--json", "resume", result["workerSessionId"], "-"])
        self.assertEqual(again["status"], "done")


class WritersTest(WorkerCase):
    def test_nested_folders_conflict_and_siblings_do_not(self):
        for name in ("b", "b/c", "bc"):
            os.makedirs(os.path.join(self.project, name))
        self.add_job("running", cwd=os.path.join(self.project, "b"), writable=True)
        self.assertEqual(self.delegate(writable=True, waitSeconds=0, cwd=os.path.join(self.project, "b", "c"))[1],
                         self.mcp.WRITER_BUSY_PATH)
        self.assertEqual(self.delegate(writable=True, waitSeconds=0, cwd=self.project)[1],
                         self.mcp.WRITER_BUSY_PATH)
        result, error = self.delegate(writable=True, waitSeconds=0, cwd=os.path.join(self.project, "bc"))
        self.assertIsNone(error)
        # writeDirs count as writer roots too.
        self.assertEqual(self.delegate(writable=True, waitSeconds=0, cwd=os.path.join(self.project, "bc"),
                                       writeDirs=[os.path.join(self.project, "b", "c")])[1],
                         self.mcp.WRITER_BUSY_PATH)

    def test_two_processes_racing_for_one_folder_get_one_writer(self):
        self.fake_codex(events=[], sleep=30)
        program = (
            "import json, sys; sys.path.insert(0, %r)\n"
            "from support import load_script\n"
            "m = load_script()\n"
            "r, e = m.call_tool('delegate_to_codex', {'tab': 'p1', 'task': 't', 'writable': True, 'waitSeconds': 0})\n"
            "print(json.dumps([r and r['jobId'], e]))\n" % os.path.join(SOURCE, "scripts", "tests"))
        procs = [subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE, env=dict(os.environ))
                 for _ in range(2)]
        answers = [json.loads(p.communicate(timeout=120)[0]) for p in procs]
        jobs = [a[0] for a in answers if a[0]]
        self.assertEqual(len(jobs), 1, answers)
        refused = [a[1] for a in answers if a[1]]
        self.assertIn(refused[0], (self.mcp.WRITER_BUSY_PATH, self.mcp.WRITER_BUSY_PROJECT))
        self.assertEqual(self.tool("codex_cancel", jobId=jobs[0])[0]["status"], "cancelled")


if __name__ == "__main__":
    unittest.main()
