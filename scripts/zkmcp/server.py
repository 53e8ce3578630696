"""Process mode (default): MCP over standard input and output, re-executing a rewritten script."""

import base64
import json
import os
import sys
import time

from . import app_socket, basics, caller, catalogue, tool_calls


# ---------------------------------------------------------------------------
# MCP over standard input and output

START_MTIME = None


def _script_mtime():
    try:
        return os.stat(basics.SCRIPT_PATH).st_mtime_ns
    except OSError:
        return None


def _compiles(path):
    try:
        with open(path, "rb") as f:
            compile(f.read(), path, "exec")
        return True
    except (OSError, SyntaxError, ValueError):
        return False


def reload_if_changed(line):
    """Re-executes the rewritten script in this same process, handing it the
    line just read, so that a long-lived server runs the newest code."""
    if os.name != "posix" or START_MTIME is None or len(line) > basics.RELOAD_MAX_LINE:
        return
    now = _script_mtime()
    # A file younger than a second may still be being written.
    if now is None or now == START_MTIME or time.time() - now / 1e9 < 1.0:
        return
    if not _compiles(basics.SCRIPT_PATH):
        return
    folder = basics.package_folder(basics.SCRIPT_PATH)
    try:
        modules = sorted(n for n in os.listdir(folder) if n.endswith(".py"))
    except OSError:
        return
    if "__init__.py" not in modules or not all(_compiles(os.path.join(folder, n)) for n in modules):
        return
    # Input already read past this line goes along with it (at most one
    # chunk: reading stops at the first line feed).
    rest = base64.b64encode(bytes(_stdin["buffer"])).decode("ascii")
    sys.stdout.flush()
    os.environ[basics.PENDING_ENV] = line
    os.environ[basics.PENDING_REST_ENV] = rest
    try:
        os.execv(sys.executable, [sys.executable, basics.SCRIPT_PATH] + sys.argv[1:])
    except OSError:
        # E2BIG among others: Linux takes at most 128 KiB per environment
        # string. The old code answers this line.
        os.environ.pop(basics.PENDING_ENV, None)
        os.environ.pop(basics.PENDING_REST_ENV, None)


# Standard input is read in chunks; what was read past the current line waits
# here, and a re-execution hands it on to the new code (PENDING_REST_ENV).
STDIN_CHUNK = 65536
_stdin = {"buffer": bytearray(), "scanned": 0, "eof": False}


def read_line():
    """The next line of standard input; None at the end."""
    buf = _stdin["buffer"]
    while True:
        nl = buf.find(b"\n", _stdin["scanned"])
        if nl >= 0:
            line = bytes(buf[:nl])
            del buf[:nl + 1]
            _stdin["scanned"] = 0
            return line.decode("utf-8", "replace")
        _stdin["scanned"] = len(buf)
        if _stdin["eof"]:
            if not buf:
                return None
            line = bytes(buf)
            buf.clear()
            _stdin["scanned"] = 0
            return line.decode("utf-8", "replace")
        try:
            chunk = os.read(0, STDIN_CHUNK)
        except InterruptedError:
            continue
        if chunk:
            buf += chunk
        else:
            _stdin["eof"] = True


def send(message):
    try:
        text = json.dumps(message, ensure_ascii=False)
        data = (text + "\n").encode("utf-8")
    except UnicodeEncodeError:
        # Lone surrogates from escapes in the input cannot be UTF-8.
        data = (json.dumps(message) + "\n").encode("utf-8")
    out = sys.stdout.buffer
    out.write(data)
    out.flush()


def _answer(msg_id, result):
    send({"jsonrpc": "2.0", "id": msg_id, "result": result})


def _error(msg_id, code, message):
    send({"jsonrpc": "2.0", "id": msg_id, "error": {"code": code, "message": message}})


def handle_line(line):
    line = line.strip()
    if not line:
        return
    try:
        msg = json.loads(line)
    except ValueError:
        return _error(None, -32700, "Parse error")
    if not isinstance(msg, dict):
        return _error(None, -32600, "Invalid request")
    msg_id = msg.get("id")
    if msg_id is None:
        return  # a notification
    method = msg.get("method")
    params = msg.get("params")
    if method == "initialize":
        params = params if isinstance(params, dict) else {}
        version = params.get("protocolVersion")
        return _answer(msg_id, {
            "protocolVersion": version if version is not None else basics.DEFAULT_PROTOCOL_VERSION,
            "capabilities": {"tools": {}},
            "serverInfo": {"name": basics.SERVER_NAME, "version": basics.SERVER_VERSION},
        })
    if method == "tools/list":
        return _answer(msg_id, {"tools": catalogue.TOOLS})
    if method == "tools/call":
        params = {} if params is None else params
        arguments = params.get("arguments") if isinstance(params, dict) else None
        arguments = {} if arguments is None else arguments
        if not isinstance(params, dict) or not isinstance(arguments, dict):
            return _error(msg_id, -32602, "Tool arguments must be an object")
        name = params.get("name")
        if not isinstance(name, str) or name not in catalogue.TOOL_NAMES:
            return _error(msg_id, -32602, "Unknown tool")
        caller.set_caller(params)
        result, error = tool_calls.call_tool(name, arguments)
        if error is not None:
            text, is_error = basics.safe_text(error), True
        else:
            text, is_error = json.dumps(result, indent=1, ensure_ascii=False), False
        return _answer(msg_id, {"content": [{"type": "text", "text": text}], "isError": is_error})
    if method == "ping":
        return _answer(msg_id, {})
    return _error(msg_id, -32601, "unknown method %s" % method)


def serve():
    global START_MTIME
    START_MTIME = _script_mtime()
    pending = os.environ.pop(basics.PENDING_ENV, None)
    rest = os.environ.pop(basics.PENDING_REST_ENV, None)
    if rest:
        try:
            _stdin["buffer"][:] = base64.b64decode(rest)
        except ValueError:
            pass
    while True:
        if pending is not None:
            line, pending = pending, None
        else:
            line = read_line()
            if line is None:
                return 0
            reload_if_changed(line)
        try:
            handle_line(line)
        except Exception as e:  # never let one message end the server
            try:
                _error(None, -32603, "Internal error: " + basics.safe_text(app_socket._describe(e)))
            except Exception:
                pass
