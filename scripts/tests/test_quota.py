"""quota_status: the daemon's usage report turned into rows and a ranked
recommendation, with its 2-minute cache, the daemon look-up and the hidden
accounts, run in-process with a clock of the test's own."""
import json
import os
import time
import unittest
from datetime import datetime, timezone

from relay_kit import AppStub
from support import SOURCE, McpProcess, TempHome, load_script

# Stand-in: scripted usage figures (Claude windows, credit, failures) the real daemon never reads from files.
FAKE_DAEMON = os.path.join(SOURCE, "backend", "setup", "tests", "fixtures", "korvane-daemon")
BUNDLE = os.path.join("Applications", "Zeb Korvane.app", "Contents", "Resources", "daemon-dist",
                      "korvane-daemon", "korvane-daemon")
NOT_FOUND = "Zeb Korvane 앱의 daemon 을 찾지 못했습니다(앱 설치 위치 확인)"
CAP_LINE = ("회사 작업자: 주간 70% 사용 — 70% 이상이라 쓰지 않는다(오너가 회사 작업자로 하라고 직접 지시했을 때만"
            " b_start owner_ok=true)")
CLOUD_HOW = "크고 독립적인 작업(기능 하나·전수 정리·테스트 보강) → cloud-worker cloud_start, 결과 브랜치는 검토 후 직접 합친다"
# Noon local time, so that "today" has room on both sides.
NOW = time.mktime((2027, 3, 10, 12, 0, 0, 0, 0, -1))


