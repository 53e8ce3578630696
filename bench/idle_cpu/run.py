#!/usr/bin/env python3
"""CPU the application uses while nobody does anything, as points of one core
above a bare GTK window with one WebKitWebView (bench/memory/bare_window.c)
of the same size, measured in the same round. Cases:

  bare        the bare window showing a small page
  bare-min    the same window minimized
  first       the application on the page it opens with on a fresh profile
              (the sign-in screen: no service is reachable here)
  signed      the signed-in workspace with no terminal tab
  tabs3       the same with three terminal tabs opened with the menu's key
              (Ctrl+Shift+T, sent through X), shells idle
  covered     the same three tabs, another window (e2e/cover_window.py)
              covering the whole screen: the page is hidden, but the tabs'
              foreground watch goes on so that a waiting agent is announced
  minimized   the same three tabs, the window minimized

What is measured is everything the application costs: its process tree and
any process that carries its environment (a keeper it starts detached), the
CPU of children they reaped counted (utime+stime+cutime+cstime of every
process, read at both ends of the window), so a helper started and reaped
every few seconds is not missed. Processes started during the window are
counted from the kernel's process events (root only; else from /proc scans,
which miss the shortest) and printed per case.

Both sides run alike: their own fresh HOME and session bus, no inspector
server and no WebDriver while measured (the application turns automation on
when it sees WEBKIT_INSPECTOR_SERVER). WebDriver signs in on a first launch
that is then quit; the measured launch reopens that profile. WebKit's own
switches (WEBKIT_DISABLE_COMPOSITING_MODE, ...) pass to both unchanged and
are printed. The bench starts its own X server with a window manager
(openbox, needed to minimize).

The hosted service cannot be reached from here, and a signed-in application
keeps asking for it: the workspace stream retries 2, 4, 8 and 16 s after its
first failures, then every 30 s, and gives up at its tenth, three minutes or
more after sign-in (more where a name lookup is slow to fail); the phone
relay retries once a minute and the update check runs every two minutes for
as long as the application runs. Each failed request wakes all three of
WebKit's processes. With the default settle the signed-in cases fall inside
the stream's retries; --settle 240 measures them once it has given up.

Usage: bench/idle_cpu/run.py [build folder] [--runs N] [--seconds S] [--settle S]
                             [--cases first,signed,...] [--shots DIR]
The bare window comes from a test build (bench_bare_window); the application
from the same folder unless --app names another build's binary.
"""
import argparse
import os
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import shutil
import base64
import json

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "memory"))
from harness import Driver, free_port, port_open, wait_for  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")
APP_CASES = ("first", "signed", "tabs3", "covered", "minimized")
COVER_WINDOW = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e", "cover_window.py")
BARE_CASES = ("bare", "bare-min")


# ---------------------------------------------------------------- /proc


def stage_with_probe(binary, probe_source, probe_name, prefix):
    """A copy of the application in a temporary folder whose page modules also
    hold `probe_source` (a web extension in C), built as `probe_name`; the copy's
    other library files are links to the original's."""
    root = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
    src_bin = os.path.realpath(binary)
    src_lib = os.path.realpath(os.path.join(os.path.dirname(src_bin), "..", "lib", "zeb-korvane"))
    os.makedirs(os.path.join(root, "bin"))
    shutil.copy2(src_bin, os.path.join(root, "bin", "zeb-korvane"))
    lib = os.path.join(root, "lib", "zeb-korvane")
    os.makedirs(lib)
    for name in os.listdir(src_lib):
        if name != "page-modules":
            os.symlink(os.path.join(src_lib, name), os.path.join(lib, name))
    modules = os.path.join(lib, "page-modules")
    os.makedirs(modules)
    for name in os.listdir(os.path.join(src_lib, "page-modules")):
        os.symlink(os.path.join(src_lib, "page-modules", name), os.path.join(modules, name))
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-web-extension-4.1"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["gcc", "-shared", "-fPIC", "-O2", "-o", os.path.join(modules, probe_name), probe_source, *flags],
                   check=True)
    return root


def stat_fields(path):
    with open(path, "rb") as f:
        stat = f.read()
    return stat[stat.rindex(b")") + 2:].split()


