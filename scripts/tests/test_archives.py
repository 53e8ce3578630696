"""Session archives of the MCP script: archive_tab, restore_archive,
pruning and dedupe_archives, over fixture native stores in a temporary HOME
with a control socket that answers read_tab."""
import hashlib
import json
import os
import shutil
import sqlite3
import stat
import tempfile
import time
import unittest
import uuid

from support import McpProcess, TempHome, load_script
from test_workers_kit import Responder

DAY = 24 * 3600


def line(**fields):
    return (json.dumps(fields, ensure_ascii=False) + "\n").encode("utf-8")


def sha(data):
    return hashlib.sha256(data).hexdigest()


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def copying_clone(src_fd, dst_fd):
    """Stands in for a copy-on-write clone on file systems without one."""
    offset = 0
    while True:
        piece = os.pread(src_fd, 1 << 20, offset)
        if not piece:
            return True
        os.pwrite(dst_fd, piece, offset)
        offset += len(piece)


def make_agy_db(path, session_id, rows=50, wal=False):
    """An Antigravity-like conversation database; with wal the returned
    connection keeps committed pages in the -wal file."""
    db = sqlite3.connect(path, isolation_level=None)
    if wal:
        db.execute("PRAGMA journal_mode=WAL")
        db.execute("PRAGMA wal_autocheckpoint=0")
    db.execute("BEGIN")
    db.execute("CREATE TABLE trajectory_meta (cascade_id TEXT, title TEXT)")
    db.execute("CREATE TABLE steps (n INTEGER, body TEXT)")
    db.execute("INSERT INTO trajectory_meta VALUES (?, ?)", (session_id, "대화"))
    db.executemany("INSERT INTO steps VALUES (?, ?)", ((i, "단계 %d " % i * 40) for i in range(rows)))
    db.execute("COMMIT")
    if wal:
        return db
    db.close()
    return None


