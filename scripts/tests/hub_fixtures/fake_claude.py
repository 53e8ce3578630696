#!/usr/bin/env python3
"""A stand-in for `claude mcp remove|add-json -s user|local NAME [JSON]` that
edits the account file the real CLI would edit, and logs every call to
$HOME/claude.log (the script passes the CLI a curated environment). A name
listed in $HOME/claude.fail fails its add-json."""
import json
import os
import sys

args = sys.argv[1:]
home = os.environ["HOME"]
folder = os.environ.get("CLAUDE_CONFIG_DIR")
path = os.path.join(folder, ".claude.json") if folder else os.path.join(home, ".claude.json")
with open(os.path.join(home, "claude.log"), "a") as f:
    f.write(json.dumps({"args": args, "cwd": os.getcwd(), "config": folder}) + "\n")
if args[:1] != ["mcp"]:
    sys.exit(2)
op, scope, name = args[1], args[3], args[4]
try:
    with open(os.path.join(home, "claude.fail")) as f:
        failing = f.read().split()
except OSError:
    failing = []
if op == "add-json" and name in failing:
    sys.stderr.write("refused " + name)
    sys.exit(1)
try:
    with open(path) as f:
        data = json.load(f)
except OSError:
    data = {}
if scope == "user":
    servers = data.setdefault("mcpServers", {})
else:
    servers = data.setdefault("projects", {}).setdefault(os.getcwd(), {}).setdefault("mcpServers", {})
if op == "remove":
    if name not in servers:
        sys.stderr.write("No MCP server named " + name)
        sys.exit(1)
    del servers[name]
else:
    servers[name] = json.loads(args[5])
with open(path, "w") as f:
    json.dump(data, f)
