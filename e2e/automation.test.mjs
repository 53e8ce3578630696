// Agent start-up in the real application: tabs that the previous run saved
// with a Claude session come back resuming it. A stand-in `claude` on the
// tabs' PATH notes how it was started and every line typed into it, keeps the
// per-process session record the real CLI keeps, and shows an empty input box.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { cleanup, Driver, fixtureShell, freePort, processesIn, startApp, tempHome, waitFor } from "./lib.mjs";

const IDLE_ID = "11111111-aaaa-4bbb-8ccc-000000000001";
const BUSY_ID = "22222222-aaaa-4bbb-8ccc-000000000002";
const TURN_WAKE =
  "[ZEB KORV 자동] 앱이 다시 시작되면서 진행 중이던 응답이 끊겼습니다. 이 대화의 마지막 미완료 요청을 이어서 진행하세요. 현재 파일·진행 상태부터 확인하고 이미 끝낸 일은 반복하지 마세요.";

const FIXTURE_CLAUDE = `#!/bin/bash
# Stand-in for Claude Code (see automation.test.mjs).
out="$HOME/fixture"
mkdir -p "$out"
id=""
prev=""
for a in "$@"; do
  [ "$prev" = "--resume" ] && id="$a"
  prev="$a"
done
printf '%s\\n' "$PWD" >"$out/cwd-$id"
printf '%s\\n' "$@" >"$out/argv-$id"
printf '%s\\n' "\${CLAUDE_CONFIG_DIR:-default}" >"$out/account-$id"
dir="\${CLAUDE_CONFIG_DIR:-$HOME/.claude}/sessions"
mkdir -p "$dir"
now=$(date +%s%3N)
printf '{"pid":%s,"sessionId":"%s","name":"e2e tab","status":"idle","cwd":"%s","updatedAt":%s,"statusUpdatedAt":%s,"version":"2.0.0"}\\n' \\
  "$$" "$id" "$PWD" "$now" "$now" >"$dir/$$.json.tmp"
mv "$dir/$$.json.tmp" "$dir/$$.json"
stty -echo 2>/dev/null
box() { printf '\\r\\n╭────────────────────────────╮\\r\\n│ >                          │\\r\\n╰────────────────────────────╯\\r\\n'; }
box
while IFS= read -r line; do
  printf '%s\\n' "$line" >>"$out/typed-$id"
  [ "$line" = "/exit" ] && break
  box
done
rm -f "$dir/$$.json"
`;

// The manifest of the one session archive kept for `sessionId`.
function archiveOf(home, sessionId) {
  const root = path.join(home, ".zeb-korvane/session-archives");
  const manifests = readdirSync(root)
    .filter((name) => /^[0-9a-f]{32}$/.test(name))
    .map((name) => JSON.parse(readFileSync(path.join(root, name, "manifest.json"), "utf8")))
    .filter((m) => m.sessionId === sessionId);
  assert.equal(manifests.length, 1, `one archive of ${sessionId}`);
  return manifests[0];
}

const readIf = (file) => (existsSync(file) ? readFileSync(file, "utf8") : null);

