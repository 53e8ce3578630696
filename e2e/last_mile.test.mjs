// The last mile of what a person meets: the product build in Korean,
// English and Japanese at the smallest windows it allows (940×640) and at
// a small laptop's (1024×700), driven with real X input (xdotool at a
// control's centre) on an X screen of its own with a window manager;
// WebDriver only reads the page. Screenshots of each state go to
// e2e/artifacts/last_mile (ZK_E2E_SHOTS overrides).
//
// Layout: the shared helpers first (exported, for the describe blocks that
// follow), then one describe per area. A new area appends its own describe
// at the end and starts its walk with `startWalk`.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { APP, cleanup, endProcessesOf, fixtureShell, reloadPage, tempHome, waitFor } from "./lib.mjs";
import { hands, startScreen, startSignedIn, terminalPanelIds } from "./person.mjs";

// ---------------------------------------------------------------- shared helpers

/** The product build when one is given (ZK_PRODUCT_APP), else the app of ZK_APP. */
export const EXE = process.env.ZK_PRODUCT_APP || APP;
export const SHOTS = process.env.ZK_E2E_SHOTS || path.join(path.dirname(fileURLToPath(import.meta.url)), "artifacts", "last_mile");
/** The smallest window the app allows, a small laptop's, and a full-HD screen's. */
export const SMALLEST = { w: 940, h: 640 };
export const LAPTOP = { w: 1024, h: 700 };
export const FULL_HD = { w: 1920, h: 1080 };
/** Room for the window manager's frame around the biggest window. */
const SCREEN = "2000x1200";
export const skipWithoutApp = !EXE && "no app given (ZK_APP or ZK_PRODUCT_APP)";

/**
 * The app signed in on an X screen of its own with a window manager, its
 * tabs running a plain fixture shell, in language `lang` ("ko", "en", "ja").
 * `seed(home)` adds files before the start; `env` adds to the app's
 * environment. Answers the walk: {home, app, driver, wid, display, h, exec, stop}.
 */
export async function startWalk({ lang = "ko", seed = () => {}, env = {} } = {}) {
  // A machine busy with other work can keep the app from opening its
  // inspector in time: a start that failed is tried afresh, twice at most.
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await startWalkOnce({ lang, seed, env });
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
}

async function startWalkOnce({ lang, seed, env }) {
  const home = tempHome();
  writeGameModeScript(home);
  seed(home);
  const screen = await startScreen(home, SCREEN);
  let started;
  try {
    started = await startSignedIn({ home, display: screen.display, app: EXE, env: { SHELL: fixtureShell(home), ...env } });
  } catch (e) {
    screen.stop();
    await endProcessesOf(home);
    cleanup(home);
    throw e;
  }
  const { app, driver, wid } = started;
  const walk = {
    home,
    app,
    driver,
    wid,
    display: screen.display,
    h: hands(screen.display, driver, wid),
    exec: (fn, ...args) => driver.exec(fn, ...args),
    async stop() {
      await driver?.close();
      app?.kill();
      await app?.exited;
      screen.stop();
      await endProcessesOf(home);
      cleanup(home);
    },
  };
  try {
    await waitFor(() => walk.exec(() => document.querySelector(".zk-ws-header") !== null), { what: "the signed-in workspace", timeout: 60000 });
    if (lang !== "ko") await setLanguage(walk, lang);
  } catch (e) {
    await walk.stop();
    throw e;
  }
  return walk;
}

/**
 * A game-mode script as the user's own tooling would be, so that the header
 * shows its game-mode button as on a person's machine: it keeps the mode in
 * the state files the app reads.
 */
export function writeGameModeScript(home) {
  const dot = path.join(home, ".zeb-korvane");
  mkdirSync(path.join(dot, "bin"), { recursive: true });
  const script = path.join(dot, "bin/game-mode");
  writeFileSync(
    script,
    `#!/bin/sh
d="$HOME/.zeb-korvane"
case "$1" in
  on) rm -f "$d/gamemode.off"; echo 25 > "$d/heavy.budget" ;;
  off) rm -f "$d/heavy.paused" "$d/heavy.budget"; : > "$d/gamemode.off" ;;
esac
`,
  );
  chmodSync(script, 0o755);
}

/** Switches the page's language as the language switcher leaves it (stored, page reloaded) and waits for the workspace. */
export async function setLanguage(walk, lang) {
  await walk.exec((code) => localStorage.setItem("zeb_lang", code), lang);
  await reloadPage(walk.driver);
  await waitFor(async () => (await walk.exec(() => document.querySelector(".zk-ws-header") !== null && document.documentElement.lang)) === lang, {
    what: `the workspace in ${lang}`,
    timeout: 60000,
  });
}

/**
 * Sizes the app's window through X to `w` by `h` and waits for the page to
 * follow and settle. The page fills the window's width; its height is what
 * the window leaves below its own bars.
 */
