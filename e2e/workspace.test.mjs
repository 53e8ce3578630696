// The workspace page in the real application: the sign-in gate without a
// reachable service, the default layout for a signed-in fresh profile, the
// menu's New Terminal, and quitting with and without working tabs.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync } from "node:fs";
import path from "node:path";
import { Driver, cleanup, freePort, screenColours, startApp, tempHome, waitFor } from "./lib.mjs";

const QUIT_LINE = "[quit] 웹이 2s 안에 응답하지 않아 그대로 종료한다";
const xdotool = (...args) => execFileSync("xdotool", args.map(String)).toString().trim();

// A JWT-shaped token that expires in an hour; the page reads only its claims.
function testToken() {
  const b64 = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
  return `${b64({ alg: "none" })}.${b64({ sub: "e2e", exp: Math.floor(Date.now() / 1000) + 3600 })}.sig`;
}

function logOf(app) {
  try {
    return app.output();
  } catch {
    return "";
  }
}

async function startDriven(home) {
  const port = await freePort();
  const app = await startApp({ home, inspector: port });
  await waitFor(() => /first page loaded/.test(logOf(app)), { what: "the first page", timeout: 40000 });
  const driver = await Driver.attach(port);
  await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the page" });
  const wid = await waitFor(
    () => {
      try {
        return xdotool("search", "--all", "--onlyvisible", "--pid", app.child.pid, "--name", "^Zeb Korvane$").split("\n")[0];
      } catch {
        return null;
      }
    },
    { what: "the main window" },
  );
  return { app, driver, wid };
}

const present = (driver, testId) =>
  driver.exec((id) => document.querySelector(`[data-testid="${id}"]`) !== null, testId);

const panelTitles = (driver) =>
  driver.exec(() => [...document.querySelectorAll(".dv-tab")].map((t) => t.textContent.trim()));

function press(wid, keys) {
  xdotool("windowfocus", "--sync", wid);
  xdotool("key", keys);
}

// Seeds a signed-in user whose agent CLIs were ready a moment ago, and loads the page again.
async function signIn(driver) {
  await driver.exec(
    (token) => {
      localStorage.setItem("zeb_korvane_token", token);
      localStorage.setItem(
        "zeb.cliAuth.lastReady.v1",
        JSON.stringify({ at: Date.now(), status: { ready: true, claude: { installed: true, authenticated: true } } }),
      );
      location.reload();
    },
    testToken(),
  );
  await waitFor(() => present(driver, "dock"), { what: "the workspace", timeout: 30000 });
}

describe("sign-in gate", () => {
  let home, app, driver;

  before(async () => {
    home = tempHome();
    ({ app, driver } = await startDriven(home));
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    cleanup(home);
  });

  test("without a reachable service shows the sign-in screen and the way to a terminal", async () => {
    await waitFor(() => present(driver, "open-terminal-only"), { what: "the terminal-only button", timeout: 30000 });
    const text = await driver.exec(() => document.body.innerText);
    assert.match(text, /터미널만 열기/);
    assert.ok(!(await present(driver, "dock")), "the workspace must not be mounted");
    await new Promise((r) => setTimeout(r, 300));
    const shot = path.join(home, "gate.png");
    const colours = screenColours(shot);
    assert.ok(colours > 16, `only ${colours} colours on screen`);
    // Kept for a person to look at when asked for.
    if (process.env.ZK_E2E_SHOTS) copyFileSync(shot, path.join(process.env.ZK_E2E_SHOTS, "workspace-gate.png"));
    await driver.exec(() => document.querySelector('[data-testid="open-terminal-only"]').click());
    await waitFor(() => present(driver, "standalone-terminal"), { what: "the standalone terminal" });
  });
});

