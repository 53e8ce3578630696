"""Running one tool: the script's own tools by name, anything else forwarded to the application."""

from . import app_socket, archive_restore, basics, delegation, doctor, job_queries, quota, tab_calls


def _delegate_to_codex(arguments):
    """The worker mode runs here; the other modes are the application's."""
    mode = arguments.get("mode")
    if mode is None or mode == "worker":
        return delegation.delegate_to_codex_worker(arguments)
    if arguments.get("cwd") is not None:
        return None, "cwd 는 worker 모드에서만 쓸 수 있습니다"
    if arguments.get("writeDirs") is not None:
        return None, "writeDirs 는 worker 모드의 writable=true 작업에만 쓸 수 있습니다"
    return app_socket.call_app("delegate_to_codex", arguments)


# The tools the script runs itself: name -> function(arguments) -> (result,
# None) or (None, error text). operations/table.json says which these are
# (`runs` names "script"); a test holds the two equal. Tests replace entries
# to fake a tool.
SCRIPT_TOOLS = {
    "delegate_to_codex": _delegate_to_codex,
    "delegate_to_agy": delegation.delegate_to_agy,
    "codex_result": basics.tool_of(job_queries.codex_result),
    "codex_jobs": basics.tool_of(job_queries.codex_jobs),
    "codex_cancel": basics.tool_of(job_queries.codex_cancel),
    "quota_status": basics.tool_of(quota.quota_status),
    "relay_doctor": basics.tool_of(doctor.relay_doctor),
    "archive_tab": archive_restore.archive_tab,
    "restore_archive": basics.tool_of(archive_restore.restore_archive),
}

# The application's operations that the script adds to on their way; every
# other one goes to the application as it is.
FORWARDED = {
    "read_tab": tab_calls.read_tab,
    "send_to_tab": tab_calls.send_to_tab,
}


def call_tool(name, arguments):
    """Runs one tool: (result, None) or (None, error text)."""
    try:
        tool = SCRIPT_TOOLS.get(name) or FORWARDED.get(name)
        if tool is not None:
            return tool(arguments)
        return app_socket.call_app(name, arguments)
    except Exception as e:
        return None, basics.safe_text(app_socket._describe(e))
