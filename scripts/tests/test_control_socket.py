"""The control socket of the application (zebk-ipc), with the test as the
page that takes and answers the requests."""
import json
import os
import stat
import unittest

import support
from support import Harness, Replying, TempHome, talk

LIMIT = 262_144
TIMED_OUT = "앱이 제때 답하지 않았다(창이 로딩 중일 수 있다)"


def line(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode("utf-8") + b"\n"


def reply_of(data):
    return json.loads(data) if data else None


class StartTest(unittest.TestCase):
    def test_start_writes_the_private_script_its_link_and_a_private_socket(self):
        with TempHome() as home:
            h = Harness(home.dir)
            try:
                script = home.path(".zeb-korvane", "mcp", "zeb_korvane_mcp.py")
                self.assertEqual(stat.S_IMODE(os.stat(script).st_mode), 0o700)
                self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(script)).st_mode), 0o700)
                with open(script, "rb") as f, open(support.SCRIPT, "rb") as g:
                    self.assertEqual(f.read(), g.read(), "the built-in script is written whole")
                link = home.path(".local", "bin", "da-vuruz")
                self.assertEqual(os.readlink(link), script)
                self.assertTrue(stat.S_ISSOCK(os.stat(h.socket).st_mode))
                self.assertEqual(stat.S_IMODE(os.stat(h.socket).st_mode), 0o600)
                self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(h.socket)).st_mode), 0o700)
            finally:
                h.close()

    def test_a_file_already_at_the_link_place_is_left_alone(self):
        with TempHome() as home:
            os.makedirs(home.path(".local", "bin"))
            mine = home.path(".local", "bin", "da-vuruz")
            with open(mine, "w") as f:
                f.write("#!/bin/sh\necho mine\n")
            h = Harness(home.dir)
            h.close()
            self.assertFalse(os.path.islink(mine))
            with open(mine) as f:
                self.assertEqual(f.read(), "#!/bin/sh\necho mine\n")


class SocketTableTest(unittest.TestCase):
    """One harness for the table; the page answers what it takes."""

    @classmethod
    def setUpClass(cls):
        cls.home = TempHome().__enter__()
        cls.h = Harness(cls.home.dir, ZK_TEST_CONTROL_READ_MS="1500", ZK_TEST_CONTROL_REPLY_MS="60000")

    @classmethod
    def tearDownClass(cls):
        cls.h.close()
        cls.home.__exit__(None, None, None)

    def answer_next(self, response):
        """Takes one request and answers it with `response`."""
        (req,) = self.h.take(1)
        self.assertIsNone(self.h.call("control_respond", {"id": req["id"], "response": response}))
        return req

    def test_requests_refused_by_the_socket_itself(self):
        cases = [
            (b'{"id":"' + b"i" * 65 + b'","method":"list_tabs"}\n', "id 없음"),
            (b'[{"id":"1","method":"list_tabs"}]\n', "id 없음"),
            (b'{"id":1,"method":"list_tabs"}\n', "id 없음"),
            (b'{"id":"1"}\n', "method 없음"),
            (b'{"id":"1","method":"LIST_TABS"}\n', "허용되지 않은 메서드: LIST_TABS"),
        ]
        for data, error in cases:
            with self.subTest(data=data[:40]):
                self.assertEqual(reply_of(talk(self.h.socket, data)), {"error": error})
        bad = reply_of(talk(self.h.socket, b"{nope\n"))
        self.assertTrue(bad["error"].startswith("bad json: "), bad)

    def test_lines_without_a_reply(self):
        cases = [
            ("one byte over the limit", b"[" + b" " * (LIMIT - 2) + b"]\n"),
            ("the limit without a line feed", b"[" + b" " * (LIMIT - 1)),
            ("not UTF-8", b'{"id":"\xff"}\n'),
            ("nothing", b""),
        ]
        for what, data in cases:
            with self.subTest(what):
                self.assertEqual(talk(self.h.socket, data), b"", what)

    def test_a_line_of_exactly_the_limit_is_answered(self):
        head = b'{"id":"big","method":"send_to_tab","params":{"text":"'
        tail = b'"}}\n'
        data = head + b"x" * (LIMIT - len(head) - len(tail)) + tail
        self.assertEqual(len(data), LIMIT)
        client = Replying(self.h.socket, data)
        req = self.answer_next({"result": "ok"})
        self.assertEqual(len(req["params"]["text"]), LIMIT - len(head) - len(tail))
        self.assertEqual(reply_of(client.result()), {"result": "ok"})

    def test_a_silent_client_is_dropped_without_a_reply(self):
        s = support.connect(self.h.socket)
        self.assertEqual(support.read_all(s), b"")

    def test_ids_params_and_answers_pass_unchanged(self):
        cases = [
            ({"id": "", "method": "list_tabs"}, {"id": "", "method": "list_tabs", "params": {}}),
            ({"id": "i" * 64, "method": "korvane_api", "params": None},
             {"id": "i" * 64, "method": "korvane_api", "params": None}),
            ({"id": "ㄱ", "method": "read_tab", "params": {"tab": "탭", "n": [1, 2.5, True]}},
             {"id": "ㄱ", "method": "read_tab", "params": {"tab": "탭", "n": [1, 2.5, True]}}),
        ]
        for request, queued in cases:
            with self.subTest(request=request["id"][:8]):
                client = Replying(self.h.socket, line(request))
                response = {"result": {"echo": queued["params"]}}
                self.assertEqual(self.answer_next(response), queued)
                self.assertEqual(reply_of(client.result()), response)

    def test_a_pending_id_is_refused_until_it_is_answered(self):
        first = Replying(self.h.socket, line({"id": "dup", "method": "list_tabs"}))
        (req,) = self.h.take(1)
        self.assertEqual(reply_of(talk(self.h.socket, line({"id": "dup", "method": "focus_tab"}))),
                         {"error": "중복 id"})
        self.h.call("control_respond", {"id": req["id"], "response": {"result": 1}})
        self.assertEqual(reply_of(first.result()), {"result": 1})
        again = Replying(self.h.socket, line({"id": "dup", "method": "focus_tab"}))
        self.assertEqual(self.answer_next({"result": 2})["method"], "focus_tab")
        self.assertEqual(reply_of(again.result()), {"result": 2})

    def test_an_unknown_id_is_accepted_and_changes_nothing(self):
        self.assertIsNone(self.h.call("control_respond", {"id": "nobody", "response": {"result": 1}}))
        self.assertEqual(self.h.call("control_take"), [])


class NoPageTest(unittest.TestCase):
    def test_without_a_page_the_request_times_out_and_leaves_the_queue(self):
        with TempHome() as home:
            h = Harness(home.dir, ZK_TEST_CONTROL_REPLY_MS="300")
            try:
                got = reply_of(talk(h.socket, line({"id": "x", "method": "list_tabs"})))
                self.assertEqual(got, {"error": TIMED_OUT})
                h.wait_pings(1)
                self.assertEqual(h.call("control_take"), [])
            finally:
                h.close()


if __name__ == "__main__":
    unittest.main()
