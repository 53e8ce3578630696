"""Quota status: the accounts' usage windows and where delegated work should go."""

import json
import math
import os
import signal
import threading
import time

from . import app_socket, basics, job_store

subprocess = basics.lazy_module("subprocess")


QUOTA_CACHE_SECONDS = 120
DAEMON_USAGE_SECONDS = 90
DAEMON_OUTPUT_MAX = 16 * 1024 * 1024
DAEMON_BUNDLE = "Zeb Korvane.app/Contents/Resources/daemon-dist/korvane-daemon/korvane-daemon"
DAEMON_NOT_FOUND = "Zeb Korvane 앱의 daemon 을 찾지 못했습니다(앱 설치 위치 확인)"
COMPANY_WEEKLY_CAP = 70
WORKER_SERVERS = ("company-worker", "b-worker", "api-worker", "cloud-worker")
API_CREDIT_FIELDS = ("org", "total_usd", "spent_usd", "remaining_usd", "renews_at", "pending", "estimate")
API_ACCOUNT_FIELDS = ("org", "mcp", "received", "enabled", "total_usd", "spent_usd", "remaining_usd", "renews_at")
CLOUD_CREDIT_FIELDS = ("limit_usd", "used_usd", "remaining_usd", "percent", "resets_at")
QUOTA_HOW_TO_READ = {
    "used": "사용률(%). 100 이면 그 창(5h·7d·weekly)이 막힌 것이고 resets_at 에 초기화된다.",
    "role": "session=사람이 쓰는 세션 계정, company-worker=회사 setup-token 작업자(주간 70% 이상이면 쓰지 않는다), b-worker=B 작업자.",
    "hidden": "true 면 앱 설정 «계정»에서 숨긴 계정이라 위임하지 않는다.",
    "api_credit": "조직 API 크레딧(구독 한도와 별개 돈). api-worker 가 쓰고, renews_at 에 갱신되면 남은 것은 사라진다.",
    "cloud_credit": "클라우드 세션 크레딧(구독 한도와 별개). cloud-worker 가 그 계정으로 쓴다.",
    "delegated_today": "오늘 자정 이후 목적지별 위임 건수.",
    "recommend": "남은 몫이 큰 순서(2일 안에 초기화되어 사라질 몫은 1.5배로 본다). 고정 순서가 아니니 일의 성격과 함께 본다.",
}

# Replaced by tests that need a clock of their own.
_quota_now = time.time

_QUOTA_CACHE = {"at": None, "value": None}


def _is_quota_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def _round_half_up(value):
    """Half away from zero for positive values, like the front end's rounding."""
    return int(math.floor(value + 0.5))


def _relay_folder_key(path):
    return path.rstrip("/") if isinstance(path, str) else None


def _daemon_candidate_ok(path):
    return os.path.isabs(path) and os.path.isfile(path) and os.access(path, os.X_OK)


def find_daemon():
    """The daemon the application runs: the path it last located (a
    hot-updated daemon included), else the bundle's usual places."""
    try:
        with open(os.path.join(basics.zeb_dir(), "daemon-path"), "rb") as f:
            located = f.read(4096).decode("utf-8").strip()
        if located and _daemon_candidate_ok(located):
            return located
    except (OSError, UnicodeDecodeError):
        pass
    for base in ("/Applications", os.path.join(basics.home(), "Applications")):
        path = os.path.join(base, DAEMON_BUNDLE)
        if _daemon_candidate_ok(path):
            return path
    return None


def _run_child_bounded(cmd, seconds, cap):
    """Runs a child with the worker environment and no input, keeping at most
    `cap` bytes of each output stream. -> (exit status, stdout, stderr,
    timed out). At the deadline its whole process group is killed."""
    proc = subprocess.Popen(
        cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=basics.worker_env(), start_new_session=True,
    )
    kept = [bytearray(), bytearray()]

    def drain(stream, buf):
        try:
            while True:
                chunk = os.read(stream.fileno(), 65_536)
                if not chunk:
                    return
                if len(buf) < cap:
                    buf += chunk[:cap - len(buf)]
        except OSError:
            return

    pumps = [threading.Thread(target=drain, args=(s, b), daemon=True)
             for s, b in ((proc.stdout, kept[0]), (proc.stderr, kept[1]))]
    for t in pumps:
        t.start()
    timed_out = False
    try:
        proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        timed_out = True
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except OSError:
            pass
        proc.wait()
    # A grandchild that left the process group may keep a pipe open; its
    # output is not waited for.
    for t in pumps:
        t.join(2.0)
    if not any(t.is_alive() for t in pumps):
        proc.stdout.close()
        proc.stderr.close()
    return proc.returncode, bytes(kept[0]), bytes(kept[1]), timed_out


