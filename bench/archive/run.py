#!/usr/bin/env python3
"""archive_tab of a 1 GiB Claude transcript: wall time and peak resident
memory of the process that archives it (a fresh child, as when the
application runs the relay command line before an account switch).

The transcript is valid JSON lines of the sizes a working session writes
(short prompts, longer answers, large tool results), ending in a line still
being written. Where the file system cannot clone (ext4) every line is read,
checked as JSON, hashed and copied. Before each run the record's pages are
dropped from the page cache (posix_fadvise on that file only), so it is read
from the disk. Goals: under 60 s; under 64 MiB.
Shared machines move absolute times by 2x: compare runs made together.

With --dir on Btrfs or XFS (reflink) the record is cloned and the clone is
read and cut instead of copied.

Usage: bench/archive/run.py [--mib N] [--runs N] [--dir FOLDER]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "scripts", "tests")
sys.path.insert(0, TESTS)
import support  # noqa: E402
from test_workers_kit import Responder  # noqa: E402

CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
import support
mcp = support.load_script()
result, error = mcp.tool_calls.call_tool("archive_tab", {"tab": "t1"})
print(json.dumps({"result": result, "error": error}, ensure_ascii=False))
"""


def transcript_lines(session_id):
    """A repeating mix of record sizes, about 1.3 KB to 60 KB each."""
    prose = "이 함수는 입력을 검증한 뒤 결과를 돌려준다. The parser keeps the last offset. "
    code = "def step(x):\n    return x * 2  # keeps \"quotes\" and \\backslashes\\\n"
    kinds = (
        ("user", {"role": "user", "content": prose * 8}),
        ("assistant", {"role": "assistant", "content": [{"type": "text", "text": prose * 40}]}),
        ("user", {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "toolu_1",
                                                "content": code * 900}]}),
        ("assistant", {"role": "assistant", "content": [{"type": "tool_use", "name": "Edit",
                                                         "input": {"old": code * 30, "new": code * 31}}]}),
    )
    out = []
    for i, (kind, message) in enumerate(kinds):
        record = {"parentUuid": str(uuid.uuid4()), "isSidechain": False, "type": kind, "message": message,
                  "uuid": str(uuid.uuid4()), "timestamp": "2026-03-04T10:00:%02d.000Z" % i,
                  "sessionId": session_id, "cwd": "/home/u/proj", "version": "2.0.0"}
        out.append((json.dumps(record, ensure_ascii=False) + "\n").encode("utf-8"))
    return out


def build(path, session_id, size):
    lines = transcript_lines(session_id)
    block = b"".join(lines * 8)
    written = 0
    with open(path, "wb") as f:
        while written + len(block) <= size:
            f.write(block)
            written += len(block)
        for raw in lines * 8:
            if written + len(raw) > size:
                break
            f.write(raw)
            written += len(raw)
        f.write(b'{"type": "assistant", "sessionId": "%s", "message": {"content": "still writ'
                % session_id.encode())
    return written


def drop_cached(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def archive_once(home, record):
    drop_cached(record)
    env = support.env_for(home)
    t0 = time.perf_counter()
    child = subprocess.Popen([sys.executable, "-c", CHILD, TESTS], stdout=subprocess.PIPE, env=env)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - t0
    child.returncode = os.waitstatus_to_exitcode(status)
    child.stdout.close()
    answer = json.loads(out)
    if answer["error"] is not None:
        raise SystemExit("archive_tab failed: %s" % answer["error"])
    return wall, usage.ru_maxrss * 1024, answer["result"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mib", type=int, default=1024, help="transcript size")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--dir", help="folder for the temporary HOME (default /tmp)")
    args = parser.parse_args()
    with support.TempHome() as home:
        if args.dir:  # the HOME moves; leaving the block removes it
            os.rmdir(home.dir)
            home.dir = tempfile.mkdtemp(prefix="zk.", dir=args.dir)
            os.environ["HOME"] = os.environ["TMPDIR"] = home.dir
        return run(args, home)


def run(args, home):
    session_id = str(uuid.uuid4())
    project = home.path("proj")
    os.makedirs(project)
    folder = home.path(".claude", "projects", "-" + project.strip("/").replace("/", "-").replace(".", "-"))
    os.makedirs(folder)
    record = os.path.join(folder, session_id + ".jsonl")
    t0 = time.perf_counter()
    complete = build(record, session_id, args.mib * 1024 * 1024)
    print("built %.0f MiB transcript in %.1f s" % (os.path.getsize(record) / 2 ** 20, time.perf_counter() - t0))
    os.makedirs(home.path(".zeb-korvane"), mode=0o700)
    app = Responder(home.path(".zeb-korvane", "control.sock"))
    app.tabs["t1"] = {"id": "t1", "agent": "claude", "status": "idle", "sessionId": session_id, "cwd": project}
    walls, peaks = [], []
    try:
        for _ in range(args.runs):
            wall, peak, result = archive_once(home.dir, record)
            with open(os.path.join(result["path"], "manifest.json")) as f:
                archived = json.load(f)["files"][0]["bytes"]
            if archived != complete:
                raise SystemExit("archived %d bytes, expected %d" % (archived, complete))
            walls.append(wall)
            peaks.append(peak)
            print("archive_tab: %.1f s, peak RSS %.1f MiB" % (wall, peak / 2 ** 20))
    finally:
        app.close()
    wall, peak = statistics.median(walls), max(peaks)
    print("archive_tab of %d MiB: median %.1f s (goal < 60 s), peak RSS %.1f MiB (goal < 64 MiB)"
          % (args.mib, wall, peak / 2 ** 20))
    return 0 if wall < 60 and peak < 64 * 2 ** 20 else 1


if __name__ == "__main__":
    sys.exit(main())
