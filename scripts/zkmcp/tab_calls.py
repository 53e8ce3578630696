"""The two tab operations the script adds to on their way to the application:
the sender of a message, and the Codex conversation of a read."""

from . import app_socket, caller, codex_pages


def read_tab(params):
    """read_tab with the Codex conversation of the tab's session filled in
    from its native record: (result, None) or (None, error text)."""
    params = dict(params) if isinstance(params, dict) else {}
    result, error = app_socket.call_app("read_tab", params)
    if error is not None:
        return None, error
    try:
        return codex_pages.enrich_read_tab(result, params.get("before")), None
    except Exception as e:
        return None, app_socket.failed(e)


def send_to_tab(params):
    """send_to_tab signed with the session of the agent that sends it."""
    params = dict(params) if isinstance(params, dict) else {}
    params["senderSessionId"] = caller.caller_session_id()
    return app_socket.call_app("send_to_tab", params)
