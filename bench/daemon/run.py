#!/usr/bin/env python3
"""Times korvane-daemon's auth-check and usage modes as the application runs
them: a fresh home with four agent CLIs installed (Claude Code, Codex and
Gemini CLI from npm, a stand-in agy), each signed in, a daemon token, and a
Codex session history of a few hundred rollouts.

    python3 bench/daemon/run.py [build folder] [runs]

Prints the median and the slowest run of each mode; auth-check should stay
under 1 s and usage under 5 s.
"""
import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 20
DAEMON = os.path.abspath(os.path.join(BUILD, "lib/zeb-korvane/daemon-dist/korvane-daemon/korvane-daemon"))
NPM = os.environ.get("ZK_NPM_CLI_PREFIX", "/tmp/zk-npmcli")


def put(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def b64(obj):
    return base64.urlsafe_b64encode(json.dumps(obj).encode()).decode().rstrip("=")


def jwt(claims):
    return b64({"alg": "none"}) + "." + b64(claims) + ".sig"


def seed(home):
    bin_dir = os.path.join(home, "bin")
    os.makedirs(bin_dir)
    for cli in ("claude", "codex", "gemini"):
        src = os.path.join(NPM, "node_modules/.bin", cli)
        if not os.path.exists(src):
            sys.exit(f"{src} is missing: npm install --prefix {NPM} @anthropic-ai/claude-code @openai/codex @google/gemini-cli")
        os.symlink(src, os.path.join(bin_dir, cli))
    put(os.path.join(bin_dir, "agy"), "#!/bin/sh\nexit 0\n", 0o755)
    put(os.path.join(home, ".aikorvane/token"), jwt({"exp": int(time.time()) + 86400}), 0o600)
    put(os.path.join(home, ".claude/.credentials.json"),
        json.dumps({"claudeAiOauth": {"accessToken": "a", "refreshToken": "r", "subscriptionType": "max"}}), 0o600)
    put(os.path.join(home, ".claude.json"), json.dumps({"oauthAccount": {"emailAddress": "bench@example.com"}}))
    for n in range(3):
        put(os.path.join(home, f".claude-extra{n}/.credentials.json"),
            json.dumps({"claudeAiOauth": {"refreshToken": "r"}}), 0o600)
    put(os.path.join(home, ".codex/auth.json"),
        json.dumps({"tokens": {"id_token": jwt({"email": "bench@example.com"}), "access_token": "a", "refresh_token": "r"}}), 0o600)
    put(os.path.join(home, ".codex/config.toml"), 'model = "gpt-5-codex"\n')
    put(os.path.join(home, ".gemini/oauth_creds.json"), json.dumps({"refresh_token": "r"}), 0o600)
    put(os.path.join(home, ".gemini/antigravity-cli/oauth_creds.json"), json.dumps({"refresh_token": "r"}), 0o600)
    record = {"timestamp": "2025-02-01T12:00:00Z", "type": "event_msg",
              "payload": {"type": "token_count", "rate_limits": {
                  "primary": {"used_percent": 10.0, "window_minutes": 300, "resets_in_seconds": 100},
                  "secondary": {"used_percent": 30.0, "window_minutes": 10080, "resets_in_seconds": 1000}}}}
    filler = json.dumps({"type": "response_item", "payload": {"text": "x" * 400}})
    for day in range(1, 29):
        for n in range(10):
            lines = [filler] * 200 + [json.dumps(record)]
            put(os.path.join(home, f".codex/sessions/2025/02/{day:02d}/rollout-{n}.jsonl"), "\n".join(lines) + "\n")
    return bin_dir


def time_mode(home, path, mode):
    env = {"HOME": home, "PATH": path}
    times = []
    for _ in range(RUNS):
        start = time.monotonic()
        out = subprocess.run([DAEMON, mode], env=env, capture_output=True, text=True, timeout=60)
        times.append(time.monotonic() - start)
        last = json.loads(out.stdout.strip().splitlines()[-1])
    return times, last


def main():
    if not os.access(DAEMON, os.X_OK):
        sys.exit(f"{DAEMON} is not built")
    home = tempfile.mkdtemp(prefix="zk.", dir="/tmp")
    try:
        bin_dir = seed(home)
        path = f"{bin_dir}:/usr/bin:/bin"
        for mode, limit in (("auth-check", 1.0), ("usage", 5.0)):
            times, answer = time_mode(home, path, mode)
            if mode == "auth-check":
                ready = [k for k, v in answer["agents"].items() if v["installed"] and v["authenticated"]]
                assert answer["ready"] and len(ready) == 4, answer
            else:
                assert answer["agents"]["codex"]["windows"], answer
            worst = max(times)
            print(f"{mode:11s} median {statistics.median(times) * 1000:7.1f} ms   slowest {worst * 1000:7.1f} ms"
                  f"   (limit {limit:.0f} s: {'ok' if worst < limit else 'OVER'})")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
