// The background daemon and the agent CLIs' sign-in state as the real window
// shows them. Sign-in states come from the real daemon built with the
// application, reading CLI files seeded in a temporary home. Crashes, hangs,
// time-outs and a rejected token come from the stand-in daemon of the
// back-end tests (backend/setup/tests/fixtures/korvane-daemon), run from a
// temporary resource folder; a folder of its own scripts every start of the
// daemon and the answer of its sign-in check.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Driver, cleanup, freePort, reloadPage, startApp, tempHome, waitFor } from "./lib.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SOURCE = process.env.ZK_SOURCE_DIR ?? path.join(HERE, "..");
const FAKE_DAEMON = path.join(SOURCE, "backend/setup/tests/fixtures/korvane-daemon");

// The page's own texts (Korean, the default language).
const T = {
  checking: "자격 증명 확인 중",
  checked: "자격 증명 확인됨",
  healthy: "데몬 정상",
  restarting: "데몬 재시작 중…",
  down: "데몬 중단됨",
  retryLimit: "재시도 한도",
  uptime: "가동 시간",
  crashesRun: "크래시 (이번 실행)",
  crashesTotal: "크래시 (전체)",
  lastExit: "마지막 종료",
  restart: "데몬 재시작",
  restartingBanner: "// daemon 재시작 중…",
  recheckNeeded: "로그인·연결 확인 필요 — 터미널은 그대로 쓸 수 있습니다",
  cliSetupNeeded: "CLI 설정 필요 — 설치 또는 로그인",
  openSetup: "설정 열기",
  localNeeded: "// 로컬 자격 증명 필요",
  daemonFailed: "데몬 자동 재시작이 한도를 초과했습니다",
  daemonFailedHint: "데몬 재시작을 누르거나 토큰을 다시 발급하세요. 원인은 «자세히»에 있습니다.",
  authFailed: "서버가 daemon 토큰을 거부했습니다",
  authFailedHint: "토큰이 만료됐거나 폐기됐습니다. 재시작해도 복구되지 않으니 위의 «daemon 토큰 재발급»을 눌러 새 토큰을 발급하세요.",
  detectTimeout: "CLI 감지가 시간 안에 끝나지 않았습니다. 아래 상태는 정확하지 않을 수 있습니다 — 다시 시도해 주세요.",
  notLoggedIn: "설치됨 · 로그인 안 됨",
  notInstalled: "미설치",
  ready: "준비됨",
  tokenPresent: "있음",
  tokenNotSet: "없음",
  installAction: "설치",
  signInAction: "로그인",
};

const agents = (claude, codex) => ({
  claude: { installed: claude !== "none", authenticated: claude === "ready" },
  codex: { installed: codex !== "none", authenticated: codex === "ready" },
  agy: { installed: false, authenticated: false },
  gemini: { installed: false, authenticated: false },
});
const answer = ({ token, claude, codex }) => {
  const a = agents(claude, codex);
  const anyReady = Object.values(a).some((x) => x.installed && x.authenticated);
  return `${JSON.stringify({ token_present: token, token_expired: false, any_agent_ready: anyReady, ready: token && anyReady, agents: a })}\n`;
};

// A home with the stand-in daemon where the application looks for it.
// Only for injected faults: the real daemon gives every ordinary state.
function daemonHome() {
  const home = tempHome();
  const resources = path.join(home, "res");
  const exe = path.join(resources, "daemon-dist/korvane-daemon/korvane-daemon");
  mkdirSync(path.dirname(exe), { recursive: true });
  copyFileSync(FAKE_DAEMON, exe);
  chmodSync(exe, 0o755);
  const fake = path.join(home, "fake");
  mkdirSync(fake);
  return { home, resources, fake };
}

const readIf = (file) => (existsSync(file) ? readFileSync(file, "utf8") : null);
// Pids of the daemon's long-running starts so far, in order.
const starts = (fake) => (readIf(path.join(fake, "starts")) ?? "").split("\n").filter(Boolean).map(Number);

function alive(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1]?.[0] !== "Z";
  } catch {
    return false;
  }
}

// Processes whose command line names a file in `home`: the stand-in's
// daemons, sign-in checks and the timers of its blocking pipes.
function processesOf(home) {
  const found = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, "utf8").includes(`${home}/`) && alive(pid)) found.push(Number(pid));
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

