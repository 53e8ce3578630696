// The office view of the Dots in the real application, on the test build's
// office page: the layouts a person sees, saved as screenshots (artefacts of
// the run) at fixed states: four floors stacked by day and by night, one floor
// with a fire, and the café in the rain with a queue and a lunch. The test
// runs its own X screen, tall enough for four floors.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { cleanup, Driver, freePort, startApp, tempHome, waitFor } from "./lib.mjs";

const SHOTS = process.env.ZK_E2E_SHOTS || path.join(path.dirname(new URL(import.meta.url).pathname), "artifacts", "office");
const SCREEN = { w: 1280, h: 2200 };

async function tallScreen(home) {
  let n = 190;
  while (existsSync(`/tmp/.X${n}-lock`) || existsSync(`/tmp/.X11-unix/X${n}`)) n += 1;
  const display = `:${n}`;
  const xvfb = spawn("Xvfb", [display, "-screen", "0", `${SCREEN.w}x${SCREEN.h}x24`, "-nolisten", "tcp"], { stdio: "ignore" });
  await waitFor(() => existsSync(`/tmp/.X11-unix/X${n}`), { what: "the X screen" });
  const wm = spawn("openbox", [], { env: { ...process.env, DISPLAY: display, HOME: home }, stdio: "ignore" });
  return { display, stop: () => { wm.kill("SIGKILL"); xvfb.kill("SIGKILL"); } };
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
    await driver?.close();
    app?.kill();
    await app?.exited;
    screen?.stop();
    cleanup(home);
  });

  test("four floors stack in a tall window, by day at 12:30 and by night at 00:30, twelve Dots in all six states", async () => {
    await windowSize(1240, 2150);
    for (const [at, light] of [["12:30", "is-day"], ["00:30", "is-night"]]) {
      await open(`n=12&at=${at}`);
      await waitFor(() => exec(() => document.querySelector(".dot-office").getAttribute("data-layout") === "stack"), { what: "the stacked layout" });
      assert.equal(await exec(() => document.querySelectorAll(".dot-office-floor").length), 4);
      await waitFor(async () => (await drawn(null)) === 12, { timeout: 20000, what: "twelve Dots on the floors" });
      assert.ok(await exec((c) => document.querySelector(".dot-office").classList.contains(c), light));
      const states = await exec(() => [...new Set([...document.querySelectorAll(".dot-office-member")].map((el) => [...el.classList].find((c) => /^dot-(rest|work|ask|queue|done|error)$/.test(c))))].sort());
      assert.deepEqual(states, ["dot-ask", "dot-done", "dot-error", "dot-queue", "dot-rest", "dot-work"]);
      shot(`stacked-${at.replace(":", "")}`);
    }
  });

  test("2F alone at 1200 x 675: a fire and the fireworks of a finished build", async () => {
    await windowSize(1200, 675 + 36);
    await open("n=6&states=rest,work,work,work,work,work&change=1:error@1500,2:done@3000:npm%20run%20build");
    await waitFor(() => exec(() => document.querySelector(".dot-office").getAttribute("data-layout") === "single"), { what: "one floor" });
    await chooseFloor(2);
    await waitFor(() => exec(() => document.querySelector(".dot-fire") !== null), { timeout: 20000, what: "the fire" });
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
