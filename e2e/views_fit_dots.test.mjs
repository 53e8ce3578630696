// The Dots view fits the window as a person meets it: the product build on its
// own X screen, real pointer and wheel events (xdotool at a control's centre,
// buttons 4 and 5 for the wheel); WebDriver only reads the page. A tab prints
// a line a second: the Dot's computer view keeps its latest line in sight,
// stays where the person scrolled up to, and follows again at the end. The
// room sheet and its editor fit windows of 1280x800 and 1920x1080, every
// control of them and of the panel is what a click at its centre meets.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { APP, cleanup, fixtureShell, processesIn, tempHome, waitFor } from "./lib.mjs";
import { closeWalk, hands, openTerminalAndRun, startScreen, startSignedIn, terminalRowsInPage } from "./person.mjs";

// The product build when one is given (ZK_PRODUCT_APP), else the test build.
const EXE = process.env.ZK_PRODUCT_APP || APP;
const ARTIFACTS = process.env.ZK_E2E_ARTIFACTS || path.join(path.dirname(APP ?? "."), "..", "e2e-artifacts");
const SIZES = [
  { w: 1280, h: 800 },
  { w: 1920, h: 1080 },
];

/**
 * Runs in the page: the controls under `root` that a person can see but a
 * click at their centre would not reach (something else on top, or the
 * centre outside the window), each scrolled into view first as a person
 * would scroll to it; as "label: what is on top". Controls inside `skip`
 * are left out (the office's figures walk about).
 */
function unreachable(root, skip) {
  const out = [];
  for (const scope of document.querySelectorAll(root)) {
    for (const el of scope.querySelectorAll("button, input, select, textarea, a[href], [role=tab]")) {
      if (el.disabled || el.closest(".dot-room-sr, [aria-hidden=true]") || el.tabIndex < 0 || (skip && el.closest(skip))) continue;
      const style = getComputedStyle(el);
      if (style.visibility === "hidden" || style.display === "none") continue;
      let r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      el.scrollIntoView({ block: "nearest", inline: "nearest" });
      r = el.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      const name = el.getAttribute("aria-label") || el.textContent.trim().slice(0, 30) || el.className;
      if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) {
        out.push(`${name}: centre outside the window (${Math.round(x)},${Math.round(y)})`);
        continue;
      }
      const top = document.elementFromPoint(x, y);
      if (top !== el && !el.contains(top)) out.push(`${name}: ${top ? `${top.tagName}.${top.className}` : "nothing"}`);
    }
  }
  return out;
}

/** Runs in the page: where the computer view stands and which of its ticks it shows. */
function screenView() {
  const box = document.querySelector(".dot-pc .dot-screen");
  if (!box) return null;
  const r = box.getBoundingClientRect();
  const lines = [...box.querySelectorAll(".zk-copyable-text > div")];
  const seen = lines.filter((l) => {
    const lr = l.getBoundingClientRect();
    return lr.bottom > r.top + 1 && lr.top < r.bottom - 1;
  });
  const tick = (l) => Number(/^tick-(\d+)$/.exec(l.textContent.trim())?.[1] ?? NaN);
  const ticks = seen.map(tick).filter((n) => !Number.isNaN(n));
  const all = lines.map(tick).filter((n) => !Number.isNaN(n));
  return {
    top: box.scrollTop,
    fromEnd: box.scrollHeight - box.scrollTop - box.clientHeight,
    firstSeen: ticks.length ? Math.min(...ticks) : null,
    lastSeen: ticks.length ? Math.max(...ticks) : null,
    last: all.length ? Math.max(...all) : null,
    rect: { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) },
  };
}

