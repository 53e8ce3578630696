// The service monitor as a person meets it in the real app: the settings
// section with its overview and cards, a threshold changed and saved through
// the hosted service's stand-in (which records the body) into the back end's
// configuration file, the header's service chip, the status bar's memory chip
// and the header's game-mode button driving a stand-in game-mode script.
// Pointer and keys go through xdotool at each control's centre; WebDriver only
// reads the page, seeds the sign-in and routes the page's "/api/monitor/config"
// requests to the stand-in (the page's service origin is fixed when it is
// built, so the start-up step itself meets no service here).
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { startFakeService } from "./fake_service.mjs";
import { cleanup, Driver, fixtureShell, freePort, startApp, tempHome, waitFor } from "./lib.mjs";
import { startScreen, testToken } from "./person.mjs";

const CONFIG = {
  version: 1,
  enabled: true,
  widgets: [],
  targets: { lightsail: [], servers: [], urls: [{ label: "shop", url: "https://shop.example.com/" }], supabase: [], tls: [{ host: "shop.example.com" }] },
  thresholds: { memAvailMb: 200, diskPct: 85, swapPct: 50, responseMs: 3000, cpuPct: 85, burstPctMin: 20, tlsDays: 14, restartIncrease: 1, backupHours: 48, memSwapGb: 4, memPressure: 2, memMcpGb: 4 },
  alerts: { enabled: false, items: {} },
  orphanCleanup: false,
};

// The user's game-mode script as the work limiter's tooling would provide it: it only writes the state files.
const GAME_SCRIPT = `#!/bin/sh
d="$HOME/.zeb-korvane"
case "$1" in
  on) echo 25 > "$d/heavy.budget"; echo "limit 25" > "$d/gamemode.level" ;;
  off) rm -f "$d/heavy.budget" "$d/heavy.paused"; echo off > "$d/gamemode.off" ;;
esac
`;

function findFile(dir, name) {
  for (const entry of readdirSync(dir)) {
    const p = path.join(dir, entry);
    let s;
    try {
      s = statSync(p);
    } catch {
      continue;
    }
    if (s.isDirectory() && !s.isSymbolicLink()) {
      const found = findFile(p, name);
      if (found) return found;
    } else if (entry === name) return p;
  }
  return null;
}