def iso_in(days):
    return datetime.fromtimestamp(NOW + days * 86400, timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def window(label, percent, resets_in=None):
    return {"label": label, "percent": percent, "resets_at": iso_in(resets_in) if resets_in is not None else None}


def usage(claude=(), codex=(), agy=(), api_credit=None):
    return {"agents": {"claude": {"accounts": list(claude), "api_credit": api_credit},
                       "codex": {"note": "plus", "windows": list(codex)},
                       "agy": {"accounts": list(agy)}}}


class QuotaCase(unittest.TestCase):
    def setUp(self):
        self.home = TempHome().__enter__()
        self.addCleanup(self.home.__exit__, None, None, None)
        self.mcp = load_script()
        self.clock = [NOW]
        self.mcp.quota._quota_now = lambda: self.clock[0]
        os.makedirs(self.home.path(".zeb-korvane"))
        self.runs = self.home.path("daemon-runs")
        self.daemon = self.counting_daemon("counting-daemon")
        self.locate(self.daemon)
        self.report(usage())

    def counting_daemon(self, name, body=None):
        """A daemon of the test's own: it notes each run and then is the
        shared fake daemon, which prints <home>/daemon/usage.json."""
        path = self.home.path(name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\necho \"%s $*\" >>'%s'\n" % (name, self.runs))
            f.write(body or "ZK_FAKE_DAEMON_DIR='%s' exec '%s' \"$@\"\n" % (self.home.path("daemon"), FAKE_DAEMON))
        os.chmod(path, 0o755)
        return path

    def locate(self, path):
        with open(self.home.path(".zeb-korvane", "daemon-path"), "w") as f:
            f.write(path)

    def report(self, value):
        os.makedirs(self.home.path("daemon"), exist_ok=True)
        with open(self.home.path("daemon", "usage.json"), "w") as f:
            f.write(value if isinstance(value, str) else json.dumps(value, ensure_ascii=False))

    def run_lines(self):
        try:
            with open(self.runs) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def quota(self, **arguments):
        return self.mcp.tool_calls.call_tool("quota_status", arguments)

    def fresh(self, value):
        """The value of a new daemon run over `value`."""
        self.report(value)
        result, error = self.quota(refresh=True)
        self.assertIsNone(error)
        return result

    def recommend(self, value):
        return self.fresh(value)["recommend"]

    def worker_folder(self, name):
        os.makedirs(self.home.path(".zeb-korvane", name, "jobs"), exist_ok=True)


class CacheTest(QuotaCase):
    def test_two_calls_60_s_apart_run_the_daemon_once_and_refresh_runs_it_again(self):
        self.report(usage(codex=[window("weekly", 40)]))
        first, error = self.quota()
        self.assertIsNone(error)
        self.assertNotIn("cached_seconds", first)
        self.assertEqual(self.run_lines(), ["counting-daemon usage"])

        self.clock[0] = NOW + 60
        second, error = self.quota()
        self.assertIsNone(error)
        self.assertEqual(second["cached_seconds"], 60)
        self.assertEqual(second["codex"], first["codex"])
        self.assertEqual(len(self.run_lines()), 1)

        third, _ = self.quota(refresh=True)
        self.assertNotIn("cached_seconds", third)
        self.assertEqual(len(self.run_lines()), 2)

        self.clock[0] = NOW + 60 + 119
        self.assertEqual(self.quota()[0]["cached_seconds"], 119)
        self.clock[0] = NOW + 60 + 120
        self.assertNotIn("cached_seconds", self.quota()[0])
        self.assertEqual(len(self.run_lines()), 3)

    def test_a_failed_run_keeps_the_last_good_value(self):
        self.report(usage(codex=[window("weekly", 40)]))
        good, _ = self.quota()
        self.report("not json at all")
        self.clock[0] = NOW + 10
        result, error = self.quota(refresh=True)
        self.assertIsNone(result)
        self.assertTrue(error.startswith("daemon usage 출력이 JSON이 아닙니다"), error)
        again, error = self.quota()
        self.assertIsNone(error)
        self.assertEqual(again["cached_seconds"], 10)
        self.assertEqual(again["codex"], good["codex"])

    def test_a_clock_set_back_does_not_keep_the_value(self):
        self.quota()
        self.clock[0] = NOW - 30
        self.assertNotIn("cached_seconds", self.quota()[0])
        self.assertEqual(len(self.run_lines()), 2)


class DaemonLookupTest(QuotaCase):
    def bundle(self):
        path = self.home.path(BUNDLE)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(self.counting_daemon("bundle-daemon"), path)
        return path

    def test_where_the_daemon_is_looked_for(self):
        plain = self.home.path("plain-file")
        with open(plain, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(plain, 0o644)
        cases = [
            # (daemon-path content or None, bundle installed, daemon that runs or None)
            ("located", True, "counting-daemon"),
            ("located with a line feed", False, "counting-daemon"),
            ("not executable", True, "bundle-daemon"),
            (None, True, "bundle-daemon"),
            ("a folder", False, None),
            ("missing file", False, None),
            ("relative", False, None),
            (None, False, None),
        ]
        contents = {"located": self.daemon, "located with a line feed": self.daemon + "\n",
                    "not executable": plain, "a folder": self.home.path("daemon"),
                    "missing file": self.home.path("gone"), "relative": "counting-daemon"}
        installed = None
        for content, with_bundle, runs in cases:
            with self.subTest(content=content, bundle=with_bundle):
                if with_bundle and installed is None:
                    installed = self.bundle()
                elif not with_bundle and installed is not None:
                    os.unlink(installed)
                    installed = None
                located = self.home.path(".zeb-korvane", "daemon-path")
                if content is None:
                    if os.path.exists(located):
                        os.unlink(located)
                else:
                    with open(located, "w") as f:
                        f.write(contents[content])
                before = len(self.run_lines())
                result, error = self.quota(refresh=True)
                if runs is None:
                    self.assertEqual(error, NOT_FOUND)
                    self.assertEqual(len(self.run_lines()), before)
                else:
                    self.assertIsNone(error)
                    self.assertEqual(self.run_lines()[before:], [runs + " usage"])

    def test_daemon_failures_are_the_tool_error(self):
        self.report("")
        cases = [
            ("not json", "echo 'starting…'; echo '{broken'; echo oops >&2\n",
             "daemon usage 출력이 JSON이 아닙니다: oops"),
            ("no agents", "echo '{\"error\": \"token sk-abcdefghijklmnop expired\"}'\n",
             "daemon usage 실패: token [credential redacted] expired"),
            ("hangs", "sleep 60\n", "daemon usage 가 1초 안에 끝나지 않았습니다"),
        ]
        self.mcp.quota.DAEMON_USAGE_SECONDS = 1
        for name, body, expected in cases:
            with self.subTest(name):
                self.locate(self.counting_daemon("daemon-" + name.replace(" ", "-"), body))
                self.assertEqual(self.quota(refresh=True), (None, expected))

    def test_log_lines_before_the_report_are_skipped(self):
        body = "echo 'refreshing usage…'; echo '%s'\n" % json.dumps(usage(codex=[window("weekly", 12)]))
        self.locate(self.counting_daemon("chatty-daemon", body))
        self.assertEqual(self.fresh("")["codex"]["weekly"], {"used": 12, "resets_at": None})


class RecommendTest(QuotaCase):
    def test_codex_weekly_window_at_90_gives_no_line_at_89_one(self):
        for used, expected in [(90, []), (95.5, []), (89, ["Codex: 주간 11% 남음 → delegate_to_codex"]),
                               (None, []), ("40", [])]:
            with self.subTest(used=used):
                self.assertEqual(self.recommend(usage(codex=[window("weekly", used)])), expected)

    def test_company_worker_at_its_weekly_cap_is_left_out_and_named_last(self):
        self.worker_folder("company-worker")
        company = lambda used: {"label": "company", "source": "oauth",
                                "config_dir": self.home.path(".claude-company-worker"),
                                "windows": [window("5h", 3), window("7d", used)]}
        codex = window("weekly", 50)
        self.assertEqual(self.recommend(usage(claude=[company(70)], codex=[codex])),
                         ["Codex: 주간 50% 남음 → delegate_to_codex", CAP_LINE])
        self.assertEqual(self.recommend(usage(claude=[company(69.9)], codex=[codex])),
                         ["Codex: 주간 50% 남음 → delegate_to_codex", "회사 작업자: 주간 30% 남음 → company-worker b_start"])
        self.assertEqual(self.recommend(usage(claude=[company(95.4)]))[-1], CAP_LINE.replace("주간 70%", "주간 95%"))

    def test_equal_shares_rank_the_one_resetting_within_two_days_first(self):
        gemini = {"label": "Gemini", "windows": [window("5h", 0), window("7d", 50, resets_in=5)]}
        soon = self.recommend(usage(agy=[gemini], codex=[window("weekly", 50, resets_in=1.5)]))
        self.assertEqual(soon, [
            "Codex: 주간 50% 남음, 1.5일 뒤 초기화(남은 몫 소멸) → delegate_to_codex",
            "agy Gemini: 주간 50% 남음, 5.0일 뒤 초기화(남은 몫 소멸) → delegate_to_agy (model 비우면 Gemini 4 Argon High → 3.8 Flash)",
        ])
        # Without the early reset the order is the report's.
        late = self.recommend(usage(agy=[gemini], codex=[window("weekly", 50, resets_in=3)]))
        self.assertTrue(late[0].startswith("agy Gemini:"), late)
        # A past reset counts as 0 days; an unreadable time as unknown.
        past = self.recommend(usage(agy=[gemini], codex=[{"label": "weekly", "percent": 50, "resets_at": iso_in(-1)}]))
        self.assertEqual(past[0], "Codex: 주간 50% 남음, 0.0일 뒤 초기화(남은 몫 소멸) → delegate_to_codex")
        odd = self.recommend(usage(codex=[{"label": "weekly", "percent": 50, "resets_at": "next tuesday"}]))
        self.assertEqual(odd, ["Codex: 주간 50% 남음 → delegate_to_codex"])

    def test_antigravity_groups_and_workers_by_their_weekly_window(self):
        self.worker_folder("b-worker")
        groups = [{"label": "Claude/GPT", "windows": [window("7d", 80)]},
                  {"label": "Gemini Argon", "windows": [window("7d", 30.4)]},
                  {"label": "Gemini", "windows": [window("7d", 70)]}]
        claude = [{"label": "b", "source": "oauth", "config_dir": self.home.path(".claude-b") + "/",
                   "windows": [window("7d", 60)]},
                  {"label": "zeb", "source": "oauth", "config_dir": self.home.path(".claude"),
                   "windows": [window("7d", 0)]},  # a session account gives no line
                  {"label": "company", "source": "setup-token", "config_dirs": [self.home.path(".claude-company-worker")],
                   "windows": [window("7d", 10)]}]  # no company-worker folder: no line
        self.assertEqual(self.recommend(usage(claude=claude, agy=groups)), [
            "agy Gemini Argon: 주간 70% 남음 → delegate_to_agy model=gemini-4-argon-high",
            "B 작업자: 주간 40% 남음 → b-worker b_start",
            "agy Gemini: 주간 30% 남음 → delegate_to_agy (model 비우면 Gemini 4 Argon High → 3.8 Flash)",
            "agy Claude/GPT: 주간 20% 남음 → delegate_to_agy model=Claude/GPT 계열(Gemini 막혔을 때)",
        ])

    def test_api_credit_lines_per_organisation(self):
        credit = {
            "org": "all", "total_usd": 500, "spent_usd": 1, "remaining_usd": 499, "renews_at": iso_in(10),
            "accounts": [
                {"org": "Acme", "mcp": "api-worker", "enabled": True, "total_usd": 100, "spent_usd": 70,
                 "remaining_usd": 30.4, "renews_at": iso_in(10)},
                {"org": "Slow", "mcp": "api-worker-2", "total_usd": 100, "spent_usd": 10,
                 "remaining_usd": 90, "renews_at": iso_in(10)},
                {"org": "", "mcp": "api-off", "enabled": False, "remaining_usd": 50},
                {"org": "Waiting", "received": False, "remaining_usd": 50},
                {"org": "Dry", "remaining_usd": 1},
                {"remaining_usd": 7.5},
            ]}
        lines = self.recommend(usage(codex=[window("weekly", 60)], api_credit=credit))
        self.assertEqual(lines, [
            "API 크레딧 Slow: $90 남음, 10일 뒤 갱신 때 남은 것 소멸, 써야 할 속도보다 덜 씀 → 구현·조사 위임은 api-worker-2 b_start 먼저(구독 한도와 별개 돈)",
            "Codex: 주간 40% 남음 → delegate_to_codex",
            "API 크레딧 Acme: $30 남음, 10일 뒤 갱신 때 남은 것 소멸 → api-worker b_start (구독 한도와 별개 돈 — Claude 계정이 막혔으면 여기로)",
            "API 크레딧 api-off: 꺼짐 — api-off 로 보내지 않는다(켜기는 앱 설정 «API 키·요금»)",
            "API 크레딧 api-worker: $8 남음 → api-worker b_start (구독 한도와 별개 돈 — Claude 계정이 막혔으면 여기로)",
        ])

    def test_combined_api_credit_when_no_organisation_is_listed(self):
        for accounts, expected in [
            (None, ["API 크레딧: $499 남음, 10일 뒤 갱신 때 남은 것 소멸, 써야 할 속도보다 덜 씀 → 구현·조사 위임은 api-worker b_start 먼저(구독 한도와 별개 돈)"]),
            ([], ["API 크레딧: $499 남음, 10일 뒤 갱신 때 남은 것 소멸, 써야 할 속도보다 덜 씀 → 구현·조사 위임은 api-worker b_start 먼저(구독 한도와 별개 돈)"]),
            ([{"org": "Waiting", "received": False}], ["API 크레딧: $499 남음, 10일 뒤 갱신 때 남은 것 소멸, 써야 할 속도보다 덜 씀 → 구현·조사 위임은 api-worker b_start 먼저(구독 한도와 별개 돈)"]),
        ]:
            with self.subTest(accounts=accounts):
                credit = {"total_usd": 500, "spent_usd": 1, "remaining_usd": 499, "renews_at": iso_in(10)}
                if accounts is not None:
                    credit["accounts"] = accounts
                self.assertEqual(self.recommend(usage(api_credit=credit)), expected)
        # On pace (spent at least 80% of the time-share) it is appended, not first.
        on_pace = {"total_usd": 100, "spent_usd": 60, "remaining_usd": 40, "renews_at": iso_in(10)}
        self.assertEqual(self.recommend(usage(codex=[window("weekly", 0)], api_credit=on_pace))[0],
                         "Codex: 주간 100% 남음 → delegate_to_codex")

    def test_cloud_sessions(self):
        self.worker_folder("cloud-worker")
        with open(self.home.path(".zeb-korvane", "cloud-worker", "cloud_worker_mcp.py"), "w") as f:
            f.write("# the cloud worker server\n")
        cloud = lambda credit: {"label": "b", "source": "oauth", "config_dir": self.home.path(".claude-b"),
                                "windows": [], "cloud_credit": credit}
        cases = [
            ({"limit_usd": 20, "used_usd": 7.6, "remaining_usd": 12.4, "percent": 38, "resets_at": iso_in(3)},
             "클라우드 세션: $12/$20 남음, 3일 뒤 초기화(구독 한도와 별개): " + CLOUD_HOW),
            ({"remaining_usd": 5}, "클라우드 세션: $5/$0 남음(구독 한도와 별개): " + CLOUD_HOW),
            ({"remaining_usd": 0.5, "limit_usd": 20}, None),
            ({"remaining_usd": None}, "클라우드 세션(잔액 모름, 구독 한도와 별개): " + CLOUD_HOW),
            (None, "클라우드 세션(잔액 모름, 구독 한도와 별개): " + CLOUD_HOW),
        ]
        for credit, expected in cases:
            with self.subTest(credit=credit):
                lines = self.recommend(usage(claude=[cloud(credit)] if credit is not None else []))
                self.assertEqual(lines, [expected] if expected else [])
        os.environ["CLOUD_WORKER_CONFIG_DIR"] = self.home.path(".claude-cloud")
        self.addCleanup(os.environ.pop, "CLOUD_WORKER_CONFIG_DIR", None)
        self.assertEqual(self.recommend(usage(claude=[cloud({"remaining_usd": 9})])),
                         ["클라우드 세션(잔액 모름, 구독 한도와 별개): " + CLOUD_HOW])


class HiddenAccountsTest(QuotaCase):
    def test_hidden_folders_come_from_the_app_and_are_left_out(self):
        self.worker_folder("b-worker")
        self.worker_folder("cloud-worker")
        with open(self.home.path(".zeb-korvane", "cloud-worker", "cloud_worker_mcp.py"), "w") as f:
            f.write("")
        app = AppStub(self.home.path(".zeb-korvane", "control.sock"))
        self.addCleanup(app.close)
        app.handlers["korvane_api"] = lambda p: {"result": {"dirs": [self.home.path(".claude-b") + "/", 7]}}
        report = usage(claude=[{"label": "b", "source": "oauth", "config_dirs": [self.home.path(".claude-b")],
                                "windows": [window("7d", 10)], "cloud_credit": {"remaining_usd": 50}}])
        value = self.fresh(report)
        self.assertEqual(app.params_of("korvane_api"), [{"operation": "get_hidden_accounts"}])
        self.assertEqual(value["hidden_accounts"], [self.home.path(".claude-b")])
        self.assertTrue(value["claude"][0]["hidden"])
        self.assertEqual(value["recommend"],
                         ["클라우드 세션: 그 계정을 숨겨 두어(앱 설정 «계정») cloud-worker 로 보내지 않는다"])

        for failing in ({"error": "로그인이 필요합니다"}, {"result": None}, {"result": {"dirs": "x"}}):
            with self.subTest(failing=failing):
                app.handlers["korvane_api"] = lambda p, reply=failing: reply
                value = self.fresh(report)
                self.assertEqual(value["hidden_accounts"], [])
                self.assertFalse(value["claude"][0]["hidden"])
                self.assertEqual(value["recommend"][0], "B 작업자: 주간 90% 남음 → b-worker b_start")

    def test_without_the_app_nothing_is_hidden(self):
        value = self.fresh(usage(claude=[{"label": "b", "config_dir": self.home.path(".claude-b"), "windows": []}]))
        self.assertEqual(value["hidden_accounts"], [])
        self.assertFalse(value["claude"][0]["hidden"])


class ValueTest(QuotaCase):
    def test_rows_and_fields_of_the_value(self):
        report = usage(
            claude=[
                {"label": "zeb", "source": "oauth", "config_dirs": [self.home.path(".claude") + "/"],
                 "windows": [window("5h", 12.5, 0.1), window("7d", 40, 4), {"percent": 1}], "email": "a@example.com"},
                {"label": "company", "source": "setup-token", "config_dir": "/elsewhere/x", "windows": []},
                {"label": "work", "config_dir": self.home.path(".claude-company-worker"), "windows": []},
                {"label": "b", "source": "oauth", "config_dir": self.home.path(".claude-b"),
                 "windows": [window("account", 1)],
                 "cloud_credit": {"limit_usd": 20, "used_usd": 5, "remaining_usd": 15, "percent": 25,
                                  "resets_at": None, "token": "secret"}},
                "not an account",
            ],
            codex=[window("5h", 1), window("weekly", 30, 6)],
            agy=[{"label": "Gemini", "windows": [window("5h", 2), window("7d", 20)]}],
            api_credit={"org": "o", "total_usd": 10, "spent_usd": 9, "remaining_usd": 1, "renews_at": None,
                        "pending": 0, "estimate": 2, "key": "sk-should-not-leak",
                        "accounts": [{"org": "Acme", "mcp": "api-worker", "received": True, "enabled": True,
                                      "total_usd": 5, "spent_usd": 1, "remaining_usd": 4, "renews_at": None,
                                      "key": "x"}, "junk"]},
        )
        value = self.fresh(report)
        self.assertEqual(value["claude"], [
            {"account": "zeb", "role": "session", "source": "oauth",
             "5h": {"used": 12.5, "resets_at": iso_in(0.1)}, "7d": {"used": 40, "resets_at": iso_in(4)},
             "hidden": False},
            {"account": "company", "role": "company-worker", "source": "setup-token", "hidden": False},
            {"account": "work", "role": "company-worker", "source": None, "hidden": False},
            {"account": "b", "role": "b-worker", "source": "oauth", "hidden": False,
             "cloud_credit": {"limit_usd": 20, "used_usd": 5, "remaining_usd": 15, "percent": 25, "resets_at": None},
             "config_dir": self.home.path(".claude-b")},
        ])
        self.assertEqual(value["codex"], {"note": "plus", "5h": {"used": 1, "resets_at": None},
                                          "weekly": {"used": 30, "resets_at": iso_in(6)}})
        self.assertEqual(value["agy"], [{"group": "Gemini", "5h": {"used": 2, "resets_at": None},
                                         "7d": {"used": 20, "resets_at": None}}])
        self.assertEqual(value["api_credit"], {
            "org": "o", "total_usd": 10, "spent_usd": 9, "remaining_usd": 1, "renews_at": None, "pending": 0,
            "estimate": 2,
            "accounts": [{"org": "Acme", "mcp": "api-worker", "received": True, "enabled": True, "total_usd": 5,
                          "spent_usd": 1, "remaining_usd": 4, "renews_at": None}]})
        self.assertIsInstance(value["how_to_read"], dict)
        self.assertTrue(value["how_to_read"])
        self.assertNotIn("sk-should-not-leak", json.dumps(value))
        self.assertIsNone(self.fresh(usage(api_credit="none"))["api_credit"])

    def test_delegations_since_local_midnight(self):
        midnight = time.mktime((2027, 3, 10, 0, 0, 0, 0, 0, -1))
        db = self.mcp.job_store.open_store()
        try:
            for n, (provider, created) in enumerate([("codex", NOW - 60), ("codex", midnight), ("agy", NOW - 3600),
                                                     ("codex", midnight - 1), ("agy", midnight - 86400)]):
                db.execute("INSERT INTO jobs (id, cwd, source, state, spec, created, provider) VALUES (?,?,?,?,?,?,?)",
                           ("%032x" % n, "/p", "s", "done", "{}", created, provider))
        finally:
            db.close()
        self.worker_folder("company-worker")
        self.worker_folder("api-worker")
        jobs = self.home.path(".zeb-korvane", "company-worker", "jobs")
        for name, mtime in [("a.json", NOW - 10), ("b.json", midnight + 1), ("old.json", midnight - 5)]:
            with open(os.path.join(jobs, name), "w") as f:
                f.write("{}")
            os.utime(os.path.join(jobs, name), (mtime, mtime))
        os.makedirs(os.path.join(jobs, "folder"))
        os.symlink(os.path.join(jobs, "a.json"), os.path.join(jobs, "link.json"))
        self.assertEqual(self.fresh(usage())["delegated_today"],
                         {"codex": 2, "agy": 1, "company-worker": 2, "b-worker": 0, "api-worker": 0, "cloud-worker": 0})

    def test_a_broken_job_store_adds_nothing(self):
        os.makedirs(self.mcp.basics.worker_dir())
        with open(self.mcp.job_store.store_path(), "wb") as f:
            f.write(b"this is not a database" * 100)
        self.assertEqual(self.fresh(usage())["delegated_today"]["codex"], 0)
        # No job store is made just to count it.
        os.unlink(self.mcp.job_store.store_path())
        self.fresh(usage())
        self.assertFalse(os.path.exists(self.mcp.job_store.store_path()))


class ServerTest(QuotaCase):
    def test_quota_status_is_a_tool_of_the_server(self):
        self.report(usage(codex=[window("weekly", 89)]))
        server = McpProcess(self.home.dir)
        self.addCleanup(server.close)
        answers = [server.request(n, "tools/call", {"name": "quota_status", "arguments": {}})["result"]
                   for n in (1, 2)]
        for answer in answers:
            self.assertFalse(answer["isError"], answer)
        first, second = (json.loads(a["content"][0]["text"]) for a in answers)
        self.assertEqual(first["recommend"], ["Codex: 주간 11% 남음 → delegate_to_codex"])
        self.assertIn("cached_seconds", second)
        self.assertEqual(len(self.run_lines()), 1)



class RealDaemonTest(QuotaCase):
    """The built daemon itself, reading what Claude Code and Codex keep on
    disk; the scripted stand-in above stays for the exact numbers and the
    faults (a hang, a failure, output that is not JSON)."""

    def setUp(self):
        super().setUp()
        build = os.environ.get("ZK_BINARY_DIR")
        real = os.path.join(build or "", "lib", "zeb-korvane", "daemon-dist", "korvane-daemon", "korvane-daemon")
        if not build or not os.access(real, os.X_OK):
            self.skipTest("korvane-daemon not built: set ZK_BINARY_DIR to a build folder")
        self.locate(real)
        claude = self.home.path(".claude", ".credentials.json")
        os.makedirs(os.path.dirname(claude))
        with open(claude, "w") as f:
            json.dump({"claudeAiOauth": {"accessToken": "a", "refreshToken": "r"}}, f)
        os.chmod(claude, 0o600)
        with open(self.home.path(".claude.json"), "w") as f:
            json.dump({"oauthAccount": {"emailAddress": "me@example.com"}}, f)
        self.rollout = self.home.path(".codex", "sessions", "2027", "03", "10",
                                      "rollout-2027-03-10T11-00-00-0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl")
        os.makedirs(os.path.dirname(self.rollout))

    def limits(self, weekly_used, at):
        """A Codex token-count record with its two rate-limit windows, as of `at`."""
        record = {"timestamp": datetime.fromtimestamp(at, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z"),
                  "type": "event_msg",
                  "payload": {"type": "token_count", "rate_limits": {
                      "primary": {"used_percent": 12.5, "window_minutes": 300, "resets_in_seconds": 3600},
                      "secondary": {"used_percent": weekly_used, "window_minutes": 10080,
                                    "resets_at": int(NOW + 4 * 86400)}}}}
        with open(self.rollout, "a") as f:
            f.write(json.dumps(record) + "\n")

    def test_codex_windows_from_the_newest_rate_limit_record_and_claude_without_a_record(self):
        self.limits(89, NOW - 600)
        value, error = self.quota(refresh=True)
        self.assertIsNone(error)
        self.assertEqual(value["codex"]["5h"], {"used": 12.5, "resets_at": iso_in(-600 / 86400 + 3600 / 86400)})
        self.assertEqual(value["codex"]["weekly"], {"used": 89, "resets_at": iso_in(4)})
        # Claude Code keeps no usage record on disk: the account is listed without windows.
        self.assertEqual(value["claude"], [{"account": "me@example.com", "role": "session", "source": "none",
                                            "hidden": False}])
        self.assertEqual(value["recommend"], ["Codex: 주간 11% 남음, 4.0일 뒤 초기화(남은 몫 소멸) → delegate_to_codex"])

        # A later record of the same session is what counts.
        self.limits(90, NOW - 60)
        self.assertEqual(self.quota(refresh=True)[0]["recommend"], [])

    def test_without_any_codex_session_codex_has_no_windows(self):
        value, error = self.quota(refresh=True)
        self.assertIsNone(error)
        self.assertNotIn("weekly", value["codex"])
        self.assertNotIn("5h", value["codex"])
        self.assertEqual(value["recommend"], [])


if __name__ == "__main__":
    unittest.main()
