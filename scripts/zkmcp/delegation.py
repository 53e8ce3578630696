"""Worker jobs: delegating a task to a Codex or Antigravity worker."""

import glob
import json
import os
import time

from . import app_socket, archives, basics, caller, codex_pages, job_events, job_store, processes, tab_calls

sqlite3 = basics.lazy_module("sqlite3")
subprocess = basics.lazy_module("subprocess")


# ---------------------------------------------------------------------------
# Worker jobs: delegation


def _inside(path, base):
    return path == base or path.startswith(base.rstrip("/") + "/")


def extra_dirs(value, key):
    """Checked real paths of extra folders, duplicates dropped."""
    if not isinstance(value, list) or not 1 <= len(value) <= 5:
        raise basics.ToolError("%s 는 폴더 1~5개 목록이어야 합니다" % key)
    home_real = os.path.realpath(basics.home())
    out = []
    for path in value:
        if not isinstance(path, str) or not path.startswith("/") or "\0" in path:
            raise basics.ToolError("%s 는 절대경로여야 합니다" % key)
        real = os.path.realpath(path)
        if not os.path.exists(real):
            raise basics.ToolError("%s 폴더가 없습니다: %s" % (key, path))
        if not os.path.isdir(real):
            raise basics.ToolError("%s 는 폴더여야 합니다: %s" % (key, path))
        if not _inside(real, home_real):
            raise basics.ToolError("%s 는 홈 폴더 아래만 됩니다: %s" % (key, path))
        rel = os.path.relpath(real, home_real)
        if real == home_real or any(part.startswith(".") for part in rel.split("/")):
            raise basics.ToolError("%s 에 홈 자체·숨김 폴더는 넣을 수 없습니다: %s" % (key, path))
        if real not in out:
            out.append(real)
    return out


def _git_common_dir(folder):
    try:
        out = subprocess.run(["git", "rev-parse", "--git-common-dir"], cwd=folder, env=basics.worker_env(),
                             capture_output=True, timeout=5, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.SubprocessError):
        return None
    if out.returncode != 0:
        return None
    text = out.stdout.decode("utf-8", "replace").strip()
    return os.path.realpath(os.path.join(folder, text)) if text else None


def worker_folder(cwd, source_cwd):
    real = extra_dirs([cwd] if isinstance(cwd, str) else cwd, "cwd")[0]
    source = os.path.realpath(source_cwd)
    if _inside(real, source):
        return real
    common = _git_common_dir(real)
    if common is not None and common == _git_common_dir(source):
        return real
    raise basics.ToolError("cwd 는 탭 cwd 와 같거나 그 하위 폴더, 또는 같은 git 저장소의 worktree만 허용합니다")


def write_folders(dirs, cwd):
    dirs = [d for d in dirs if not _inside(d, cwd)]
    return [d for d in dirs if not any(o != d and _inside(d, o) for o in dirs)]


def _overlap(a, b):
    return _inside(a, b) or _inside(b, a)


def _writer_roots(cwd, spec):
    return [os.path.realpath(cwd)] + [os.path.realpath(d) for d in spec.get("writeDirs") or []]


def _masked_message(record):
    kind = record.get("type")
    if kind == "response_item":
        payload = record.get("payload")
        if not isinstance(payload, dict) or payload.get("type") != "message":
            return None
        role = payload.get("role")
        if role not in ("user", "assistant") or payload.get("channel") == "analysis":
            return None
        parts = [c.get("text") for c in payload.get("content") or [] if isinstance(c, dict) and isinstance(c.get("text"), str)]
        return "%s: %s" % (role, basics.safe_text("\n".join(parts))) if parts else None
    if kind in ("user", "assistant") and not record.get("isSidechain"):
        text = _claude_text(record.get("message"))
        return "%s: %s" % (kind, basics.safe_text(text)) if text else None
    return None


