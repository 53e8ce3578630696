"""The caller of the current tools/call: which session of which agent asked."""

import json
import os
import re

from . import basics


# ---------------------------------------------------------------------------
# The caller of the current tools/call
#
# Behind the MCP hub one server process serves many Claude sessions; the hub
# names the calling one in params._meta.zebCaller {pid, cwd, configDir}.

CALLER = {}


def set_caller(params):
    global CALLER
    meta = params.get("_meta") if isinstance(params, dict) else None
    caller = meta.get("zebCaller") if isinstance(meta, dict) else None
    CALLER = caller if isinstance(caller, dict) else {}


def _under_home(path):
    real = os.path.realpath(path)
    base = os.path.realpath(basics.home())
    return real == base or real.startswith(base.rstrip(os.sep) + os.sep)


_CODEX_ROLLOUT = re.compile(r"-([0-9A-Fa-f-]{36})\.jsonl$")


def _open_files(pid):
    """Paths of the files a process has open."""
    fd_dir = "/proc/%d/fd" % pid
    if os.path.isdir("/proc/self/fd"):
        paths = []
        try:
            names = os.listdir(fd_dir)
        except OSError:
            return []
        for name in names:
            try:
                paths.append(os.readlink(os.path.join(fd_dir, name)))
            except OSError:
                pass
        return paths
    import subprocess  # only where /proc is missing

    try:
        out = subprocess.run(
            ["/usr/sbin/lsof", "-a", "-p", str(pid), "-Fn"],
            capture_output=True, timeout=3, stdin=subprocess.DEVNULL,
        ).stdout.decode("utf-8", "replace")
    except (OSError, subprocess.SubprocessError):
        return []
    return [line[1:] for line in out.splitlines() if line.startswith("n")]


def _parent_pid(pid):
    """The parent of a process, or None."""
    if os.path.isdir("/proc/self"):
        try:
            with open("/proc/%d/stat" % pid, "rb") as f:
                stat = f.read().decode("utf-8", "replace")
            # The command name may hold spaces and parentheses: the fields
            # after it start behind the last ")".
            return int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            return None
    import subprocess  # only where /proc is missing

    try:
        out = subprocess.run(
            ["/bin/ps", "-p", str(pid), "-o", "ppid="],
            capture_output=True, timeout=3, stdin=subprocess.DEVNULL,
        ).stdout.decode("utf-8", "replace")
        return int(out.strip())
    except (OSError, subprocess.SubprocessError, ValueError):
        return None


def caller_session_id():
    """The Claude (or Codex) session that called the tool, or None."""
    pid = os.getppid()
    config_dir = os.environ.get("CLAUDE_CONFIG_DIR") or os.path.join(basics.home(), ".claude")
    caller_pid = CALLER.get("pid")
    if type(caller_pid) is int and caller_pid > 1:
        pid = caller_pid
        caller_dir = CALLER.get("configDir")
        if isinstance(caller_dir, str) and os.path.isdir(caller_dir) and _under_home(caller_dir):
            config_dir = caller_dir
    for _ in range(6):
        if pid is None or pid <= 1:
            return None
        try:
            with open(os.path.join(config_dir, "sessions", "%d.json" % pid), encoding="utf-8") as f:
                record = json.load(f)
            if isinstance(record, dict) and record.get("pid") == pid and isinstance(record.get("sessionId"), str):
                return record["sessionId"]
        except (OSError, ValueError):
            pass
        ids = set()
        for path in _open_files(pid):
            if "/.codex/sessions/" in path:
                m = _CODEX_ROLLOUT.search(path)
                if m:
                    ids.add(m.group(1))
        if len(ids) == 1:
            return ids.pop()
        pid = _parent_pid(pid)
    return None
