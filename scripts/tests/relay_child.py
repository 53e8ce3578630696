"""The MCP script run as a program after some of its own tools were replaced
by canned answers (ZK_RELAY_FAKES, {tool: {"result"|"error": ...}}); each
replaced tool appends {"tool", "arguments"} to the file ZK_RELAY_RECORD."""
import json
import os
import sys

from support import load_script


def fake(name, answer, record):
    def tool(arguments):
        with open(record, "a", encoding="utf-8") as f:
            f.write(json.dumps({"tool": name, "arguments": arguments}, ensure_ascii=False) + "\n")
        return answer.get("result"), answer.get("error")
    return tool


def main():
    mcp = load_script()
    record = os.environ.get("ZK_RELAY_RECORD", os.devnull)
    for name, answer in json.loads(os.environ.get("ZK_RELAY_FAKES") or "{}").items():
        mcp.tool_calls.SCRIPT_TOOLS[name] = fake(name, answer, record)
    return mcp.modes.main(sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
