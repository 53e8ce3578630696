"""The relay doctor: a look at the local set-up, without calling a model."""

import os
import re

from . import app_socket, basics, quota

shutil = basics.lazy_module("shutil")


# -- relay doctor

DOCTOR_CLIS = ("claude", "codex", "gemini", "agy")
CLI_VERSION_SECONDS = 12


def _doctor_cli_version(path):
    try:
        code, out, err, timed_out = quota._run_child_bounded([path, "--version"], CLI_VERSION_SECONDS, 65_536)
    except OSError:
        return None
    if timed_out or code != 0:
        return None
    text = out.decode("utf-8", "replace").strip() or err.decode("utf-8", "replace").strip()
    # Masked before it is cut, so that a cut never leaves half a secret showing.
    return basics.safe_text(text)[:100]


def _doctor_archive_counts():
    preparing = ready = 0
    try:
        with os.scandir(basics.archive_dir()) as entries:
            for entry in entries:
                try:
                    if not entry.is_dir(follow_symlinks=False):
                        continue
                except OSError:
                    continue
                if entry.name.startswith(".preparing-"):
                    preparing += 1
                elif re.fullmatch(r"[0-9a-f]{32}", entry.name):
                    ready += 1
    except OSError:
        pass
    return {"preparing": preparing, "ready": ready}


def relay_doctor(arguments):
    path = os.environ.get("PATH", os.defpath)
    cli = {}
    for name in DOCTOR_CLIS:
        found = shutil.which(name, path=path)
        if found is None:
            cli[name] = {"binary": None, "version": None}
        else:
            cli[name] = {"binary": os.path.realpath(found), "version": _doctor_cli_version(found)}
    tabs, error = app_socket.call_app("list_tabs", {})
    return {
        "cli": cli,
        "appConnected": error is None,
        "tabs": len(tabs) if error is None and isinstance(tabs, list) else 0,
        "remoteControl": {"companyToken": "unsupported: full-scope browser login required", "livePhoneVerified": False},
        "capabilities": {
            "nativeResume": "exact UUID only",
            "archive": "verified-prefix / no workspace rewind",
            "automaticQuotaResume": "Claude idle boundary, same UUID/cwd; compact omission recovery",
            "automaticWriterHandoff": False,
            "externalProcessFencing": False,
        },
        "archiveRecovery": _doctor_archive_counts(),
        "error": basics.safe_text(error) if error is not None else None,
    }, None

