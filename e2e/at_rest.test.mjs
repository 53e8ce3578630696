// The workspace at rest, signed in with three idle terminal tabs. While the
// window is seen, the tabs' foreground is asked at one shared tick, in one
// call for all of them. A minimized window is a hidden document to the page:
// its polls rest and the app starts no process. One that other windows cover
// entirely is hidden too, but keeps the tabs' shared tick so that an agent
// that starts waiting is still announced (e2e/covered_notify.test.mjs). Shown
// again, the page is visible, the polls resume and the terminal takes typing
// as before.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { APP, cleanup, fixtureShell, tempHome, waitFor } from "./lib.mjs";
import { closeWalk, focusedPanelId, hands, openTerminalAndRun, startScreen, startSignedIn, terminalRowsInPage } from "./person.mjs";

// The product build when one is given (ZK_PRODUCT_APP), else the test build.
const EXE = process.env.ZK_PRODUCT_APP || APP;
const HERE = path.dirname(fileURLToPath(import.meta.url));
// What the page asks of the back end on a timer while it is seen.
const POLLS = ["term_foreground", "term_foregrounds", "agent_activity", "conversation_action"];
const REST_MS = 60_000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Runs in the page: notes every command the page sends to the back end from
 * now on (the bridge's internals are frozen, but it serialises each call with
 * the page's JSON.stringify), or empties the notes when they are kept already.
 */
function noteCalls() {
  if (window.__zkCalls) {
    window.__zkCalls.length = 0;
    return;
  }
  const calls = (window.__zkCalls = []);
  const stringify = JSON.stringify;
  JSON.stringify = function (value, ...rest) {
    if (value && typeof value === "object" && typeof value.cmd === "string" && Object.keys(value).every((k) => k === "cmd" || k === "args" || k === "bytes")) {
      const args = value.args ?? {};
      calls.push({ cmd: value.cmd, ids: Array.isArray(args.ids) ? [...args.ids].sort() : typeof args.id === "string" ? [args.id] : null });
    }
    return stringify.call(this, value, ...rest);
  };
}

/** Runs in the page: the noted calls of the named commands. */
function notedCalls(commands) {
  return (window.__zkCalls ?? []).filter((c) => commands.includes(c.cmd));
}

/** The parent of a process, or null once it is gone. */
function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return null;
  }
}

function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").replace(/\0/g, " ").trim();
  } catch {
    return "(gone)";
  }
}

/**
 * Every process started on the machine from now on, as {parent, child, at,
 * command}: from the kernel's process events when this test may read them
 * (each fork, however short its life), else by looking at /proc every 20 ms.
 */
async function watchBirths() {
  const births = [];
  const note = (parent, child) => {
    const birth = { parent, child, at: Date.now(), command: commandOf(child) };
    births.push(birth);
    // After its exec the child shows its own command line.
    setTimeout(() => {
      const later = commandOf(child);
      if (later !== "(gone)") birth.command = later;
    }, 50);
  };
  const events = spawn("/usr/bin/python3", [path.join(HERE, "proc_births.py")], { stdio: ["ignore", "pipe", "ignore"] });
  let text = "";
  const ready = new Promise((resolve) => {
    events.stdout.setEncoding("utf8");
    events.stdout.on("data", (chunk) => {
      text += chunk;
      let nl;
      while ((nl = text.indexOf("\n")) >= 0) {
        const line = text.slice(0, nl);
        text = text.slice(nl + 1);
        if (line === "ready") resolve(true);
        else if (line.startsWith("unavailable")) resolve(false);
        else {
          const [parent, child] = line.split(" ").map(Number);
          note(parent, child);
        }
      }
    });
    events.once("exit", () => resolve(false));
  });
  if (await ready) return { births, how: "process events", stop: () => events.kill("SIGKILL") };

  const seen = new Set(readdirSync("/proc").filter((p) => /^\d+$/.test(p)));
  const timer = setInterval(() => {
    for (const pid of readdirSync("/proc")) {
      if (!/^\d+$/.test(pid) || seen.has(pid)) continue;
      seen.add(pid);
      const parent = parentOf(pid);
      if (parent !== null) note(parent, Number(pid));
    }
  }, 20);
  return { births, how: "/proc every 20 ms", stop: () => clearInterval(timer) };
}

/** Whether `pid` descends from `root`, by the births seen and the live process table. */
function descendsFrom(pid, root, births) {
  const parents = new Map(births.map((b) => [b.child, b.parent]));
  for (let p = pid, hops = 0; p && p > 1 && hops < 64; hops += 1) {
    if (p === root) return true;
    p = parents.get(p) ?? parentOf(p);
  }
  return false;
}

