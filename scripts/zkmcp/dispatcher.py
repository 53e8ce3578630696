"""Process mode --worker-dispatcher: delivers the queued inputs of one source session."""

import os
import time

from . import app_socket, basics, job_store, worker_inputs


def run_worker_dispatcher(anchor):
    db = job_store.open_store()
    try:
        db.execute("BEGIN IMMEDIATE")
        worker_inputs._input_tables(db)
        db.execute("COMMIT")
        me = os.getpid()
        # The process that started this one holds the lock until it has
        # recorded this dispatcher.
        with worker_inputs._DispatcherLock():
            row = db.execute("SELECT source FROM jobs WHERE id=?", (anchor,)).fetchone()
            if row is None:
                row = db.execute("SELECT source FROM worker_dispatchers WHERE replace(source,'-','')=?",
                                 (anchor,)).fetchone()
            if row is not None and not worker_inputs._own_the_source(db, row["source"], me):
                return 0
        if row is None:
            # Nothing can be delivered without a source; say so in the log
            # and in the exit status rather than end as if all went well.
            raise basics.ToolError(worker_inputs.NO_DISPATCH_SOURCE)
        source = row["source"]
        deadline = time.monotonic() + worker_inputs.DISPATCH_SECONDS
        while time.monotonic() < deadline:
            db.execute("BEGIN IMMEDIATE")
            item = db.execute("SELECT * FROM worker_inputs WHERE source=? AND state='queued'"
                              " ORDER BY created, rowid LIMIT 1", (source,)).fetchone()
            if item is None:
                db.execute("DELETE FROM worker_dispatchers WHERE source=? AND pid=?", (source, me))
                db.execute("COMMIT")
                return 0
            db.execute("COMMIT")
            busy = db.execute("SELECT 1 FROM jobs WHERE source=? AND state IN ('queued','running','delivery_unknown')"
                              " AND json_extract(spec,'$.writable')=1 LIMIT 1", (source,)).fetchone()
            tabs, error = (None, "busy") if busy else app_socket.call_app("list_tabs", {})
            target = None
            if error is None and isinstance(tabs, list):
                target = next((t for t in tabs if isinstance(t, dict) and t.get("sessionId") == source), None)
            provider = item["target_provider"] or "codex"
            # An input for Claude waits while the tab runs another agent:
            # no worker takes messages addressed to Claude.
            if target is None or target.get("status") != "idle" or \
                    (provider == "claude" and target.get("agent") != "claude"):
                time.sleep(worker_inputs.DISPATCH_PAUSE)
                continue
            taken = db.execute("UPDATE worker_inputs SET state='dispatching' WHERE source=? AND request_id=?"
                               " AND state='queued'", (source, item["request_id"])).rowcount
            if taken != 1:
                continue
            try:
                worker_inputs._deliver(db, source, item, target)
            except Exception as e:
                print("입력 전달 확인 필요: " + basics.safe_text(app_socket._describe(e))[:400], flush=True)
                worker_inputs._set_input(db, source, item["request_id"], "delivery_unknown")
        # One transaction: an input queued meanwhile either is marked here or
        # finds no dispatcher row and starts a new dispatcher.
        db.execute("BEGIN IMMEDIATE")
        db.execute("UPDATE worker_inputs SET state='delivery_unknown' WHERE source=? AND state='queued'", (source,))
        db.execute("DELETE FROM worker_dispatchers WHERE source=? AND pid=?", (source, me))
        db.execute("COMMIT")
        return 0
    finally:
        db.close()
