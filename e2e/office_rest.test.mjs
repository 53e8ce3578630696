// The Dots office at rest, on the product build: a tab's stand-in agent sits
// idle in the café while the office is open and nothing moves; when the agent
// turns busy the page gets the new state and the screen shows it on the next
// frames, and the Dot gets up and walks off to the lift. What is compared is
// the screen itself, captured over and over around the change.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { APP, cleanup, fixtureShell, processesIn, tempHome, waitFor } from "./lib.mjs";
import { closeWalk, hands, openTerminalAndRun, startScreen, startSignedIn } from "./person.mjs";

// The product build when one is given (ZK_PRODUCT_APP), else the test build.
const EXE = process.env.ZK_PRODUCT_APP || APP;
const HERE = path.dirname(fileURLToPath(import.meta.url));
const SHOTS = process.env.ZK_E2E_SHOTS || path.join(HERE, "artifacts", "office_rest");
const FIXTURE_BIN = path.join(process.env.ZK_SOURCE_DIR || path.join(HERE, ".."), "backend/terminal/tests/fixtures/detect/bin");
const SID = "7d1e2f3a-4444-4aaa-8bbb-000000000004";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A rectangle of the screen as raw RGB bytes, with the wall-clock times the capture began and ended. */
function capture(display, box) {
  const began = Date.now();
  const rgb = execFileSync("import", ["-window", "root", "-crop", `${box.w}x${box.h}+${box.x}+${box.y}`, "-depth", "8", "rgb:-"],
    { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 << 20 });
  return { began, ended: Date.now(), rgb };
}

/** Pixels that differ between two captures, leaving out those marked in `noise` (pixels that change at rest). */
function differingPixels(a, b, noise = null) {
  let n = 0;
  for (let i = 0, p = 0; i < a.length; i += 3, p += 1) {
    if (noise?.[p]) continue;
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) n += 1;
  }
  return n;
}

/** The pixels that change among captures taken at rest (a cup's steam, a blink of the caret). */
function restNoise(shots) {
  const noise = new Uint8Array(shots[0].rgb.length / 3);
  for (const s of shots.slice(1)) {
    for (let i = 0, p = 0; i < s.rgb.length; i += 3, p += 1) {
      const a = shots[0].rgb;
      if (a[i] !== s.rgb[i] || a[i + 1] !== s.rgb[i + 1] || a[i + 2] !== s.rgb[i + 2]) noise[p] = 1;
    }
  }
  return noise;
}

/** Keeps a capture for a person to look at. */
function keep(name, shot, box) {
  mkdirSync(SHOTS, { recursive: true });
  const raw = path.join(SHOTS, `${name}.rgb`);
  writeFileSync(raw, shot.rgb);
  execFileSync("convert", ["-size", `${box.w}x${box.h}`, "-depth", "8", `rgb:${raw}`, path.join(SHOTS, `${name}.png`)]);
}

