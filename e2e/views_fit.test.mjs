// Every view fits the window and every control takes a person's click: the
// product build on its own X screen with a window manager, the window sized
// through X at 1280×800 and at 1920×1080, real pointer and key events at each
// control's centre (xdotool). A switch or button counts as hit only by its
// effect, read back through WebDriver or from the app's files: a control
// under a scroll bar or outside the window looks fine to a script and still
// ignores the click. Screenshots of each state go to the artefacts folder.
//
// Layout: shared helpers first, then one describe per area; a new area adds
// its own describe at the end and starts its walk with `startWalk`.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, linkSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { APP, cleanup, endProcessesOf, fixtureShell, tempHome, waitFor } from "./lib.mjs";
import { hands, openTerminalAndRun, startScreen, startSignedIn, terminalPanelIds, terminalRowsInPage } from "./person.mjs";

const EXE = process.env.ZK_PRODUCT_APP || APP;
const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const ARTIFACTS = process.env.ZK_E2E_ARTIFACTS || path.join(path.dirname(EXE ?? "."), "..", "e2e-artifacts", "views-fit");

/** The window sizes every view is tried at: a laptop's and a full-HD screen's. */
const SIZES = [
  { w: 1280, h: 800 },
  { w: 1920, h: 1080 },
];
/** Room for the window manager's frame around the biggest window. */
const SCREEN = "2000x1200";
/** How far from a scroll area's right edge the overlay scroll bar reaches when the pointer is on it. */
const SCROLLBAR = 14;

// ---------------------------------------------------------------- shared helpers

/**
 * The product build signed in on an X screen of its own, sized for the biggest
 * window, beside a stand-in daemon (so the daemon's status shows) and with a
 * game-mode script that keeps its state in files. `seed(home)` adds files
 * before the start. Answers the walk: {home, app, driver, wid, h, exec, stop}.
 */
async function startWalk({ seed = () => {}, env = {} } = {}) {
  const home = tempHome();
  const prefix = path.join(home, "prefix");
  mkdirSync(path.join(prefix, "bin"), { recursive: true });
  const daemonAt = path.join(prefix, "lib/zeb-korvane/daemon-dist/korvane-daemon");
  mkdirSync(daemonAt, { recursive: true });
  // The app finds its daemon beside the path it was started by: a hard link keeps that path.
  try {
    linkSync(EXE, path.join(prefix, "bin/zeb-korvane"));
  } catch {
    copyFileSync(EXE, path.join(prefix, "bin/zeb-korvane"));
    chmodSync(path.join(prefix, "bin/zeb-korvane"), 0o755);
  }
  copyFileSync(path.join(ROOT, "backend/setup/tests/fixtures/korvane-daemon"), path.join(daemonAt, "korvane-daemon"));
  chmodSync(path.join(daemonAt, "korvane-daemon"), 0o755);
  const daemonDir = path.join(home, "fake-daemon");
  mkdirSync(daemonDir);
  writeFileSync(path.join(daemonDir, "usage.json"), JSON.stringify({ agents: { claude: { accounts: [], api_credit: null }, codex: { note: null, windows: [] }, agy: { accounts: [] } } }));
  writeGameModeScript(home);
  seed(home);
  const screen = await startScreen(home, SCREEN);
  const { app, driver, wid } = await startSignedIn({
    home,
    display: screen.display,
    app: path.join(prefix, "bin/zeb-korvane"),
    env: { SHELL: fixtureShell(home), ZK_FAKE_DAEMON_DIR: daemonDir, ...env },
  });
  const h = hands(screen.display, driver, wid);
  const exec = (fn, ...args) => driver.exec(fn, ...args);
  await waitFor(() => exec(() => document.querySelector(".zk-ws-header") !== null), { what: "the signed-in workspace", timeout: 60000 });
  return {
    home,
    app,
    driver,
    wid,
    display: screen.display,
    h,
    exec,
    async stop() {
      await driver?.close();
      app?.kill();
      await app?.exited;
      screen.stop();
      await endProcessesOf(home);
      cleanup(home);
    },
  };
}

/**
 * A game-mode script as the user's own tooling would be: it keeps the mode in
 * the state files the app reads ("on" limits heavy work at the level's
 * percentage, "off" holds it off, "level" changes the manner).
 */
function writeGameModeScript(home) {
  const dot = path.join(home, ".zeb-korvane");
  mkdirSync(path.join(dot, "bin"), { recursive: true });
  const script = path.join(dot, "bin/game-mode");
  writeFileSync(
    script,
    `#!/bin/sh
d="$HOME/.zeb-korvane"
level=$(cat "$d/gamemode.level" 2>/dev/null || echo "limit 25")
case "$1" in
  on) rm -f "$d/gamemode.off"; case "$level" in pause) : > "$d/heavy.paused" ;; *) echo "\${level#limit }" > "$d/heavy.budget" ;; esac ;;
  off) rm -f "$d/heavy.paused" "$d/heavy.budget"; : > "$d/gamemode.off" ;;
  level) if [ "$2" = pause ]; then echo pause > "$d/gamemode.level"; else echo "limit $3" > "$d/gamemode.level"; fi
         if [ -e "$d/heavy.budget" ] || [ -e "$d/heavy.paused" ]; then rm -f "$d/heavy.paused" "$d/heavy.budget"; "$0" on; fi ;;
esac
`,
  );
  chmodSync(script, 0o755);
}