export async function sizeWindow(walk, { w, h }) {
  walk.h.x("windowmove", "--sync", walk.wid, 0, 0);
  walk.h.x("windowsize", "--sync", walk.wid, w, h);
  await waitFor(async () => (await walk.exec(() => window.innerWidth)) === w, { what: `the page ${w} wide`, timeout: 20000 });
  await settle(walk);
}

/** Two frames and a little more: what a resize or a click sets off has been laid out and painted. */
export async function settle(walk, ms = 250) {
  await walk.driver.execAsync((wait, done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, wait))), ms);
}

/** A screenshot of the window as it is shown, saved as an artefact named `name`; answers its path. */
export async function shot(walk, name) {
  mkdirSync(SHOTS, { recursive: true });
  await settle(walk);
  return walk.h.shot(path.join(SHOTS, `${name}.png`));
}

/** Runs in the page: whether `selector` is on the page. */
export const present = (selector) => document.querySelector(selector) !== null;

/**
 * Runs in the page: the `index`-th element that `selector` finds, brought
 * into view the way a person scrolls to it, or null while there is none or
 * it is disabled.
 */
export function nthInView(selector, index) {
  const el = document.querySelectorAll(selector)[index] ?? null;
  if (!el || el.disabled) return null;
  el.scrollIntoView({ block: "nearest", inline: "nearest" });
  return el;
}

/** A real click at the centre of the `index`-th `selector`, once it is enabled and shown with nothing over it. */
export async function clickNth(walk, selector, index = 0) {
  const p = await waitFor(
    async () => {
      const at = await walk.h.placeOf(nthInView, selector, index);
      return at?.onTop ? at : null;
    },
    { what: `${selector} #${index} enabled, shown and free`, timeout: 20000 },
  );
  await walk.h.clickAt(p);
}

const HEADER = ".zk-ws-header";
const MORE = '[data-testid="header-more"]';
const MORE_MENU = '[data-testid="header-more-menu"]';

/** Runs in the page: whether a header action labelled `label` is shown in the header itself (not in its overflow menu). */
function inlineHeaderAction(header, label) {
  return [...document.querySelectorAll(`${header} button`)].some((b) => {
    if (b.closest('[data-testid="header-more-menu"]')) return false;
    const r = b.getBoundingClientRect();
    return r.width > 0 && (b.textContent.trim() === label || b.getAttribute("aria-label") === label);
  });
}

/**
 * Runs the header's action labelled `label` as a person does: a click on its
 * button when the header shows it, else through the header's overflow menu.
 */
export async function headerAction(walk, label) {
  if (await walk.exec(inlineHeaderAction, HEADER, label)) {
    await walk.h.click(`${HEADER} button`, label);
    return;
  }
  if (!(await walk.exec(present, MORE_MENU))) await walk.h.click(MORE);
  await waitFor(() => walk.exec(present, MORE_MENU), { what: "the header's overflow menu" });
  await walk.h.click(`${MORE_MENU} [role="menuitem"]`, label);
}

/** The labels of the header's actions, shown inline or in its overflow menu (which is opened and closed again with real clicks). */
export async function headerActions(walk) {
  const inline = await walk.exec((header) => {
    return [...document.querySelectorAll(`${header} button`)]
      .filter((b) => !b.closest('[data-testid="header-more-menu"]') && b.getAttribute("data-testid") !== "header-more" && b.getBoundingClientRect().width > 0)
      .map((b) => (b.getAttribute("aria-label") || b.textContent).trim());
  }, HEADER);
  let menu = [];
  if (await walk.exec((sel) => document.querySelector(sel)?.getBoundingClientRect().width > 0, MORE)) {
    await walk.h.click(MORE);
    await waitFor(() => walk.exec(present, MORE_MENU), { what: "the header's overflow menu" });
    menu = await walk.exec((sel) => [...document.querySelectorAll(`${sel} [role="menuitem"]`)].map((b) => b.textContent.trim()), MORE_MENU);
    walk.h.key("Escape");
    await waitFor(async () => !(await walk.exec(present, MORE_MENU)), { what: "the overflow menu closed" });
  }
  return { inline, menu };
}

/**
 * Runs in the page: the elements of `selector` whose text is cut: wider
 * than their box (clipped or ellipsised), or a word of it broken across two
 * lines. A word is a run of text between spaces; each is measured with a
 * range over its letters, so a word split inside itself shows as two lines.
 */
export function cutTexts(selector) {
  const out = [];
  const describe = (el) => `${el.tagName.toLowerCase()}${el.getAttribute("data-testid") ? `[${el.getAttribute("data-testid")}]` : ""}.${el.className} "${el.textContent.trim().slice(0, 40)}"`;
  for (const el of document.querySelectorAll(selector)) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    if (el.scrollWidth > el.clientWidth + 1) out.push(`${describe(el)} clipped: ${el.scrollWidth} > ${el.clientWidth}`);
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent;
      for (const m of text.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const tops = new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
        if (tops.size > 1) out.push(`${describe(el)}: "${m[0]}" broken over ${tops.size} lines`);
      }
    }
  }
  return out;
}

