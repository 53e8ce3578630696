#!/usr/bin/env python3
"""Zeb Korvane MCP server (placeholder).

The application writes this script to ~/.zeb-korvane/mcp/zeb_korvane_mcp.py
and links it as ~/.local/bin/da-vuruz. The real server is not part of this
build yet: this placeholder answers the MCP handshake over standard input and
output with no tools, so an agent CLI that registers it starts cleanly and
sees that nothing is offered.
"""
import json
import sys

PLACEHOLDER = "zeb-korvane MCP server placeholder: no tools in this build"


def reply(msg_id, result=None, error=None):
    out = {"jsonrpc": "2.0", "id": msg_id}
    if error is not None:
        out["error"] = error
    else:
        out["result"] = result
    sys.stdout.write(json.dumps(out) + "\n")
    sys.stdout.flush()


def handle(msg):
    method = msg.get("method")
    msg_id = msg.get("id")
    if msg_id is None:
        return  # a notification
    if method == "initialize":
        reply(msg_id, {
            "protocolVersion": msg.get("params", {}).get("protocolVersion", "2024-11-05"),
            "capabilities": {"tools": {}},
            "serverInfo": {"name": "zeb-korvane", "version": "0"},
            "instructions": PLACEHOLDER,
        })
    elif method == "tools/list":
        reply(msg_id, {"tools": []})
    elif method == "ping":
        reply(msg_id, {})
    else:
        reply(msg_id, error={"code": -32601, "message": PLACEHOLDER})


def main():
    if sys.stdin.isatty():
        print(PLACEHOLDER)
        return 0
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            msg = json.loads(line)
        except ValueError:
            continue
        if isinstance(msg, dict):
            handle(msg)
    return 0


if __name__ == "__main__":
    sys.exit(main())
