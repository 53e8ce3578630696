// The Dot's room in the real application, on the test build's room page:
// WebGL2 through the web view (Mesa's software renderer under Xvfb), a fixed
// random draw and reduced motion, so each screenshot (an artefact of the run)
// is the same on every run. Pointer input goes through xdotool at the
// controls' centres on an X screen of the test's own.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { cleanup, tempHome, waitFor } from "./lib.mjs";
import { hands, startAttached, startScreen } from "./person.mjs";

const SHOTS = process.env.ZK_E2E_SHOTS || path.join(path.dirname(new URL(import.meta.url).pathname), "artifacts", "room");

async function launch(env = {}) {
  const home = tempHome();
  const screen = await startScreen(home);
  const { app, driver, wid } = await startAttached({ home, display: screen.display, env });
  await driver.req("POST", `/session/${driver.session}/window/rect`, { x: 0, y: 0, width: 1200, height: 780 });
  const hand = hands(screen.display, driver, wid);
  const rig = {
    home,
    screen,
    app,
    driver,
    hand,
    x: hand.x,
    wid,
    origin: { x: 0, y: 0 },
    exec: (fn, ...args) => driver.exec(fn, ...args),
    async stop() {
      await driver.close();
      app.kill();
      await app.exited;
      screen.stop();
      cleanup(home);
    },
  };
  return rig;
}

// Where the page lies on the screen, with the window active.
async function calibrate(rig) {
  rig.hand.activate();
  rig.origin = await rig.hand.origin();
}

async function open(rig, query) {
  await rig.driver.navigate(`zk://localhost/room-test?${query}`);
  await waitFor(() => rig.exec(() => document.querySelector('[data-testid="room-test"] .dot-room-stage') !== null), { timeout: 60000, what: "the room page" });
}

/** Waits until the stage is ready and has drawn, then for two more animation frames. */
async function drawn(rig) {
  await waitFor(() => rig.exec(() => document.querySelector(".dot-room-stage")?.dataset.ready === "1" && window.__zebRoom.probe.frames > 0), { timeout: 60000, what: "the room's first frame" });
  await rig.driver.execAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
}

function shot(rig, name) {
  mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, `${name}.png`);
  execFileSync("import", ["-display", rig.screen.display, "-window", "root", file]);
  return file;
}

/** What ImageMagick reads of a screen rectangle in a screenshot, after `ops`. */
function measure(file, r, ops, format) {
  return execFileSync("convert", [file, "-crop", `${r.w}x${r.h}+${r.x}+${r.y}`, ...ops, "-format", format, "info:"]).toString();
}

/** The mean colour of a screen rectangle, from a screenshot. */
function meanColour(file, r) {
  return measure(file, r, ["-resize", "1x1!"], "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]").split(",").map(Number);
}

/** How much a screen rectangle's colours vary (0 for one flat colour), from a screenshot. */
function spread(file, r) {
  return Number(measure(file, r, ["-colorspace", "Gray"], "%[fx:standard_deviation]"));
}

async function stageRect(rig) {
  return rig.exec(() => {
    const r = document.querySelector(".dot-room-stage").getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
  });
}

