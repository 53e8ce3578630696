#!/usr/bin/env python3
"""Start-up of the desktop application: time from launch to the first page
loaded, and the resident memory of its process tree (the UI process and
WebKit's network and web processes) once the page is in. Each run starts
the real executable with a fresh temporary home; minimum and median of the
runs are printed, beside the same figures of a bare C WebKitGTK window
(bench/memory/bare_window.c) started alternately in the same run.

Usage: bench/startup/run.py [build folder] [--runs N] [--settle SECONDS]
Without a display it runs itself under Xvfb with a private session bus. The
environment passes through to the application, so WebKit's own switches can
be compared (under Xvfb WEBKIT_DISABLE_COMPOSITING_MODE=1 saves about half a
second and 100 MB, the sandbox about 0.4 s).
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

READY = b"first page loaded"


def tree(root):
    """The pids of root and all its descendants."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: fields start after the last ')'.
        ppid = int(stat[stat.rindex(b")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(name))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def memory_kib(pids):
    """(RSS, PSS) summed over pids, in KiB."""
    rss = pss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def one_run(argv, ready, settle):
    home = tempfile.mkdtemp(prefix="zk.", dir="/tmp")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/.local/share", XDG_CACHE_HOME=f"{home}/.cache",
               XDG_CONFIG_HOME=f"{home}/.config", TMPDIR=home)
    env.pop("WEBKIT_INSPECTOR_SERVER", None)
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        loaded = None
        deadline = start + 60
        while time.monotonic() < deadline:
            line = proc.stdout.readline()
            if not line:
                break
            if ready in line:
                loaded = time.monotonic()
                break
        if loaded is None:
            raise RuntimeError(f"{argv[0]} did not report a loaded page")
        time.sleep(settle)
        pids = tree(proc.pid)
        rss, pss = memory_kib(pids)
        return (loaded - start) * 1000, rss, pss, len(pids)
    finally:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(timeout=10)
        except Exception:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--settle", type=float, default=1.0, help="seconds to wait after the page loaded before measuring memory")
    args = ap.parse_args()
    app = os.path.realpath(os.path.join(args.build, "bin", "zeb-korvane"))
    bare = os.path.realpath(os.path.join(args.build, "bin", "bench_bare_window"))
    for exe, target in ((app, "zeb-korvane"), (bare, "bench_bare_window")):
        if not os.access(exe, os.X_OK):
            sys.exit(f"no {exe}: build the {target} target first")
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", "dbus-run-session", "--",
                               sys.executable] + sys.argv)

    # Baseline in the same run, interleaved: the bare C window of the same
    # build, one web view showing a small page.
    app_runs, bare_runs = [], []
    for _ in range(args.runs):
        app_runs.append(one_run([app], READY, args.settle))
        bare_runs.append(one_run([bare, "1280", "800"], b"loaded", args.settle))
    print(f"startup: {args.runs} runs, {app_runs[0][3]} processes (bare window: {bare_runs[0][3]})")
    for label, results in (("application", app_runs), ("bare C WebKitGTK window", bare_runs)):
        launch = [r[0] for r in results]
        rss = [r[1] / 1024 for r in results]
        pss = [r[2] / 1024 for r in results]
        print(f"  {label}")
        print(f"    launch to first page loaded  min {min(launch):7.0f} ms   median {statistics.median(launch):7.0f} ms")
        print(f"    resident memory (RSS, tree)  min {min(rss):7.1f} MB   median {statistics.median(rss):7.1f} MB")
        print(f"    proportional (PSS, tree)     min {min(pss):7.1f} MB   median {statistics.median(pss):7.1f} MB")
    ratio = statistics.median(a[0] for a in app_runs) / statistics.median(b[0] for b in bare_runs)
    print(f"  application / bare window: launch {ratio:.2f}x, PSS "
          f"{statistics.median(a[2] for a in app_runs) / statistics.median(b[2] for b in bare_runs):.2f}x")

if __name__ == "__main__":
    main()