def _claude_text(message):
    if not isinstance(message, dict):
        return None
    content = message.get("content")
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        parts = [c.get("text") for c in content
                 if isinstance(c, dict) and c.get("type") == "text" and isinstance(c.get("text"), str)]
        return "\n".join(parts) if parts else None
    return None


def _transcript(agent, session_id):
    if agent == "claude":
        found = sorted(glob.glob(os.path.join(glob.escape(basics.home()), ".claude", "projects", "*", session_id + ".jsonl")))
        return found[0] if found else None
    # A rollout proves its session within its first lines, like the native
    # records an archive keeps (session_meta need not be the very first).
    for path in codex_pages._codex_rollouts(session_id):
        if archives.belongs_to("codex", path, session_id):
            return path
    return None


def recent_context(agent, session_id):
    path = _transcript(agent, session_id)
    if path is None:
        return None
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            size = f.tell()
            f.seek(max(0, size - basics.TAIL_BYTES))
            lines = f.read().decode("utf-8", "replace").splitlines()
    except OSError:
        return None
    summary = None
    for i in range(len(lines) - 1, -1, -1):
        if '"isCompactSummary"' not in lines[i]:
            continue
        try:
            rec = json.loads(lines[i])
        except ValueError:
            continue
        if isinstance(rec, dict) and not rec.get("isSidechain") and rec.get("isCompactSummary") is True:
            text = _claude_text(rec.get("message"))
            if text:
                summary = basics.safe_text(text)
                lines = lines[i + 1:]
                break
    messages = []
    for line in lines:
        try:
            rec = json.loads(line)
        except ValueError:
            continue
        if isinstance(rec, dict):
            m = _masked_message(rec)
            if m:
                messages.append(m)
    text = "\n\n".join(messages[-60:])[-32_000:]
    if summary is not None:
        return "[compact summary (full)]\n" + summary + "\n\n[after the compact boundary]\n" + text
    return text


_AGY_MODELS = {"at": None, "models": None}


def agy_executable():
    for d in basics.worker_env().get("PATH", "").split(os.pathsep):
        if d and os.path.isfile(os.path.join(d, "agy")) and os.access(os.path.join(d, "agy"), os.X_OK):
            return os.path.join(d, "agy")
    local = os.path.join(basics.home(), ".local", "bin", "agy")
    if os.path.isfile(local) and os.access(local, os.X_OK):
        return local
    raise basics.ToolError("agy 실행 파일을 찾을 수 없습니다")


def agy_models():
    if _AGY_MODELS["at"] is not None and time.monotonic() - _AGY_MODELS["at"] < 600:
        return list(_AGY_MODELS["models"])
    models = []
    try:
        out = subprocess.run([agy_executable(), "models"], env=basics.worker_env(), capture_output=True,
                             timeout=30, stdin=subprocess.DEVNULL)
        if out.returncode == 0:
            for line in out.stdout.decode("utf-8", "replace").splitlines():
                if "\t" in line:
                    name = line.split("\t", 1)[0].strip()
                    if job_store._AGY_MODEL_ID.fullmatch(name) and name not in models:
                        models.append(name)
    except (OSError, subprocess.SubprocessError, basics.ToolError):
        models = []
    if not models:
        return [job_store.AGY_DEFAULT_MODEL]
    _AGY_MODELS.update(at=time.monotonic(), models=models)
    return list(models)


def _saved(tab, provider, key):
    settings = tab.get("modelSettings")
    entry = settings.get(provider) if isinstance(settings, dict) else None
    value = entry.get(key) if isinstance(entry, dict) else None
    return value if isinstance(value, str) and value else None


def _delegation_step(name):
    """Called between the steps of a delegation; tests stop the server here."""


