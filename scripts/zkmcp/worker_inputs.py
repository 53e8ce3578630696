"""Worker inputs: queuing follow-up messages of a shared conversation."""

import fcntl
import os
import re
import signal
import time

from . import basics, delegation, job_store, processes, tab_calls

sqlite3 = basics.lazy_module("sqlite3")


# ---------------------------------------------------------------------------
# Worker inputs: follow-up messages of a shared conversation, delivered by one
# dispatcher per source session once the source is idle and no writer of it
# runs; and adopting a Codex worker whose managing process was lost.
#
# These functions serve a program that loads this script as a module; each
# answers (result, None) or (None, error text) like the tools.

DISPATCH_SECONDS = 7200  # a dispatcher's whole life; what is still queued then becomes unknown
SUPERVISOR_SECONDS = 7200  # how long an adopted Codex worker is watched
DISPATCH_PAUSE = 2.0
INPUT_MAX = 16_000
_MESSAGE_ID = re.compile(r"[A-Za-z0-9_-]{8,100}")
NOT_A_WRITER = "이 대화의 Codex/Antigravity 수정 작업자가 아닙니다"
NO_DISPATCH_SOURCE = "입력을 전달할 원본 대화를 찾지 못했습니다(작업·디스패처 기록 없음)"


def _input_tables(db):
    """Creates the input tables; call inside an immediate transaction."""
    db.execute(
        "CREATE TABLE IF NOT EXISTS worker_inputs (source TEXT, request_id TEXT, job_id TEXT, text TEXT,"
        " state TEXT, created REAL, result_job TEXT, PRIMARY KEY (source, request_id))")
    cols = {r[1] for r in db.execute("PRAGMA table_info(worker_inputs)")}
    for col in ("target_provider", "panel"):
        if col not in cols:
            db.execute("ALTER TABLE worker_inputs ADD COLUMN %s TEXT" % col)
    db.execute("CREATE TABLE IF NOT EXISTS worker_dispatchers (source TEXT PRIMARY KEY, pid INTEGER,"
               " birth TEXT, started REAL)")


class _DispatcherLock:
    """Serialises starting a dispatcher and recording it, across processes.

    Starting one means asking ps for its start time, which can take seconds
    on a loaded machine; doing that inside a store transaction would hold the
    store's write lock past the new dispatcher's busy time-out. So the input
    is committed first, and this file lock (not the store) covers the check,
    the start and the record; the new dispatcher takes it too before reading
    its record, so it never looks before the record is there."""

    def __enter__(self):
        self.fd = os.open(os.path.join(basics.worker_dir(), "dispatchers.lock"), os.O_RDWR | os.O_CREAT, 0o600)
        try:
            fcntl.flock(self.fd, fcntl.LOCK_EX)
        except BaseException:
            os.close(self.fd)
            raise
        return self

    def __exit__(self, *exc):
        os.close(self.fd)  # releases the lock


def _enqueue(source, job_id, provider, panel, text, message_id):
    if not isinstance(text, str) or not text.strip() or len(text) > INPUT_MAX or \
            not isinstance(message_id, str) or not _MESSAGE_ID.fullmatch(message_id):
        raise basics.ToolError("추가 요청은 16,000자 이내로 입력하세요")
    answer = {"sent": True, "queued": True, "outcome": "queued", "messageId": message_id, "jobId": job_id,
              "provider": provider, "reused": False}
    insert = ("INSERT OR IGNORE INTO worker_inputs (source, request_id, job_id, text, state, created,"
              " target_provider, panel) VALUES (?,?,?,?,'queued',?,?,?)")
    values = (source, message_id, job_id, text, time.time(), provider, panel)
    db = job_store.open_store()
    try:
        db.execute("BEGIN IMMEDIATE")
        try:
            _input_tables(db)
            row = db.execute("SELECT * FROM worker_inputs WHERE source=? AND request_id=?",
                             (source, message_id)).fetchone()
            if row is not None:
                if row["text"] != text or (row["target_provider"] or "codex") != provider:
                    raise basics.ToolError("같은 메시지 ID에 다른 내용이 있습니다. 전송 상태를 확인하세요")
                answer["reused"] = True
                if row["state"] != "queued":
                    db.execute("COMMIT")
                    answer["jobId"] = row["result_job"] or job_id
                    return answer
            else:
                db.execute(insert, values)
            db.execute("COMMIT")
        except BaseException:
            db.execute("ROLLBACK")
            raise
        inserted = not answer["reused"]
        # A dispatcher that ends removes its row in the same transaction in
        # which it finds nothing queued, so one seen alive here, after the
        # commit above, still takes this input.
        with _DispatcherLock():
            started = None
            try:
                # The same message queued at the same time by a caller whose
                # dispatcher could not start was taken back: queue it again.
                if db.execute(insert, values).rowcount == 1:
                    inserted = True
                running = db.execute("SELECT pid, birth FROM worker_dispatchers WHERE source=?",
                                     (source,)).fetchone()
                if running is None or not processes.same_process(running["pid"], running["birth"]):
                    anchor = job_id or source.replace("-", "")
                    started = processes.start_detached("--worker-dispatcher", anchor, anchor + ".input.log")
                    db.execute("INSERT OR REPLACE INTO worker_dispatchers (source, pid, birth, started)"
                               " VALUES (?,?,?,?)", (source, started[0], started[1], time.time()))
            except BaseException:
                # As if the input had never been queued: no input waits
                # without a dispatcher, and the caller may send it again.
                if started is not None:
                    processes._signal(started[0], signal.SIGKILL)
                if inserted:
                    try:
                        db.execute("DELETE FROM worker_inputs WHERE source=? AND request_id=? AND state='queued'",
                                   (source, message_id))
                    except sqlite3.Error:
                        pass
                raise
    finally:
        db.close()
    return answer