const kill = (pid) => {
  try {
    process.kill(pid, "SIGKILL");
  } catch {
    // Already ended.
  }
};

// Ends what the stand-in left running in this home once the application is
// gone (it was killed, so it stopped nothing): the daemons first, so that none
// starts another timer, then whatever else still names the home.
async function endLeftovers(home, fake) {
  const daemons = starts(fake);
  daemons.forEach(kill);
  await waitFor(() => !daemons.some(alive), { what: "the daemons to end" });
  await waitFor(
    () => {
      const rest = processesOf(home);
      rest.forEach(kill);
      return rest.length === 0;
    },
    { interval: 200, what: "the stand-in's processes to end" },
  );
}

// A home for the real daemon: the application runs the one of its own
// install layout; `put` seeds the CLI files it reads.
function put(file, text, mode = 0o644) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text, { mode });
}
const b64 = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
const jwt = (claims) => `${b64({ alg: "none" })}.${b64(claims)}.sig`;
// A CLI in a usual install folder (~/.local/bin); the daemon only checks it is there.
const installCli = (home, name) => put(path.join(home, ".local/bin", name), "#!/bin/sh\nexit 0\n", 0o755);
const signInClaude = (home) =>
  put(path.join(home, ".claude/.credentials.json"), JSON.stringify({ claudeAiOauth: { accessToken: "a", refreshToken: "r" } }), 0o600);
const signInCodex = (home) =>
  put(
    path.join(home, ".codex/auth.json"),
    JSON.stringify({ tokens: { id_token: jwt({ email: "codex@example.com" }), access_token: "a", refresh_token: "r" } }),
    0o600,
  );
const daemonToken = (home) => put(path.join(home, ".aikorvane/token"), jwt({ sub: "e2e", exp: Math.floor(Date.now() / 1000) + 86400 }), 0o600);

async function launch({ home, resources, fake }, extraEnv = {}) {
  const inspector = await freePort();
  const app = await startApp({
    home,
    inspector,
    env: {
      ...(resources ? { ZK_TEST_RESOURCE_DIR: resources, ZK_FAKE_DAEMON_DIR: fake } : {}),
      // Crash counts must not clear while a test runs, however slow the machine.
      ZK_TEST_DAEMON_RECOVERY_MS: "600000",
      ...extraEnv,
    },
  });
  const driver = await Driver.attach(inspector);
  await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
  return { app, driver };
}

// Signs in to the hosted service as far as the page knows (a token in local
// storage) and reloads; the sign-in check then runs again.
async function signIn(driver) {
  const b64 = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
  const token = `${b64({ alg: "none" })}.${b64({ sub: "e2e", exp: Math.floor(Date.now() / 1000) + 3600 })}.sig`;
  await driver.exec((t) => localStorage.setItem("zeb_korvane_token", t), token);
  await reloadPage(driver);
}

async function find(driver, xpath) {
  const el = await driver.req("POST", `/session/${driver.session}/element`, { using: "xpath", value: xpath });
  return Object.values(el)[0];
}

// A real click (refused when something covers the element).
async function click(driver, xpath) {
  await waitFor(() => driver.exec((x) => document.evaluate(x, document, null, 9, null).singleNodeValue !== null, xpath), {
    timeout: 30000,
    what: xpath,
  });
  try {
    await driver.req("POST", `/session/${driver.session}/element/${await find(driver, xpath)}/click`, {});
  } catch (e) {
    e.message = `clicking ${xpath}: ${e.message}`;
    throw e;
  }
}

const byTestId = (id) => `//*[@data-testid="${id}"]`;
const button = (text, within = "") => `${within}//button[normalize-space()="${text}"]`;