/** Sizes the app's window through X to `w` by `h` (its page then fills it) and waits for the page to follow. */
async function sizeWindow(walk, { w, h }) {
  walk.h.x("windowmove", "--sync", walk.wid, 0, 0);
  walk.h.x("windowsize", "--sync", walk.wid, w, h);
  await waitFor(async () => (await walk.exec(() => window.innerWidth)) === w, { what: `the page ${w} wide`, timeout: 20000 });
  // Two frames for the layout to settle.
  await walk.exec(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

/** A screenshot of the window as it is shown, saved as an artefact named `name`. */
function shot(walk, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  return walk.h.shot(path.join(ARTIFACTS, `${name}.png`));
}

/**
 * Runs in the page: the `index`-th element that `selector` finds, brought
 * into view the way a person scrolls to it (nearest edge), or null while
 * there is none or it is disabled (a person waits for a greyed control).
 */
function nthInView(selector, index) {
  const el = document.querySelectorAll(selector)[index] ?? null;
  if (!el || el.disabled) return null;
  el.scrollIntoView({ block: "nearest", inline: "nearest" });
  return el;
}

/** A real click at the centre of the `index`-th `selector`, once it is enabled and shown with nothing over it. */
async function clickNth(walk, selector, index = 0) {
  const p = await waitFor(
    async () => {
      const at = await walk.h.placeOf(nthInView, selector, index);
      return at?.onTop ? at : null;
    },
    { what: `${selector} #${index} enabled, shown and free`, timeout: 20000 },
  );
  await walk.h.clickAt(p);
}

/**
 * Runs in the page: the controls inside `scope` that a person cannot hit at
 * their centre: outside the window, cut off by the scroll area that holds
 * them, or under its overlay scroll bar. Each as a short description.
 */
function unreachableControls(scopeSelector, scrollbar) {
  const scope = document.querySelector(scopeSelector);
  if (!scope) return [`${scopeSelector} missing`];
  const scroller = (el) => {
    for (let p = el.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (/(auto|scroll)/.test(s.overflowY + s.overflowX) && (p.scrollHeight > p.clientHeight || p.scrollWidth > p.clientWidth)) return p;
      if (p === document.body) return null;
    }
    return null;
  };
  const bad = [];
  const controls = scope.querySelectorAll("button, input, select, textarea, a[href], [role=switch], [role=radio], [role=tab]");
  for (const el of controls) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const name = `${el.tagName.toLowerCase()}${el.getAttribute("data-testid") ? `[${el.getAttribute("data-testid")}]` : ""} "${(el.getAttribute("aria-label") ?? el.textContent ?? "").trim().slice(0, 40)}"`;
    if (r.left < 0 || r.top < 0 || r.right > window.innerWidth || r.bottom > window.innerHeight) {
      // Outside the window only counts where no scroll area can bring it in.
      if (!scroller(el)) bad.push(`${name} outside the window (${Math.round(r.left)},${Math.round(r.top)}–${Math.round(r.right)},${Math.round(r.bottom)})`);
    }
    const box = scroller(el);
    if (box) {
      const b = box.getBoundingClientRect();
      const barFrom = b.right - scrollbar;
      if (box.scrollHeight > box.clientHeight && r.right > barFrom && r.left < b.right) bad.push(`${name} under the scroll bar (right edge ${Math.round(r.right)}, bar from ${Math.round(barFrom)})`);
      if (r.left < b.left - 1 || r.right > b.right + 1) {
        // Reachable by scrolling sideways, but only a control whose centre lies in view can be clicked without that.
        const cx = r.left + r.width / 2;
        if (cx < b.left || cx > b.right - scrollbar) bad.push(`${name} cut off sideways by its scroll area`);
      }
    }
  }
  return bad;
}

/** Asserts that every control inside `scope` can be hit at its centre, naming `what` in the message. */
async function assertReachable(walk, scope, what) {
  const bad = await walk.exec(unreachableControls, scope, SCROLLBAR);
  assert.deepEqual(bad, [], `${what}: ${bad.join("; ")}`);
}

/** Runs in the page: whether the element `selector` lies wholly inside the window. */
function insideWindow(selector) {
  const el = document.querySelector(selector);
  if (!el) return { found: false };
  const r = el.getBoundingClientRect();
  return {
    found: true,
    inside: r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight,
    rect: [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)],
    window: [window.innerWidth, window.innerHeight],
  };
}

/** Asserts the element `selector` is shown wholly inside the window. */
async function assertInsideWindow(walk, selector) {
  const at = await walk.exec(insideWindow, selector);
  assert.ok(at.found, `${selector} is shown`);
  assert.ok(at.inside, `${selector} at ${JSON.stringify(at.rect)} inside the window ${JSON.stringify(at.window)}`);
}

/** Runs in the page: whether `selector` is on the page. */
const present = (selector) => document.querySelector(selector) !== null;

// ---------------------------------------------------------------- settings

const DIALOG = '[data-testid="settings-dialog"]';
const BODY = '[data-testid="settings-section-body"]';
const SWITCHES = `${BODY} input[role="switch"]`;

/** Opens the settings dialog (from the header's button) on section `id`. */
async function openSection(walk, id) {
  for (let attempt = 0; !(await walk.exec(present, DIALOG)); attempt += 1) {
    if (attempt === 5) throw new Error("the settings dialog did not open");
    await walk.h.click(".zk-ws-header button", "설정");
    await waitFor(() => walk.exec(present, DIALOG), { what: "the settings dialog", timeout: 10000 }).catch(() => null);
  }
  await clickNth(walk, `[data-section-id="${id}"]`);
  await waitFor(async () => (await walk.exec((sel) => document.querySelector(sel)?.getAttribute("data-section"), DIALOG)) === id, { what: `the ${id} section` });
}

async function closeSettings(walk) {
  walk.h.key("Escape");
  await waitFor(async () => !(await walk.exec(present, DIALOG)), { what: "settings closed" });
}

/** Scrolls the section body to its end with the mouse wheel, as a person does. */
async function scrollToEnd(walk) {
  const centre = await walk.h.centreOf(BODY);
  await walk.h.pointAt(centre);
  const atEnd = () => walk.exec((sel) => {
    const b = document.querySelector(sel);
    return b.scrollTop + b.clientHeight >= b.scrollHeight - 1;
  }, BODY);
  for (let i = 0; i < 200 && !(await atEnd()); i += 1) walk.h.x("click", "5");
  await waitFor(atEnd, { what: "the section scrolled to its end" });
}

/** Runs in the page: the checked state of every switch of the section body, in order. */
const switchStates = (sel) => [...document.querySelectorAll(sel)].map((s) => ({ label: s.getAttribute("aria-label"), checked: s.checked, disabled: s.disabled }));

/** The switches of the section, each named by its label and, for a label shown twice, which one it is ("label #2"). */
async function namedSwitches(walk) {
  const seen = new Map();
  return (await walk.exec(switchStates, SWITCHES)).map((s, index) => {
    const n = (seen.get(s.label) ?? 0) + 1;
    seen.set(s.label, n);
    return { ...s, index, name: n === 1 ? s.label : `${s.label} #${n}` };
  });
}

/**
 * Presses every enabled switch of the section at its centre and waits for it
 * to change, then presses it again and waits for it to change back. A switch
 * whose change shows or hides others is found again by its name.
 */
async function toggleEverySwitch(walk, what) {
  const states = await namedSwitches(walk);
  assert.ok(states.length > 0, `${what} has switches`);
  const now = async (name) => (await namedSwitches(walk)).find((x) => x.name === name);
  for (const s of states) {
    if (s.disabled) continue;
    for (const want of [!s.checked, s.checked]) {
      await clickNth(walk, SWITCHES, (await now(s.name)).index);
      await waitFor(async () => (await now(s.name))?.checked === want, { what: `${what}: "${s.name}" ${want ? "on" : "off"} after a click at its centre`, timeout: 15000 });
    }
  }
}

/** Turns the switch labelled `label` on with a click at its centre, when it is off. */
async function switchOn(walk, label) {
  const s = (await namedSwitches(walk)).find((x) => x.name === label);
  assert.ok(s, `the switch "${label}"`);
  if (s.checked) return;
  await clickNth(walk, SWITCHES, s.index);
  await waitFor(async () => (await namedSwitches(walk)).find((x) => x.name === label)?.checked === true, { what: `"${label}" on` });
}

/** Presses the `index`-th `selector` and waits for `effect` (run in the page) to hold. */
async function pressAndSee(walk, selector, effect, what, index = 0, ...args) {
  await clickNth(walk, selector, index);
  await waitFor(() => walk.exec(effect, ...args), { what, timeout: 20000 });
}

/** Scrolls the section body back to its start with the mouse wheel. */
async function scrollToStart(walk) {
  const centre = await walk.h.centreOf(BODY);
  await walk.h.pointAt(centre);
  const atStart = () => walk.exec((sel) => document.querySelector(sel).scrollTop <= 0, BODY);
  for (let i = 0; i < 200 && !(await atStart()); i += 1) walk.h.x("click", "4");
  await waitFor(atStart, { what: "the section scrolled to its start" });
}