def ppid_of(pid):
    try:
        return int(stat_fields(f"/proc/{pid}/stat")[1])
    except (OSError, ValueError):
        return None


def all_ticks(pid):
    """CPU ticks of a process and of the children it has reaped."""
    try:
        f = stat_fields(f"/proc/{pid}/stat")
        return sum(int(x) for x in f[11:15])
    except (OSError, ValueError):
        return None


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def members(tag):
    """{pid: ppid} of the processes carrying the tag in their environment and
    of all their descendants."""
    parents, tagged = {}, set()
    needle = tag.encode() + b"\0"
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        ppid = ppid_of(pid)
        if ppid is None:
            continue
        parents[pid] = ppid
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if needle in f.read() + b"\0":
                    tagged.add(pid)
        except OSError:
            pass
    children = {}
    for pid, ppid in parents.items():
        children.setdefault(ppid, []).append(pid)
    out, todo = {}, list(tagged)
    while todo:
        pid = todo.pop()
        if pid in out:
            continue
        out[pid] = parents.get(pid)
        todo.extend(children.get(pid, []))
    return out


def thread_ticks(pids):
    """{"process/thread": ticks} summed over the processes' threads."""
    out = {}
    for pid in pids:
        pcomm = comm(pid)
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    name = f.read().strip()
                f = stat_fields(f"/proc/{pid}/task/{tid}/stat")
            except (OSError, ValueError):
                continue
            key = f"{pcomm}/{'main' if tid == str(pid) else name}"
            out[key] = out.get(key, 0) + int(f[11]) + int(f[12])
    return out


class Births:
    """Processes started under a set of pids while it listens: the kernel's
    process events over netlink (needs root), else /proc scans every 20 ms."""

    PROC_EVENT_FORK, PROC_EVENT_EXEC = 1, 2

    def __init__(self, pids):
        self.pids = set(pids)
        self.born = {}  # pid -> name
        self.stopped = threading.Event()
        self.source = "kernel process events"
        try:
            self.sock = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, 11)  # NETLINK_CONNECTOR
            self.sock.bind((0, 1))  # CN_IDX_PROC
            op = struct.pack("I", 1)  # PROC_CN_MCAST_LISTEN
            cn = struct.pack("IIIIHH", 1, 1, 0, 0, len(op), 0) + op
            self.sock.send(struct.pack("IHHII", 16 + len(cn), 3, 0, 0, 0) + cn)  # NLMSG_DONE
            self.sock.settimeout(0.2)
            self.thread = threading.Thread(target=self._listen, daemon=True)
        except OSError:
            self.sock = None
            self.source = "/proc scans every 20 ms"
            self.thread = threading.Thread(target=self._scan, daemon=True)
        self.thread.start()

    def _name(self, pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            name = os.path.basename(argv[0].decode(errors="replace"))
            if len(argv) > 1 and argv[1]:
                name += " " + os.path.basename(argv[1].decode(errors="replace"))[:40]
            return name or comm(pid)
        except OSError:
            return None

    def _listen(self):
        while not self.stopped.is_set():
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                self.source += " (some lost)"
                continue
            if len(data) < 60:
                continue
            what = struct.unpack_from("I", data, 36)[0]
            if what == self.PROC_EVENT_FORK:
                _, ptgid, cpid, ctgid = struct.unpack_from("IIII", data, 52)
                if cpid == ctgid and ptgid in self.pids:
                    self.pids.add(cpid)
                    self.born[cpid] = self.born.get(cpid) or f"(fork of {comm(ptgid)})"
            elif what == self.PROC_EVENT_EXEC:
                pid, tgid = struct.unpack_from("II", data, 52)
                if tgid in self.born:
                    self.born[tgid] = self._name(tgid) or self.born[tgid]

    def _scan(self):
        seen = set(int(n) for n in os.listdir("/proc") if n.isdigit())
        while not self.stopped.wait(0.02):
            now = set(int(n) for n in os.listdir("/proc") if n.isdigit())
            for pid in sorted(now - seen):
                if ppid_of(pid) in self.pids:
                    self.pids.add(pid)
                    self.born[pid] = self._name(pid) or comm(pid)
            seen = now

    def stop(self):
        self.stopped.set()
        self.thread.join()
        if self.sock:
            self.sock.close()
        names = {}
        for name in self.born.values():
            names[name] = names.get(name, 0) + 1
        return len(self.born), names


def measure(tag, seconds):
    """Share of one core that the tagged processes used over `seconds`, the
    processes started meanwhile and the busiest threads."""
    start = members(tag)
    births = Births(start)
    before = {pid: all_ticks(pid) for pid in start}
    threads_before = thread_ticks(start)
    time.sleep(seconds)
    end = members(tag)
    started, names = births.stop()
    used = 0
    for pid in end:
        used += all_ticks(pid) or 0
    for pid, t0 in before.items():
        if t0 is None:
            continue
        # A process that ended counts in its parent's cutime only if the
        # parent is still here to have reaped it.
        if pid in end or start.get(pid) in end:
            used -= t0
    threads_after = thread_ticks(end)
    busiest = sorted(((v - threads_before.get(k, 0), k) for k, v in threads_after.items()), reverse=True)[:6]
    return {
        "share": max(0, used) / HZ / seconds * 100,
        "started": started,
        "names": names,
        "threads": [(k, round(v / HZ / seconds * 100, 2)) for v, k in busiest if v > 0],
        "source": births.source,
    }


def kill_tagged(tag):
    for pid in members(tag):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


# ---------------------------------------------------------------- X


class Screen:
    """An X server of our own with openbox on it."""

    def __init__(self, size="1600x1000"):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{size}x24", "-nolisten", "tcp"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(r)
        self.display = f":{number.decode().strip()}"
        os.environ["DISPLAY"] = self.display
        self.wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: subprocess.run(["xdotool", "getactivewindow"], capture_output=True).returncode in (0, 1),
                 what="the window manager")
        time.sleep(0.5)

    def close(self):
        for p in (self.wm, self.xvfb):
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()


