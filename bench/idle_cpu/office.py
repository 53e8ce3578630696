#!/usr/bin/env python3
"""CPU of the Dots office at rest, as points of one core above the bare
window (bench/idle_cpu/run.py's baseline) measured in the same round, and the
frame rate of a Dot walking in it. Cases:

  bare        the bare window showing a small page
  office      signed in, three idle tabs opened with the menu's key, the
              header's Dots button clicked through X: the Dots view opens on
              its office, visible; the pointer is then moved off the window

The measured launch runs as run.py's do: no WebDriver, no inspector server,
its own HOME and session bus, reaped children counted. Where the Dots button
sits is read beforehand by WebDriver on a launch of the same profile that is
then quit. Read run.py's docstring on the hosted service: a signed-in
application retries its workspace stream for about three minutes, so measure
with --settle 240 to see the office itself.

After the rounds one more launch, with WebDriver, counts the page's animation
frames (every requestAnimationFrame callback) with the office at rest, and
while a Dot called with the radial menu's "come" walks, beside a plain
frame loop of the page for the display's own rate.

Usage: bench/idle_cpu/office.py [build folder] [--app BINARY] [--runs N] [--seconds S]
                                [--settle S] [--shots DIR] [--no-walk]
Goal: the office at most 1.5 points above the bare window; the walk at the
display's frame rate.
"""
import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run as idle  # noqa: E402
from harness import Driver, free_port, port_open, wait_for  # noqa: E402

GOAL_POINTS = 1.5

DOTS_BUTTON = """
const el = document.querySelector('[data-testid="dots-view"]');
if (!el) return null;
const r = el.getBoundingClientRect();
return [r.left + r.width / 2, r.top + r.height / 2, window.devicePixelRatio || 1];
"""

# Counts every animation frame the page asks for; the office's loop looks the function up at each call.
COUNT_FRAMES = """
if (!window.__frames) {
  const ask = window.requestAnimationFrame.bind(window);
  window.__frames = [];
  window.requestAnimationFrame = (run) => ask((t) => { window.__frames.push(t); run(t); });
}
window.__frames.length = 0;
"""

DISPLAY_RATE = """
const done = arguments[arguments.length - 1];
const ask = window.requestAnimationFrame;
let n = 0, t0 = null;
const step = (t) => {
  if (t0 === null) t0 = t;
  if (t - t0 >= 2000) return done(n / ((t - t0) / 1000));
  n += 1;
  ask(step);
};
ask(step);
"""


def with_driver(binary, home, work):
    """Runs work(driver, launch) on a launch of the profile with WebDriver attached, then quits it."""
    port = free_port()
    launch = idle.Launch([binary], home=home, extra_env={"WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{port}"})
    driver = None
    try:
        wait_for(lambda: port_open(port), what="the inspector port")
        driver = Driver.attach(port)
        wait_for(lambda: driver.exec("return !!document.querySelector('[data-testid=\"dock\"]')"), timeout=60,
                 what="the workspace")
        return work(driver, launch)
    finally:
        if driver:
            driver.close()
        launch.quit()
        launch.close(keep_home=True)


def client_origin(wid):
    geo = idle.xdo("getwindowgeometry", wid).stdout
    x, y = geo.split("Position:")[1].split()[0].split(",")
    return int(x), int(y)


def open_office_by_hand(wid, button):
    """Clicks the header's Dots button through X and moves the pointer off the window."""
    x0, y0 = client_origin(wid)
    cx, cy, ratio = button
    idle.xdo("windowactivate", "--sync", wid)
    idle.xdo("mousemove", "--sync", str(int(x0 + cx * ratio)), str(int(y0 + cy * ratio)))
    idle.xdo("click", "1")
    time.sleep(1.0)
    w, h = idle.xdo("getdisplaygeometry").stdout.split()
    idle.xdo("mousemove", "--sync", str(int(w) - 1), str(int(h) - 1))


def run_office(binary, args, results):
    home = idle.sign_in_profile(binary)
    button = with_driver(binary, home, lambda d, _: wait_for(lambda: d.exec(DOTS_BUTTON), what="the Dots button"))
    launch = idle.Launch([binary], home=home)
    try:
        wid = idle.window_of("^Zeb Korvane$")
        idle.open_tabs(launch, wid, 3)
        open_office_by_hand(wid, button)
        idle.settle_and_measure(launch, args, "office", wid, results)
    finally:
        launch.close()


