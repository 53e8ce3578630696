"""The process modes: which one the command line picks."""

import os
import sys

from . import agy_worker, basics, codex_worker, dispatcher, relay_command, server, supervisor


# ---------------------------------------------------------------------------
# Process modes


relay_cli = relay_command.run_relay_cli

# Option -> entry point taking the option's value.
WORKER_MODES = (
    ("--codex-worker", lambda v: codex_worker.run_codex_worker(v)),
    ("--agy-worker", lambda v: agy_worker.run_agy_worker(v)),
    ("--worker-dispatcher", lambda v: dispatcher.run_worker_dispatcher(v)),
    ("--codex-supervisor", lambda v: supervisor.run_codex_supervisor(v)),
)


def _utf8_streams():
    for stream in (sys.stdin, sys.stdout, sys.stderr):
        try:
            stream.reconfigure(encoding="utf-8")
        except (AttributeError, ValueError):
            pass


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    os.umask(0o077)
    _utf8_streams()
    for option, run in WORKER_MODES:
        if argv[:1] == [option]:
            try:
                return run(argv[1] if len(argv) > 1 else None)
            except basics.ToolError as e:
                sys.stderr.write("zeb_korvane_mcp: %s: %s\n" % (option, e))
                return 2
    if argv[:1] == ["--relay-cli"]:
        return relay_cli(argv[1:])
    if os.path.basename(sys.argv[0]) == "da-vuruz":
        return relay_cli(argv)
    return server.serve()
