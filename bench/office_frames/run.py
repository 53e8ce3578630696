#!/usr/bin/env python3
"""Frame times of the Dots office in the real application: the test build's
office page with 30 Dots, awake, in the "look" view, for 20 s in the single
layout (one floor, 1200 x 675) and in the stacked layout (four floors in a
tall window); median and 95th percentile of the gaps between animation-frame
stamps, and the office view's re-renders per second.

Usage: bench/office_frames/run.py [build folder] [--seconds N] [--rendering default|cpu]
The build must be a test build (the office test page answers only there).
Without a display it runs itself under Xvfb (a 1280 x 2200 screen) with a
private session bus. Goals: single median under 16.7 ms and 95th percentile
under 33 ms; stacked median under 25 ms.

Under Xvfb there is no GPU: WebKit then paints through Mesa's software GL
(llvmpipe), and most of the web process's time goes into compiling shaders.
--rendering cpu runs the app with WebKit's CPU painting
(WEBKIT_SKIA_ENABLE_CPU_RENDERING=1), which is what a machine without a GPU
should measure; the default leaves WebKit's own choice.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "memory"))
from harness import App, wait_for  # noqa: E402


def percentile(values, p):
    ordered = sorted(values)
    k = max(0, min(len(ordered) - 1, int(round(p / 100 * len(ordered) + 0.5)) - 1))
    return ordered[k]


def measure(app, layout, seconds):
    d = app.driver
    width, height = (1200, 711) if layout == "single" else (1240, 2150)
    d.req("POST", f"/session/{d.session}/window/rect", {"x": 0, "y": 0, "width": width, "height": height})
    states = "rest,work,work,ask,queue,done,error,work,rest,work"
    d.navigate(f"zk://localhost/office-test?n=30&states={states}")
    wait_for(lambda: d.exec("return !!document.querySelector('.dot-office') && !!window.__zebOffice"), timeout=60, what="the office page")
    want = "stack" if layout == "stacked" else "single"
    wait_for(lambda: d.exec("return document.querySelector('.dot-office').dataset.layout") == want, timeout=30, what=f"the {layout} layout")
    if layout == "single":
        d.exec("document.querySelector('[data-view-button=\"look\"]')?.click()")
    time.sleep(2)
    d.exec("window.__zebOffice.reset()")
    time.sleep(seconds)
    frames, renders = d.exec("return [window.__zebOffice.frames.slice(), window.__zebOffice.renders]")
    gaps = [b - a for a, b in zip(frames, frames[1:])]
    if len(gaps) < 10:
        sys.exit(f"only {len(frames)} animation frames in {seconds} s")
    return statistics.median(gaps), percentile(gaps, 95), renders / seconds, len(frames)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default="build-test")
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--rendering", choices=("default", "cpu"), default="default")
    args = ap.parse_args()
    binary = os.path.realpath(os.path.join(args.build, "bin", "zeb-korvane"))
    if not os.access(binary, os.X_OK):
        sys.exit(f"no {binary}: build the test build first")
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x2200x24", "dbus-run-session", "--",
                               sys.executable] + sys.argv)
    app = App(binary, {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"} if args.rendering == "cpu" else None)
    try:
        for layout in ("single", "stacked"):
            median, p95, rate, count = measure(app, layout, args.seconds)
            print(f"office frames, 30 Dots, look view, {args.rendering} rendering, {layout:7s}: median {median:6.2f} ms   p95 {p95:6.2f} ms   "
                  f"re-renders {rate:5.1f}/s   ({count} frames in {args.seconds:.0f} s, load average {os.getloadavg()[0]:.1f})", flush=True)
    finally:
        app.close()


if __name__ == "__main__":
    main()
