#!/usr/bin/env python3
"""Moves the user-scope MCP servers of every Claude Code account onto the
shared hub and back: plan, apply, rollback, status, browser PATH on|off.
Prints exactly one JSON object. Account edits go through the Claude CLI's own
`mcp remove` / `mcp add-json`, which serialise against running sessions."""
import fcntl
import hashlib
import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import time

HOME = os.path.expanduser("~")
PORT = 47821
HUB_PREFIX = "http://127.0.0.1:%d/mcp/" % PORT
HUB_NAMES = {"zeb-mcp", "zeb-korvane", "b-worker", "company-worker", "api-worker", "cloud-worker"}
API_WORKER = re.compile(r"api-worker(-[a-z0-9]+)*")
CONTEXT7_URL = "https://mcp.context7.com/mcp"
TAVILY_URL = "https://mcp.tavily.com/mcp/"
TAVILY_SERVICE = "zeb-korvane-tavily"
KEY_ACCOUNT = "mcp"
ASIDE_MARKER = '"name":"mcp__aside__repl"'
PDF_PACKAGE = "@modelcontextprotocol/server-pdf"
PDF_VERSION = "2.0.3"
PDF_SERVER_ID = "pdf-viewer-hub"
PDF_ENTRY = "pdf-viewer"
PDF_DENY = "plugin:pdf-viewer:pdf"
DEFAULT_LABEL = "기본"
PASSED_ENV = ("PATH", "USER", "LOGNAME", "TMPDIR", "LANG")


class Failure(Exception):
    """A failure whose text is the whole answer."""


def hub_dir():
    return os.environ.get("ZEB_MCP_HUB_DIR") or os.path.join(HOME, ".zeb-korvane", "mcp-hub")


def scripts_dir():
    return os.environ.get("ZEB_MCP_SCRIPTS_DIR") or os.path.join(HOME, ".zeb-korvane", "mcp")


def login_path():
    return os.environ.get("ZEB_LOGIN_PATH") or os.environ.get("PATH") or "/usr/bin:/bin"


def which(name):
    return shutil.which(name, path=login_path())


def claude_bin():
    # An npm install of the CLI has nothing in ~/.local/bin; look it up on the
    # login PATH then rather than failing every step.
    if os.environ.get("ZEB_CLAUDE_BIN"):
        return os.environ["ZEB_CLAUDE_BIN"]
    default = os.path.join(HOME, ".local", "bin", "claude")
    if os.path.exists(default):
        return default
    return which("claude") or default


def is_hub_name(name):
    return name in HUB_NAMES or API_WORKER.fullmatch(name) is not None


def is_stdio(entry):
    return isinstance(entry, dict) and entry.get("type", "stdio") == "stdio" and isinstance(entry.get("command"), str)


def on_hub(entry):
    return isinstance(entry, dict) and str(entry.get("url", "")).startswith(HUB_PREFIX)


def compact(value, sort=False):
    return json.dumps(value, separators=(", ", ": "), ensure_ascii=True, sort_keys=sort)


def server_id(name, entry):
    body = {"a": entry.get("args", []), "c": entry.get("command"), "e": entry.get("env", {})}
    return name + "-" + hashlib.sha256(compact(body, True).encode("ascii")).hexdigest()[:8]


def headers_helper():
    return "/usr/bin/env python3 " + os.path.join(scripts_dir(), "mcp_hub_headers.py")


def hub_entry(sid):
    return {"type": "http", "url": HUB_PREFIX + sid, "headersHelper": headers_helper()}


def context7_entry():
    return {"type": "http", "url": CONTEXT7_URL}


def tavily_entry():
    return {"type": "http", "url": TAVILY_URL, "headersHelper": headers_helper() + " --keychain " + TAVILY_SERVICE}


def default_aside():
    return {"type": "stdio", "command": os.path.join(HOME, ".local", "bin", "aside-mcp-keepalive"), "args": []}


def pool_spec(name, entry, procs=4):
    args = entry.get("args") if isinstance(entry.get("args"), list) else []
    env = entry.get("env") if isinstance(entry.get("env"), dict) else {}
    return {"name": name, "command": entry["command"], "args": [a for a in args if isinstance(a, str)],
            "env": {k: v for k, v in env.items() if isinstance(k, str) and isinstance(v, str)}, "maxProcs": procs}


def now_text():
    return time.strftime("%Y-%m-%d %H:%M:%S")


