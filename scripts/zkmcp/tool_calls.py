"""Running one tool: the script's own tools by name, anything else forwarded to the application."""

from . import app_socket, basics


# ---------------------------------------------------------------------------
# Tools the script performs itself
#
# Each entry: name -> function(arguments) -> (result, error text). Tools that
# are not in this table are forwarded to the application under their own
# name. delegate_to_codex is routed by its mode in call_tool.


# Filled by the sections below: worker jobs, session archives, quota status
# and the relay doctor. delegate_to_codex_worker is set by the worker jobs.
SCRIPT_TOOLS = {}


def call_tool(name, arguments):
    """Runs one tool: (result, None) or (None, error text)."""
    try:
        if name == "delegate_to_codex":
            mode = arguments.get("mode")
            if mode is None or mode == "worker":
                return delegation.delegate_to_codex_worker(arguments)
            if arguments.get("cwd") is not None:
                return None, "cwd 는 worker 모드에서만 쓸 수 있습니다"
            if arguments.get("writeDirs") is not None:
                return None, "writeDirs 는 worker 모드의 writable=true 작업에만 쓸 수 있습니다"
            return app_socket.call_app(name, arguments)
        tool = SCRIPT_TOOLS.get(name)
        if tool is not None:
            return tool(arguments)
        return app_socket.call_app(name, arguments)
    except Exception as e:
        return None, basics.safe_text(app_socket._describe(e))


def _tool_of(fn):
    def tool(*args):
        try:
            return fn(*args)
        except basics.ToolError as e:
            return None, str(e)
    return tool


# Called at run time and built on this module, so imported once it is complete.
from . import delegation  # noqa: E402
