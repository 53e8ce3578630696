#!/usr/bin/env python3
"""Zeb Korvane MCP server: the workspace of the Zeb Korvane app as MCP tools.

Every agent CLI (Claude Code, Codex, Gemini CLI, Antigravity CLI) starts its
own copy of this script and talks MCP over standard input and output, one
JSON-RPC message per line. The script does no workspace work itself: listing,
reading, opening and typing into tabs is left to the application, reached
through its local control socket (~/.zeb-korvane/control.sock). When the
application is not running the tools say so instead of failing silently.

The same file is also the worker, dispatcher and supervisor of headless
worker jobs and the relay command line `da-vuruz` (see zkmcp/modes.py).
Standard library only.

This file only loads the package and runs the process mode. The application
writes each version of the package into a folder of its own named by its
content hash, names that folder in the pointer file beside this one and then
rewrites this file: a process loads one version whole, and a server that
sees this file rewritten re-executes into the new version. The first process
of a version compiles its bytecode into its folder; later starts load it.
"""
import importlib.util
import os
import sys

# The package folder when nothing names another: the source tree's layout.
PACKAGE = "zkmcp"
# Beside this file, the name of the package folder of the current version.
POINTER = "zeb_korvane_mcp.package"


def package_folder(entry):
    """The package folder the entry at this path runs (links followed)."""
    here = os.path.dirname(os.path.realpath(entry))
    try:
        with open(os.path.join(here, POINTER), encoding="utf-8") as f:
            name = f.read().strip()
    except (OSError, ValueError):
        name = ""
    if not name or "/" in name or name.startswith("."):
        name = PACKAGE
    return os.path.join(here, name)


def compile_once(folder):
    """Compiles the package's bytecode into its folder unless this Python's is
    there already: the first process of a version compiles it, every later
    start loads it (also where writing bytecode is turned off)."""
    try:
        if os.path.exists(importlib.util.cache_from_source(os.path.join(folder, "__init__.py"))):
            return
        import compileall
        compileall.compile_dir(folder, maxlevels=0, quiet=2)
    except (OSError, ValueError, NotImplementedError):
        pass  # a folder we may not write to: the modules compile as they load


def load_package(entry=__file__):
    """The package loaded under a name of its own: a program that loads this
    file twice gets two packages with fresh state."""
    folder = package_folder(entry)
    compile_once(folder)
    n = 0
    while "zkmcp_%d" % n in sys.modules:
        n += 1
    name = "zkmcp_%d" % n
    spec = importlib.util.spec_from_file_location(name, os.path.join(folder, "__init__.py"),
                                                  submodule_search_locations=[folder])
    package = importlib.util.module_from_spec(spec)
    sys.modules[name] = package
    spec.loader.exec_module(package)
    package.basics.SCRIPT_PATH = os.path.abspath(entry)
    package.basics.package_folder = package_folder
    return package


# Programs and tests that load this file as a module reach the package's
# modules through `package` (`package.job_store.open_store()`).
package = load_package()

if __name__ == "__main__":
    sys.exit(package.modes.main())
