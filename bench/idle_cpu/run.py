#!/usr/bin/env python3
"""CPU the application uses while nobody does anything, beside a bare GTK
window with one WebKitWebView (bench/memory/bare_window.c) of the same size
measured in the same run. Three readings, interleaved in each run:

  bare       the bare window showing a small page
  first      the application on the page it opens with on a fresh profile
             (the sign-in screen: no service is reachable here)
  workspace  the signed-in workspace with three terminal tabs opened with
             the menu's key (Ctrl+Shift+T, sent through X), shells idle

Each is given time to settle, then the CPU time (user + system) of its
process tree (the UI, web and network processes; a tab's shell counts as
well) is read over the measuring window. Printed as a share of one core,
median of the runs with its spread, and each reading's ratio to the bare
window of the same run. The web process's busiest threads are printed too:
a compositor that keeps ticking on a page at rest shows there.

Usage: bench/idle_cpu/run.py [build folder] [--runs N] [--seconds S] [--settle S]
The build must be a test build (bench_bare_window is built beside the app).
Without a display it runs itself under Xvfb with a window manager-less
screen and a private session bus. WebDriver sets the workspace up and is
closed before measuring; every reading has the inspector server on alike.
"""
import argparse
import base64
import json
import os
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "memory"))
from harness import App, free_port, tree, wait_for  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")


def ticks(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
        fields = stat[stat.rindex(b")") + 2:].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, ValueError):
        return 0


def thread_ticks(pid):
    """{(process comm, thread comm): ticks} of one process's threads, and
    {(process comm, "all"): ticks} of the whole process."""
    out = {}
    try:
        with open(f"/proc/{pid}/comm") as f:
            pcomm = f.read().strip()
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    name = f.read().strip()
                with open(f"/proc/{pid}/task/{tid}/stat", "rb") as f:
                    stat = f.read()
                fields = stat[stat.rindex(b")") + 2:].split()
                used = int(fields[11]) + int(fields[12])
                out[(pcomm, name)] = out.get((pcomm, name), 0) + used
                out[(pcomm, "all")] = out.get((pcomm, "all"), 0) + used
            except (OSError, ValueError):
                pass
    except OSError:
        pass
    return out


def measure(root, seconds):
    """Share of one core used by root's tree over `seconds`, and the threads
    that used the most (processes that end meanwhile are not counted)."""
    pids = tree(root)
    before = {pid: ticks(pid) for pid in pids}
    threads_before = {}
    for pid in pids:
        for k, v in thread_ticks(pid).items():
            threads_before[k] = threads_before.get(k, 0) + v
    time.sleep(seconds)
    used = sum(max(0, ticks(pid) - t0) for pid, t0 in before.items())
    threads_after = {}
    for pid in pids:
        for k, v in thread_ticks(pid).items():
            threads_after[k] = threads_after.get(k, 0) + v
    busiest = sorted(((v - threads_before.get(k, 0), k) for k, v in threads_after.items()), reverse=True)[:6]
    share = used / HZ / seconds * 100
    return share, [(f"{p}/{t}", round(v / HZ / seconds * 100, 2)) for v, (p, t) in busiest if v > 0]


def bare(binary, size, settle, seconds):
    env = dict(os.environ, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{free_port()}")
    proc = subprocess.Popen([binary, str(size[0]), str(size[1])], stdout=subprocess.PIPE, env=env,
                            start_new_session=True)
    try:
        deadline = time.monotonic() + 120
        while proc.stdout.readline().strip() != b"loaded":
            if time.monotonic() > deadline or proc.poll() is not None:
                raise RuntimeError("the bare window did not load")
        time.sleep(settle)
        return measure(proc.pid, seconds)
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=10)


def test_token():
    def b64(o):
        return base64.urlsafe_b64encode(json.dumps(o).encode()).rstrip(b"=").decode()
    return f"{b64({'alg': 'none'})}.{b64({'sub': 'bench', 'exp': int(time.time()) + 7200})}.sig"


SIGN_IN = """
localStorage.setItem("zeb_korvane_token", arguments[0]);
localStorage.setItem("zeb.cliAuth.lastReady.v1", JSON.stringify({ at: Date.now(),
  status: { ready: true, claude: { installed: true, authenticated: true } } }));
location.reload();
"""

READY_TABS = """
const slots = [...document.querySelectorAll('[data-testid="terminal-panel"]')];
return slots.filter((el) => el.dataset.ready === '1').length;
"""


def main_window(pid):
    def find():
        try:
            out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name",
                                  "^Zeb Korvane$"], capture_output=True, text=True).stdout.split()
            return out[0] if out else None
        except OSError:
            return None
    return wait_for(find, timeout=60, what="the main window")


def app_first(binary, settle, seconds):
    app = App(binary)
    try:
        size = app.driver.exec("return [window.outerWidth, window.outerHeight]")
        wait_for(lambda: app.driver.exec("return !!document.querySelector('[data-testid=\"open-terminal-only\"]')"),
                 timeout=60, what="the sign-in screen")
        app.driver.close()
        time.sleep(settle)
        return size, measure(app.proc.pid, seconds)
    finally:
        app.close()


def app_workspace(binary, settle, seconds, tabs=3):
    app = App(binary)
    try:
        app.driver.exec(SIGN_IN, test_token())
        wait_for(lambda: app.driver.exec("return !!document.querySelector('[data-testid=\"dock\"]')"), timeout=60,
                 what="the workspace")
        wid = main_window(app.proc.pid)
        for n in range(1, tabs + 1):
            subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
            subprocess.run(["xdotool", "key", "ctrl+shift+t"], check=True)
            wait_for(lambda: app.driver.exec(READY_TABS) >= n, timeout=120, what=f"{n} ready terminal tabs")
        app.driver.close()
        time.sleep(settle)
        return measure(app.proc.pid, seconds)
    finally:
        app.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default="build-test")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--settle", type=float, default=10.0)
    args = ap.parse_args()
    binary = os.path.realpath(os.path.join(args.build, "bin", "zeb-korvane"))
    bare_bin = os.path.realpath(os.path.join(args.build, "bin", "bench_bare_window"))
    for exe in (binary, bare_bin):
        if not os.access(exe, os.X_OK):
            sys.exit(f"no {exe}: build it first")
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", "dbus-run-session", "--",
                               sys.executable] + sys.argv)
    rows = {"bare": [], "first": [], "workspace": []}
    threads = {}
    for _ in range(args.runs):
        size, first = app_first(binary, args.settle, args.seconds)
        rows["first"].append(first[0])
        threads["first"] = first[1]
        b = bare(bare_bin, size, args.settle, args.seconds)
        rows["bare"].append(b[0])
        threads["bare"] = b[1]
        w = app_workspace(binary, args.settle, args.seconds)
        rows["workspace"].append(w[0])
        threads["workspace"] = w[1]
    med = statistics.median
    print(f"idle CPU over {args.seconds:.0f} s, % of one core: {args.runs} runs, load {os.getloadavg()[0]:.1f}")
    for name, values in rows.items():
        ratio = "" if name == "bare" else \
            f"   {med(v / max(b, 0.01) for v, b in zip(values, rows['bare'])):.2f}x bare (goal <= 1.5x)"
        print(f"  {name:10s} median {med(values):5.2f}   min {min(values):5.2f}   max {max(values):5.2f}{ratio}")
    for name, busiest in threads.items():
        print(f"  last run, busiest threads ({name}): " + ", ".join(f"{k} {v}" for k, v in busiest))


if __name__ == "__main__":
    main()