/** Runs in the page: the elements of `selector` lying (partly) outside the box of `within`, or outside the window. */
export function outside(selector, within) {
  const box = within ? document.querySelector(within)?.getBoundingClientRect() : null;
  const limit = box ?? { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
  return [...document.querySelectorAll(selector)]
    .filter((el) => {
      const r = el.getBoundingClientRect();
      return r.width > 0 && (r.left < limit.left - 1 || r.right > limit.right + 1 || r.top < limit.top - 1 || r.bottom > limit.bottom + 1);
    })
    .map((el) => `${el.tagName.toLowerCase()} "${(el.getAttribute("aria-label") || el.textContent).trim().slice(0, 40)}"`);
}

export const SETTINGS = '[data-testid="settings-dialog"]';
export const SETTINGS_BODY = '[data-testid="settings-section-body"]';

/** The labels of the header's settings action in each language. */
export const SETTINGS_LABEL = { ko: "설정", en: "Settings", ja: "設定" };

/** Opens the settings dialog from the header (inline or through its overflow menu) on section `id`. */
export async function openSettings(walk, lang, id) {
  for (let attempt = 0; !(await walk.exec(present, SETTINGS)); attempt += 1) {
    if (attempt === 5) throw new Error("the settings dialog did not open");
    await headerAction(walk, SETTINGS_LABEL[lang]);
    await waitFor(() => walk.exec(present, SETTINGS), { what: "the settings dialog", timeout: 10000 }).catch(() => null);
  }
  await clickNth(walk, `[data-section-id="${id}"]`);
  await waitFor(async () => (await walk.exec((sel) => document.querySelector(sel)?.getAttribute("data-section"), SETTINGS)) === id, { what: `the ${id} section` });
}

export async function closeSettings(walk) {
  walk.h.key("Escape");
  await waitFor(async () => !(await walk.exec(present, SETTINGS)), { what: "settings closed" });
}

/**
 * Runs in the page: the settings rows whose label is narrower than its
 * longest word (the label squeezed by the row's controls), and what runs
 * past the dialog sideways (a sideways scroll bar of the dialog or the
 * section, a row's control past the section's edge).
 */
export function squeezedSettings(dialog, body) {
  const out = [];
  const d = document.querySelector(dialog);
  const b = document.querySelector(body);
  if (!d || !b) return ["the settings dialog is not shown"];
  if (d.scrollWidth > d.clientWidth + 1) out.push(`the dialog scrolls sideways: ${d.scrollWidth} > ${d.clientWidth}`);
  if (b.scrollWidth > b.clientWidth + 1) out.push(`the section scrolls sideways: ${b.scrollWidth} > ${b.clientWidth}`);
  const edge = b.getBoundingClientRect();
  const probe = document.createElement("span");
  probe.style.cssText = "position:absolute;visibility:hidden;white-space:nowrap;left:-9999px;top:0";
  for (const label of b.querySelectorAll(".zk-settings-label")) {
    const style = getComputedStyle(label);
    probe.style.font = style.font;
    probe.style.letterSpacing = style.letterSpacing;
    label.appendChild(probe);
    let longest = 0;
    for (const word of label.firstChild?.textContent?.split(/\s+/) ?? []) {
      probe.textContent = word;
      longest = Math.max(longest, probe.getBoundingClientRect().width);
    }
    probe.remove();
    const width = label.getBoundingClientRect().width;
    if (width + 0.5 < longest) out.push(`label "${label.textContent.trim()}" ${Math.round(width)} px wide, its longest word ${Math.round(longest)} px`);
  }
  for (const el of b.querySelectorAll(".zk-settings-row button, .zk-settings-row input, .zk-settings-row select")) {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && (r.right > edge.right + 1 || r.left < edge.left - 1)) out.push(`"${(el.getAttribute("aria-label") || el.textContent).trim()}" past the section's edge (${Math.round(r.left)}–${Math.round(r.right)}, section ${Math.round(edge.left)}–${Math.round(edge.right)})`);
  }
  return out;
}

/** Runs in the page: the active tab of the dock group holding the most tabs, the strip around it and the overflow control, as boxes. */
export function activeTabPlace() {
  const headers = [...document.querySelectorAll(".dv-tabs-and-actions-container")];
  const header = headers.sort((a, b) => b.querySelectorAll(".dv-tab").length - a.querySelectorAll(".dv-tab").length)[0];
  if (!header) return null;
  const box = (el) => {
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width };
  };
  const strip = header.querySelector(".dv-tabs-container");
  const active = header.querySelector(".dv-tab.dv-active-tab");
  const overflow = header.querySelector(".dv-tabs-overflow-dropdown-root");
  return {
    tabs: header.querySelectorAll(".dv-tab").length,
    title: active?.textContent.trim() ?? null,
    strip: box(strip),
    active: box(active),
    overflow: box(overflow),
    scrollLeft: strip?.scrollLeft ?? 0,
  };
}