describe("workspace", () => {
  let home, app, driver, wid;

  before(async () => {
    home = tempHome();
    ({ app, driver, wid } = await startDriven(home));
    await signIn(driver);
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    cleanup(home);
  });

  test("a fresh profile shows the default layout", async () => {
    const titles = await waitFor(async () => {
      const t = await panelTitles(driver);
      // A panel's frame can be there before its title text is.
      return t.length >= 6 && t.every((title) => title !== "") && t;
    }, { what: "the default panels with their titles" });
    assert.deepEqual([...titles].sort(), ["Activity", "Agents", "Projects", "Skills", "Triggers", "Workflow"]);
    if (process.env.ZK_E2E_SHOTS) {
      await new Promise((r) => setTimeout(r, 500));
      screenColours(path.join(process.env.ZK_E2E_SHOTS, "workspace-default.png"));
    }
  });

  test("the menu's New Terminal adds a terminal panel", async () => {
    const before = await driver.exec(() => document.querySelectorAll('[data-testid="terminal-slot"]').length);
    press(wid, "ctrl+shift+t");
    await waitFor(
      async () => (await driver.exec(() => document.querySelectorAll('[data-testid="terminal-slot"]').length)) === before + 1,
      { what: "the new terminal panel" },
    );
  });

  test("a focused terminal at rest blinks its cursor without a running animation", async () => {
    const host = '[data-testid="terminal-host"]';
    await waitFor(() => driver.exec((sel) => !!document.querySelector(`${sel} .xterm-screen`), host), {
      what: "the terminal view",
      timeout: 30000,
    });
    // Focus the terminal as a person does: a click into it.
    const el = await driver.req("POST", `/session/${driver.session}/element`, {
      using: "css selector",
      value: `${host} .xterm-screen`,
    });
    await driver.req("POST", `/session/${driver.session}/element/${Object.values(el)[0]}/click`, {});
    await waitFor(
      () => driver.exec((sel) => !!document.querySelector(`${sel} .xterm-rows.xterm-focus .xterm-cursor-blink`), host),
      { what: "the focused terminal's blinking cursor", timeout: 30000 },
    );
    // A running animation keeps the page painting every frame: once the new
    // panel's transitions have ended, none is left running.
    const running = () =>
      driver.exec(() =>
        document.getAnimations().filter((a) => a.playState === "running").map((a) => a.animationName ?? String(a)),
      );
    try {
      await waitFor(async () => (await running()).length === 0, { what: "no running animation", timeout: 30000 });
    } catch (error) {
      assert.fail(`${error.message}: ${JSON.stringify(await running())}`);
    }
    // Yet the cursor still shows and hides: its colour in each half. It
    // holds still 10 s after the last key or output, as text cursors on this
    // desktop do, so a key (Ctrl+E: the shell's end of line, nothing to see)
    // starts it blinking anew after that wait.
    press(wid, "ctrl+e");
    const colourWhen = (off) =>
      waitFor(
        () =>
          driver.exec(
            (sel, off) => {
              const h = document.querySelector(sel);
              if (h.classList.contains("zk-cursor-off") !== off) return null;
              return getComputedStyle(h.querySelector(".xterm-cursor")).backgroundColor;
            },
            host,
            off,
          ),
        { what: `the cursor ${off ? "hidden" : "shown"}`, timeout: 10000, interval: 50 },
      );
    const shown = await colourWhen(false);
    const hidden = await colourWhen(true);
    assert.notEqual(shown, hidden);
  });

  test("quitting with a working tab asks first and keeps the app", async () => {
    await waitFor(() => driver.exec(() => typeof window.__zebWorkspaceTest === "object"), { what: "the test handle" });
    await driver.exec(() => window.__zebWorkspaceTest.setTabActivity("terminal-e2e", "busy"));
    press(wid, "ctrl+shift+q");
    await waitFor(() => present(driver, "quit-dialog"), { what: "the quit dialog" });
    // Past the back end's watchdog: the acknowledgement kept the app.
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(app.child.exitCode, null);
    assert.ok(!logOf(app).includes(QUIT_LINE), logOf(app));
    await driver.exec(() => document.querySelector('[data-testid="quit-keep-working"]').click());
    await driver.exec(() => window.__zebWorkspaceTest.setTabActivity("terminal-e2e", null));
  });

  test("quitting an idle workspace exits at once", async () => {
    press(wid, "ctrl+shift+q");
    const { code } = await app.exited;
    assert.equal(code, 0);
    assert.ok(!logOf(app).includes(QUIT_LINE), "the page answered, the watchdog did not end the app");
  });
});