describe("the office at rest", () => {
  let home, screen, app, driver, wid, me, display;
  const exec = (fn, ...args) => driver.exec(fn, ...args);

  before(async () => {
    home = tempHome();
    const project = path.join(home, "proj");
    mkdirSync(project);
    screen = await startScreen(home, "1280x800");
    display = screen.display;
    ({ app, driver, wid } = await startSignedIn({
      home, display, app: EXE, env: { SHELL: fixtureShell(home, [`export PATH="${FIXTURE_BIN}:$PATH"`, `cd "${project}"`]) },
    }));
    me = hands(display, driver, wid);
  });

  after(async () => {
    await closeWalk({ driver, app, screen });
    if (home) {
      await waitFor(() => processesIn(home).length === 0, { what: "the tabs' programs to end" }).catch(() => {});
      cleanup(home);
    }
  });

  test("a Dot's state change shows on the screen at once and its walk is drawn frame by frame", async () => {
    const panel = await openTerminalAndRun(driver, me, `claude ${SID} idle`, "claude fixture: idle");
    await me.click('[data-testid="dots-view"]');
    await waitFor(() => exec(() => document.querySelector(".dots-panel") !== null), { what: "the Dots panel", timeout: 30000 });
    if ((await exec(() => document.querySelector(".dots-panel")?.getAttribute("data-view"))) !== "office") await me.click(".dot-list-head button", "오피스");
    await waitFor(() => exec(() => document.querySelector(".dot-office") !== null), { what: "the office", timeout: 30000 });
    if ((await exec(() => document.querySelector(".dot-office").getAttribute("data-layout"))) === "single") await me.click('[data-floor-button="1"]');
    const figure = `.dot-office-floor[data-floor="1"] .dot-office-member[data-member="${panel}"]`;
    await waitFor(() => exec((sel) => document.querySelector(sel)?.classList.contains("dot-rest") === true, figure), { what: "the idle Dot in the café", timeout: 60000 });

    // The pointer rests on the page's corner, away from the office (over it, the look view would pan).
    const o = await me.origin();
    me.x("mousemove", "--sync", o.x + 2, o.y + 2);
    // A Dot idle in the café takes a short trip now and then: wait for one where nobody walks.
    await waitFor(() => exec(() => document.querySelector(".dot-office-member.walking, .dot-office-member.rise") === null), { what: "the café at rest", timeout: 120000 });
    await sleep(1000);
    // The Dot and a margin round it: the café's coffee machine steams on elsewhere on the floor.
    const dotBox = await exec((sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      const f = document.querySelector(sel).closest(".dot-office-floor").getBoundingClientRect();
      const x0 = Math.max(f.left, r.left - 80), y0 = Math.max(f.top, r.top - 60);
      const x1 = Math.min(f.right, r.right + 80), y1 = Math.min(f.bottom, r.bottom + 30);
      return { x: Math.round(x0), y: Math.round(y0), w: Math.round(x1 - x0), h: Math.round(y1 - y0) };
    }, figure);
    const box = { x: o.x + dotBox.x, y: o.y + dotBox.y, w: dotBox.w, h: dotBox.h };
    const figureAt = (sel) => {
      const r = document.querySelector(sel)?.getBoundingClientRect();
      return r ? { x: r.left, y: r.top } : null;
    };
    const seatedAt = await exec(figureAt, figure);

    // The page notes when the Dot's new state reaches its element.
    await exec((sel) => {
      window.__changedAt = null;
      const el = document.querySelector(sel);
      new MutationObserver((_, observer) => {
        if (!el.classList.contains("dot-work")) return;
        window.__changedAt = Date.now();
        observer.disconnect();
      }).observe(el, { attributes: true, attributeFilter: ["class"] });
    }, figure);

    // Two seconds at rest first: what changes then (small props animated by the style sheet) is not counted below.
    const shots = [];
    const restEnd = Date.now() + 2000;
    while (Date.now() < restEnd) shots.push(capture(display, box));
    const noise = restNoise(shots);
    const still = noise.reduce((n, v) => n + v, 0);
    const turned = await driver.invoke("term_write", { id: `term:${panel}`, data: Buffer.from("busy\n").toString("base64") });
    assert.ok(!turned.err, `term_write: ${turned.err}`);
    let changedAt = null;
    const deadline = Date.now() + 30000;
    while (Date.now() < deadline) {
      shots.push(capture(display, box));
      changedAt ??= await exec(() => window.__changedAt);
      if (changedAt !== null && shots.at(-1).began > changedAt + 1800) break;
    }
    assert.ok(changedAt !== null, "the Dot's element never turned busy");

    const before = shots.filter((s) => s.ended < changedAt).at(-1);
    // The first capture begun two frames after the page took the change: the screen must show it.
    const after = shots.find((s) => s.began >= changedAt + 40);
    keep("rest", before, box);
    keep("changed", after, box);
    const diff = differingPixels(before.rgb, after.rgb, noise);
    const firstSeen = shots.find((s) => s.began > before.began && differingPixels(before.rgb, s.rgb, noise) > 0);
    if (firstSeen) keep("first-seen", firstSeen, box);
    console.log(`# captures began at ${shots.map((s) => s.began - changedAt).join(", ")} ms from the change; `
      + `the first to differ at ${firstSeen ? firstSeen.began - changedAt : "none"}`);
    console.log(`# at rest ${still} of ${noise.length} pixels changed over 2 s; the change reached the page, a capture begun `
      + `${after.began - changedAt} ms later (done by ${after.ended - changedAt} ms) differs in ${diff} other pixels`);
    assert.ok(still < noise.length / 4, "the Dot's corner of the office is not at rest");
    assert.ok(diff > 0, "the screen did not show the Dot's new state");

    // The Dot stands up (460 ms) and walks to the lift: from then on the captures keep changing from one to the next.
    const later = shots.filter((s) => s.began >= changedAt + 500);
    let moves = 0;
    for (let i = 1; i < later.length; i += 1) if (differingPixels(later[i - 1].rgb, later[i].rgb, noise) > 0) moves += 1;
    keep("walking", later.at(-1), box);
    const pairs = later.length - 1;
    assert.ok(pairs >= 1 && moves >= Math.max(1, Math.ceil(pairs / 2)), `only ${moves} of ${pairs} captures of the walk moved`);
    // And in the page: the figure left its seat.
    const nowAt = await exec(figureAt, figure);
    assert.ok(nowAt === null || Math.hypot(nowAt.x - seatedAt.x, nowAt.y - seatedAt.y) > 2, "the Dot's figure did not leave its seat");
  });
});