describe("service monitor as a person uses it", () => {
  let home, screen, app, driver, wid, service;
  let origin = { x: 0, y: 0 };

  const x = (...args) => execFileSync("xdotool", args.map(String), { env: { ...process.env, DISPLAY: screen.display } }).toString().trim();
  const activate = () => {
    let active = "";
    try {
      active = x("getactivewindow");
    } catch {}
    if (active !== wid) x("windowactivate", "--sync", wid);
  };
  const exec = (fn, ...args) => driver.exec(fn, ...args);
  const textOf = (selector) => exec((sel) => document.querySelector(sel)?.textContent ?? null, selector);
  const attrOf = (selector, name) => exec((sel, n) => document.querySelector(sel)?.getAttribute(n) ?? null, selector, name);

  async function calibrate() {
    await exec(() => {
      window.__seen = null;
      window.addEventListener("mousemove", (e) => (window.__seen = { x: e.clientX, y: e.clientY }));
    });
    const geo = Object.fromEntries(
      x("getwindowgeometry", "--shell", wid)
        .split("\n")
        .map((l) => l.split("=")),
    );
    const sx = Number(geo.X) + 300;
    const sy = Number(geo.Y) + 300;
    x("mousemove", "--sync", sx - 5, sy - 5);
    x("mousemove", "--sync", sx, sy);
    const seen = await waitFor(() => exec(() => window.__seen), { what: "the pointer in the page" });
    origin = { x: sx - seen.x, y: sy - seen.y };
  }

  async function centreOf(selector, text = null) {
    return waitFor(
      () =>
        exec((sel, text) => {
          const el = [...document.querySelectorAll(sel)].find((e) => text === null || e.textContent.trim() === text);
          if (!el || el.disabled) return null;
          el.scrollIntoView({ block: "nearest" });
          const r = el.getBoundingClientRect();
          const cx = Math.round(r.left + r.width / 2);
          const cy = Math.round(r.top + r.height / 2);
          const top = document.elementFromPoint(cx, cy);
          return top === el || el.contains(top) ? { x: cx, y: cy } : null;
        }, selector, text),
      { what: `${selector} shown and free`, timeout: 60000 },
    );
  }

  async function click(selector, text = null) {
    activate();
    await calibrate();
    const p = await centreOf(selector, text);
    x("mousemove", "--sync", origin.x + p.x, origin.y + p.y);
    x("click", "--delay", 80, 1);
  }

  before(async () => {
    home = tempHome();
    mkdirSync(path.join(home, ".zeb-korvane/bin"), { recursive: true });
    writeFileSync(path.join(home, ".zeb-korvane/bin/game-mode"), GAME_SCRIPT);
    chmodSync(path.join(home, ".zeb-korvane/bin/game-mode"), 0o755);
    service = await startFakeService({ dir: home });
    const saved = { ...CONFIG, thresholds: { ...CONFIG.thresholds, diskPct: 70 } };
    // The panel's first load, the save, then the load when the chip opens it again.
    service.script("/monitor/config", [
      { status: 200, body: { saved: true, config: CONFIG } },
      { status: 200, body: { config: saved } },
      { status: 200, body: { saved: true, config: saved } },
    ]);
    screen = await startScreen(home, 190);
    const inspector = await freePort();
    app = await startApp({
      home,
      inspector,
      env: { DISPLAY: screen.display, SHELL: fixtureShell(home), ZK_TEST_SERVICE_ORIGIN: service.origin, ZK_TEST_TLS_CERT: service.certFile },
    });
    await waitFor(() => /first page loaded/.test(app.output()), { what: "the first page", timeout: 60000 });
    driver = await Driver.attach(inspector);
    wid = await waitFor(
      () => {
        try {
          return x("search", "--all", "--onlyvisible", "--pid", app.child.pid, "--name", "^Zeb Korvane$").split("\n")[0];
        } catch {
          return null;
        }
      },
      { what: "the main window", timeout: 60000 },
    );
    await waitFor(async () => (await exec(() => document.readyState)) === "complete", { what: "the page" });
    await exec((token) => {
      localStorage.setItem("zeb_korvane_token", token);
      localStorage.setItem("zeb.cliAuth.lastReady.v1", JSON.stringify({ at: Date.now(), status: { ready: true, claude: { installed: true, authenticated: true } } }));
      location.reload();
    }, testToken());
    await waitFor(() => exec(() => document.querySelector('[data-testid="dock"]') !== null), { what: "the workspace", timeout: 60000 });
    await exec((serviceOrigin) => {
      const real = window.fetch;
      window.fetch = (input, init) => {
        const url = new URL(typeof input === "string" ? input : input.url, location.href);
        if (url.pathname === "/api/monitor/config") return real(`${serviceOrigin}${url.pathname}`, init);
        return real(input, init);
      };
    }, service.origin);
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    await app?.exited;
    screen?.stop();
    await service?.close();
    cleanup(home);
  });

  test("the monitor section loads the hosted copy, puts it in force and the header chip appears", async () => {
    await click(".zk-ws-header button", "설정");
    await click('[data-section-id="monitor"]');
    await waitFor(() => exec(() => document.querySelector('[data-testid="monitor-panel"]') !== null), { what: "the monitor panel", timeout: 120000 });
    assert.ok(service.requests.some((r) => r.method === "GET" && r.path === "/api/monitor/config"));
    const file = await waitFor(() => findFile(home, "monitor-config.json"), { what: "monitor-config.json", timeout: 60000 });
    assert.equal(JSON.parse(readFileSync(file, "utf8")).enabled, true);
    await waitFor(() => exec(() => document.querySelector('[data-testid="monitor-chip"]') !== null), { what: "the service chip", timeout: 120000 });
    assert.match(await attrOf('[data-testid="monitor-chip"]', "aria-label"), /^서비스 모니터링 — 위험 \d+ · 주의 \d+ \(전체 \d+개 위젯\)\. 눌러서 열기$/);
  });

  test("the memory chip shows a level", async () => {
    await waitFor(async () => ["ok", "warn", "critical"].includes(await attrOf('[data-testid="memory-chip"]', "data-level")), { what: "the memory chip's level", timeout: 90000 });
    assert.match(await textOf('[data-testid="memory-chip"]'), /^메모리 (정상|경고|위험) · /);
  });

  test("the panel shows the overview and the cards; a saved threshold reaches the service and the file", async () => {
    await waitFor(() => exec(() => document.querySelector('[data-testid="monitor-panel"]') !== null), { what: "the monitor panel", timeout: 120000 });
    await waitFor(() => exec(() => document.querySelector('[data-testid="monitor-overview"]') !== null), { what: "the overview", timeout: 120000 });
    await waitFor(() => exec(() => document.querySelectorAll('[data-testid="monitor-cards"] .zk-mon-card').length > 0), { what: "the cards" });
    const shots = process.env.ZK_E2E_SHOTS || home;
    const shot = path.join(home, "monitor-panel.png");
    execFileSync("import", ["-window", "root", shot], { env: { ...process.env, DISPLAY: screen.display } });
    if (shots !== home) copyFileSync(shot, path.join(shots, "monitor-panel.png"));
    assert.ok(existsSync(shot));

    await click('[data-testid="monitor-edit"]');
    // The panel may still be laying out under the pointer: click until the field has the keyboard.
    const field = '[data-testid="monitor-field-thresholds.diskPct"]';
    await waitFor(
      async () => {
        await click(field);
        return exec((sel) => document.activeElement === document.querySelector(sel), field);
      },
      { what: "the threshold field focused", timeout: 60000, interval: 500 },
    );
    activate();
    x("key", "--clearmodifiers", "ctrl+a");
    x("type", "--delay", 40, "70");
    let typed = null;
    await waitFor(async () => (typed = await exec(() => [document.querySelector('[data-testid="monitor-field-thresholds.diskPct"]')?.value, document.activeElement?.outerHTML?.slice(0, 120)])).at(0) === "70", {
      what: "the typed threshold",
    }).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(typed)}`);
    });
    await click('[data-testid="monitor-save"]');
    const put = await waitFor(() => service.requests.find((r) => r.method === "PUT" && r.path === "/api/monitor/config"), { what: "the PUT", timeout: 60000 });
    assert.equal(JSON.parse(put.body).thresholds.diskPct, 70);
    const file = findFile(home, "monitor-config.json");
    await waitFor(() => JSON.parse(readFileSync(file, "utf8")).thresholds?.diskPct === 70, { what: "the file with the new threshold", timeout: 60000 });
    await waitFor(() => exec(() => document.querySelector('[data-testid="monitor-editor"]') === null), { what: "the editor closed" });
    activate();
    x("key", "--clearmodifiers", "Escape");
    await waitFor(() => exec(() => document.querySelector('[data-testid="settings-dialog"]') === null), { what: "settings closed" });
    // The chip opens the same section.
    await click('[data-testid="monitor-chip"]');
    await waitFor(() => exec(() => document.querySelector('[data-testid="monitor-panel"]') !== null), { what: "the panel from the chip", timeout: 60000 });
    activate();
    x("key", "--clearmodifiers", "Escape");
    await waitFor(() => exec(() => document.querySelector('[data-testid="settings-dialog"]') === null), { what: "settings closed again" });
  });

  test("the game-mode button runs the script and follows game-mode-changed", async () => {
    await waitFor(() => exec(() => document.querySelector('[data-testid="game-mode-button"]:not([disabled])') !== null), { what: "the game-mode button", timeout: 60000 });
    assert.equal(await attrOf('[data-testid="game-mode-button"]', "aria-pressed"), "false");
    await click('[data-testid="game-mode-button"]');
    await click('[data-testid="game-mode-switch"]');
    await waitFor(async () => (await attrOf('[data-testid="game-mode-button"]', "aria-pressed")) === "true", { what: "game mode on", timeout: 60000 });
    assert.equal(readFileSync(path.join(home, ".zeb-korvane/heavy.budget"), "utf8").trim(), "25");
    assert.equal(await textOf('[data-testid="game-mode-button"]'), "게임 모드 · 25% 속도");
    activate();
    x("key", "--clearmodifiers", "Escape");

    // Switched off elsewhere (the tray, say): the page hears of it through the event.
    execFileSync("/bin/sh", [path.join(home, ".zeb-korvane/bin/game-mode"), "off"], { env: { HOME: home, PATH: "/usr/bin:/bin" } });
    const status = await driver.invoke("game_mode_status", {});
    await driver.invoke("zk_test_emit", { event: "game-mode-changed", payload: status.ok });
    await waitFor(async () => (await attrOf('[data-testid="game-mode-button"]', "aria-pressed")) === "false", { what: "game mode off after the event", timeout: 30000 });
  });
});
