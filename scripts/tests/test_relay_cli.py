"""da-vuruz, the relay command line: exit codes and output of every command
(as a child process), restore's dry run, the verified account hand-off and
relay_doctor."""
import contextlib
import io
import json
import os
import time
import unittest

from relay_kit import AppStub, run_relay
from support import SCRIPT, TempHome, load_script

SESSION = "0b0c5a1e-1111-4222-8333-444455556666"
OTHER_SESSION = "9f9f9f9f-1111-4222-8333-444455556666"
ARCHIVE_ID = "0123456789abcdef0123456789abcdef"
JOB_ID = "fedcba9876543210fedcba9876543210"
NOT_RUNNING = "Zeb Korvane 앱이 켜져 있지 않다(제어 소켓 없음)."
MISMATCH = "전환 후 원본 UUID/cwd가 불일치합니다. 작업을 재전송하지 않았습니다"
TIMED_OUT = "계정 재개 확인 시간 초과. 보존된 snapshot이 있으며 요청을 중복 제출하지 않았습니다"
NOT_IDLE = "쉬는 Claude 원본 세션만 전환할 수 있습니다"
NO_ACCOUNT = "해당 계정이 등록되지 않았습니다"


class Workspace:
    """What the stub application knows: one Claude tab and three accounts.
    set_tab_account moves the tab as `on_switch` says."""

    def __init__(self, app, home):
        self.app, self.home = app, home
        self.tab = {"id": "p1", "title": "Main", "agent": "claude", "status": "idle", "cwd": home.path("proj"),
                    "sessionId": SESSION, "accountDir": home.path(".claude"), "remoteControlSupported": True}
        self.accounts = [
            {"configDir": home.path(".claude"), "label": "zeb · a@example.com · Max 20x", "alias": "zeb"},
            {"configDir": home.path(".claude-sub") + "/", "label": "zeb-sub · b@example.com", "alias": "zeb-sub"},
            {"configDir": home.path(".claude-company-worker"), "label": "zeb-com · 회사 계정", "alias": "zeb-com"},
        ]
        self.on_switch = {"accountDir": "target"}
        self.restart_reads = 0  # reads after a switch that show no agent yet
        self.restarting_reads = 0
        self.errors = {}  # method -> error text
        for method in ("read_tab", "list_tabs", "list_workspace", "list_accounts", "set_tab_account",
                       "compact_tabs", "refresh_remote_control"):
            app.handlers[method] = self._handler(method)

    def _handler(self, method):
        def handle(params):
            if method in self.errors:
                return {"error": self.errors[method]}
            return self._answer(method, params)
        return handle

    def _answer(self, method, params):
        if method == "read_tab":
            if params.get("tab") not in ("p1", "Main", "main"):
                return {"error": "탭을 찾을 수 없다: %s" % params.get("tab")}
            if self.restarting_reads:
                self.restarting_reads -= 1
                # First no agent, then Claude whose session is not known yet.
                agent = "claude" if self.restarting_reads % 2 else None
                return {"result": dict(self.tab, agent=agent, status=None, sessionId=None)}
            return {"result": dict(self.tab, screen="")}
        if method == "list_tabs":
            return {"result": [self.tab]}
        if method == "list_workspace":
            return {"result": {"tabs": [{"id": "p1", "title": "Main", "component": "terminal", "accountDir": None,
                                         "sourceTab": None, "sourceSessionId": None}]}}
        if method == "list_accounts":
            return {"result": self.accounts}
        if method == "set_tab_account":
            if params.get("tab") != "p1":
                return {"error": "탭 ID를 지정하세요. 이름이 없거나 중복입니다."}
            change = {k: (params["configDir"].rstrip("/") if v == "target" else v) for k, v in self.on_switch.items()}
            self.tab.update(change)
            self.restarting_reads = self.restart_reads
            return {"result": {"tab": "p1", "applied": "now", "restarted": True, "status": "starting"}}
        if method == "compact_tabs":
            return {"result": {"submitted": 1, "status": "submitted", "completed": False}}
        return {"result": {"reconnected": 1, "connected": 0, "skipped-busy": 0, "unsupported-auth": 0,
                           "not-claude": 0, "failed": 0}}


