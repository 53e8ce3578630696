#!/usr/bin/env python3
"""Memory of the application left at rest for hours: signed in, three idle
terminal tabs opened with the menu's key, the window shown, nobody touching
it. Every sample reads, for each of the application's processes (the host,
WebKit's web process and its network process): RSS, USS (private pages,
printed first: it does not move with what else runs on the machine), PSS,
threads and open files; and, from a web process module (heap_probe.c,
compiled here), the page's script heap as it stands and, after a full
collection, what is live in it, with the live objects by class, and what
the document holds (nodes, canvases, performance entries).

The module samples on its own clock (one full collection per sample, a
small fraction of what the page collects by itself); the bench reads /proc
two seconds after each of its lines, once the allocator has had its second
to give freed memory back. The measured launch runs as a person's does: no
inspector server and no WebDriver (WebDriver signs in on a first launch that
is then quit, as bench/idle_cpu does), its own X server with a window
manager, its own HOME and session bus. The application is copied into a
temporary folder beside its resources so that the module sits with its own
page modules; the build folder is left alone.

Each sample is printed as a row and appended to --out (text), with the full
readings (the live objects by class included) as JSON lines beside it
(--out with .jsonl added). At the end the growth after --skip minutes is
summed up per reading, and the classes of live objects that grew most.

Usage: bench/memory_soak/run.py [build folder] [--app BIN] [--minutes M] [--every S]
                                [--skip M] [--out FILE] [--shots DIR] [--no-gc]
The build folder defaults to `build` (the product build of `make build`).
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "idle_cpu"))
import run as idle  # noqa: E402

MB = 1024.0


def stage(binary):
    """A copy of the application with the heap probe among its page modules."""
    return idle.stage_with_probe(binary, os.path.join(HERE, "heap_probe.c"), "libzk_heap_probe.so", "zksoak.")


# ---------------------------------------------------------------- /proc


def rollup(pid):
    """USS, PSS and RSS in KiB from smaps_rollup."""
    got = {"uss": 0, "pss": 0, "rss": 0}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Private_Clean", "Private_Dirty"):
                    got["uss"] += int(rest.split()[0])
                elif key == "Pss":
                    got["pss"] = int(rest.split()[0])
                elif key == "Rss":
                    got["rss"] = int(rest.split()[0])
    except OSError:
        return None
    return got


def status(pid):
    out = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("RssAnon", "RssFile", "RssShmem", "Threads", "VmHWM"):
                    out[key] = int(rest.split()[0])
        out["fds"] = len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None
    return out


def mappings(pid):
    """{"start-end name": [size, rss, private dirty]} in KiB of every mapping
    of a process: which ones grow tells the page's heaps apart from the
    allocator's arenas and the libraries."""
    out, key = {}, None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split()
                if not head:
                    continue
                if not head[0].endswith(":"):
                    key = f"{head[0]} {head[5] if len(head) > 5 else '[anon]'}"
                    out[key] = [0, 0, 0]
                elif key and head[0] == "Size:":
                    out[key][0] = int(head[1])
                elif key and head[0] == "Rss:":
                    out[key][1] = int(head[1])
                elif key and head[0] == "Private_Dirty:":
                    out[key][2] = int(head[1])
    except OSError:
        return {}
    return out


def role(pid):
    try:
        if os.readlink(f"/proc/{pid}/exe").endswith("/zeb-korvane"):
            return "host"
    except OSError:
        return None
    name = idle.comm(pid)
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkP"):
        return "net"
    return None


def read_processes(tag, maps=False):
    """{role: {pid, rss, uss, pss, RssAnon, ...}} for the host and WebKit's
    processes among those the launch started; several web processes get
    web, web2, ..."""
    out = {}
    for pid in sorted(idle.members(tag)):
        r = role(pid)
        if not r:
            continue
        mem, st = rollup(pid), status(pid)
        if not mem or not st:
            continue
        key, n = r, 1
        while key in out:
            n += 1
            key = f"{r}{n}"
        out[key] = {"pid": pid, **mem, **st}
        if maps and r == "web":
            out[key]["maps"] = mappings(pid)
    return out


# ---------------------------------------------------------------- probe


class Probe:
    """The module's lines as they come."""

    def __init__(self, path):
        self.path = path
        self.offset = 0

    def new_lines(self):
        try:
            with open(self.path) as f:
                f.seek(self.offset)
                text = f.read()
        except OSError:
            return []
        end = text.rfind("\n") + 1
        self.offset += len(text[:end].encode())
        out = []
        for line in text[:end].splitlines():
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
        return out


def main_page(line):
    """The DOM reading of the workspace's page (the largest one)."""
    pages = [p.get("dom") or {} for p in line.get("pages", [])]
    return max(pages, key=lambda d: d.get("nodes", 0), default={})