describe("the Dots view fits the window", () => {
  let home, screen, app, driver, wid, me, panel, started;
  const exec = (fn, ...args) => driver.exec(fn, ...args);

  const shot = async (name) => {
    await driver.execAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300))));
    mkdirSync(ARTIFACTS, { recursive: true });
    return me.shot(path.join(ARTIFACTS, `views-fit-dots-${name}.png`));
  };

  async function resize({ w, h }) {
    await driver.req("POST", `/session/${driver.session}/window/rect`, { x: 0, y: 0, width: w, height: h });
    await waitFor(() => exec(() => ({ w: innerWidth, h: innerHeight })).then((s) => Math.abs(s.w - w) < 40 && s.h > h - 120 && s.h <= h), {
      what: `a window of about ${w}x${h}`,
      timeout: 20000,
    });
  }

  async function assertReachable(root, state, skip = null) {
    const missed = await exec(unreachable, root, skip);
    assert.deepEqual(missed, [], `${state}: controls a click at their centre misses`);
  }

  async function openDots() {
    await waitFor(
      async () => {
        if (!(await exec(() => document.querySelector(".dots-panel") !== null))) await me.click('[data-testid="dots-view"]');
        return waitFor(() => exec(() => document.querySelector(".dots-panel") !== null), { what: "the Dots panel", timeout: 10000 }).catch(() => false);
      },
      { what: "the Dots view open", timeout: 60000 },
    );
    if ((await exec(() => document.querySelector(".dots-panel")?.getAttribute("data-view"))) !== "list") await me.click(".dot-office-bar button", "목록 보기");
    await waitFor(() => exec(() => document.querySelector(".dots-panel")?.getAttribute("data-view") === "list"), { what: "the list view" });
  }

  before(async () => {
    home = tempHome();
    const project = path.join(home, "proj");
    mkdirSync(project);
    screen = await startScreen(home, 240, "1920x1080");
    ({ app, driver, wid } = await startSignedIn({ home, display: screen.display, app: EXE, env: { SHELL: fixtureShell(home, [`cd "${project}"`]) } }));
    me = hands(screen.display, driver, wid);
    await resize(SIZES[0]);
    panel = await openTerminalAndRun(driver, me, "for i in $(seq 1 900); do echo tick-$i; sleep 1; done", "tick-1");
    started = Date.now();
  });

  after(async () => {
    await closeWalk({ driver, app, screen });
    if (home) {
      await waitFor(() => processesIn(home).length === 0, { what: "the tabs' programs to end" }).catch(() => {});
      cleanup(home);
    }
  });

  test("the computer view keeps a printing tab's latest line in sight, and stays put once scrolled up", async () => {
    await openDots();
    // The greeting sits above the screen; closing it is what a person does first.
    if (await exec(() => document.querySelector(".dot-greet button") !== null)) await me.click(".dot-greet button");
    await new Promise((r) => setTimeout(r, Math.max(0, 60000 - (Date.now() - started))));
    const printed = async () => Math.max(...((await exec(terminalRowsInPage, panel)) ?? []).map((l) => Number(/^tick-(\d+)$/.exec(l)?.[1] ?? 0)));
    let view = null;
    await waitFor(
      async () => {
        const [now, v] = [await printed(), await exec(screenView)];
        view = v;
        // Read every 750 ms: within two lines of the terminal.
        return now >= 60 && v && v.lastSeen !== null && v.lastSeen >= now - 2 && v.fromEnd <= 8;
      },
      { what: "the latest line in sight", timeout: 20000 },
    ).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(view)}`);
    });
    await shot("computer-following");
    await assertReachable(".dots-panel", "list view with a printing tab");

    // A person scrolls up with the wheel over the screen.
    await me.pointAt(view.rect);
    for (let i = 0; i < 6; i += 1) me.x("click", 4);
    // The wheel scrolls smoothly: the place is read once it has come to rest.
    let seen = null;
    const up = await waitFor(
      async () => {
        const v = await exec(screenView);
        const rested = seen && v.top === seen.top && v.fromEnd > 40;
        seen = v;
        if (!rested) await new Promise((r) => setTimeout(r, 400));
        return rested ? v : null;
      },
      { what: "the view scrolled up and at rest", timeout: 10000 },
    );
    const lineBefore = await printed();
    await waitFor(async () => (await printed()) >= lineBefore + 5, { what: "five more lines printed", timeout: 30000 });
    await new Promise((r) => setTimeout(r, 1000));
    const still = await exec(screenView);
    assert.equal(still.top, up.top, "the scrolled-up view moved while lines arrived");
    assert.equal(still.firstSeen, up.firstSeen);
    assert.ok(still.last > up.lastSeen + 4 && still.lastSeen < still.last, `the view should stay above the newest lines: ${JSON.stringify(still)}`);
    await shot("computer-scrolled-up");
    await assertReachable(".dots-panel", "list view scrolled up");

    // Back at the end, it follows again.
    await me.pointAt(still.rect);
    for (let i = 0; i < 30; i += 1) me.x("click", 5);
    const lineBack = await printed();
    await waitFor(
      async () => {
        const v = await exec(screenView);
        return v.fromEnd <= 8 && v.lastSeen >= lineBack + 2 ? v : null;
      },
      { what: "the view following again", timeout: 20000 },
    );
    await shot("computer-following-again");
  });

  for (const size of SIZES) {
    test(`the room sheet and its editor fit a ${size.w}x${size.h} window`, async () => {
      await resize(size);
      await openDots();
      await assertReachable(".dots-panel", `list view at ${size.w}x${size.h}`);
      await me.click(`.dot-row[data-panel-id="${panel}"] .dot-row-room`);
      await waitFor(() => exec(() => document.querySelector(".dot-room-sheet") !== null), { what: "the room sheet", timeout: 20000 });
      try {
        const inside = () =>
          exec(() => {
            const r = document.querySelector(".dot-room-sheet").getBoundingClientRect();
            return { top: Math.round(r.top), bottom: Math.round(r.bottom), h: innerHeight };
          });
        await shot(`room-${size.w}x${size.h}`);
        let box = await inside();
        assert.ok(box.top >= 0 && box.bottom <= box.h, `the sheet lies outside the window: ${JSON.stringify(box)}`);
        await assertReachable(".dot-room-sheet", `room sheet at ${size.w}x${size.h}`);

        await me.click(".dot-room-sheet .dot-room-decorate");
        await waitFor(() => exec(() => document.querySelector(".dot-room-editor") !== null), { what: "the room editor" });
        const tabs = await exec(() => document.querySelectorAll(".dot-room-tabs button").length);
        for (let i = 0; i < tabs; i += 1) {
          await me.clickAt(await me.centreOf(`.dot-room-tabs button:nth-child(${i + 1})`));
          await waitFor(() => exec((i) => document.querySelectorAll(".dot-room-tabs button")[i]?.getAttribute("aria-selected") === "true", i), { what: `drawer tab ${i + 1}` });
          await shot(`room-editor-${size.w}x${size.h}-tab${i + 1}`);
          box = await inside();
          assert.ok(box.top >= 0 && box.bottom <= box.h, `the editor lies outside the window on tab ${i + 1}: ${JSON.stringify(box)}`);
          // The last row of the drawer, scrolled to inside its grid, lies inside the window.
          const last = await exec(() => {
            const cards = [...document.querySelectorAll(".dot-room-grid > *")];
            const el = cards.at(-1);
            if (!el) return null;
            el.scrollIntoView({ block: "nearest" });
            const r = el.getBoundingClientRect();
            const buy = el.querySelector(".dot-room-buy")?.getBoundingClientRect();
            return { bottom: Math.round(r.bottom), buyBottom: buy ? Math.round(buy.bottom) : null, h: innerHeight };
          });
          assert.ok(last && last.bottom <= last.h && (last.buyBottom ?? 0) <= last.h, `the drawer's last row is cut: ${JSON.stringify(last)}`);
          await assertReachable(".dot-room-sheet", `room editor tab ${i + 1} at ${size.w}x${size.h}`);
        }
      } finally {
        // Closed with its own button, or with Escape when that is what failed.
        await me.click(".dot-room-sheet .dot-room-close", null, 5000).catch(() => me.key("Escape"));
        await waitFor(() => exec(() => document.querySelector(".dot-room-sheet") === null), { what: "the room sheet closed" });
      }
    });
  }

  for (const size of SIZES) {
    test(`the office, its conversation drawer and the profile sheet at ${size.w}x${size.h}`, async () => {
      await resize(size);
      await openDots();
      await me.click(".dot-list-head button", "오피스 보기");
      await waitFor(() => exec(() => document.querySelector(".dots-panel")?.getAttribute("data-view") === "office"), { what: "the office view" });
      await waitFor(() => exec(() => document.querySelector(".dot-office") !== null), { what: "the office scene", timeout: 30000 });
      await shot(`office-${size.w}x${size.h}`);
      await assertReachable(".dots-panel", `office at ${size.w}x${size.h}`, ".dot-office-member");
      // The Dot rests in the café, or has clocked out: found on its floor, else in the list of those who left.
      const shown = () => exec((id) => document.querySelector(`.dot-office-member[data-member="${id}"]`) !== null, panel);
      for (const floor of [1, 2, 0, 3]) {
        if (await shown()) break;
        if (await exec((f) => document.querySelector(`[data-floor-button="${f}"]`) !== null, floor)) await me.click(`[data-floor-button="${floor}"]`);
        await waitFor(shown, { what: `the Dot on floor ${floor}`, timeout: 3000 }).catch(() => {});
      }
      if (await shown()) {
        // The Dot may be walking, and its menu closes when the Dot changes: a click that missed is given again.
        let menuShot = false;
        await waitFor(
          async () => {
            if (await exec(() => document.querySelector(".dots-panel")?.hasAttribute("data-chat-open"))) return true;
            if (await exec(() => document.querySelector(".dot-radial .dot-radial-centre") === null)) {
              await me.click(`.dot-office-member[data-member="${panel}"]`, null, 5000).catch(() => {});
            } else {
              if (!menuShot) menuShot = !!(await shot(`office-menu-${size.w}x${size.h}`));
              await me.click(".dot-radial .dot-radial-centre", null, 3000).catch(() => {});
            }
            return false;
          },
          { what: "the Dot's conversation from its menu", timeout: 90000 },
        );
      } else {
        await me.click(".dot-departed");
        await shot(`office-departed-${size.w}x${size.h}`);
        await assertReachable(".dots-panel", `office's list of those who left at ${size.w}x${size.h}`, ".dot-office-member");
        await me.click(`[data-departed="${panel}"]`);
      }
      await waitFor(() => exec(() => document.querySelector(".dots-panel")?.hasAttribute("data-chat-open")), { what: "the conversation drawer" });
      await shot(`office-drawer-${size.w}x${size.h}`);
      await assertReachable(".dots-panel", `office with the drawer at ${size.w}x${size.h}`, ".dot-office-member");
      await me.click(".dot-drawer .dot-head");
      await waitFor(() => exec(() => document.querySelector(".dot-sheet") !== null), { what: "the profile sheet" });
      await shot(`profile-${size.w}x${size.h}`);
      await assertReachable(".dot-sheet", `profile sheet at ${size.w}x${size.h}`);
      me.key("Escape");
      await waitFor(() => exec(() => document.querySelector(".dot-sheet") === null), { what: "the profile sheet closed" });
      await me.click(".dot-drawer-bar button");
      await waitFor(() => exec(() => !document.querySelector(".dots-panel")?.hasAttribute("data-chat-open")), { what: "the drawer closed" });
    });
  }

  test("a Dot whose shell ended, with the composer blocked, in the list and its room at 1280x800", async () => {
    await resize(SIZES[0]);
    // The header's new-terminal button is under the Dots view: it is left first.
    if (await exec(() => document.querySelector(".dots-panel") !== null)) {
      if ((await exec(() => document.querySelector(".dots-panel")?.getAttribute("data-view"))) === "office") await me.click(".dot-office-bar button", "목록 보기");
      await me.click(".dot-chat-top button", "zebbits 닫기");
      await waitFor(() => exec(() => document.querySelector(".dots-panel") === null), { what: "the Dots view closed" });
    }
    const ended = await openTerminalAndRun(driver, me, "echo bye-$((6*7)); exit 3", "bye-42");
    await openDots();
    await me.click(`.dot-row[data-panel-id="${ended}"] .dot-row-main`);
    await waitFor(() => exec((id) => document.querySelector(`.dot-row[data-panel-id="${id}"]`)?.getAttribute("data-state") === "error", ended), {
      what: "the ended tab's Dot in trouble",
      timeout: 30000,
    });
    await shot("dot-ended");
    await assertReachable(".dots-panel", "list view with a Dot whose shell ended");
  });
});