def walk_frames(binary, args):
    """Frames per second of the page: at rest with the office open, while a Dot walks, and a plain loop's."""
    home = idle.sign_in_profile(binary)

    def work(d, launch):
        wid = idle.window_of("^Zeb Korvane$")
        idle.open_tabs(launch, wid, 3)
        d.exec("document.querySelector('[data-testid=\"dots-view\"]').click()")
        wait_for(lambda: d.exec("return !!document.querySelector('.dot-office')"), timeout=60, what="the office")
        # The shown floor with a Dot at its seat (idle tabs sit in the café).
        d.exec("document.querySelector('[data-floor-button=\"1\"]')?.click()")
        wait_for(lambda: d.exec("return !!document.querySelector('.dot-office-floor[data-floor=\"1\"] .dot-office-member')"),
                 timeout=30, what="a Dot on 1F")
        w, h = idle.xdo("getdisplaygeometry").stdout.split()
        idle.xdo("mousemove", "--sync", str(int(w) - 1), str(int(h) - 1))
        d.exec(COUNT_FRAMES)
        # Nobody may be walking at first (a trip of the café's idle Dots): wait until the floor rests.
        wait_for(lambda: d.exec("return !document.querySelector('.dot-office-member.walking')"), timeout=120,
                 what="the office at rest")
        d.exec("window.__frames.length = 0")
        time.sleep(5)
        rest = d.exec("return window.__frames.length") / 5
        calls = d.exec("""
            for (const el of document.querySelectorAll('.dot-office-floor[data-floor="1"] .dot-office-member')) {
              el.click();
              const come = document.querySelector('[data-item="come"]');
              if (come) { come.click(); return el.dataset.member; }
              document.querySelector('.dot-radial-backdrop')?.click();
            }
            return null;""")
        if not calls:
            return {"rest": rest, "walk": None, "display": None}
        d.exec("window.__frames.length = 0")
        t0 = time.monotonic()
        wait_for(lambda: d.exec("return !!document.querySelector('.dot-office-member.walking')"), timeout=10,
                 what="the Dot walking")
        # Three seconds of the walk (other café Dots may start trips of their own meanwhile).
        time.sleep(3)
        frames = d.exec("return window.__frames.slice()")
        gaps = [b - a for a, b in zip(frames, frames[1:])]
        display = d.exec_async(DISPLAY_RATE)
        return {"rest": rest, "walk": 1000 / statistics.median(gaps) if gaps else None, "frames": len(frames),
                "seconds": time.monotonic() - t0, "display": display}

    return with_driver(binary, home, work)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--app", help="the application binary (default: BUILD/bin/zeb-korvane)")
    ap.add_argument("--bare-build", default="build-test", help="the test build with bench_bare_window")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--settle", type=float, default=240.0)
    ap.add_argument("--bare-settle", type=float, default=20.0,
                    help="the bare window's settle (it asks nothing of the network)")
    ap.add_argument("--shots", help="a folder to keep a screenshot of each case in")
    ap.add_argument("--no-walk", action="store_true", help="skip the frame count of a walking Dot")
    args = ap.parse_args()
    args.cases = ["bare", "office"]
    binary = os.path.realpath(args.app or os.path.join(args.build, "bin", "zeb-korvane"))
    bare_bin = os.path.realpath(os.path.join(args.bare_build, "bin", "bench_bare_window"))
    for exe in (binary, bare_bin):
        if not os.access(exe, os.X_OK):
            sys.exit(f"no {exe}: build it first")
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    screen = idle.Screen()
    results = {c: [] for c in args.cases}
    walk = None
    try:
        size = idle.app_window_size(binary)
        bare_args = argparse.Namespace(**{**vars(args), "settle": args.bare_settle})
        steps = [lambda: idle.run_bare(bare_bin, size, bare_args, results), lambda: run_office(binary, args, results)]
        for n in range(args.runs):
            print(f"  round {n + 1}", flush=True)
            # Interleaved, each round in the other order, so that a drift in the machine's load falls on both alike.
            for step in steps[n % 2:] + steps[:n % 2]:
                step()
        if args.runs:
            report(results, args)
        if not args.no_walk:
            walk = walk_frames(binary, args)
    finally:
        screen.close()
    if walk:
        print(f"  page frames per second: at rest {walk['rest']:.1f}; a Dot walking "
              + (f"{walk['walk']:.1f} (median gap; {walk['frames']} frames in {walk['seconds']:.1f} s)"
                 if walk.get("walk") else "(no Dot could be called)")
              + (f"; the display {walk['display']:.1f}" if walk.get("display") else ""))


def report(results, args):
    med = statistics.median
    bare, office = [r["share"] for r in results["bare"]], [r["share"] for r in results["office"]]
    d = [o - b for o, b in zip(office, bare)]
    print(f"\nidle CPU over {args.seconds:.0f} s after {args.settle:.0f} s, % of one core; {args.runs} rounds; "
          f"load {os.getloadavg()[0]:.1f}")
    print(f"  bare    {med(bare):5.2f} [{min(bare):.2f}-{max(bare):.2f}]")
    print(f"  office  {med(office):5.2f} [{min(office):.2f}-{max(office):.2f}]   above bare {med(d):+.2f} "
          f"[{min(d):+.2f} to {max(d):+.2f}]  goal <= {GOAL_POINTS}")
    last = results["office"][-1]
    print("  last round, office: busiest threads: " + ", ".join(f"{k} {v}" for k, v in last["threads"]), flush=True)


if __name__ == "__main__":
    main()