/** Whether the active tab of `place` lies wholly inside its strip and clear of the overflow control. */
export function activeTabInView(place) {
  if (!place?.active || !place.strip) return false;
  const { active: a, strip: s, overflow: o } = place;
  const inside = a.left >= s.left - 1 && a.right <= s.right + 1 && a.width > 0;
  const clear = !o || o.width === 0 || a.right <= o.left + 1 || a.left >= o.right - 1;
  return inside && clear;
}

/** Opens a terminal from the header (inline or through its overflow menu) and answers the new panel's id. */
export async function openTerminal(walk, label) {
  const before = await walk.exec(terminalPanelIds);
  return waitFor(
    async () => {
      if (await walk.exec(present, '[data-testid="new-terminal"]')) await clickNth(walk, '[data-testid="new-terminal"]');
      else await headerAction(walk, label);
      return waitFor(async () => (await walk.exec(terminalPanelIds)).find((p) => !before.includes(p)) ?? null, { what: "the new terminal", timeout: 10000 }).catch(() => null);
    },
    { what: "a new terminal from the header", timeout: 60000 },
  );
}

// ---------------------------------------------------------------- header and settings at the smallest windows

/** Every action the header offers, by language: none may be lost when the header is short of room. */
const HEADER_ACTIONS = {
  ko: ["새 터미널", "보기 전환", "zebbits", "컴팩트", "설정", "API 키", "모니터", "도움말", "정보"],
  en: ["Terminal", "Switch view", "zebbits", "Compact", "Settings", "API keys", "Monitor", "Help", "About"],
  ja: ["新しいターミナル", "表示切替", "zebbits", "コンパクト", "設定", "API キー", "モニター", "ヘルプ", "情報"],
};

for (const lang of ["ja", "ko", "en"]) {
  describe(`${lang}: the header and the settings fit the smallest windows`, { skip: skipWithoutApp }, () => {
    let walk;

    before(async () => {
      walk = await startWalk({ lang });
    });

    after(async () => {
      await walk?.stop();
    });

    for (const size of [LAPTOP, SMALLEST, FULL_HD]) {
      const at = `${size.w}x${size.h}`;

      test(`${at}: every header label whole, every action reachable`, async () => {
        await sizeWindow(walk, size);
        await shot(walk, `header-${lang}-${at}`);
        const cut = await walk.exec(cutTexts, `${HEADER} button, ${HEADER} .zk-chip, ${HEADER} strong`);
        assert.deepEqual(cut, [], `${lang} ${at}: header texts cut`);
        const out = await walk.exec(outside, `${HEADER} button`, HEADER);
        assert.deepEqual(out, [], `${lang} ${at}: header buttons outside the header`);
        const overflowing = await walk.exec((sel) => {
          const h = document.querySelector(sel);
          return h.scrollWidth > h.clientWidth + 1 ? `${h.scrollWidth} > ${h.clientWidth}` : null;
        }, HEADER);
        assert.equal(overflowing, null, `${lang} ${at}: the header runs past the window`);
        const { inline, menu } = await headerActions(walk);
        const all = [...inline, ...menu];
        for (const label of HEADER_ACTIONS[lang]) assert.ok(all.some((x) => x === label), `${lang} ${at}: "${label}" reachable (inline ${JSON.stringify(inline)}, menu ${JSON.stringify(menu)})`);
        if (menu.length > 0) {
          await walk.h.click(MORE);
          await waitFor(() => walk.exec(present, MORE_MENU), { what: "the overflow menu" });
          await shot(walk, `header-menu-${lang}-${at}`);
          const menuCut = await walk.exec(cutTexts, `${MORE_MENU} [role="menuitem"]`);
          assert.deepEqual(menuCut, [], `${lang} ${at}: overflow menu texts cut`);
          assert.deepEqual(await walk.exec(outside, `${MORE_MENU} [role="menuitem"]`, null), [], `${lang} ${at}: overflow menu inside the window`);
          walk.h.key("Escape");
          await waitFor(async () => !(await walk.exec(present, MORE_MENU)), { what: "the overflow menu closed" });
        }
      });

      test(`${at}: settings rows in every section keep their texts whole and nothing runs past the dialog`, async () => {
        await sizeWindow(walk, size);
        await openSettings(walk, lang, "general");
        const sections = await walk.exec(() => [...document.querySelectorAll("[data-section-id]")].map((b) => b.getAttribute("data-section-id")));
        assert.ok(sections.length >= 2, `the settings list its sections: ${JSON.stringify(sections)}`);
        // Korean hints wrap between words only; English may break after a hyphen, and Japanese anywhere in a sentence.
        const texts = [".zk-settings-label", ".zk-settings-row button", "code", ...(lang === "ko" ? [".zk-settings-hint"] : [])];
        for (const id of sections) {
          await openSettings(walk, lang, id);
          await settle(walk);
          await shot(walk, `settings-${id}-${lang}-${at}`);
          const bad = await walk.exec(squeezedSettings, SETTINGS, SETTINGS_BODY);
          assert.deepEqual(bad, [], `${lang} ${at} ${id}`);
          const cut = await walk.exec(cutTexts, texts.map((t) => `${SETTINGS_BODY} ${t}`).join(", "));
          assert.deepEqual(cut, [], `${lang} ${at} ${id}: texts cut`);
        }
        await closeSettings(walk);
      });
    }
  });
}