def _daemon_json(text):
    """The output as one JSON object, else its last line that is one."""
    for candidate in [text] + text.splitlines()[::-1]:
        candidate = candidate.strip()
        if not candidate:
            continue
        try:
            value = json.loads(candidate)
        except ValueError:
            continue
        if isinstance(value, dict):
            return value
    return None


def daemon_usage():
    """The `agents` object of `<daemon> usage`."""
    daemon = find_daemon()
    if daemon is None:
        raise basics.ToolError(DAEMON_NOT_FOUND)
    try:
        _, out, err, timed_out = _run_child_bounded([daemon, "usage"], DAEMON_USAGE_SECONDS, DAEMON_OUTPUT_MAX)
    except OSError as e:
        raise basics.ToolError("daemon usage 를 실행하지 못했습니다: " + basics.safe_text(app_socket._describe(e)))
    if timed_out:
        raise basics.ToolError("daemon usage 가 %d초 안에 끝나지 않았습니다" % DAEMON_USAGE_SECONDS)
    report = _daemon_json(out.decode("utf-8", "replace"))
    if report is None:
        detail = err.decode("utf-8", "replace").strip()[-300:]
        raise basics.ToolError("daemon usage 출력이 JSON이 아닙니다" + (": " + basics.safe_text(detail) if detail else ""))
    agents = report.get("agents")
    if not isinstance(agents, dict):
        if isinstance(report.get("error"), str):
            raise basics.ToolError("daemon usage 실패: " + basics.safe_text(report["error"]))
        raise basics.ToolError("daemon usage 응답에 agents가 없습니다")
    return agents


def hidden_account_dirs():
    """The account folders the user hid in the app; [] when that cannot be asked."""
    try:
        result, error = app_socket.call_app("korvane_api", {"operation": "get_hidden_accounts"})
    except Exception:
        return []
    if error is not None or not isinstance(result, dict) or not isinstance(result.get("dirs"), list):
        return []
    return [d.rstrip("/") for d in result["dirs"] if isinstance(d, str)]


def _quota_midnight(now):
    t = time.localtime(now)
    return time.mktime((t.tm_year, t.tm_mon, t.tm_mday, 0, 0, 0, 0, 0, -1))


def delegated_today():
    """Delegations since local midnight, per destination."""
    since = _quota_midnight(_quota_now())
    counts = {"codex": 0, "agy": 0}
    counts.update((name, 0) for name in WORKER_SERVERS)
    if os.path.exists(job_store.store_path()):
        try:
            db = job_store.open_store()
            try:
                rows = db.execute(
                    "SELECT provider, COUNT(*) FROM jobs WHERE created >= ? GROUP BY provider", (since,)).fetchall()
            finally:
                db.close()
            for provider, n in rows:
                key = provider or "codex"
                counts[key] = counts.get(key, 0) + n
        except Exception:
            pass  # a busy or broken store adds nothing
    for name in WORKER_SERVERS:
        try:
            with os.scandir(os.path.join(basics.zeb_dir(), name, "jobs")) as entries:
                for entry in entries:
                    try:
                        if entry.is_file(follow_symlinks=False) and \
                                entry.stat(follow_symlinks=False).st_mtime >= since:
                            counts[name] += 1
                    except OSError:
                        pass
        except OSError:
            pass
    return counts


def _usage_account_folders(account):
    dirs = account.get("config_dirs")
    if isinstance(dirs, list):
        folders = [d for d in dirs if isinstance(d, str)]
    elif isinstance(account.get("config_dir"), str):
        folders = [account["config_dir"]]
    else:
        folders = []
    return [d.rstrip("/") for d in folders]


def _usage_account_role(account, folders):
    if account.get("label") == "company" or any(".claude-company-worker" in f for f in folders):
        return "company-worker"
    if any(".claude-b" in f for f in folders):
        return "b-worker"
    return "session"


def _usage_windows(windows, reserved):
    """{label: {used, resets_at}} of a daemon window list; labels that would
    overwrite a field of the row are left out."""
    out = {}
    for w in windows if isinstance(windows, list) else []:
        if isinstance(w, dict) and isinstance(w.get("label"), str) and w["label"] not in reserved:
            out[w["label"]] = {"used": w.get("percent"), "resets_at": w.get("resets_at")}
    return out


def _usage_api_credit(raw):
    if not isinstance(raw, dict):
        return None
    credit = {k: raw.get(k) for k in API_CREDIT_FIELDS}
    accounts = raw.get("accounts")
    if isinstance(accounts, list) and accounts:
        credit["accounts"] = [{k: a.get(k) for k in API_ACCOUNT_FIELDS} for a in accounts if isinstance(a, dict)]
    return credit


