#!/usr/bin/env python3
"""Typing latency of a terminal panel: time from a key handed to the page's
terminal (as if typed) until the shell's echo of it is in the xterm buffer,
over 200 keys; median and 99th percentile per run. The keys go to `cat`,
whose terminal echoes each one, one key at a time.

Usage: bench/typing_latency/run.py [build folder] [--runs N] [--keys N]
                                   [--compositing on|off]
By default the app runs as `make run` starts it, compositing on;
--compositing off measures it with WEBKIT_DISABLE_COMPOSITING_MODE=1.
The build must be a test build (the terminal test page answers only there).
Without a display it runs itself under Xvfb with a private session bus.
"""
import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "memory"))
from harness import App  # noqa: E402

MEASURE = """
const [id, keys] = arguments;
const done = arguments[arguments.length - 1];
const term = window.__zebTerms[id];
const b = () => term.buffer.active;
// Where the i-th key's echo lands: cells counted from the first one, wrapping at the width.
let origin = 0;
const cellAt = (i) => {
  const p = origin + i;
  const line = b().getLine(Math.floor(p / term.cols));
  const cell = line && line.getCell(p % term.cols);
  return cell ? cell.getChars() : "";
};
const times = [];
const frames = [];
const letters = "abcdefghijklmnopqrstuvwxyz";
let i = 0;
let pending = null;
const next = () => {
  if (i >= keys) { sub.dispose(); term.input("\\x03"); done([times, frames]); return; }
  pending = { ch: letters[i % letters.length], start: performance.now() };
  term.input(pending.ch);
};
const sub = term.onWriteParsed(() => {
  if (!pending || cellAt(i) !== pending.ch) return;
  const start = pending.start;
  times.push(performance.now() - start);
  pending = null;
  // The frame after the parse is the one the renderer draws the echo in.
  requestAnimationFrame(() => {
    frames.push(performance.now() - start);
    i += 1;
    // Each key waits for the previous echo, as a typist's next key would.
    setTimeout(next, 5);
  });
});
term.input("clear; cat > /dev/null\\r");
const ready = () => {
  const buf = b();
  const line = buf.getLine(buf.baseY + buf.cursorY).translateToString(true);
  // After "clear" the cursor is home on an empty screen (not merely at the start of a fresh line).
  if (buf.baseY + buf.cursorY === 0 && buf.cursorX === 0 && line.trim() === "") {
    origin = (buf.baseY + buf.cursorY) * term.cols;
    next();
  } else setTimeout(ready, 50);
};
setTimeout(ready, 200);
"""


def percentile(values, p):
    ordered = sorted(values)
    k = max(0, min(len(ordered) - 1, int(round(p / 100 * len(ordered) + 0.5)) - 1))
    return ordered[k]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--keys", type=int, default=200)
    ap.add_argument("--compositing", choices=("on", "off"), default="on")
    args = ap.parse_args()
    binary = os.path.realpath(os.path.join(args.build, "bin", "zeb-korvane"))
    if not os.access(binary, os.X_OK):
        sys.exit(f"no {binary}: build the zeb-korvane target first")
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", "dbus-run-session", "--",
                               sys.executable] + sys.argv)
    extra_env = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"} if args.compositing == "off" else None

    medians, p99s, frame_medians = [], [], []
    for _ in range(args.runs):
        app = App(binary, extra_env)
        try:
            [panel] = app.open_panels(1)
            times, frames = app.driver.exec_async(MEASURE, panel, args.keys)
        finally:
            app.close()
        if not times or len(times) < args.keys:
            sys.exit("the echo of every key did not arrive")
        medians.append(statistics.median(times))
        p99s.append(percentile(times, 99))
        frame_medians.append(statistics.median(frames))
        print(f"  run: median {medians[-1]:6.2f} ms   p99 {p99s[-1]:6.2f} ms   max {max(times):6.2f} ms   "
              f"to the next frame: median {frame_medians[-1]:6.2f} ms   "
              f"(load average {os.getloadavg()[0]:.1f})", flush=True)
    print(f"typing latency (key to echo in the xterm buffer): {args.runs} runs x {args.keys} keys, "
          f"compositing {args.compositing}")
    print(f"  median of run medians  {statistics.median(medians):6.2f} ms   (spread {min(medians):.2f} .. {max(medians):.2f})")
    print(f"  median of run medians to the frame after the echo  {statistics.median(frame_medians):6.2f} ms")
    print(f"  median of run p99s     {statistics.median(p99s):6.2f} ms   (spread {min(p99s):.2f} .. {max(p99s):.2f})")


if __name__ == "__main__":
    main()