// ---------------------------------------------------------------- the tab strip keeps the active tab in view

describe("ten tabs in one card keep the active one in view", { skip: skipWithoutApp }, () => {
  let walk;

  before(async () => {
    walk = await startWalk({ lang: "ko" });
    await sizeWindow(walk, SMALLEST);
  });

  after(async () => {
    await walk?.stop();
  });

  const assertActiveInView = async (what) => {
    let place = null;
    await waitFor(
      async () => {
        place = await walk.exec(activeTabPlace);
        return activeTabInView(place);
      },
      { what: `${what}: the active tab in view`, timeout: 10000 },
    ).catch(() => {
      throw new Error(`${what}: the active tab is not wholly in view: ${JSON.stringify(place)}`);
    });
    return place;
  };

  test("each new tab, a tab chosen from the overflow list and a resize keep the active tab in sight", async () => {
    for (let i = 0; i < 10; i += 1) {
      await openTerminal(walk, "새 터미널");
      await assertActiveInView(`tab ${i + 1}`);
    }
    const place = await walk.exec(activeTabPlace);
    assert.ok(place.tabs >= 10, `ten tabs in one card: ${JSON.stringify(place)}`);
    assert.ok(place.overflow && place.overflow.width > 0, "the strip overflows and shows its overflow control");
    await shot(walk, "tabs-ten-940x640");

    // A tab picked from the overflow list becomes active and is brought into view.
    await clickNth(walk, ".dv-tabs-overflow-dropdown-root");
    await waitFor(() => walk.exec(present, ".dv-tabs-overflow-container"), { what: "the overflow list" });
    const firstTitle = await walk.exec(() => document.querySelector(".dv-tabs-overflow-container .dv-tab")?.textContent.trim() ?? null);
    assert.ok(firstTitle !== null, "the overflow list names the hidden tabs");
    await clickNth(walk, ".dv-tabs-overflow-container .dv-tab");
    const picked = await assertActiveInView("a tab picked from the overflow list");
    await shot(walk, "tabs-picked-940x640");
    assert.ok(picked.title.includes(firstTitle) || firstTitle.includes(picked.title), `the picked tab is active: ${picked.title} / ${firstTitle}`);

    // The last tab again, then the window grows and shrinks: the active tab stays in view throughout.
    await openTerminal(walk, "새 터미널");
    await assertActiveInView("an eleventh tab");
    for (const size of [LAPTOP, SMALLEST, { w: 1280, h: 800 }, SMALLEST]) {
      await sizeWindow(walk, size);
      await assertActiveInView(`after a resize to ${size.w}x${size.h}`);
    }
    await shot(walk, "tabs-after-resize-940x640");
  });
});

// ---------------------------------------------------------------- the Dots list header and pill

describe("ko: the Dots list header and the Dot's pill keep their words whole", { skip: skipWithoutApp }, () => {
  let walk;

  before(async () => {
    walk = await startWalk({ lang: "ko" });
    await sizeWindow(walk, LAPTOP);
    await openTerminal(walk, "새 터미널");
  });

  after(async () => {
    await walk?.stop();
  });

  test("list view at 1024x700 and 940x640", async () => {
    await waitFor(
      async () => {
        if (!(await walk.exec(present, ".dots-panel"))) await headerAction(walk, "zebbits");
        return waitFor(() => walk.exec(present, ".dots-panel"), { what: "the Dots panel", timeout: 10000 }).catch(() => false);
      },
      { what: "the Dots view open", timeout: 60000 },
    );
    if ((await walk.exec(() => document.querySelector(".dots-panel")?.getAttribute("data-view"))) !== "list") await walk.h.click(".dot-office-bar button", "목록 보기");
    await waitFor(() => walk.exec(() => document.querySelector(".dots-panel")?.getAttribute("data-view") === "list"), { what: "the list view" });
    for (const size of [LAPTOP, SMALLEST]) {
      const at = `${size.w}x${size.h}`;
      await sizeWindow(walk, size);
      await waitFor(() => walk.exec(present, ".dot-pill"), { what: "the selected Dot's pill" });
      await shot(walk, `dots-list-ko-${at}`);
      const cut = await walk.exec(cutTexts, ".dot-list-head > *, .dot-chat-top > button, .dot-pill, .dot-pill > *, .dot-office-bar button");
      assert.deepEqual(cut, [], `ko ${at}: Dots header and pill texts`);
      // The pill is one line: its name and status side by side.
      const lines = await walk.exec(() => {
        const pill = document.querySelector(".dot-pill");
        const line = parseFloat(getComputedStyle(pill).lineHeight) || 18;
        const r = pill.getBoundingClientRect();
        return { height: r.height, line };
      });
      assert.ok(lines.height < lines.line * 2, `ko ${at}: the pill stays on one line: ${JSON.stringify(lines)}`);
    }
  });
});

