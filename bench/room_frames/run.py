#!/usr/bin/env python3
"""Frame times of the Dot's room in the real application: the test build's
room page by night with motion on, the Dot sent back and forth across the
full room by taps on its far corners for N seconds; median and 95th
percentile of the gaps between the stage's frames while it walks (their
animation-frame timestamps, as the display's own pace is timed), the work
each frame took, and the time from opening the sheet to its first frame
(the first opening loads three.js and finds Mesa's shader cache empty; a
second opening on the same page reuses both; the next start of the app, in
the same home, finds the shader cache the first start filled).

Usage: bench/room_frames/run.py [build folder] [--seconds N] [--pairs N]
The build must be a test build (the room test page answers only there).
Without a display it runs itself under Xvfb (1280 x 800) with a private
session bus; WebGL2 comes from Mesa's software renderer there.
Goals: median frame under 16.7 ms; first frame within 1.5 s.

Beside the walk, two baselines on the same page, timed the same way: the
display's pace (an empty frame loop), and a bare WebGL canvas of the
stage's size with the stage's context settings, a small patch of it
cleared each frame: the pace any WebGL animation gets here, however little
it draws. The walk and the bare canvas take turns (--pairs rounds of each,
as long as each other, the side that goes first alternating), since a
shared machine's load moves within a run; the figure is the ratio of the
two sides' medians of their rounds' medians, with each round's own ratio.

While the Dot walks it also counts the CPU time each process and thread
(the application, WebKit's web process with its compositor and Mesa's
rasterizer threads, the X server) spent per frame the stage drew: unlike
the gaps, that figure holds on a busy machine, for comparing two builds.

--profile: where the time goes instead. The room (default, then every
item) is built on an off-screen canvas of the stage's size and each frame
waits for the GPU work (gl.finish); one renderer variant at a time leaves
out a part (antialias, shadows, point lights, pixels), so each part's cost
is its difference from the full frame. Also the steps of the first frame
on a fresh page (three.js not loaded yet).
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "memory"))
from harness import App, comm, tree, wait_for  # noqa: E402

TAP = """
const [x, y] = arguments;
const el = document.querySelector('.dot-room-stage');
for (const type of ['pointerdown', 'pointerup']) {
  el.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, pointerId: 7, button: 0, isPrimary: true }));
}
"""


def percentile(values, p):
    ordered = sorted(values)
    k = max(0, min(len(ordered) - 1, int(round(p / 100 * len(ordered) + 0.5)) - 1))
    return ordered[k]


def first_frame(d):
    wait_for(lambda: d.exec("const p = window.__zebRoom && window.__zebRoom.probe; return !!p && p.firstFrameAt !== null"),
             timeout=60, what="the room's first frame")
    return d.exec("const p = window.__zebRoom.probe; return [p.firstFrameAt - p.mountedAt, p.steps.map(([n, t]) => [n, t - p.mountedAt]), p.firstFrameAt - p.mountedAt]")


def steps_text(steps, total):
    """Each step's own share of the way to the first frame."""
    out, last = [], 0.0
    for name, at in steps:
        out.append(f"{name} {at - last:.0f}")
        last = at
    out.append(f"render {total - last:.0f}")
    return ", ".join(out)


PROFILE = """
const done = arguments[arguments.length - 1];
const h = Math.round(window.innerHeight * 0.52);
const w = Math.round(Math.min(692, h * 1.137));
window.__zebRoom.profile(w, h).then((r) => done({ w, h, r }), (e) => done({ error: String(e) }));
"""


def profile(d):
    # A loaded machine takes minutes for the full room's variants.
    d.req("POST", f"/session/{d.session}/timeouts", {"script": 900000})
    for room in ("default", "all"):
        d.navigate(f"zk://localhost/room-test?night=1&closed=1&state=rest&room={room}")
        wait_for(lambda: d.exec("return !!document.querySelector('[data-testid=\"room-test-reopen\"]') && !!window.__zebRoom"),
                 timeout=60, what="the room page")
        out = d.exec_async(PROFILE)
        if "error" in out:
            sys.exit(f"profile failed: {out['error']}")
        r = out["r"]
        print(f"room '{room}' by night, {out['w']} x {out['h']} px, load average {os.getloadavg()[0]:.1f}", flush=True)
        print("  first frame on a fresh page:", flush=True)
        for name, ms in r["firstFrame"].items():
            print(f"    {name:40s} {ms:8.1f} ms", flush=True)
        print(f"  frame with gl.finish, median of 3 rounds:  {'ms':>7s} {'first':>6s} {'calls':>6s} {'tris':>7s} {'lights':>6s} {'progs':>5s}", flush=True)
        for v in r["variants"]:
            print(f"    {v['name']:42s} {v['medianMs']:7.1f} {v['firstMs']:6d} {v['calls']:6d} {v['triangles']:7d} {v['pointLights']:6d} {v['programs']:5d}",
                  flush=True)
        print(f"  pixels that differ between a walk drawn with shadow and view patches and a whole drawing: {r['patchedShadowDiff']}",
              flush=True)


