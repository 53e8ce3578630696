// What a person meets in the smallest window (940×640) on a first start that
// brings both top banners (the set-up's and an update offer) in Korean,
// English and Japanese: every header action takes a click at its centre and
// does what it says, no banner lies over the header or a dialog, and the
// header does not move when a banner shows up. Then the Japanese shop cards
// and API keys table, and the Korean office's radial menu. The product build
// (ZK_PRODUCT_APP, else ZK_APP), real X input (xdotool at a control's
// centre) on an X screen of its own with a window manager; WebDriver only
// reads the page and seeds the sign-in. One app start for all of it.
//
// The update offer comes from a loopback update host: the app runs in a
// mount namespace of its own where the update host's name points at that
// host and its certificate authority is the one the system trusts.
// Screenshots go to e2e/artifacts/last_mile_fit (ZK_E2E_SHOTS overrides).
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import https from "node:https";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { APP, canMountNamespace, cleanup, endProcessesOf, fixtureShell, namespacedApp, reloadPage, tempHome, waitFor } from "./lib.mjs";
import { hands, openTerminalAndRun, startAttached, startScreen, terminalPanelIds, testToken } from "./person.mjs";

const EXE = process.env.ZK_PRODUCT_APP || APP;
const SHOTS = process.env.ZK_E2E_SHOTS_FIT || path.join(path.dirname(fileURLToPath(import.meta.url)), "artifacts", "last_mile_fit");
const SMALLEST = { w: 940, h: 640 };
const FULL_HD = { w: 1920, h: 1080 };
const UPDATE_HOST = "app.zebkorvane.com";
const OFFERED = "1.0.330";
const skip = !EXE ? "no app given (ZK_APP or ZK_PRODUCT_APP)" : !canMountNamespace && "no mount namespaces here (unshare -m)";

const T = {
  ko: { setup: "CLI 설정 필요 — 설치 또는 로그인", offer: `새 버전 v${OFFERED} 있음`, retry: "업데이트 다시 시도" },
  en: { setup: "CLI setup needed — install or sign in", offer: `New version v${OFFERED} available`, retry: "Retry update" },
  ja: { setup: null, offer: null, retry: null },
};

// ------------------------------------------------------------------ the update host

/** An https host on a loopback address of its own with a manifest offering OFFERED, and a certificate for UPDATE_HOST. */
async function updateHost(dir) {
  const key = path.join(dir, "key.pem");
  const cert = path.join(dir, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-keyout", key, "-out", cert, "-subj", `/CN=${UPDATE_HOST}`, "-addext", `subjectAltName=DNS:${UPDATE_HOST}`], { stdio: "ignore" });
  const manifest = JSON.stringify({
    version: OFFERED,
    notes: "e2e offer",
    platforms: { "linux-x86_64": { url: `https://${UPDATE_HOST}/builds/none.tar.gz`, signature: "bm9uZQ==" } },
  });
  const requests = [];
  const server = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    requests.push(req.url);
    if (req.url.split("?")[0] === "/updates/desktop/stable/manifest/latest.json") {
      res.writeHead(200, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(manifest) }).end(manifest);
    } else {
      res.writeHead(404, { "Content-Length": 0 }).end();
    }
  });
  // A loopback address of this run only: port 443 there is free whatever else runs.
  const address = `127.${20 + (process.pid % 200)}.${Math.floor(Math.random() * 250) + 1}.${Math.floor(Math.random() * 250) + 1}`;
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(443, address, resolve);
  });
  return { server, cert, address, requests };
}

// ------------------------------------------------------------------ page probes (run in the page)

const present = (selector) => document.querySelector(selector) !== null;

/** The box of the first `selector` shown, or null. */
function boxOf(selector) {
  const el = [...document.querySelectorAll(selector)].find((e) => e.getBoundingClientRect().width > 0);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };
}