// ---------------------------------------------------------------- the Dots computer view holds still while a person reads

import { focusedPanelId, terminalRowsInPage } from "./person.mjs";

/**
 * Runs in the page: the computer view's screen as a person sees it: the
 * first line at its top edge (text and place in the box), the newest printed
 * line in sight, whether it is at its end, and whether newer output waits.
 */
function computerScreen() {
  const box = document.querySelector(".dot-pc .dot-screen");
  if (!box) return null;
  const edge = box.getBoundingClientRect();
  const lines = [...box.querySelectorAll("[data-line]")];
  const seen = lines.filter((l) => {
    const r = l.getBoundingClientRect();
    return r.bottom > edge.top + 1 && r.top < edge.bottom - 1;
  });
  const top = seen[0] ?? null;
  const texts = seen.map((l) => l.textContent.trim()).filter((t) => t !== "");
  return {
    lines: lines.length,
    top: top ? { text: top.textContent.trim(), y: Math.round(top.getBoundingClientRect().top - edge.top) } : null,
    newest: texts.at(-1) ?? null,
    atEnd: box.scrollHeight - box.scrollTop - box.clientHeight <= 8,
    scrollTop: box.scrollTop,
    held: document.querySelector(".dot-pc .dot-screen-held") !== null,
  };
}

describe("ko: the computer view with 20 lines a second keeps its top line for 30 s after the person scrolls up and follows again at the end", { skip: skipWithoutApp }, () => {
  let walk;
  const STAMP = /^\d{10}\.\d{9}$/;

  before(async () => {
    walk = await startWalk({ lang: "ko" });
    await sizeWindow(walk, LAPTOP);
  });

  after(async () => {
    await walk?.stop();
  });

  test("a real mouse wheel over the computer view", async () => {
    const id = await openTerminal(walk, "새 터미널");
    await waitFor(async () => (await walk.exec(focusedPanelId)) === id, { what: "the new terminal taking the keyboard", timeout: 30000 });
    walk.h.type("while :; do date +%s.%N; sleep 0.05; done\n");
    await waitFor(async () => ((await walk.exec(terminalRowsInPage, id)) ?? []).some((row) => STAMP.test(row.trim())), { what: "the loop printing", timeout: 30000 });

    await waitFor(
      async () => {
        if (!(await walk.exec(present, ".dots-panel"))) await headerAction(walk, "zebbits");
        return waitFor(() => walk.exec(present, ".dots-panel"), { what: "the Dots panel", timeout: 10000 }).catch(() => false);
      },
      { what: "the Dots view open", timeout: 60000 },
    );
    if ((await walk.exec(() => document.querySelector(".dots-panel")?.getAttribute("data-view"))) !== "list") await walk.h.click(".dot-office-bar button", "목록 보기");
    await waitFor(() => walk.exec(() => document.querySelector(".dots-panel")?.getAttribute("data-view") === "list"), { what: "the list view" });

    // At the end it follows: the newest stamp in sight keeps changing.
    let place = await waitFor(
      async () => {
        const p = await walk.exec(computerScreen);
        return p && p.lines >= 150 && p.atEnd && STAMP.test(p.newest ?? "") ? p : null;
      },
      { what: "the computer view full of stamps, at its end", timeout: 30000 },
    );
    await shot(walk, "dots-pc-following-ko-1024x700");
    const followed = place.newest;
    await waitFor(async () => {
      const p = await walk.exec(computerScreen);
      return p.atEnd && p.newest !== followed && STAMP.test(p.newest ?? "");
    }, { what: "new stamps at the end", timeout: 10000 });

    // A wheel notch up at the view's centre.
    const centre = await walk.h.placeOf((sel) => document.querySelector(sel), ".dot-pc .dot-screen");
    assert.ok(centre?.onTop, `the computer view is free under the pointer: ${JSON.stringify(centre)}`);
    await walk.h.pointAt(centre);
    walk.h.x("click", 4);
    place = await waitFor(
      async () => {
        const a = await walk.exec(computerScreen);
        await settle(walk, 300);
        const b = await walk.exec(computerScreen);
        return !b.atEnd && a.scrollTop === b.scrollTop && b.top && STAMP.test(b.top.text) ? b : null;
      },
      { what: "the view scrolled up and at rest", timeout: 10000 },
    );
    const reading = place.top;
    for (let s = 1; s <= 30; s += 1) {
      await new Promise((r) => setTimeout(r, 1000));
      const now = await walk.exec(computerScreen);
      assert.deepEqual(now.top, reading, `after ${s} s the person's top line stays: ${JSON.stringify(now)}`);
      if (s === 15) await shot(walk, "dots-pc-reading-15s-ko-1024x700");
    }
    place = await walk.exec(computerScreen);
    await shot(walk, "dots-pc-reading-30s-ko-1024x700");
    assert.ok(place.held, `after 30 s the newer output waits and says so: ${JSON.stringify(place)}`);
    assert.ok(
      await walk.exec(() => document.querySelector(".dot-pc .dot-screen-held")?.textContent.trim() === "↓ 새 출력 보기"),
      "the waiting output is offered in Korean",
    );
    assert.deepEqual(await walk.exec(cutTexts, ".dot-pc-control > *"), [], "the control line keeps its texts whole");

    // Back to the end with the wheel: it follows again.
    for (let i = 0; i < 200 && !(await walk.exec(computerScreen)).atEnd; i += 1) {
      await walk.h.pointAt(centre);
      walk.h.x("click", "--repeat", 5, "--delay", 30, 5);
      await settle(walk, 100);
    }
    place = await waitFor(
      async () => {
        const p = await walk.exec(computerScreen);
        return p.atEnd && !p.held ? p : null;
      },
      { what: "the view back at its end", timeout: 20000 },
    );
    const back = place.newest;
    await waitFor(async () => {
      const p = await walk.exec(computerScreen);
      return p.atEnd && STAMP.test(p.newest ?? "") && p.newest > back;
    }, { what: "newer stamps at the end again", timeout: 10000 });
    await shot(walk, "dots-pc-following-again-ko-1024x700");
  });
});

