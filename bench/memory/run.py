#!/usr/bin/env python3
"""Memory of the application and its WebKit processes, idle, with one
empty terminal panel, and with ten terminal panels that each hold 5,000
lines of scrollback, beside a bare GTK window with one WebKitWebView of the
same size started in the same run. Private memory (USS) is printed first:
PSS, printed after it, shares libraries out among every process on the
machine that maps them, so it moves with what else runs; USS does not.

A third reading is the baseline for the idle app: the same bare window
showing the front-end framework's empty page (a Next.js app of one page that
draws nothing, built by the front end's own Next.js). Another shows how much
of the difference is the page itself: the same bare window showing the front
end's first page (web/out served over HTTP, so the page runs without the
desktop bridge and shows its web variant). A last one shows what xterm
alone costs: the bare window showing
a page with nothing but xterm (the front end's own copy), as many terminals
of the panels' size, each written the same numbered lines locally.

Usage: bench/memory/run.py [build folder] [--runs N] [--panels N] [--lines N] [--compositing on|off]
By default both run as `make run` starts the app; --compositing off runs both
with WEBKIT_DISABLE_COMPOSITING_MODE=1.
The build must be a test build (the terminal test page answers only there).
Without a display it runs itself under Xvfb with a private session bus.
"""
import argparse
import functools
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, free_port, webkit_private, webkit_pss  # noqa: E402

FILL = """
const [ids, lines] = arguments;
const done = arguments[arguments.length - 1];
const text = (id) => { const b = window.__zebTerms[id].buffer.active; return b.length; };
for (const id of ids) {
  const term = window.__zebTerms[id];
  term.input(`seq 1 ${lines}\\r`);
}
const start = Date.now();
const check = () => {
  const full = ids.every((id) => {
    const b = window.__zebTerms[id].buffer.active;
    for (let y = b.length - 1; y >= Math.max(0, b.length - 40); y -= 1) {
      if (b.getLine(y).translateToString(true).trim() === String(lines)) return true;
    }
    return false;
  });
  if (full) done(ids.map(text));
  else if (Date.now() - start > 300000) done(null);
  else setTimeout(check, 100);
};
check();
"""


def settle(seconds):
    time.sleep(seconds)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    """Serves a folder on a free local port; gives its address."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return f"http://127.0.0.1:{server.server_address[1]}/"


def xterm_only_folder():
    """A folder with the xterm-only page beside the front end's own copy of
    xterm, or None when the front end's packages are not installed."""
    here = os.path.dirname(os.path.abspath(__file__))
    xterm = os.path.join(here, "..", "..", "web", "node_modules", "@xterm", "xterm")
    if not os.path.isfile(os.path.join(xterm, "lib", "xterm.mjs")):
        return None
    folder = tempfile.mkdtemp(prefix="zk-xterm-only.", dir="/tmp")
    os.makedirs(os.path.join(folder, "xterm"))
    shutil.copy(os.path.join(here, "xterm_only.html"), os.path.join(folder, "index.html"))
    shutil.copy(os.path.join(xterm, "lib", "xterm.mjs"), os.path.join(folder, "xterm"))
    shutil.copy(os.path.join(xterm, "css", "xterm.css"), os.path.join(folder, "xterm"))
    return folder


EMPTY_LAYOUT = """export default function RootLayout({ children }) {
  return (
    <html lang="en">
      <body>{children}</body>
    </html>
  );
}
"""

EMPTY_PAGE = """export default function Page() {
  return null;
}
"""