/** The header's own controls as they are shown: what a person can click there. */
function headerControls() {
  const header = document.querySelector(".zk-ws-header");
  return [...header.querySelectorAll("button")]
    .filter((b) => {
      const r = b.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && !b.disabled;
    })
    .map((b) => {
      const r = b.getBoundingClientRect();
      return {
        id: b.getAttribute("data-testid") ?? b.getAttribute("data-action") ?? b.className,
        action: b.getAttribute("data-action"),
        testId: b.getAttribute("data-testid"),
        label: b.getAttribute("aria-label") ?? b.textContent.trim(),
        box: { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) },
      };
    });
}

/** Every banner shown and every header control under it, by their boxes: what a banner lies over. */
function bannersOverHeader() {
  const banners = [...document.querySelectorAll('[data-testid="cli-setup-banner"], [data-testid="auth-degraded-banner"], [data-testid="update-banner"]')];
  const header = document.querySelector(".zk-ws-header").getBoundingClientRect();
  const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  return banners.filter((b) => meets(b.getBoundingClientRect(), header)).map((b) => b.getAttribute("data-testid"));
}

/** Banners the open dialog has under it at some point of theirs: the topmost element there is the banner. */
function bannersOverDialog(dialogSelector) {
  const dialog = document.querySelector(dialogSelector)?.getBoundingClientRect();
  if (!dialog) return ["no dialog"];
  const over = [];
  for (const b of document.querySelectorAll('[data-testid="cli-setup-banner"], [data-testid="update-banner"]')) {
    const r = b.getBoundingClientRect();
    const [l, t, rt, bt] = [Math.max(r.left, dialog.left), Math.max(r.top, dialog.top), Math.min(r.right, dialog.right), Math.min(r.bottom, dialog.bottom)];
    if (rt - l < 1 || bt - t < 1) continue;
    const hit = document.elementFromPoint((l + rt) / 2, (t + bt) / 2);
    if (hit && b.contains(hit)) over.push(b.getAttribute("data-testid"));
  }
  return over;
}

/**
 * The lines `el`'s text takes, as the character offsets where a new line
 * starts (one Range per character: its first box's top).
 */
function lineStarts(el) {
  const text = el.textContent;
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  const tops = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (let i = 0; i < node.data.length; i += 1) {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const r = range.getClientRects()[0];
      tops.push(r ? Math.round(r.top) : null);
    }
  }
  const starts = [];
  let last = null;
  tops.forEach((top, i) => {
    if (top === null) return;
    if (last !== null && top > last + 2) starts.push(i);
    last = top;
  });
  return { text, starts };
}

/**
 * Where a line may break in `text`: at spaces, and between the words the
 * platform's text segmenter finds, a run of ideographs and digits counting as
 * one word (the segmenter splits some compounds, as 筐|体).
 */
function wordBreaks(text) {
  const ok = new Set();
  for (let i = 1; i < text.length; i += 1) if (/\s/.test(text[i - 1]) || /\s/.test(text[i])) ok.add(i);
  const solid = /^[\p{Script=Han}\p{Nd}]$/u;
  let at = 0;
  for (const { segment } of new Intl.Segmenter("ja", { granularity: "word" }).segment(text)) {
    if (at > 0 && !(solid.test(text[at - 1]) && solid.test(text[at]))) ok.add(at);
    at += segment.length;
  }
  return [...ok];
}

// ------------------------------------------------------------------ the walk

