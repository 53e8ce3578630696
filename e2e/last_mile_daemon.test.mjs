// The last mile where the app waits on others: update hosts that go silent,
// and a background daemon that goes down and comes back. One app, signed in
// and ready before (a returning person), on an X screen of its own with a
// window manager; every control pressed with real X input at its centre,
// WebDriver only reads. The update hosts all lead to a loopback listener
// that takes connections and never says a word; the daemon is the stand-in
// of the back-end tests (backend/setup/tests/fixtures/korvane-daemon), so
// that the test decides when it ends. Screenshots go to
// e2e/artifacts/last_mile (ZK_E2E_SHOTS overrides).
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { APP, cleanup, endProcessesOf, fixtureShell, tempHome, waitFor } from "./lib.mjs";
import { hands, startScreen, startSignedIn } from "./person.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SOURCE = process.env.ZK_SOURCE_DIR ?? path.join(HERE, "..");
const FAKE_DAEMON = path.join(SOURCE, "backend/setup/tests/fixtures/korvane-daemon");
const SHOTS = process.env.ZK_E2E_SHOTS || path.join(HERE, "artifacts", "last_mile");
const UPDATE_HOSTS = ["app.zebkorvane.com", "media.zebkorvane.com", "zbkvprojstore.supabase.co"];

// The page's own texts (Korean, the default language).
const T = {
  checking: "확인 중…",
  checkFailed: "업데이트 확인 실패",
  connect: "서버 연결",
  done: "완료",
  pending: "대기",
  recheckNeeded: "로그인·연결 확인 필요",
  down: "데몬 중단됨",
  retryLimit: "재시도 한도",
};

// The sign-in check's answer: the daemon token there, Claude Code signed in.
const READY = JSON.stringify({
  token_present: true,
  token_expired: false,
  any_agent_ready: true,
  ready: true,
  agents: {
    claude: { installed: true, authenticated: true },
    codex: { installed: false, authenticated: false },
    agy: { installed: false, authenticated: false },
    gemini: { installed: false, authenticated: false },
  },
});

