"""The Zeb Korvane MCP server, one module per concern and one per process mode.

The entry script zeb_korvane_mcp.py loads this package from the folder it
names and runs the process mode its command line picks. Modules reach each
other as modules (`basics.home()`), never by copying names, so a test or a
program that replaces a module's name is seen by every caller.
"""
from . import (  # noqa: F401  (in this order: a module's import-time code uses only those above it)
    basics,
    catalogue,
    caller,
    codex_pages,
    app_socket,
    tool_calls,
    job_store,
    processes,
    job_events,
    job_queries,
    delegation,
    worker_run,
    codex_worker,
    agy_worker,
    archives,
    archive_restore,
    worker_inputs,
    dispatcher,
    supervisor,
    server,
    quota,
    doctor,
    relay_command,
    modes,
)

MODULES = (basics, catalogue, caller, codex_pages, app_socket, tool_calls, job_store, processes, job_events, job_queries, delegation, worker_run, codex_worker, agy_worker, archives, archive_restore, worker_inputs, dispatcher, supervisor, server, quota, doctor, relay_command, modes)