class RelayCase(unittest.TestCase):
    def setUp(self):
        self.home = TempHome().__enter__()
        self.addCleanup(self.home.__exit__, None, None, None)
        os.makedirs(self.home.path(".zeb-korvane"))
        self.app = AppStub(self.home.path(".zeb-korvane", "control.sock"))
        self.addCleanup(self.app.close)
        self.ws = Workspace(self.app, self.home)
        self.record = self.home.path("tool-calls.jsonl")

    def recorded(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []


class ExitCodeTest(RelayCase):
    def add_done_job(self):
        mcp = load_script()
        db = mcp.job_store.open_store()
        try:
            db.execute("INSERT INTO jobs (id, cwd, source, state, spec, created, provider, exit_code)"
                       " VALUES (?,?,?,?,?,?,?,?)", (JOB_ID, "/p", SESSION, "done", "{}", time.time(), "codex", 0))
        finally:
            db.close()

    def test_exit_codes_per_command(self):
        self.add_done_job()
        archive = {"archiveId": ARCHIVE_ID, "sessionId": SESSION, "provider": "claude", "files": 1}
        restored = {"archiveId": ARCHIVE_ID, "verified": True, "dryRun": True, "restored": 0}
        ok_tools = {"archive_tab": {"result": archive}, "restore_archive": {"result": restored}}
        bad_tools = {"archive_tab": {"error": "native 기록이 없거나 중복입니다. 추정하여 보존하지 않습니다"},
                     "restore_archive": {"error": "snapshot hash가 일치하지 않습니다"}}
        # (argv, application errors, fake tools, exit status, what stdout holds or the error text)
        cases = [
            (["doctor"], {}, None, 0, lambda out: out["tabs"] == 1 and out["appConnected"]),
            (["doctor", "x"], {}, None, 2, None),
            (["status"], {}, None, 0, lambda out: out["tabs"][0]["id"] == "p1"),
            (["status"], {"list_workspace": "워크스페이스가 준비되지 않았습니다"}, None, 1, "워크스페이스가 준비되지 않았습니다"),
            (["sessions"], {}, None, 0, lambda out: out[0]["sessionId"] == SESSION),
            (["sessions"], {"list_tabs": "token sk-abcdefghijklmnopq leaked"}, None, 1,
             "token [credential redacted] leaked"),
            (["accounts"], {}, None, 0, lambda out: len(out) == 3),
            (["accounts"], {"list_accounts": "앱 업데이트가 필요합니다"}, None, 1, "앱 업데이트가 필요합니다"),
            (["jobs"], {}, None, 0, lambda out: [j["jobId"] for j in out["jobs"]] == [JOB_ID]),
            (["jobs", "--limit", "5"], {}, None, 2, None),
            (["archive", "p1"], {}, ok_tools, 0, lambda out: out == archive),
            (["archive", "p1"], {}, bad_tools, 1, "native 기록이 없거나 중복입니다. 추정하여 보존하지 않습니다"),
            (["archive"], {}, None, 2, None),
            (["compact", "Main"], {}, None, 0, lambda out: out["submitted"] == 1),
            (["compact", "Main"], {"compact_tabs": "탭을 찾을 수 없다: Main"}, None, 1, "탭을 찾을 수 없다: Main"),
            (["compact"], {}, None, 2, None),
            (["remote-control", "p1"], {}, None, 0, lambda out: out["reconnected"] == 1),
            (["remote-control", "p1"], {"refresh_remote_control": "x"}, None, 1, "x"),
            (["remote-control"], {}, None, 2, None),
            (["restore", ARCHIVE_ID], {}, ok_tools, 0, lambda out: out == restored),
            (["restore", ARCHIVE_ID, "--apply"], {}, bad_tools, 1, "snapshot hash가 일치하지 않습니다"),
            (["restore", "--apply"], {}, None, 2, None),
            (["handoff", "p1", "zeb-sub"], {}, ok_tools, 0, lambda out: out["verified"] is True),
            (["handoff", "nope", "zeb-sub"], {}, ok_tools, 1, "탭을 찾을 수 없다: nope"),
            (["handoff", "p1", "someone"], {}, ok_tools, 2, None),
            (["handoff", "p1"], {}, ok_tools, 2, None),
            (["result", JOB_ID], {}, None, 0, lambda out: out["status"] == "done"),
            (["result", "42"], {}, None, 1, "유효한 jobId를 지정하세요"),
            (["result"], {}, None, 2, None),
            (["cancel", JOB_ID], {}, None, 0, lambda out: out["status"] == "done"),
            (["cancel", "0" * 32], {}, None, 1, "작업이 없습니다"),
            (["cancel"], {}, None, 2, None),
            ([], {}, None, 2, None),
            (["rewind", "p1"], {}, None, 2, None),
        ]
        for argv, errors, fakes, status, check in cases:
            with self.subTest(argv=argv, errors=errors, fakes=bool(fakes)):
                self.ws.errors = errors
                self.ws.tab["accountDir"] = self.home.path(".claude")
                code, out, err = run_relay(self.home.dir, argv, fakes=fakes, record=self.record)
                self.assertEqual(code, status, (out, err))
                if status == 0:
                    self.assertEqual(err, "")
                    self.assertTrue(check(json.loads(out)), out)
                elif status == 1:
                    self.assertEqual(out, "")
                    self.assertEqual(json.loads(err), {"error": check})
                else:
                    self.assertEqual(out, "")
                    self.assertIn("usage: da-vuruz", err)

    def test_output_is_indented_json_with_korean_kept(self):
        code, out, _ = run_relay(self.home.dir, ["accounts"])
        self.assertEqual(code, 0)
        self.assertEqual(out, json.dumps(self.ws.accounts, indent=2, ensure_ascii=False) + "\n")
        self.assertIn("회사 계정", out)

    def test_without_the_app(self):
        self.app.close()
        os.unlink(self.home.path(".zeb-korvane", "control.sock"))
        code, out, err = run_relay(self.home.dir, ["sessions"])
        self.assertEqual((code, out, json.loads(err)), (1, "", {"error": NOT_RUNNING}))

    def test_the_program_name_da_vuruz_is_the_relay_command_line(self):
        bin_dir = self.home.path(".local", "bin")
        os.makedirs(bin_dir)
        os.symlink(SCRIPT, os.path.join(bin_dir, "da-vuruz"))
        code, out, err = run_relay(self.home.dir, ["sessions"], program=os.path.join(bin_dir, "da-vuruz"))
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(out)[0]["id"], "p1")


