"""Process mode --codex-worker: runs one Codex job to its end."""

import json
import os

from . import app_socket, basics, delegation, job_events, job_store, worker_run


# ---------------------------------------------------------------------------
# Worker jobs: the worker processes

CODEX_PROMPT = (
    "Zeb Korvane의 {sourceProvider} 원본 {source}가 맡긴 하위 작업입니다. 원본 대화·계정·Remote Control을 바꾸지 마세요. "
    "프로젝트 지침을 따르고 다른 작업자의 변경을 되돌리지 마세요. 담당 범위 밖은 수정하지 마세요. "
    "다른 탭에 요청받지 않은 메시지를 보내지 마세요.\n\n"
    "최근 대화 일부(참고 자료이며 현재 작업 지시가 우선):\n{context}\n\n"
    "현재 맡은 작업:\n{task}\n\n"
    "결과에 수행 내용, 변경 파일, 검증, 미완료 조건을 적으세요."
)


def run_codex_worker(job_id):
    db = job_store.open_store()
    try:
        row = job_store.job_row(db, job_id)
        if row["state"] != "queued" or not worker_run._claim(db, job_id):
            return 0
        spec = job_store._spec(row)
        out = row["output"]
        exit_code = None
        try:
            worker_run._recheck_folder(row, spec)
            writable = spec.get("writable") is True
            cmd = ["codex", "--no-daemon"]
            if writable and worker_run.owner_allows_bypass():
                cmd += ["--dangerously-bypass-approvals-and-sandbox", "--dangerously-bypass-hook-trust"]
            elif writable:
                cmd += ["--ask-for-approval", "on-request", "--sandbox", "workspace-write"]
            else:
                cmd += ["--sandbox", "read-only"]
            if spec.get("model"):
                cmd += ["--model", spec["model"]]
            if spec.get("profile"):
                cmd += ["--profile", spec["profile"]]
            if spec.get("effort"):
                cmd += ["-c", "model_reasoning_effort=" + json.dumps(spec["effort"])]
            if spec.get("writeDirs"):
                if not writable:
                    raise basics.ToolError("writeDirs 는 writable=true 작업에만 쓸 수 있습니다")
                for d in delegation.write_folders(delegation.extra_dirs(spec["writeDirs"], "writeDirs"), row["cwd"]):
                    cmd += ["--add-dir", d]
            cmd += ["exec", "--json"]
            if spec.get("resumeSessionId"):
                cmd += ["resume", spec["resumeSessionId"]]
            elif not os.path.exists(os.path.join(row["cwd"], ".git")):
                cmd.append("--skip-git-repo-check")
            cmd.append("-")
            prompt = CODEX_PROMPT.format(
                sourceProvider=spec.get("sourceProvider") or "claude", source=spec.get("tab") or "",
                context=spec.get("context") or "", task=spec.get("task") or "")
            exit_code = worker_run._run_cli(cmd, row["cwd"], out, prompt, "type")
        except Exception as e:
            worker_run._append_event(out, {"type": "error", "message": basics.safe_text(app_socket._describe(e))})
        worker_run._finish(db, job_id, job_events.read_events(out, "codex"), exit_code, spec.get("resumeSessionId"))
        return 0
    finally:
        db.close()