# ---- accounts -------------------------------------------------------------

class Account:
    def __init__(self, label, folder, file, env):
        self.label, self.folder, self.file, self.env = label, folder, file, env
        self.servers = {}
        self.data = {}

    def load(self):
        try:
            with open(self.file, encoding="utf-8") as f:
                data = json.load(f)
        except Exception:
            return False
        servers = data.get("mcpServers") if isinstance(data, dict) else None
        if not isinstance(servers, dict) or not servers:
            return False
        self.data, self.servers = data, servers
        return True

    def project_aside(self, folder):
        projects = self.data.get("projects")
        project = projects.get(folder) if isinstance(projects, dict) else None
        servers = project.get("mcpServers") if isinstance(project, dict) else None
        return servers.get("aside") if isinstance(servers, dict) else None

    def projects_with_aside(self):
        projects = self.data.get("projects")
        if not isinstance(projects, dict):
            return []
        return [p for p, v in projects.items()
                if isinstance(v, dict) and isinstance(v.get("mcpServers"), dict) and "aside" in v["mcpServers"]]


def candidate_accounts():
    found = [Account(DEFAULT_LABEL, os.path.join(HOME, ".claude"), os.path.join(HOME, ".claude.json"), None)]
    try:
        names = sorted(os.listdir(HOME))
    except OSError:
        names = []
    for name in names:
        path = os.path.join(HOME, name)
        if name.startswith(".claude-") and os.path.isdir(path):
            found.append(Account(name[len(".claude-"):], path, os.path.join(path, ".claude.json"), path))
    return found


def accounts():
    return [a for a in candidate_accounts() if a.load()]


# ---- the Claude CLI -------------------------------------------------------

def claude(account, args, cwd=None):
    env = {k: os.environ[k] for k in PASSED_ENV if k in os.environ}
    env["HOME"] = HOME
    if account.env:
        env["CLAUDE_CONFIG_DIR"] = account.folder
    try:
        done = subprocess.run([claude_bin(), "mcp"] + args, cwd=cwd or HOME, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        # The application reads no answer at all and says so.
        os._exit(1)
    except OSError as e:
        return False, str(e)[:200]
    text = done.stderr.decode("utf-8", "replace").strip() or done.stdout.decode("utf-8", "replace").strip()
    return done.returncode == 0, text[:200]


def set_user_entry(account, name, spec):
    if name == PDF_ENTRY and spec is None and name not in account.servers:
        return True, ""
    ok, msg = claude(account, ["remove", "-s", "user", name])
    if spec is None:
        return (ok, msg) if name == PDF_ENTRY else (True, "")
    return claude(account, ["add-json", "-s", "user", name, compact(spec)])


def set_project_aside(account, folder, spec):
    claude(account, ["remove", "-s", "local", "aside"], cwd=folder)
    if spec is None:
        return True, ""
    return claude(account, ["add-json", "-s", "local", "aside", compact(spec)], cwd=folder)


# ---- private files ---------------------------------------------------------

def private_write(path, value):
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o700)
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(value if isinstance(value, str) else json.dumps(value, indent=1, ensure_ascii=False))
    os.chmod(tmp, 0o600)
    os.replace(tmp, path)


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except Exception:
        return None


def ensure_token():
    path = os.path.join(hub_dir(), "token")
    try:
        with open(path, encoding="utf-8") as f:
            if len(f.read().strip()) >= 32:
                return
    except (OSError, UnicodeDecodeError):
        pass
    private_write(path, secrets.token_hex(32))


def backup_dir():
    return os.path.join(hub_dir(), "backup")


def has_backup():
    try:
        return any(n.endswith(".json") and os.path.isfile(os.path.join(backup_dir(), n))
                   for n in os.listdir(backup_dir()))
    except OSError:
        return False


# ---- settings.json denies ---------------------------------------------------

BAD_SETTINGS = "settings.json의 deniedMcpServers 형식을 확인하세요"


def read_settings(account):
    path = os.path.join(account.folder, "settings.json")
    if not os.path.exists(path):
        return path, {}
    with open(path, encoding="utf-8") as f:
        try:
            data = json.load(f)
        except ValueError:
            raise Failure(BAD_SETTINGS)
    if not isinstance(data, dict) or ("deniedMcpServers" in data and not isinstance(data["deniedMcpServers"], list)):
        raise Failure(BAD_SETTINGS)
    return path, data