class InProcessCase(RelayCase):
    """The relay command line called in this process, so that tools can be
    replaced and the hand-off's wait shortened."""

    def setUp(self):
        super().setUp()
        self.mcp = load_script()
        self.mcp.relay_command.HANDOFF_PAUSE = 0.01
        self.tool_calls = []
        self.archive_answer = ({"archiveId": ARCHIVE_ID, "sessionId": SESSION, "files": 1}, None)
        self.fake("archive_tab", lambda: self.archive_answer)

    def fake(self, name, answer):
        def tool(arguments):
            self.tool_calls.append((name, arguments))
            return answer()
        self.mcp.tool_calls.SCRIPT_TOOLS[name] = tool

    def relay(self, *argv):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            code = self.mcp.modes.relay_cli(list(argv))
        if code == 0:
            return code, json.loads(out.getvalue())
        if code == 1:
            return code, json.loads(err.getvalue())["error"]
        return code, err.getvalue()


class RestoreTest(InProcessCase):
    def test_restore_only_verifies_unless_apply(self):
        self.fake("restore_archive", lambda: ({"verified": True}, None))
        self.assertEqual(self.relay("restore", ARCHIVE_ID), (0, {"verified": True}))
        self.assertEqual(self.relay("restore", ARCHIVE_ID, "--apply"), (0, {"verified": True}))
        self.assertEqual(self.relay("restore", "--apply", ARCHIVE_ID), (0, {"verified": True}))
        calls = [(name, args["archiveId"], args["dryRun"]) for name, args in self.tool_calls]
        self.assertEqual(calls, [("restore_archive", ARCHIVE_ID, True), ("restore_archive", ARCHIVE_ID, False),
                                 ("restore_archive", ARCHIVE_ID, False)])
        # The archive tool writes only on a dryRun that is exactly false.
        self.assertIs(self.tool_calls[0][1]["dryRun"], True)
        self.assertIs(self.tool_calls[1][1]["dryRun"], False)

    def test_restore_through_a_child_passes_the_same(self):
        fakes = {"restore_archive": {"result": {"verified": True}}}
        run_relay(self.home.dir, ["restore", ARCHIVE_ID], fakes=fakes, record=self.record)
        run_relay(self.home.dir, ["restore", ARCHIVE_ID, "--apply"], fakes=fakes, record=self.record)
        self.assertEqual([r["arguments"] for r in self.recorded()],
                         [{"archiveId": ARCHIVE_ID, "dryRun": True}, {"archiveId": ARCHIVE_ID, "dryRun": False}])


