#!/usr/bin/env python3
"""How fast a program's redraw after a key reaches the page's side of the
back end: in a tab of the zebk-ipc harness a program writes three small
pieces 1 ms apart (as a full-screen program redraws after a key), 30 times
with 50 ms between; per burst the time from the "term-output" event that
holds the first piece to the one that holds the last. The pieces themselves
take a little over 2 ms to write, so that is the floor; anything above it is
the output pipeline holding pieces back.

Usage: ZK_BINARY_DIR=<test build> bench/typing_latency/redraw_burst.py [--runs N]
"""
import argparse
import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PROGRAM = (
    "import os,time\n"
    "for i in range(30):\n"
    " os.write(1,b'A'); time.sleep(0.001); os.write(1,b'B'); time.sleep(0.001); os.write(1,b'C'); time.sleep(0.05)\n"
    "os.write(1,b'Z'*2)"
)


def one_run(exe):
    home = tempfile.mkdtemp(prefix="zk.", dir="/tmp")
    os.makedirs(os.path.join(home, ".claude"))
    env = dict(os.environ, HOME=home, SHELL="/bin/bash")
    proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, bufsize=0)
    try:
        calls = 0

        def call(cmd, args):
            nonlocal calls
            calls += 1
            proc.stdin.write((json.dumps({"id": calls, "cmd": cmd, "args": args}) + "\n").encode())

        buf = b""

        def lines():
            nonlocal buf
            while True:
                i = buf.find(b"\n")
                if i >= 0:
                    line, buf = buf[:i], buf[i + 1:]
                    yield line
                    continue
                chunk = os.read(proc.stdout.fileno(), 1 << 20)
                if not chunk:
                    return
                buf += chunk

        call("term_open", {"id": "term:burst", "cwd": home, "cols": 120, "rows": 30, "restore": False})
        events = lines()
        # The prompt first: the clock starts with the program, not the shell.
        for line in events:
            if line.startswith(b'{"event":"term-output"'):
                break
        time.sleep(0.5)
        command = "python3 -c \"" + PROGRAM.replace("\"", "\\\"") + "\"\r"
        call("term_write", {"id": "term:burst", "data": base64.b64encode(command.encode()).decode()})
        text, spans, first = "", [], None
        for line in events:
            if not line.startswith(b'{"event":"term-output"'):
                continue
            now = time.monotonic()
            data = base64.b64decode(json.loads(line)["payload"]["data"]).decode(errors="replace")
            text += data
            if "python3" in data or "os.write" in data or "range(" in data:  # the echo of the command lines
                continue
            if "A" in data and first is None:
                first = now
            if "C" in data and first is not None:
                spans.append((now - first) * 1000)
                first = None
            if "ZZ" in text:
                break
        return spans
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    build = os.environ.get("ZK_BINARY_DIR")
    if not build:
        sys.exit("redraw_burst: set ZK_BINARY_DIR to a test build")
    exe = os.path.join(build, "bin", "zebk-ipc")
    medians, worst = [], []
    for _ in range(args.runs):
        spans = one_run(exe)
        if not spans:
            sys.exit("redraw_burst: no burst came through")
        medians.append(statistics.median(spans))
        worst.append(max(spans))
    load = os.getloadavg()[0]
    print(f"redraw burst (3 writes 1 ms apart, first to last piece out of the back end): {args.runs} runs x 30 bursts, "
          f"load {load:.1f}")
    print(f"  median of run medians {statistics.median(medians):.2f} ms (spread {min(medians):.2f} .. {max(medians):.2f}); "
          f"worst {max(worst):.2f} ms")


if __name__ == "__main__":
    main()
