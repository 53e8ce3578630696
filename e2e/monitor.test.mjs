// The service monitor as a person meets it in the real app, its collectors
// reaching real servers: the collectors' lab (backend/monitor/tests/
// netns_lab.sh: an HTTPS host, certificate servers and sshd in a network
// namespace of their own) is built, and this file runs again inside the
// lab's app namespace, where the app, its screen, its session bus, WebDriver
// and the hosted service's stand-in live together on loopback.
//
// Inside: the start-up step takes the hosted copy from the stand-in (moved
// there through the test build's service origin) and puts it in force; the
// header's chip appears; the status bar's memory chip shows a level; the
// "monitor" section shows the overview and the cards with what the
// collectors found on the lab's hosts; a threshold changed and saved reaches
// the stand-in's PUT, the back end's configuration file and the next
// collection; the header's game-mode button drives a stand-in game-mode
// script. Pointer and keys go through xdotool at each control's centre;
// WebDriver only reads the page and seeds the sign-in.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { accessSync, chmodSync, constants, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startFakeService } from "./fake_service.mjs";
import { cleanup, fixtureShell, tempHome, waitFor } from "./lib.mjs";
import { hands, startScreen, startSignedIn } from "./person.mjs";

const SELF = fileURLToPath(import.meta.url);
const HERE = path.dirname(SELF);
const LAB_SCRIPT = path.join(HERE, "..", "backend", "monitor", "tests", "netns_lab.sh");
const LAB = process.env.ZK_MONITOR_LAB;
const SHOTS = process.env.ZK_E2E_SHOTS || path.join(HERE, "artifacts", "monitor");

/** Why the lab cannot be built here, or null. */
function labUnavailable() {
  if (process.getuid?.() !== 0) return "network namespaces need root";
  for (const tool of ["/usr/sbin/ip", "/usr/sbin/sshd", "/usr/bin/openssl", "/usr/bin/ssh", "/usr/bin/dbus-run-session"]) {
    try {
      accessSync(tool, constants.X_OK);
    } catch {
      return `${tool} is not installed`;
    }
  }
  const probe = `zkmq${process.pid % 1000000}`;
  const made = spawnSync("/bin/sh", ["-c", `ip netns add ${probe} && ip netns del ${probe}`], { encoding: "utf8" });
  return made.status === 0 ? null : `network namespaces are not permitted here: ${made.stderr}`;
}

