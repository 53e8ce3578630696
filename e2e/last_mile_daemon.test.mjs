// The last mile where the app waits on others: update hosts that go silent,
// and a background daemon that goes down and comes back. One app, signed in
// and ready before (a returning person), on an X screen of its own with a
// window manager; every control pressed with real X input at its centre,
// WebDriver only reads. The product build (ZK_PRODUCT_APP, else ZK_APP) as
// it ships, with no test hooks: it runs in a mount namespace of its own
// whose /etc/hosts sends every update host to a loopback listener on port
// 443 that takes connections and never says a word, and from an install
// layout of this run (<home>/app/bin, <home>/app/lib/zeb-korvane) whose
// bundled daemon is the stand-in of the back-end tests
// (backend/setup/tests/fixtures/korvane-daemon), so that the test decides
// when it ends. Screenshots go to e2e/artifacts/last_mile (ZK_E2E_SHOTS
// overrides).
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { APP, canMountNamespace, cleanup, endProcessesOf, fixtureShell, namespacedApp, tempHome, waitFor } from "./lib.mjs";
import { hands, startScreen, startSignedIn } from "./person.mjs";

const EXE = process.env.ZK_PRODUCT_APP || APP;
const HERE = path.dirname(fileURLToPath(import.meta.url));
const SOURCE = process.env.ZK_SOURCE_DIR ?? path.join(HERE, "..");
const FAKE_DAEMON = path.join(SOURCE, "backend/setup/tests/fixtures/korvane-daemon");
const SHOTS = process.env.ZK_E2E_SHOTS || path.join(HERE, "artifacts", "last_mile");
// The shell's update manifests and the page's hot manifests live on these.
const UPDATE_HOSTS = ["app.zebkorvane.com", "media.zebkorvane.com", "zbkvprojstore.supabase.co"];
const skip = !EXE ? "no app given (ZK_APP or ZK_PRODUCT_APP)" : !canMountNamespace && "no mount namespaces here (unshare -m)";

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

/** A listener on port 443 of a loopback address of this run that takes every connection and never answers: a host gone silent. */
async function silentHost() {
  const sockets = new Set();
  let accepted = 0;
  const server = net.createServer((socket) => {
    accepted += 1;
    sockets.add(socket);
    socket.on("error", () => {});
    socket.on("close", () => sockets.delete(socket));
  });
  // A loopback address of this run only: port 443 there is free whatever else runs.
  const address = `127.${20 + (process.pid % 200)}.${Math.floor(Math.random() * 250) + 1}.${Math.floor(Math.random() * 250) + 1}`;
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(443, address, resolve);
  });
  return {
    address,
    accepted: () => accepted,
    close() {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

/**
 * The application installed under `root` as it ships (bin/zeb-korvane,
 * lib/zeb-korvane): a copy of `exe`, so that /proc/self/exe names the copy
 * and the app looks for its resources next to it, with the resources of
 * `exe`'s own install except the daemon, which is `daemon`. Answers the
 * copy's path.
 */
function installWithDaemon(root, exe, daemon) {
  const srcBin = realpathSync(exe);
  const srcLib = path.join(path.dirname(srcBin), "..", "lib", "zeb-korvane");
  const bin = path.join(root, "bin", "zeb-korvane");
  mkdirSync(path.dirname(bin), { recursive: true });
  copyFileSync(srcBin, bin);
  chmodSync(bin, 0o755);
  const lib = path.join(root, "lib", "zeb-korvane");
  mkdirSync(lib, { recursive: true });
  for (const name of existsSync(srcLib) ? readdirSync(srcLib) : []) {
    if (name !== "daemon-dist") symlinkSync(realpathSync(path.join(srcLib, name)), path.join(lib, name));
  }
  const bundled = path.join(lib, "daemon-dist/korvane-daemon/korvane-daemon");
  mkdirSync(path.dirname(bundled), { recursive: true });
  copyFileSync(daemon, bundled);
  chmodSync(bundled, 0o755);
  return bin;
}

const readIf = (file) => (existsSync(file) ? readFileSync(file, "utf8") : "");

describe("silent update hosts and a daemon that goes down, as a person meets them", { skip }, () => {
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
    const exe = installWithDaemon(path.join(home, "app"), EXE, FAKE_DAEMON);
    fake = path.join(home, "fake");
    mkdirSync(fake);
    writeFileSync(path.join(fake, "auth-check.out"), `${READY}\n`);
    silent = await silentHost();
    screen = await startScreen(home, "1280x800");
    ({ app, driver, wid } = await startSignedIn({
      home,
      display: screen.display,
      app: namespacedApp(home, exe, { hosts: UPDATE_HOSTS, address: silent.address }),
      // What the stand-in daemon does comes from this folder (read by the stand-in, not the app).
      env: { SHELL: fixtureShell(home), ZK_FAKE_DAEMON_DIR: fake },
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
      // Each host is given up after its manifest's time-out (15 s), one after
      // the other, for the shell's manifest and the page's at once: about 45 s
      // here. The wait is generous for a loaded machine; how long it took is
      // printed, not judged.
      const asked = Date.now();
      await waitFor(async () => (await state()) === T.checkFailed, { what: "the failed check", timeout: 180000, interval: 250 });
      console.log(`# the About dialog's check failed after ${((Date.now() - asked) / 1000).toFixed(1)} s`);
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
      // The running daemon is killed and the next ones end at once: past the
      // restart limit (three restarts), the supervisor gives up. The crash
      // of the previous test still counts unless the daemon killed here ran
      // a full minute (the supervisor's recovery time) on a slow machine: it
      // gives up after start 4 then, else after start 5. The crashes here
      // follow each other within seconds (the back-off), whatever the count.
      const doomed = [3, 4, 5];
      for (const n of doomed) runEnv(n, "LIFE=0\nEXIT=5\n");
      process.kill(starts()[1], "SIGKILL");
      await waitFor(async () => (await health())?.health === "crashed", { what: "the daemon given up", timeout: 60000 });
      assert.equal((await health()).text, `${T.down} ${T.retryLimit}`);
      const gaveUpAfter = starts().length;
      assert.ok(gaveUpAfter === 4 || gaveUpAfter === 5, `starts before giving up: ${gaveUpAfter}`);
      // A start the supervisor no longer made runs as usual when restarted by hand.
      for (const n of doomed) if (n > gaveUpAfter) rmSync(path.join(fake, `run-${n}.env`));
      await waitFor(async () => (await banner())?.includes(T.recheckNeeded), { what: "the sign-in banner", timeout: 30000 });
      shot("gave-up-banner");
      // The person restarts it by hand from the daemon's popover.
      await h.click('[data-testid="daemon-status-bar"] > button');
      await h.click('[data-testid="daemon-restart-btn"]');
      await waitFor(async () => (await health())?.health === "healthy", { what: "the daemon back", timeout: 30000 });
      assert.equal(starts().length, gaveUpAfter + 1);
      await waitFor(async () => (await banner()) === null, { what: "the banner gone", timeout: 15000, interval: 100 });
      shot("restarted-no-banner");
      // And it stays away.
      await new Promise((r) => setTimeout(r, 3000));
      assert.equal(await banner(), null);
    }),
  );
});