# ---------------------------------------------------------------- report

COLUMNS = (
    ("min", 6), ("web USS", 8), ("web RSS", 8), ("web PSS", 8), ("anon", 7), ("heap", 6), ("live", 6),
    ("objects", 8), ("nodes", 6), ("perf", 5), ("host USS", 9), ("host RSS", 9), ("net USS", 8), ("net RSS", 8),
    ("thr w/h", 8), ("fds w/h", 8),
)


def header():
    return " ".join(f"{name:>{width}s}" for name, width in COLUMNS)


def row(sample):
    procs = sample["procs"]
    web, host, net = procs.get("web", {}), procs.get("host", {}), procs.get("net", {})
    probe = sample.get("probe") or {}
    heap, live = probe.get("heap") or {}, probe.get("live") or {}
    dom = main_page(probe) if probe else {}

    def mb(d, k):
        return f"{d[k] / MB:.1f}" if k in d else "-"

    def hb(d, k):
        return f"{d[k] / 1e6:.1f}" if k in d else "-"

    cells = [
        f"{sample['minutes']:.1f}", mb(web, "uss"), mb(web, "rss"), mb(web, "pss"), mb(web, "RssAnon"),
        hb(heap, "heapSize"), hb(live, "heapSize"), str(live.get("objectCount", heap.get("objectCount", "-"))),
        str(dom.get("nodes", "-")), str(dom.get("perfEntries", "-")), mb(host, "uss"), mb(host, "rss"),
        mb(net, "uss"), mb(net, "rss"),
        f"{web.get('Threads', '-')}/{host.get('Threads', '-')}", f"{web.get('fds', '-')}/{host.get('fds', '-')}",
    ]
    return " ".join(f"{c:>{w}s}" for c, (_, w) in zip(cells, COLUMNS))


def slope_per_hour(points):
    """Least-squares slope of (minutes, value) points, per hour."""
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return 60 * sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else 0.0


def summary(samples, skip):
    """Growth of each reading from the first sample at or after `skip`
    minutes to the last, and the live classes that grew most."""
    later = [s for s in samples if s["minutes"] >= skip]
    if len(later) < 2:
        return f"(too few samples after the first {skip:g} minutes for a trend)"
    a, b = later[0], later[-1]
    lines = [f"from minute {a['minutes']:.1f} to {b['minutes']:.1f}:"]
    for proc in ("web", "host", "net"):
        pa, pb = a["procs"].get(proc), b["procs"].get(proc)
        if not pa or not pb:
            continue
        parts = []
        for k in ("uss", "rss", "pss", "RssAnon"):
            d = (pb[k] - pa[k]) / MB
            values = [s["procs"][proc][k] / MB for s in later if proc in s["procs"]]
            fit = slope_per_hour([(s["minutes"], s["procs"][proc][k] / MB) for s in later if proc in s["procs"]])
            parts.append(f"{k} {d:+.1f} MB (fit {fit:+.1f}/h; range {max(values) - min(values):.1f})")
        lines.append(f"  {proc:4s} " + ", ".join(parts))
    la = (a.get("probe") or {}).get("live") or {}
    lb = (b.get("probe") or {}).get("live") or {}
    if la and lb:
        live = [(s["minutes"], s["probe"]["live"]["heapSize"] / 1e6) for s in later if (s.get("probe") or {}).get("live")]
        count = [(s["minutes"], s["probe"]["live"]["objectCount"]) for s in later if (s.get("probe") or {}).get("live")]
        lines.append(f"  live heap {(lb['heapSize'] - la['heapSize']) / 1e6:+.2f} MB (fit {slope_per_hour(live):+.2f}/h), "
                     f"objects {lb['objectCount'] - la['objectCount']:+d} (fit {slope_per_hour(count):+.0f}/h)")
        ta, tb = la.get("objectTypeCounts", {}), lb.get("objectTypeCounts", {})
        grew = sorted(((tb.get(k, 0) - ta.get(k, 0), k) for k in set(ta) | set(tb)), reverse=True)
        lines.append("  live classes that grew most: " +
                     ", ".join(f"{k} {d:+d}" for d, k in grew[:12] if d > 0))
        lines.append("  live classes that shrank most: " +
                     ", ".join(f"{k} {d:+d}" for d, k in sorted(grew)[:6] if d < 0))
    ma, mb_ = a["procs"].get("web", {}).get("maps"), b["procs"].get("web", {}).get("maps")
    if ma and mb_:
        grew = sorted(((v[1] - ma.get(k, [0, 0, 0])[1], k, v[0]) for k, v in mb_.items()), reverse=True)
        lines.append("  web process mappings whose RSS grew most (KiB; mapping size): " +
                     ", ".join(f"{k} {d:+d} ({size})" for d, k, size in grew[:10] if d > 0))
    da, db = main_page(a.get("probe") or {}), main_page(b.get("probe") or {})
    if da and db:
        lines.append("  document: " + ", ".join(f"{k} {da.get(k)} -> {db.get(k)}"
                                               for k in ("nodes", "elements", "canvases", "styles", "perfEntries",
                                                         "xtermRows")))
    return "\n".join(lines)