def denied(account):
    try:
        _, data = read_settings(account)
    except (Failure, OSError):
        return []
    return [d.get("serverName") for d in data.get("deniedMcpServers", []) if isinstance(d, dict)]


def edit_denies(account, names, add):
    path, data = read_settings(account)
    current = list(data.get("deniedMcpServers", []))
    listed = [d.get("serverName") for d in current if isinstance(d, dict)]
    if add:
        new = current + [{"serverName": n} for n in names if n not in listed]
    else:
        new = [d for d in current if not (isinstance(d, dict) and d.get("serverName") in names)]
    if new == current:
        return
    data["deniedMcpServers"] = new
    try:
        mode = os.stat(path).st_mode & 0o7777
    except OSError:
        mode = 0o644
    os.makedirs(account.folder, exist_ok=True)
    tmp = os.path.join(os.path.dirname(path), ".%s.%d.tmp" % (os.path.basename(path), os.getpid()))
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(json.dumps(data, indent=2, ensure_ascii=False) + "\n")
        os.chmod(tmp, mode)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


# ---- PDF viewer -----------------------------------------------------------

def pdf_detected():
    base = os.path.join(HOME, ".claude", "plugins", "synced")
    try:
        outer = sorted(os.listdir(base))
    except OSError:
        return False
    for o in outer:
        try:
            inner = sorted(os.listdir(os.path.join(base, o)))
        except OSError:
            continue
        for name in inner:
            if not name.startswith("pdf-viewer"):
                continue
            data = read_json(os.path.join(base, o, name, ".mcp.json"))
            servers = data.get("mcpServers") if isinstance(data, dict) else None
            pdf = servers.get("pdf") if isinstance(servers, dict) else None
            if is_stdio(pdf) and isinstance(pdf.get("args"), list) and any(
                    isinstance(a, str) and (a == PDF_PACKAGE or a.startswith(PDF_PACKAGE + "@")) for a in pdf["args"]):
                return True
    return False


def pdf_pkg_dir():
    return os.path.join(hub_dir(), "pkgs", "server-pdf")


def pdf_main():
    return os.path.join(pdf_pkg_dir(), "node_modules", *PDF_PACKAGE.split("/"), "dist", "index.js")


def pdf_installed():
    data = read_json(os.path.join(pdf_pkg_dir(), "node_modules", *PDF_PACKAGE.split("/"), "package.json"))
    return isinstance(data, dict) and data.get("version") == PDF_VERSION and os.path.isfile(pdf_main())


def pdf_applied(accs):
    want = hub_entry(PDF_SERVER_ID)
    return bool(accs) and all(a.servers.get(PDF_ENTRY) == want and PDF_DENY in denied(a) for a in accs)


def pdf_spec():
    node = which("node")
    if not node:
        return None
    args = [pdf_main(), "--stdio"]
    real_home = os.path.realpath(HOME)
    for folder in [os.path.join(HOME, n) for n in ("Desktop", "Documents", "Downloads")] + ["/tmp/claude-%d" % os.getuid()]:
        if os.path.isdir(folder) and os.path.realpath(folder) != real_home:
            args.append(folder)
    return {"name": PDF_ENTRY, "command": node, "args": args, "env": {}, "maxProcs": 1}