function labEnv() {
  const env = {};
  for (const line of readFileSync(path.join(LAB, "env"), "utf8").split("\n")) {
    const eq = line.indexOf("=");
    if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return env;
}

// The lab's hosts. Its server is this machine seen over ssh (its disk and
// swap): limits at their far ends keep its level from following how full the
// machine is.
const CONFIG = {
  version: 1,
  enabled: true,
  widgets: [],
  targets: {
    lightsail: [],
    servers: [{ label: "lab", host: "root@10.200.0.2", key: "id_lab" }],
    urls: [
      { label: "web", url: "https://web.zk.test/ok" },
      { label: "web-down", url: "https://web.zk.test/down" },
    ],
    supabase: [],
    tls: [{ host: "tls29.zk.test" }, { host: "tls13.zk.test" }],
  },
  thresholds: { memAvailMb: 16, diskPct: 100, swapPct: 100, responseMs: 3000, cpuPct: 85, burstPctMin: 20, tlsDays: 14, restartIncrease: 1, backupHours: 48, memSwapGb: 4, memPressure: 2, memMcpGb: 4 },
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

// Runs in the page: the rows of a card by their label, with the text and the levels drawn in each.
function cardRowsInPage(card) {
  const el = document.querySelector(`[data-testid="${card}"]`);
  if (!el) return null;
  return [...el.querySelectorAll("li.zk-mon-row")].map((li) => ({
    label: li.querySelector("strong")?.textContent ?? "",
    problem: li.classList.contains("zk-mon-problem"),
    text: li.textContent,
    levels: [...li.querySelectorAll("[class*='zk-mon-']")].flatMap((n) => [...n.classList].map((c) => /^zk-mon-(normal|warn|danger|unknown)$/.exec(c)?.[1]).filter(Boolean)),
  }));
}

function walkInsideTheLab() {
  describe("service monitor as a person uses it", () => {
    let home, screen, app, driver, wid, service, lab;
    let stored = CONFIG;

    const exec = (fn, ...args) => driver.exec(fn, ...args);
    const textOf = (selector) => exec((sel) => document.querySelector(sel)?.textContent ?? null, selector);
    const attrOf = (selector, name) => exec((sel, n) => document.querySelector(sel)?.getAttribute(n) ?? null, selector, name);
    const rowsOf = (card) => exec(cardRowsInPage, card);
    const rowOf = async (card, label) => (await rowsOf(card))?.find((r) => r.label === label) ?? null;

    function shoot(name) {
      mkdirSync(SHOTS, { recursive: true });
      const shot = path.join(SHOTS, name);
      execFileSync("import", ["-window", "root", shot], { env: { ...process.env, DISPLAY: screen.display } });
      assert.ok(statSync(shot).size > 0);
    }

    // A person's hands on the window: keys through xdotool, clicks at a control's centre.
    let h;
    const click = (selector, text = null) => h.click(selector, text, 60000);

    const configGets = () => service.requests.filter((r) => r.method === "GET" && r.path === "/api/monitor/config").length;

    before(async () => {
      lab = labEnv();
      home = tempHome();
      mkdirSync(path.join(home, ".zeb-korvane/bin"), { recursive: true });
      writeFileSync(path.join(home, ".zeb-korvane/bin/game-mode"), GAME_SCRIPT);
      chmodSync(path.join(home, ".zeb-korvane/bin/game-mode"), 0o755);
      // The server probe takes its key from the app's home; ssh reads its
      // known hosts from root's home of the namespace (the lab's).
      for (const dir of [path.join(home, ".ssh"), path.join(lab.home, ".ssh")]) {
        mkdirSync(dir, { recursive: true, mode: 0o700 });
        copyFileSync(lab.known_hosts, path.join(dir, "known_hosts"));
      }
      copyFileSync(lab.ssh_key, path.join(home, ".ssh/id_lab"));
      chmodSync(path.join(home, ".ssh/id_lab"), 0o600);

      service = await startFakeService({ dir: home });
      // The hosted copy: what was last put there, as the service keeps it.
      service.script("/monitor/config", ({ method, body }) => {
        if (method === "PUT") {
          stored = JSON.parse(body);
          return { status: 200, body: { config: stored } };
        }
        return { status: 200, body: { saved: true, config: stored } };
      });
      screen = await startScreen(home);
      ({ app, driver, wid } = await startSignedIn({
        home,
        display: screen.display,
        env: {
          SHELL: fixtureShell(home),
          ZK_TEST_SERVICE_ORIGIN: service.origin,
          ZK_TEST_TLS_CERT: service.certFile,
          ZK_TEST_MONITOR_CA: lab.ca,
          ZK_TEST_SSH_DEADLINE_SECS: "110",
        },
      }));
      h = hands(screen.display, driver, wid);
    });

    after(async () => {
      await driver?.close();
      app?.kill();
      await app?.exited;
      screen?.stop();
      await service?.close();
      cleanup(home);
    });

    test("the start-up step puts the hosted copy in force and the header chip appears", async () => {
      // Nobody opened the monitor: the workspace's start-up step asked the service.
      await waitFor(() => configGets() >= 1, { what: "the start-up GET", timeout: 60000 });
      const file = await waitFor(() => findFile(home, "monitor-config.json"), { what: "monitor-config.json", timeout: 60000 });
      const written = JSON.parse(readFileSync(file, "utf8"));
      assert.equal(written.enabled, true);
      assert.deepEqual(written.targets.tls, CONFIG.targets.tls);
      assert.equal(written.targets.servers[0].host, "root@10.200.0.2");
      // The chip waits for the first collection (ssh to the lab's server included).
      await waitFor(() => exec(() => document.querySelector('[data-testid="monitor-chip"]') !== null), { what: "the service chip", timeout: 240000 });
      const label = await attrOf('[data-testid="monitor-chip"]', "aria-label");
      const m = /^서비스 모니터링 — 위험 (\d+) · 주의 (\d+) \(전체 (\d+)개 위젯\)\. 눌러서 열기$/.exec(label);
      assert.ok(m, label);
      // The lab's down page and its certificate ending in 13 days are dangers.
      assert.ok(Number(m[1]) >= 2, label);
    });

    test("the memory chip shows a level", async () => {
      await waitFor(async () => ["ok", "warn", "critical"].includes(await attrOf('[data-testid="memory-chip"]', "data-level")), { what: "the memory chip's level", timeout: 90000 });
      assert.match(await textOf('[data-testid="memory-chip"]'), /^메모리 (정상|경고|위험) · /);
      // Nothing floats over the chip at the workspace's foot: a person's click opens its popover.
      await click('[data-testid="memory-chip"]');
      await waitFor(() => exec(() => document.querySelector('[data-testid="memory-popover"]') !== null), { what: "the memory popover", timeout: 30000 });
      // Its corners are its own: nothing else on the page lies over it.
      const covered = await exec(() => {
        const pop = document.querySelector('[data-testid="memory-popover"]');
        const r = pop.getBoundingClientRect();
        return [
          [r.left + 4, r.top + 4],
          [r.right - 4, r.top + 4],
          [r.left + 4, r.bottom - 4],
          [r.right - 4, r.bottom - 4],
        ]
          .filter(([x, y]) => !pop.contains(document.elementFromPoint(x, y)))
          .map(([x, y]) => `${Math.round(x)},${Math.round(y)}: ${document.elementFromPoint(x, y)?.outerHTML.slice(0, 80)}`);
      });
      assert.deepEqual(covered, []);
      shoot("monitor-chips.png");
      h.key("Escape");
      await waitFor(() => exec(() => document.querySelector('[data-testid="memory-popover"]') === null), { what: "the popover closed by Escape", timeout: 30000 });
      assert.equal(await attrOf('[data-testid="memory-chip"]', "aria-expanded"), "false");
    });

    test("the panel shows what the collectors found on the lab's hosts; a saved threshold reaches the service, the file and the next collection", async () => {
      const before = configGets();
      await click(".zk-ws-header button", "설정");
      await click('[data-section-id="monitor"]');
      await waitFor(() => exec(() => document.querySelector('[data-testid="monitor-panel"]') !== null), { what: "the monitor panel", timeout: 120000 });
      assert.ok(configGets() > before, "the panel read the hosted copy");
      await waitFor(() => exec(() => document.querySelector('[data-testid="monitor-overview"]') !== null), { what: "the overview", timeout: 240000 });
      await waitFor(() => exec(() => document.querySelectorAll('[data-testid="monitor-cards"] .zk-mon-card').length > 0), { what: "the cards" });
      shoot("monitor-services.png");

      await click('[data-testid="monitor-view-widget"]');
      await waitFor(async () => (await attrOf('[data-testid="monitor-cards"]', "data-view")) === "widget", { what: "the cards by kind" });
      // The HTTPS host's answers, as the lab's web server gave them.
      const web = await waitFor(() => rowOf("monitor-card-health", "web"), { what: "the web row", timeout: 120000 });
      assert.match(web.text, /HTTP 204/);
      assert.ok(!web.problem && web.levels.includes("normal"), JSON.stringify(web));
      const down = await rowOf("monitor-card-health", "web-down");
      assert.match(down.text, /HTTP 503/);
      assert.ok(down.levels.includes("danger"), JSON.stringify(down));
      const asked = readFileSync(lab.requests, "utf8").split("\n");
      assert.ok(asked.includes("/ok") && asked.includes("/down"), asked.join(","));
      // The certificate servers' days left: 28 is fine under 14 days' notice, 12 is not.
      const long = await rowOf("monitor-card-tls", "tls29.zk.test");
      assert.match(long?.text ?? "", /28일 남음/);
      assert.ok(long.levels.includes("normal") && !long.levels.includes("danger"), JSON.stringify(long));
      const short = await rowOf("monitor-card-tls", "tls13.zk.test");
      assert.match(short?.text ?? "", /12일 남음/);
      assert.ok(short.levels.includes("danger"), JSON.stringify(short));
      // The server over ssh: a collected row, not a failure.
      const server = await rowOf("monitor-card-servers", "lab");
      assert.ok(server && !server.problem, JSON.stringify(server));
      assert.match(server.text, /\d MB/);
      await exec(() => document.querySelector('[data-testid="monitor-card-servers"]').scrollIntoView({ block: "start" }));
      shoot("monitor-panel.png");

      await click('[data-testid="monitor-edit"]');
      // The panel may still be laying out under the pointer: click until the field has the keyboard.
      const field = '[data-testid="monitor-field-thresholds.tlsDays"]';
      await waitFor(
        async () => {
          await click(field);
          return exec((sel) => document.activeElement === document.querySelector(sel), field);
        },
        { what: "the threshold field focused", timeout: 60000, interval: 500 },
      );
      h.key("ctrl+a");
      h.type("30");
      let typed = null;
      await waitFor(async () => (typed = await exec((sel) => [document.querySelector(sel)?.value, document.activeElement?.outerHTML?.slice(0, 120)], field)).at(0) === "30", {
        what: "the typed threshold",
      }).catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(typed)}`);
      });
      await click('[data-testid="monitor-save"]');
      const put = await waitFor(() => service.requests.find((r) => r.method === "PUT" && r.path === "/api/monitor/config"), { what: "the PUT", timeout: 60000 });
      assert.equal(JSON.parse(put.body).thresholds.tlsDays, 30);
      const file = findFile(home, "monitor-config.json");
      await waitFor(() => JSON.parse(readFileSync(file, "utf8")).thresholds?.tlsDays === 30, { what: "the file with the new threshold", timeout: 60000 });
      await waitFor(() => exec(() => document.querySelector('[data-testid="monitor-editor"]') === null), { what: "the editor closed" });
      // Collected again under the new limit: 28 days left is now too few.
      await waitFor(async () => (await rowOf("monitor-card-tls", "tls29.zk.test"))?.levels.includes("danger"), { what: "tls29 in danger under 30 days' notice", timeout: 240000 });
      await exec(() => document.querySelector('[data-testid="monitor-card-tls"]').scrollIntoView({ block: "start" }));
      shoot("monitor-saved.png");
      h.key("Escape");
      await waitFor(() => exec(() => document.querySelector('[data-testid="settings-dialog"]') === null), { what: "settings closed" });
      // The chip opens the same section.
      await click('[data-testid="monitor-chip"]');
      await waitFor(() => exec(() => document.querySelector('[data-testid="monitor-panel"]') !== null), { what: "the panel from the chip", timeout: 60000 });
      h.key("Escape");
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
      h.key("Escape");

      // Switched off elsewhere (the tray, say): the page hears of it through the event.
      execFileSync("/bin/sh", [path.join(home, ".zeb-korvane/bin/game-mode"), "off"], { env: { HOME: home, PATH: "/usr/bin:/bin" } });
      const status = await driver.invoke("game_mode_status", {});
      await driver.invoke("zk_test_emit", { event: "game-mode-changed", payload: status.ok });
      await waitFor(async () => (await attrOf('[data-testid="game-mode-button"]', "aria-pressed")) === "false", { what: "game mode off after the event", timeout: 30000 });

      // And on again from elsewhere: pressed once the page hears of it.
      execFileSync("/bin/sh", [path.join(home, ".zeb-korvane/bin/game-mode"), "on"], { env: { HOME: home, PATH: "/usr/bin:/bin" } });
      const onAgain = await driver.invoke("game_mode_status", {});
      assert.equal(onAgain.ok.on, true, JSON.stringify(onAgain));
      await driver.invoke("zk_test_emit", { event: "game-mode-changed", payload: onAgain.ok });
      await waitFor(async () => (await attrOf('[data-testid="game-mode-button"]', "aria-pressed")) === "true", { what: "game mode on after the event", timeout: 30000 });
      assert.equal(await textOf('[data-testid="game-mode-button"]'), "게임 모드 · 25% 속도");
    });
  });
}

if (!LAB) {
  describe("service monitor against the collectors' lab", () => {
    test("the walk inside the lab's namespace", { timeout: 25 * 60_000 }, async (t) => {
      const why = labUnavailable();
      if (why) {
        t.skip(why);
        return;
      }
      const tag = `e${process.pid % 100000}`;
      const dir = mkdtempSync("/tmp/zk.");
      const lab = path.join(dir, "lab");
      try {
        const up = spawnSync("bash", [LAB_SCRIPT, "up", tag, lab], { encoding: "utf8", timeout: 300_000 });
        assert.equal(up.status, 0, `the lab did not come up:\n${up.stdout}${up.stderr}`);
        // The outer screen and session bus are not reachable from inside the
        // namespace (abstract sockets belong to a network namespace).
        // Root's home inside the namespace is the lab's (its passwd says so): the
        // session bus and what it starts (a keyring) keep to it.
        const env = { ...process.env, ZK_MONITOR_LAB: lab, HOME: path.join(lab, "home"), XDG_RUNTIME_DIR: path.join(lab, "home", "run") };
        delete env.DISPLAY;
        delete env.DBUS_SESSION_BUS_ADDRESS;
        // A run of its own, not a subtest of this one.
        delete env.NODE_TEST_CONTEXT;
        const child = spawn(
          "ip",
          ["netns", "exec", `zkma${tag}`, "dbus-run-session", "--", process.execPath, "--test", "--test-reporter=tap", "--test-concurrency=1", "--test-timeout=1200000", SELF],
          { cwd: HERE, env, stdio: ["ignore", "pipe", "pipe"] },
        );
        let out = "";
        child.stdout.on("data", (d) => (out += d));
        child.stderr.on("data", (d) => (out += d));
        const code = await new Promise((resolve) => child.on("exit", (c, s) => resolve(c ?? s)));
        assert.equal(code, 0, out);
        assert.match(out, /^# fail 0$/m, out);
        assert.match(out, /^# skipped 0$/m, out);
        assert.match(out, /^# pass [1-9]/m, out);
        for (const line of out.split("\n").filter((l) => /^\s*(ok|not ok) /.test(l))) t.diagnostic(line.trim());
      } finally {
        spawnSync("bash", [LAB_SCRIPT, "down", tag, lab], { encoding: "utf8", timeout: 120_000 });
        rmSync(dir, { recursive: true, force: true });
      }
    });
  });
} else {
  walkInsideTheLab();
}
