// The getting-started wizard's last step in the real window: the person picks
// a starter, a new tab in the chosen folder starts Claude on that prompt, and
// the step notes the answer once the tab's Claude has worked and gone idle.
// A stand-in `claude` on the PATH notes how it was started and keeps the
// per-process session record the real CLI keeps: busy for a few seconds,
// then idle. The real daemon finds it signed in (a seeded sign-in file and
// daemon token); the hosted service's agent status (its origin is fixed in
// the web build) is answered inside the page: the daemon is connected.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { cleanup, Driver, fixtureShell, freePort, processesIn, reloadPage, startApp, tempHome, waitFor } from "./lib.mjs";
import { stopWithDaemon } from "./npm_agents.mjs";

const STARTER = "이 폴더 설명해 줘";
const PROMPT = "이 폴더에 어떤 파일이 있는지 처음 보는 사람도 이해할 수 있게 쉬운 말로 설명해 줘.";
const REPLIED = "Claude 가 답했습니다";

const FIXTURE_CLAUDE = `#!/bin/bash
# Stand-in for Claude Code (see first_chat.test.mjs).
out="$HOME/fixture"
mkdir -p "$out"
printf '%s\\n' "$PWD" >"$out/cwd"
printf '%s\\n' "$@" >"$out/argv"
dir="\${CLAUDE_CONFIG_DIR:-$HOME/.claude}/sessions"
mkdir -p "$dir"
record() {
  now=$(date +%s%3N)
  printf '{"pid":%s,"sessionId":"33333333-aaaa-4bbb-8ccc-000000000003","name":"first chat","status":"%s","cwd":"%s","updatedAt":%s,"statusUpdatedAt":%s,"version":"2.0.0"}\\n' \\
    "$$" "$1" "$PWD" "$now" "$now" >"$dir/$$.json.tmp"
  mv "$dir/$$.json.tmp" "$dir/$$.json"
}
stty -echo 2>/dev/null
record busy
# Long enough for several of the tab's status polls.
sleep 10
printf 'This folder is empty.\\r\\n'
record idle
printf '\\r\\n╭────────────────────────────╮\\r\\n│ >                          │\\r\\n╰────────────────────────────╯\\r\\n'
while IFS= read -r line; do
  [ "$line" = "/exit" ] && break
done
rm -f "$dir/$$.json"
`;

const readIf = (file) => (existsSync(file) ? readFileSync(file, "utf8") : null);