// ---------------------------------------------------------------- an update check that reaches no update host

import { freePort } from "./lib.mjs";
import { jwt, put } from "./npm_agents.mjs";

/** What the About dialog says of a check that got no answer, and the settings texts that lead to it. */
const UPDATE_TEXTS = {
  ko: { updates: "앱 업데이트", check: "업데이트 확인", failed: "업데이트 확인 실패", upToDate: "최신 버전입니다" },
  en: { updates: "App updates", check: "Check for updates", failed: "Update check failed", upToDate: "You're up to date" },
};

/** Runs in the page: the button named `text` in the settings row labelled `label`, scrolled into view. */
function rowButton(label, text) {
  const row = [...document.querySelectorAll(".zk-settings-row")].find((r) => r.querySelector(".zk-settings-label")?.textContent.trim() === label);
  const el = row ? [...row.querySelectorAll("button")].find((b) => b.textContent.trim() === text) : null;
  if (!el || el.disabled) return null;
  el.scrollIntoView({ block: "nearest" });
  return el;
}

for (const lang of ["ko", "en"]) {
  describe(`${lang}: an update check against an unreachable host shows the failure text`, { skip: skipWithoutApp }, () => {
    const texts = UPDATE_TEXTS[lang];
    const STATE = '[data-testid="about-update-state"]';
    const ABOUT = '[data-testid="about-dialog"]';
    let walk;

    before(async () => {
      // A test build sends every update host to a loopback port nobody
      // listens on; the product build has no network to reach them by.
      const nobody = await freePort();
      walk = await startWalk({ lang, env: { ZK_TEST_UPDATER_CONNECT_TO: `::127.0.0.1:${nobody}` } });
      await sizeWindow(walk, LAPTOP);
    });

    after(async () => {
      await walk?.stop();
    });

    test("settings › general › app updates › check for updates says the check failed, and can try again", async () => {
      await openSettings(walk, lang, "general");
      // The CLI row has a button of the same name: the one in the app updates row.
      const button = await waitFor(
        async () => {
          const at = await walk.h.placeOf(rowButton, texts.updates, texts.check);
          return at?.onTop ? at : null;
        },
        { what: `"${texts.check}" in the "${texts.updates}" row`, timeout: 20000 },
      );
      await walk.h.clickAt(button);
      await waitFor(() => walk.exec(present, ABOUT), { what: "the About dialog", timeout: 20000 });
      await waitFor(async () => (await walk.exec((sel) => document.querySelector(sel)?.textContent, STATE)) === texts.failed, {
        what: `"${texts.failed}" in the About dialog`,
        timeout: 90000,
      });
      await shot(walk, `${lang}-update-check-failed`);
      // Tried again from the dialog's own button: it checks, then fails again, never "up to date". The
      // page keeps every text the state line shows (a refused port fails faster than a poll would see).
      await walk.exec((dialog) => {
        const root = document.querySelector(dialog);
        window.__zkUpdateStates = [];
        window.__zkUpdateWatch?.disconnect();
        window.__zkUpdateWatch = new MutationObserver(() => {
          const text = root.querySelector('[data-testid="about-update-state"]')?.textContent ?? null;
          const seen = window.__zkUpdateStates;
          if (seen[seen.length - 1] !== text) seen.push(text);
        });
        window.__zkUpdateWatch.observe(root, { subtree: true, childList: true, characterData: true });
      }, ABOUT);
      await walk.h.click(`${ABOUT} button`, texts.check);
      const seen = await waitFor(
        async () => {
          const states = await walk.exec(() => window.__zkUpdateStates);
          return states.length > 1 && states.at(-1) === texts.failed ? states : null;
        },
        { what: "the second check to end in the failure text", timeout: 90000 },
      );
      assert.equal(await walk.exec((sel) => document.querySelector(sel)?.textContent, STATE), texts.failed);
      assert.ok(!seen.includes(texts.upToDate), `never "${texts.upToDate}": ${seen.join(" / ")}`);
      await shot(walk, `${lang}-update-check-failed-again`);
    });
  });
}

