"""Worker jobs: process identity, stopping a process tree, and starting detached modes."""

import os
import re
import signal
import sys
import time

from . import basics

subprocess = basics.lazy_module("subprocess")


# ---------------------------------------------------------------------------
# Worker jobs: process identity and stopping

_CHILDREN = []  # detached children this process started, reaped so they do not linger as zombies


def _reap():
    for p in list(_CHILDREN):
        if p.poll() is not None:
            _CHILDREN.remove(p)


def birth_of(pid):
    """The start time of a process as ps prints it; "" when there is none."""
    _reap()
    try:
        pid = int(pid)
    except (TypeError, ValueError):
        return ""
    if pid <= 0:
        return ""
    try:
        out = subprocess.run(
            ["/bin/ps", "-p", str(pid), "-o", "lstart="], capture_output=True, timeout=3,
            stdin=subprocess.DEVNULL, env={"PATH": "/usr/bin:/bin"}).stdout
    except (OSError, subprocess.SubprocessError):
        return ""
    return out.decode("utf-8", "replace").strip()


def same_process(pid, birth):
    return bool(pid) and bool(birth) and birth_of(pid) == birth


def _process_table():
    """pid -> (ppid, start time) of every process."""
    try:
        out = subprocess.run(
            ["/bin/ps", "-axo", "pid=,ppid=,lstart="], capture_output=True, timeout=5,
            stdin=subprocess.DEVNULL, env={"PATH": "/usr/bin:/bin"}).stdout.decode("utf-8", "replace")
    except (OSError, subprocess.SubprocessError):
        return {}
    table = {}
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[0].isdigit() and parts[1].isdigit():
            table[int(parts[0])] = (int(parts[1]), parts[2].strip())
    return table


def _descendants(root, table):
    children = {}
    for pid, (ppid, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, todo = [], list(children.get(root, []))
    while todo:
        pid = todo.pop()
        found.append((pid, table[pid][1]))
        todo.extend(children.get(pid, []))
    return found


def _signal(pid, sig):
    try:
        os.kill(pid, sig)
    except OSError:
        pass


def stop_tree(pid, birth):
    """Ends a job's process group and every descendant, including tools that
    moved to sessions of their own: found through the parent links, so the
    snapshot is taken before anything is signalled."""
    table = _process_table()
    members = [(pid, birth)] + _descendants(pid, table)
    try:
        os.killpg(pid, signal.SIGTERM)
    except OSError:
        pass
    for p, b in members[1:]:
        if birth_of(p) == b:
            _signal(p, signal.SIGTERM)
    time.sleep(1.5)
    now = _process_table()
    if now.get(pid, (0, None))[1] == birth:
        try:
            os.killpg(pid, signal.SIGKILL)
        except OSError:
            pass
    for p, b in members:
        if now.get(p, (0, None))[1] == b:
            _signal(p, signal.SIGKILL)
    _reap()


def kill_cli(proc):
    """Ends a worker's CLI after a failure, with whatever it started."""
    members = _descendants(proc.pid, _process_table())
    try:
        proc.kill()
        proc.wait(timeout=10)
    except (OSError, subprocess.SubprocessError):
        pass
    now = _process_table()
    for p, b in members:
        if now.get(p, (0, None))[1] == b:
            _signal(p, signal.SIGKILL)


def python_for_workers():
    exe = sys.executable or ""
    if exe and re.match(r"python", os.path.basename(exe)):
        return exe
    path = basics.worker_env().get("PATH", "")
    candidates = ["/usr/bin/python3"]
    for name in ("python3", "python"):
        candidates += [os.path.join(d, name) for d in path.split(os.pathsep) if d]
    own = os.path.realpath(exe) if exe else None
    for c in candidates:
        if os.path.isfile(c) and os.access(c, os.X_OK) and os.path.realpath(c) != own:
            return c
    raise basics.ToolError("작업 실행용 Python3을 찾지 못했습니다")


def start_detached(mode, value, log_name):
    """Starts this script in a process mode, in a session of its own so that
    it outlives the server; (pid, birth)."""
    log = os.open(os.path.join(basics.worker_dir(), log_name), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    try:
        os.fchmod(log, 0o600)
        proc = subprocess.Popen(
            [python_for_workers(), basics.SCRIPT_PATH, mode, value], stdin=subprocess.DEVNULL,
            stdout=log, stderr=log, env=basics.worker_env(), cwd=basics.worker_dir(), start_new_session=True,
            close_fds=True)
    finally:
        os.close(log)
    _CHILDREN.append(proc)
    # An empty start time would read as a vanished process later; ps can
    # time out on a loaded machine, so ask again while the child runs.
    birth = ""
    for _ in range(3):
        birth = birth_of(proc.pid)
        if birth or proc.poll() is not None:
            break
    return proc.pid, birth
