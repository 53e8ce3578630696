"""The application's control socket: one request line out, one answer line back."""

import json
import os

from . import basics

socket = basics.lazy_module("socket")


# ---------------------------------------------------------------------------
# The application's control socket


class AppError(Exception):
    """A failure to talk to the application."""


def _exchange(request):
    """Sends one request line and reads the reply line (bytes)."""
    line = json.dumps(request, ensure_ascii=False, separators=(",", ":")).encode("utf-8") + b"\n"
    if os.name == "nt":
        try:
            with open(basics.control_file_path(), encoding="utf-8") as f:
                info = json.load(f)
        except FileNotFoundError:
            raise FileNotFoundError(basics.NOT_RUNNING)
        sock = socket.create_connection(("127.0.0.1", int(info["port"])), timeout=basics.CONTROL_TIMEOUT)
        line = str(info["token"]).encode("utf-8") + b"\n" + line
    else:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(basics.CONTROL_TIMEOUT)
        try:
            sock.connect(basics.control_socket_path())
        except BaseException:
            sock.close()
            raise
    with sock:
        sock.sendall(line)
        data = b""
        while not data.endswith(b"\n"):
            chunk = sock.recv(65_536)
            if not chunk:
                break
            data += chunk
    return data


def call_app(method, params):
    """Forwards one method to the application: (result, None) or (None, error text)."""
    params = dict(params) if isinstance(params, dict) else (params or {})
    import uuid  # not needed before the first forwarded call

    request = {"id": uuid.uuid4().hex, "method": method, "params": params}
    try:
        data = _exchange(request)
    except FileNotFoundError:
        return None, basics.NOT_RUNNING
    except Exception as e:  # refused, timed out, reset, unreadable control file
        return None, failed(e)
    try:
        if not data:
            raise AppError("앱이 답하지 않고 연결을 닫았다")
        reply = json.loads(data.decode("utf-8"))
        if not isinstance(reply, dict):
            raise AppError("응답이 JSON 객체가 아니다")
        if reply.get("error") is not None:
            error = reply["error"]
            if isinstance(error, str) and error.strip():
                return None, error
            raise AppError("앱이 빈 오류를 돌려주었다: " + json.dumps(error, ensure_ascii=False))
        if "result" not in reply:
            raise AppError("응답에 result가 없다")
        return reply["result"], None
    except Exception as e:
        return None, failed(e)


def failed(e):
    """The error text of a failure to talk to the application."""
    return basics.APP_FAILED + basics.safe_text(_describe(e))


def _describe(e):
    text = str(e)
    return text if text else type(e).__name__
