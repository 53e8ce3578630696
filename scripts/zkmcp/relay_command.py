"""Process mode --relay-cli (and the da-vuruz link): the relay command line."""

import json
import sys
import time

from . import app_socket, basics, codex_pages, quota, tool_calls

argparse = basics.lazy_module("argparse")


# -- the relay command line (da-vuruz)

RELAY_DESCRIPTION = "Zeb Korvane 로컬 세션 제어. 모델을 호출하지 않고 실제 앱/기록 상태를 확인합니다."
RELAY_APPLY_HELP = "검증한 native 기록만 복구. 프로젝트 코드/기존 기록은 덮어쓰지 않음"
HANDOFF_ACCOUNTS = ("zeb", "zeb-sub", "zeb-com")
HANDOFF_WAIT = 30.0  # seconds for the tab to come back under the new account
HANDOFF_PAUSE = 0.5
HANDOFF_NOT_IDLE = "쉬는 Claude 원본 세션만 전환할 수 있습니다"
HANDOFF_NO_SESSION = "확인된 native UUID가 필요합니다"
HANDOFF_NO_ACCOUNT = "해당 계정이 등록되지 않았습니다"
HANDOFF_MISMATCH = "전환 후 원본 UUID/cwd가 불일치합니다. 작업을 재전송하지 않았습니다"
HANDOFF_TIMEOUT = "계정 재개 확인 시간 초과. 보존된 snapshot이 있으며 요청을 중복 제출하지 않았습니다"


def relay_parser():
    parser = argparse.ArgumentParser(prog="da-vuruz", description=RELAY_DESCRIPTION)
    commands = parser.add_subparsers(dest="command", required=True)
    for name in ("doctor", "status", "sessions", "accounts", "jobs"):
        commands.add_parser(name)
    for name in ("archive", "compact", "remote-control"):
        commands.add_parser(name).add_argument("tab")
    restore = commands.add_parser("restore")
    restore.add_argument("archiveId")
    restore.add_argument("--apply", action="store_true", help=RELAY_APPLY_HELP)
    handoff = commands.add_parser("handoff")
    handoff.add_argument("tab")
    handoff.add_argument("account", choices=HANDOFF_ACCOUNTS)
    for name in ("result", "cancel"):
        commands.add_parser(name).add_argument("jobId")
    return parser


def relay_handoff(tab, account):
    """Moves an idle Claude tab to another account, keeping its conversation:
    archive, switch, then watch the tab come back with the same session and
    folder. Nothing is ever re-sent; the archive stays either way."""
    source, error = tool_calls.call_tool("read_tab", {"tab": tab})
    if error is not None:
        return None, error
    if not isinstance(source, dict) or source.get("agent") != "claude" or source.get("status") != "idle":
        return None, HANDOFF_NOT_IDLE
    session = source.get("sessionId")
    if not isinstance(session, str) or not codex_pages._UUID.match(session):
        return None, HANDOFF_NO_SESSION
    # The panel id, not the name given: the panel operations match titles
    # exactly while read_tab also matches loosely, and the id cannot change.
    panel = source.get("id") if isinstance(source.get("id"), str) and source.get("id") else tab
    accounts, error = tool_calls.call_tool("list_accounts", {})
    if error is not None:
        return None, error
    target = next((a for a in accounts if isinstance(a, dict) and isinstance(a.get("label"), str)
                   and isinstance(a.get("configDir"), str) and a["label"].split(" · ", 1)[0] == account),
                  None) if isinstance(accounts, list) else None
    if target is None:
        return None, HANDOFF_NO_ACCOUNT
    archive, error = tool_calls.call_tool("archive_tab", {"tab": panel})
    if error is not None:
        return None, error
    _, error = tool_calls.call_tool("set_tab_account", {"tab": panel, "configDir": target["configDir"]})
    if error is not None:
        return None, error
    wanted = quota._relay_folder_key(target["configDir"])
    deadline = time.monotonic() + HANDOFF_WAIT
    while True:
        time.sleep(HANDOFF_PAUSE)
        current, error = tool_calls.call_tool("read_tab", {"tab": panel})
        # While the agent restarts the tab may not answer, not show Claude
        # yet, or show Claude before its session is known: none of that is
        # a different session.
        if error is None and isinstance(current, dict) and current.get("agent") == "claude" \
                and quota._relay_folder_key(current.get("accountDir")) == wanted and current.get("sessionId") is not None:
            if current.get("sessionId") != session or quota._relay_folder_key(current.get("cwd")) != quota._relay_folder_key(source.get("cwd")):
                return None, HANDOFF_MISMATCH
            return {
                "account": account,
                "verified": True,
                "sessionId": current.get("sessionId"),
                "cwd": current.get("cwd"),
                "archive": archive,
                "compactCompleted": False,
                "remoteControlSupported": current.get("remoteControlSupported"),
            }, None
        if time.monotonic() >= deadline:
            return None, HANDOFF_TIMEOUT


def _relay_run(args):
    simple = {
        "doctor": ("relay_doctor", lambda a: {}),
        "status": ("list_workspace", lambda a: {}),
        "sessions": ("list_tabs", lambda a: {}),
        "accounts": ("list_accounts", lambda a: {}),
        "jobs": ("codex_jobs", lambda a: {}),
        "archive": ("archive_tab", lambda a: {"tab": a.tab}),
        "compact": ("compact_tabs", lambda a: {"tabs": [a.tab]}),
        "remote-control": ("refresh_remote_control", lambda a: {"tabs": [a.tab]}),
        "restore": ("restore_archive", lambda a: {"archiveId": a.archiveId, "dryRun": not a.apply}),
        "result": ("codex_result", lambda a: {"jobId": a.jobId}),
        "cancel": ("codex_cancel", lambda a: {"jobId": a.jobId}),
    }
    if args.command == "handoff":
        return relay_handoff(args.tab, args.account), True
    tool, arguments = simple[args.command]
    return tool_calls.call_tool(tool, arguments(args)), False


def run_relay_cli(argv):
    """da-vuruz: JSON on standard output and 0, {"error"} on standard error
    and 1, 2 for arguments the parser refuses."""
    try:
        args = relay_parser().parse_args(argv)
    except SystemExit as e:  # the parser has printed its usage or help
        return e.code if isinstance(e.code, int) else 2
    try:
        (result, error), one_line = _relay_run(args)
    except Exception as e:
        (result, error), one_line = (None, app_socket._describe(e)), False
    if error is not None:
        sys.stderr.write(json.dumps({"error": basics.safe_text(error)}, ensure_ascii=False) + "\n")
        sys.stderr.flush()
        return 1
    text = json.dumps(result, ensure_ascii=False) if one_line else json.dumps(result, indent=2, ensure_ascii=False)
    sys.stdout.write(text + "\n")
    sys.stdout.flush()
    return 0
