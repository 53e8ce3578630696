"""Pages of a Codex conversation from its rollout file, as read_tab adds them,
and the masking of credentials in every text the script returns."""
import json
import os
import unittest

import support
from support import TempHome

mcp = support.load_script()

SID = "0199a3b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b"
OTHER = "0199a3b4-0000-7e8f-9a0b-1c2d3e4f5a6b"


def meta(sid=SID):
    return {"timestamp": "2026-12-12T10:00:00Z", "type": "session_meta", "payload": {"id": sid, "cwd": "/w"}}


def message(role, text, n, block="input_text"):
    return {"timestamp": "2026-12-12T10:%02d:00Z" % (n % 60), "type": "response_item",
            "payload": {"type": "message", "role": role, "id": "m%d" % n,
                        "content": [{"type": block, "text": text}]}}


def turn_complete(text, turn="t1"):
    return {"type": "event_msg", "payload": {"type": "task_complete", "turn_id": turn,
                                             "completed_at": 1765533600, "last_agent_message": text}}


class Rollout:
    def __init__(self, folder, records, sid=SID, tail=b""):
        os.makedirs(folder, exist_ok=True)
        self.path = os.path.join(folder, "rollout-2026-12-12T10-00-00-%s.jsonl" % sid)
        with open(self.path, "wb") as f:
            for r in records:
                f.write(json.dumps(r, ensure_ascii=False).encode("utf-8") + b"\n")
            f.write(tail)


def all_pages(path, sid=SID):
    pages, before = [], None
    while True:
        page = mcp.codex_pages.codex_conversation(path, sid, before)
        pages.append(page)
        if not page["hasMore"]:
            return pages
        before = page["before"]


class ConversationPageTest(unittest.TestCase):
    def setUp(self):
        self.home = TempHome().__enter__()
        self.folder = self.home.path(".codex", "sessions", "2026", "12", "12")

    def tearDown(self):
        self.home.__exit__(None, None, None)

    def test_pages_of_twenty_messages_walk_back_to_the_start(self):
        records = [meta()] + [message("user" if i % 2 else "assistant", "msg %d" % i, i) for i in range(45)]
        r = Rollout(self.folder, records, tail=b'{"type":"response_item","payl')  # still being written
        pages = all_pages(r.path)
        self.assertEqual([len(p["messages"]) for p in pages], [20, 20, 5])
        texts = [m["text"] for p in reversed(pages) for m in p["messages"]]
        self.assertEqual(texts, ["msg %d" % i for i in range(45)], "oldest first, nothing lost or repeated")
        self.assertEqual(pages[-1]["before"], None)
        first = pages[0]["messages"][0]
        self.assertEqual(first, {"id": "m25", "role": "assistant" if 25 % 2 == 0 else "user", "channel": None,
                                 "text": "msg 25", "timestamp": "2026-12-12T10:25:00Z", "truncated": False})
        self.assertTrue(pages[0]["before"].startswith(SID + ":"))

    def test_pages_hold_at_most_32000_characters(self):
        records = [meta()] + [message("assistant", "가" * 9_000, i, "output_text") for i in range(7)]
        pages = all_pages(Rollout(self.folder, records).path)
        self.assertEqual([len(p["messages"]) for p in pages], [3, 3, 1])
        for p in pages:
            self.assertLessEqual(sum(len(m["text"]) for m in p["messages"]), 32_000)

    def test_one_long_message_is_a_page_of_its_own_cut_and_marked(self):
        records = [meta(), message("user", "short", 0), message("assistant", "x" * 40_000, 1)]
        page = mcp.codex_pages.codex_conversation(Rollout(self.folder, records).path, SID)
        self.assertEqual(len(page["messages"]), 1)
        self.assertEqual(len(page["messages"][0]["text"]), 32_000)
        self.assertTrue(page["messages"][0]["truncated"])
        self.assertTrue(page["truncated"])
        self.assertTrue(page["hasMore"])

    def test_what_is_not_a_conversation_message_is_skipped(self):
        records = [
            meta(),
            message("user", "# AGENTS.md instructions for /w", 1),
            message("user", "  <environment_context>cwd</environment_context>", 2),
            message("user", "<permissions instructions>x", 3),
            message("developer", "system text", 4),
            message("user", "", 5),
            {"type": "response_item", "payload": {"type": "function_call", "name": "shell"}},
            {"type": "response_item", "payload": {"type": "message", "role": "user", "content": "plain"}},
            {"type": "response_item", "payload": {"type": "message", "role": "assistant", "content": [
                {"type": "output_text", "text": "a"}, {"type": "image", "url": "u"}, {"type": "text", "text": "b"}]}},
        ]
        r = Rollout(self.folder, records)
        with open(r.path, "ab") as f:
            f.write(b"not json\n")
        page = mcp.codex_pages.codex_conversation(r.path, SID)
        self.assertEqual([(m["role"], m["text"]) for m in page["messages"]], [("assistant", "a\nb")])
        self.assertFalse(page["hasMore"])
        self.assertEqual(page["messages"][0]["id"].split(":")[0], SID, "without a payload id: session and offset")

    def test_cursors_of_another_session_or_beyond_the_file_are_refused(self):
        r = Rollout(self.folder, [meta(), message("user", "hi", 1)])
        size = os.path.getsize(r.path)
        for before in (OTHER + ":10", SID + ":%d" % (size + 1), SID + ":-1", SID, "junk", 12):
            with self.subTest(before=before):
                with self.assertRaises(ValueError) as e:
                    mcp.codex_pages.codex_conversation(r.path, SID, before)
                self.assertTrue(str(e.exception).endswith(
                    "대화 커서의 세션 또는 위치가 바뀌었습니다. before 없이 다시 읽으세요"))
        self.assertEqual(mcp.codex_pages.codex_conversation(r.path, SID, SID + ":0")["messages"], [])

    def test_a_file_of_another_session_yields_no_page(self):
        r = Rollout(self.folder, [meta(OTHER), message("user", "hi", 1)], sid=SID)
        self.assertIsNone(mcp.codex_pages.codex_conversation(r.path, SID))
        self.assertIsNone(mcp.codex_pages.completed_codex_turn(r.path, SID))

    def test_the_latest_completed_turn(self):
        r = Rollout(self.folder, [meta(), turn_complete("old", "t0"), message("user", "q", 1),
                                  turn_complete("key sk-proj-abcdefghijklmnop " + "y" * 33_000, "t1")])
        turn = mcp.codex_pages.completed_codex_turn(r.path, SID)
        self.assertEqual((turn["turnId"], turn["completedAt"], turn["truncated"]), ("t1", 1765533600, True))
        self.assertEqual(len(turn["text"]), 32_000)
        self.assertTrue(turn["text"].startswith("key [credential redacted] y"))
        none = Rollout(self.home.path("other"), [meta(), message("user", "q", 1)])
        self.assertIsNone(mcp.codex_pages.completed_codex_turn(none.path, SID))