describe("the wizard's first chat", () => {
  let home, app, driver, projects;

  before(async () => {
    home = tempHome();
    const bin = path.join(home, "bin");
    mkdirSync(bin, { recursive: true });
    writeFileSync(path.join(bin, "claude"), FIXTURE_CLAUDE);
    chmodSync(path.join(bin, "claude"), 0o755);
    // The login PATH (the set-up probe) and the tabs' shell both find the stand-in first.
    writeFileSync(path.join(home, ".bash_profile"), `export PATH="${bin}:$PATH"\n`);
    const shell = fixtureShell(home, [`export PATH="${bin}:$PATH"`]);
    // What the daemon's sign-in check reads: a daemon token and Claude's sign-in file.
    const b64url = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
    mkdirSync(path.join(home, ".aikorvane"));
    writeFileSync(
      path.join(home, ".aikorvane/token"),
      `${b64url({ alg: "none" })}.${b64url({ exp: Math.floor(Date.now() / 1000) + 3600 })}.sig`,
      { mode: 0o600 },
    );
    mkdirSync(path.join(home, ".claude"));
    writeFileSync(
      path.join(home, ".claude/.credentials.json"),
      JSON.stringify({ claudeAiOauth: { accessToken: "a", refreshToken: "r" } }),
      { mode: 0o600 },
    );
    projects = path.join(home, "Projects");
    mkdirSync(projects);

    const inspector = await freePort();
    app = await startApp({
      home,
      inspector,
      env: { SHELL: shell },
    });
    driver = await Driver.attach(inspector);
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
    // Everything before the first chat was done in an earlier run; Codex and Antigravity were skipped.
    const done = { s: "done" };
    const skipped = { s: "skipped", n: "skipped" };
    const progress = {
      v: 1,
      steps: {
        check: done,
        "install:claude": done,
        "install:codex": skipped,
        "install:agy": skipped,
        "login:claude": done,
        "login:codex": skipped,
        "login:agy": skipped,
        connect: done,
        git: done,
        folder: { s: "done", n: "default" },
      },
      folder: projects,
      experienced: false,
      at: Date.now(),
    };
    const saved = await driver.invoke("setup_progress_save", { body: JSON.stringify(progress) });
    assert.ok(!saved.err, `setup_progress_save: ${JSON.stringify(saved)}`);
    // Signed in to the hosted service as far as the page knows.
    const b64 = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
    const token = `${b64({ alg: "none" })}.${b64({ sub: "e2e", exp: Math.floor(Date.now() / 1000) + 3600 })}.sig`;
    await driver.exec((t) => localStorage.setItem("zeb_korvane_token", t), token);
    // The stub below must land in the reloaded document, not the one it replaces.
    await reloadPage(driver);
    await driver.exec(() => {
      const real = window.fetch;
      window.fetch = (input, init) => {
        const url = typeof input === "string" ? input : input.url;
        if (new URL(url, location.href).pathname === "/api/auth/agent-status") {
          return Promise.resolve(new Response(JSON.stringify({ daemon_connected: true, claude: true }), { status: 200, headers: { "content-type": "application/json" } }));
        }
        return real(input, init);
      };
    });
  });

  after(async () => {
    await stopWithDaemon(app, driver);
    await waitFor(() => processesIn(home).length === 0, { what: "the tabs' programs to end" }).catch(() => {
      console.error("still running in the home:", processesIn(home));
    });
    cleanup(home);
  });

  // Clicks the button with exactly `text` (inside `scope` when given), once it is there.
  async function clickButton(text, scope = "document") {
    await waitFor(
      () =>
        driver.exec(
          (label, within) => {
            const root = within === "document" ? document : document.querySelector(within);
            const b = root && [...root.querySelectorAll("button")].find((x) => x.textContent.trim() === label);
            if (!b) return false;
            b.click();
            return true;
          },
          text,
          scope,
        ),
      { timeout: 60000, what: `the button ${text}` },
    );
  }

  // Each step of the wizard with its status and note, for failure messages.
  const wizardSteps = () =>
    driver.exec(() => {
      const w = document.querySelector('[data-testid="onboarding-wizard"]');
      if (!w) return `none; page: ${document.body.innerText.slice(0, 300)}`;
      const state = w.querySelector('[data-testid="guided-setup"]')?.dataset.state;
      return `${state} ${[...w.querySelectorAll("[data-step]")].map((li) => `${li.dataset.step}=${li.dataset.status} ${li.textContent}`).join(" | ")}`;
    });

  const chatStep = () =>
    driver.exec(() => {
      const li = document.querySelector('[data-testid="onboarding-wizard"] [data-step="chat"]');
      return li ? { status: li.dataset.status, text: li.textContent, starters: [...li.querySelectorAll("[role=group] button")].map((b) => b.textContent) } : null;
    });

  test("a picked starter starts Claude on its prompt in the folder, and its answer is noted", async () => {
    await waitFor(() => driver.exec(() => document.querySelector('[data-testid="dock"]') !== null), { timeout: 60000, what: "the workspace" });
    await clickButton("도움말");
    await clickButton("시작", '[data-testid="onboarding-wizard"]');
    const offered = await waitFor(async () => {
      const s = await chatStep();
      return s?.starters.length ? s : null;
    }, { timeout: 60000, what: "the starters" }).catch(async (e) => {
      e.message += `\nthe wizard: ${await wizardSteps()}`;
      throw e;
    });
    assert.deepEqual(offered.starters, [STARTER, "간단한 웹페이지 만들어 줘", "할 일 목록 정리"]);
    assert.equal(offered.status, "running");
    await clickButton(STARTER, '[data-testid="onboarding-wizard"] [data-step="chat"]');

    const argv = await waitFor(() => readIf(path.join(home, "fixture/argv")), { timeout: 60000, what: "the tab's claude" });
    assert.deepEqual(argv.trimEnd().split("\n"), ["--effort", "high", "--name", "Projects", "--remote-control", "Projects", PROMPT]);
    assert.equal(readIf(path.join(home, "fixture/cwd")).trim(), projects);

    const answered = await waitFor(async () => {
      const s = await chatStep();
      return s?.status === "done" ? s : null;
    }, { timeout: 90000, interval: 200, what: "the chat step to end" });
    assert.ok(answered.text.includes(REPLIED), answered.text);
    // The saved progress holds the step and its note.
    const loaded = await driver.invoke("setup_progress_load", {});
    assert.deepEqual(JSON.parse(loaded.ok).steps.chat, { s: "done", n: "replied" });
  });
});
