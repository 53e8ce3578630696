"""Codex conversations, read from the rollout files of a Codex tab's session."""

import glob
import json
import os
import re

from . import basics


# ---------------------------------------------------------------------------
# Codex conversations, read from the rollout files of a Codex tab's session

_UUID = re.compile(r"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")
_SKIPPED_PREFIXES = ("# AGENTS.md instructions", "<environment_context>", "<permissions instructions>")


def _session_matches(f, session_id):
    first = f.readline(basics.FIRST_LINE_BYTES)
    try:
        record = json.loads(first.decode("utf-8"))
    except ValueError:
        return False
    payload = record.get("payload") if isinstance(record, dict) else None
    return record.get("type") == "session_meta" and isinstance(payload, dict) and payload.get("id") == session_id


def _tail_lines(f, end):
    """The complete lines of the last TAIL_BYTES before `end`: (window start,
    [(line offset, offset after its line feed, bytes)]), or (start, None)
    when the window holds no line feed at all."""
    start = max(0, end - basics.TAIL_BYTES)
    f.seek(start)
    data = f.read(end - start)
    if start > 0:
        nl = data.find(b"\n")
        if nl < 0:
            return start, None
        start += nl + 1
        data = data[nl + 1:]
    lines = []
    pos = 0
    while True:
        nl = data.find(b"\n", pos)
        if nl < 0:
            break  # a last line without its line feed is still being written
        lines.append((start + pos, start + nl + 1, data[pos:nl]))
        pos = nl + 1
    return start, lines


def _record(raw):
    try:
        value = json.loads(raw.decode("utf-8", "replace"))
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


def _message_text(payload):
    if payload.get("type") != "message" or payload.get("role") not in ("user", "assistant"):
        return None
    content = payload.get("content")
    if not isinstance(content, list):
        return None
    parts = [
        block["text"]
        for block in content
        if isinstance(block, dict)
        and block.get("type") in ("input_text", "output_text", "text")
        and isinstance(block.get("text"), str)
    ]
    return "\n".join(parts)


def _cut(text):
    masked = basics.safe_text(text)
    return masked[:basics.PAGE_CHARS], len(masked) > basics.PAGE_CHARS


def codex_conversation(path, session_id, before=None):
    """One page of a Codex conversation, newest messages first taken, or None
    when the file is not that session's. Raises ValueError for a cursor of
    another session or beyond the file."""
    with open(path, "rb") as f:
        if not _session_matches(f, session_id):
            return None
        end = os.fstat(f.fileno()).st_size
        if before is not None and before != "":
            sid, _, offset = before.rpartition(":") if isinstance(before, str) else ("", "", "")
            if sid != session_id or not offset.isdigit() or int(offset) > end:
                raise ValueError(basics.CURSOR_MOVED)
            end = int(offset)
        start, lines = _tail_lines(f, end)
    if lines is None:
        return {"sessionId": session_id, "messages": [], "hasMore": True,
                "before": "%s:%d" % (session_id, start), "truncated": True}
    messages = []
    taken = 0
    cursor = start
    for offset, after, raw in reversed(lines):
        record = _record(raw)
        if not record or record.get("type") != "response_item" or not isinstance(record.get("payload"), dict):
            continue
        payload = record["payload"]
        text = _message_text(payload)
        if not text or text.lstrip().startswith(_SKIPPED_PREFIXES):
            continue
        shown, truncated = _cut(text)
        if messages and (len(messages) >= basics.PAGE_MESSAGES or taken + len(shown) > basics.PAGE_CHARS):
            cursor = after
            break
        taken += len(shown)
        msg_id = payload.get("id")
        messages.append({
            "id": msg_id if isinstance(msg_id, str) else "%s:%d" % (session_id, offset),
            "role": payload["role"],
            "channel": payload.get("channel"),
            "text": shown,
            "timestamp": record.get("timestamp"),
            "truncated": truncated,
        })
    messages.reverse()
    return {
        "sessionId": session_id,
        "messages": messages,
        "hasMore": cursor > 0,
        "before": "%s:%d" % (session_id, cursor) if cursor > 0 else None,
        "truncated": any(m["truncated"] for m in messages),
    }


def completed_codex_turn(path, session_id):
    """The newest completed turn of a Codex session with its answer, or None."""
    with open(path, "rb") as f:
        if not _session_matches(f, session_id):
            return None
        _, lines = _tail_lines(f, os.fstat(f.fileno()).st_size)
    for _, _, raw in reversed(lines or []):
        record = _record(raw)
        if not record or record.get("type") != "event_msg":
            continue
        payload = record.get("payload")
        if not isinstance(payload, dict) or payload.get("type") != "task_complete":
            continue
        text = payload.get("last_agent_message")
        if not isinstance(text, str):
            return None
        shown, truncated = _cut(text)
        return {"turnId": payload.get("turn_id"), "completedAt": payload.get("completed_at"),
                "text": shown, "truncated": truncated}
    return None


def _codex_rollouts(session_id):
    roots = []
    codex_home = os.environ.get("CODEX_HOME")
    if codex_home and os.path.isabs(codex_home):
        roots.append(codex_home)
    roots.append(os.path.join(basics.home(), ".codex"))
    for root in roots:
        base = glob.escape(root)
        for pattern in ("sessions/*/*/*/rollout-*-%s.jsonl", "archived_sessions/rollout-*-%s.jsonl"):
            yield from sorted(glob.glob(os.path.join(base, pattern % session_id)))


def enrich_read_tab(result, before=None):
    """Adds the conversation of a Codex tab's exact session to read_tab."""
    if not isinstance(result, dict) or result.get("agent") != "codex":
        return result
    session_id = result.get("sessionId")
    if not isinstance(session_id, str) or not _UUID.match(session_id):
        result["conversationUnavailable"] = basics.NO_CODEX_SESSION
        return result
    for path in _codex_rollouts(session_id):
        try:
            page = codex_conversation(path, session_id, before)
            turn = completed_codex_turn(path, session_id) if page else None
        except OSError:
            continue
        if page is None:
            continue
        result["conversation"] = page
        if turn:
            result["latestCompletedTurn"] = turn
        result["conversationHint"] = basics.CONVERSATION_HINT
        return result
    result["conversationUnavailable"] = basics.NO_CODEX_RECORD
    return result
