// A person's first hour with the product build: a fresh home without a
// ~/.profile, signed in as the hosted service's sign-in leaves it, no agent
// CLI yet. The set-up is opened from the banner; while it is open Claude Code
// lands in the app's managed folder (~/.local/bin) and is signed in; a
// recheck then finds it, the background daemon comes up by itself, a new tab
// finds `claude` on its PATH, the agents card shows the agents view and the
// header's API keys button opens the keys page. Every control is pressed with
// real X input at its centre on an X screen of the test's own with a window
// manager; WebDriver only reads the page and takes nothing but the sign-in
// into its storage. Each step leaves a screenshot (ZK_E2E_SHOTS, else
// e2e/artifacts/first_hour).
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { APP, cleanup, processesIn, reloadPage, tempHome, waitFor } from "./lib.mjs";
import { hands, openTerminalAndRun, startAttached, startScreen, terminalRowsInPage, testToken } from "./person.mjs";
import { jwt, put, stopWithDaemon } from "./npm_agents.mjs";

// The product build when one is given (ZK_PRODUCT_APP), else the test build.
const EXE = process.env.ZK_PRODUCT_APP || APP;
const SHOTS = process.env.ZK_E2E_SHOTS || path.join(path.dirname(new URL(import.meta.url).pathname), "artifacts", "first_hour");

// Stand-in for Claude Code as its installer leaves it: one executable that
// answers --version and otherwise shows an input box until /exit.
const FIXTURE_CLAUDE = `#!/bin/sh
if [ "$1" = "--version" ]; then echo "2.0.0 (Claude Code)"; exit 0; fi
printf 'FIXTURE-CLAUDE\\r\\n'
while IFS= read -r line; do [ "$line" = "/exit" ] && break; done
`;