// What the page shows of the daemon and the sign-in state right now.
function view(driver) {
  return driver.exec(() => {
    const q = (id) => document.querySelector(`[data-testid="${id}"]`);
    const bar = q("daemon-status-bar");
    const rows = {};
    if (bar) {
      for (const dt of bar.querySelectorAll("dt")) rows[dt.textContent] = dt.nextElementSibling?.textContent ?? null;
    }
    const setup = q("cli-setup-banner");
    const onboarding = q("desktop-auth-onboarding");
    const error = q("daemon-error");
    return {
      // The workspace, with nothing laid over it.
      workspace: q("dock") !== null && q("auth-gate-overlay") === null,
      dot: q("daemon-status-dot") ? { title: q("daemon-status-dot").title, label: q("daemon-status-dot").getAttribute("aria-label") } : null,
      bar: bar
        ? {
            health: bar.dataset.health,
            header: bar.querySelector("button").textContent,
            rows,
            restart: q("daemon-restart-btn")?.textContent ?? null,
          }
        : null,
      restartingBanner: q("daemon-restarting-banner")?.textContent ?? null,
      setupBanner: setup ? { text: setup.firstChild.textContent, action: setup.querySelector("button")?.textContent } : null,
      onboarding: onboarding
        ? {
            title: onboarding.querySelector(".zk-brand-line")?.textContent,
            detectError: q("detect-error")?.textContent ?? null,
            tokenState: q("daemon-token-state")?.textContent ?? null,
            // Each agent's row: its name, its state and the action offered.
            agents: [...onboarding.querySelectorAll('[data-testid="desktopauth-manual"] .zk-row')]
              .map((r) => [...r.children].map((c) => c.textContent)),
            daemonError: error
              ? {
                  title: error.querySelector("strong")?.textContent,
                  hint: error.querySelector("p")?.textContent,
                  detail: error.querySelector("code")?.textContent ?? null,
                }
              : null,
          }
        : null,
    };
  });
}

async function waitView(driver, check, what, timeout = 30000) {
  let last;
  try {
    return await waitFor(
      async () => {
        last = await view(driver);
        return check(last) ? last : null;
      },
      { timeout, interval: 100, what },
    );
  } catch (e) {
    e.message += `\nlast seen: ${JSON.stringify(last)}`;
    throw e;
  }
}

// Notes every change of the checking screen, the restarting banner and the
// daemon bar's health from now on (short states a poll could miss).
function record(driver) {
  return driver.exec(() => {
    const snap = () => {
      const q = (id) => document.querySelector(`[data-testid="${id}"]`);
      const cs = q("checking-screen");
      return JSON.stringify({
        checking: cs
          ? { label: cs.querySelector(".zk-brand-line")?.textContent ?? "", rows: [...cs.querySelectorAll("li")].map((li) => li.textContent) }
          : null,
        restartingBanner: q("daemon-restarting-banner")?.textContent ?? null,
        health: q("daemon-status-bar")?.dataset.health ?? (q("daemon-status-dot") ? "dot" : null),
        overlay: q("auth-gate-overlay") !== null,
      });
    };
    const seen = (window.__zkSeen = []);
    let last = "";
    const take = () => {
      const s = snap();
      if (s !== last) seen.push(JSON.parse((last = s)));
    };
    take();
    new MutationObserver(take).observe(document.documentElement, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: ["data-health", "data-testid"],
    });
  });
}
const recorded = (driver) => driver.exec(() => window.__zkSeen ?? []);

// Waits (with the recorder running) until the check's result has flashed on
// the checking screen and the workspace is uncovered; gives that screen.
async function checkedFlash(driver) {
  const seen = await waitFor(
    async () => {
      const all = await recorded(driver);
      const at = all.findIndex((s) => s.checking?.label === `✓ // ${T.checked}`);
      return at >= 0 && all.slice(at + 1).some((s) => !s.checking && !s.overlay) && !all.at(-1).overlay ? all : null;
    },
    { timeout: 60000, interval: 100, what: "the checked screen to come and go" },
  );
  return seen.map((s) => s.checking).filter(Boolean);
}

async function status(driver) {
  const r = await driver.invoke("get_daemon_status", {});
  assert.ok(r.ok, `get_daemon_status: ${JSON.stringify(r)}`);
  return r.ok;
}

const runEnv = (fake, n, text) => writeFileSync(path.join(fake, `run-${n}.env`), text);