// ---------------------------------------------------------------- the help checklist opened with Claude ready

// Stand-in for Claude Code as its installer leaves it (see first_hour.test.mjs).
const READY_CLAUDE = `#!/bin/sh
if [ "$1" = "--version" ]; then echo "2.0.0 (Claude Code)"; exit 0; fi
printf 'FIXTURE-CLAUDE\\r\\n'
while IFS= read -r line; do [ "$line" = "/exit" ] && break; done
`;

describe("ko: the help checklist opened with Claude ready shows it ready", { skip: skipWithoutApp }, () => {
  let walk;
  const step = (id) => walk.exec((id) => {
    const li = document.querySelector(`[data-testid="onboarding-wizard"] [data-step="${id}"]`);
    return li ? { status: li.getAttribute("data-status"), text: li.textContent.trim() } : null;
  }, id);

  before(async () => {
    walk = await startWalk({
      lang: "ko",
      seed: (home) => {
        // Claude Code installed in the managed folder and signed in, the daemon's token in place…
        put(path.join(home, ".local/bin/claude"), READY_CLAUDE, 0o755);
        put(path.join(home, ".claude/.credentials.json"), JSON.stringify({ claudeAiOauth: { accessToken: "a", refreshToken: "r", subscriptionType: "pro" } }), 0o600);
        put(path.join(home, ".claude.json"), JSON.stringify({ hasCompletedOnboarding: true, oauthAccount: { emailAddress: "claude@example.com" } }));
        put(path.join(home, ".aikorvane/token"), jwt({ sub: "e2e", exp: Math.floor(Date.now() / 1000) + 3600 }), 0o600);
        // …while the checklist's last run, before all that, found no Claude Code and skipped its sign-in.
        const lastRun = { check: { s: "done" }, "login:claude": { s: "skipped", n: "no_tool" }, "login:codex": { s: "skipped", n: "no_tool" }, "login:agy": { s: "skipped", n: "no_tool" } };
        put(path.join(home, ".local/share/com.zeb-works.korvane/onboarding-progress.json"), JSON.stringify({ v: 1, steps: lastRun, folder: null, experienced: false, at: 1 }));
      },
    });
    await sizeWindow(walk, LAPTOP);
  });

  after(async () => {
    await walk?.stop();
  });

  test("도움말 lists Claude Code as installed, signed in and connected, not the last run's waiting and skipping", async () => {
    await waitFor(
      async () => {
        const status = (await walk.driver.invoke("get_daemon_status", {}).catch(() => null))?.ok;
        return status?.is_running === true && status.is_healthy === true;
      },
      { what: "the daemon running", timeout: 120000, interval: 500 },
    );
    await headerAction(walk, "도움말");
    await waitFor(() => walk.exec(present, '[data-testid="onboarding-wizard"]'), { what: "the help checklist", timeout: 20000 });
    for (const id of ["install:claude", "login:claude", "connect"]) {
      await waitFor(async () => (await step(id))?.status === "done", { what: `${id} shown done`, timeout: 30000 });
    }
    assert.equal((await step("install:claude")).text, "Claude Code 설치 완료 · 이미 되어 있습니다");
    assert.equal((await step("login:claude")).text, "Claude Code 로그인 완료 · 이미 되어 있습니다");
    const list = await walk.exec(() => document.querySelector('[data-testid="onboarding-wizard"]').textContent);
    assert.doesNotMatch(list, /Claude Code 설치 대기|Claude Code 로그인 건너뜀/);
    await shot(walk, "ko-help-checklist-claude-ready");
  });
});