describe("first start with the set-up banner and an update offer, at 940x640 and up", { skip }, () => {
  let home, screen, host, app, driver, wid, me, exec;

  const settle = (ms = 250) => driver.execAsync((wait, done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, wait))), ms);
  async function shot(name) {
    mkdirSync(SHOTS, { recursive: true });
    await settle();
    return me.shot(path.join(SHOTS, `${name}.png`));
  }
  async function sizeWindow({ w, h }) {
    me.x("windowmove", "--sync", wid, 0, 0);
    me.x("windowsize", "--sync", wid, w, h);
    await waitFor(async () => (await exec(() => window.innerWidth)) === w, { what: `the page ${w} wide`, timeout: 20000 });
    await settle();
  }
  const bannersShown = () =>
    exec(() => ["cli-setup-banner", "update-banner"].every((id) => document.querySelector(`[data-testid="${id}"]`)?.getBoundingClientRect().width > 0));

  /** Signs in as on a first start and waits for both banners. */
  async function signInFirstStart() {
    mkdirSync(path.join(home, ".aikorvane"), { recursive: true });
    const b64 = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
    writeFileSync(path.join(home, ".aikorvane/token"), `${b64({ alg: "HS256" })}.${b64({ sub: "e2e", exp: Math.floor(Date.now() / 1000) + 3600 })}.sig`, { mode: 0o600 });
    // A page still starting up may take the token before it is ready for it: sign in again until the banners show.
    await waitFor(
      async () => {
        if (await bannersShown()) return true;
        await exec((token) => localStorage.setItem("zeb_korvane_token", token), testToken());
        await reloadPage(driver);
        return waitFor(bannersShown, { what: "both banners", timeout: 30000 }).then(
          () => true,
          () => false,
        );
      },
      { what: "the set-up banner and the update offer", timeout: 150000 },
    );
  }

  async function setLanguage(lang) {
    await exec((code) => localStorage.setItem("zeb_lang", code), lang);
    await reloadPage(driver);
    await waitFor(async () => (await exec(() => document.querySelector(".zk-ws-header") !== null && document.documentElement.lang)) === lang, {
      what: `the workspace in ${lang}`,
      timeout: 60000,
    });
  }

  before(async () => {
    home = tempHome();
    // Keys in the keychain's file store, as a person who uses the spend page has them.
    const creds = path.join(home, ".zeb-korvane", "credentials");
    mkdirSync(creds, { recursive: true });
    for (const [name, secret] of Object.entries({ "anthropic-admin@zebworks": "sk-fixture-admin", "anthropic-api@shop": "fixture-service-key", "meshy-api@art": "fixture-meshy" })) {
      writeFileSync(path.join(creds, name), secret, { mode: 0o600 });
    }
    // The user's own game-mode script, so that the header shows its game-mode button.
    const bin = path.join(home, ".zeb-korvane", "bin");
    mkdirSync(bin, { recursive: true });
    writeFileSync(path.join(bin, "game-mode"), '#!/bin/sh\nd="$HOME/.zeb-korvane"\ncase "$1" in\n  on) rm -f "$d/gamemode.off" ;;\n  off) : > "$d/gamemode.off" ;;\nesac\n', { mode: 0o755 });
    mkdirSync(path.join(home, "srv"));
    host = await updateHost(path.join(home, "srv"));
    screen = await startScreen(home, "2000x1200");
    ({ app, driver, wid } = await startAttached({ home, display: screen.display, app: namespacedApp(home, EXE, { hosts: [UPDATE_HOST], address: host.address, cert: host.cert }), env: { SHELL: fixtureShell(home) } }));
    me = hands(screen.display, driver, wid);
    exec = (fn, ...args) => driver.exec(fn, ...args);
    await sizeWindow(SMALLEST);
    await signInFirstStart();
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    await app?.exited;
    screen?.stop();
    host?.server.close();
    if (home) {
      await endProcessesOf(home);
      cleanup(home);
    }
  });

  /** Waits for `check` (run in the page) after a click, with what it was for. */
  const sees = (check, what, ...args) => waitFor(() => exec(check, ...args), { what, timeout: 15000 });
  const closeDialog = async (selector) => {
    me.key("Escape");
    await sees((sel) => document.querySelector(sel) === null, `${selector} closed`, selector);
  };
  const settingsAt = (section) => sees((s) => document.querySelector('[data-testid="settings-dialog"]')?.getAttribute("data-section") === s, `the settings at ${section}`, section);

  /** Presses the header action `kind` as a person does: its button in the header when shown, else its item in the overflow menu. */
  async function press(kind) {
    const inline = {
      apiKeysIcon: '.zk-ws-header > button[data-testid="header-api-keys"]',
      gameMode: '.zk-ws-header [data-testid="game-mode-button"]',
      monitorChip: '.zk-ws-header [data-testid="monitor-chip"]',
      update: '.zk-ws-header [data-testid="update-button"]',
    }[kind] ?? `.zk-ws-header button[data-action="${kind}"]`;
    if (await exec((sel) => document.querySelector(sel)?.getBoundingClientRect().width > 0, inline)) {
      await me.clickAt(await me.centreOf(inline));
      return "header";
    }
    if (!(await exec(present, '[data-testid="header-more-menu"]'))) await me.click('[data-testid="header-more"]');
    await sees(present, "the overflow menu", '[data-testid="header-more-menu"]');
    await me.clickAt(await me.centreOf(`[data-testid="header-more-menu"] [data-action="${kind}"]`));
    return "menu";
  }

  /** Presses the header action `kind` and checks that it did what it is for; puts things back as they were. */
  async function pressAndCheck(kind, lang) {
    const panels = (await exec(terminalPanelIds)).length;
    const conversation = await exec(() => localStorage.getItem("zeb_workspace_conversation_v1"));
    const updateLabel = await exec(() => document.querySelector('[data-testid="update-button"]')?.textContent ?? null);
    await press(kind);
    switch (kind) {
      case "apiKeys":
      case "apiKeysIcon":
        await settingsAt("apiCost");
        assert.deepEqual(await exec(bannersOverDialog, '[data-testid="settings-dialog"]'), [], `${lang}: a banner lies over the settings dialog`);
        await shot(`${lang}-940x640-settings-with-banners`);
        return closeDialog('[data-testid="settings-dialog"]');
      case "settings":
        await sees(present, "the settings dialog", '[data-testid="settings-dialog"]');
        return closeDialog('[data-testid="settings-dialog"]');
      case "monitor":
      case "monitorChip":
        await settingsAt("monitor");
        return closeDialog('[data-testid="settings-dialog"]');
      case "gameMode":
        await sees(present, "the game-mode popover", '[data-testid="game-mode-popover"]');
        me.key("Escape");
        return sees((s) => !document.querySelector(s), "the game-mode popover closed", '[data-testid="game-mode-popover"]');
      case "newTerminal":
        return sees((n) => document.querySelectorAll('[data-testid="terminal-slot"]').length > n, "a new terminal panel", panels);
      case "viewSwitch":
      {
        await sees((was) => localStorage.getItem("zeb_workspace_conversation_v1") !== was, "the conversation view switched", conversation);
        const on = await exec(() => localStorage.getItem("zeb_workspace_conversation_v1"));
        await press("viewSwitch");
        return sees((was) => localStorage.getItem("zeb_workspace_conversation_v1") !== was, "the conversation view switched back", on);
      }
      case "dots":
        await sees(present, "the Dots view", ".dots-panel");
        await press("dots");
        return sees((s) => !document.querySelector(s), "the Dots view left", ".dots-panel");
      case "compact":
        // On, the header carries the mode's chip after its menu.
        await sees(present, "the tab-selection mode on", ".zk-ws-end + .zk-chip");
        await press("compact");
        return sees((sel) => !document.querySelector(sel), "the tab-selection mode off", ".zk-ws-end + .zk-chip");
      case "help":
        await sees(present, "the onboarding wizard", '[data-testid="onboarding-wizard"]');
        return closeDialog('[data-testid="onboarding-wizard"]');
      case "about":
        await sees(present, "the About dialog", '[data-testid="about-dialog"]');
        return closeDialog('[data-testid="about-dialog"]');
      case "update":
        // Nothing is working, so it installs at once; the offered build is not on the host, so the install fails and says so.
        return sees(
          (was) => {
            const label = document.querySelector('[data-testid="update-button"]')?.textContent ?? null;
            return document.querySelector('[data-testid="update-menu"]') !== null || (label !== null && label !== was);
          },
          "the update button installing (or its menu)",
          updateLabel,
        );
      default:
        assert.fail(`${lang}: a header action no check knows: ${kind}`);
    }
  }

  /** The header's actions as shown now: inline controls and the overflow menu's items, by kind. */
  async function headerActions() {
    const kinds = (await exec(headerControls))
      .filter((c) => c.testId !== "header-more")
      .map((c) => ({ "header-api-keys": "apiKeysIcon", "game-mode-button": "gameMode", "monitor-chip": "monitorChip", "update-button": "update" })[c.testId] ?? c.action ?? `unknown:${c.label}`);
    if (await exec(() => document.querySelector('[data-testid="header-more"]')?.getBoundingClientRect().width > 0)) {
      await me.click('[data-testid="header-more"]');
      await sees(present, "the overflow menu", '[data-testid="header-more-menu"]');
      kinds.push(...(await exec(() => [...document.querySelectorAll('[data-testid="header-more-menu"] [data-action]')].map((b) => b.getAttribute("data-action")))));
      me.key("Escape");
      await sees((s) => !document.querySelector(s), "the overflow menu closed", '[data-testid="header-more-menu"]');
    }
    return kinds;
  }

  for (const lang of ["ko", "en", "ja"]) {
    test(`${lang}: both banners under the header; every header action takes a click at its centre and acts`, async () => {
      let early = null;
      if ((await exec(() => document.documentElement.lang)) !== lang) {
        await setLanguage(lang);
        // Where the header's controls are before the banners come back: a banner that shows up must not move them.
        early = await exec(headerControls);
      }
      await waitFor(bannersShown, { what: "both banners", timeout: 60000 });
      await settle();
      if (early) {
        const now = new Map((await exec(headerControls)).map((c) => [c.id, c.box]));
        // Down, that is: the update offer also adds its button to the header, which may turn others into icons along the row.
        const middle = (b) => b.y + b.h / 2;
        for (const c of early) if (now.has(c.id)) assert.ok(Math.abs(middle(now.get(c.id)) - middle(c.box)) <= 1, `${lang}: ${c.label} moved down when the banners showed: ${JSON.stringify([c.box, now.get(c.id)])}`);
      }
      const order = await exec(() => {
        const header = document.querySelector(".zk-ws-header").getBoundingClientRect();
        return ["cli-setup-banner", "update-banner"].map((id) => Math.round(document.querySelector(`[data-testid="${id}"]`).getBoundingClientRect().top - header.bottom));
      });
      assert.ok(order.every((gap) => gap >= 0), `${lang}: a banner starts above the header's bottom edge: ${order}`);
      await shot(`${lang}-940x640-banners`);
      const texts = await exec(() => ({
        setup: document.querySelector('[data-testid="cli-setup-banner"] span')?.textContent,
        offer: document.querySelector('[data-testid="update-banner"] span')?.textContent,
      }));
      if (T[lang].setup) assert.equal(texts.setup, T[lang].setup);
      if (T[lang].offer) assert.equal(texts.offer, T[lang].offer);
      assert.deepEqual(await exec(bannersOverHeader), [], `${lang}: a banner lies over the header`);
      const header = await exec(boxOf, ".zk-ws-header");
      assert.equal(Math.round(header.y), 0, `${lang}: the header was pushed down: ${JSON.stringify(header)}`);

      // The overflow button's tooltip stays away while its menu is open: it would lie over the menu's first entries.
      if (await exec(() => document.querySelector('[data-testid="header-more"]')?.getBoundingClientRect().width > 0)) {
        await me.click('[data-testid="header-more"]');
        await sees(present, "the overflow menu", '[data-testid="header-more-menu"]');
        await new Promise((r) => setTimeout(r, 1500));
        // No window tooltip (no title), and nothing of the page lies over the menu's entries.
        const menu = await exec(() => {
          const more = document.querySelector('[data-testid="header-more"]');
          const covered = [...document.querySelectorAll('[data-testid="header-more-menu"] button')].filter((b) => {
            const r = b.getBoundingClientRect();
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return !(hit && b.contains(hit));
          });
          return { title: more.hasAttribute("title"), covered: covered.map((b) => b.textContent) };
        });
        assert.deepEqual(menu, { title: false, covered: [] }, "the overflow button's tooltip lies over its open menu");
        await shot(`${lang}-940x640-overflow-menu`);
        me.key("Escape");
        await sees((s) => !document.querySelector(s), "the overflow menu closed", '[data-testid="header-more-menu"]');
      }
      // Every action, the update last (it starts an install); the game-mode button first reads the mode.
      await sees(present, "the game-mode button ready", '[data-testid="game-mode-button"]:not([disabled])');
      const kinds = await headerActions();
      for (const need of ["newTerminal", "viewSwitch", "dots", "compact", "settings", "apiKeys", "apiKeysIcon", "monitor", "help", "about", "gameMode", "update"]) {
        assert.ok(kinds.includes(need), `${lang}: the header offers no ${need}: ${kinds.join(", ")}`);
      }
      for (const kind of [...kinds.filter((k) => k !== "update"), "update"]) await pressAndCheck(kind, lang);
      if (lang === "ko") {
        await sizeWindow(FULL_HD);
        await shot("ko-1920x1080-banners");
        assert.deepEqual(await exec(bannersOverHeader), [], "1920x1080: a banner lies over the header");
        await sizeWindow(SMALLEST);
      }
    });
  }
  const VIEW = { ko: { list: "목록 보기", office: "오피스 보기" }, ja: { list: "一覧で見る", office: "オフィスを見る" } };

  /** The Dots view open on its list, from the header. */
  async function openDotsList(lang) {
    if (!(await exec(present, ".dots-panel"))) await press("dots");
    await sees(present, "the Dots view", ".dots-panel");
    if (await exec(present, ".dot-greet button")) await me.click(".dot-greet button");
    if ((await exec(() => document.querySelector(".dots-panel")?.getAttribute("data-view"))) !== "list") await me.click(".dot-office-bar button", VIEW[lang].list);
    await sees(() => document.querySelector(".dots-panel")?.getAttribute("data-view") === "list", "the list view");
  }

  /** Runs in the page: names in `selector` broken inside a word, or running past their box. */
  function brokenNames(selector, lineStartsSrc, wordBreaksSrc) {
    const lineStarts = new Function(`return (${lineStartsSrc})`)();
    const wordBreaks = new Function(`return (${wordBreaksSrc})`)();
    const bad = [];
    for (const el of document.querySelectorAll(selector)) {
      if (el.getBoundingClientRect().width === 0) continue;
      const { text, starts } = lineStarts(el);
      const ok = wordBreaks(text);
      const inside = starts.filter((i) => !ok.includes(i));
      if (inside.length > 0) bad.push(`${text} broken at ${inside.map((i) => `${text.slice(0, i)}/${text.slice(i)}`).join(", ")}`);
      if (el.scrollWidth > el.clientWidth + 1) bad.push(`${text} runs past its box (${el.scrollWidth} > ${el.clientWidth})`);
    }
    return bad;
  }

  test("ja: the shop's cards keep every name whole at 940x640", async () => {
    await sizeWindow(SMALLEST);
    await openDotsList("ja");
    await me.click(".dot-row .dot-row-room");
    await sees(present, "the room sheet", ".dot-room-sheet");
    await me.click(".dot-room-sheet .dot-room-decorate");
    await sees(present, "the room editor", ".dot-room-editor");
    const tabs = await exec(() => document.querySelectorAll(".dot-room-tabs button").length);
    let shopCards = 0;
    for (let i = 0; i < tabs; i += 1) {
      await me.clickAt(await me.centreOf(`.dot-room-tabs button:nth-child(${i + 1})`));
      await sees((i) => document.querySelectorAll(".dot-room-tabs button")[i]?.getAttribute("aria-selected") === "true", `drawer tab ${i + 1}`, i);
      await settle(300);
      await shot(`ja-940x640-shop-tab${i + 1}`);
      shopCards += await exec(() => document.querySelectorAll(".dot-room-card.shop").length);
      // Every card's name, scrolled through the drawer.
      const bad = await exec(brokenNames, ".dot-room-card-name", lineStarts.toString(), wordBreaks.toString());
      assert.deepEqual(bad, [], `ja: drawer tab ${i + 1}`);
    }
    assert.ok(shopCards > 0, "the drawer offered nothing to buy");
    me.key("Escape");
    await me.click(".dot-room-sheet .dot-room-close", null, 5000).catch(() => me.key("Escape"));
    await sees((s) => !document.querySelector(s), "the room sheet closed", ".dot-room-sheet");
    await press("dots");
    await sees((s) => !document.querySelector(s), "the Dots view left", ".dots-panel");
  });

  test("ja: the API keys table gives its state column room at 940x640", async () => {
    await sizeWindow(SMALLEST);
    await press("apiKeys");
    await settingsAt("apiCost");
    await sees(() => document.querySelectorAll('[data-testid^="apikeys-row-"]').length >= 3, "the fixture keys in the table");
    // The checks run against providers out of reach: their verdicts come in a little later.
    await new Promise((r) => setTimeout(r, 3000));
    await exec(() => document.querySelector('[data-testid="apikeys-table"]').scrollIntoView({ block: "start" }));
    await shot("ja-940x640-api-keys");
    const fit = await exec((lineStartsSrc) => {
      const lineStarts = new Function(`return (${lineStartsSrc})`)();
      const table = document.querySelector('[data-testid="apikeys-table"]');
      const body = document.querySelector('[data-testid="settings-section-body"]').getBoundingClientRect();
      const rows = [...table.querySelectorAll('tbody tr[data-testid^="apikeys-row-"]')].map((tr) => {
        const cell = tr.children[4];
        const px = parseFloat(getComputedStyle(cell).fontSize);
        const state = cell.querySelector('[data-testid="apikeys-state"]');
        const detail = cell.querySelector('[data-testid="apikeys-detail"]');
        return {
          id: tr.getAttribute("data-testid"),
          ems: Math.round((cell.getBoundingClientRect().width / px) * 10) / 10,
          stateLines: lineStarts(state).starts.length + 1,
          detail: detail.textContent,
          detailLines: detail.textContent ? lineStarts(detail).starts.length + 1 : 0,
        };
      });
      return { rows, tableRight: Math.round(table.getBoundingClientRect().right), bodyRight: Math.round(body.right) };
    }, lineStarts.toString());
    assert.ok(fit.tableRight <= fit.bodyRight, `the table runs past the section: ${JSON.stringify(fit)}`);
    for (const r of fit.rows) {
      assert.ok(r.ems >= 9, `${r.id}: the state column is ${r.ems} em wide`);
      assert.equal(r.stateLines, 1, `${r.id}: the state takes ${r.stateLines} lines`);
      assert.ok(r.detailLines <= 3, `${r.id}: the detail "${r.detail}" takes ${r.detailLines} lines`);
    }
    await closeDialog('[data-testid="settings-dialog"]');
  });

  test("ko: the office's radial menu keeps its labels off bubbles and name tags, and names whole, at 940x640", async () => {
    await setLanguage("ko");
    await sizeWindow(SMALLEST);
    // Two more tabs at work beside the ones the header opened: neighbours with something to say.
    for (const n of [1, 2]) await openTerminalAndRun(driver, me, `for i in $(seq 1 600); do echo work-${n}-$i; sleep 1; done`, `work-${n}-1`);
    await openDotsList("ko");
    await me.click(".dot-list-head button", VIEW.ko.office);
    await sees(present, "the office scene", ".dot-office");
    // A floor with at least two members on it.
    let floor = null;
    for (const f of [1, 2, 0, 3]) {
      if (await exec((f) => document.querySelector(`[data-floor-button="${f}"]`) !== null, f)) await me.click(`[data-floor-button="${f}"]`);
      await settle(500);
      if ((await exec(() => document.querySelectorAll(".dot-office-member").length)) >= 2) {
        floor = f;
        break;
      }
    }
    assert.notEqual(floor, null, "no floor has two members");
    await shot("ko-940x640-office");
    const probe = () =>
      exec(() => {
        const box = (el) => {
          const r = el.getBoundingClientRect();
          return { x: r.left, y: r.top, w: r.width, h: r.height };
        };
        const shown = (el) => el.getBoundingClientRect().width > 0 && getComputedStyle(el).visibility !== "hidden" && Number(getComputedStyle(el).opacity) > 0;
        const labels = [...document.querySelectorAll(".dot-radial .dot-radial-label")].map((l) => ({ text: l.textContent, ...box(l) }));
        const others = [...document.querySelectorAll(".dot-bubble, .dot-name-tag")].filter(shown).map((o) => ({ what: o.classList.contains("dot-bubble") ? `bubble ${o.getAttribute("data-bubble")}` : `tag ${o.getAttribute("data-tag")}`, ...box(o) }));
        const meets = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
        const over = [];
        for (const l of labels) for (const o of others) if (meets(l, o)) over.push(`"${l.text}" over ${o.what}`);
        const centre = document.querySelector(".dot-radial .dot-radial-centre");
        return { labels: labels.length, others: others.map((o) => o.what), over, centre: centre ? { text: centre.textContent, scroll: centre.scrollWidth, client: centre.clientWidth } : null };
      });
    const members = await exec(() => [...document.querySelectorAll(".dot-office-member")].map((m) => m.getAttribute("data-member")));
    let checked = 0;
    for (const id of members) {
      // A member may walk off under the pointer, and its menu closes when it changes: a press that missed is given again.
      const opened = await waitFor(
        async () => {
          if (await exec(present, ".dot-radial .dot-radial-centre")) return true;
          if (!(await exec((id) => document.querySelector(`.dot-office-member[data-member="${id}"]`) !== null, id))) return "gone";
          await me.click(`.dot-office-member[data-member="${id}"]`, null, 5000).catch(() => {});
          return waitFor(() => exec(present, ".dot-radial .dot-radial-centre"), { timeout: 3000 }).catch(() => false);
        },
        { what: `the radial menu of ${id}`, timeout: 20000 },
      ).catch(() => "missed");
      if (opened !== true) continue;
      const seen = await probe();
      await shot(`ko-940x640-radial-${checked + 1}`);
      assert.ok(seen.labels >= 2, `the menu has ${seen.labels} labels`);
      assert.deepEqual(seen.over, [], `the menu of ${id}: labels over bubbles or tags (${seen.others.join(", ")})`);
      const name = await exec((lineStartsSrc, wordBreaksSrc) => {
        const el = document.querySelector(".dot-radial .dot-radial-centre");
        const { text, starts } = new Function(`return (${lineStartsSrc})`)()(el);
        const ok = new Function(`return (${wordBreaksSrc})`)()(text);
        return { text, inside: starts.filter((i) => !ok.includes(i) && !/\s/.test(text[i - 1])), overflow: el.scrollWidth > el.clientWidth + 1 };
      }, lineStarts.toString(), wordBreaks.toString());
      assert.deepEqual(name.inside, [], `the centre name "${name.text}" is broken inside a word`);
      assert.equal(name.overflow, false, `the centre name "${name.text}" runs past its button`);
      me.key("Escape");
      await sees((s) => !document.querySelector(s), "the radial menu closed", ".dot-radial");
      checked += 1;
      if (checked === 3) break;
    }
    assert.ok(checked >= 2, `only ${checked} members' menus could be opened`);
  });
});
