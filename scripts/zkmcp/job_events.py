"""Worker jobs: the event file a worker's CLI writes, and the result read from it."""

import collections
import json
import os

from . import basics, codex_pages


_EVENT_CACHE = collections.OrderedDict()
EVENT_CACHE_SIZE = 32
EVENT_CACHE_MAX_JSON = 64 * 1024


def _stat_key(st):
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)


def _event_lines(path, size):
    if size < 4 * 1024 * 1024:
        with open(path, "rb") as f:
            yield from f.read().decode("utf-8", "replace").splitlines()
    else:
        with open(path, "rb") as f:
            for raw in f:
                yield raw.decode("utf-8", "replace").rstrip("\r\n")


def _parse_events(path, provider, size):
    out = {}
    thread = None
    deltas = []
    diagnostics = []
    agy = provider == "agy"
    for line in _event_lines(path, size):
        try:
            ev = json.loads(line)
        except ValueError:
            if line.strip():
                diagnostics.append(line.strip())
            continue
        if not isinstance(ev, dict):
            continue
        kind = ev.get("event") if agy else ev.get("type")
        if (kind == "init" if agy else kind == "thread.started"):
            tid = ev.get("conversation_id", ev.get("session_id")) if agy else ev.get("thread_id")
            if not isinstance(tid, str) or not codex_pages._UUID.match(tid):
                out["error"] = ("agy conversation ID 형식 오류" if agy else "Codex native thread ID 형식 오류")
            elif thread is not None and thread != tid:
                out["error"] = ("%s identity가 도중에 바뀌었습니다" % ("agy conversation" if agy else "Codex thread"))
            else:
                thread = tid
        elif not agy and kind == "item.completed":
            item = ev.get("item")
            if isinstance(item, dict) and item.get("type") == "agent_message" and isinstance(item.get("text"), str):
                out["text"] = item["text"]
        elif not agy and kind == "turn.completed":
            out["turnCompleted"] = True
        elif not agy and kind in ("error", "turn.failed"):
            msg = ev.get("message")
            if not isinstance(msg, str) and isinstance(ev.get("error"), dict):
                msg = ev["error"].get("message")
            out["error"] = msg if isinstance(msg, str) and msg else "error"
        elif agy and kind == "step_update":
            step = ev.get("step_update")
            if isinstance(step, dict) and step.get("step_type") == "agent_response" and isinstance(step.get("text_delta"), str):
                deltas.append(step["text_delta"])
        elif agy and kind == "error":
            msg = ev.get("message")
            out["error"] = msg if isinstance(msg, str) and msg else "error"
        elif agy and kind == "result":
            res = ev.get("result") if isinstance(ev.get("result"), dict) else ev
            out["turnCompleted"] = True
            response = res.get("response")
            if isinstance(response, str) and response.strip():
                out["text"] = response
            elif deltas:
                out["text"] = "".join(deltas)
            denied = res.get("denied_actions")
            if isinstance(denied, list):
                names = {d.get("action") for d in denied if isinstance(d, dict) and isinstance(d.get("action"), str)}
                out["deniedActions"] = sorted(names)
            if res.get("status") != "SUCCESS":
                out["error"] = "agy 실패: status=%s" % res.get("status")
    if thread is not None:
        out["workerSessionId"] = thread
    if "text" in out:
        out["text"] = basics.safe_text(out["text"])[:32_000]
    if "error" in out:
        out["error"] = basics.safe_text(out["error"])[:2_000]
    if agy and diagnostics and ("error" in out or not out.get("text")):
        out["diagnostic"] = basics.safe_text(" | ".join(diagnostics[-3:]))[:1_000]
    return out


def read_events(path, provider):
    """What a job's event file says, parsed once per change of the file."""
    key = (os.path.abspath(path), provider)
    try:
        before = os.stat(path)
    except OSError:
        _EVENT_CACHE.pop(key, None)
        return {}
    hit = _EVENT_CACHE.get(key)
    if hit is not None and hit[0] == _stat_key(before):
        _EVENT_CACHE.move_to_end(key)
        return dict(hit[1])
    try:
        result = _parse_events(path, provider, before.st_size)
        after = os.stat(path)
    except OSError:
        _EVENT_CACHE.pop(key, None)
        return {}
    if _stat_key(after) == _stat_key(before) and \
            len(json.dumps(result, ensure_ascii=False).encode("utf-8")) <= EVENT_CACHE_MAX_JSON:
        _EVENT_CACHE[key] = (_stat_key(before), result)
        _EVENT_CACHE.move_to_end(key)
        while len(_EVENT_CACHE) > EVENT_CACHE_SIZE:
            _EVENT_CACHE.popitem(last=False)
    else:
        _EVENT_CACHE.pop(key, None)
    return dict(result)


def job_result(row):
    record = {
        "jobId": row["id"], "provider": row["provider"], "status": row["state"], "cwd": row["cwd"],
        "sourceSessionId": row["source"], "createdAt": row["created"], "exitCode": row["exit_code"],
        "workerSessionId": None,
    }
    if row["output"]:
        record.update(read_events(row["output"], row["provider"]))
    return record


def _evidence_complete(events, exit_code, resume_id):
    return (exit_code == 0 and events.get("turnCompleted") and events.get("workerSessionId")
            and events.get("text") and not events.get("error")
            and (not resume_id or events.get("workerSessionId") == resume_id))
