// The tray icon of the real application, read and clicked over D-Bus the way
// a desktop's tray host does it, with the stand-in host of tray_host.py on
// the test's session bus.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createInterface } from "node:readline";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { cleanup, startApp, tempHome, waitFor } from "./lib.mjs";

const HOST = path.join(path.dirname(fileURLToPath(import.meta.url)), "tray_host.py");
const SHOW = "Zeb Korvane 열기";
const GAME_MODE = "게임 모드(무거운 작업 줄이기)";

const xdotool = (...args) => execFileSync("xdotool", args.map(String)).toString().trim();
const trayHost = (...args) => execFileSync("/usr/bin/python3", [HOST, ...args]).toString();

function logOf(app) {
  try {
    return app.output();
  } catch {
    return "";
  }
}

function visibleMainWindow(app) {
  try {
    return xdotool("search", "--all", "--onlyvisible", "--pid", app.child.pid, "--name", "^Zeb Korvane$").split("\n")[0];
  } catch {
    return null;
  }
}

// The stand-in watcher: owns org.kde.StatusNotifierWatcher and reports each
// item that registers.
async function startWatcher() {
  const proc = spawn("/usr/bin/python3", [HOST, "watch"], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = [];
  createInterface({ input: proc.stdout }).on("line", (l) => lines.push(JSON.parse(l)));
  await waitFor(() => lines.some((l) => l.ready), { what: "the tray watcher" });
  return { proc, items: () => lines.filter((l) => l.service) };
}

// Starts the app and gives its registered item and the menu the host reads.
async function startWithTray(home, watcher) {
  const before = watcher.items().length;
  const app = await startApp({ home });
  const item = await waitFor(() => watcher.items()[before], { what: "the tray item's registration" });
  await waitFor(() => /first page loaded/.test(logOf(app)), { what: "the first page" });
  return { app, item, menu: () => JSON.parse(trayHost("menu", item.service, item.path)) };
}

const entries = (m) => m.layout.children.map((c) => c.props);

describe("tray", () => {
  let watcher;

  before(async () => {
    watcher = await startWatcher();
  });

  after(() => watcher?.proc.kill("SIGKILL"));

  test("the item and its menu as the tray host reads them; clicking opens the window", async () => {
    const home = tempHome();
    const { app, item, menu } = await startWithTray(home, watcher);
    try {
      const m = menu();
      assert.equal(m.Id, "main-tray");
      assert.equal(m.Title, "Zeb Korvane");
      assert.equal(m.Status, "Active");
      assert.ok(m.IconName, "the default window icon is offered by name");
      const [show, sep, game] = entries(m);
      assert.equal(entries(m).length, 3);
      assert.equal(show.label, SHOW);
      assert.notEqual(show.enabled, false);
      assert.equal(sep.type, "separator");
      assert.equal(game.label, GAME_MODE);
      assert.equal(game["toggle-type"], "checkmark");
      assert.equal(game["toggle-state"], 0, "game mode is not on");
      assert.equal(game.enabled, false, "game mode is not installed");

      // "Zeb Korvane 열기" brings back a window that was taken off the screen.
      const wid = await waitFor(() => visibleMainWindow(app), { what: "the main window" });
      xdotool("windowunmap", "--sync", wid);
      assert.equal(visibleMainWindow(app), null);
      trayHost("click", item.service, item.path, m.layout.children[0].id);
      await waitFor(() => visibleMainWindow(app), { what: "the window shown again" });
    } finally {
      app.kill();
      cleanup(home);
    }
  });

  test("with game mode installed and on, its item is enabled and checked, and a click reaches the app", async () => {
    const home = tempHome();
    const dot = path.join(home, ".zeb-korvane");
    mkdirSync(path.join(dot, "bin"), { recursive: true });
    // The script records what it was asked and switches the hold off.
    writeFileSync(
      path.join(dot, "bin", "game-mode"),
      '#!/bin/sh\necho "$@" > "$HOME/.zeb-korvane/args"\nrm -f "$HOME/.zeb-korvane/heavy.paused"\n',
    );
    chmodSync(path.join(dot, "bin", "game-mode"), 0o700);
    writeFileSync(path.join(dot, "heavy.paused"), "");
    const { app, item, menu } = await startWithTray(home, watcher);
    try {
      const m = menu();
      const game = entries(m)[2];
      assert.equal(game.label, GAME_MODE);
      assert.notEqual(game.enabled, false);
      assert.equal(game["toggle-state"], 1);
      trayHost("click", item.service, item.path, m.layout.children[2].id);
      // Game mode is on, so the item switches it off through the script.
      const args = path.join(dot, "args");
      await waitFor(() => existsSync(args) && readFileSync(args, "utf8") === "off\n", {
        what: "the game-mode item's handler to run the script with off",
      });
      await waitFor(() => !existsSync(path.join(dot, "heavy.paused")), { what: "the hold to be switched off" });
    } finally {
      app.kill();
      cleanup(home);
    }
  });
});
