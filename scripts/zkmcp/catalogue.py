"""The tool catalogue, in the order of tools/list: every operation the
agents may call, as operations.py (generated from operations/table.json)
declares it."""

from . import operations


def _tool(op):
    tool = {
        "name": op["name"],
        "description": op["description"],
        "inputSchema": {"type": "object", "properties": op["properties"], "required": op["required"]},
    }
    if op["readOnly"] is not None:
        tool["annotations"] = {"readOnlyHint": op["readOnly"], "openWorldHint": False}
    return tool


TOOLS = [_tool(op) for op in operations.OPERATIONS if "agent" in op["callers"]]
TOOL_NAMES = frozenset(t["name"] for t in TOOLS)
# The operations whose body is the application's: the script forwards them.
APP_OPERATIONS = frozenset(op["name"] for op in operations.OPERATIONS if "page" in op["runs"] or "backend" in op["runs"])
