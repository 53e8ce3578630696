"""The job store: permissions, journal, schema upgrades and the one-writer index."""
import os
import sqlite3
import stat
import subprocess
import sys
import unittest

from support import WAIT
from test_workers_kit import WorkerCase


class JobStoreTest(WorkerCase):
    def test_opening_sets_modes_journal_and_schema(self):
        folder = self.home.path(".zeb-korvane", "codex-workers")
        os.makedirs(folder, mode=0o755)
        path = os.path.join(folder, "jobs.sqlite3")
        # An older store: no provider, started or finished, loose modes.
        old = sqlite3.connect(path)
        old.execute("CREATE TABLE jobs (id TEXT PRIMARY KEY, cwd TEXT, source TEXT, state TEXT, spec TEXT,"
                    " created REAL, pid INTEGER, birth TEXT, output TEXT, exit_code INTEGER)")
        old.execute("INSERT INTO jobs (id, state, spec) VALUES ('a', 'done', '{}')")
        old.commit()
        old.close()
        os.chmod(path, 0o644)
        db = self.mcp.job_store.open_store()
        try:
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
            self.assertEqual(db.execute("PRAGMA journal_mode").fetchone()[0], "wal")
            self.assertEqual(db.execute("PRAGMA busy_timeout").fetchone()[0], 10000)
            cols = {r[1] for r in db.execute("PRAGMA table_info(jobs)")}
            self.assertTrue({"provider", "started", "finished"} <= cols)
            row = db.execute("SELECT provider, started FROM jobs WHERE id='a'").fetchone()
            self.assertEqual((row[0], row[1]), ("codex", None))
            indexes = {r[1] for r in db.execute("PRAGMA index_list(jobs)")}
            self.assertTrue({"one_writer_unresolved", "ds024_jobs_created", "ds024_jobs_state_created",
                             "ds024_jobs_provider_created", "ds024_jobs_state_provider_created"} <= indexes)
        finally:
            db.close()
        db = self.mcp.job_store.open_store()  # a second opening changes nothing
        db.close()

    def test_one_unresolved_writer_per_folder(self):
        def add(job_id, state, writable):
            db.execute("INSERT INTO jobs (id, cwd, state, spec, created) VALUES (?, '/w', ?, ?, 0)",
                       (job_id, state, '{"writable": %s}' % ("true" if writable else "false")))
        db = self.mcp.job_store.open_store()
        try:
            add("1", "done", True)
            add("2", "running", True)
            add("3", "running", False)
            for state in ("queued", "running", "delivery_unknown"):
                with self.assertRaises(sqlite3.IntegrityError):
                    add("x" + state, state, True)
            add("4", "failed", True)
        finally:
            db.close()


    def test_a_second_opening_in_one_process_loses_no_write(self):
        # A dispatcher keeps the store open while the delegation it runs opens
        # it again. That second opening must leave the first connection's
        # locks alone, or another process closing the store takes itself for
        # the last user and removes the journal the first one still writes.
        other_process = (
            "import sys; sys.path.insert(0, %r)\n"
            "from support import load_script\n"
            "db = load_script().job_store.open_store()\n"
            "print(db.execute(\"SELECT count(*) FROM jobs WHERE id='kept'\").fetchone()[0])\n"
            "db.close()\n" % os.path.dirname(os.path.abspath(__file__)))

        def in_other_process():
            return subprocess.run([sys.executable, "-c", other_process], capture_output=True, text=True,
                                  check=True, timeout=WAIT, env=dict(os.environ)).stdout.strip()

        first = self.mcp.job_store.open_store()
        self.addCleanup(first.close)
        first.execute("SELECT count(*) FROM jobs").fetchone()
        self.mcp.job_store.open_store().close()
        self.assertEqual(in_other_process(), "0")
        first.execute("INSERT INTO jobs (id, state, spec) VALUES ('kept', 'done', '{}')")
        self.assertEqual(in_other_process(), "1")


if __name__ == "__main__":
    unittest.main()
