"""The Zeb Korvane MCP server, one module per concern and one per process mode.

The entry script zeb_korvane_mcp.py loads this package from the folder it
names and runs the process mode its command line picks. Modules reach each
other as modules (`basics.home()`), never by copying names, so a test or a
program that replaces a module's name is seen by every caller. Modules
import each other one way only (tools/check_import_cycles.py keeps it so):
importing a module registers nothing; the tools the script runs itself are
listed in tool_calls.SCRIPT_TOOLS.
"""
from . import (  # every module, so each is an attribute of the package
    basics,
    operations,
    app_socket,
    codex_pages,
    caller,
    tab_calls,
    archives,
    job_events,
    job_store,
    processes,
    job_queries,
    delegation,
    worker_run,
    agy_worker,
    archive_restore,
    catalogue,
    codex_worker,
    worker_inputs,
    dispatcher,
    quota,
    doctor,
    tool_calls,
    relay_command,
    server,
    supervisor,
    modes,
)

__all__ = [
    "basics",
    "operations",
    "app_socket",
    "codex_pages",
    "caller",
    "tab_calls",
    "archives",
    "job_events",
    "job_store",
    "processes",
    "job_queries",
    "delegation",
    "worker_run",
    "agy_worker",
    "archive_restore",
    "catalogue",
    "codex_worker",
    "worker_inputs",
    "dispatcher",
    "quota",
    "doctor",
    "tool_calls",
    "relay_command",
    "server",
    "supervisor",
    "modes",
]
