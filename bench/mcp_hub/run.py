#!/usr/bin/env python3
"""What the hub adds to a tool call: `echo` of a small stdio MCP server called
directly over its standard input and output, against the same call through
the hub (HTTP on loopback, pooled child), with 8 clients calling at once.
Prints the median and p99 of each and the difference of the medians.
Then bursts of 100 concurrent pings (a fresh connection each, GET /health),
and pings while 1,000 idle connections are held open against the hub.

Goals: the hub adds under 5 ms to the median; a burst of 100 pings has its
p99 under 200 ms; with 1,000 idle connections a ping is answered within 1 s.
Shared machines move absolute times by 2x: compare figures of one run.

Usage: bench/mcp_hub/run.py [--calls N] [--clients N] [--bursts N]
"""
import contextlib
import argparse
import http.client
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HUB = os.path.join(ROOT, "scripts", "mcp_hub.py")
FAKE = os.path.join(ROOT, "scripts", "tests", "hub_fixtures", "fake_mcp_server.py")
TOKEN = "b" * 64


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def report(name, samples):
    print("%-8s median %.2f ms  p99 %.2f ms  (%d calls)" % (
        name, statistics.median(samples) * 1000, pct(samples, 0.99) * 1000, len(samples)))


def direct(calls, clients):
    """Each client owns one stdio server, as a session without the hub would."""
    samples, lock = [], threading.Lock()

    def client():
        proc = subprocess.Popen([sys.executable, FAKE], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

        def rpc(i, method, params):
            proc.stdin.write((json.dumps({"jsonrpc": "2.0", "id": i, "method": method, "params": params}) + "\n").encode())
            proc.stdin.flush()
            return proc.stdout.readline()

        rpc(0, "initialize", {})
        mine = []
        for i in range(calls):
            t = time.perf_counter()
            rpc(i + 1, "tools/call", {"name": "echo", "arguments": {"text": "x"}})
            mine.append(time.perf_counter() - t)
        proc.stdin.close()
        proc.wait()
        with lock:
            samples.extend(mine)

    run_all(client, clients)
    return samples


@contextlib.contextmanager
def running_hub(max_procs):
    folder = tempfile.mkdtemp(prefix="zkb.", dir="/tmp")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with open(os.path.join(folder, "servers.json"), "w") as f:
        json.dump({"port": port, "path": os.environ.get("PATH", ""), "servers": {
            "fake": {"command": sys.executable, "args": [FAKE], "env": {}, "maxProcs": max_procs}}}, f)
    with open(os.path.join(folder, "token"), "w") as f:
        f.write(TOKEN)
    env = dict(os.environ, ZEB_MCP_HUB_DIR=folder, ZEB_MCP_HUB_LOG=os.path.join(folder, "log"), HOME=folder)
    hub = subprocess.Popen([sys.executable, HUB], env=env, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), 1).close()
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        yield port
    finally:
        hub.terminate()
        hub.wait()
        shutil.rmtree(folder, ignore_errors=True)


def ping(port):
    t = time.perf_counter()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    conn.request("GET", "/health", headers={"Host": "127.0.0.1:%d" % port})
    conn.getresponse().read()
    conn.close()
    return time.perf_counter() - t


def ping_bursts(bursts, size=100):
    samples, lock = [], threading.Lock()
    with running_hub(1) as port:
        for _ in range(bursts):
            def one():
                took = ping(port)
                with lock:
                    samples.append(took)
            run_all(one, size)
    return samples


def pings_among_idle(count, idle=1000):
    with running_hub(1) as port:
        held = [socket.create_connection(("127.0.0.1", port), timeout=60) for _ in range(idle)]
        try:
            return [ping(port) for _ in range(count)]
        finally:
            for s in held:
                s.close()


def through_hub(calls, clients):
    samples, lock = [], threading.Lock()
    with running_hub(clients) as port:
        headers = {"Host": "127.0.0.1:%d" % port, "Authorization": "Bearer " + TOKEN,
                   "Content-Type": "application/json"}

        def client():
            conn = http.client.HTTPConnection("127.0.0.1", port)

            def rpc(i, method, params):
                conn.request("POST", "/mcp/fake", json.dumps(
                    {"jsonrpc": "2.0", "id": i, "method": method, "params": params}), headers)
                return conn.getresponse().read()

            rpc(0, "initialize", {})
            rpc(0, "tools/call", {"name": "echo"})  # the pool's child of this client
            mine = []
            for i in range(calls):
                t = time.perf_counter()
                rpc(i + 1, "tools/call", {"name": "echo", "arguments": {"text": "x"}})
                mine.append(time.perf_counter() - t)
            with lock:
                samples.extend(mine)

        run_all(client, clients)
    return samples


def run_all(fn, n):
    threads = [threading.Thread(target=fn) for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--calls", type=int, default=200)
    ap.add_argument("--clients", type=int, default=8)
    ap.add_argument("--bursts", type=int, default=10)
    a = ap.parse_args()
    d = direct(a.calls, a.clients)
    h = through_hub(a.calls, a.clients)
    report("stdio", d)
    report("hub", h)
    print("hub adds %.2f ms to the median (goal: under 5 ms)" % ((statistics.median(h) - statistics.median(d)) * 1000))
    report("100 pings", ping_bursts(a.bursts))
    print("  (goal: p99 under 200 ms)")
    report("ping, 1000 idle", pings_among_idle(20))
    print("  (goal: each under 1000 ms)")


if __name__ == "__main__":
    main()