describe("Dot room with WebGL2", () => {
  let rig;

  before(async () => {
    rig = await launch();
    await open(rig, "night=0");
    // WebGL2 must work here: the screenshots below are its pictures, so its absence fails the run.
    assert.equal(await rig.exec(() => window.__zebRoom.webgl2), true, "the web view offers no WebGL2 context");
  });

  after(async () => {
    await rig?.stop();
  });

  test("the default room by day and by night", async () => {
    await open(rig, "night=0");
    await drawn(rig);
    const day = shot(rig, "room-day");
    await open(rig, "night=1");
    await drawn(rig);
    assert.equal(await rig.exec(() => document.querySelector(".dot-room-stage").classList.contains("night")), true);
    const night = shot(rig, "room-night");
    // The 3D picture is there: the wall area is lit by day and dim by night.
    await calibrate(rig);
    const r = await stageRect(rig);
    const wall = { x: rig.origin.x + r.x + Math.round(r.w * 0.3), y: rig.origin.y + r.y + Math.round(r.h * 0.2), w: 20, h: 20 };
    const dayWall = meanColour(day, wall);
    const nightWall = meanColour(night, wall);
    assert.ok(dayWall.reduce((a, b) => a + b) > nightWall.reduce((a, b) => a + b) + 120, `day ${dayWall} night ${nightWall}`);
  });

  test("a room holding every item by night", async () => {
    await open(rig, "room=all&night=1&wallet=600000");
    await drawn(rig);
    shot(rig, "room-every-item-night");
  });

  test("the editor shows a red ghost over the desk and a green one on free floor, and drops there", async () => {
    await open(rig, "edit=1&night=0");
    await drawn(rig);
    await calibrate(rig);
    const card = await rig.exec(() => {
      const el = document.querySelector('.dot-room-grid [data-item="chair"]');
      el.scrollIntoView({ block: "nearest" });
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
    const desk = await rig.exec(() => window.__zebRoom.cell(0, 2));
    const free = await rig.exec(() => window.__zebRoom.cell(6, 5));
    // Both spots show on the screen, over the stage itself.
    for (const p of [desk, free]) assert.ok(await rig.exec((q) => document.elementFromPoint(q.x, q.y)?.closest(".dot-room-stage") !== null, p), `stage point ${JSON.stringify(p)} hidden`);
    const at = (p) => [rig.origin.x + p.x, rig.origin.y + p.y];
    rig.x("mousemove", "--sync", ...at(card));
    rig.x("mousedown", 1);
    rig.x("mousemove", "--sync", at(card)[0] + 12, at(card)[1] - 12);
    rig.x("mousemove", "--sync", ...at(desk));
    await waitFor(() => rig.exec(() => document.querySelector(".dot-room-stage").dataset.ghost === "bad"), { what: "a red ghost" });
    await rig.driver.execAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
    shot(rig, "editor-ghost-red");
    rig.x("mousemove", "--sync", ...at(free));
    await waitFor(() => rig.exec(() => document.querySelector(".dot-room-stage").dataset.ghost === "ok"), { what: "a green ghost" });
    await rig.driver.execAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
    shot(rig, "editor-ghost-green");
    rig.x("mouseup", 1);
    await waitFor(() => rig.exec(() => document.querySelector(".dot-room-status").textContent === "쿠션 의자 놓음"), { what: "the chair placed" });
    assert.equal(await rig.exec(() => document.querySelector(".dot-room-stage").dataset.ghost ?? null), null);
    const placed = await rig.exec(() => JSON.parse(localStorage.getItem("zeb-dots-room:room-test")).items.filter((p) => p.item === "chair").map((p) => [p.x, p.y]));
    assert.equal(placed.length, 2);
    assert.deepEqual(placed[1], [6, 5]);
  });

  test("the drawer shows rendered thumbnails", async () => {
    await open(rig, "edit=1&night=0&wallet=0");
    const count = await rig.exec(() => document.querySelectorAll(".dot-room-grid .dot-room-card").length);
    await waitFor(async () => (await rig.exec(() => document.querySelectorAll(".dot-room-grid img[data-thumb]").length)) === count, {
      timeout: 120000,
      what: `${count} thumbnails`,
    });
    // Each picture is a drawn PNG, not an empty canvas.
    const sizes = await rig.exec(() => [...document.querySelectorAll(".dot-room-grid img[data-thumb]")].map((img) => img.src.length));
    assert.ok(sizes.every((n) => n > 2000), `thumbnail sizes ${sizes}`);
    shot(rig, "editor-drawer-thumbnails");
  });
});

describe("Dot room with WebGL turned off in the web view", () => {
  let rig;

  before(async () => {
    rig = await launch({ ZK_TEST_NO_WEBGL: "1" });
  });

  after(async () => {
    await rig?.stop();
  });

  test("the sheet says it cannot draw the room and the drawer still works", async () => {
    await open(rig, "night=0");
    assert.equal(await rig.exec(() => window.__zebRoom.webgl2), false);
    await waitFor(() => rig.exec(() => document.querySelector(".dot-room-stage")?.dataset.status === "unsupported"), { what: "the unsupported stage" });
    assert.equal(await rig.exec(() => document.querySelector(".dot-room-fallback").textContent), "이 화면에서는 3D 방을 그릴 수 없습니다");
    // The page holds the text before the window shows it: the shot waits
    // until the screen shows letters where the text lies.
    await calibrate(rig);
    const text = await rig.exec(() => {
      const r = document.querySelector(".dot-room-fallback").getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), w: Math.max(1, Math.round(r.width)), h: Math.max(1, Math.round(r.height)) };
    });
    const onScreen = { ...text, x: rig.origin.x + text.x, y: rig.origin.y + text.y };
    await waitFor(() => spread(shot(rig, "room-no-webgl"), onScreen) > 0.02, { timeout: 30000, interval: 250, what: "the fallback text on the screen" });
    const decorate = await rig.exec(() => {
      const r = document.querySelector(".dot-room-decorate").getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
    rig.x("mousemove", "--sync", rig.origin.x + decorate.x, rig.origin.y + decorate.y);
    rig.x("click", 1);
    await waitFor(() => rig.exec(() => document.querySelector('.dot-room-grid [data-item="chair"]') !== null), { what: "the drawer" });
    const card = await rig.exec(() => {
      const el = document.querySelector('.dot-room-grid [data-item="plant_small"]');
      el.focus();
      return document.activeElement === el;
    });
    assert.equal(card, true);
    rig.x("key", "Return");
    await waitFor(() => rig.exec(() => /놓음$/.test(document.querySelector(".dot-room-status").textContent)), { what: "keyboard placement" });
    // No thumbnails are asked for without WebGL2.
    assert.equal(await rig.exec(() => document.querySelectorAll(".dot-room-grid img[data-thumb]").length), 0);
  });
});
