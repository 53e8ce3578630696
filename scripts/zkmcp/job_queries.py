"""Worker jobs: result, listing and cancel."""

import json
import os
import time

from . import basics, caller, job_events, job_store, processes


# ---------------------------------------------------------------------------
# Worker jobs: result, listing, cancel


def group_alive(pgid):
    """Whether any process is left in the process group (a worker leads its
    own; the CLI it runs stays in it after the worker itself is gone)."""
    try:
        os.killpg(pgid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    except OSError:
        return False
    return True


def _check_liveness(db, row):
    """A queued or running job whose process and process group are gone has
    an unknown outcome; it is never run again. While a CLI the worker started
    still runs in its group, the job still counts as running (its folder
    stays taken)."""
    if row["state"] in ("queued", "running") and row["pid"] and not processes.same_process(row["pid"], row["birth"]) \
            and not group_alive(row["pid"]):
        db.execute("UPDATE jobs SET state='delivery_unknown' WHERE id=? AND state=? AND pid=?",
                   (row["id"], row["state"], row["pid"]))
        row = db.execute("SELECT * FROM jobs WHERE id=?", (row["id"],)).fetchone()
    return row


def codex_result(arguments):
    db = job_store.open_store()
    try:
        row = _check_liveness(db, job_store.job_row(db, arguments.get("jobId")))
        return job_events.job_result(row), None
    finally:
        db.close()


def _enum_arg(arguments, key, allowed):
    value = arguments.get(key)
    if value is not None and value not in allowed:
        raise basics.ToolError("%s는 %s 중 하나여야 합니다" % (key, ", ".join(allowed)))
    return value


def _sent_length(response):
    text = json.dumps(response, indent=1, ensure_ascii=False)
    return len(json.dumps({"content": [{"type": "text", "text": text}], "isError": False}, ensure_ascii=False))


def codex_jobs(arguments):
    limit = arguments.get("limit", 20)
    if type(limit) is not int or not 1 <= limit <= 100:
        raise basics.ToolError("limit는 1~100 정수여야 합니다")
    status = _enum_arg(arguments, "status", basics.JOB_STATES)
    provider = _enum_arg(arguments, "provider", ("codex", "agy"))
    where, args = [], []
    if status is not None:
        where.append("state=?")
        args.append(status)
    if provider is not None:
        where.append("provider=?")
        args.append(provider)
    clause = (" WHERE " + " AND ".join(where)) if where else ""
    db = job_store.open_store()
    try:
        db.execute("BEGIN")
        total = db.execute("SELECT count(*) FROM jobs" + clause, args).fetchone()[0]
        rows = db.execute("SELECT * FROM jobs" + clause + " ORDER BY created DESC, rowid DESC LIMIT ?",
                          args + [limit]).fetchall()
        db.execute("COMMIT")
    finally:
        db.close()
    response = {"jobs": [], "more": 0, "message": ""}
    for row in rows:
        spec = job_store._spec(row)
        summary = {
            "jobId": row["id"], "provider": row["provider"], "status": row["state"],
            "tab": basics.safe_text(spec["tab"]) if isinstance(spec.get("tab"), str) else None,
            "cwd": basics.safe_text(os.path.basename((row["cwd"] or "").rstrip("/"))) if row["cwd"] else None,
            "startedAt": row["started"], "finishedAt": row["finished"],
            "task": basics.safe_text(spec.get("task") or "")[:160],
        }
        if row["output"]:
            text = job_events.read_events(row["output"], row["provider"]).get("text")
            if text:
                summary["result"] = text[:200]
        response["jobs"].append(summary)
        _count_rest(response, total)
        if _sent_length(response) > basics.CODEX_JOBS_LIMIT - 256:
            response["jobs"].pop()
            break
    _count_rest(response, total)
    return response, None


def _count_rest(response, total):
    more = total - len(response["jobs"])
    response["more"], response["message"] = more, ("더 있음 %d개" % more if more else "")


def _holders_of(path):
    """Pids of processes that have a file open, read from /proc."""
    target = os.path.realpath(path)
    holders = []
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) != os.getpid():
            if target in caller._open_files(int(name)):
                holders.append(int(name))
    return holders


def codex_cancel(arguments):
    db = job_store.open_store()
    try:
        row = job_store.job_row(db, arguments.get("jobId"))
        state = row["state"]
        if state in ("queued", "running"):
            pid, birth = row["pid"], row["birth"]
            if pid:
                if not processes.same_process(pid, birth):
                    raise basics.ToolError(job_store.UNCONFIRMED)
                try:
                    leads = os.getpgid(pid) == pid
                except OSError:
                    leads = False
                if not leads:
                    raise basics.ToolError(job_store.UNCONFIRMED)
                processes.stop_tree(pid, birth)
        elif state == "delivery_unknown":
            # The worker vanished without an end; the job may be cancelled
            # once nothing can still be writing its output.
            if (row["pid"] and processes.same_process(row["pid"], row["birth"])) or \
                    (row["output"] and _holders_of(row["output"])):
                raise basics.ToolError(job_store.UNCONFIRMED)
        else:
            return job_events.job_result(row), None
        db.execute("UPDATE jobs SET state='cancelled', finished=? WHERE id=? AND state IN"
                   " ('queued','running','delivery_unknown')", (time.time(), row["id"]))
        return job_events.job_result(db.execute("SELECT * FROM jobs WHERE id=?", (row["id"],)).fetchone()), None
    finally:
        db.close()