def delegate_worker(arguments, provider):
    label = "Codex" if provider == "codex" else "agy"
    task = arguments.get("task")
    if not isinstance(task, str) or not task.strip() or len(task) > job_store.TASK_MAX:
        raise basics.ToolError("담당 파일·범위를 포함한 task(1~20000자)를 지정하세요")
    tab, error = tab_calls.read_tab({"tab": arguments.get("tab")})
    if error is not None:
        raise basics.ToolError(error)
    if not isinstance(tab, dict) or tab.get("agent") not in ("claude", "codex"):
        raise basics.ToolError("원본 Claude/Codex 탭을 지정하세요")
    model = arguments.get("model")
    if model is None:
        model = _saved(tab, provider, "model")
    effort = arguments.get("effort")
    if provider == "codex" and effort is None:
        effort = _saved(tab, provider, "effort")
    session = tab.get("sessionId")
    tab_cwd = tab.get("cwd")
    if not isinstance(session, str) or not job_store._SESSION_ID.fullmatch(session) or \
            not isinstance(tab_cwd, str) or not os.path.isdir(tab_cwd):
        raise basics.ToolError("원본 대화 ID·프로젝트 폴더를 확인할 수 없습니다")
    cwd = os.path.realpath(tab_cwd)
    if arguments.get("cwd") is not None:
        cwd = worker_folder(arguments["cwd"], tab_cwd)
    writable = arguments.get("writable") is True
    wait = arguments.get("waitSeconds", 300 if writable else 0)
    if type(wait) is not int or not 0 <= wait <= 300:
        raise basics.ToolError("waitSeconds는 0~300입니다")
    if writable and tab.get("status") != "idle" and caller.caller_session_id() != session:
        raise basics.ToolError("원본 Claude가 작업·대기 중이거나 상태 미확인입니다. 다른 세션의 writer 작업은 쉬는 원본에서만 맡기세요")
    spec = {
        "task": task, "writable": writable, "provider": provider, "sourceProvider": tab["agent"],
        "tab": tab.get("title") or tab.get("id") or arguments.get("tab"),
        "sourcePanelId": tab.get("id") or arguments.get("tab"),
    }
    if arguments.get("cwd") is not None:
        spec["sourceCwd"] = os.path.realpath(tab_cwd)
    context = recent_context(tab["agent"], session)
    if context is not None:
        spec["context"] = context
    if provider == "agy":
        spec["modelExplicit"] = model is not None
        if model is None:
            offered = agy_models()
            model = next((m for m in job_store.AGY_MODEL_ORDER if m in offered), job_store.AGY_DEFAULT_MODEL)
        if not isinstance(model, str) or not job_store._AGY_MODEL_ID.fullmatch(model):
            raise basics.ToolError("model 형식이 올바르지 않습니다")
        if model not in agy_models():
            raise basics.ToolError("model 이 `agy models` 목록에 없습니다")
        spec["model"] = model
        if arguments.get("readDirs") is not None:
            if writable:
                raise basics.ToolError("readDirs 는 읽기 전용 작업에만 쓸 수 있습니다(쓰기 범위는 실효 cwd 하나)")
            spec["readDirs"] = extra_dirs(arguments["readDirs"], "readDirs")
    else:
        for key, value in (("model", model), ("profile", arguments.get("profile"))):
            if value is not None:
                if not isinstance(value, str) or not job_store._CODEX_NAME.fullmatch(value):
                    raise basics.ToolError("%s 형식이 올바르지 않습니다" % key)
                spec[key] = value
        if effort is not None:
            if effort not in job_store.EFFORTS:
                raise basics.ToolError("effort 값이 올바르지 않습니다")
            spec["effort"] = effort
        if "writeDirs" in arguments:
            if not writable:
                raise basics.ToolError("writeDirs 는 writable=true 작업에만 쓸 수 있습니다")
            dirs = write_folders(extra_dirs(arguments["writeDirs"], "writeDirs"), cwd)
            if dirs:
                spec["writeDirs"] = dirs
    db = job_store.open_store()
    try:
        resume = arguments.get("resumeJobId")
        if resume:
            try:
                earlier = job_events.job_result(job_store.job_row(db, resume))
                earlier_spec = job_store._spec(job_store.job_row(db, resume))
            except basics.ToolError:
                earlier = {}
            if earlier.get("provider") != provider or earlier.get("status") != "done" or \
                    earlier.get("sourceSessionId") != session or not earlier.get("workerSessionId") or \
                    os.path.realpath(earlier.get("cwd") or "/nonexistent") != cwd:
                raise basics.ToolError("같은 원본·프로젝트에서 완료된 %s 작업만 정확한 ID로 재개합니다" % label)
            if provider == "agy" and not os.path.exists(os.path.join(
                    basics.home(), ".gemini", "antigravity-cli", "conversations", earlier["workerSessionId"] + ".db")):
                raise basics.ToolError("agy 대화 기록이 없어 재개할 수 없습니다")
            spec["resumeSessionId"] = earlier["workerSessionId"]
            if provider == "codex" and writable and "writeDirs" not in arguments and earlier_spec.get("writeDirs"):
                spec["writeDirs"] = write_folders(extra_dirs(earlier_spec["writeDirs"], "writeDirs"), cwd)
        job_id = os.urandom(16).hex()
        output = os.path.join(basics.worker_dir(), job_id + ".jsonl")
        db.execute("BEGIN IMMEDIATE")
        try:
            if writable:
                mine = _writer_roots(cwd, spec)
                for other in db.execute("SELECT cwd, spec FROM jobs WHERE state IN ('queued','running',"
                                        "'delivery_unknown') AND json_extract(spec,'$.writable')=1"):
                    theirs = _writer_roots(other["cwd"], job_store._spec(other))
                    if any(_overlap(a, b) for a in mine for b in theirs):
                        raise basics.ToolError(job_store.WRITER_BUSY_PATH)
            try:
                db.execute("INSERT INTO jobs (id, cwd, source, state, spec, created, output, provider)"
                           " VALUES (?,?,?,?,?,?,?,?)",
                           (job_id, cwd, session, "queued", json.dumps(spec, ensure_ascii=False),
                            time.time(), output, provider))
            except sqlite3.IntegrityError:
                raise basics.ToolError(job_store.WRITER_BUSY_PROJECT)
            _delegation_step("inserted")
            # The worker starts while the job is still uncommitted and its pid
            # goes into the same transaction: no one ever sees the job without
            # its process. The worker waits for the store's write lock before
            # it looks for its job; if this server dies first, the job never
            # existed and the worker finds nothing to run.
            try:
                pid, birth = processes.start_detached("--codex-worker" if provider == "codex" else "--agy-worker",
                                            job_id, job_id + ".worker.log")
            except (OSError, basics.ToolError, subprocess.SubprocessError) as e:
                failure = basics.ToolError("%s 작업자를 시작하지 못했습니다: %s" % (label, basics.safe_text(app_socket._describe(e))))
                # Kept as a failed job (not active: it holds no folder).
                db.execute("UPDATE jobs SET state='failed', finished=? WHERE id=?", (time.time(), job_id))
                db.execute("COMMIT")
                raise failure
            _delegation_step("started")
            db.execute("UPDATE jobs SET pid=?, birth=? WHERE id=?", (pid, birth, job_id))
            _delegation_step("recorded")
            db.execute("COMMIT")
        except BaseException:
            if db.in_transaction:
                db.execute("ROLLBACK")
            raise
        _delegation_step("committed")
        deadline = time.monotonic() + wait
        while True:
            row = job_store.job_row(db, job_id)
            if row["state"] not in ("queued", "running"):
                return job_events.job_result(row), None
            if time.monotonic() >= deadline:
                break
            time.sleep(0.5)
        return {"jobId": job_id, "status": row["state"], "sourceSessionId": session,
                "resultTool": "codex_result", "provider": provider, "mode": "worker",
                "sourceMustWait": writable and wait > 0}, None
    finally:
        db.close()


def _delegate(provider):
    return basics.tool_of(lambda arguments: delegate_worker(arguments, provider))


delegate_to_codex_worker = _delegate("codex")
delegate_to_agy = _delegate("agy")