def _days_until_reset(when):
    """Days from now to an ISO time ("Z" is UTC), at least 0; None when it
    does not parse."""
    if not isinstance(when, str) or not when.strip():
        return None
    text = when.strip()
    if text[-1:] in ("Z", "z"):
        text = text[:-1] + "+00:00"
    try:
        import datetime

        moment = datetime.datetime.fromisoformat(text).timestamp()
    except (ValueError, OverflowError, OSError):
        return None
    return max(0.0, (moment - _quota_now()) / 86_400)


def _quota_credit_line(credit, label, mcp):
    """(line, behind pace) of an API credit, (None, False) when little is left."""
    remaining = credit.get("remaining_usd")
    if not _is_quota_number(remaining) or remaining <= 1:
        return None, False
    days = _days_until_reset(credit.get("renews_at"))
    when = ", %d일 뒤 갱신 때 남은 것 소멸" % _round_half_up(days) if days is not None else ""
    total, spent = credit.get("total_usd"), credit.get("spent_usd")
    behind = (days is not None and _is_quota_number(total) and _is_quota_number(spent) and total > 0
              and spent < total * max(0.0, 1 - days / 30.4) * 0.8)
    if behind:
        return ("%s: $%d 남음%s, 써야 할 속도보다 덜 씀 → 구현·조사 위임은 %s b_start 먼저(구독 한도와 별개 돈)"
                % (label, _round_half_up(remaining), when, mcp)), True
    return ("%s: $%d 남음%s → %s b_start (구독 한도와 별개 돈 — Claude 계정이 막혔으면 여기로)"
            % (label, _round_half_up(remaining), when, mcp)), False


def _quota_agy_how(group):
    if group == "Gemini":
        return "delegate_to_agy (model 비우면 Gemini 4 Argon High → 3.8 Flash)"
    if "argon" in group.lower():
        return "delegate_to_agy model=gemini-4-argon-high"
    return "delegate_to_agy model=Claude/GPT 계열(Gemini 막혔을 때)"


def quota_recommend(value, folders_of_rows):
    """The Korean lines of `recommend`, best destination first."""
    ranked = []

    def candidate(name, window, how):
        used = window.get("used") if isinstance(window, dict) else None
        if not _is_quota_number(used) or used >= 90:
            return
        left = 100 - used
        days = _days_until_reset(window.get("resets_at"))
        score = left * 1.5 if days is not None and days <= 2 else left
        when = ", %.1f일 뒤 초기화(남은 몫 소멸)" % days if days is not None else ""
        ranked.append((score, "%s: 주간 %d%% 남음%s → %s" % (name, _round_half_up(left), when, how)))

    for row in value["agy"]:
        if isinstance(row.get("group"), str):
            candidate("agy " + row["group"], row.get("7d"), _quota_agy_how(row["group"]))
    candidate("Codex", value["codex"].get("weekly"), "delegate_to_codex")
    company_used = None
    for row in value["claude"]:
        if row["hidden"]:
            continue
        if row["role"] == "company-worker" and os.path.isdir(os.path.join(basics.zeb_dir(), "company-worker")):
            window = row.get("7d")
            used = window.get("used") if isinstance(window, dict) else None
            if _is_quota_number(used) and used >= COMPANY_WEEKLY_CAP:
                company_used = used if company_used is None else max(company_used, used)
                continue
            candidate("회사 작업자", window, "company-worker b_start")
        elif row["role"] == "b-worker" and os.path.isdir(os.path.join(basics.zeb_dir(), "b-worker")):
            candidate("B 작업자", row.get("7d"), "b-worker b_start")
    ranked.sort(key=lambda item: -item[0])  # stable: equal scores keep their order

    first, lines, later = [], [line for _, line in ranked], []
    api = value["api_credit"]
    if isinstance(api, dict):
        orgs = [a for a in api.get("accounts") or [] if a.get("received") is not False]
        for org in orgs:
            mcp = org.get("mcp") if isinstance(org.get("mcp"), str) and org.get("mcp") else "api-worker"
            name = org.get("org") if isinstance(org.get("org"), str) and org.get("org") else mcp
            if org.get("enabled") is False:
                later.append("API 크레딧 %s: 꺼짐 — %s 로 보내지 않는다(켜기는 앱 설정 «API 키·요금»)" % (name, mcp))
                continue
            line, behind = _quota_credit_line(org, "API 크레딧 " + name, mcp)
            if line:
                (first if behind else later).append(line)
        if not orgs:
            line, behind = _quota_credit_line(api, "API 크레딧", "api-worker")
            if line:
                (first if behind else later).append(line)
    lines = first + lines + later

    if os.path.isfile(os.path.join(basics.zeb_dir(), "cloud-worker", "cloud_worker_mcp.py")):
        cloud = (os.environ.get("CLOUD_WORKER_CONFIG_DIR") or os.path.join(basics.home(), ".claude-b")).rstrip("/")
        how = "크고 독립적인 작업(기능 하나·전수 정리·테스트 보강) → cloud-worker cloud_start, 결과 브랜치는 검토 후 직접 합친다"
        if cloud in value["hidden_accounts"]:
            lines.append("클라우드 세션: 그 계정을 숨겨 두어(앱 설정 «계정») cloud-worker 로 보내지 않는다")
        else:
            credit = next((row["cloud_credit"] for row, folders in zip(value["claude"], folders_of_rows)
                           if cloud in folders and isinstance(row.get("cloud_credit"), dict)), {})
            remaining = credit.get("remaining_usd")
            if _is_quota_number(remaining):
                if remaining > 1:
                    limit = credit.get("limit_usd")
                    days = _days_until_reset(credit.get("resets_at"))
                    when = ", %d일 뒤 초기화" % _round_half_up(days) if days is not None else ""
                    lines.append("클라우드 세션: $%d/$%d 남음%s(구독 한도와 별개): %s" % (
                        _round_half_up(remaining), _round_half_up(limit) if _is_quota_number(limit) else 0, when, how))
            else:
                lines.append("클라우드 세션(잔액 모름, 구독 한도와 별개): " + how)

    if company_used is not None:
        lines.append("회사 작업자: 주간 %d%% 사용 — %d%% 이상이라 쓰지 않는다(오너가 회사 작업자로 하라고 직접 지시했을 때만"
                     " b_start owner_ok=true)" % (_round_half_up(company_used), COMPANY_WEEKLY_CAP))
    return lines