/** A loopback listener that takes every connection and never answers: a host gone silent. */
async function silentHost() {
  const sockets = new Set();
  let accepted = 0;
  const server = net.createServer((socket) => {
    accepted += 1;
    sockets.add(socket);
    socket.on("error", () => {});
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: server.address().port,
    accepted: () => accepted,
    close() {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

const readIf = (file) => (existsSync(file) ? readFileSync(file, "utf8") : "");

describe("silent update hosts and a daemon that goes down, as a person meets them", { skip: !APP && "no app given (ZK_APP)" }, () => {
  let home, fake, screen, app, driver, wid, h, silent;
  const exec = (fn, ...args) => driver.exec(fn, ...args);
  // Pids of the stand-in daemon's long-running starts so far, in order.
  const starts = () => readIf(path.join(fake, "starts")).split("\n").filter(Boolean).map(Number);
  const runEnv = (n, text) => writeFileSync(path.join(fake, `run-${n}.env`), text);
  const shot = (name) => {
    mkdirSync(SHOTS, { recursive: true });
    return h.shot(path.join(SHOTS, `daemon-${name}.png`));
  };

  /** Presses an entry of the header's shell menu, from the "⋯" menu when it went there. */
  async function menuItem(id) {
    const inHeader = await h.placeOf((id) => document.querySelector(`.zk-ws-header button[data-action="${id}"]`), id);
    if (inHeader?.onTop) return h.click(`.zk-ws-header button[data-action="${id}"]`);
    await h.click('[data-testid="header-more"]');
    await h.click(`[data-testid="header-more-menu"] [data-action="${id}"]`);
  }

  // The connect row of the open checklist: its status and its text.
  const connectRow = () =>
    exec(() => {
      const row = document.querySelector('[data-testid="onboarding-wizard"] [data-step="connect"]');
      return row ? { status: row.getAttribute("data-status"), text: row.textContent } : null;
    });
  const banner = () => exec(() => document.querySelector('[data-testid="cli-setup-banner"]')?.textContent ?? null);
  const health = () =>
    exec(() => {
      const bar = document.querySelector('[data-testid="daemon-status-bar"]');
      if (bar) return { health: bar.dataset.health, text: bar.querySelector("button")?.textContent ?? "" };
      return document.querySelector('[data-testid="daemon-status-dot"]') ? { health: "healthy", text: "" } : null;
    });

  before(async () => {
    home = tempHome();
    // The stand-in daemon where the app looks for its resources.
    const resources = path.join(home, "res");
    const exe = path.join(resources, "daemon-dist/korvane-daemon/korvane-daemon");
    mkdirSync(path.dirname(exe), { recursive: true });
    copyFileSync(FAKE_DAEMON, exe);
    chmodSync(exe, 0o755);
    fake = path.join(home, "fake");
    mkdirSync(fake);
    writeFileSync(path.join(fake, "auth-check.out"), `${READY}\n`);
    silent = await silentHost();
    screen = await startScreen(home, "1280x800");
    ({ app, driver, wid } = await startSignedIn({
      home,
      display: screen.display,
      app: APP,
      env: {
        SHELL: fixtureShell(home),
        ZK_TEST_RESOURCE_DIR: resources,
        ZK_FAKE_DAEMON_DIR: fake,
        // Crash counts must not clear while the test runs, however slow the machine.
        ZK_TEST_DAEMON_RECOVERY_MS: "600000",
        // Every update host, whatever its name, leads to the silent listener;
        // so does the page's hot manifest.
        ZK_TEST_UPDATER_CONNECT_TO: `::127.0.0.1:${silent.port}`,
        ZK_TEST_HOT_MANIFESTS: `https://127.0.0.1:${silent.port}/hot.json`,
      },
    }));
    h = hands(screen.display, driver, wid);
    await waitFor(async () => (await health())?.health === "healthy", { what: "the daemon running", timeout: 60000 });
  });

  after(async () => {
    await driver?.close().catch(() => {});
    app?.kill();
    await app?.exited;
    screen?.stop();
    silent?.close();
    if (home) {
      await endProcessesOf(home);
      cleanup(home);
    }
  });

  const withLog = (fn) => async () => {
    try {
      await fn();
    } catch (e) {
      console.error(`app log:\n${app.output().slice(-6000)}`);
      throw e;
    }
  };

  test(
    "the About dialog's update check gives up on silent hosts and says it failed",
    withLog(async () => {
      await menuItem("about");
      await waitFor(() => exec(() => document.querySelector('[data-testid="about-dialog"]') !== null), { what: "the About dialog" });
      const state = () => exec(() => document.querySelector('[data-testid="about-update-state"]')?.textContent ?? null);
      assert.equal(await state(), T.checking);
      await new Promise((r) => setTimeout(r, 500));
      shot("about-checking");
      // Each host is given up after its manifest's time-out, one after the
      // other: three silent hosts end the check well within a minute.
      await waitFor(async () => (await state()) === T.checkFailed, { what: "the failed check", timeout: 60000, interval: 250 });
      shot("about-failed");
      assert.ok(silent.accepted() >= UPDATE_HOSTS.length, `connections to the silent host: ${silent.accepted()}`);
      // The log line says what each host did.
      const line = app
        .output()
        .split("\n")
        .find((l) => l.includes("update check failed: ") && UPDATE_HOSTS.every((host) => l.includes(`${host}: `)));
      assert.ok(line, `a log line naming each update host:\n${app.output().split("\n").filter((l) => l.includes("update check")).join("\n")}`);
      assert.match(line, /timed out/);
      await h.click('[data-testid="about-dialog"] .zk-dialog-header button');
      await waitFor(() => exec(() => document.querySelector('[data-testid="about-dialog"]') === null), { what: "the dialog closed" });
    }),
  );

  test(
    "the help checklist, left open, follows the daemon going down and coming back",
    withLog(async () => {
      await menuItem("help");
      await waitFor(async () => (await connectRow())?.status === "done", { what: "the connect row done", timeout: 30000 });
      assert.equal((await connectRow()).text.startsWith(`${T.connect} ${T.done}`), true, (await connectRow()).text);
      shot("checklist-connected");
      // The daemon goes down; the supervisor brings it back after a short pause.
      const [first] = starts();
      process.kill(first, "SIGKILL");
      await waitFor(async () => (await connectRow())?.status === "pending", { what: "the connect row turned back", timeout: 10000, interval: 100 });
      assert.equal((await connectRow()).text.startsWith(`${T.connect} ${T.pending}`), true, (await connectRow()).text);
      shot("checklist-daemon-down");
      await waitFor(async () => (await connectRow())?.status === "done", { what: "the connect row done again", timeout: 30000, interval: 100 });
      assert.equal(starts().length, 2);
      shot("checklist-daemon-back");
      await h.click('[data-testid="onboarding-wizard"] .zk-dialog-header button');
      await waitFor(() => exec(() => document.querySelector('[data-testid="onboarding-wizard"]') === null), { what: "the checklist closed" });
    }),
  );

  test(
    "after the daemon gave up, a restart from its popover clears the sign-in banner",
    withLog(async () => {
      // The running daemon is killed and the next two end at once: past the
      // restart limit, the supervisor gives up.
      runEnv(3, "LIFE=0\nEXIT=5\n");
      runEnv(4, "LIFE=0\nEXIT=5\n");
      process.kill(starts()[1], "SIGKILL");
      await waitFor(async () => (await health())?.health === "crashed", { what: "the daemon given up", timeout: 60000 });
      assert.equal((await health()).text, `${T.down} ${T.retryLimit}`);
      await waitFor(async () => (await banner())?.includes(T.recheckNeeded), { what: "the sign-in banner", timeout: 30000 });
      shot("gave-up-banner");
      // The person restarts it by hand from the daemon's popover.
      await h.click('[data-testid="daemon-status-bar"] > button');
      await h.click('[data-testid="daemon-restart-btn"]');
      await waitFor(async () => (await health())?.health === "healthy", { what: "the daemon back", timeout: 30000 });
      assert.equal(starts().length, 5);
      await waitFor(async () => (await banner()) === null, { what: "the banner gone", timeout: 15000, interval: 100 });
      shot("restarted-no-banner");
      // And it stays away.
      await new Promise((r) => setTimeout(r, 3000));
      assert.equal(await banner(), null);
    }),
  );
});