# ---------------------------------------------------------------- main


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--app", help="the application binary (default: BUILD/bin/zeb-korvane)")
    ap.add_argument("--minutes", type=float, default=120.0)
    ap.add_argument("--every", type=float, default=600.0, help="seconds between samples")
    ap.add_argument("--skip", type=float, default=30.0, help="minutes left out of the trend")
    ap.add_argument("--tabs", type=int, default=3)
    ap.add_argument("--out", help="the text file of rows (default: a new file under /tmp)")
    ap.add_argument("--shots", help="a folder for screenshots of the window at the start and the end")
    ap.add_argument("--no-gc", action="store_true", help="read the heap as it stands only, no full collection")
    ap.add_argument("--end-by", help="stop by this UTC time (HH:MM) even if --minutes are not over")
    ap.add_argument("--maps", action="store_true", help="also keep the web process's mappings with each sample")
    args = ap.parse_args()

    binary = os.path.realpath(args.app or os.path.join(args.build, "bin", "zeb-korvane"))
    if not os.access(binary, os.X_OK):
        sys.exit(f"no {binary}: build it first")
    out = args.out or os.path.join(tempfile.mkdtemp(prefix="zk-soak.", dir="/tmp"), "samples.txt")
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    root = stage(binary)
    probe_file = os.path.join(root, "probe.jsonl")
    app = os.path.join(root, "bin", "zeb-korvane")
    screen = idle.Screen()
    launch = None
    samples = []

    def say(text):
        print(text, flush=True)
        with open(out, "a") as f:
            f.write(text + "\n")

    try:
        home = idle.sign_in_profile(app)
        launch = idle.Launch([app], home=home, extra_env={
            "ZK_HEAP_PROBE_OUT": probe_file,
            "ZK_HEAP_PROBE_SECONDS": str(int(args.every)),
            "ZK_HEAP_PROBE_GC": "0" if args.no_gc else "1",
        })
        wid = idle.window_of("^Zeb Korvane$")
        idle.open_tabs(launch, wid, args.tabs)
        t0 = time.time()
        idle.shot(wid, args.shots, "start")
        say(f"# memory at rest: {binary}, {args.tabs} idle tabs, window shown; sample every {args.every:g} s "
            f"for {args.minutes:g} min{f' (at most until {args.end_by} UTC)' if args.end_by else ''}; started {time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime(t0))}")
        say(f"# HOME {home}; probe lines {probe_file}; full readings {out}.jsonl; load {os.getloadavg()[0]:.1f}")
        say("# MB = MiB of /proc (USS = private clean+dirty); heap/live = script heap in MB (1e6 bytes) as it stands "
            "/ after a full collection; objects = live script objects; nodes = nodes in the workspace's document")
        say(header())
        probe = Probe(probe_file)
        end = t0 + args.minutes * 60
        if args.end_by:
            hour, minute = (int(x) for x in args.end_by.split(":"))
            stop = time.gmtime(t0)
            limit = time.mktime((stop.tm_year, stop.tm_mon, stop.tm_mday, hour, minute, 0, 0, 0, 0)) - time.timezone
            end = min(end, limit if limit > t0 else limit + 86400)
        last = t0
        first = {"t": t0, "minutes": 0.0, "procs": read_processes(launch.tag, args.maps), "probe": None,
                 "load": os.getloadavg()[0]}
        samples.append(first)
        say(row(first))
        while time.time() < end:
            time.sleep(1)
            lines = probe.new_lines()
            late = time.time() - last > args.every + 90
            if not lines and not late:
                continue
            time.sleep(2)
            now = time.time()
            sample = {"t": now, "minutes": (now - t0) / 60, "procs": read_processes(launch.tag, args.maps),
                      "probe": lines[-1] if lines else None, "load": os.getloadavg()[0]}
            last = now
            samples.append(sample)
            say(row(sample))
            with open(out + ".jsonl", "a") as f:
                f.write(json.dumps(sample) + "\n")
            if "web" not in sample["procs"]:
                say("# the web process is gone")
                break
        idle.shot(wid, args.shots, "end")
        say(summary(samples, args.skip))
    finally:
        if launch:
            launch.close()
        screen.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