def framework_empty_folder():
    """The front-end framework's empty page: a Next.js app of one page that
    draws nothing, exported statically by the front end's own Next.js, or
    None when the front end's packages are not installed or the build fails."""
    web = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web")
    next_bin = os.path.join(web, "node_modules", "next", "dist", "bin", "next")
    if not os.path.isfile(next_bin):
        return None
    folder = tempfile.mkdtemp(prefix="zk-empty-page.", dir="/tmp")
    os.makedirs(os.path.join(folder, "app"))
    with open(os.path.join(folder, "app", "layout.jsx"), "w") as f:
        f.write(EMPTY_LAYOUT)
    with open(os.path.join(folder, "app", "page.jsx"), "w") as f:
        f.write(EMPTY_PAGE)
    with open(os.path.join(folder, "next.config.mjs"), "w") as f:
        # Turbopack, which the front end builds with, compiles nothing outside
        # its root, and the packages are linked in from the front end's folder.
        f.write('export default { output: "export", turbopack: { root: "/" } };\n')
    os.symlink(os.path.realpath(os.path.join(web, "node_modules")), os.path.join(folder, "node_modules"))
    built = subprocess.run(["node", next_bin, "build"], cwd=folder, env=dict(os.environ, NEXT_TELEMETRY_DISABLED="1"),
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if built.returncode != 0 or not os.path.isfile(os.path.join(folder, "out", "index.html")):
        print(f"(the framework's empty page did not build: {built.stderr.decode()[-400:]})", flush=True)
        shutil.rmtree(folder, ignore_errors=True)
        return None
    return folder


def bare_window_pss(bare, width, height, settle_s, extra_env, url=None, ready=b"loaded"):
    # The C window of the same build, with the inspector server on as the
    # application has it under WebDriver: both pay for it alike.
    env = dict(os.environ, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{free_port()}", **extra_env)
    args = [bare, str(width), str(height)] + ([url] if url else [])
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, env=env, start_new_session=True)
    try:
        # The window prints a line when its page is in and one whenever the
        # page sets its title; ready is the one to wait for.
        deadline = time.monotonic() + 300
        while True:
            line = proc.stdout.readline()
            if not line or time.monotonic() > deadline:
                raise RuntimeError(f"the bare window did not report {ready.decode()!r}")
            if line.strip() == ready:
                break
        settle(settle_s)
        return webkit_pss(proc.pid), webkit_private(proc.pid)
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=10)