/** Types `text` into the `index`-th field `selector` after a click at its centre, replacing what it held. */
async function typeInto(walk, selector, text, index = 0) {
  await clickNth(walk, selector, index);
  await waitFor(() => walk.exec((sel, n) => document.activeElement === document.querySelectorAll(sel)[n], selector, index), { what: `${selector} holding the keyboard` });
  walk.h.key("ctrl+a", "BackSpace");
  walk.h.type(text);
  await waitFor(() => walk.exec((sel, n, v) => document.querySelectorAll(sel)[n]?.value === v, selector, index, text), { what: `"${text}" typed into ${selector}` });
}

/**
 * Runs in the page: the message `selector`, brought into view inside the
 * scroll area that holds it as a person scrolls to it: its text, and whether
 * it lies wholly in sight (inside that area and the window, its text not cut
 * off sideways).
 */
function messageInSight(selector) {
  const el = document.querySelector(selector);
  if (!el) return null;
  el.scrollIntoView({ block: "nearest", inline: "nearest" });
  const r = el.getBoundingClientRect();
  const area = el.closest('[data-testid="settings-section-body"]')?.getBoundingClientRect() ?? { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  const within = (lo, a, b, hi) => a >= lo - 1 && b <= hi + 1;
  return {
    text: el.textContent.trim(),
    inSight:
      r.width > 0 &&
      within(Math.max(0, area.left), r.left, r.right, Math.min(innerWidth, area.right)) &&
      within(Math.max(0, area.top), r.top, r.bottom, Math.min(innerHeight, area.bottom)),
    cutSideways: el.scrollWidth > el.clientWidth + 1,
    rect: [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)],
  };
}

/**
 * A section in an error or empty state, as a person meets it: every control
 * reachable with the section at its start and scrolled to its end (a
 * screenshot of each), and each of `messages` ([selector, text pattern])
 * shown whole once scrolled to.
 */
async function stateFits(walk, name, what, messages) {
  await scrollToStart(walk);
  await assertReachable(walk, BODY, `${what}, at the start`);
  shot(walk, `${name}-start`);
  await scrollToEnd(walk);
  await assertReachable(walk, BODY, `${what}, at the end`);
  shot(walk, `${name}-end`);
  for (const [selector, text] of messages) {
    const at = await waitFor(() => walk.exec(messageInSight, selector), { what: `${what}: ${selector} shown` });
    assert.ok(at.inSight && !at.cutSideways, `${what}: ${selector} lies whole in sight: ${JSON.stringify(at)}`);
    assert.match(at.text, text, `${what}: ${selector}`);
  }
}

/** Runs in the page: whether the element `a` and the element `b` overlap, with both boxes. */
function overlapOf(a, b) {
  const ra = document.querySelector(a)?.getBoundingClientRect();
  const rb = document.querySelector(b)?.getBoundingClientRect();
  if (!ra || !rb) return null;
  const box = (r) => [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)];
  return { overlap: ra.left < rb.right && rb.left < ra.right && ra.top < rb.bottom && rb.top < ra.bottom, a: box(ra), b: box(rb) };
}

/** The visible windows of the app's process on its screen. */
function windowsOf(walk) {
  try {
    return walk.h.x("search", "--onlyvisible", "--pid", walk.app.child.pid).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool answers an error when it finds none
  }
}