TICKS = os.sysconf("SC_CLK_TCK")


def thread_ticks(pid):
    """CPU ticks (user + system) of each thread of a process, by thread name;
    Mesa's numbered rasterizer threads count as one."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat", "rb") as f:
                stat = f.read()
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        fields = stat[stat.rindex(b")") + 2:].split()
        if name.startswith("llvmpipe-"):
            name = "llvmpipe-*"
        out[(name, tid)] = int(fields[11]) + int(fields[12])
    return out


def x_server_pid():
    """The X server of this display, when it runs here (Xvfb started by xvfb-run)."""
    display = os.environ.get("DISPLAY", "").encode()
    for name in os.listdir("/proc"):
        if not name.isdigit() or comm(int(name)) not in ("Xvfb", "Xorg"):
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                if display in f.read().split(b"\0"):
                    return int(name)
        except OSError:
            pass
    return None


class CpuWatch:
    """CPU time of the application's processes and the X server, summed over
    the spans between start() and stop() of each side (the walk, the bare
    canvas), so the two can alternate."""

    def __init__(self, app_pid):
        self.pids = [p for p in tree(app_pid) if p == app_pid or comm(p).startswith("WebKit")]
        x = x_server_pid()
        if x:
            self.pids.append(x)
        self.names = {p: comm(p) for p in self.pids}
        self.before = {}
        self.spent = {}

    def start(self):
        self.before = {p: thread_ticks(p) for p in self.pids}

    def stop(self, side):
        totals = self.spent.setdefault(side, {})
        for pid in self.pids:
            per_pid = totals.setdefault(pid, {})
            for (name, tid), ticks in thread_ticks(pid).items():
                per_pid[name] = per_pid.get(name, 0) + ticks - self.before[pid].get((name, tid), 0)

    def report(self, side, label, frames):
        print(f"  CPU per frame drawn, {label} ({frames} frames), ms:", flush=True)
        for pid in self.pids:
            spent = self.spent.get(side, {}).get(pid, {})
            total = sum(spent.values())
            if total == 0:
                continue
            per = lambda t: t * 1000 / TICKS / max(1, frames)  # noqa: E731
            parts = ", ".join(f"{name} {per(t):.1f}" for name, t in sorted(spent.items(), key=lambda kv: -kv[1]) if t > 0)
            print(f"    {self.names[pid]:16s} {per(total):6.1f}   ({parts})", flush=True)


def lift_priority(pid):
    """Gives the application's session the bench's own niceness. The kernel
    shares the CPU between sessions (autogroups) before niceness counts, so
    `nice -n -20` alone does not reach an application started in a session
    of its own while another session keeps every core busy."""
    try:
        with open(f"/proc/{pid}/autogroup", "w") as f:
            f.write(str(os.nice(0)))
    except OSError:
        pass


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default="build-test")
    ap.add_argument("--seconds", type=float, default=30, help="the walk's time, over all rounds")
    ap.add_argument("--pairs", type=int, default=4, help="rounds of the walk and of the bare canvas, taking turns")
    ap.add_argument("--profile", action="store_true", help="time the parts of a frame and of the first frame")
    args = ap.parse_args()
    binary = os.path.realpath(os.path.join(args.build, "bin", "zeb-korvane"))
    if not os.access(binary, os.X_OK):
        sys.exit(f"no {binary}: build the test build first")
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", "dbus-run-session", "--",
                               sys.executable] + sys.argv)
    # One home for both starts: the second start finds what the first left
    # in it (Mesa's shader cache above all), as every later start of the app does.
    home = tempfile.mkdtemp(prefix="zk.", dir="/tmp")
    env = {"HOME": home, "XDG_DATA_HOME": f"{home}/.local/share", "XDG_CACHE_HOME": f"{home}/.cache",
           "XDG_CONFIG_HOME": f"{home}/.config", "TMPDIR": home}
    try:
        app = App(binary, env)
        lift_priority(app.proc.pid)
        try:
            d = app.driver
            d.req("POST", f"/session/{d.session}/window/rect", {"x": 0, "y": 0, "width": 1200, "height": 780})
            if args.profile:
                profile(d)
                return
            cold, cold_steps, warm, warm_steps = walk(d, args.seconds, args.pairs, CpuWatch(app.proc.pid))
        finally:
            app.close()
        app = App(binary, env)
        lift_priority(app.proc.pid)
        try:
            d = app.driver
            d.req("POST", f"/session/{d.session}/window/rect", {"x": 0, "y": 0, "width": 1200, "height": 780})
            open_room(d)
            later, later_steps, _ = first_frame(d)
        finally:
            app.close()
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print(f"room sheet open to first frame: first {cold:7.1f} ms   again {warm:7.1f} ms   next app start {later:7.1f} ms   "
          f"(goal 1500 ms)", flush=True)
    print(f"  first (empty shader cache): {steps_text(cold_steps, cold)}", flush=True)
    print(f"  again (same page):          {steps_text(warm_steps, warm)}", flush=True)
    print(f"  next app start:             {steps_text(later_steps, later)}", flush=True)


DISPLAY_PACE = """
const [ms] = arguments;
const done = arguments[arguments.length - 1];
const stamps = [];
const end = performance.now() + ms;
const step = (now) => {
  stamps.push(now);
  if (now < end) requestAnimationFrame(step);
  else done(stamps.slice(1).map((t, i) => t - stamps[i]));
};
requestAnimationFrame(step);
"""


BARE_CANVAS = """
const [ms] = arguments;
const done = arguments[arguments.length - 1];
const r = document.querySelector('.dot-room-stage canvas').getBoundingClientRect();
const c = document.createElement('canvas');
c.width = Math.round(r.width);
c.height = Math.round(r.height);
c.style.cssText = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;z-index:2147483647`;
document.body.appendChild(c);
const gl = c.getContext('webgl2', { antialias: true, alpha: true, powerPreference: 'low-power', preserveDrawingBuffer: true });
gl.clearColor(0.2, 0.2, 0.25, 1);
gl.clear(gl.COLOR_BUFFER_BIT);
gl.enable(gl.SCISSOR_TEST);
const stamps = [];
const end = performance.now() + ms;
const step = (now) => {
  stamps.push(now);
  const i = stamps.length;
  gl.scissor((i * 3) % Math.max(1, c.width - 60), c.height / 3, 60, 80);
  gl.clearColor((i % 10) / 10, 0.4, 0.6, 1);
  gl.clear(gl.COLOR_BUFFER_BIT);
  if (now < end) requestAnimationFrame(step);
  else {
    c.remove();
    done({ w: c.width, h: c.height, gaps: stamps.slice(1).map((t, k) => t - stamps[k]) });
  }
};
requestAnimationFrame(step);
"""


def open_room(d):
    d.navigate("zk://localhost/room-test?night=1&motion=1&state=rest")
    wait_for(lambda: d.exec("return !!document.querySelector('[data-testid=\"room-test\"] .dot-room-stage')"),
             timeout=60, what="the room page")
    if not d.exec("return window.__zebRoom.webgl2"):
        sys.exit("the web view offers no WebGL2 context")


def walk_round(d, seconds, corners, start_at):
    """The Dot sent to the far corners for `seconds`: the gaps between its
    back-to-back frames, the work of each frame, and how many it drew."""
    gaps, work, frames = [], [], 0
    end = time.time() + seconds
    i = start_at
    while time.time() < end:
        d.exec("window.__zebRoom.reset()")
        corner = corners[i % len(corners)]
        d.exec(TAP, corner["x"], corner["y"])
        time.sleep(2.5)
        stamps, ms, count = d.exec("const p = window.__zebRoom.probe; return [p.stamps.slice(), p.frameMs.slice(), p.frames]")
        frames += count
        # Only back-to-back frames of the walk: a pause between walks is not a frame.
        gaps += [b - a for a, b in zip(stamps, stamps[1:]) if b - a < 250]
        work += ms
        i += 1
    return gaps, work, frames, i


def walk(d, seconds, pairs, cpu):
    """The first opening, a second one on the same page, then the walk's
    frames and the bare canvas's, in alternating rounds."""
    open_room(d)
    cold, cold_steps, _ = first_frame(d)
    # Close and open again: the 3D code is loaded already.
    d.exec("document.querySelector('.dot-room-close').click()")
    wait_for(lambda: d.exec("return !!document.querySelector('[data-testid=\"room-test-reopen\"]')"), what="the sheet closed")
    d.exec("window.__zebRoom.reset(); document.querySelector('[data-testid=\"room-test-reopen\"]').click()")
    warm, warm_steps, _ = first_frame(d)
    time.sleep(1)
    corners = [d.exec("return window.__zebRoom.cell(7, 7)"), d.exec("return window.__zebRoom.cell(0, 6)"),
               d.exec("return window.__zebRoom.cell(7, 0)"), d.exec("return window.__zebRoom.cell(5, 5)")]
    d.exec("window.__zebRoom.reset()")
    # The machine's load moves within a run: the room and its baseline take
    # turns, each round as long as the other, so both meet the same load.
    # Which side goes first alternates too.
    per_round = max(5.0, seconds / pairs)
    all_gaps, all_work, room_frames, bare_frames = [], [], 0, 0
    rows = []
    tap = 0
    size = None
    for k in range(pairs):
        sides = ("room", "bare") if k % 2 == 0 else ("bare", "room")
        row = {}
        for side in sides:
            cpu.start()
            if side == "room":
                gaps, work, frames, tap = walk_round(d, per_round, corners, tap)
                if len(gaps) < 10:
                    sys.exit(f"only {len(gaps)} frame gaps in {per_round} s")
                all_gaps += gaps
                all_work += work
                room_frames += frames
            else:
                bare = d.exec_async(BARE_CANVAS, int(per_round * 1000))
                gaps = bare["gaps"]
                size = (bare["w"], bare["h"])
                bare_frames += len(gaps)
            cpu.stop(side)
            row[side] = statistics.median(gaps)
        rows.append(row)
        print(f"  round {k + 1}: room {row['room']:6.2f} ms   bare canvas {row['bare']:6.2f} ms   "
              f"ratio {row['room'] / row['bare']:.2f}   (load average {os.getloadavg()[0]:.1f})", flush=True)
    room_median = statistics.median(r["room"] for r in rows)
    bare_median = statistics.median(r["bare"] for r in rows)
    print(f"room frames, night, walking: median {statistics.median(all_gaps):6.2f} ms   p95 {percentile(all_gaps, 95):6.2f} ms   "
          f"mean {statistics.fmean(all_gaps):6.2f} ms   "
          f"work per frame median {statistics.median(all_work):5.2f} ms p95 {percentile(all_work, 95):5.2f} ms   "
          f"({len(all_gaps)} gaps)", flush=True)
    # What any WebGL animation of the stage's size gets here, however little
    # it draws: a bare canvas with the stage's context settings over the
    # stage, a small patch of it cleared each frame.
    print(f"a bare WebGL canvas of the stage's size ({size[0]} x {size[1]} px), a patch cleared each frame, "
          f"in the same rounds", flush=True)
    per_round_ratios = ", ".join(f"{r['room'] / r['bare']:.2f}" for r in rows)
    print(f"room / bare canvas: {room_median / bare_median:.2f} (medians of {pairs} rounds: {room_median:.2f} ms / "
          f"{bare_median:.2f} ms; per round {per_round_ratios})", flush=True)
    # The page's clock ticks in whole milliseconds, so even frames that keep
    # the display's pace exactly (16.67 ms) show gaps of 16 and 17 ms, two of
    # three 17: the median cannot read under 17. The same page's empty frame
    # loop, timed the same way, is what the display's pace reads as here.
    idle = d.exec_async(DISPLAY_PACE, 3000)
    print(f"  the display's pace on the same page (an empty frame loop): median {statistics.median(idle):6.2f} ms   "
          f"mean {statistics.fmean(idle):6.2f} ms   ({len(idle)} gaps)", flush=True)
    cpu.report("room", "room", room_frames)
    cpu.report("bare", "bare canvas", bare_frames)
    return cold, cold_steps, warm, warm_steps


if __name__ == "__main__":
    main()