def xdo(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True)


def window_of(title, timeout=90):
    def find():
        out = xdo("search", "--all", "--onlyvisible", "--name", title).stdout.split()
        return out[0] if out else None
    return wait_for(find, timeout=timeout, what=f"a window named {title}", interval=0.2)


def shot(wid, shots, name):
    if shots:
        subprocess.run(["import", "-window", "root", os.path.join(shots, f"{name}.png")], capture_output=True)


# ---------------------------------------------------------------- launches


class Launch:
    """A program under a fresh (or given) HOME and its own session bus,
    tagged so that everything it starts can be found."""

    def __init__(self, argv, home=None, extra_env=None, tag=None, pipe=False):
        self.home = home or tempfile.mkdtemp(prefix="zk.", dir="/tmp")
        self.tag = tag or f"ZK_BENCH_TAG={os.path.basename(self.home)}"
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=f"{self.home}/.local/share",
                   XDG_CACHE_HOME=f"{self.home}/.cache", XDG_CONFIG_HOME=f"{self.home}/.config", TMPDIR=self.home,
                   SHELL="/bin/bash")
        env.pop("WEBKIT_INSPECTOR_SERVER", None)
        env.update(extra_env or {})
        self.log = open(os.path.join(self.home, f"log.{int(time.time() * 1000)}"), "wb")
        # The tag goes on the program, not the bus, so that what the bus
        # starts for every GTK program (the accessibility bus) is left out
        # alike on both sides.
        self.proc = subprocess.Popen(["dbus-run-session", "--", "env", self.tag, *argv], env=env, cwd=self.home,
                                     stdout=subprocess.PIPE if pipe else self.log,
                                     stderr=subprocess.STDOUT, start_new_session=True)

    def quit(self, timeout=30):
        """Ask the program to quit (SIGTERM) and wait for it."""
        for pid in members(self.tag):
            # A short-lived child (a daemon run) may end between the listing and here.
            try:
                if os.readlink(f"/proc/{pid}/exe").endswith("zeb-korvane"):
                    os.kill(pid, signal.SIGTERM)
            except (FileNotFoundError, ProcessLookupError):
                pass
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass

    def close(self, keep_home=False):
        kill_tagged(self.tag)
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
        self.log.close()
        if not keep_home:
            shutil.rmtree(self.home, ignore_errors=True)


