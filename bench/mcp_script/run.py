#!/usr/bin/env python3
"""The MCP server script's two costs an agent feels:

1. spawn to the answer of `initialize` (median of 20 fresh processes);
2. a forwarded `list_tabs`, script -> control socket of the zebk-ipc harness
   -> a page that answers at once -> back (median and p99 of 200 calls on
   one running script).

3. one 10 MiB request line (a ping with a large parameter) through the
   script, against a plain buffered reader that reads, parses and answers
   the same line (median of 5 each).

4. spawn to the answer of `initialize` of the script as the application
   writes it (entry, pointer, version folder with its bytecode kept from the
   first start), against a minimal standard-library stdio server that answers
   `initialize` (median of --spawns each, alternating).

Goals: under 250 ms for the first, under 10 ms median for the second, the
third within 1.5x of the buffered reader, the fourth within 1.5x of the
minimal server.
Shared machines move absolute times by 2x: compare runs made together.

Usage: bench/mcp_script/run.py [test build folder] [--spawns N] [--calls N]
"""
import argparse
import json
import os
import subprocess
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "tests"))
import support  # noqa: E402


def ms(seconds):
    return "%.1f ms" % (seconds * 1000)


def spawn_to_initialize(home, n):
    times = []
    for _ in range(n):
        t0 = time.perf_counter()
        server = support.McpProcess(home)
        server.request(1, "initialize", {"protocolVersion": "2025-06-18"})
        times.append(time.perf_counter() - t0)
        server.close()
    return times


class Responder(threading.Thread):
    """The page: takes and answers whatever is queued, at once."""

    def __init__(self, harness):
        super().__init__(daemon=True)
        self.h = harness
        self.seen = 0
        self.stop = False
        self.start()

    def run(self):
        while not self.stop:
            with self.h.cond:
                self.h.cond.wait_for(lambda: self.h.pings > self.seen or self.stop, 1)
                self.seen = self.h.pings
            for req in self.h.call("control_take"):
                self.h.call("control_respond", {"id": req["id"], "response": {"result": []}})


def forwarded_calls(home, n):
    harness = support.Harness(home)
    responder = Responder(harness)
    server = support.McpProcess(home)
    server.request(1, "initialize", {})
    times = []
    try:
        for i in range(n):
            t0 = time.perf_counter()
            got = server.request(i + 2, "tools/call", {"name": "list_tabs", "arguments": {}})
            times.append(time.perf_counter() - t0)
            if got["result"]["isError"]:
                raise SystemExit("list_tabs failed: %s" % got["result"]["content"][0]["text"])
    finally:
        server.close()
        # The responder may be between its wait and its next call: it ends
        # before the harness does, or that call writes to a closed pipe.
        with harness.cond:
            responder.stop = True
            harness.cond.notify_all()
        responder.join()
        harness.close()
    return times


# What any buffered reader of standard input does with one line: the floor.
BUFFERED_READER = (
    "import json,sys\n"
    "for line in sys.stdin.buffer:\n"
    "    msg = json.loads(line)\n"
    "    sys.stdout.write(json.dumps({'jsonrpc': '2.0', 'id': msg['id'], 'result': {}}) + '\\n')\n"
    "    sys.stdout.flush()\n")


def big_line(home, n, size=10 * 1024 * 1024):
    line = json.dumps({"jsonrpc": "2.0", "id": 5, "method": "ping", "params": {"pad": "x" * size}}).encode() + b"\n"
    figures = {}
    for name, argv in (("script", None), ("buffered reader", [sys.executable, "-c", BUFFERED_READER])):
        times = []
        for _ in range(n):
            server = support.McpProcess(home)
            if argv:
                server.close()
                server.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                server.out = support.LineReader(server.proc.stdout)
            server.request(1, "ping")  # started and listening
            t0 = time.perf_counter()
            server.send_raw(line)
            if server.recv()["id"] != 5:
                raise SystemExit("no answer to the big line")
            times.append(time.perf_counter() - t0)
            server.close()
        figures[name] = statistics.median(times)
    return figures


# A minimal standard-library MCP server: answers initialize and nothing else.
MINIMAL_SERVER = (
    "import json,sys\n"
    "for line in sys.stdin:\n"
    "    msg = json.loads(line)\n"
    "    result = {'protocolVersion': '2025-06-18', 'capabilities': {'tools': {}},\n"
    "              'serverInfo': {'name': 'minimal', 'version': '1'}}\n"
    "    sys.stdout.write(json.dumps({'jsonrpc': '2.0', 'id': msg['id'], 'result': result}) + '\\n')\n"
    "    sys.stdout.flush()\n")


def start_against_minimal(home, n):
    """Medians of spawn to initialize: the installed script, the minimal server."""
    folder = os.path.join(home, ".zeb-korvane", "mcp")
    os.makedirs(folder)
    scripts = {"script": support.install_script(folder, version="zkmcp-bench"),
               "minimal server": os.path.join(home, "minimal_server.py")}
    with open(scripts["minimal server"], "w", encoding="utf-8") as f:
        f.write(MINIMAL_SERVER)
    times = {name: [] for name in scripts}
    for i in range(n + 1):
        for name, script in scripts.items():
            t0 = time.perf_counter()
            server = support.McpProcess(home, script=script)
            server.request(1, "initialize", {"protocolVersion": "2025-06-18"})
            if i:  # the first round writes the bytecode, as the first start after an update does
                times[name].append(time.perf_counter() - t0)
            server.close()
    return {name: statistics.median(t) for name, t in times.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-test")
    parser.add_argument("--spawns", type=int, default=20)
    parser.add_argument("--calls", type=int, default=200)
    args = parser.parse_args()
    os.environ["ZK_BINARY_DIR"] = os.path.abspath(args.build)
    with support.TempHome() as home:
        spawns = spawn_to_initialize(home.dir, args.spawns)
        print("spawn to initialize: median %s, min %s, max %s (n=%d; goal < 250 ms)"
              % (ms(statistics.median(spawns)), ms(min(spawns)), ms(max(spawns)), len(spawns)))
    with support.TempHome() as home:
        calls = sorted(forwarded_calls(home.dir, args.calls))
        p99 = calls[min(len(calls) - 1, int(len(calls) * 0.99))]
        print("forwarded list_tabs: median %s, p99 %s (n=%d; goal median < 10 ms)"
              % (ms(statistics.median(calls)), ms(p99), len(calls)))
    with support.TempHome() as home:
        start = start_against_minimal(home.dir, args.spawns)
        print("installed script to initialize: %s, minimal stdio server %s, ratio %.2f (goal <= 1.5)"
              % (ms(start["script"]), ms(start["minimal server"]), start["script"] / start["minimal server"]))
    with support.TempHome() as home:
        big = big_line(home.dir, 5)
        print("10 MiB line: script %s, buffered reader %s, ratio %.2f (goal <= 1.5)"
              % (ms(big["script"]), ms(big["buffered reader"]), big["script"] / big["buffered reader"]))


if __name__ == "__main__":
    main()
