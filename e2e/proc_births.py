#!/usr/bin/python3
"""Reports every process started on this machine, for the end-to-end tests.

  proc_births.py
      Listens to the kernel's process events (the netlink process connector,
      which needs root) and prints "ready" once listening, then one line
      "PARENT CHILD" for every new process (not thread) as it is forked.
      Runs until killed. Prints "unavailable: REASON" and exits 2 when the
      kernel does not offer the events to this process.

Every fork is seen, however short the child's life: sampling /proc misses a
process that starts and ends between two looks.

Standard library only.
"""
import os
import socket
import struct
import sys

NETLINK_CONNECTOR = 11
CN_IDX_PROC = 1
CN_VAL_PROC = 1
PROC_CN_MCAST_LISTEN = 1
PROC_EVENT_FORK = 0x00000001
NLMSG_DONE = 3
NLMSG_HEADER = struct.Struct("=IHHII")
CN_HEADER = struct.Struct("=IIIIHH")
EVENT_HEADER = struct.Struct("=IIQ")
FORK = struct.Struct("=IIII")


def listen():
    s = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, NETLINK_CONNECTOR)
    s.bind((0, CN_IDX_PROC))
    op = struct.pack("=I", PROC_CN_MCAST_LISTEN)
    cn = CN_HEADER.pack(CN_IDX_PROC, CN_VAL_PROC, 0, 0, len(op), 0) + op
    s.send(NLMSG_HEADER.pack(NLMSG_HEADER.size + len(cn), NLMSG_DONE, 0, 0, 0) + cn)
    return s


def main():
    try:
        s = listen()
    except OSError as e:
        print(f"unavailable: {e}", flush=True)
        return 2
    print("ready", flush=True)
    while True:
        data = s.recv(65536)
        at = 0
        while at + NLMSG_HEADER.size <= len(data):
            length = NLMSG_HEADER.unpack_from(data, at)[0]
            if length < NLMSG_HEADER.size:
                break
            event = at + NLMSG_HEADER.size + CN_HEADER.size
            if event + EVENT_HEADER.size + FORK.size <= at + length:
                what = EVENT_HEADER.unpack_from(data, event)[0]
                if what == PROC_EVENT_FORK:
                    _, parent_tgid, child_pid, child_tgid = FORK.unpack_from(data, event + EVENT_HEADER.size)
                    if child_pid == child_tgid:
                        sys.stdout.write(f"{parent_tgid} {child_tgid}\n")
                        sys.stdout.flush()
            at += (length + 3) & ~3


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (BrokenPipeError, KeyboardInterrupt):
        sys.exit(0)
