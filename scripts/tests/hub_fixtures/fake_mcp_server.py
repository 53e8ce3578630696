#!/usr/bin/env python3
"""A tiny stdio MCP server for the hub tests: `echo` answers its text plus the
caller identity it was given, `slow` sleeps, `ask_roots` asks the hub for
roots/list first and reports the answer, `die` exits. Each start is counted in
the file named by FAKE_STARTS."""
import json
import os
import sys
import time

if os.environ.get("FAKE_STARTS"):
    with open(os.environ["FAKE_STARTS"], "a") as f:
        f.write("%d\n" % os.getpid())
if os.environ.get("FAKE_INIT_DELAY"):
    time.sleep(float(os.environ["FAKE_INIT_DELAY"]))


def send(msg):
    sys.stdout.write(json.dumps(msg) + "\n")
    sys.stdout.flush()


for line in sys.stdin:
    msg = json.loads(line)
    method, mid = msg.get("method"), msg.get("id")
    if mid is None:
        continue
    if method == "initialize":
        send({"jsonrpc": "2.0", "id": mid, "result": {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                                                      "serverInfo": {"name": "fake", "version": str(os.getpid())}}})
    elif method == "tools/call":
        params = msg.get("params", {})
        name, args = params.get("name"), params.get("arguments", {})
        if name == "slow":
            time.sleep(float(args.get("seconds", 1)))
        if name == "die":
            sys.exit(3)
        extra = {}
        if name == "ask_roots":
            send({"jsonrpc": "2.0", "id": "r1", "method": "roots/list"})
            extra["roots"] = json.loads(sys.stdin.readline())
        send({"jsonrpc": "2.0", "id": mid, "result": {"content": [{"type": "text", "text": args.get("text", "")}],
                                                      "meta": params.get("_meta"), "pid": os.getpid(), **extra}})
    else:
        send({"jsonrpc": "2.0", "id": mid, "error": {"code": -32601, "message": "no " + str(method)}})