class ArchiveCase(unittest.TestCase):
    """Own HOME, the script as a module and a control socket with one tab."""

    home_class = TempHome

    def setUp(self):
        self.home = self.home_class().__enter__()
        self.addCleanup(self.home.__exit__, None, None, None)
        self.mcp = load_script()
        self.project = self.home.path("work", "my.proj")
        os.makedirs(self.project)
        os.makedirs(self.home.path(".zeb-korvane"), mode=0o700)
        self.app = Responder(self.home.path(".zeb-korvane", "control.sock"))
        self.addCleanup(self.app.close)
        self.sid = str(uuid.uuid4())

    def set_tab(self, agent="claude", session_id=None, cwd=None, tab="t1"):
        self.app.tabs[tab] = {"id": tab, "agent": agent, "status": "idle",
                              "sessionId": self.sid if session_id is None else session_id,
                              "cwd": self.project if cwd is None else cwd}

    def write(self, path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def claude_folder(self, cwd=None):
        name = "".join(c if c.isascii() and c.isalnum() else "-" for c in (cwd or self.project))
        return self.home.path(".claude", "projects", name)

    def claude_record(self, data, folder=None):
        return self.write(os.path.join(folder or self.claude_folder(), self.sid + ".jsonl"), data)

    def lines(self, n=3):
        return b"".join(line(sessionId=self.sid, type="user", n=i, text="안녕 %d" % i) for i in range(n))

    def archive(self, tab="t1"):
        return self.mcp.tool_calls.call_tool("archive_tab", {"tab": tab})

    def archived(self, answer):
        folder = answer["path"]
        with open(os.path.join(folder, "manifest.json"), "rb") as f:
            raw = f.read()
        return folder, json.loads(raw), raw

    def restore(self, archive_id, **arguments):
        return self.mcp.tool_calls.call_tool("restore_archive", dict(arguments, archiveId=archive_id))

    def archive_root(self):
        return self.home.path(".zeb-korvane", "session-archives")

    def root_entries(self):
        try:
            return sorted(os.listdir(self.archive_root()))
        except FileNotFoundError:
            return []

    def ok(self, pair):
        result, error = pair
        self.assertIsNone(error)
        return result


class ArchiveTabTest(ArchiveCase):

    def test_unterminated_last_line_is_left_out(self):
        complete = self.lines(3)
        self.claude_record(complete + b'{"sessionId": "' + self.sid.encode() + b'", "partial')
        self.set_tab()
        answer = self.ok(self.archive())
        folder, manifest, raw = self.archived(answer)
        self.assertEqual(answer, {"archiveId": manifest["archiveId"], "sessionId": self.sid, "provider": "claude",
                                  "cwd": self.project, "files": 1, "snapshotType": "verified-prefix",
                                  "sealed": False, "path": folder})
        self.assertEqual(os.path.basename(folder), manifest["archiveId"])
        self.assertRegex(manifest["archiveId"], r"^[0-9a-f]{32}$")
        entry = manifest["files"][0]
        self.assertEqual(entry, {"file": "0.native",
                                 "relativePath": os.path.basename(self.claude_folder()) + "/" + self.sid + ".jsonl",
                                 "bytes": len(complete), "sha256": sha(complete)})
        with open(os.path.join(folder, "0.native"), "rb") as f:
            self.assertEqual(f.read(), complete)
        for key, want in (("schemaVersion", 1), ("provider", "claude"), ("state", "READY"),
                          ("snapshotType", "verified-prefix"), ("sealed", False), ("workspaceRestored", False),
                          ("sidecarsSkipped", 0), ("cwd", self.project)):
            self.assertEqual(manifest[key], want, key)
        self.assertLessEqual(abs(manifest["createdAt"] - time.time()), 120)
        self.assertEqual(raw, json.dumps(manifest, indent=2, ensure_ascii=False).encode("utf-8"))
        self.assertIn("첨부 파일".encode("utf-8"), raw)
        self.assertEqual([mode(self.archive_root()), mode(folder), mode(os.path.join(folder, "manifest.json")),
                          mode(os.path.join(folder, "0.native"))], [0o700, 0o700, 0o600, 0o600])
        self.assertEqual(self.root_entries(), [manifest["archiveId"]])

    def test_invalid_json_in_the_complete_part_is_refused(self):
        cases = (
            ("bad middle line", self.lines(2) + b"{not json\n" + self.lines(1), self.mcp.archives.NOT_JSON_LINE),
            ("bad unfinished tail", self.lines(2) + b"{not json", None),
            ("blank lines", self.lines(1) + b"\n  \n" + self.lines(1), None),
            ("invalid utf-8", self.lines(1) + b'{"x": "\xff"}\n', self.mcp.archives.NOT_JSON_LINE),
        )
        for name, data, error in cases:
            with self.subTest(name):
                for entry in self.root_entries():
                    shutil.rmtree(os.path.join(self.archive_root(), entry))
                self.claude_record(data)
                self.set_tab()
                result, got = self.archive()
                self.assertEqual(got, error)
                if error:
                    self.assertEqual(self.root_entries(), [])
                else:
                    self.assertEqual(self.root_entries(), [result["archiveId"]])

    def test_second_archive_of_a_session_removes_the_first(self):
        self.claude_record(self.lines(2))
        self.set_tab()
        first = self.ok(self.archive())
        with open(os.path.join(self.claude_folder(), self.sid + ".jsonl"), "ab") as f:
            f.write(self.lines(1))
        second = self.ok(self.archive())
        self.assertNotEqual(first["archiveId"], second["archiveId"])
        self.assertEqual(self.root_entries(), [second["archiveId"]])

    def test_refusals_before_anything_is_written(self):
        self.claude_record(self.lines(2))
        mcp = self.mcp
        cases = (
            ("unknown tab", {"tab": "nope"}, None, "탭을 찾을 수 없습니다"),
            ("no uuid", {"tab": "t1"}, dict(session_id="not-a-uuid"), mcp.archives.NEED_UUID),
            ("no session", {"tab": "t1"}, dict(session_id=""), mcp.archives.NEED_UUID),
            ("plain shell", {"tab": "t1"}, dict(agent="bash"), mcp.archives.NOT_NATIVE),
            ("no record", {"tab": "t1"}, dict(session_id=str(uuid.uuid4())), mcp.archives.NOT_ONE_RECORD),
        )
        for name, arguments, tab, error in cases:
            with self.subTest(name):
                self.app.tabs.clear()
                if tab is not None:
                    self.set_tab(**tab)
                self.assertEqual(self.mcp.tool_calls.call_tool("archive_tab", arguments), (None, error))
                self.assertEqual([e for e in self.root_entries() if not e.startswith(".")], [])

    def test_a_linked_archive_folder_is_refused(self):
        self.set_tab()
        self.claude_record(self.lines(2))
        elsewhere = self.home.path("elsewhere")
        os.makedirs(elsewhere, mode=0o755)
        os.symlink(elsewhere, self.archive_root())
        self.assertEqual(self.archive(), (None, self.mcp.basics.ARCHIVE_LINKED))
        self.assertEqual(self.restore("0" * 32), (None, self.mcp.basics.ARCHIVE_LINKED))
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertEqual(os.stat(elsewhere).st_mode & 0o777, 0o755, "the link's target is not touched")

    def test_room_limits(self):
        self.claude_record(self.lines(2))
        self.set_tab()
        mcp = self.mcp
        for name, attr, value in (("little free space", "_free_bytes", lambda _p: mcp.archives.FREE_MARGIN),
                                  ("snapshot too large", "ARCHIVE_MAX", 10)):
            with self.subTest(name):
                saved = getattr(mcp.archives, attr)
                setattr(mcp.archives, attr, value)
                try:
                    self.assertEqual(self.archive(), (None, mcp.archives.NO_ROOM))
                finally:
                    setattr(mcp.archives, attr, saved)
                self.assertEqual(self.root_entries(), [])

    def test_claude_side_files(self):
        main = self.claude_record(self.lines(2))
        side = os.path.join(os.path.dirname(main), self.sid)
        sub = self.write(os.path.join(side, "subagents", "agent-1.jsonl"), self.lines(1) + b'{"half')
        txt = self.write(os.path.join(side, "tool-results", "out.txt"), b"plain output\n" * 100)
        os.symlink(txt, os.path.join(side, "tool-results", "link.txt"))
        os.symlink("/etc/passwd", os.path.join(side, "passwd"))
        self.set_tab()
        answer = self.ok(self.archive())
        folder, manifest, _ = self.archived(answer)
        project = os.path.basename(self.claude_folder())
        self.assertEqual(answer["files"], 3)
        self.assertEqual([(f["file"], f["relativePath"]) for f in manifest["files"]], [
            ("0.native", "%s/%s.jsonl" % (project, self.sid)),
            ("1.native", "%s/%s/subagents/agent-1.jsonl" % (project, self.sid)),
            ("2.native", "%s/%s/tool-results/out.txt" % (project, self.sid)),
        ])
        self.assertEqual(manifest["files"][1]["bytes"], len(self.lines(1)))
        with open(os.path.join(folder, "2.native"), "rb") as f:
            self.assertEqual(f.read(), b"plain output\n" * 100)
        self.assertEqual(mode(os.path.join(folder, "2.native")), 0o600)

        # Side files above their limit are left out and counted.
        self.mcp.archives.SIDECAR_MAX = 100
        folder, manifest, _ = self.archived(self.ok(self.archive()))
        self.assertEqual((len(manifest["files"]), manifest["sidecarsSkipped"]), (1, 2))
        self.assertTrue(os.path.exists(sub))

    def test_candidates_per_provider(self):
        sid = self.sid
        other = str(uuid.uuid4())
        codex = self.home.path(".codex", "sessions", "2026", "03", "04", "rollout-2026-03-04T10-00-00-%s.jsonl" % sid)
        gemini = self.home.path(".gemini", "tmp", "abc123", "chats", "session-2026-03-04-%s.json" % sid[:8])
        cases = (
            ("codex at depth", "codex", codex,
             line(type="session_meta", payload={"id": sid}) + line(type="response_item"),
             "2026/03/04/" + os.path.basename(codex)),
            ("gemini chat", "gemini", gemini,
             json.dumps({"sessionId": sid, "messages": [{"text": "하나"}]}, indent=2).encode(),
             "abc123/chats/" + os.path.basename(gemini)),
        )
        for name, provider, path, data, rel in cases:
            with self.subTest(name):
                self.write(path, data)
                self.set_tab(agent=provider)
                folder, manifest, _ = self.archived(self.ok(self.archive()))
                self.assertEqual(manifest["files"][0]["relativePath"], rel)
                self.assertEqual(manifest["files"][0]["sha256"], sha(data))
                # A second record that names the session is an ambiguity, not a guess.
                folder, name = os.path.split(path)
                twin = (os.path.join(folder, "x" + name) if provider == "gemini"
                        else os.path.join(os.path.dirname(folder), "05", name))
                self.write(twin, data)
                self.assertEqual(self.archive(), (None, self.mcp.archives.NOT_ONE_RECORD))
                # A record of another session under a matching name is not a candidate.
                self.write(twin, data.replace(sid.encode(), other.encode()))
                self.ok(self.archive())

    def test_claude_candidates_prefer_the_tab_folder(self):
        data = self.lines(2)
        here = self.claude_record(data)
        elsewhere = self.claude_record(data, self.claude_folder("/srv/other"))
        self.set_tab()
        _, manifest, _ = self.archived(self.ok(self.archive()))
        self.assertEqual(manifest["files"][0]["relativePath"], os.path.relpath(here, self.home.path(".claude", "projects")))
        self.set_tab(cwd="/nowhere")
        self.assertEqual(self.archive(), (None, self.mcp.archives.NOT_ONE_RECORD))
        # A link is never a candidate.
        os.unlink(elsewhere)
        os.symlink(here, elsewhere)
        self.ok(self.archive())
        os.unlink(here)
        self.assertEqual(self.archive(), (None, self.mcp.archives.NOT_ONE_RECORD))

    def test_clone_path_cuts_the_clone_to_its_verified_prefix(self):
        self.mcp.archives.clone_file = copying_clone
        complete = self.lines(4)
        main = self.claude_record(complete + b'{"sessionId": "x", "unfinished": "')
        side = os.path.join(os.path.dirname(main), self.sid)
        self.write(os.path.join(side, "notes.bin"), b"\x00\x01" * 1000)
        self.set_tab()
        folder, manifest, _ = self.archived(self.ok(self.archive()))
        with open(os.path.join(folder, "0.native"), "rb") as f:
            self.assertEqual(f.read(), complete)
        self.assertEqual((manifest["files"][0]["bytes"], manifest["files"][0]["sha256"]),
                         (len(complete), sha(complete)))
        self.assertEqual(manifest["files"][1]["sha256"], sha(b"\x00\x01" * 1000))
        self.assertEqual(mode(os.path.join(folder, "0.native")), 0o600)
        # The clone is what gets checked: a bad line in it refuses the archive.
        self.claude_record(complete + b"oops\n" + complete)
        self.assertEqual(self.archive(), (None, self.mcp.archives.NOT_JSON_LINE))
        self.assertEqual(self.root_entries(), [manifest["archiveId"]])

    def test_antigravity_database_through_the_backup_and_back(self):
        store = self.home.path(".gemini", "antigravity-cli", "conversations")
        os.makedirs(store)
        path = os.path.join(store, self.sid + ".db")
        writer = make_agy_db(path, self.sid, rows=200, wal=True)
        self.assertGreater(os.path.getsize(path + "-wal"), 0)
        self.set_tab(agent="agy")
        answer = self.ok(self.archive())
        folder, manifest, _ = self.archived(answer)
        archived = os.path.join(folder, "0.native")
        self.assertEqual(manifest["files"][0]["relativePath"], self.sid + ".db")
        self.assertEqual(sorted(os.listdir(folder)), ["0.native", "manifest.json"])
        copy = sqlite3.connect("file:%s?mode=ro" % archived, uri=True)
        self.assertEqual(copy.execute("PRAGMA journal_mode").fetchone()[0], "delete")
        self.assertEqual(copy.execute("SELECT count(*) FROM steps").fetchone()[0], 200)
        copy.close()

        # Onto the live database (other bytes, same content): nothing to write.
        self.assertEqual(self.ok(self.restore(answer["archiveId"], dryRun=False))["restored"], 0)
        self.mcp.archives.SQLITE_SECONDS = 0
        self.assertEqual(self.restore(answer["archiveId"]), (None, self.mcp.archives.COMPARE_LIMIT))
        self.mcp.archives.SQLITE_SECONDS = 25
        writer.close()
        for leftover in ("", "-wal", "-shm"):
            if os.path.exists(path + leftover):
                os.unlink(path + leftover)
        open(path + "-wal", "wb").close()
        self.assertEqual(self.restore(answer["archiveId"], dryRun=False), (None, self.mcp.archives.WRITER_LEFT_WAL))
        self.assertFalse(os.path.exists(path))
        os.unlink(path + "-wal")
        result = self.ok(self.restore(answer["archiveId"], dryRun=False))
        self.assertEqual((result["restored"], result["dryRun"], result["verified"]), (1, False, True))
        back = sqlite3.connect(path)
        self.assertEqual(back.execute("SELECT count(*) FROM steps").fetchone()[0], 200)
        back.execute("INSERT INTO steps VALUES (999, 'newer')")
        back.commit()
        back.close()
        self.assertEqual(self.restore(answer["archiveId"]), (None, self.mcp.archives.NEWER_RECORD))

    def test_antigravity_snapshot_refusals(self):
        store = self.home.path(".gemini", "antigravity-cli", "conversations")
        os.makedirs(store)
        path = os.path.join(store, self.sid + ".db")
        make_agy_db(path, self.sid, rows=2000)
        self.set_tab(agent="agy")
        mcp = self.mcp
        real_belongs = mcp.archives.belongs_to
        cases = (
            ("database too large", "SQLITE_MAX", 64 * 1024, mcp.archives.SQLITE_LIMIT),
            ("out of time", "SQLITE_SECONDS", 0, mcp.archives.SQLITE_LIMIT),
            ("another session in the copy", "belongs_to",
             lambda provider, p, sid: p == path and real_belongs(provider, p, sid), mcp.archives.SQLITE_IDENTITY),
        )
        for name, attr, value, error in cases:
            with self.subTest(name):
                saved = getattr(mcp.archives, attr)
                setattr(mcp.archives, attr, value)
                try:
                    self.assertEqual(self.archive(), (None, error))
                finally:
                    setattr(mcp.archives, attr, saved)
                self.assertEqual(self.root_entries(), [])


    def test_antigravity_pages_still_in_the_wal_count_toward_the_limit(self):
        store = self.home.path(".gemini", "antigravity-cli", "conversations")
        os.makedirs(store)
        path = os.path.join(store, self.sid + ".db")
        writer = make_agy_db(path, self.sid, rows=2000, wal=True)
        self.addCleanup(writer.close)
        pages = writer.execute("PRAGMA page_count").fetchone()[0] * writer.execute("PRAGMA page_size").fetchone()[0]
        self.assertLess(os.path.getsize(path), pages // 2)
        self.set_tab(agent="agy")
        self.mcp.archives.SQLITE_MAX = pages - 1
        self.assertEqual(self.archive(), (None, self.mcp.archives.SQLITE_LIMIT))
        self.assertEqual(self.root_entries(), [])
        self.mcp.archives.SQLITE_MAX = pages
        self.ok(self.archive())


class ThroughTheServerTest(ArchiveCase):

    def test_tools_over_mcp(self):
        data = self.lines(2)
        main = self.claude_record(data)
        self.set_tab()
        server = McpProcess(self.home.dir)
        self.addCleanup(server.close)
        server.request(1, "initialize", {})

        def call(msg_id, name, arguments):
            got = server.request(msg_id, "tools/call", {"name": name, "arguments": arguments})["result"]
            return got["isError"], got["content"][0]["text"]

        is_error, text = call(2, "archive_tab", {"tab": "t1"})
        self.assertFalse(is_error, text)
        answer = json.loads(text)
        self.assertEqual((answer["sessionId"], answer["files"]), (self.sid, 1))
        # Made by the server process itself (file-creation mask 0077).
        self.assertEqual(mode(os.path.join(answer["path"], "0.native")), 0o600)
        os.unlink(main)
        is_error, text = call(3, "restore_archive", {"archiveId": answer["archiveId"], "dryRun": False})
        self.assertFalse(is_error, text)
        self.assertEqual(json.loads(text)["restored"], 1)
        with open(main, "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertEqual(call(4, "restore_archive", {"archiveId": "x"}), (True, self.mcp.archives.BAD_ARCHIVE_ID))


REFLINK_DIR = os.environ.get("ZK_REFLINK_DIR")


class ReflinkHome(TempHome):
    """A HOME on a file system that clones (Btrfs, XFS with reflink)."""

    def __enter__(self):
        super().__enter__()
        os.rmdir(self.dir)
        self.dir = tempfile.mkdtemp(prefix="zk.", dir=REFLINK_DIR)
        os.environ["HOME"] = os.environ["TMPDIR"] = self.dir
        return self


@unittest.skipUnless(REFLINK_DIR, "set ZK_REFLINK_DIR to a folder on Btrfs or XFS with reflink")
class RealCloneTest(ArchiveCase):
    home_class = ReflinkHome

    def test_archive_and_dedupe_share_blocks(self):
        clones = []
        real = self.mcp.archives.clone_file

        def spy(src_fd, dst_fd):
            clones.append(real(src_fd, dst_fd))
            return clones[-1]

        self.mcp.archives.clone_file = spy
        data = b"".join(line(sessionId=self.sid, n=i, text="가" * 300) for i in range(3000))
        main = self.claude_record(data + b'{"half')
        side = self.write(os.path.join(os.path.dirname(main), self.sid, "tool-results", "r.txt"), b"r" * 70_000)
        self.set_tab()
        folder, manifest, _ = self.archived(self.ok(self.archive()))
        self.assertEqual(clones, [True, True])
        with open(os.path.join(folder, "0.native"), "rb") as f:
            self.assertEqual(f.read(), data)
        with open(os.path.join(folder, "1.native"), "rb") as f:
            self.assertEqual(f.read(), b"r" * 70_000)
        self.assertEqual([mode(os.path.join(folder, n)) for n in ("0.native", "1.native")], [0o600, 0o600])
        self.assertEqual(manifest["files"][0]["bytes"], len(data))
        os.unlink(side)
        with open(main, "ab") as f:
            f.write(b'"}\n' + self.lines(2))
        self.assertEqual(self.mcp.archive_restore.dedupe_archives(), len(data))
        with open(os.path.join(folder, "0.native"), "rb") as f:
            self.assertEqual(f.read(), data)


class IdentityTest(ArchiveCase):

    def test_identity_per_provider(self):
        sid, other = self.sid, str(uuid.uuid4())
        long_line = line(type="summary", text="x" * 70_000)
        cases = (
            ("claude", "a.jsonl", line(type="summary") + line(sessionId=sid), True),
            ("claude", "a.jsonl", line(sessionId=other), False),
            ("claude", "a.jsonl", line(x=1) * 5 + line(sessionId=sid), False),
            ("claude", "a.jsonl", long_line + line(sessionId=sid), True),
            ("claude", "a.jsonl", b"\xff\xfe garbage\n", False),
            ("codex", "r.jsonl", line(type="session_meta", payload={"id": sid}), True),
            ("codex", "r.jsonl", line(type="event_msg", payload={"id": sid}), False),
            ("codex", "r.jsonl", line(type="session_meta", payload=sid), False),
            ("codex", "r.jsonl", line(sessionId=sid), False),
            ("gemini", "c.json", json.dumps({"sessionId": sid}, indent=2).encode(), True),
            ("gemini", "c.json", json.dumps({"sessionId": other}).encode(), False),
            ("gemini", "c.json", json.dumps([sid]).encode(), False),
            ("gemini", "c.jsonl", line(sessionId=sid), True),
        )
        for i, (provider, name, data, want) in enumerate(cases):
            with self.subTest(i=i, provider=provider):
                path = self.write(self.home.path("id", "%d-%s" % (i, name)), data)
                self.assertIs(self.mcp.archives.belongs_to(provider, path, sid), want)

    def test_identity_of_databases(self):
        good = self.home.path("good.db")
        make_agy_db(good, self.sid, rows=1)
        empty = self.home.path("empty.db")
        sqlite3.connect(empty).execute("CREATE TABLE other (x)").connection.close()
        text = self.write(self.home.path("text.db"), line(sessionId=self.sid))
        for path, want in ((good, True), (empty, False), (text, False), (self.home.path("missing.db"), False)):
            with self.subTest(os.path.basename(path)):
                self.assertIs(self.mcp.archives.belongs_to("agy", path, self.sid), want)
        self.assertIs(self.mcp.archives.belongs_to("agy", good, str(uuid.uuid4())), False)
        self.assertFalse(os.path.exists(self.home.path("missing.db")))


class RestoreTest(ArchiveCase):

    def setUp(self):
        super().setUp()
        self.data = self.lines(3)
        self.main = self.claude_record(self.data)
        self.set_tab()
        self.answer = self.ok(self.archive())
        self.id = self.answer["archiveId"]
        self.folder = self.answer["path"]

    def edit_manifest(self, **changes):
        path = os.path.join(self.folder, "manifest.json")
        with open(path) as f:
            manifest = json.load(f)
        for key, value in changes.items():
            if key in ("file", "relativePath", "bytes", "sha256"):
                manifest["files"][0][key] = value
            else:
                manifest[key] = value
        with open(path, "w") as f:
            json.dump(manifest, f)

    def test_writes_only_when_dry_run_is_exactly_false(self):
        os.unlink(self.main)
        for arguments in ({}, {"dryRun": True}, {"dryRun": "false"}, {"dryRun": 0}, {"dryRun": None}):
            with self.subTest(arguments):
                result = self.ok(self.restore(self.id, **arguments))
                self.assertEqual(result, {"archiveId": self.id, "verified": True, "dryRun": True, "restored": 0,
                                          "sessionId": self.sid, "workspaceRestored": False,
                                          "missingReferences": self.mcp.archives.MISSING_REFERENCES})
                self.assertFalse(os.path.exists(self.main))
        result = self.ok(self.restore(self.id, dryRun=False))
        self.assertEqual((result["restored"], result["dryRun"]), (1, False))
        with open(self.main, "rb") as f:
            self.assertEqual(f.read(), self.data)
        self.assertEqual(mode(self.main), 0o600)
        self.assertEqual(os.listdir(os.path.dirname(self.main)), [os.path.basename(self.main)])
        # Onto the identical record it has just written: nothing to do.
        self.assertEqual(self.ok(self.restore(self.id, dryRun=False))["restored"], 0)

    def test_restores_missing_folders_private(self):
        shutil.rmtree(self.home.path(".claude"))
        self.assertEqual(self.ok(self.restore(self.id, dryRun=False))["restored"], 1)
        self.assertEqual(mode(os.path.dirname(self.main)), 0o700)
        self.assertEqual(mode(self.home.path(".claude")), 0o700)

    def fresh(self):
        """The store and one archive of it as setUp left them."""
        if os.path.islink(self.claude_folder()):
            os.unlink(self.claude_folder())
            os.rename(self.home.path("moved"), self.claude_folder())
            shutil.rmtree(self.home.path("elsewhere"))
        for entry in self.root_entries():
            shutil.rmtree(os.path.join(self.archive_root(), entry))
        self.write(self.main, self.data)
        self.answer = self.ok(self.archive())
        self.id, self.folder = self.answer["archiveId"], self.answer["path"]

    def written(self):
        found = []
        for top in (self.home.path(".claude"), self.home.path("elsewhere")):
            for folder, _dirs, names in os.walk(top):
                found += [os.path.join(folder, n) for n in names]
        return sorted(found)

    def test_refusals_write_nothing(self):
        mcp = self.mcp
        project = os.path.basename(self.claude_folder())

        def archived():
            return os.path.join(self.folder, "0.native")

        def flip_byte():
            with open(archived(), "r+b") as f:
                f.seek(5)
                b = f.read(1)
                f.seek(5)
                f.write(bytes([b[0] ^ 1]))

        def link_snapshot():
            os.rename(archived(), archived() + ".real")
            os.symlink(archived() + ".real", archived())

        def outside_store():
            os.makedirs(self.home.path("elsewhere"))
            os.rename(self.claude_folder(), self.home.path("moved"))
            os.symlink(self.home.path("elsewhere"), self.claude_folder())

        newer = self.data + self.lines(1)
        cases = (
            ("changed byte", flip_byte, mcp.archives.HASH_MISMATCH),
            ("shorter snapshot", lambda: os.truncate(archived(), 10), mcp.archives.HASH_MISMATCH),
            ("snapshot link", link_snapshot, mcp.archives.SNAPSHOT_LINK),
            ("dot-dot", lambda: self.edit_manifest(relativePath="%s/../%s.jsonl" % (project, self.sid)),
             mcp.archives.OUTSIDE_UUID),
            ("absolute", lambda: self.edit_manifest(relativePath=self.main), mcp.archives.OUTSIDE_UUID),
            ("no session in path", lambda: self.edit_manifest(relativePath=project + "/other.jsonl"),
             mcp.archives.OUTSIDE_UUID),
            ("store escape", outside_store, mcp.archives.OUTSIDE_STORE),
            ("file name", lambda: self.edit_manifest(file="../0.native"), mcp.archives.BAD_FILE),
            ("not ready", lambda: self.edit_manifest(state="PREPARING"), mcp.archives.NOT_READY),
            ("schema", lambda: self.edit_manifest(schemaVersion=2), mcp.archives.NOT_READY),
            ("bad session", lambda: self.edit_manifest(sessionId="x"), mcp.archives.NEED_UUID),
            ("provider", lambda: self.edit_manifest(provider="bash"), mcp.archives.NOT_NATIVE),
            ("newer record", lambda: self.write(self.main, newer), mcp.archives.NEWER_RECORD),
        )
        for name, spoil, error in cases:
            with self.subTest(name):
                self.fresh()
                os.unlink(self.main)
                spoil()
                before = self.written()
                self.assertEqual(self.restore(self.id, dryRun=False), (None, error))
                self.assertEqual(self.written(), before)

    def test_several_files_are_all_or_nothing(self):
        side = os.path.join(os.path.dirname(self.main), self.sid)
        self.write(os.path.join(side, "subagents", "a.jsonl"), self.lines(2))
        self.fresh()
        self.assertEqual(self.answer["files"], 2)
        shutil.rmtree(side)
        os.unlink(self.main)
        # The second file is checked before the first is written.
        with open(os.path.join(self.folder, "1.native"), "ab") as f:
            f.write(b"\n")
        self.assertEqual(self.restore(self.id, dryRun=False), (None, self.mcp.archives.HASH_MISMATCH))
        self.assertEqual(self.written(), [])
        # A failure while writing the second takes the first back.
        os.truncate(os.path.join(self.folder, "1.native"), len(self.lines(2)))
        self.write(side, b"a file where the folder goes")
        result, error = self.restore(self.id, dryRun=False)
        self.assertIsNone(result)
        self.assertTrue(error)
        self.assertEqual(self.written(), [side])
        os.unlink(side)
        self.assertEqual(self.ok(self.restore(self.id, dryRun=False))["restored"], 2)

    def test_bad_archive_ids(self):
        for value in (None, 7, "", "A" * 32, "a" * 31, "../" + "a" * 29, "a" * 32):
            with self.subTest(value):
                want = self.mcp.archives.NOT_READY if value == "a" * 32 else self.mcp.archives.BAD_ARCHIVE_ID
                self.assertEqual(self.mcp.tool_calls.call_tool("restore_archive", {"archiveId": value}), (None, want))


class PruneTest(ArchiveCase):

    def fake_archive(self, provider, session_id, age, now, main_exists=True):
        archive_id = uuid.uuid4().hex
        folder = os.path.join(self.archive_root(), archive_id)
        os.makedirs(folder)
        rel = "p/%s.jsonl" % session_id
        if main_exists:
            self.write(os.path.join(self.mcp.archives.native_store(provider), rel), b"{}\n")
        with open(os.path.join(folder, "manifest.json"), "w") as f:
            json.dump({"schemaVersion": 1, "archiveId": archive_id, "provider": provider, "sessionId": session_id,
                       "createdAt": int(now - age), "state": "READY",
                       "files": [{"file": "0.native", "relativePath": rel, "bytes": 3, "sha256": sha(b"{}\n")}]}, f)
        return archive_id

    def test_what_pruning_keeps(self):
        now = time.time()
        ids = [str(uuid.uuid4()) for _ in range(6)]
        a = self.fake_archive
        kept, removed = [], []
        removed.append(a("claude", ids[0], 100, now))
        kept.append(a("claude", ids[0], 50, now))                            # newest of its session
        kept.append(a("codex", ids[0], 200, now))                            # same id, other provider
        removed.append(a("claude", ids[1], 8 * DAY, now))                    # a week old, record still there
        kept.append(a("claude", ids[2], 8 * DAY, now, main_exists=False))    # the only copy left
        removed.append(a("claude", ids[3], 9 * DAY, now, main_exists=False))
        kept.append(a("claude", ids[3], 8 * DAY, now, main_exists=False))
        kept.append(a("gemini", ids[4], 6 * DAY, now))
        unreadable = uuid.uuid4().hex
        self.write(os.path.join(self.archive_root(), unreadable, "manifest.json"), b"{broken")
        kept.append(unreadable)
        elsewhere = self.home.path("elsewhere", uuid.uuid4().hex)
        os.makedirs(os.path.dirname(elsewhere))
        shutil.copytree(os.path.join(self.archive_root(), removed[1]), elsewhere)
        link = uuid.uuid4().hex
        os.symlink(elsewhere, os.path.join(self.archive_root(), link))
        kept.append(link)
        for name, age in ((".preparing-" + uuid.uuid4().hex, 31 * 60), (".preparing-" + uuid.uuid4().hex, 5 * 60),
                          (".preparing-other", 99 * 60)):
            path = os.path.join(self.archive_root(), name)
            os.makedirs(os.path.join(path, "inner"))
            os.utime(path, (now - age, now - age))
            (removed if age == 31 * 60 else kept).append(name)
        self.mcp.archive_restore.prune_archives(now=now)
        self.assertEqual(self.root_entries(), sorted(kept))
        self.assertTrue(os.path.isdir(elsewhere))

    def test_the_archive_just_made_wins_a_tie(self):
        now = time.time()
        self.fake_archive("claude", self.sid, 0, now)
        second = self.fake_archive("claude", self.sid, 0, now)
        os.utime(os.path.join(self.archive_root(), second, "manifest.json"), (now - 60, now - 60))
        self.mcp.archive_restore.prune_archives(keep=second, now=now)
        self.assertEqual(self.root_entries(), [second])
        third = self.fake_archive("claude", self.sid, 0, now)
        self.mcp.archive_restore.prune_archives(now=now)  # without a tie-breaker: the later manifest
        self.assertEqual(self.root_entries(), [third])


class DedupeTest(ArchiveCase):

    def make_archive(self, n_lines):
        data = b"".join(line(sessionId=self.sid, n=i, text="가" * 300) for i in range(n_lines))
        self.claude_record(data)
        self.set_tab()
        answer = self.ok(self.archive())
        return data, answer["path"]

    def test_dedupe(self):
        data, folder = self.make_archive(2000)
        self.assertGreater(len(data), self.mcp.archives.DEDUPE_MIN)
        main = os.path.join(self.claude_folder(), self.sid + ".jsonl")
        archived = os.path.join(folder, "0.native")
        inode = os.stat(archived).st_ino
        # This machine's file system: no clone, nothing changes.
        self.mcp.archive_restore.dedupe_archives()
        with open(archived, "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertEqual(sorted(os.listdir(folder)), ["0.native", "manifest.json"])

        self.mcp.archives.clone_file = copying_clone
        cases = (
            ("original rewritten", b"X" + data[1:], 0),
            ("original shorter", data[:-10], 0),
            ("original grew", data + self.lines(2), len(data)),
        )
        for name, original, freed in cases:
            with self.subTest(name):
                self.write(main, original)
                self.assertEqual(self.mcp.archive_restore.dedupe_archives(), freed)
                with open(archived, "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertEqual(mode(archived), 0o600)
                self.assertEqual(os.stat(archived).st_ino == inode, freed == 0)
                self.assertEqual(sorted(os.listdir(folder)), ["0.native", "manifest.json"])

    def test_small_files_are_skipped_and_a_failed_clone_ends_the_run(self):
        self.make_archive(10)
        calls = []

        def failing(src_fd, dst_fd):
            calls.append(1)
            return False

        self.mcp.archives.clone_file = failing
        self.assertEqual(self.mcp.archive_restore.dedupe_archives(), 0)
        self.assertEqual(calls, [])
        self.sid = str(uuid.uuid4())
        self.make_archive(2000)
        self.sid = str(uuid.uuid4())
        self.make_archive(2000)
        calls.clear()
        self.assertEqual(self.mcp.archive_restore.dedupe_archives(), 0)
        self.assertEqual(calls, [1])
        for entry in self.root_entries():
            self.assertEqual(sorted(os.listdir(os.path.join(self.archive_root(), entry))),
                             ["0.native", "manifest.json"])


if __name__ == "__main__":
    unittest.main()
