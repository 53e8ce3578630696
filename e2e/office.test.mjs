// The office view of the Dots in the real application, on the test build's
// office page: the layouts a person sees, saved as screenshots (artefacts of
// the run) at fixed states: four floors stacked by day and by night, one floor
// with a fire, and the café in the rain with a queue and a lunch; and from the
// real path, the workspace's tabs running the stand-in agent busy, waiting and
// idle, seated in the Dots view's office on the floors of their states. The
// tests run their own X screen, tall enough for four floors.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { cleanup, Driver, fixtureShell, freePort, processesIn, startApp, tempHome, waitFor } from "./lib.mjs";
import { closeWalk, hands, openTerminalAndRun, startScreen, startSignedIn } from "./person.mjs";

const SHOTS = process.env.ZK_E2E_SHOTS || path.join(path.dirname(new URL(import.meta.url).pathname), "artifacts", "office");
const SCREEN = { w: 1280, h: 2200 };
const REAL_H = 2400;
const FIXTURE_BIN = path.join(process.env.ZK_SOURCE_DIR || path.join(path.dirname(new URL(import.meta.url).pathname), ".."), "backend/terminal/tests/fixtures/detect/bin");

function tallScreen(home, height = SCREEN.h) {
  return startScreen(home, `${SCREEN.w}x${height}`);
}

describe("office view", () => {
  let home, screen, app, driver;

  const exec = (fn, ...args) => driver.exec(fn, ...args);

  async function windowSize(width, height) {
    await driver.req("POST", `/session/${driver.session}/window/rect`, { x: 0, y: 0, width, height });
    await waitFor(async () => {
      const size = await exec(() => [window.innerWidth, window.innerHeight]);
      return Math.abs(size[0] - width) <= 40 && Math.abs(size[1] - height) <= 80;
    }, { timeout: 20000, what: `a ${width}x${height} window` });
  }

  async function open(query) {
    await driver.navigate(`zk://localhost/office-test?${query}`);
    await waitFor(() => exec(() => document.querySelector('[data-testid="office-test"] .dot-office') !== null), { timeout: 30000, what: "the office page" });
  }

  const drawn = (floor) => exec((f) => document.querySelectorAll(`.dot-office-floor${f === null ? "" : `[data-floor="${f}"]`} .dot-office-member`).length, floor);

  async function chooseFloor(floor) {
    await exec((f) => document.querySelector(`[data-floor-button="${f}"]`).click(), floor);
    await waitFor(() => exec((f) => document.querySelector(".dot-office").getAttribute("data-floor") === String(f), floor), { what: `floor ${floor} shown` });
  }

  function shot(name) {
    mkdirSync(SHOTS, { recursive: true });
    const file = path.join(SHOTS, `${name}.png`);
    execFileSync("import", ["-display", screen.display, "-window", "root", file]);
    return file;
  }

  before(async () => {
    home = tempHome();
    screen = await tallScreen(home);
    const inspector = await freePort();
    app = await startApp({ home, inspector, env: { DISPLAY: screen.display } });
    driver = await Driver.attach(inspector);
    await waitFor(async () => (await exec(() => document.readyState)) === "complete", { what: "the first page" });
  });

  after(async () => {
    await closeWalk({ driver, app, screen });
    cleanup(home);
  });

  test("four floors stack in a tall window, by day at 12:30 and by night at 00:30, twelve Dots in all six states", async () => {
    await windowSize(1240, 2150);
    for (const [at, light] of [["12:30", "is-day"], ["00:30", "is-night"]]) {
      await open(`n=12&at=${at}&levels=0,2,4,6,8,9`);
      await waitFor(() => exec(() => document.querySelector(".dot-office").getAttribute("data-layout") === "stack"), { what: "the stacked layout" });
      assert.equal(await exec(() => document.querySelectorAll(".dot-office-floor").length), 4);
      await waitFor(async () => (await drawn(null)) === 12, { timeout: 20000, what: "twelve Dots on the floors" });
      assert.ok(await exec((c) => document.querySelector(".dot-office").classList.contains(c), light));
      const states = await exec(() => [...new Set([...document.querySelectorAll(".dot-office-member")].map((el) => [...el.classList].find((c) => /^dot-(rest|work|ask|queue|done|error)$/.test(c))))].sort());
      assert.deepEqual(states, ["dot-ask", "dot-done", "dot-error", "dot-queue", "dot-rest", "dot-work"]);
      shot(`stacked-${at.replace(":", "")}`);
    }
  });

  test("2F alone at 1200 x 675: a fire, the café's idle member come up to put it out, and the fireworks of a finished build", async () => {
    await windowSize(1200, 675 + 36);
    await open("n=6&states=rest,work,work,work,work,work&change=1:error@1500");
    await waitFor(() => exec(() => document.querySelector(".dot-office").getAttribute("data-layout") === "single"), { what: "one floor" });
    await chooseFloor(2);
    await waitFor(() => exec(() => document.querySelector(".dot-fire") !== null), { timeout: 20000, what: "the fire" });
    // The only idle member sits in the café: it rides up and puts the fire out.
    await waitFor(() => exec(() => document.querySelector('.dot-office-floor[data-floor="2"] .dot-office-member[data-act="extinguish"]') !== null),
      { timeout: 90000, what: "the responder putting the fire out on 2F" });
    await exec(() => window.__zebOffice.change(2, "done", "npm run build"));
    await waitFor(() => exec(() => document.querySelector(".dot-fireworks .dot-spark") !== null), { timeout: 20000, what: "the fireworks" });
    // The sparks fly out from the launch point: let the first burst open before the picture.
    await new Promise((r) => setTimeout(r, 600));
    shot("office-2f-fire-fireworks");
  });

  test("the yard: six Dots idle long enough play three a side with the ball", async () => {
    await windowSize(1200, 675 + 36);
    await open("n=6&states=rest,done&idle=600");
    await chooseFloor(0);
    await waitFor(() => exec(() => document.querySelectorAll(".dot-yard-ring").length === 6), { timeout: 40000, what: "six players with team rings" });
    const teams = await exec(() => [...document.querySelectorAll(".dot-yard-ring")].map((el) => el.getAttribute("data-yard-ring")).sort().join(""));
    assert.equal(teams, "000111");
    await waitFor(() => exec(() => document.querySelector(".dot-ball") !== null), { what: "the ball" });
    await new Promise((r) => setTimeout(r, 1500));
    shot("office-yard");
  });

  test("floor 1 in the rain with a queue and a lunch", async () => {
    await windowSize(1200, 675 + 36);
    await open("n=6&states=queue,queue,rest,work,done,queue&weather=rain");
    await chooseFloor(1);
    await waitFor(() => exec(() => document.querySelectorAll(".dot-queue-badge").length >= 3), { timeout: 20000, what: "queue badges" });
    await waitFor(() => exec(() => document.querySelector(".dot-weather-rain") !== null), { timeout: 20000, what: "rain at the windows" });
    await exec(() => document.querySelector(".dot-lunch").click());
    await waitFor(() => exec(() => document.querySelector(".dot-lunch").getAttribute("aria-pressed") === "true"), { what: "the lunch running" });
    await waitFor(() => exec(() => document.querySelector(".dot-food") !== null), { timeout: 30000, what: "someone eating" });
    shot("office-1f-rain-lunch");
  });
});

