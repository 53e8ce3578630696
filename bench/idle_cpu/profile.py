#!/usr/bin/env python3
"""What the page does while nobody does anything: timers that fire, animation
frames, bridge commands, React commits and which components rendered, DOM
changes and running CSS animations, counted over a window at rest, beside the
CPU of the web process's threads. Cases: first (the sign-in screen of a
fresh profile, alone), signed (workspace, no tab), tabs3 (three idle tabs),
minimized (the same, window minimized).

The counters are a script (page_probe.js) that a web process module
(page_probe.c, compiled here) runs before any page script. The application
is copied into a temporary folder beside its resources so that the module
can sit with its own page modules; the build folder is left alone. WebDriver
stays attached while counting, so the CPU figures are for orientation only:
bench/idle_cpu/run.py measures.

Usage: bench/idle_cpu/profile.py [build folder] [--seconds S] [--settle S] [--cases first | signed,tabs3,minimized]
"""
import argparse
import json
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run as idle  # noqa: E402
from harness import Driver, free_port, port_open, wait_for  # noqa: E402


def stage(build):
    """A copy of the application with the probe among its page modules."""
    return idle.stage_with_probe(os.path.join(build, "bin", "zeb-korvane"), os.path.join(HERE, "page_probe.c"),
                                 "libzk_page_probe.so", "zkprobe.")


def top(d, n=15):
    return sorted(d.items(), key=lambda kv: -kv[1])[:n]


def show(case, cpu, page):
    s = page["seconds"] or 1
    print(f"\n== {case}: {cpu['share']:.2f} % of a core, {cpu['started']} processes started, "
          f"document.hidden={page['hidden']}, {page['commits']} React commits in {s:.0f} s")
    print("   threads: " + ", ".join(f"{k} {v}" for k, v in cpu["threads"]))
    if cpu["names"]:
        print("   started: " + ", ".join(f"{k} x{v}" for k, v in top(cpu["names"])))
    for title, key in (("bridge commands", "invokes"), ("interval fires", "intervals"), ("timeout fires", "timeouts"),
                       ("animation frames", "frames"), ("components rendered", "rendered"),
                       ("DOM changes", "mutations")):
        rows = top(page[key])
        if rows:
            print(f"   {title} (per minute):")
            for k, v in rows:
                print(f"     {v * 60 / s:8.1f}  {k[:220]}")
    if page["animations"]:
        print("   running animations: " + "; ".join(page["animations"][:20]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default="build-test")
    ap.add_argument("--seconds", type=float, default=30.0)
    ap.add_argument("--settle", type=float, default=10.0)
    ap.add_argument("--cases", default="signed,tabs3,minimized")
    ap.add_argument("--json", help="also write the raw counts here")
    args = ap.parse_args()
    cases = args.cases.split(",")
    root = stage(args.build)
    screen = idle.Screen()
    signed = any(c in cases for c in ("signed", "tabs3", "minimized"))
    home = idle.sign_in_profile(os.path.join(root, "bin", "zeb-korvane")) if signed else None
    port = free_port()
    launch = idle.Launch([os.path.join(root, "bin", "zeb-korvane")], home=home,
                         extra_env={"WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{port}",
                                    "ZK_PROBE_SCRIPT": os.path.join(HERE, "page_probe.js")})
    raw = {}
    driver = None
    try:
        wait_for(lambda: port_open(port), what="the inspector port")
        driver = Driver.attach(port)
        page = "dock" if signed else "open-terminal-only"
        wait_for(lambda: driver.exec(f"return !!document.querySelector('[data-testid=\"{page}\"]')"), timeout=60,
                 what="the workspace" if signed else "the sign-in screen")
        if not driver.exec("return !!window.__probe"):
            sys.exit("the probe did not load")
        wid = idle.window_of("^Zeb Korvane$")

        def window(case):
            time.sleep(args.settle)
            driver.exec("__probe.start()")
            cpu = idle.measure(launch.tag, args.seconds)
            page = driver.exec("return __probe.report()")
            raw[case] = {"cpu": cpu, "page": page}
            show(case, cpu, page)

        if "first" in cases:
            window("first")
        if "signed" in cases:
            window("signed")
        if "tabs3" in cases or "minimized" in cases:
            for n in range(1, 4):
                idle.xdo("windowactivate", "--sync", wid)
                idle.xdo("key", "ctrl+shift+t")
                wait_for(lambda: driver.exec(
                    "return [...document.querySelectorAll('[data-testid=\"terminal-panel\"]')]"
                    ".filter((el) => el.dataset.ready === '1').length") >= n, timeout=120, what=f"{n} ready tabs")
            if "tabs3" in cases:
                window("tabs3")
            if "minimized" in cases:
                idle.xdo("windowminimize", "--sync", wid)
                window("minimized")
    finally:
        if driver:
            driver.close()
        launch.close()
        screen.close()
        shutil.rmtree(root, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(raw, f, indent=1)


if __name__ == "__main__":
    main()