def install_pdf():
    if pdf_installed():
        return
    npm = which("npm")
    if not npm:
        raise Failure("PDF 공유 패키지를 설치할 npm을 찾지 못했습니다")
    os.makedirs(pdf_pkg_dir(), exist_ok=True)
    env = {k: os.environ[k] for k in ("USER", "LOGNAME", "TMPDIR", "LANG") if k in os.environ}
    env.update(HOME=HOME, PATH=login_path())
    try:
        done = subprocess.run([npm, "install", "--no-audit", "--no-fund", "--omit=dev", PDF_PACKAGE + "@" + PDF_VERSION],
                              cwd=pdf_pkg_dir(), env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        ok = done.returncode == 0
    except (OSError, subprocess.SubprocessError):
        ok = False
    if not ok or not pdf_installed():
        raise Failure("PDF 공유 패키지를 설치하지 못했습니다")


# ---- aside usage -----------------------------------------------------------

def aside_usage():
    path = os.path.join(hub_dir(), "aside-usage.json")
    cached = read_json(path)
    if isinstance(cached, dict):
        return cached
    try:
        done = subprocess.run(["/usr/bin/grep", "-rlF", "--include=*.jsonl", ASIDE_MARKER,
                               os.path.join(HOME, ".claude", "projects")],
                              env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"}, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=600)
    except (OSError, subprocess.SubprocessError):
        return {}
    counts = {}
    for line in done.stdout.decode("utf-8", "surrogateescape").splitlines():
        folder = transcript_cwd(line)
        if folder:
            counts[folder] = counts.get(folder, 0) + 1
    usage = {k: v for k, v in counts.items() if os.path.isdir(k)}
    private_write(path, usage)
    return usage


def transcript_cwd(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for i, line in enumerate(f):
                if i > 200:
                    break
                if '"cwd"' not in line:
                    continue
                try:
                    cwd = json.loads(line).get("cwd")
                except Exception:
                    continue
                if isinstance(cwd, str) and cwd.startswith("/"):
                    return cwd
    except OSError:
        pass
    return None


# ---- keychain ---------------------------------------------------------------

def credential_file(service):
    name = "".join(c if c.isascii() and (c.isalnum() or c in "._-") else "%%%02X" % b
                   for c in service for b in c.encode("utf-8"))
    return os.path.join(HOME, ".zeb-korvane", "credentials", name + "@" + KEY_ACCOUNT)


def secret_env():
    env = {"PATH": "/usr/bin:/bin", "HOME": HOME}
    for k in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
        if k in os.environ:
            env[k] = os.environ[k]
    return env


def keychain_has(service):
    try:
        done = subprocess.run(["secret-tool", "lookup", "service", service, "account", KEY_ACCOUNT],
                              env=secret_env(), stdin=subprocess.DEVNULL, capture_output=True, timeout=5)
        if done.returncode == 0 and done.stdout.strip():
            return True
    except (OSError, subprocess.SubprocessError):
        pass
    return os.path.isfile(credential_file(service))


def keychain_store(service, key):
    if not key or not key.isascii() or any(c in key for c in '"\\\r\n'):
        raise Failure("키 형식이 키링 저장에 맞지 않습니다")
    stored = False
    try:
        # The key goes on standard input, never on a command line.
        done = subprocess.run(["secret-tool", "store", "--label=Zeb Korvane " + service, "service", service,
                               "account", KEY_ACCOUNT], input=key.encode("ascii"), env=secret_env(),
                              capture_output=True, timeout=10)
        stored = done.returncode == 0
    except (OSError, subprocess.SubprocessError):
        stored = False
    if not stored:
        path = credential_file(service)
        try:
            private_write(path, key)
        except OSError:
            pass
    if not keychain_has(service):
        raise Failure("키링에 저장하지 못했습니다")


# ---- plan / apply / rollback / status / browser ----------------------------

def changes_for(account, with_pdf):
    out = {}
    for name, entry in account.servers.items():
        if not is_stdio(entry):
            continue
        if is_hub_name(name):
            out[name] = (entry, hub_entry(server_id(name, entry)))
        elif name == "context7":
            out[name] = (entry, context7_entry())
        elif name == "tavily":
            out[name] = (entry, tavily_entry())
        elif name == "aside":
            out[name] = (entry, None)
    if with_pdf and account.servers.get(PDF_ENTRY) != hub_entry(PDF_SERVER_ID):
        out[PDF_ENTRY] = (account.servers.get(PDF_ENTRY), hub_entry(PDF_SERVER_ID))
    return out


def hub_servers(accs):
    out = {}
    for a in accs:
        for name, entry in a.servers.items():
            if is_stdio(entry) and is_hub_name(name):
                out[server_id(name, entry)] = pool_spec(name, entry)
    return out


def used_projects(usage):
    return sorted(((p, n) for p, n in usage.items() if isinstance(n, int)), key=lambda x: (-x[1], x[0]))


def plan():
    accs = accounts()
    usage = aside_usage()
    pdf = pdf_detected()
    rows, pending = [], False
    for a in accs:
        ch = changes_for(a, pdf)
        hub = sorted(n for n, (_, new) in ch.items() if on_hub(new))
        remote = sorted(n for n in ch if n in ("context7", "tavily"))
        aside_global = "aside" in ch
        already = sorted(n for n, e in a.servers.items() if on_hub(e))
        pending = pending or bool(hub or remote or aside_global)
        rows.append({"label": a.label, "dir": a.folder, "hub": hub, "remote": remote,
                     "asideGlobal": aside_global, "alreadyHub": already})
    servers = hub_servers(accs)
    names = {s["name"] for s in servers.values()}
    if pdf:
        names.add(PDF_ENTRY)
    installed, applied = pdf_installed(), pdf_applied(accs)
    if pdf and not (installed and applied):
        pending = True
    return {"ok": True, "accounts": rows, "hubServers": sorted(names),
            "hubProcesses": len(servers) + (1 if pdf else 0),
            "asideProjects": [{"path": p, "uses": n} for p, n in used_projects(usage)],
            "tavilyPlaintext": any(isinstance(a.servers.get("tavily"), dict)
                                   and isinstance(a.servers["tavily"].get("env"), dict)
                                   and "TAVILY_API_KEY" in a.servers["tavily"]["env"] for a in accs),
            "tavilyKeychain": keychain_has(TAVILY_SERVICE),
            "pdf": {"detected": pdf, "installed": installed, "applied": applied},
            "pending": pending, "backup": has_backup()}


def write_servers(new):
    path = os.path.join(hub_dir(), "servers.json")
    old = read_json(path)
    servers = dict(old["servers"]) if isinstance(old, dict) and isinstance(old.get("servers"), dict) else {}
    servers.update(new)
    private_write(path, {"port": PORT, "path": login_path(), "servers": servers})
    ensure_token()


def apply():
    accs = accounts()
    usage = aside_usage()
    spec = pdf_spec() if pdf_detected() else None
    servers = hub_servers(accs)
    if spec:
        install_pdf()
        servers[PDF_SERVER_ID] = spec
    write_servers(servers)
    projects = [p for p, _ in used_projects(usage)]
    rows, ok = [], True
    for a in accs:
        ch = changes_for(a, spec is not None)
        if not ch and not spec:
            continue
        tavily = ch.get("tavily")
        if tavily and isinstance(tavily[0].get("env"), dict) and "TAVILY_API_KEY" in tavily[0]["env"]:
            keychain_store(TAVILY_SERVICE, tavily[0]["env"]["TAVILY_API_KEY"])
        backup_path = os.path.join(backup_dir(), a.label + ".json")
        backup = read_json(backup_path)
        if not isinstance(backup, dict):
            backup = {}
        user = backup.get("user") if isinstance(backup.get("user"), dict) else {}
        local = backup.get("local") if isinstance(backup.get("local"), dict) else {}
        deny = backup.get("deny") if isinstance(backup.get("deny"), list) else []
        for name, (old, _) in ch.items():
            user.setdefault(name, old)
        if spec:
            user.setdefault(PDF_ENTRY, a.servers.get(PDF_ENTRY))
            if PDF_DENY not in denied(a) and PDF_DENY not in deny:
                read_settings(a)  # a malformed settings file ends the run before anything changes
                deny.append(PDF_DENY)
        aside_targets = []
        if "aside" in ch:
            aside_targets = [p for p in projects if a.project_aside(p) is None]
            for p in aside_targets:
                local.setdefault(p, None)
        private_write(backup_path, {"file": a.file, "env": a.env, "user": user, "local": local,
                                    "deny": deny, "at": now_text()})
        changed, failed = 0, []
        for p in aside_targets:
            good, msg = set_project_aside(a, p, ch["aside"][0])
            changed, failed = tally(changed, failed, "aside@" + p, good, msg)
        pdf_ok = True
        for name, (_, new) in ch.items():
            good, msg = set_user_entry(a, name, new)
            changed, failed = tally(changed, failed, name, good, msg)
            if name == PDF_ENTRY and not good:
                pdf_ok = False
        if spec and pdf_ok:
            try:
                edit_denies(a, [PDF_DENY], True)
                changed += 1
            except (Failure, OSError) as e:
                failed.append({"name": PDF_DENY, "error": str(e)[:200]})
        ok = ok and not failed
        rows.append({"label": a.label, "changed": changed, "failed": failed})
    return {"ok": ok, "accounts": rows}


def tally(changed, failed, name, good, msg):
    if good:
        return changed + 1, failed
    return changed, failed + [{"name": name, "error": msg}]


def rollback():
    current = {a.label: a for a in accounts()}
    rows, ok = [], True
    try:
        names = sorted(n for n in os.listdir(backup_dir()) if n.endswith(".json"))
    except OSError:
        names = []
    for n in names:
        path = os.path.join(backup_dir(), n)
        if not os.path.isfile(path):
            continue
        backup = read_json(path)
        if not isinstance(backup, dict):
            continue
        label = n[:-len(".json")]
        a = current.get(label)
        if a is None:
            env = backup.get("env") if isinstance(backup.get("env"), str) else None
            folder = env or os.path.join(HOME, ".claude")
            a = Account(label, folder, backup.get("file") or os.path.join(folder, ".claude.json"), env)
            a.load()
        failed, pdf_ok = [], True
        for name, old in (backup.get("user") or {}).items():
            good, msg = set_user_entry(a, name, old)
            if not good:
                failed.append({"name": name, "error": msg})
                if name == PDF_ENTRY:
                    pdf_ok = False
        for folder, old in (backup.get("local") or {}).items():
            if os.path.isdir(folder):
                good, msg = set_project_aside(a, folder, old)
                if not good:
                    failed.append({"name": "aside@" + folder, "error": msg})
        deny = [d for d in backup.get("deny") or [] if isinstance(d, str)]
        if deny and pdf_ok:
            try:
                edit_denies(a, deny, False)
            except (Failure, OSError) as e:
                failed.append({"name": ",".join(deny), "error": str(e)[:200]})
        if not failed:
            os.replace(path, os.path.join(backup_dir(), "%s.restored-%d.json" % (label, int(time.time()))))
        ok = ok and not failed
        rows.append({"label": label, "failed": failed})
    return {"ok": ok, "accounts": rows}


BAD_FOLDER = "홈 폴더 안의 실제 폴더만 고를 수 있습니다"


def browser(path, on):
    real = os.path.realpath(path)
    home = os.path.realpath(HOME)
    if not os.path.isabs(path) or not os.path.isdir(real) or not real.startswith(home.rstrip("/") + "/"):
        raise Failure(BAD_FOLDER)
    rows, ok = [], True
    for a in accounts():
        spec = None
        if on:
            backup = read_json(os.path.join(backup_dir(), a.label + ".json"))
            saved = backup.get("user", {}).get("aside") if isinstance(backup, dict) and isinstance(backup.get("user"), dict) else None
            spec = saved or (a.servers.get("aside") if isinstance(a.servers.get("aside"), dict) else None) or default_aside()
        good, msg = set_project_aside(a, real, spec)
        ok = ok and good
        rows.append({"label": a.label, "ok": good, "error": "" if good else msg})
    return {"ok": ok, "path": real, "on": on, "accounts": rows}


def status():
    accs = accounts()
    projects = {}
    for a in accs:
        for p in a.projects_with_aside():
            projects.setdefault(p, []).append(a.label)
    return {"ok": True,
            "accounts": [{"label": a.label, "hub": sorted(n for n, e in a.servers.items() if on_hub(e)),
                          "stdio": sorted(n for n, e in a.servers.items() if is_stdio(e))} for a in accs],
            "asideProjects": [{"path": p, "accounts": projects[p]} for p in sorted(projects)],
            "tavilyKeychain": keychain_has(TAVILY_SERVICE),
            "pdf": {"detected": pdf_detected(), "installed": pdf_installed(), "applied": pdf_applied(accs)},
            "backup": has_backup()}


class ChangeLock:
    """Serialises the commands that change accounts and backups: two applies
    at once would each read the other's half-written backup and could lose
    the state from before the first apply."""

    def __enter__(self):
        os.makedirs(hub_dir(), exist_ok=True)
        self.fd = os.open(os.path.join(hub_dir(), ".setup.lock"), os.O_WRONLY | os.O_CREAT, 0o600)
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        os.close(self.fd)


def run(argv):
    if argv == ["plan"]:
        return plan()
    if argv == ["status"]:
        return status()
    if argv in (["apply"], ["rollback"]):
        with ChangeLock():
            return apply() if argv == ["apply"] else rollback()
    if len(argv) == 3 and argv[0] == "browser" and argv[2] in ("on", "off"):
        with ChangeLock():
            return browser(argv[1], argv[2] == "on")
    return {"ok": False, "error": "알 수 없는 명령"}


def main(argv):
    try:
        result = run(argv)
    except Failure as e:
        result = {"ok": False, "error": str(e)}
    except (ValueError, RuntimeError, OSError) as e:
        result = {"ok": False, "error": str(e)[:200]}
    sys.stdout.write(json.dumps(result, ensure_ascii=False))
    sys.stdout.flush()


if __name__ == "__main__":
    main(sys.argv[1:])