describe("daemon supervision in the window", () => {
  let where, app, driver;

  before(async () => {
    where = daemonHome(); // stand-in: these cases inject a hang, crashes and a rejected token
    writeFileSync(path.join(where.fake, "auth-check.out"), answer({ token: true, claude: "ready", codex: "installed" }));
    // The first sign-in check hangs until its first time limit: the page
    // shows the checking screen that long, then the retry answers.
    writeFileSync(path.join(where.fake, "auth-check.hang-once"), "");
    ({ app, driver } = await launch(where, { ZK_TEST_AUTH_CHECK_MS: "12000,20000" }));
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    await app?.exited;
    if (where) {
      await endLeftovers(where.home, where.fake);
      cleanup(where.home);
    }
  });

  test("the sign-in check's answer is shown, then the workspace with the daemon running", async () => {
    await signIn(driver);
    await waitFor(() => driver.exec(() => document.querySelector('[data-testid="checking-screen"]') !== null), {
      timeout: 10000,
      what: "the checking screen",
    });
    await record(driver);
    const seen = await checkedFlash(driver);
    const v = await waitView(driver, (v) => v.workspace && v.dot, "the workspace with the daemon's dot", 60000);
    assert.deepEqual(v.dot, { title: T.healthy, label: "데몬 정상 — 상세 보기" });
    assert.ok(seen.some((c) => c.label.endsWith(`// ${T.checking}`)), JSON.stringify(seen));
    assert.deepEqual(seen.at(-1), {
      label: `✓ // ${T.checked}`,
      rows: ["Claude ✓ OK", `Codex ✕ ${T.notLoggedIn}`, `Antigravity (agy) ✕ ${T.notInstalled}`],
    });
    // The gate started the daemon once, after the check, and the status names it.
    const pids = starts(where.fake);
    assert.equal(pids.length, 1);
    const s = await status(driver);
    assert.equal(s.is_running, true);
    assert.equal(s.pid, pids[0]);
    assert.equal(s.crashes, 0);
    assert.equal(s.last_error, undefined);
    assert.equal(s.restart_exhausted, false);
    assert.equal(s.auth_failed, false);

    await click(driver, byTestId("daemon-status-dot"));
    const open = await waitView(driver, (v) => v.bar?.rows[T.uptime] && v.bar.rows[T.uptime] !== "—", "the daemon's details");
    assert.equal(open.bar.health, "healthy");
    assert.equal(open.bar.header, T.healthy);
    assert.match(open.bar.rows[T.uptime], /^\d+s$|^\d+m \d+s$/);
    assert.equal(open.bar.rows[T.crashesRun], "0");
    assert.equal(open.bar.rows[T.crashesTotal], "0");
    assert.equal(open.bar.rows[T.lastExit], undefined);
    assert.equal(open.bar.restart, null, "no restart offered while healthy");
  });

  test("a crashed daemon is started again and the page shows it running", async () => {
    await record(driver);
    const [first] = starts(where.fake);
    process.kill(first, "SIGKILL");
    const second = await waitFor(() => starts(where.fake)[1], { timeout: 30000, what: "the daemon's second start" });
    const v = await waitView(
      driver,
      (v) => v.bar?.health === "healthy" && v.bar.rows[T.crashesRun] === "1" && v.restartingBanner === null,
      "the daemon running again after one crash",
    );
    assert.equal(v.bar.rows[T.crashesTotal], "1");
    assert.equal(v.bar.rows[T.lastExit], undefined, "a recovery clears the last exit");
    assert.equal(v.bar.restart, null);
    assert.equal(v.setupBanner, null, "a crash that recovers does not send the person to setup");
    // Between the crash and the recovery the page said it is restarting.
    const seen = await recorded(driver);
    assert.ok(seen.some((s) => s.restartingBanner === T.restartingBanner), JSON.stringify(seen));
    assert.equal(seen.at(-1).restartingBanner, null);
    const s = await status(driver);
    assert.deepEqual([s.is_running, s.pid, s.crashes, s.total_crashes, s.last_error], [true, second, 1, 1, undefined]);
    assert.equal(alive(first), false);
  });

  test("crashes past the limit leave the daemon stopped; the setup panel's restart brings it back", async () => {
    // The second daemon is killed; the next two end at once with code 5:
    // the fourth crash in a row exhausts the restarts.
    runEnv(where.fake, 3, "LIFE=0\nEXIT=5\n");
    runEnv(where.fake, 4, "LIFE=0\nEXIT=5\n");
    process.kill(starts(where.fake)[1], "SIGKILL");
    const v = await waitView(driver, (v) => v.bar?.health === "crashed", "the daemon down", 60000);
    assert.equal(v.bar.header, `${T.down} ${T.retryLimit}`);
    assert.deepEqual(
      [v.bar.rows[T.uptime], v.bar.rows[T.crashesRun], v.bar.rows[T.crashesTotal], v.bar.rows[T.lastExit]],
      ["—", "4", "4", "exit-5"],
    );
    assert.equal(v.bar.restart, T.restart);
    assert.equal(starts(where.fake).length, 4, "no start after the limit");
    const s = await status(driver);
    assert.deepEqual([s.is_running, s.restart_exhausted, s.crashes, s.pid], [false, true, 4, undefined]);
    // The sign-in view learns of it: the person, ready before, keeps the
    // workspace with a banner that opens the setup panel.
    const gated = await waitView(driver, (v) => v.setupBanner && v.restartingBanner === null, "the setup banner");
    assert.deepEqual(gated.setupBanner, { text: T.recheckNeeded, action: T.openSetup });
    await click(driver, button(T.openSetup, byTestId("cli-setup-banner")));
    const panel = await waitView(driver, (v) => v.onboarding?.daemonError, "the setup panel with the daemon's failure");
    assert.equal(panel.onboarding.title, T.localNeeded);
    assert.deepEqual(panel.onboarding.daemonError, { title: T.daemonFailed, hint: T.daemonFailedHint, detail: "exit-5" });
    assert.equal(panel.onboarding.tokenState, T.tokenPresent);
    assert.deepEqual(panel.onboarding.agents.slice(0, 3), [
      ["Claude CLI", T.ready],
      ["Codex CLI", T.notLoggedIn, T.signInAction],
      ["Antigravity (agy) CLI", T.notInstalled, T.installAction],
    ]);
    // The panel's restart starts the daemon and reloads the page.
    await click(driver, button(T.restart, byTestId("desktop-auth-onboarding")));
    const back = await waitView(driver, (v) => v.workspace && v.dot && !v.onboarding && !v.setupBanner, "the workspace with the daemon back", 60000);
    assert.equal(back.dot.title, T.healthy);
    const pids = starts(where.fake);
    assert.equal(pids.length, 5);
    const restarted = await status(driver);
    assert.deepEqual([restarted.is_running, restarted.pid, restarted.crashes, restarted.total_crashes, restarted.restart_exhausted], [true, pids[4], 0, 4, false]);
  });

  test("after the limit is reached again, the daemon bar's restart brings the daemon back", async () => {
    runEnv(where.fake, 6, "LIFE=0\nEXIT=5\n");
    runEnv(where.fake, 7, "LIFE=0\nEXIT=5\n");
    runEnv(where.fake, 8, "LIFE=0\nSIGNAL=SEGV\n");
    process.kill(starts(where.fake)[4], "SIGKILL");
    const v = await waitView(driver, (v) => v.bar?.health === "crashed", "the daemon down again", 60000);
    assert.equal(v.bar.header, `${T.down} ${T.retryLimit}`);
    // The bar starts folded after the reload: its header opens the details.
    await click(driver, `${byTestId("daemon-status-bar")}/button`);
    const open = await waitView(driver, (v) => v.bar?.restart, "the daemon's details with the restart");
    assert.deepEqual([open.bar.rows[T.crashesRun], open.bar.rows[T.crashesTotal], open.bar.rows[T.lastExit]], ["4", "8", "killed"]);
    assert.equal(starts(where.fake).length, 8);
    await click(driver, byTestId("daemon-restart-btn"));
    const back = await waitView(driver, (v) => v.bar?.health === "healthy", "the daemon running after the bar's restart");
    assert.equal(back.bar.header, T.healthy);
    assert.equal(back.bar.restart, null);
    assert.equal(back.bar.rows[T.lastExit], undefined);
    const pids = starts(where.fake);
    assert.equal(pids.length, 9);
    const s = await status(driver);
    assert.deepEqual([s.is_running, s.pid, s.crashes, s.total_crashes], [true, pids[8], 0, 8]);
  });

  test("a daemon whose token the service rejects is not restarted; the setup panel says so", async () => {
    // The running daemon crashes; its replacement reports a rejected token.
    runEnv(where.fake, 10, "ERR='  DAEMON_AUTH_FAILED'\nLIFE=0\nEXIT=1\n");
    process.kill(starts(where.fake)[8], "SIGKILL");
    const v = await waitView(driver, (v) => v.bar?.health === "crashed" && v.bar.rows[T.lastExit] === "auth-failed", "the rejected daemon", 60000);
    assert.equal(v.bar.header, T.down, "no retry limit was reached");
    assert.equal(v.bar.restart, T.restart);
    const s = await status(driver);
    assert.deepEqual([s.is_running, s.auth_failed, s.restart_exhausted], [false, true, false]);
    assert.equal(starts(where.fake).length, 10);
    await waitView(driver, (v) => v.setupBanner && v.restartingBanner === null, "the setup banner");
    await click(driver, button(T.openSetup, byTestId("cli-setup-banner")));
    const panel = await waitView(driver, (v) => v.onboarding?.daemonError, "the setup panel with the rejected token");
    assert.deepEqual(panel.onboarding.daemonError, { title: T.authFailed, hint: T.authFailedHint, detail: null });
    assert.equal(starts(where.fake).length, 10, "a rejected daemon is not started again");
  });
});