def quota_value(agents):
    hidden = hidden_account_dirs()
    claude = agents.get("claude") if isinstance(agents.get("claude"), dict) else {}
    rows, folders_of_rows = [], []
    for account in claude.get("accounts") if isinstance(claude.get("accounts"), list) else []:
        if not isinstance(account, dict):
            continue
        folders = _usage_account_folders(account)
        row = {"account": account.get("label"), "role": _usage_account_role(account, folders),
               "source": account.get("source")}
        row.update(_usage_windows(account.get("windows"), ("account", "role", "source", "hidden", "cloud_credit",
                                                      "config_dir")))
        row["hidden"] = any(f in hidden for f in folders)
        credit = account.get("cloud_credit")
        if isinstance(credit, dict):
            row["cloud_credit"] = {k: credit.get(k) for k in CLOUD_CREDIT_FIELDS}
            config_dir = account.get("config_dir")
            row["config_dir"] = config_dir if isinstance(config_dir, str) else (folders[0] if folders else None)
        rows.append(row)
        folders_of_rows.append(folders)
    codex_raw = agents.get("codex") if isinstance(agents.get("codex"), dict) else {}
    codex = {"note": codex_raw.get("note")}
    codex.update(_usage_windows(codex_raw.get("windows"), ("note",)))
    agy_raw = agents.get("agy") if isinstance(agents.get("agy"), dict) else {}
    agy = []
    for account in agy_raw.get("accounts") if isinstance(agy_raw.get("accounts"), list) else []:
        if isinstance(account, dict):
            row = {"group": account.get("label")}
            row.update(_usage_windows(account.get("windows"), ("group",)))
            agy.append(row)
    value = {
        "claude": rows,
        "codex": codex,
        "agy": agy,
        "hidden_accounts": hidden,
        "delegated_today": delegated_today(),
        "api_credit": _usage_api_credit(claude.get("api_credit")),
        "how_to_read": QUOTA_HOW_TO_READ,
    }
    value["recommend"] = quota_recommend(value, folders_of_rows)
    return value


def quota_status(arguments):
    """Usage of every account and where to send work; cached for 120 s. A
    failed run leaves the last good value in the cache."""
    if arguments.get("refresh") is not True and _QUOTA_CACHE["value"] is not None:
        age = _quota_now() - _QUOTA_CACHE["at"]
        if 0 <= age < QUOTA_CACHE_SECONDS:  # a clock set back makes the value stale
            cached = dict(_QUOTA_CACHE["value"])
            cached["cached_seconds"] = int(age)
            return cached, None
    value = quota_value(daemon_usage())
    _QUOTA_CACHE["at"], _QUOTA_CACHE["value"] = _quota_now(), value
    return value, None