def settle_and_measure(launch, args, case, wid, results):
    time.sleep(args.settle)
    r = measure(launch.tag, args.seconds)
    shot(wid, args.shots, f"{case}-{len(results[case]) + 1}")
    results[case].append(r)
    print(f"    {case:10s} {r['share']:5.2f} %  {r['started']} started", flush=True)


def run_bare(binary, size, args, results):
    launch = Launch([binary, str(size[0]), str(size[1])], pipe=True)
    try:
        deadline = time.monotonic() + 120
        while launch.proc.stdout.readline().strip() != b"loaded":
            if time.monotonic() > deadline or launch.proc.poll() is not None:
                raise RuntimeError("the bare window did not load")
        wid = window_of("^bare$")
        settle_and_measure(launch, args, "bare", wid, results)
        if "bare-min" in args.cases:
            xdo("windowminimize", "--sync", wid)
            settle_and_measure(launch, args, "bare-min", wid, results)
    finally:
        launch.close()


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


def stored(home, key):
    """Whether the key is in a file under home (WebKit's local storage)."""
    needles = (key.encode(), key.encode("utf-16-le"))
    for folder, _, files in os.walk(home):
        for name in files:
            try:
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if any(n in data for n in needles):
                return True
    return False


def sign_in_profile(binary):
    """A fresh HOME whose stored profile is signed in: WebDriver signs in,
    then the application is quit so that the measured launch runs without
    automation."""
    port = free_port()
    launch = Launch([binary], extra_env={"WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{port}"})
    driver = None
    try:
        wait_for(lambda: port_open(port), what="the inspector port")
        driver = Driver.attach(port)
        wait_for(lambda: driver.exec("return document.readyState") == "complete", what="the first page")
        driver.exec(SIGN_IN, test_token())
        wait_for(lambda: driver.exec("return !!document.querySelector('[data-testid=\"dock\"]')"), timeout=60,
                 what="the workspace")
        wait_for(lambda: stored(launch.home, "zeb_korvane_token"), timeout=60, what="the stored sign-in")
        driver.close()
        driver = None
        launch.quit()
    finally:
        if driver:
            driver.close()
        launch.close(keep_home=True)
    return launch.home


def shells(tag):
    return sum(1 for pid in members(tag) if comm(pid) == "bash")


def open_tabs(launch, wid, tabs):
    """Opens tabs with the menu's key through X. A key pressed before the
    page listens is lost: pressed again when no shell came of it."""
    for n in range(1, tabs + 1):
        for attempt in range(5):
            xdo("windowactivate", "--sync", wid)
            xdo("key", "ctrl+shift+t")
            try:
                wait_for(lambda: shells(launch.tag) >= n, timeout=20 + 20 * attempt, what=f"{n} tab shells",
                         interval=0.2)
                break
            except TimeoutError:
                if attempt == 4:
                    raise
    if shells(launch.tag) != tabs:
        raise RuntimeError(f"{shells(launch.tag)} tab shells, not {tabs}")


def run_first(binary, args, results):
    launch = Launch([binary])
    try:
        wid = window_of("^Zeb Korvane$")
        settle_and_measure(launch, args, "first", wid, results)
    finally:
        launch.close()


def run_signed(binary, args, results, tabs=3):
    home = sign_in_profile(binary)
    launch = Launch([binary], home=home)
    try:
        wid = window_of("^Zeb Korvane$")
        if "signed" in args.cases:
            settle_and_measure(launch, args, "signed", wid, results)
        if any(c in args.cases for c in ("tabs3", "covered", "minimized")):
            open_tabs(launch, wid, tabs)
            if "tabs3" in args.cases:
                settle_and_measure(launch, args, "tabs3", wid, results)
            if "covered" in args.cases:
                with covering_window():
                    settle_and_measure(launch, args, "covered", wid, results)
                xdo("windowactivate", "--sync", wid)
            if "minimized" in args.cases:
                xdo("windowminimize", "--sync", wid)
                settle_and_measure(launch, args, "minimized", wid, results)
    finally:
        launch.close()


class covering_window:
    """Another window over the whole screen, given the focus, while in use."""

    def __enter__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", COVER_WINDOW, "zk-bench-cover"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        def find():
            out = xdo("search", "--classname", "^zk-bench-cover$").stdout.split()
            return out[0] if out else None
        wid = wait_for(find, timeout=30, what="the covering window", interval=0.2)
        w, h = xdo("getdisplaygeometry").stdout.split()
        xdo("windowsize", "--sync", wid, w, h)
        xdo("windowmove", "--sync", wid, "0", "0")
        xdo("windowactivate", "--sync", wid)
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()


