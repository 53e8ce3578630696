"""Process mode --codex-supervisor: adopts and watches a Codex worker whose manager was lost."""

import json
import os
import stat
import time

from . import basics, job_events, job_queries, job_store, processes, worker_inputs


def _command_name(pid):
    try:
        with open("/proc/%d/comm" % pid, encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return ""


def _finished_turn(events):
    return events.get("turnCompleted") and events.get("text") and not events.get("error")


def _supervise_orphan_worker(job_id):
    db = job_store.open_store()
    try:
        row = job_store.job_row(db, job_id)
        if row["provider"] != "codex" or row["state"] not in job_store.UNRESOLVED:
            raise basics.ToolError("실행 상태를 확인할 Codex 작업이 아닙니다")
        if row["pid"] and processes.same_process(row["pid"], row["birth"]):
            return {"jobId": job_id, "status": row["state"], "reused": True}, None
        out = row["output"]
        expected = os.path.join(basics.worker_dir(), job_id + ".jsonl")
        try:
            st = os.lstat(expected)
        except OSError:
            st = None
        if out != expected or st is None or not stat.S_ISREG(st.st_mode):
            raise basics.ToolError("작업 출력의 신원을 확인할 수 없습니다")
        events = job_events.read_events(out, "codex")
        thread = events.get("workerSessionId")
        if not thread:
            raise basics.ToolError("기존 native Codex 대화를 확인할 수 없습니다")
        if _finished_turn(events):
            db.execute("UPDATE jobs SET state='done', finished=?, exit_code=NULL WHERE id=?", (time.time(), job_id))
            return {"jobId": job_id, "status": "done", "workerSessionId": thread, "modelRestarted": False}, None
        holders = [p for p in job_queries._holders_of(out) if _command_name(p).lower() == "codex"]
        births = [processes.birth_of(p) for p in holders]
        if len(holders) != 1 or not births[0]:
            raise basics.ToolError("같은 출력을 쓰는 Codex 프로세스 하나를 확정하지 못했습니다")
        db.execute("BEGIN IMMEDIATE")
        try:
            row = job_store.job_row(db, job_id)
            if row["pid"] and processes.same_process(row["pid"], row["birth"]):
                db.execute("COMMIT")
                return {"jobId": job_id, "reused": True}, None
            spec = job_store._spec(row)
            spec.update(recoveredChildPid=holders[0], recoveredChildBirth=births[0])
            pid, birth = processes.start_detached("--codex-supervisor", job_id, job_id + ".supervisor.log")
            db.execute("UPDATE jobs SET spec=?, pid=?, birth=?, state='running' WHERE id=?",
                       (json.dumps(spec, ensure_ascii=False), pid, birth, job_id))
            db.execute("COMMIT")
        except BaseException:
            db.execute("ROLLBACK")
            raise
        return {"jobId": job_id, "status": "running", "workerSessionId": thread, "modelRestarted": False}, None
    finally:
        db.close()


supervise_orphan_worker = basics.tool_of(_supervise_orphan_worker)


def run_codex_supervisor(job_id):
    me = os.getpid()
    db = job_store.open_store()
    try:
        for _ in range(50):
            row = job_store.job_row(db, job_id)
            if row["pid"] == me:
                break
            time.sleep(0.1)
        else:
            return 0
        spec = job_store._spec(row)
        deadline = time.monotonic() + worker_inputs.SUPERVISOR_SECONDS
        while time.monotonic() < deadline:
            row = job_store.job_row(db, job_id)
            if row["state"] not in ("running", "delivery_unknown") or row["pid"] != me:
                return 0
            events = job_events.read_events(row["output"], "codex")
            if _finished_turn(events):
                db.execute("UPDATE jobs SET state='done', finished=?, exit_code=NULL WHERE id=? AND pid=?",
                           (time.time(), job_id, me))
                return 0
            if not processes.same_process(spec.get("recoveredChildPid"), spec.get("recoveredChildBirth")):
                break
            time.sleep(worker_inputs.DISPATCH_PAUSE)
        db.execute("UPDATE jobs SET state='delivery_unknown' WHERE id=? AND pid=? AND state IN"
                   " ('running','delivery_unknown')", (job_id, me))
        return 0
    finally:
        db.close()