class HandoffTest(InProcessCase):
    def switched(self):
        return [p for p in self.app.params_of("set_tab_account")]

    def test_verified_switch(self):
        self.ws.restart_reads = 4  # while Claude restarts the tab shows no agent, then no session yet
        code, out = self.relay("handoff", "main", "zeb-sub")
        self.assertEqual(code, 0, out)
        self.assertEqual(out, {"account": "zeb-sub", "verified": True, "sessionId": SESSION,
                               "cwd": self.home.path("proj"), "archive": self.archive_answer[0],
                               "compactCompleted": False, "remoteControlSupported": True})
        # The tab named loosely by the user is switched by its panel id, after the archive.
        self.assertEqual(self.tool_calls, [("archive_tab", {"tab": "p1"})])
        self.assertEqual(self.switched(), [{"tab": "p1", "configDir": self.home.path(".claude-sub") + "/"}])
        methods = self.app.methods()
        self.assertEqual(methods[:3], ["read_tab", "list_accounts", "set_tab_account"])
        self.assertEqual(set(methods[3:]), {"read_tab"})
        self.assertNotIn("send_to_tab", methods)

    def test_prints_one_line(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.assertEqual(self.mcp.modes.relay_cli(["handoff", "p1", "zeb-com"]), 0)
        self.assertEqual(out.getvalue().count("\n"), 1)
        self.assertEqual(json.loads(out.getvalue())["account"], "zeb-com")

    def test_refusals_and_failures(self):
        uuid_text = "확인된 native UUID가 필요합니다"
        cases = [
            # (name, change to the workspace, account, error, archived, switched)
            ("busy tab", lambda: self.ws.tab.update(status="busy"), "zeb-sub", NOT_IDLE, False, False),
            ("codex tab", lambda: self.ws.tab.update(agent="codex"), "zeb-sub", NOT_IDLE, False, False),
            ("no session", lambda: self.ws.tab.update(sessionId=None), "zeb-sub", uuid_text, False, False),
            ("tab missing", lambda: self.ws.errors.update(read_tab="탭을 찾을 수 없다: p1"), "zeb-sub",
             "탭을 찾을 수 없다: p1", False, False),
            ("account missing", lambda: self.ws.accounts.pop(2), "zeb-com", NO_ACCOUNT, False, False),
            ("label prefix only", lambda: self.ws.accounts.__setitem__(1, dict(self.ws.accounts[1], label="zeb-subx")),
             "zeb-sub", NO_ACCOUNT, False, False),
            ("accounts fail", lambda: self.ws.errors.update(list_accounts="앱 업데이트가 필요합니다"), "zeb-sub",
             "앱 업데이트가 필요합니다", False, False),
            ("archive fails", lambda: setattr(self, "archive_answer", (None, "snapshot 실패")), "zeb-sub",
             "snapshot 실패", True, False),
            ("switch fails", lambda: self.ws.errors.update(set_tab_account="터미널이 아직 준비되지 않았습니다"), "zeb-sub",
             "터미널이 아직 준비되지 않았습니다", True, True),
            ("new session", lambda: self.ws.on_switch.update(sessionId=OTHER_SESSION), "zeb-sub", MISMATCH, True, True),
            ("new folder", lambda: self.ws.on_switch.update(cwd="/elsewhere"), "zeb-sub", MISMATCH, True, True),
            ("never switches", lambda: self.ws.on_switch.clear(), "zeb-sub", TIMED_OUT, True, True),
            ("comes back as codex", lambda: self.ws.on_switch.update(agent="codex"), "zeb-sub", TIMED_OUT, True, True),
        ]
        for name, change, account, error, archived, switched in cases:
            with self.subTest(name):
                self.setUp_again()
                self.mcp.relay_command.HANDOFF_WAIT = 1.0
                change()
                self.assertEqual(self.relay("handoff", "p1", account), (1, error))
                self.assertEqual(bool(self.tool_calls), archived)
                self.assertEqual("set_tab_account" in self.app.methods(), switched)
                self.assertNotIn("send_to_tab", self.app.methods())

    def setUp_again(self):
        self.app.close()
        os.unlink(self.home.path(".zeb-korvane", "control.sock"))
        self.app = AppStub(self.home.path(".zeb-korvane", "control.sock"))
        self.addCleanup(self.app.close)
        self.ws = Workspace(self.app, self.home)
        self.tool_calls.clear()
        self.archive_answer = ({"archiveId": ARCHIVE_ID}, None)


class DoctorTest(RelayCase):
    def setUp(self):
        super().setUp()
        self.mcp = load_script()
        self.bin = self.home.path("bin")
        os.makedirs(self.bin)
        self.cli("claude", "echo '  2.1.0 (Claude Code)  '")
        self.cli("codex", "echo broken >&2; exit 1")
        self.cli("agy-real", "echo 'agy 1.0 key=sk-abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz'"
                             " \"$(printf 'x%.0s' $(seq 200))\"")
        os.symlink(os.path.join(self.bin, "agy-real"), os.path.join(self.bin, "agy"))
        saved = os.environ["PATH"]
        os.environ["PATH"] = self.bin + os.pathsep + "/usr/bin:/bin"
        self.addCleanup(os.environ.__setitem__, "PATH", saved)

    def cli(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n%s\n" % body)
        os.chmod(path, 0o755)

    def test_report(self):
        archives = self.mcp.basics.archive_dir()
        for name in (".preparing-" + ARCHIVE_ID, ARCHIVE_ID, "f" * 32, "not-an-archive"):
            os.makedirs(os.path.join(archives, name))
        open(os.path.join(archives, "a" * 32), "w").close()  # a file, not an archive
        os.symlink(os.path.join(archives, ARCHIVE_ID), os.path.join(archives, "b" * 32))
        report, error = self.mcp.tool_calls.call_tool("relay_doctor", {})
        self.assertIsNone(error)
        agy = report["cli"]["agy"]
        self.assertEqual(agy["binary"], os.path.join(self.bin, "agy-real"))
        self.assertEqual(len(agy["version"]), 100)
        self.assertTrue(agy["version"].startswith("agy 1.0 key=[credential redacted] xxx"), agy["version"])
        self.assertNotIn("sk-", agy["version"])
        report["cli"].pop("agy")
        self.assertEqual(report, {
            "cli": {"claude": {"binary": os.path.join(self.bin, "claude"), "version": "2.1.0 (Claude Code)"},
                    "codex": {"binary": os.path.join(self.bin, "codex"), "version": None},
                    "gemini": {"binary": None, "version": None}},
            "appConnected": True,
            "tabs": 1,
            "remoteControl": {"companyToken": "unsupported: full-scope browser login required",
                              "livePhoneVerified": False},
            "capabilities": {"nativeResume": "exact UUID only", "archive": "verified-prefix / no workspace rewind",
                             "automaticQuotaResume": "Claude idle boundary, same UUID/cwd; compact omission recovery",
                             "automaticWriterHandoff": False, "externalProcessFencing": False},
            "archiveRecovery": {"preparing": 1, "ready": 2},
            "error": None,
        })

    def test_a_hanging_cli_has_no_version(self):
        self.cli("gemini", "sleep 60")
        self.mcp.doctor.CLI_VERSION_SECONDS = 1
        report, _ = self.mcp.tool_calls.call_tool("relay_doctor", {})
        self.assertEqual(report["cli"]["gemini"], {"binary": os.path.join(self.bin, "gemini"), "version": None})

    def test_without_the_app(self):
        self.ws.errors["list_tabs"] = "앱과 통신 실패: timed out"
        report, _ = self.mcp.tool_calls.call_tool("relay_doctor", {})
        self.assertEqual((report["appConnected"], report["tabs"], report["error"]),
                         (False, 0, "앱과 통신 실패: timed out"))
        self.assertEqual(report["archiveRecovery"], {"preparing": 0, "ready": 0})


if __name__ == "__main__":
    unittest.main()