def _queue_worker_input(job_id, source, text, message_id):
    db = job_store.open_store()
    try:
        row = job_store.job_row(db, job_id)
    finally:
        db.close()
    spec = job_store._spec(row)
    if row["source"] != source or row["provider"] not in ("codex", "agy") or spec.get("writable") is not True:
        raise basics.ToolError(NOT_A_WRITER)
    if row["state"] in ("cancelled", "failed", "delivery_unknown"):
        raise basics.ToolError("작업자 연결 상태를 먼저 확인하세요. 입력은 보존됐습니다")
    return _enqueue(source, job_id, row["provider"], spec.get("sourcePanelId") or spec.get("tab"), text, message_id), None


def _newest_done_writer(db, source, provider):
    return db.execute(
        "SELECT * FROM jobs WHERE source=? AND provider=? AND state='done' AND json_extract(spec,'$.writable')=1"
        " ORDER BY created DESC, rowid DESC LIMIT 1", (source, provider)).fetchone()


def _queue_provider_input(source, panel, provider, text, message_id):
    if provider not in ("claude", "codex", "agy"):
        raise basics.ToolError("받을 AI를 선택하세요")
    tab, error = tab_calls.read_tab({"tab": panel})
    # The source names the dispatcher's log file: only a session id will do.
    if not isinstance(source, str) or not job_store._SESSION_ID.fullmatch(source) or \
            error is not None or not isinstance(tab, dict) or tab.get("sessionId") != source or \
            tab.get("agent") not in ("claude", "codex"):
        raise basics.ToolError("원본 대화를 다시 확인하세요")
    if provider == "claude" and tab.get("agent") != "claude":
        raise basics.ToolError("Claude 코르반터로 먼저 전환하세요")
    db = job_store.open_store()
    try:
        linked = _newest_done_writer(db, source, provider)
    finally:
        db.close()
    return _enqueue(source, linked["id"] if linked else None, provider, panel, text, message_id), None


queue_worker_input = basics.tool_of(_queue_worker_input)
queue_provider_input = basics.tool_of(_queue_provider_input)


def _set_input(db, source, request_id, state, result_job=None):
    db.execute("UPDATE worker_inputs SET state=?, result_job=coalesce(?, result_job) WHERE source=? AND request_id=?",
               (state, result_job, source, request_id))


def _deliver(db, source, item, target):
    provider = item["target_provider"] or "codex"
    tab, error = tab_calls.read_tab({"tab": target.get("id")})
    if error is not None or not isinstance(tab, dict) or tab.get("sessionId") != source or tab.get("status") != "idle":
        raise basics.ToolError("원본 작업 상태가 바뀌었습니다")
    if provider == tab.get("agent"):
        sent, error = tab_calls.send_to_tab({"tab": tab.get("id"), "text": item["text"], "primaryProvider": provider})
        if error is not None or not isinstance(sent, dict) or sent.get("sent") is not True:
            raise basics.ToolError("원본 AI 입력 접수를 확인하지 못했습니다")
        _set_input(db, source, item["request_id"], "submitted")
        return
    arguments = {"tab": tab.get("id"), "task": "공용 대화 추가 메시지(%s):\n%s" % (item["request_id"], item["text"]),
                 "writable": True, "waitSeconds": 0}
    earlier = _newest_done_writer(db, source, provider)
    if earlier is not None:
        spec = job_store._spec(earlier)
        arguments.update(cwd=earlier["cwd"], resumeJobId=earlier["id"])
        keys = ("writeDirs", "model", "effort", "profile") if provider == "codex" else ("model",)
        for key in keys:
            if spec.get(key):
                arguments[key] = spec[key]
        settings = tab.get("modelSettings")
        revision = settings.get("revision") if isinstance(settings, dict) else None
        if isinstance(revision, (int, float)) and not isinstance(revision, bool) and revision > 0:
            arguments.pop("model", None)
            arguments.pop("effort", None)
    for key in ("model", "effort") if provider == "codex" else ("model",):
        saved = delegation._saved(tab, provider, key)
        if saved:
            arguments[key] = saved
    result, error = basics.tool_of(lambda a: delegation.delegate_worker(a, provider))(arguments)
    if error is not None:
        raise basics.ToolError(error)
    _set_input(db, source, item["request_id"], "submitted", result["jobId"])


def _own_the_source(db, source, me):
    """False when another live dispatcher is recorded for the source (a
    caller took this one for gone and started that one after it). Fills in
    this dispatcher's start time when its starter could not read it: without
    one the next input would take it for gone and start a second one."""
    row = db.execute("SELECT pid, birth FROM worker_dispatchers WHERE source=?", (source,)).fetchone()
    if row is None:
        return True
    if row["pid"] != me:
        return not processes.same_process(row["pid"], row["birth"])
    if not row["birth"]:
        birth = processes.birth_of(me)
        if birth:
            db.execute("UPDATE worker_dispatchers SET birth=? WHERE source=? AND pid=?", (birth, source, me))
    return True