describe("settings: every control takes a click at both window sizes", { skip: !EXE && "no app given (ZK_APP or ZK_PRODUCT_APP)" }, () => {
  let walk;

  before(async () => {
    walk = await startWalk();
  });

  after(async () => {
    await walk?.stop();
  });

  for (const size of SIZES) {
    const at = `${size.w}x${size.h}`;

    test(`${at}: the dialog keeps one width and each section has its heading and one scroll area`, async () => {
      await sizeWindow(walk, size);
      await openSection(walk, "terminal");
      const widths = new Set();
      for (const id of ["terminal", "accounts", "phone", "apiCost", "monitor", "mcpHub", "agents", "connection", "general"]) {
        await openSection(walk, id);
        const view = await walk.exec(
          (dialog, body) => {
            const d = document.querySelector(dialog);
            const b = document.querySelector(body);
            const scrolling = [...d.querySelectorAll("*")].filter((el) => {
              const s = getComputedStyle(el);
              return /(auto|scroll)/.test(s.overflowY) && el.scrollHeight > el.clientHeight + 1;
            });
            return {
              width: Math.round(d.getBoundingClientRect().width),
              heading: b.querySelector("h3")?.textContent ?? null,
              scrolling: scrolling.map((el) => el.getAttribute("data-testid") ?? el.className),
              dialogScrolls: d.scrollHeight > d.clientHeight + 1,
            };
          },
          DIALOG,
          BODY,
        );
        widths.add(view.width);
        assert.ok(view.heading, `${id} has a heading`);
        assert.equal(view.dialogScrolls, false, `${id}: the dialog itself does not scroll`);
        assert.ok(view.scrolling.every((s) => s === "settings-section-body"), `${id}: one scroll area, found ${JSON.stringify(view.scrolling)}`);
        await assertInsideWindow(walk, DIALOG);
      }
      assert.equal(widths.size, 1, `one width for every section: ${[...widths].join(", ")}`);
      // No agent CLI is set up here, so the set-up banner holds its row under the header: the dialog's
      // backdrop lies over it like over the rest of the page.
      const banner = await walk.exec(() => {
        const row = document.querySelector('[data-testid="cli-setup-banner"]');
        if (!row) return null;
        const r = row.getBoundingClientRect();
        const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { covered: top?.closest(".zk-backdrop") !== null && top?.closest('[data-testid="cli-setup-banner"]') === null, top: top ? `${top.tagName}.${top.className}` : null };
      });
      assert.ok(banner, "the set-up banner is shown");
      assert.ok(banner.covered, `the backdrop lies over the banner row, found ${banner.top}`);
      shot(walk, `settings-${at}-over-banner`);
      await closeSettings(walk);
    });

    test(`${at}: terminal — every switch, choice and size button, scrolled to the end with every block shown`, async () => {
      await sizeWindow(walk, size);
      await openSection(walk, "terminal");
      // The longest state: the follow-up log and the idle-shrink choices shown.
      for (const label of ["끝난 탭 자동 후속", "오래 쉰 큰 탭 줄이기"]) await switchOn(walk, label);
      await scrollToEnd(walk);
      shot(walk, `settings-terminal-${at}-end`);
      await assertReachable(walk, BODY, `terminal at ${at}`);
      await toggleEverySwitch(walk, `terminal at ${at}`);
      // Every choice of every choice row.
      const radios = await walk.exec((sel) => document.querySelectorAll(sel).length, `${BODY} [role="radio"]`);
      assert.ok(radios > 10, `choices shown: ${radios}`);
      for (let i = 0; i < radios; i += 1) {
        await pressAndSee(walk, `${BODY} [role="radio"]`, (sel, n) => document.querySelectorAll(sel)[n]?.getAttribute("aria-checked") === "true", `choice #${i} chosen`, i, `${BODY} [role="radio"]`, i);
      }
      const size0 = await walk.exec(() => document.querySelector('[data-testid="font-size-value"]').textContent);
      await pressAndSee(walk, `${BODY} [data-testid="font-size-row"] button[aria-label="+"]`, (v) => document.querySelector('[data-testid="font-size-value"]').textContent !== v, "the text size up", 0, size0);
      await pressAndSee(walk, `${BODY} [data-testid="font-size-row"] button[aria-label="−"]`, (v) => document.querySelector('[data-testid="font-size-value"]').textContent === v, "the text size back", 0, size0);
      await closeSettings(walk);
    });

    test(`${at}: phone — both switches with a pairing code shown, the copy link`, async () => {
      await sizeWindow(walk, size);
      await openSection(walk, "phone");
      await waitFor(() => walk.exec(present, '[data-testid="remote-autopair"]'), { what: "the auto-pair switch", timeout: 30000 });
      await waitFor(() => walk.exec(present, '[data-testid="screen-remote-toggle"]'), { what: "the screen switch", timeout: 30000 });
      await pressAndSee(walk, '[data-testid="remote-pair"]', () => /^\d{6}$/.test(document.querySelector('[data-testid="remote-code"]')?.textContent ?? ""), "a pairing code shown");
      await scrollToEnd(walk);
      shot(walk, `settings-phone-${at}-code-end`);
      await assertReachable(walk, BODY, `phone at ${at}`);
      await toggleEverySwitch(walk, `phone at ${at} with a code shown`);
      // The screen switch offers an undo: the toast keeps clear of the dialog, and its button takes a click.
      const SCREEN = '[data-testid="screen-remote-toggle"]';
      const screenOn = await walk.exec((sel) => document.querySelector(sel).checked, SCREEN);
      await pressAndSee(walk, SCREEN, (sel, want) => document.querySelector(sel).checked === want && document.querySelector('[data-testid="undo-toast"]') !== null, "the undo toast", 0, SCREEN, !screenOn);
      shot(walk, `settings-phone-${at}-undo-toast`);
      const toast = await walk.exec(overlapOf, '[data-testid="undo-toast"]', DIALOG);
      assert.equal(toast.overlap, false, `the toast ${JSON.stringify(toast.a)} lies over the dialog ${JSON.stringify(toast.b)}`);
      await pressAndSee(walk, '[data-testid="undo-toast"] button', (sel, want) => document.querySelector(sel).checked === want && document.querySelector('[data-testid="undo-toast"]') === null, "the switch undone by the toast", 0, SCREEN, screenOn);
      await pressAndSee(walk, '[data-testid="remote-copy"]', () => document.querySelector('[data-testid="remote-copy"]')?.textContent === "복사했습니다 — 폰 앱에 붙여넣으세요", "the pairing text copied");
      shot(walk, `settings-phone-${at}-after`);
      await closeSettings(walk);
    });

    test(`${at}: general — text size buttons and switches`, async () => {
      await sizeWindow(walk, size);
      await openSection(walk, "general");
      await scrollToEnd(walk);
      shot(walk, `settings-general-${at}-end`);
      await assertReachable(walk, BODY, `general at ${at}`);
      await toggleEverySwitch(walk, `general at ${at}`);
      const scale = await walk.exec(() => document.querySelector('[data-testid="ui-scale-value"]').textContent);
      await pressAndSee(walk, `${BODY} [data-testid="ui-scale-row"] button[aria-label="+"]`, (v) => document.querySelector('[data-testid="ui-scale-value"]').textContent !== v, "the app text size up", 0, scale);
      await pressAndSee(walk, `${BODY} [data-testid="ui-scale-row"] button[aria-label="−"]`, (v) => document.querySelector('[data-testid="ui-scale-value"]').textContent === v, "the app text size back", 0, scale);
      await closeSettings(walk);
    });

    test(`${at}: spend and keys — both tabs, every control reachable, the tabs and refresh act`, async () => {
      await sizeWindow(walk, size);
      await openSection(walk, "apiCost");
      for (const tab of ["keys", "cost"]) {
        await pressAndSee(walk, `[data-testid="apicost-tab-${tab}"]`, (t) => document.querySelector('[data-testid="apicost-page"]')?.getAttribute("data-tab") === t, `the ${tab} tab`, 0, tab);
        if (tab === "keys") {
          await waitFor(() => walk.exec(present, '[data-testid="apikeys-table"]'), { what: "the keys table", timeout: 30000 });
          const heads = await walk.exec(() => [...document.querySelectorAll('[data-testid="apikeys-table"] th')].map((th) => th.textContent));
          assert.ok(heads.includes("키 이름 (키링의 service/account)"), JSON.stringify(heads));
          // Each summary tile filters the table: it shows as pressed; the total clears the filter.
          const tiles = await walk.exec(() => [...document.querySelectorAll('[data-testid^="apikeys-tile-"]')].map((t) => t.getAttribute("data-testid")));
          for (const tile of [...tiles.slice(1), tiles[0]]) {
            await pressAndSee(walk, `[data-testid="${tile}"]`, (sel) => document.querySelector(sel)?.getAttribute("aria-pressed") === "true", `the ${tile} filter`, 0, `[data-testid="${tile}"]`);
          }
        }
        await walk.exec(() => new Promise((r) => setTimeout(r, 1000)));
        await assertReachable(walk, BODY, `${tab} at ${at}, top`);
        shot(walk, `settings-apiCost-${tab}-${at}-top`);
        await scrollToEnd(walk);
        await assertReachable(walk, BODY, `${tab} at ${at}, end`);
        shot(walk, `settings-apiCost-${tab}-${at}-end`);
      }
      await closeSettings(walk);
    });

    test(`${at}: monitor — the load error's retry, then the editor's every switch, scrolled to the end`, async () => {
      await sizeWindow(walk, size);
      // The hosted service's monitor settings, as its stand-in gives them (the service is out of reach here).
      await walk.exec(() => {
        if (window.__zkMonitorStub) {
          window.__zkMonitorStub.fail = true;
          return;
        }
        window.__zkMonitorStub = { config: {}, fail: true };
        const real = window.fetch;
        const json = (v) => Promise.resolve(new Response(JSON.stringify(v), { status: 200, headers: { "content-type": "application/json" } }));
        window.fetch = (input, init) => {
          const url = new URL(typeof input === "string" ? input : input.url, location.href);
          const stub = window.__zkMonitorStub;
          if (url.pathname.endsWith("/monitor/config")) {
            if (stub.fail) return Promise.reject(new TypeError("offline"));
            if (init?.method === "PUT") stub.config = JSON.parse(init.body);
            return json({ saved: true, config: stub.config });
          }
          return real(input, init);
        };
      });
      await openSection(walk, "monitor");
      await waitFor(() => walk.exec(present, '[data-testid="monitor-load-error"] button'), { what: "the load error", timeout: 30000 });
      await assertReachable(walk, BODY, `monitor error at ${at}`);
      shot(walk, `settings-monitor-${at}-error`);
      await walk.exec(() => (window.__zkMonitorStub.fail = false));
      await pressAndSee(walk, '[data-testid="monitor-load-error"] button', () => document.querySelector('[data-testid="monitor-edit"]') !== null, "the panel loaded after the retry");
      await pressAndSee(walk, '[data-testid="monitor-edit"]', () => document.querySelector('[data-testid="monitor-editor"]') !== null, "the editor open");
      await scrollToEnd(walk);
      shot(walk, `settings-monitor-${at}-editor-end`);
      await assertReachable(walk, BODY, `monitor editor at ${at}`);
      await toggleEverySwitch(walk, `monitor editor at ${at}`);
      await pressAndSee(walk, '[data-testid="monitor-cancel"]', () => document.querySelector('[data-testid="monitor-editor"]') === null, "the editor closed");
      await closeSettings(walk);
    });

    test(`${at}: accounts — none signed in, a refused name, add, alias, remove after asking, the sign-in tab, refresh`, async () => {
      await sizeWindow(walk, size);
      await openSection(walk, "accounts");
      const VIEW = '[data-testid="settings-view-accounts"]';
      const NAME = `${BODY} [data-testid="account-new-name"]`;
      const empties = () => walk.exec((v) => [...document.querySelectorAll(`${v} > p.zk-muted`)].filter((p) => p.textContent === "없습니다").length, VIEW);
      // No Claude account is signed in here and no folder waits: both lists say so.
      await waitFor(async () => (await empties()) === 2, { what: "both account lists empty", timeout: 30000 });
      // A name the back end refuses: its reason shows as an alert.
      await typeInto(walk, NAME, "Bad Name");
      await pressAndSee(walk, `${BODY} [data-testid="account-add"]`, () => document.querySelector('[data-testid="account-note"]')?.getAttribute("role") === "alert", "the refusal shown");
      await stateFits(walk, `settings-accounts-${at}-refused`, `accounts with a refused name at ${at}`, [
        ['[data-testid="account-note"]', /영소문자·숫자·-만/],
        [`${VIEW} > p.zk-muted:last-of-type`, /^없습니다$/],
      ]);

      const folder = (n) => path.join(walk.home, `.claude-${n}${size.w}`);
      const row = (n) => `${BODY} [data-testid="accounts-pending"] li[data-config-dir="${folder(n)}"]`;
      for (const n of ["a", "b"]) {
        await typeInto(walk, NAME, `${n}${size.w}`);
        await pressAndSee(walk, `${BODY} [data-testid="account-add"]`, (sel) => document.querySelector(sel) !== null, `the folder ${n} listed`, 0, row(n));
        assert.ok(existsSync(folder(n)), `${folder(n)} made`);
      }
      await typeInto(walk, `${row("a")} [data-testid="account-alias"]`, "desk");
      await pressAndSee(walk, `${row("a")} [data-testid="account-alias-save"]`, (sel) => document.querySelector(`${sel} strong`)?.textContent === "desk" && document.querySelector('[data-testid="account-note"]')?.textContent === "별칭을 저장했습니다.", "the alias saved", 0, row("a"));
      // Removing asks first; cancelling keeps the folder.
      await pressAndSee(walk, `${row("b")} [data-testid="account-remove"]`, (sel) => document.querySelector(`${sel} [data-testid="account-remove-confirm"]`) !== null, "the removal asked", 0, row("b"));
      await pressAndSee(walk, `${row("b")} [role="group"] button:last-of-type`, (sel) => document.querySelector(`${sel} [data-testid="account-remove"]`) !== null, "the removal cancelled", 0, row("b"));
      assert.ok(existsSync(folder("b")), "a cancelled removal keeps the folder");
      await pressAndSee(walk, `${row("b")} [data-testid="account-remove"]`, (sel) => document.querySelector(`${sel} [data-testid="account-remove-confirm"]`) !== null, "the removal asked again", 0, row("b"));
      await pressAndSee(walk, `${row("b")} [data-testid="account-remove-confirm"]`, (sel) => document.querySelector(sel) === null && /^휴지통으로 옮겼습니다: /.test(document.querySelector('[data-testid="account-note"]')?.textContent ?? ""), "the folder moved to the trash", 0, row("b"));
      assert.ok(!existsSync(folder("b")), "the removed folder is gone from home");
      await stateFits(walk, `settings-accounts-${at}-pending`, `accounts with a folder waiting at ${at}`, [['[data-testid="account-note"]', /^휴지통으로 옮겼습니다: /]]);
      // Signing in opens a tab that starts Claude with that folder.
      const tabsBefore = await walk.exec(terminalPanelIds);
      await walk.h.click(`${row("a")} button`, "로그인");
      const tab = await waitFor(async () => (await walk.exec(terminalPanelIds)).find((id) => !tabsBefore.includes(id)) ?? null, { what: "the sign-in tab", timeout: 30000 });
      await waitFor(
        async () => {
          const shown = ((await walk.exec(terminalRowsInPage, tab)) ?? []).join("");
          return shown.includes("CLAUDE_CONFIG_DIR=") && shown.includes(folder("a"));
        },
        { what: "the sign-in command in its tab", timeout: 30000 },
      );
      // Refresh reads the folders again: one removed by hand disappears.
      if (!(await walk.exec(present, DIALOG))) await openSection(walk, "accounts");
      rmSync(folder("a"), { recursive: true, force: true });
      await walk.h.click(`${BODY} ${VIEW} > button`, "새로고침");
      await waitFor(async () => (await empties()) === 2, { what: "the list read again", timeout: 30000 });
      await closeSettings(walk);
    });

    test(`${at}: MCP hub — its failed check fits and refresh clears it; preview, apply asked and cancelled, the folder chooser`, async () => {
      await sizeWindow(walk, size);
      // The hub's scripts live in a folder the app writes; a file in its place makes the check fail.
      const scripts = path.join(walk.home, ".zeb-korvane", "mcp");
      rmSync(scripts, { recursive: true, force: true });
      writeFileSync(scripts, "not a folder\n");
      try {
        await openSection(walk, "mcpHub");
        await waitFor(() => walk.exec(present, '[data-testid="hub-result"][role="alert"]'), { what: "the hub's failed check", timeout: 60000 });
        await stateFits(walk, `settings-mcpHub-${at}-failed`, `MCP hub failing at ${at}`, [['[data-testid="hub-result"]', /^MCP 공유 작업 실패: /]]);
      } finally {
        rmSync(scripts, { force: true });
      }
      const checked = () =>
        walk.exec(() => document.querySelector('[data-testid="hub-result"]') === null && /허브 (꺼짐|실행 중) · /.test(document.querySelector('[data-testid="hub-state"]')?.textContent ?? ""));
      await walk.h.click(`${BODY} [data-testid="hub-state"] button`, "새로고침");
      await waitFor(checked, { what: "the hub checked again, the failure gone", timeout: 120000 });
      shot(walk, `settings-mcpHub-${at}-checked`);

      const idle = () => walk.exec(() => document.querySelector('[data-testid="settings-view-mcpHub"]')?.getAttribute("aria-busy") === "false");
      await pressAndSee(walk, `${BODY} [data-testid="hub-plan"]`, () => document.querySelector('[data-testid="hub-plan-view"], [data-testid="hub-result"]') !== null, "the preview or its failure shown");
      await waitFor(idle, { what: "the preview done", timeout: 120000 });
      await scrollToEnd(walk);
      shot(walk, `settings-mcpHub-${at}-preview`);
      await assertReachable(walk, BODY, `MCP hub with its preview at ${at}`);
      await pressAndSee(walk, `${BODY} [data-testid="hub-apply"]`, () => document.querySelector('[data-testid="hub-confirm"]') !== null, "applying asked first");
      shot(walk, `settings-mcpHub-${at}-confirm`);
      await assertReachable(walk, BODY, `MCP hub asking at ${at}`);
      await pressAndSee(walk, `${BODY} [data-testid="hub-confirm"] button:last-of-type`, () => document.querySelector('[data-testid="hub-confirm"]') === null, "applying cancelled");
      // The folder button opens the desktop's folder chooser; Escape closes it and nothing changes.
      const before = windowsOf(walk);
      await clickNth(walk, `${BODY} [data-testid="hub-browser-add"]`);
      const chooser = await waitFor(() => windowsOf(walk).find((w) => !before.includes(w)) ?? null, { what: "the folder chooser open", timeout: 30000 });
      walk.h.x("windowactivate", "--sync", chooser);
      walk.h.x("key", "--clearmodifiers", "Escape");
      await waitFor(() => windowsOf(walk).length === before.length, { what: "the folder chooser closed", timeout: 30000 });
      await waitFor(idle, { what: "the hub page idle again" });
      assert.equal(await walk.exec(present, '[data-testid="hub-result"][role="alert"]'), false, "a cancelled choice changes nothing");
      await closeSettings(walk);
    });

    test(`${at}: agents — the missing service's message fits and retry asks again; with the service, add, default, remove, save`, async () => {
      await sizeWindow(walk, size);
      // The agents' models live on the hosted service, out of reach here: requests to it are counted and,
      // for the editor, answered as the service would.
      await walk.exec(() => {
        if (!window.__zkProfilesStub) {
          const stub = (window.__zkProfilesStub = { serve: false, gets: 0, puts: [] });
          const real = window.fetch;
          const json = (v) => Promise.resolve(new Response(JSON.stringify(v), { status: 200, headers: { "content-type": "application/json" } }));
          window.fetch = (input, init) => {
            const url = new URL(typeof input === "string" ? input : input.url, location.href);
            if (url.pathname.endsWith("/config/agent-models")) {
              if (init?.method === "PUT") stub.puts.push(JSON.parse(init.body));
              else stub.gets += 1;
              if (stub.serve) return json(init?.method === "PUT" ? {} : { version: 3, profiles: { claude: [{ name: "fast", model: "claude-fast", effort: "" }] }, defaults: { claude: "fast" } });
            }
            return real(input, init);
          };
        }
        Object.assign(window.__zkProfilesStub, { serve: false, gets: 0, puts: [] });
      });
      await openSection(walk, "agents");
      const VIEW = `${BODY} [data-testid="settings-view-agents"]`;
      await waitFor(() => walk.exec((v) => document.querySelector(`${v} [role="alert"]`) !== null, VIEW), { what: "the service's failure", timeout: 90000 });
      await stateFits(walk, `settings-agents-${at}-no-service`, `agents without the service at ${at}`, [[`${VIEW} [role="alert"]`, /^모델 설정을 불러오지 못했습니다: ./]]);
      const gets = await walk.exec(() => window.__zkProfilesStub.gets);
      await pressAndSee(walk, `${VIEW} button`, (n) => window.__zkProfilesStub.gets > n, "retry asked the service again", 0, gets);
      await waitFor(() => walk.exec((v) => document.querySelector(`${v} [role="alert"]`) !== null, VIEW), { what: "the failure again", timeout: 90000 });

      await walk.exec(() => (window.__zkProfilesStub.serve = true));
      await pressAndSee(walk, `${VIEW} button`, () => document.querySelector('[data-testid="profiles-save"]') !== null, "the editor after a retry the service answers");
      const rows = () => walk.exec(() => document.querySelectorAll('[data-agent="claude"] .zk-profile-row').length);
      await pressAndSee(walk, `${BODY} [data-testid="profile-add-claude"]`, () => document.querySelector('[data-testid="profile-claude-1"]') !== null, "a profile added");
      await pressAndSee(walk, `${BODY} [data-testid="profile-claude-1"] input[type="radio"]`, () => document.querySelector('[data-testid="profile-claude-1"] input[type="radio"]')?.checked === true, "the new profile the default");
      await pressAndSee(walk, `${BODY} [data-testid="profile-claude-0"] input[type="radio"]`, () => document.querySelector('[data-testid="profile-claude-0"] input[type="radio"]')?.checked === true, "the first the default again");
      await pressAndSee(walk, `${BODY} [data-testid="profile-claude-1"] button`, () => document.querySelector('[data-testid="profile-claude-1"]') === null, "the added profile removed");
      assert.equal(await rows(), 1);
      await pressAndSee(walk, `${BODY} [data-testid="profile-add-codex"]`, () => document.querySelector('[data-testid="profile-codex-0"]') !== null, "a Codex profile added");
      await scrollToEnd(walk);
      shot(walk, `settings-agents-${at}-editor-end`);
      await assertReachable(walk, BODY, `agents editor at ${at}`);
      await pressAndSee(walk, `${BODY} [data-testid="profiles-save"]`, () => document.querySelector('[data-testid="profiles-note"]')?.textContent === "저장했습니다.", "the profiles saved");
      const sent = await walk.exec(() => window.__zkProfilesStub.puts);
      assert.equal(sent.length, 1, "one save sent");
      assert.deepEqual(
        [sent[0].profiles.claude.map((p) => p.name), sent[0].profiles.codex.map((p) => p.name), sent[0].defaults.claude],
        [["fast"], ["profile-1"], "fast"],
      );
      await closeSettings(walk);
    });

    test(`${at}: connection — its button closes the settings and opens the connection check, which fits and closes`, async () => {
      await sizeWindow(walk, size);
      await openSection(walk, "connection");
      const WIZARD = '[data-testid="onboarding-wizard"]';
      await pressAndSee(walk, `${BODY} button`, (d, w) => document.querySelector(d) === null && document.querySelector(w) !== null, "the connection check open", 0, DIALOG, WIZARD);
      await walk.exec(() => new Promise((r) => setTimeout(r, 1500)));
      shot(walk, `settings-connection-${at}-check`);
      await assertInsideWindow(walk, WIZARD);
      await assertReachable(walk, WIZARD, `connection check at ${at}`);
      await pressAndSee(walk, `${WIZARD} .zk-dialog-header button`, (w) => document.querySelector(w) === null, "the connection check closed", 0, WIZARD);
    });

    test(`${at}: spend and keys — damaged files: each failure fits, retry and refresh bring the page back`, async () => {
      await sizeWindow(walk, size);
      const data = path.join(walk.home, ".local", "share", "com.zeb-works.korvane");
      mkdirSync(data, { recursive: true });
      const spendFile = path.join(data, "api-cost.json");
      const mapFile = path.join(data, "api-key-services.json");
      writeFileSync(spendFile, "{ damaged");
      writeFileSync(mapFile, "{ damaged");
      try {
        await openSection(walk, "apiCost");
        await pressAndSee(walk, '[data-testid="apicost-tab-cost"]', () => document.querySelector('[data-testid="apicost-page"]')?.getAttribute("data-tab") === "cost", "the cost tab");
        await waitFor(() => walk.exec(present, `${BODY} [data-testid="apicost-error"]`), { what: "the spend failure", timeout: 60000 });
        await stateFits(walk, `settings-apiCost-${at}-failed`, `spend failing at ${at}`, [['[data-testid="apicost-error"]', /^요금을 불러오지 못했습니다/]]);
        rmSync(spendFile);
        await pressAndSee(walk, `${BODY} [data-testid="apicost-error"] button`, () => document.querySelector('[data-testid="apicost-error"]') === null, "the spend page back after a retry");

        await pressAndSee(walk, '[data-testid="apicost-tab-keys"]', () => document.querySelector('[data-testid="apicost-page"]')?.getAttribute("data-tab") === "keys", "the keys tab");
        await waitFor(() => walk.exec(present, `${BODY} [data-testid="apikeys-view"]`), { what: "the keys page", timeout: 60000 });
        // The keys page keeps a recent reading; its refresh reads the files again once that is a few seconds old.
        const refreshUntil = (shown, what) =>
          waitFor(
            async () => {
              if ((await walk.exec(present, '[data-testid="apikeys-mapping-error"]')) === shown) return true;
              await clickNth(walk, `${BODY} [data-testid="apikeys-refresh"]`);
              await new Promise((r) => setTimeout(r, 5000));
              return false;
            },
            { what, timeout: 120000 },
          );
        await refreshUntil(true, "the damaged mapping shown after a refresh");
        await stateFits(walk, `settings-apikeys-${at}-damaged`, `keys with a damaged mapping at ${at}`, [['[data-testid="apikeys-mapping-error"]', /^쓰는 서비스 JSON 이 깨져서/]]);
        rmSync(mapFile);
        await refreshUntil(false, "the keys page without the warning after a refresh");
      } finally {
        rmSync(spendFile, { force: true });
        rmSync(mapFile, { force: true });
      }
      await closeSettings(walk);
    });
  }
});