describe("a person's first hour with the product", () => {
  let home, screen, app, driver, wid, h;
  const exec = (fn, ...args) => driver.exec(fn, ...args);
  let n = 0;
  /** A screenshot of the window for this step, kept as an artefact of the run. */
  const shot = (name) => h.shot(path.join(SHOTS, `${String(++n).padStart(2, "0")}-${name}.png`));
  const shown = (selector) =>
    exec((selector) => {
      const el = document.querySelector(selector);
      if (!el) return false;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    }, selector);

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    home = tempHome();
    assert.equal(existsSync(path.join(home, ".profile")), false);
    screen = await startScreen(home);
    // The person's own login shell, with nothing in the home to extend its PATH.
    ({ app, driver, wid } = await startAttached({ home, display: screen.display, app: EXE, env: { SHELL: "/bin/bash" } }));
    h = hands(screen.display, driver, wid);
  });

  after(async () => {
    await stopWithDaemon(app, driver);
    screen?.stop();
    await waitFor(() => processesIn(home).length === 0, { what: "the tabs' programs to end" }).catch(() => {});
    cleanup(home);
  });

  // The steps follow one another, as the person's hour does.
  test("signed in with no agent CLI, the workspace offers the set-up", async () => {
    await waitFor(() => exec(() => document.querySelector('[data-testid="login-screen"], form, button') !== null), { what: "the first screen", timeout: 60000 });
    shot("first-start");
    // What the hosted service's sign-in leaves: the service token in the
    // page's storage, and the daemon token the set-up's connect step gets
    // from the service, where the app writes it (`write_daemon_token`).
    put(path.join(home, ".aikorvane/token"), jwt({ sub: "e2e", exp: Math.floor(Date.now() / 1000) + 3600 }), 0o600);
    // A page still starting up may take the token before it is ready for it
    // and stay on the sign-in screen: sign in again until the banner shows.
    await waitFor(
      async () => {
        if (await shown('[data-testid="cli-setup-banner"]')) return true;
        await exec((token) => localStorage.setItem("zeb_korvane_token", token), testToken());
        await reloadPage(driver);
        return waitFor(() => shown('[data-testid="cli-setup-banner"]'), { what: "the set-up banner after signing in", timeout: 15000 }).then(
          () => true,
          () => false,
        );
      },
      { what: "the set-up banner", timeout: 120000 },
    );
    const banner = await exec(() => document.querySelector('[data-testid="cli-setup-banner"]').textContent);
    assert.match(banner, /CLI 설정 필요 — 설치 또는 로그인/);
    shot("setup-banner");
  });

  test("the set-up opens, Claude Code is installed and signed in, a recheck finds it", async () => {
    // Before the workspace is up the banner has a row of its own above the
    // page; it moves into the row under the header once the workspace shows.
    // Aim at it there, where it stays.
    await waitFor(() => shown('[data-testid="banner-row"] [data-testid="cli-setup-banner"]'), { what: "the set-up banner under the header", timeout: 120000 });
    await h.click('[data-testid="cli-setup-banner"] button', "설정 열기");
    await waitFor(() => shown('[data-testid="desktop-auth-onboarding"]'), { what: "the set-up panel", timeout: 30000 });
    shot("setup-open");
    // Claude Code's installer puts it in ~/.local/bin, which the app manages
    // on the person's PATH; its sign-in leaves the credentials file.
    put(path.join(home, ".local/bin/claude"), FIXTURE_CLAUDE, 0o755);
    put(path.join(home, ".claude/.credentials.json"), JSON.stringify({ claudeAiOauth: { accessToken: "a", refreshToken: "r", subscriptionType: "pro" } }), 0o600);
    put(path.join(home, ".claude.json"), JSON.stringify({ oauthAccount: { emailAddress: "claude@example.com" } }));
    await h.click('[data-testid="desktopauth-recheck"]');
    await waitFor(async () => !(await shown('[data-testid="auth-gate-overlay"]')) && !(await shown('[data-testid="cli-setup-banner"]')), {
      what: "the set-up done: no overlay and no banner",
      timeout: 120000,
    });
    await waitFor(() => shown('[data-testid="dock"]'), { what: "the workspace" });
    shot("setup-done");
  });

  test("the daemon runs without a restart by hand", async () => {
    await waitFor(
      async () => {
        const status = (await driver.invoke("get_daemon_status", {}).catch(() => null))?.ok;
        return status?.is_running === true && status.is_healthy === true ? status : null;
      },
      { what: "the daemon reported running", timeout: 120000, interval: 500 },
    );
    await waitFor(() => shown('[data-testid="daemon-status-dot"]'), { what: "the healthy daemon's dot", timeout: 60000 });
    shot("daemon-running");
  });

  test("a new tab finds claude on its PATH", async () => {
    const id = await openTerminalAndRun(driver, h, "command -v claude", path.join(home, ".local/bin/claude"));
    assert.ok((await exec(terminalRowsInPage, id)).includes(path.join(home, ".local/bin/claude")));
    shot("tab-finds-claude");
  });

  test("the agents card shows the agents view", async () => {
    await h.click(".dv-tab", "Agents");
    await waitFor(() => shown('[data-testid="agents-panel"]'), { what: "the agents view", timeout: 30000 });
    const text = await exec(() => document.querySelector('[data-testid="agents-panel"]').textContent);
    assert.doesNotMatch(text, /곧 채워집니다/);
    assert.equal(await exec(() => document.querySelector('[data-testid="card-agents"]')), null);
    shot("agents-card");
  });

  test("the header's API keys button opens the keys page", async () => {
    await h.click('[data-testid="header-api-keys"]');
    await waitFor(() => exec(() => document.querySelector('[data-testid="settings-dialog"]')?.getAttribute("data-section") === "apiCost"), {
      what: "the settings on the keys and spend section",
      timeout: 30000,
    });
    await waitFor(() => exec(() => document.querySelector('[data-testid="apicost-page"]')?.getAttribute("data-tab") === "keys"), { what: "the keys tab" });
    await waitFor(() => shown('[data-testid="apikeys-tab"]'), { what: "the keys page" });
    shot("api-keys");
  });

  test("the monitor entry says in Korean what it cannot load without the hosted service", async () => {
    h.key("Escape");
    await waitFor(async () => !(await shown('[data-testid="settings-dialog"]')), { what: "the settings closed" });
    await h.click('[data-testid="shell-menu"] button', "모니터");
    await waitFor(() => exec(() => document.querySelector('[data-testid="settings-dialog"]')?.getAttribute("data-section") === "monitor"), {
      what: "the settings on the monitor section",
      timeout: 30000,
    });
    const notice = await waitFor(() => exec(() => document.querySelector('[data-testid="monitor-load-error"]')?.textContent ?? null), {
      what: "the monitor's settings notice",
      timeout: 60000,
    });
    shot("monitor-without-service");
    assert.match(notice, /설정을 불러오지 못했습니다/);
    assert.doesNotMatch(notice, /[A-Za-z]*Error\b|Exception|Failed to fetch|Load failed/);
  });
});
