#!/usr/bin/env python3
"""Request headers for an HTTP MCP entry: the hub's bearer token and the
identity of the calling Claude session, or (--keychain SERVICE) a bearer key
kept in the keychain for a remote MCP service."""
import json
import os
import subprocess
import sys
import urllib.parse

HOME = os.path.expanduser("~")
DEFAULT_PORT = 47821
LISTEN = 0x0A
TOOL_ENV = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin"}


def hub_dir():
    return os.environ.get("ZEB_MCP_HUB_DIR") or os.path.join(HOME, ".zeb-korvane", "mcp-hub")


def hub_port():
    try:
        with open(os.path.join(hub_dir(), "servers.json"), encoding="utf-8") as f:
            port = json.load(f).get("port")
    except Exception:
        port = None
    return port if isinstance(port, int) and not isinstance(port, bool) and 0 < port < 65536 else DEFAULT_PORT


# Addresses through which a connection to 127.0.0.1 can be taken: the kernel
# prints each 32-bit word of an address as its in-memory value, in hex.
V4_ADDRESSES = {"0100007F", "00000000"}
V6_ADDRESSES = {"0" * 32, "0000000000000000FFFF00000100007F", "0000000000000000FFFF000000000000"}


def listener_owners(port):
    """The owners (uids) of every socket that listens where a client of
    127.0.0.1:port would land."""
    owners = []
    for table, addresses in (("/proc/net/tcp", V4_ADDRESSES), ("/proc/net/tcp6", V6_ADDRESSES)):
        try:
            with open(table, encoding="ascii", errors="replace") as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if len(fields) < 8 or ":" not in fields[1]:
                continue
            address, _, port_hex = fields[1].rpartition(":")
            try:
                if int(fields[3], 16) != LISTEN or int(port_hex, 16) != port:
                    continue
                if address.upper() in addresses:
                    owners.append(int(fields[7]))
            except ValueError:
                continue
    return owners


def hub_is_ours(port):
    """The hub's port is fixed, so any local user can bind it first and would
    then be handed the token by every session. The token goes out only while
    everything listening there belongs to this user."""
    owners = listener_owners(port)
    me = os.geteuid()
    return bool(owners) and all(uid == me for uid in owners)


def config_dirs():
    dirs = []
    if os.environ.get("CLAUDE_CONFIG_DIR"):
        dirs.append(os.environ["CLAUDE_CONFIG_DIR"])
    dirs.append(os.path.join(HOME, ".claude"))
    try:
        names = sorted(os.listdir(HOME))
    except OSError:
        names = []
    for name in names:
        path = os.path.join(HOME, name)
        if name.startswith(".claude-") and os.path.isdir(path):
            dirs.append(path)
    return dirs


def parent_of(pid):
    # The ppid is the fourth field of /proc/PID/stat, after the command name
    # in parentheses (which may itself hold blanks and parentheses).
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read().decode("ascii", "replace")
        return int(stat[stat.rindex(")") + 2:].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def find_session(start_pid):
    dirs = config_dirs()
    pid = start_pid
    for _ in range(8):
        if pid is None or pid <= 1:
            return None
        for folder in dirs:
            try:
                with open(os.path.join(folder, "sessions", "%d.json" % pid), encoding="utf-8") as f:
                    data = json.load(f)
            except Exception:
                continue
            if isinstance(data, dict) and data.get("pid") == pid and not isinstance(data.get("pid"), bool):
                cwd = data.get("cwd") if isinstance(data.get("cwd"), str) else None
                return pid, cwd, folder
        pid = parent_of(pid)
    return None


def process_cwd(pid):
    try:
        return os.readlink("/proc/%d/cwd" % pid)
    except OSError:
        return None


def quote(path):
    return urllib.parse.quote(path, safe="/")


def hub_headers():
    port = hub_port()
    if not hub_is_ours(port):
        raise PermissionError("127.0.0.1:%d 에서 이 사용자의 허브가 듣고 있지 않습니다" % port)
    with open(os.path.join(hub_dir(), "token"), encoding="utf-8") as f:
        token = f.read().strip()
    headers = {"Authorization": "Bearer " + token}
    session = find_session(os.getppid())
    if session:
        pid, cwd, folder = session
        headers["X-ZEB-Caller-Pid"] = str(pid)
        cwd = cwd or process_cwd(pid)
        if cwd:
            headers["X-ZEB-Caller-Cwd"] = quote(cwd)
        headers["X-ZEB-Config-Dir"] = quote(os.environ.get("CLAUDE_CONFIG_DIR") or folder)
    return headers


def credential_file(service):
    name = "".join(c if c.isascii() and (c.isalnum() or c in "._-") else "%%%02X" % b
                   for c in service for b in c.encode("utf-8"))
    return os.path.join(HOME, ".zeb-korvane", "credentials", name + "@mcp")


def keychain_key(service):
    """The Secret Service item (service, account "mcp"), else the file of the
    application's own credential store."""
    try:
        done = subprocess.run(["secret-tool", "lookup", "service", service, "account", "mcp"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=5,
                              env=dict(TOOL_ENV, **{k: os.environ[k] for k in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "HOME") if k in os.environ}))
        if done.returncode == 0 and done.stdout.strip():
            return done.stdout.decode("utf-8", "replace").strip()
    except (OSError, subprocess.SubprocessError):
        pass
    path = credential_file(service)
    st = os.stat(path)
    if st.st_mode & 0o077:
        return None
    with open(path, encoding="utf-8") as f:
        key = f.read().strip()
    return key or None


def main(argv):
    try:
        if len(argv) == 2 and argv[0] == "--keychain":
            service = argv[1]
            bare = service.replace("-", "").replace("_", "")
            if not bare or not (bare.isascii() and bare.isalnum()):
                sys.stderr.write("키링 서비스 이름 형식 오류\n")
                return 1
            key = keychain_key(service)
            if not key:
                return 1
            headers = {"Authorization": "Bearer " + key}
        else:
            headers = hub_headers()
    except PermissionError as e:
        sys.stderr.write("%s — 토큰을 내주지 않았습니다\n" % e)
        return 1
    except Exception:
        return 1
    sys.stdout.write(json.dumps(headers))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