// ---------------------------------------------------------------- header and status popovers

describe("popovers: inside the window, closed by Escape and by a click outside", { skip: !EXE && "no app given (ZK_APP or ZK_PRODUCT_APP)" }, () => {
  let walk;
  const dot = () => path.join(walk.home, ".zeb-korvane");
  const POP = '[data-testid="game-mode-popover"]';

  before(async () => {
    walk = await startWalk();
    await waitFor(() => walk.exec(present, '[data-testid="game-mode-button"]:not([disabled])'), { what: "the game-mode button", timeout: 60000 });
  });

  after(async () => {
    await walk?.stop();
  });

  /** Clicks somewhere on the workspace that holds no control: the empty dock. */
  async function clickOutside() {
    const p = await walk.exec(() => {
      const dock = document.querySelector('[data-testid="dock"]').getBoundingClientRect();
      return { x: Math.round(dock.left + dock.width / 2), y: Math.round(dock.top + dock.height / 2) };
    });
    await walk.h.clickAt(p);
  }

  for (const size of SIZES) {
    const at = `${size.w}x${size.h}`;

    test(`${at}: the game-mode popover opens inside the window and every control of it acts`, async () => {
      await sizeWindow(walk, size);
      await clickNth(walk, '[data-testid="game-mode-button"]');
      await waitFor(() => walk.exec(present, POP), { what: "the game-mode popover" });
      await walk.exec(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      shot(walk, `game-mode-${at}-open`);
      await assertInsideWindow(walk, POP);
      await assertReachable(walk, POP, `game-mode popover at ${at}`);
      // The open popover reads every 2 s and shows a spinner meanwhile; the
      // switch beside it must not move under the pointer when it does.
      await walk.exec((pop) => {
        const root = document.querySelector(pop);
        const seen = (window.__gameSwitch = { places: new Set(), reads: 0 });
        const note = () => {
          const sw = root.querySelector('[data-testid="game-mode-switch"]');
          if (sw) seen.places.add(Math.round(sw.getBoundingClientRect().left - root.getBoundingClientRect().left));
          if (!root.querySelector('[data-testid="game-mode-reading"]')?.classList.contains("zk-spinner-idle")) seen.reads += 1;
        };
        note();
        new MutationObserver(note).observe(root, { subtree: true, childList: true, attributes: true });
      }, POP);
      // The switch: on limits heavy work (the script writes heavy.budget), off holds it off.
      const budget = path.join(dot(), "heavy.budget");
      const on = existsSync(budget);
      await pressAndSee(walk, '[data-testid="game-mode-switch"]', (want) => document.querySelector('[data-testid="game-mode-switch"]')?.checked === want, "game mode switched", 0, !on);
      assert.equal(existsSync(budget), !on, "the state file follows the switch");
      // Each manner: the level file says it, the choice shows as pressed.
      for (const [id, level] of [
        ["limit-10", "limit 10"],
        ["pause-25", "pause"],
        ["limit-50", "limit 50"],
        ["limit-25", "limit 25"],
      ]) {
        await pressAndSee(walk, `[data-testid="game-mode-choice-${id}"]`, (sel) => document.querySelector(sel)?.getAttribute("aria-pressed") === "true", `game mode ${level}`, 0, `[data-testid="game-mode-choice-${id}"]`);
        assert.equal(readFileSync(path.join(dot(), "gamemode.level"), "utf8").trim(), level);
      }
      await pressAndSee(walk, '[data-testid="game-mode-switch"]', (want) => document.querySelector('[data-testid="game-mode-switch"]')?.checked === want, "game mode switched back", 0, on);
      await waitFor(() => walk.exec(() => window.__gameSwitch.reads > 0), { what: "a read while the popover is open" });
      const places = await walk.exec(() => [...window.__gameSwitch.places]);
      assert.equal(places.length, 1, `the switch stayed in its place through the reads (it was at ${places.join(", ")} px)`);
      shot(walk, `game-mode-${at}-after`);
      walk.h.key("Escape");
      await waitFor(async () => !(await walk.exec(present, POP)), { what: "the popover closed by Escape" });
      await clickNth(walk, '[data-testid="game-mode-button"]');
      await waitFor(() => walk.exec(present, POP), { what: "the game-mode popover again" });
      await clickOutside();
      await waitFor(async () => !(await walk.exec(present, POP)), { what: "the popover closed by a click outside" });
    });

    test(`${at}: the daemon's details open inside the window and close by Escape and by a click outside`, async () => {
      await sizeWindow(walk, size);
      const DETAILS = '[data-testid="daemon-details"]';
      const openDetails = async () => {
        await waitFor(() => walk.exec(() => document.querySelector('[data-testid="daemon-status-dot"], [data-testid="daemon-status-bar"] > button') !== null), { what: "the daemon's status", timeout: 60000 });
        await clickNth(walk, '[data-testid="daemon-status-dot"], [data-testid="daemon-status-bar"] > button');
        await waitFor(() => walk.exec(present, DETAILS), { what: "the daemon's details" });
        await walk.exec(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      };
      await openDetails();
      shot(walk, `daemon-details-${at}`);
      await assertInsideWindow(walk, DETAILS);
      walk.h.key("Escape");
      await waitFor(async () => !(await walk.exec(present, DETAILS)), { what: "the details closed by Escape" });
      await openDetails();
      await clickOutside();
      await waitFor(async () => !(await walk.exec(present, DETAILS)), { what: "the details closed by a click outside" });
    });

    test(`${at}: the memory popover lies inside the window with every application's bar starting at one x`, async () => {
      await sizeWindow(walk, size);
      const MEM = '[data-testid="memory-popover"]';
      await waitFor(() => walk.exec(present, '[data-testid="memory-chip"]:not([disabled])'), { what: "the memory chip", timeout: 60000 });
      await clickNth(walk, '[data-testid="memory-chip"]');
      await waitFor(() => walk.exec(() => document.querySelectorAll('[data-testid="memory-top"] .zk-mon-bar').length >= 2), { what: "the largest applications" });
      await walk.exec(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      shot(walk, `memory-${at}`);
      await assertInsideWindow(walk, MEM);
      const bars = await walk.exec(() =>
        [...document.querySelectorAll('[data-testid="memory-top"] .zk-mon-bar')].map((b) => {
          const r = b.getBoundingClientRect();
          return { left: Math.round(r.left), width: Math.round(r.width) };
        }),
      );
      assert.equal(new Set(bars.map((b) => b.left)).size, 1, `one start for every bar: ${JSON.stringify(bars)}`);
      assert.ok(bars.every((b) => b.width >= 100), `bars wide enough to read: ${JSON.stringify(bars)}`);
      walk.h.key("Escape");
      await waitFor(async () => !(await walk.exec(present, MEM)), { what: "the memory popover closed by Escape" });
    });
  }
});

// ---------------------------------------------------------------- Dots

const shotOf = shot;
const assertReachableAt = assertReachable;

/**
 * Runs in the page: the controls under `root` that a person can see but a
 * click at their centre would not reach (something else on top, or the
 * centre outside the window), each scrolled into view first as a person
 * would scroll to it; as "label: what is on top". Controls inside `skip`
 * are left out (the office's figures walk about).
 */
function coveredControls(root, skip) {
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

describe("Dots: the panel, office and room fit and take a click at both window sizes", { skip: !EXE && "no app given (ZK_APP or ZK_PRODUCT_APP)" }, () => {
  let walk, driver, me, exec, panel, started;

  const shot = async (name) => {
    await driver.execAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300))));
    return shotOf(walk, `dots-${name}`);
  };
  const resize = (size) => sizeWindow(walk, size);

  /** Every control of `root` (but those in `skip`) met by a click at its centre, and none cut off or under a scroll bar. */
  async function assertReachable(root, state, skip = null) {
    const missed = await exec(coveredControls, root, skip);
    assert.deepEqual(missed, [], `${state}: controls a click at their centre misses`);
    await assertReachableAt(walk, root, state);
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
    walk = await startWalk();
    ({ driver, h: me, exec } = walk);
    await resize(SIZES[0]);
    panel = await openTerminalAndRun(driver, me, "for i in $(seq 1 900); do echo tick-$i; sleep 1; done", "tick-1");
    started = Date.now();
  });

  after(async () => {
    await walk?.stop();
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

  test("a Dot that comes up by the lift to 2F has its name tag drawn over the lift's doors", async () => {
    await resize(SIZES[0]);
    if (await exec(() => document.querySelector(".dots-panel") !== null)) {
      if ((await exec(() => document.querySelector(".dots-panel")?.getAttribute("data-view"))) === "office") await me.click(".dot-office-bar button", "목록 보기");
      await me.click(".dot-chat-top button", "zebbits 닫기");
      await waitFor(() => exec(() => document.querySelector(".dots-panel") === null), { what: "the Dots view closed" });
    }
    // Resting, the tab's Dot sits in the café on 1F; once its shell ends it is in trouble and rides up to a desk on 2F.
    const rider = await openTerminalAndRun(driver, me, "echo lift-$((6*7)); sleep 30; exit 3", "lift-42");
    await openDots();
    await me.click(".dot-list-head button", "오피스 보기");
    await waitFor(() => exec(() => document.querySelector(".dot-office") !== null), { what: "the office scene", timeout: 30000 });
    await me.click('[data-floor-button="2"]');
    await waitFor(() => exec(() => document.querySelector(".dot-elevator") !== null), { what: "2F with its lift", timeout: 10000 });
    // The rider stands at the doors only for a moment: from its arrival on 2F the window is filmed, one
    // screenshot after another, and the frame taken once the tag was found over the doors is kept.
    await waitFor(() => exec((id) => document.querySelector(`.dot-name-tag[data-tag="${id}"]`) !== null, rider), { what: "the rider on 2F", timeout: 120000, interval: 20 });
    mkdirSync(ARTIFACTS, { recursive: true });
    const frames = [];
    let filming = true;
    const film = (async () => {
      for (let i = 0; filming && i < 30; i += 1) {
        const file = path.join(ARTIFACTS, `dots-lift-frame-${i}.png`);
        const started = Date.now();
        await new Promise((resolve) => execFile("import", ["-window", walk.wid, file], { env: { ...process.env, DISPLAY: walk.display } }, resolve));
        frames.push({ file, started });
      }
    })();
    // Where the rider's name tag and the lift's doors overlap, what a person sees (and points at) there.
    const over = await waitFor(
      () =>
        exec((id) => {
          const door = document.querySelector(".dot-elevator")?.getBoundingClientRect();
          const tag = document.querySelector(`.dot-name-tag[data-tag="${id}"]`);
          const t = tag?.getBoundingClientRect();
          if (!door || !t) return null;
          const [l, r, top, bottom] = [Math.max(door.left, t.left), Math.min(door.right, t.right), Math.max(door.top, t.top), Math.min(door.bottom, t.bottom)];
          if (r - l < 4 || bottom - top < 4) return null;
          const hit = document.elementFromPoint((l + r) / 2, (top + bottom) / 2);
          return { tagOnTop: hit === tag || tag.contains(hit), hit: hit ? `${hit.tagName}.${hit.className}` : null, at: [Math.round((l + r) / 2), Math.round((top + bottom) / 2)] };
        }, rider),
      { what: "the rider's name tag over the lift on 2F", timeout: 120000, interval: 20 },
    ).finally(() => {
      // One more frame after the moment is found, then the filming stops.
      setTimeout(() => (filming = false), 300);
    });
    const seenAt = Date.now();
    await film;
    const kept = frames.find((f) => f.started >= seenAt - 400) ?? frames.at(-1);
    for (const f of frames) if (f !== kept) rmSync(f.file, { force: true });
    if (kept) renameSync(kept.file, path.join(ARTIFACTS, "dots-lift-name-tag.png"));
    assert.ok(over.tagOnTop, `the lift's doors lie over the name tag at ${JSON.stringify(over.at)}: ${over.hit}`);
  });
});