describe("agent start-up", () => {
  let home, app, driver, fixture;
  const projects = {};

  before(async () => {
    home = tempHome();
    fixture = path.join(home, "fixture");
    const bin = path.join(home, "bin");
    mkdirSync(bin, { recursive: true });
    writeFileSync(path.join(bin, "claude"), FIXTURE_CLAUDE);
    chmodSync(path.join(bin, "claude"), 0o755);
    // The tabs' login shell finds the stand-in first on its PATH; other uses
    // of the shell (the login PATH probe) get plain bash.
    const shell = fixtureShell(home, [`export PATH="${bin}:$PATH"`]);
    // Two tabs the previous run saved: one whose Claude sat idle, one cut off in the middle of a turn.
    const saved = path.join(home, ".local/share/com.zeb-works.korvane/terminal-sessions");
    mkdirSync(saved, { recursive: true, mode: 0o700 });
    const records = {
      // Panel ids as the workspace makes them: the archive command takes only those.
      "terminal-x1": { kind: "claude", sessionId: IDLE_ID, status: "idle", flags: ["--effort", "max"] },
      "terminal-x2": { kind: "claude", sessionId: BUSY_ID, status: "busy", busyCause: "turn", flags: ["--model", "opus"] },
    };
    for (const [panel, record] of Object.entries(records)) {
      projects[panel] = path.join(home, `proj ${panel}`);
      mkdirSync(projects[panel]);
      writeFileSync(path.join(saved, `term_${panel}.json`), JSON.stringify({ agent: { ...record, cwd: projects[panel] } }), { mode: 0o600 });
    }
    // Their conversations as Claude Code keeps them, in the folder `claude --resume` reads:
    // the MCP script's relay archives the record before an account or model change.
    for (const [panel, record] of Object.entries(records)) {
      const folder = path.join(home, ".claude/projects", projects[panel].replace(/[^A-Za-z0-9]/g, "-"));
      mkdirSync(folder, { recursive: true });
      const line = (role, text) => JSON.stringify({ type: role, sessionId: record.sessionId, cwd: projects[panel], message: { role, content: text } });
      writeFileSync(path.join(folder, `${record.sessionId}.jsonl`), `${line("user", "안녕")}\n${line("assistant", "hello")}\n`);
    }
    const inspector = await freePort();
    app = await startApp({ home, inspector, env: { SHELL: shell } });
    driver = await Driver.attach(inspector);
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
    await driver.navigate("zk://localhost/terminal-test?id=terminal-x&panels=2");
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    await app?.exited;
    await waitFor(() => processesIn(home).length === 0, { what: "the tabs' programs to end" }).catch(() => {
      console.error("still running in the home:", processesIn(home));
    });
    cleanup(home);
  });

  test("a restored tab resumes its saved Claude session in its folder with --effort high", async () => {
    const argv = await waitFor(() => readIf(path.join(fixture, `argv-${IDLE_ID}`)), { timeout: 60000, what: "the idle tab's claude" });
    assert.deepEqual(argv.trim().split("\n"), ["--effort", "high", "--resume", IDLE_ID]);
    assert.equal(readIf(path.join(fixture, `cwd-${IDLE_ID}`)).trim(), projects["terminal-x1"]);
    const busyArgv = await waitFor(() => readIf(path.join(fixture, `argv-${BUSY_ID}`)), { timeout: 60000, what: "the busy tab's claude" });
    assert.deepEqual(busyArgv.trim().split("\n"), ["--model", "opus", "--effort", "high", "--resume", BUSY_ID]);
    assert.equal(readIf(path.join(fixture, `cwd-${BUSY_ID}`)).trim(), projects["terminal-x2"]);
    // The application sees the resumed session in each tab.
    for (const [panel, id] of [["terminal-x1", IDLE_ID], ["terminal-x2", BUSY_ID]]) {
      await waitFor(
        async () => {
          const r = await driver.invoke("term_foreground", { id: `term:${panel}` });
          return r.ok && r.ok.kind === "claude" && r.ok.sessionId === id;
        },
        { timeout: 30000, what: `Claude detected in ${panel}` },
      );
    }
  });

  test("the turn the restart cut off is woken up once; the idle agent gets nothing", async () => {
    const typed = await waitFor(() => readIf(path.join(fixture, `typed-${BUSY_ID}`)), { timeout: 90000, what: "the wake-up of the busy tab" });
    assert.deepEqual(typed.trim().split("\n"), [TURN_WAKE]);
    // Both tabs were restored together and their Claudes have been idle just as long:
    // the idle tab's wake-up check has long decided. Give it a few more polls anyway.
    await new Promise((r) => setTimeout(r, 8000));
    assert.equal(readIf(path.join(fixture, `typed-${IDLE_ID}`)), null);
    assert.deepEqual(readIf(path.join(fixture, `typed-${BUSY_ID}`)).trim().split("\n"), [TURN_WAKE]);
  });

  test("switching the idle tab's account ends Claude, resumes it under the other account and renames it", async () => {
    const other = path.join(home, ".claude-b");
    mkdirSync(other, { recursive: true });
    const result = await driver.execAsync(
      (target, done) =>
        window.__zebTab("terminal-x1").switchAccount(target).then(
          (r) => done(r),
          (e) => done({ thrown: String(e) }),
        ),
      other,
    );
    assert.deepEqual(result, { ok: true });
    await waitFor(() => readIf(path.join(fixture, `account-${IDLE_ID}`))?.trim() === other, { timeout: 60000, what: "claude under the other account" });
    assert.deepEqual(readIf(path.join(fixture, `argv-${IDLE_ID}`)).trim().split("\n"), ["--effort", "high", "--resume", IDLE_ID, "--remote-control", "e2e tab"]);
    assert.equal(readIf(path.join(fixture, `cwd-${IDLE_ID}`)).trim(), projects["terminal-x1"]);
    const typed = await waitFor(
      () => {
        const t = readIf(path.join(fixture, `typed-${IDLE_ID}`));
        return t && t.includes("/rename") ? t : null;
      },
      { timeout: 60000, what: "the rename after the switch" },
    );
    assert.deepEqual(typed.trim().split("\n"), ["/exit", "/rename e2e tab"]);
    // The conversation's record was kept first, verified against the tab's session and folder.
    const manifest = archiveOf(home, IDLE_ID);
    assert.equal(manifest.provider, "claude");
    assert.equal(manifest.cwd, projects["terminal-x1"]);
    assert.equal(manifest.state, "READY");
  });

  test("new model settings restart the other tab's Claude in the same conversation with the new flags", async () => {
    const answer = await driver.execAsync((done) => {
      window.__zebModels.set("terminal-x2", "claude", { model: "sonnet", effort: "max" });
      window.__zebTab("terminal-x2").applyModelSettings().then(
        (r) => done(r),
        (e) => done({ thrown: String(e) }),
      );
    });
    assert.deepEqual(answer, { status: "applied" });
    assert.deepEqual(readIf(path.join(fixture, `argv-${BUSY_ID}`)).trim().split("\n"), ["--model", "sonnet", "--effort", "max", "--resume", BUSY_ID]);
    assert.equal(readIf(path.join(fixture, `cwd-${BUSY_ID}`)).trim(), projects["terminal-x2"]);
    assert.deepEqual(readIf(path.join(fixture, `typed-${BUSY_ID}`)).trim().split("\n"), [TURN_WAKE, "/exit"]);
    assert.equal(archiveOf(home, BUSY_ID).cwd, projects["terminal-x2"]);
  });
});