def one_run(binary, bare, panels, lines, settle_s, extra_env, page_url, xterm_url, empty_url):
    app = App(binary, extra_env)
    try:
        size = app.driver.exec("return [window.outerWidth, window.outerHeight]")
        settle(settle_s)
        idle_parts = webkit_pss(app.proc.pid)
        idle = sum(idle_parts.values())
        idle_private = webkit_private(app.proc.pid)
        app.open_panels(1, prefix="first")
        settle(settle_s)
        first = sum(webkit_pss(app.proc.pid).values())
        ids = app.open_panels(panels)
        filled = app.driver.exec_async(FILL, ids, lines)
        if not filled:
            raise RuntimeError("the panels did not fill")
        cols, rows = app.driver.exec("const t = window.__zebTerms[arguments[0]]; return [t.cols, t.rows]", ids[0])
        settle(settle_s)
        loaded_parts = webkit_pss(app.proc.pid)
        loaded = sum(loaded_parts.values())
        loaded_private = webkit_private(app.proc.pid)
    finally:
        app.close()
    bare_parts, bare_private = bare_window_pss(bare, size[0], size[1], settle_s, extra_env)
    page = None
    if page_url:
        parts, private = bare_window_pss(bare, size[0], size[1], settle_s, extra_env, page_url)
        page = (sum(parts.values()), private)
    empty = None
    if empty_url:
        parts, private = bare_window_pss(bare, size[0], size[1], settle_s, extra_env, empty_url)
        empty = (sum(parts.values()), private)
    xterm_only = None
    if xterm_url:
        url = f"{xterm_url}?panels={panels}&lines={lines}&cols={cols}&rows={rows}"
        parts, private = bare_window_pss(bare, size[0], size[1], settle_s, extra_env, url, b"title filled")
        xterm_only = (sum(parts.values()), private)
    return (idle, loaded, sum(bare_parts.values()), loaded_parts, first, idle_parts, bare_parts,
            (idle_private, loaded_private, bare_private), page, xterm_only, empty)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--panels", type=int, default=10)
    ap.add_argument("--lines", type=int, default=5000)
    ap.add_argument("--compositing", choices=("on", "off"), default="on")
    ap.add_argument("--settle", type=float, default=10.0, help="seconds to let memory settle before each reading")
    args = ap.parse_args()
    binary = os.path.realpath(os.path.join(args.build, "bin", "zeb-korvane"))
    bare = os.path.realpath(os.path.join(args.build, "bin", "bench_bare_window"))
    for exe, target in ((binary, "zeb-korvane"), (bare, "bench_bare_window")):
        if not os.access(exe, os.X_OK):
            sys.exit(f"no {exe}: build the {target} target first")
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", "dbus-run-session", "--",
                               sys.executable] + sys.argv)
    extra_env = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"} if args.compositing == "off" else {}

    front_end = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "out")
    page_url = serve(front_end) if os.path.isfile(os.path.join(front_end, "index.html")) else None
    xterm_folder = xterm_only_folder()
    empty_folder = framework_empty_folder()
    try:
        xterm_url = serve(xterm_folder) if xterm_folder else None
        empty_url = serve(os.path.join(empty_folder, "out")) if empty_folder else None
        results = [one_run(binary, bare, args.panels, args.lines, args.settle, extra_env, page_url, xterm_url, empty_url)
                   for _ in range(args.runs)]
    finally:
        for folder in (xterm_folder, empty_folder):
            if folder:
                shutil.rmtree(folder, ignore_errors=True)
    mb = lambda kib: kib / 1024  # noqa: E731
    med = statistics.median
    idle = [mb(r[0]) for r in results]
    loaded = [mb(r[1]) for r in results]
    bare = [mb(r[2]) for r in results]
    first = [mb(r[4]) for r in results]
    private = [[mb(x) for x in r[7]] for r in results]
    print(f"memory of the app and its WebKit processes: {args.runs} runs, "
          f"{args.panels} panels x {args.lines} lines, compositing {args.compositing}")

    print("  private memory (USS):")
    for label, values in (("bare C WebKitGTK window", [b for _, _, b in private]), ("app idle", [i for i, _, _ in private]),
                          ("app with panels", [l for _, l, _ in private])):
        print(f"    {label:28s} median {med(values):7.1f} MB   min {min(values):7.1f}   max {max(values):7.1f}")
    print(f"    idle / bare                  median {med(i / b for i, _, b in private):.2f}x")
    if results[0][10] is not None:
        empty_uss = [mb(r[10][1]) for r in results]
        print(f"    bare window, empty page      median {med(empty_uss):7.1f} MB   "
              f"{med(e / b for e, (_, _, b) in zip(empty_uss, private)):.2f}x bare   "
              f"app idle / it {med(i / e for (i, _, _), e in zip(private, empty_uss)):.2f}x   (goal <= 1.1x)")
    else:
        print("    (no web/node_modules: the framework's empty page was not read)")
    if page_url:
        page_uss = [mb(r[8][1]) for r in results]
        print(f"    bare window, app's page      median {med(page_uss):7.1f} MB   "
              f"app idle / it {med(i / p for (i, _, _), p in zip(private, page_uss)):.2f}x")
    if results[0][9] is not None:
        alone_uss = [mb(r[9][1]) for r in results]
        print(f"    bare window, xterm alone     median {med(alone_uss):7.1f} MB   "
              f"app with panels over it {med(l - a for (_, l, _), a in zip(private, alone_uss)):+.1f} MB   (goal <= +40 MB)")
    print(f"    with panels over bare        median {med(l - b for _, l, b in private):7.1f} MB")

    print("  proportional memory (PSS):")
    for label, values in (("bare C WebKitGTK window", bare), ("app idle", idle), ("app, one empty panel", first),
                          ("app with panels", loaded)):
        print(f"    {label:28s} median {med(values):7.1f} MB   min {min(values):7.1f}   max {max(values):7.1f}")
    print(f"    idle / bare                  median {med(i / b for i, b in zip(idle, bare)):.2f}x")
    if page_url:
        page = [mb(r[8][0]) for r in results]
        print(f"    bare window, app's page      median {med(page):7.1f} MB   "
              f"{med(p / b for p, b in zip(page, bare)):.2f}x bare: the page's own share")
    else:
        print("  (no web/out: the bare window was not read with the app's page)")
    if results[0][9] is not None:
        alone = [mb(r[9][0]) for r in results]
        print(f"    bare window, xterm alone     median {med(alone):7.1f} MB   "
              f"bare + {med(a - b for a, b in zip(alone, bare)):.1f} MB: {args.panels} terminals x "
              f"{args.lines} lines, no app")
    else:
        print("  (no web/node_modules: xterm alone was not read)")
    print(f"    first empty panel over idle  median {med(f - i for f, i in zip(first, idle)):7.1f} MB")
    print(f"    panels cost over idle        median {med(l - i for l, i in zip(loaded, idle)):7.1f} MB")
    print(f"    with panels over bare        median {med(l - b for l, b in zip(loaded, bare)):7.1f} MB")

    def by_process(parts):
        # The pid is left out: one role per name (the application, its web and network processes).
        return ", ".join(f"{k.split(':')[0]} {mb(v):.1f} MB" for k, v in sorted(parts.items()))

    print("  last run by process:")
    print("    bare window       " + by_process(results[-1][6]))
    print("    app idle          " + by_process(results[-1][5]))
    print("    app with panels   " + by_process(results[-1][3]))
    print(f"  load average at the end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
