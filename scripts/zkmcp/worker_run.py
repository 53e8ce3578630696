"""Worker jobs: what the Codex and Antigravity worker processes share."""

import json
import os
import time

from . import app_socket, basics, delegation, job_events, job_store, processes

subprocess = basics.lazy_module("subprocess")


def owner_allows_bypass():
    path = os.path.join(basics.zeb_dir(), "worker-permissions.json")
    try:
        if os.path.islink(path) or os.path.getsize(path) > 4096:
            return False
        with open(path, encoding="utf-8") as f:
            policy = json.load(f)
    except (OSError, ValueError):
        return False
    return isinstance(policy, dict) and policy.get("codexWritable") == "bypass"


def _append_event(path, record):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    with os.fdopen(fd, "a", encoding="utf-8") as f:
        f.write(json.dumps(record, ensure_ascii=False) + "\n")


def _fresh_event_file(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.fchmod(fd, 0o600)
    return fd


def _claim(db, job_id):
    """queued -> running; a job cancelled meanwhile never starts."""
    cur = db.execute("UPDATE jobs SET state='running', started=? WHERE id=? AND state='queued'",
                     (time.time(), job_id))
    return cur.rowcount == 1


def _recheck_folder(row, spec):
    if spec.get("sourceCwd"):
        try:
            again = delegation.worker_folder(row["cwd"], spec["sourceCwd"])
        except basics.ToolError:
            again = None
        if again != row["cwd"]:
            raise basics.ToolError("cwd 의 실제 경로가 바뀌었습니다. 작업을 다시 요청하세요")


def _run_cli(cmd, cwd, event_path, stdin_text, error_key):
    """Runs a CLI into the event file; its exit status or None after a failure."""
    fd = _fresh_event_file(event_path)
    proc = None
    try:
        proc = subprocess.Popen(cmd, cwd=cwd, env=basics.worker_env(), stdout=fd, stderr=fd,
                                stdin=subprocess.PIPE if stdin_text is not None else subprocess.DEVNULL)
        # communicate() feeds a prompt larger than the pipe while the time
        # limit runs, so a CLI that stops reading cannot hang the worker.
        proc.communicate(stdin_text.encode("utf-8") if stdin_text is not None else None, timeout=job_store.WORKER_SECONDS)
        return proc.returncode
    except Exception as e:
        _append_event(event_path, {error_key: "error", "message": basics.safe_text(app_socket._describe(e))})
        if proc is not None and proc.poll() is None:
            processes.kill_cli(proc)
        return None
    finally:
        os.close(fd)


def _finish(db, job_id, events, exit_code, resume_id):
    state = "done" if job_events._evidence_complete(events, exit_code, resume_id) else "failed"
    db.execute("UPDATE jobs SET state=?, exit_code=?, finished=? WHERE id=? AND state='running'",
               (state, exit_code, time.time(), job_id))
    return state