class ReadTabEnrichmentTest(unittest.TestCase):
    def setUp(self):
        self.home = TempHome().__enter__()

    def tearDown(self):
        self.home.__exit__(None, None, None)

    def test_codex_tabs_get_their_conversation(self):
        Rollout(self.home.path(".codex", "archived_sessions"), [meta(), message("user", "보관됨", 1),
                                                                turn_complete("끝", "t9")])
        got = mcp.codex_pages.enrich_read_tab({"agent": "codex", "sessionId": SID, "screen": "..."})
        self.assertEqual(got["screen"], "...")
        self.assertEqual([m["text"] for m in got["conversation"]["messages"]], ["보관됨"])
        self.assertEqual(got["latestCompletedTurn"]["text"], "끝")
        self.assertTrue(got["conversationHint"].startswith("conversation.messages는 오래된 순서입니다."))

    def test_codex_home_is_searched_first(self):
        os.environ["CODEX_HOME"] = self.home.path("ch")
        Rollout(self.home.path("ch", "sessions", "2026", "01", "02"), [meta(), message("user", "from CODEX_HOME", 1)])
        Rollout(self.home.path(".codex", "sessions", "2026", "01", "02"), [meta(), message("user", "from ~", 1)])
        got = mcp.codex_pages.enrich_read_tab({"agent": "codex", "sessionId": SID})
        self.assertEqual(got["conversation"]["messages"][0]["text"], "from CODEX_HOME")

    def test_tabs_without_a_usable_session(self):
        cases = [
            ({"agent": "claude", "sessionId": SID}, None),
            ("not a record", None),
            ({"agent": "codex", "sessionId": None}, "Codex 세션 ID를 확인하지 못했습니다"),
            ({"agent": "codex", "sessionId": SID.upper() + "0"}, "Codex 세션 ID를 확인하지 못했습니다"),
            ({"agent": "codex", "sessionId": SID}, "정확한 Codex 세션의 대화 기록을 찾거나 읽지 못했습니다"),
        ]
        for result, unavailable in cases:
            with self.subTest(result=result):
                got = mcp.codex_pages.enrich_read_tab(json.loads(json.dumps(result)))
                if unavailable is None:
                    self.assertEqual(got, result)
                else:
                    self.assertEqual(got["conversationUnavailable"], unavailable)
                    self.assertNotIn("conversation", got)


class SafeTextTest(unittest.TestCase):
    def test_credential_forms_are_masked(self):
        jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl_-x"
        cases = [
            ("key sk-ant-api03-AbC_d-123456789 here", "key [credential redacted] here"),
            ("sk-proj-abcdefghijklmnopqrst", "[credential redacted]"),
            ("token=ghp_" + "a1" * 18, "token=[credential redacted]"),
            ("github_pat_11ABCDEFG0123456789_abcdefXYZ", "[credential redacted]"),
            ("Bearer " + jwt + ".", "Bearer [credential redacted]."),
            ("two: sk-aaaaaaaaaaaa gho_" + "b" * 30, "two: [credential redacted] [credential redacted]"),
            ("ask-questions and sk-short and task-1234567890", "ask-questions and sk-short and task-1234567890"),
            ("eyJ only.two", "eyJ only.two"),
            (None, ""),
            (404, "404"),
        ]
        for text, masked in cases:
            with self.subTest(text=text):
                self.assertEqual(mcp.basics.safe_text(text), masked)

    def test_worker_environment_keeps_only_plain_variables(self):
        saved = dict(os.environ)
        try:
            os.environ.update(PATH="/bin", LANG="ko_KR.UTF-8", OPENAI_API_KEY="sk-x", CLAUDE_CONFIG_DIR="/c")
            os.environ.pop("LC_ALL", None)
            env = mcp.basics.worker_env()
            self.assertEqual(env["HOME"], self.home_dir())
            self.assertEqual(env["PATH"], "/bin")
            self.assertEqual(env["LANG"], "ko_KR.UTF-8")
            self.assertTrue(set(env) <= {"HOME", "PATH", "USER", "LOGNAME", "TMPDIR", "LANG", "LC_ALL"}, env)
        finally:
            os.environ.clear()
            os.environ.update(saved)

    def home_dir(self):
        return os.path.expanduser("~")


if __name__ == "__main__":
    unittest.main()
