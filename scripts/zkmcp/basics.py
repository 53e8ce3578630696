"""Names, limits and paths every part of the script shares, the text that may leave it, and the
failure a tool reports."""

import importlib
import os
import re


class _LazyModule:
    """A standard-library module imported at its first use."""

    def __init__(self, name):
        self._name = name

    def __getattr__(self, attr):
        return getattr(importlib.import_module(self._name), attr)


def lazy_module(name):
    """Stands for the module `name` until a name of it is first used."""
    return _LazyModule(name)


SERVER_NAME = "zeb-korvane"
SERVER_VERSION = "2"
DEFAULT_PROTOCOL_VERSION = "2025-06-18"
JOB_STATES = ("queued", "running", "done", "failed", "cancelled", "delivery_unknown")
CODEX_JOBS_LIMIT = 20_000
PENDING_ENV = "ZEB_KORVANE_MCP_PENDING"
PENDING_REST_ENV = "ZEB_KORVANE_MCP_PENDING_REST"
CONTROL_TIMEOUT = 90  # seconds; the app's own time-out (85 s) answers first
RELOAD_MAX_LINE = 200_000
TAIL_BYTES = 4 * 1024 * 1024
FIRST_LINE_BYTES = 65_536
PAGE_MESSAGES = 20
PAGE_CHARS = 32_000

NOT_RUNNING = "Zeb Korvane 앱이 켜져 있지 않다(제어 소켓 없음)."
APP_FAILED = "앱과 통신 실패: "
CURSOR_MOVED = "대화 커서의 세션 또는 위치가 바뀌었습니다. before 없이 다시 읽으세요"
NO_CODEX_SESSION = "Codex 세션 ID를 확인하지 못했습니다"
NO_CODEX_RECORD = "정확한 Codex 세션의 대화 기록을 찾거나 읽지 못했습니다"
CONVERSATION_HINT = (
    "conversation.messages는 오래된 순서입니다. hasMore면 read_tab에 conversation.before를 "
    "before로 넘겨 이전 대화를 읽으세요. busy면 마지막 완료 답변은 이전 턴일 수 있습니다."
)

# The entry script's path (workers and re-execution start it); the entry sets it
# before anything runs, with the look-up of the package folder an entry runs
# (package_folder(entry_path)).
SCRIPT_PATH = None
package_folder = None


def home():
    return os.path.expanduser("~")


def zeb_dir():
    return os.path.join(home(), ".zeb-korvane")


def control_socket_path():
    return os.path.join(zeb_dir(), "control.sock")


def control_file_path():
    # Written by the Windows build of the application: {port, token}.
    return os.path.join(zeb_dir(), "control.json")


def worker_dir():
    return os.path.join(zeb_dir(), "codex-workers")


def archive_dir():
    return os.path.join(zeb_dir(), "session-archives")


ARCHIVE_LINKED = "세션 보관 폴더가 심볼릭 링크입니다 — 따라가지 않습니다(~/.zeb-korvane/session-archives 확인)"


def archive_root():
    """The archive folder, refused when it (or the home dot-folder) is a
    symbolic link: archives hold whole conversations, and a link planted
    there would send them, and the folder's permissions, somewhere else."""
    root = archive_dir()
    if os.path.islink(root) or os.path.islink(zeb_dir()):
        raise ToolError(ARCHIVE_LINKED)
    return root


# ---------------------------------------------------------------------------
# Text that leaves the script

_CREDENTIALS = re.compile(
    r"\b(?:"
    r"sk-[A-Za-z0-9_\-]{8,}"  # API secret keys (sk-..., sk-ant-..., sk-proj-...)
    r"|gh[pousr]_[A-Za-z0-9]{20,}"  # code-host classic personal access tokens
    r"|github_pat_[A-Za-z0-9_]{20,}"  # code-host fine-grained tokens
    r"|eyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+"  # JSON Web Tokens
    r")"
)


def safe_text(value):
    """The text with every credential-looking word masked."""
    if value is None:
        return ""
    if not isinstance(value, str):
        value = str(value)
    return _CREDENTIALS.sub("[credential redacted]", value)


def worker_env():
    """The environment of a child process: a few plain variables, no secrets."""
    env = {"HOME": home()}
    for key in ("PATH", "USER", "LOGNAME", "TMPDIR", "LANG", "LC_ALL"):
        if key in os.environ:
            env[key] = os.environ[key]
    return env


class ToolError(Exception):
    """A refusal whose text goes back to the caller as it is."""


def tool_of(fn):
    """A tool made of a function that raises ToolError: (result, None) or
    (None, the error's text)."""
    def tool(*args):
        try:
            return fn(*args)
        except ToolError as e:
            return None, str(e)
    return tool
