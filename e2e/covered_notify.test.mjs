// An agent that starts waiting while another window covers the app: the
// person who put a browser over the workspace still hears of it. The
// covered window's page is hidden (its other polls rest), yet the tabs'
// foreground watch goes on, and the tab's desktop notification (to a
// stand-in notification service on a session bus of the test's own) and its
// phone push go out while the window is covered. Uncovered, the page sees
// the same waiting agent and tells nobody a second time.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { APP, askingClaude, cleanup, fixtureShell, tempHome, waitFor } from "./lib.mjs";
import { closeWalk, hands, openTerminalAndRun, startScreen, startSignedIn } from "./person.mjs";

// The product build when one is given (ZK_PRODUCT_APP), else the test build.
const EXE = process.env.ZK_PRODUCT_APP || APP;
const HERE = path.dirname(fileURLToPath(import.meta.url));
const SID = "5d0c3b2a-1e4f-4a6b-9c8d-7e6f5a4b3c2d";
const WAITING_TEXT = "답을 기다리는 중";

/** Runs in the page: notes the page's calls of `commands` from now on (the bridge serialises each call with the page's JSON.stringify). */
function noteCalls(commands) {
  const calls = (window.__zkNoted = []);
  const stringify = JSON.stringify;
  JSON.stringify = function (value, ...rest) {
    if (value && typeof value === "object" && commands.includes(value.cmd) && value.args && typeof value.args === "object") calls.push({ cmd: value.cmd, args: { ...value.args }, at: Date.now() });
    return stringify.call(this, value, ...rest);
  };
}

/** A session bus of our own, so that the stand-in owns the notification service's name alone: {address, stop()}. */
async function privateBus() {
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  let said = "";
  bus.stdout.setEncoding("utf8");
  bus.stdout.on("data", (chunk) => (said += chunk));
  await waitFor(() => said.includes("\n") || bus.exitCode !== null, { what: "the session bus's address" });
  if (!said.includes("\n")) throw new Error(`dbus-daemon ended (${bus.exitCode})`);
  return { address: said.split("\n")[0].trim(), stop: () => bus.kill("SIGKILL") };
}

/** The stand-in notification service on `address`: {shown: [{app, summary, body, at}], stop()}. */
async function notificationService(address) {
  const child = spawn("/usr/bin/python3", [path.join(HERE, "notify_service.py")], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const shown = [];
  let ready = false;
  let text = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    text += chunk;
    for (let nl = text.indexOf("\n"); nl >= 0; nl = text.indexOf("\n")) {
      const line = text.slice(0, nl);
      text = text.slice(nl + 1);
      if (line === "ready") ready = true;
      else shown.push(JSON.parse(line));
    }
  });
  await waitFor(() => ready || child.exitCode !== null, { what: "the stand-in notification service", timeout: 30000 });
  if (!ready) throw new Error("the stand-in notification service did not start");
  return { shown, stop: () => child.kill("SIGKILL") };
}

describe("an agent that starts waiting while another window covers the app", () => {
  let home, bus, notes, screen, app, driver, wid, h, tab, cover, goAt;
  const onScreen = () => ({ env: { ...process.env, DISPLAY: screen.display } });
  const exec = (fn, ...args) => driver.exec(fn, ...args);
  const seenState = () => exec(() => ({ visibility: document.visibilityState, covered: window.__ZEB_WINDOW_COVERED__ === true }));
  /** Waits until the page sees its window as `expected` ({visibility, covered}). */
  async function waitForSeen(expected, what) {
    let last = null;
    try {
      await waitFor(async () => ((last = await seenState()), last.visibility === expected.visibility && last.covered === expected.covered), { what, timeout: 30000 });
    } catch (e) {
      throw new Error(`${e.message}; the page last saw ${JSON.stringify(last)}`);
    }
  }
  const waitingNotes = () => notes.shown.filter((n) => n.body === WAITING_TEXT);
  const pushes = () => exec(() => window.__zkNoted.filter((c) => c.cmd === "phone_push").map((c) => c.args));

  before(async () => {
    home = tempHome();
    bus = await privateBus();
    notes = await notificationService(bus.address);
    const { project, bin } = askingClaude(home, SID, "toolu_01COVERED");

    screen = await startScreen(home);
    ({ app, driver, wid } = await startSignedIn({
      home,
      display: screen.display,
      app: EXE,
      env: { SHELL: fixtureShell(home), DBUS_SESSION_BUS_ADDRESS: bus.address },
    }));
    h = hands(screen.display, driver, wid);
    // The agent starts once the file "go" appears: nothing needs typing while the window is covered.
    tab = await openTerminalAndRun(
      driver,
      h,
      `export PATH="${bin}:$PATH"; cd "${project}"; echo armed; until [ -e "${home}/go" ]; do sleep 0.1; done; claude ${SID}`,
      "armed",
    );
  });

  after(async () => {
    cover?.kill("SIGKILL");
    await closeWalk({ driver, app, screen });
    notes?.stop();
    bus?.stop();
    if (home) cleanup(home);
  });

  test("the desktop notification and the phone push go out while the window is covered", async (t) => {
    cover = spawn("/usr/bin/python3", [path.join(HERE, "cover_window.py"), "zk-cover"], { ...onScreen(), stdio: "ignore" });
    const coverWid = await waitFor(
      () => {
        try {
          return execFileSync("xdotool", ["search", "--classname", "^zk-cover$"], onScreen()).toString().trim().split("\n")[0];
        } catch {
          return null;
        }
      },
      { what: "the covering window", timeout: 30000 },
    );
    const size = execFileSync("xdotool", ["getdisplaygeometry"], onScreen()).toString().trim().split(" ");
    h.x("windowsize", "--sync", coverWid, ...size);
    h.x("windowmove", "--sync", coverWid, 0, 0);
    h.x("windowactivate", "--sync", coverWid);
    await waitForSeen({ visibility: "hidden", covered: true }, "a hidden document that knows its window is covered");
    assert.deepEqual(notes.shown, [], "nothing was announced before the agent waits");

    await exec(noteCalls, ["phone_push"]);
    goAt = Date.now();
    writeFileSync(path.join(home, "go"), "");
    await waitFor(() => waitingNotes().length > 0, { what: "the desktop notification of the waiting tab", timeout: 30000 });
    const [shown] = waitingNotes();
    t.diagnostic(`notified ${shown.at - goAt} ms after the agent was started`);
    assert.ok(shown.summary.trim() !== "", "the notification names the tab");
    assert.deepEqual(await seenState(), { visibility: "hidden", covered: true }, "the window was still covered");
    await waitFor(async () => (await pushes()).length > 0, { what: "the phone push", timeout: 30000 });
    assert.deepEqual(await pushes(), [{ panelId: tab, title: shown.summary, kind: "waiting" }]);
  });

  test("uncovered, the same waiting agent is announced no second time", async () => {
    cover.kill("SIGKILL");
    cover = null;
    await waitForSeen({ visibility: "visible", covered: false }, "a visible document once uncovered");
    // Two foreground questions about the tab since it was seen again: the
    // page has looked at the waiting agent again and again.
    await exec(noteCalls, ["phone_push", "term_foreground", "term_foregrounds"]);
    const asked = () => exec((id) => window.__zkNoted.filter((c) => c.args.id === `term:${id}` || (c.args.ids ?? []).includes(`term:${id}`)).length, tab);
    await waitFor(async () => (await asked()) >= 2, { what: "the tab asked twice once uncovered", timeout: 30000 });
    assert.equal(waitingNotes().length, 1, JSON.stringify(notes.shown));
    assert.deepEqual(await pushes(), []);
  });
});