describe("a sign-in check that times out", () => {
  let where, app, driver;

  before(async () => {
    where = daemonHome(); // stand-in: the sign-in check hangs
    // Every sign-in check hangs until this is removed: the detection times out.
    writeFileSync(path.join(where.fake, "auth-check.hang"), "");
    ({ app, driver } = await launch(where, { ZK_TEST_AUTH_CHECK_MS: "3000,3000" }));
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    await app?.exited;
    if (where) {
      await endLeftovers(where.home, where.fake);
      cleanup(where.home);
    }
  });

  test("a check that times out, without a running daemon, opens setup with the time-out explained", async () => {
    await signIn(driver);
    const v = await waitView(driver, (v) => v.onboarding?.detectError, "the setup panel", 60000);
    assert.equal(v.onboarding.detectError, T.detectTimeout);
    assert.equal(v.onboarding.tokenState, T.tokenNotSet);
    assert.equal(v.onboarding.daemonError, null);
    assert.equal(v.setupBanner, null);
    assert.equal(starts(where.fake).length, 0, "the gate launched nothing");
  });
});

describe("sign-in state in the window", () => {
  let home, app, driver;

  before(async () => {
    home = tempHome();
    // A daemon token and Claude installed but signed out; no Codex.
    daemonToken(home);
    installCli(home, "claude");
    ({ app, driver } = await launch({ home }));
  });

  after(async () => {
    // The app is killed, so it stops nothing: the daemon it started is ended here.
    const daemon = (await driver?.invoke("get_daemon_status", {}).catch(() => null))?.ok?.pid;
    await driver?.close();
    app?.kill();
    if (daemon) kill(daemon);
    await app?.exited;
    if (daemon) await waitFor(() => !alive(daemon), { what: "the daemon to end" });
    if (home) cleanup(home);
  });

  test("a token with no signed-in CLI gives the workspace with the CLI setup banner", async () => {
    await signIn(driver);
    const v = await waitView(driver, (v) => v.setupBanner && !v.onboarding, "the setup banner");
    assert.deepEqual(v.setupBanner, { text: T.cliSetupNeeded, action: T.openSetup });
    await click(driver, button(T.openSetup, byTestId("cli-setup-banner")));
    const panel = await waitView(driver, (v) => v.onboarding, "the setup panel");
    assert.equal(panel.onboarding.detectError, null);
    assert.equal(panel.onboarding.tokenState, T.tokenPresent);
    assert.deepEqual(panel.onboarding.agents.slice(0, 3), [
      ["Claude CLI", T.notLoggedIn, T.signInAction],
      ["Codex CLI", T.notInstalled, T.installAction],
      ["Antigravity (agy) CLI", T.notInstalled, T.installAction],
    ]);
  });

  test("signing in later shows the workspace, and the daemon the gate held back starts by itself", async () => {
    // Nothing is pressed: the back end's gate sees the sign-in files change,
    // checks again and sends the page its answer, which closes the setup
    // panel; the daemon comes up with no restart by hand, and its dot says so.
    signInClaude(home);
    installCli(home, "codex");
    signInCodex(home);
    const v = await waitView(driver, (v) => v.workspace && !v.onboarding && !v.setupBanner && v.dot, "the workspace with the daemon running", 60000);
    assert.equal(v.dot.title, T.healthy);
    const started = await status(driver);
    assert.equal(started.is_running, true);
    assert.ok(alive(started.pid), JSON.stringify(started));
    assert.match(
      readFileSync(`/proc/${started.pid}/cmdline`, "utf8").split("\0")[0],
      /\/lib\/zeb-korvane\/daemon-dist\/korvane-daemon\/korvane-daemon$/,
    );
    // The ready answer is remembered for the next start.
    const saved = JSON.parse(await driver.exec(() => localStorage.getItem("zeb.cliAuth.lastReady.v1")));
    assert.equal(typeof saved.at, "number");
    assert.equal(saved.status.ready, true);
  });
});