def app_window_size(binary):
    launch = Launch([binary])
    try:
        wid = window_of("^Zeb Korvane$")
        geo = xdo("getwindowgeometry", wid).stdout
        w, h = geo.split("Geometry:")[1].split()[0].split("x")
        return int(w), int(h)
    finally:
        launch.close()


# ---------------------------------------------------------------- report


def report(results, args):
    med = statistics.median
    print(f"\nidle CPU over {args.seconds:.0f} s, % of one core; {args.runs} rounds; load {os.getloadavg()[0]:.1f}")
    print("  WebKit switches passed to both: " +
          (", ".join(f"{k}={v}" for k, v in sorted(os.environ.items()) if k.startswith(("WEBKIT_", "JSC_")))
           or "none"))
    goals = {"first": 0.15, "tabs3": 1.0, "covered": 1.0, "minimized": 0.1}
    bare = [r["share"] for r in results.get("bare", [])]
    print(f"  {'case':10s} {'above bare (points)':>30s}   {'absolute %':>22s}   started/window")
    for case in args.cases:
        rows = results.get(case, [])
        if not rows:
            continue
        values = [r["share"] for r in rows]
        absolute = f"{med(values):5.2f} [{min(values):.2f}-{max(values):.2f}]"
        diff = ""
        if case != "bare" and len(bare) == len(values):
            d = [v - b for v, b in zip(values, bare)]
            goal = f"  goal <= {goals[case]}" if case in goals else ""
            diff = f"{med(d):+6.2f} [{min(d):+.2f} to {max(d):+.2f}]{goal}"
        started = [r["started"] for r in rows]
        print(f"  {case:10s} {diff:>30s}   {absolute:>22s}   {med(started):g} [{min(started)}-{max(started)}]")
    for case in args.cases:
        rows = results.get(case, [])
        if not rows:
            continue
        last = rows[-1]
        names = ", ".join(f"{n} x{c}" for n, c in sorted(last["names"].items(), key=lambda x: -x[1])) or "none"
        print(f"  last round, {case}: started: {names}")
        print("      busiest threads: " + ", ".join(f"{k} {v}" for k, v in last["threads"]))
    if results:
        print(f"  processes started counted from {next(iter(results.values()))[0]['source']}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default="build-test")
    ap.add_argument("--app", help="the application binary (default: BUILD/bin/zeb-korvane)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--settle", type=float, default=20.0)
    ap.add_argument("--cases", default=",".join(BARE_CASES + APP_CASES))
    ap.add_argument("--shots", help="a folder to keep a screenshot of each case in")
    args = ap.parse_args()
    args.cases = [c for c in args.cases.split(",") if c]
    for c in args.cases:
        if c not in BARE_CASES + APP_CASES:
            sys.exit(f"unknown case {c}")
    if "bare" not in args.cases:
        args.cases.insert(0, "bare")
    binary = os.path.realpath(args.app or os.path.join(args.build, "bin", "zeb-korvane"))
    bare_bin = os.path.realpath(os.path.join(args.build, "bin", "bench_bare_window"))
    for exe in (binary, bare_bin):
        if not os.access(exe, os.X_OK):
            sys.exit(f"no {exe}: build it first")
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    screen = Screen()
    results = {c: [] for c in args.cases}
    try:
        size = app_window_size(binary)
        steps = [lambda: run_bare(bare_bin, size, args, results)]
        if "first" in args.cases:
            steps.append(lambda: run_first(binary, args, results))
        if any(c in args.cases for c in ("signed", "tabs3", "covered", "minimized")):
            steps.append(lambda: run_signed(binary, args, results))
        for n in range(args.runs):
            print(f"  round {n + 1}", flush=True)
            # Interleaved, each round in another order, so that a drift in
            # the machine's load falls on every case alike.
            for step in steps[n % len(steps):] + steps[:n % len(steps)]:
                step()
    finally:
        screen.close()
    report(results, args)


if __name__ == "__main__":
    main()