describe("the office of real tabs", () => {
  // The stand-in Claude Code in three tabs, and the floor each one's Dot sits on.
  const TABS = [
    { sid: "7d1e2f3a-1111-4aaa-8bbb-000000000001", status: "busy", state: "work", floor: 2 },
    { sid: "7d1e2f3a-2222-4aaa-8bbb-000000000002", status: "waiting", state: "ask", floor: 3 },
    { sid: "7d1e2f3a-3333-4aaa-8bbb-000000000003", status: "idle", state: "rest", floor: 1 },
  ];
  let home, screen, app, driver, wid, me;
  const panels = [];
  const exec = (fn, ...args) => driver.exec(fn, ...args);

  before(async () => {
    home = tempHome();
    const project = path.join(home, "proj");
    mkdirSync(project);
    // The workspace's header and the Dots panel's bars take their share: four floors need a taller screen here.
    screen = await tallScreen(home, REAL_H);
    ({ app, driver, wid } = await startSignedIn({
      home, display: screen.display, env: { SHELL: fixtureShell(home, [`export PATH="${FIXTURE_BIN}:$PATH"`, `cd "${project}"`]) },
    }));
    me = hands(screen.display, driver, wid);
  });

  after(async () => {
    await closeWalk({ driver, app, screen });
    if (home) {
      await waitFor(() => processesIn(home).length === 0, { what: "the tabs' programs to end" }).catch(() => {});
      cleanup(home);
    }
  });

  test("tabs running the stand-in agent busy, waiting and idle sit on 2F, 3F and 1F", async () => {
    await driver.req("POST", `/session/${driver.session}/window/rect`, { x: 0, y: 0, width: SCREEN.w, height: REAL_H });
    for (const tab of TABS) {
      const id = await openTerminalAndRun(driver, me, `claude ${tab.sid} ${tab.status}`, `claude fixture: ${tab.status}`);
      panels.push(id);
    }
    await waitFor(
      async () => {
        if (!(await exec(() => document.querySelector('[data-testid="dots-overlay"]') !== null))) await me.click('[data-testid="dots-view"]');
        return waitFor(() => exec(() => document.querySelector(".dots-panel") !== null), { what: "the Dots panel", timeout: 10000 }).catch(() => false);
      },
      { what: "the Dots view open", timeout: 60000 },
    );
    if ((await exec(() => document.querySelector(".dots-panel")?.getAttribute("data-view"))) !== "office") await me.click(".dot-list-head button", "오피스");
    await waitFor(() => exec(() => document.querySelector(".dot-office") !== null), { what: "the office", timeout: 60000 });
    const seated = (tab, id) => exec((f, id, state) => document.querySelector(`.dot-office-floor[data-floor="${f}"] .dot-office-member.dot-${state}[data-member="${id}"]`) !== null, tab.floor, id, tab.state);
    const layout = await exec(() => document.querySelector(".dot-office").getAttribute("data-layout"));
    if (layout === "stack") {
      await waitFor(async () => (await Promise.all(TABS.map((tab, i) => seated(tab, panels[i])))).every(Boolean), { what: "each Dot on the floor of its state", timeout: 90000 });
      await new Promise((r) => setTimeout(r, 800));
      shot("office-real-tabs");
    } else {
      // A host too small for four floors: each floor is shown in turn.
      for (const [i, tab] of TABS.entries()) {
        await me.click(`[data-floor-button="${tab.floor}"]`);
        await waitFor(() => seated(tab, panels[i]), { what: `the ${tab.status} Dot on floor ${tab.floor}`, timeout: 90000 });
        await new Promise((r) => setTimeout(r, 800));
        shot(`office-real-tabs-${tab.floor}f`);
      }
    }
  });

  function shot(name) {
    mkdirSync(SHOTS, { recursive: true });
    execFileSync("import", ["-display", screen.display, "-window", "root", path.join(SHOTS, `${name}.png`)]);
  }
});
