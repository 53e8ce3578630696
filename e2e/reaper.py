#!/usr/bin/env python3
"""Runs a program as the reaper of everything it starts.

Whatever the program leaves behind when it ends becomes a child of this one,
so that how each process ended can be seen: one line per process in the file
$ZK_REAPED, "<pid> <name> exit <code>" or "<pid> <name> signal <number>".
Usage: reaper.py PROGRAM [ARGUMENT...]
"""
import ctypes
import os
import sys

PR_SET_CHILD_SUBREAPER = 36


def main():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit(f"reaper: prctl: {os.strerror(ctypes.get_errno())}")
    out = open(os.environ["ZK_REAPED"], "a", buffering=1)
    pid = os.fork()
    if pid == 0:
        try:
            os.execvp(sys.argv[1], sys.argv[1:])
        finally:
            os._exit(127)
    while True:
        try:
            # Look before reaping: an ended process keeps its name until then.
            info = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOWAIT)
        except ChildProcessError:
            return
        try:
            with open(f"/proc/{info.si_pid}/comm") as f:
                name = f.read().strip()
        except OSError:
            name = "?"
        os.waitpid(info.si_pid, 0)
        how = "signal" if info.si_code in (os.CLD_KILLED, os.CLD_DUMPED) else "exit"
        out.write(f"{info.si_pid} {name} {how} {info.si_status}\n")


if __name__ == "__main__":
    main()