describe("the workspace at rest", () => {
  let home, screen, app, driver, wid, h, watch;
  let tabs = [];
  const exec = (fn, ...args) => driver.exec(fn, ...args);
  const visibility = () => exec(() => document.visibilityState);
  const tabIds = () => tabs.map((id) => `term:${id}`).sort();

  /** Waits for a term_foregrounds call that asks about every open tab. */
  const askedAboutEveryTab = (what) =>
    waitFor(async () => (await exec(notedCalls, ["term_foregrounds"])).some((c) => JSON.stringify(c.ids) === JSON.stringify(tabIds())), {
      what,
      timeout: 30000,
    });

  /** What the app started since `since`: processes of its tree born then. */
  const startedSince = (since) =>
    watch.births.filter((b) => b.at >= since && descendsFrom(b.parent, app.child.pid, watch.births)).map((b) => `${b.child} ${b.command}`);

  /** Types a command into the tab that holds the keyboard and waits for its answer there. */
  async function typeAndSee(id, command, shows) {
    h.type(`${command}\n`);
    await waitFor(async () => ((await exec(terminalRowsInPage, id)) ?? []).includes(shows), { what: `"${shows}" in tab ${id}`, timeout: 30000 });
  }

  before(async () => {
    home = tempHome();
    watch = await watchBirths();
    screen = await startScreen(home);
    ({ app, driver, wid } = await startSignedIn({ home, display: screen.display, app: EXE, env: { SHELL: fixtureShell(home) } }));
    h = hands(screen.display, driver, wid);
    for (const n of [1, 2, 3]) tabs.push(await openTerminalAndRun(driver, h, `echo tab-$((${n}*11))`, `tab-${n * 11}`));
    await exec(noteCalls);
  });

  after(async () => {
    watch?.stop();
    await closeWalk({ driver, app, screen });
    if (home) cleanup(home);
  });

  test("seen: every open tab is asked at one tick, in one call", async () => {
    await exec(noteCalls);
    await askedAboutEveryTab("a tick asking about every tab");
    await waitFor(async () => (await exec(notedCalls, ["term_foregrounds"])).length >= 3, { what: "three ticks", timeout: 30000 });
    const calls = await exec(notedCalls, ["term_foreground", "term_foregrounds"]);
    assert.deepEqual(
      calls.filter((c) => c.cmd !== "term_foregrounds" || JSON.stringify(c.ids) !== JSON.stringify(tabIds())),
      [],
      "every call of the tick asks about all three tabs at once",
    );
  });

  test("minimized: the document is hidden, nothing is polled and no process is started", async () => {
    const typedBefore = await exec(focusedPanelId);
    assert.equal(typedBefore, tabs.at(-1), "the last tab opened holds the keyboard");
    h.x("windowminimize", "--sync", wid);
    await waitFor(async () => (await visibility()) === "hidden", { what: "a hidden document", timeout: 30000 });
    // Calls already on their way when the page was hidden are let through.
    await sleep(1000);
    await exec(noteCalls);
    const since = Date.now();
    await sleep(REST_MS);
    assert.equal(await visibility(), "hidden");
    assert.deepEqual(await exec(notedCalls, POLLS), [], "polls while the window is minimized");
    const asked = (await exec(() => window.__zkCalls.map((c) => c.cmd))).join(", ");
    assert.deepEqual(startedSince(since), [], `processes the app started while minimized (seen by ${watch.how}; the page asked: ${asked})`);
  });

  test("restored: visible again, the polls resume and the terminal takes typing", async () => {
    await exec(noteCalls);
    await waitFor(
      async () => {
        // Activating a minimized window shows it again (asked again when a
        // busy window manager let the first request pass).
        try {
          execFileSync("xdotool", ["windowactivate", wid], { env: { ...process.env, DISPLAY: screen.display }, timeout: 10000 });
        } catch {}
        return (await visibility()) === "visible";
      },
      { what: "a visible document", timeout: 60000, interval: 1000 },
    );
    await askedAboutEveryTab("the tabs asked again once visible");
    await waitFor(async () => (await exec(focusedPanelId)) === tabs.at(-1), { what: "the keyboard back in the last tab", timeout: 30000 });
    await typeAndSee(tabs.at(-1), "echo back-$((40+2))", "back-42");
  });

  test("covered entirely by another window: hidden as well, and visible once uncovered", async () => {
    const onScreen = { env: { ...process.env, DISPLAY: screen.display } };
    const cover = spawn("/usr/bin/python3", [path.join(HERE, "cover_window.py"), "zk-cover"], { ...onScreen, stdio: "ignore" });
    try {
      const coverWid = await waitFor(
        () => {
          try {
            return execFileSync("xdotool", ["search", "--classname", "^zk-cover$"], onScreen).toString().trim().split("\n")[0];
          } catch {
            return null;
          }
        },
        { what: "the covering window", timeout: 30000 },
      );
      const size = execFileSync("xdotool", ["getdisplaygeometry"], onScreen).toString().trim().split(" ");
      h.x("windowsize", "--sync", coverWid, ...size);
      h.x("windowmove", "--sync", coverWid, 0, 0);
      h.x("windowactivate", "--sync", coverWid);
      await waitFor(async () => (await visibility()) === "hidden", { what: "a hidden document under the covering window", timeout: 30000 });
    } finally {
      cover.kill("SIGKILL");
    }
    await waitFor(async () => (await visibility()) === "visible", { what: "a visible document once uncovered", timeout: 30000 });
    await exec(noteCalls);
    await askedAboutEveryTab("the tabs asked again once uncovered");
    h.x("windowactivate", "--sync", wid);
    await waitFor(async () => (await exec(focusedPanelId)) === tabs.at(-1), { what: "the keyboard back in the last tab", timeout: 30000 });
    await typeAndSee(tabs.at(-1), "echo seen-$((50+5))", "seen-55");
  });
});
