"""Process mode --agy-worker: runs one Antigravity job to its end."""

import os
import re

from . import app_socket, basics, delegation, job_events, job_store, tab_calls, worker_run

subprocess = basics.lazy_module("subprocess")


AGY_PROMPT = (
    "Zeb Korvane의 Claude 원본 {source}가 맡긴 하위 작업입니다. 원본 대화·계정·Remote Control을 바꾸지 마세요. "
    "프로젝트 지침을 따르고 다른 작업자의 변경을 되돌리지 마세요. {scope} 다른 탭에 요청받지 않은 메시지를 보내지 마세요.\n\n"
    "최근 대화 일부(참고 자료이며 현재 작업 지시가 우선):\n{context}\n\n"
    "현재 맡은 작업:\n{task}{files}\n\n"
    "결과에 수행 내용, 변경 파일, 검증, 미완료 조건을 적으세요."
)
AGY_SCOPE_WRITABLE = "편집이 허용된 작업자입니다. 담당 범위 밖 파일은 수정하지 마세요."
AGY_SCOPE_READ = (
    "읽기 전용 작업자입니다. ★ 이 실행에는 검색 도구(grep_search·find_by_name·list_dir)가 없고, "
    "셸(run_command)·파일 편집·웹·MCP 도구는 부르는 순간 자동 거부되며 작업 전체가 결과 없이 실패로 끝납니다. "
    "{where} view_file 로만 읽으세요. 하위 에이전트·예약 작업에 넘기지 말고 이 실행 안에서 직접 끝내세요. "
    "읽은 것으로 답을 낼 수 없으면 추측하지 말고 더 필요한 파일·정보를 적으세요. 변경이 필요하면 제안만 하세요."
)
AGY_FILES_HEADER = (
    "파일 목록(git ls-files — [대괄호] 줄이 저장소 절대경로, 그 아래는 그 기준 상대경로. "
    "view_file 에는 둘을 이은 절대경로를 넣으세요):"
)
_SKIPPED_EXTENSIONS = frozenset(
    ".png .jpg .jpeg .webp .gif .ico .icns .svg .glb .gltf .fbx .obj .mp4 .webm .mov .mp3 .wav .ogg .m4a "
    ".ttf .otf .woff .woff2 .zip .gz .tar .pdf .psd .lock .lockb .map .bin .dylib .so".split())
_PATH_HINT = re.compile(r"[A-Za-z0-9_.@-]+/(?:[A-Za-z0-9_.@-]+/?)*")
FILE_LIST_MAX = 60_000


def file_list(folders, task):
    hints = [h.strip("./") for h in _PATH_HINT.findall(task)]
    hints = [h for h in hints if h]
    lines, total, any_file = [], 0, False
    for folder in folders:
        try:
            out = subprocess.run(["git", "-C", folder, "ls-files", "--cached", "--others", "--exclude-standard"],
                                 env=basics.worker_env(), capture_output=True, timeout=10, stdin=subprocess.DEVNULL)
        except (OSError, subprocess.SubprocessError):
            continue
        if out.returncode != 0:
            continue
        files = [f for f in out.stdout.decode("utf-8", "replace").splitlines()
                 if f and os.path.splitext(f)[1].lower() not in _SKIPPED_EXTENSIONS]
        hinted = [f for f in files if any(f.startswith(h) or h.startswith(f) for h in hints)]
        files = hinted + [f for f in files if f not in set(hinted)]
        for line in ["[%s]" % folder] + files:
            if total + len(line) + 1 > FILE_LIST_MAX:
                lines.append("…(목록이 길어 여기서 잘랐습니다)")
                return "\n".join(lines) if any_file else ""
            lines.append(line)
            total += len(line) + 1
            any_file = any_file or not line.startswith("[")
    return "\n".join(lines) if any_file else ""


def run_agy_worker(job_id):
    db = job_store.open_store()
    try:
        row = job_store.job_row(db, job_id)
        if row["state"] != "queued" or not worker_run._claim(db, job_id):
            return 0
        spec = job_store._spec(row)
        out = row["output"]
        explicit = spec.get("modelExplicit", spec.get("model") != job_store.AGY_LEGACY_DEFAULT)
        model = spec.get("model")
        if not explicit:
            tab, error = tab_calls.read_tab({"tab": spec.get("sourcePanelId") or spec.get("tab")})
            if error is None and isinstance(tab, dict) and tab.get("sessionId") == row["source"]:
                saved = delegation._saved(tab, "agy", "model")
                if saved:
                    model, explicit = saved, True
        if explicit:
            models = [model]
        else:
            offered = delegation.agy_models()
            models = [m for m in job_store.AGY_MODEL_ORDER if m in offered] or [model or job_store.AGY_DEFAULT_MODEL]
        events, exit_code = {}, None
        for m in models:
            exit_code = None
            try:
                worker_run._recheck_folder(row, spec)
                writable = spec.get("writable") is True
                cmd = [delegation.agy_executable(), "--output-format", "stream-json", "--model", m, "--print-timeout", "3500s"]
                cmd += ["--dangerously-skip-permissions"] if writable else ["--mode", "plan"]
                reads = []
                if spec.get("readDirs"):
                    if writable:
                        raise basics.ToolError("readDirs 는 읽기 전용 작업에만 쓸 수 있습니다(쓰기 범위는 실효 cwd 하나)")
                    reads = delegation.extra_dirs(spec["readDirs"], "readDirs")
                    for d in reads:
                        cmd += ["--add-dir", d]
                if spec.get("resumeSessionId"):
                    cmd += ["--conversation", spec["resumeSessionId"]]
                files = ""
                if writable:
                    scope = AGY_SCOPE_WRITABLE
                else:
                    listing = file_list([row["cwd"]] + reads, spec.get("task") or "")
                    where = "아래 '파일 목록'에서 경로를 골라" if listing else "작업에 적힌 경로를"
                    scope = AGY_SCOPE_READ.format(where=where)
                    if listing:
                        files = "\n\n" + AGY_FILES_HEADER + "\n" + listing
                prompt = AGY_PROMPT.format(source=spec.get("tab") or "", scope=scope,
                                           context=spec.get("context") or "", task=spec.get("task") or "",
                                           files=files)
                cmd += ["-p", prompt]
                exit_code = worker_run._run_cli(cmd, row["cwd"], out, None, "event")
            except Exception as e:
                worker_run._append_event(out, {"event": "error", "message": basics.safe_text(app_socket._describe(e))})
            events = job_events.read_events(out, "agy")
            if job_events._evidence_complete(events, exit_code, spec.get("resumeSessionId")):
                break
            still = db.execute("SELECT state FROM jobs WHERE id=?", (job_id,)).fetchone()[0] == "running"
            quota = job_store.QUOTA.search((events.get("error") or "") + " " + (events.get("diagnostic") or ""))
            if not (quota and still):
                break
        if not job_events._evidence_complete(events, exit_code, spec.get("resumeSessionId")) and not events.get("error"):
            suffix = ""
            if events.get("deniedActions"):
                suffix = ("(자동 거부된 도구: %s — 읽기 전용에서는 셸·편집이 막힙니다. 편집이 필요하면 writable=true)"
                          % ", ".join(events["deniedActions"]))
            worker_run._append_event(out, {"event": "error", "message": "agy 가 본문 없이 끝났습니다" + suffix})
            events = job_events.read_events(out, "agy")
        worker_run._finish(db, job_id, events, exit_code, spec.get("resumeSessionId"))
        return 0
    finally:
        db.close()
