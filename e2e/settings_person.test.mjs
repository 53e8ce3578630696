// The settings sections, the header's headline and usage chip and the docked
// file viewer as a person meets them: the product build on its own X screen
// with a window manager, real pointer and key events only (xdotool at each
// control's centre). WebDriver only reads the page, seeds the sign-in a
// hosted service would give and stands in for that service's answers.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, linkSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { APP, cleanup, endProcessesOf, fixtureShell, tempHome, waitFor } from "./lib.mjs";
import { hands, startScreen, startSignedIn } from "./person.mjs";

const EXE = process.env.ZK_PRODUCT_APP || APP;
const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

describe("settings, header and file viewer as a person uses them", () => {
  let home, screen, app, driver, wid, shell, daemonDir, prefix;
  // A person's hands on the window: keys through xdotool, clicks at a control's centre.
  let h;
  const exec = (fn, ...args) => driver.exec(fn, ...args);
  const click = (selector, text = null) => h.click(selector, text);
  const key = (...keys) => h.key(...keys);
  const typeText = (text) => h.type(text);
  const textOf = (selector) => exec((sel) => document.querySelector(sel)?.textContent ?? null, selector);

  async function openSettings(section) {
    if (!(await exec(() => document.querySelector('[data-testid="settings-dialog"]') !== null))) {
      await click(".zk-ws-header button", "설정");
    }
    await click("[data-section-id]", section);
    await waitFor(async () => (await exec(() => document.querySelector('[data-testid="settings-dialog"]')?.getAttribute("data-section"))) !== null, {
      what: "the settings dialog",
    });
  }

  async function closeSettings() {
    key("Escape");
    await waitFor(() => exec(() => document.querySelector('[data-testid="settings-dialog"]') === null), { what: "settings closed" });
  }

  before(async () => {
    home = tempHome();
    // The default Claude account as a signed-out person has it, with one stdio MCP server.
    mkdirSync(path.join(home, ".claude/projects"), { recursive: true });
    writeFileSync(path.join(home, ".claude.json"), JSON.stringify({ mcpServers: { "zeb-korvane": { command: "/bin/cat", args: [] } } }));
    // The Claude CLI the hub's setup script drives: edits the account file as the real one would.
    mkdirSync(path.join(home, ".local/bin"), { recursive: true });
    copyFileSync(path.join(ROOT, "scripts/tests/hub_fixtures/fake_claude.py"), path.join(home, ".local/bin/claude"));
    chmodSync(path.join(home, ".local/bin/claude"), 0o755);
    shell = fixtureShell(home);
    // The product build beside a daemon, where the app looks for its daemon.
    prefix = path.join(home, "prefix");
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
    // Stand-in: Claude Code records no usage windows the real daemon could read, so the chip's figures are scripted.
    copyFileSync(path.join(ROOT, "backend/setup/tests/fixtures/korvane-daemon"), path.join(daemonAt, "korvane-daemon"));
    chmodSync(path.join(daemonAt, "korvane-daemon"), 0o755);
    daemonDir = path.join(home, "fake-daemon");
    mkdirSync(daemonDir);
    writeFileSync(
      path.join(daemonDir, "usage.json"),
      JSON.stringify({
        agents: {
          claude: {
            accounts: [{ config_dir: path.join(home, ".claude"), label: "기본", source: "api", windows: [{ label: "5h", percent: 42 }, { label: "7d", percent: 17 }] }],
            api_credit: null,
          },
          codex: { note: null, windows: [] },
          agy: { accounts: [] },
        },
      }),
    );

    screen = await startScreen(home);
    ({ app, driver, wid } = await startSignedIn({
      home,
      display: screen.display,
      app: path.join(prefix, "bin/zeb-korvane"),
      env: { SHELL: shell, ZK_FAKE_DAEMON_DIR: daemonDir },
    }));
    h = hands(screen.display, driver, wid);
    // The hosted service's answers, as its stand-in gives them: sessions and the agents' model record.
    await exec(() => {
      window.__zkService = {
        sessions: [{ id: "a", status: "running" }, { id: "b", status: "executing" }, { id: "c", status: "planning" }, { id: "d", status: "done" }],
        models: { version: 7, profiles: { claude: [{ name: "fast", model: "sonnet", effort: "low" }] }, defaults: { claude: "fast" } },
        puts: [],
      };
      const real = window.fetch;
      const json = (v) => Promise.resolve(new Response(JSON.stringify(v), { status: 200, headers: { "content-type": "application/json" } }));
      window.fetch = (input, init) => {
        const url = new URL(typeof input === "string" ? input : input.url, location.href);
        const s = window.__zkService;
        if (url.pathname === "/api/sessions") return json({ sessions: s.sessions });
        if (url.pathname === "/api/config/agent-models") {
          if (init?.method === "PUT") {
            const body = JSON.parse(init.body);
            s.puts.push(body);
            s.models = { ...body, version: body.version + 1 };
            return json(s.models);
          }
          return json(s.models);
        }
        return real(input, init);
      };
    });
    await waitFor(() => exec(() => document.querySelector(".zk-ws-header") !== null), { what: "the signed-in workspace", timeout: 40000 });
    await waitFor(() => exec(() => document.querySelector('[data-testid="cli-setup-banner"]') !== null), { what: "the banners settled", timeout: 40000 }).catch(() => {});
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    await app?.exited;
    screen?.stop();
    // The hub's keeper and the daemon outlive the app by design: ended here, each by its pid.
    await endProcessesOf(home);
    cleanup(home);
  });

  test("the usage chip shows the daemon's usage of the default account", async () => {
    await waitFor(async () => (await textOf('[data-testid="ws-usage"]')) === "Claude 5h 42% · 7d 17%", {
      what: "the usage chip",
      timeout: 90000,
    });
  });

  test("the headline counts the hosted sessions, a decision first", async () => {
    // The first poll may have gone out before the stand-in was in place: the next one comes within 30 s.
    await waitFor(async () => (await textOf('[data-testid="ws-headline"]')) === "진행 중 3건", { what: "the running headline", timeout: 90000 });
    await exec(() => window.__zkService.sessions.push({ id: "e", status: "awaiting_gate" }));
    await waitFor(async () => (await textOf('[data-testid="ws-headline"]')) === "결정 대기 1건", { what: "the decision headline", timeout: 90000 });
    assert.equal(await exec(() => document.querySelector('[data-testid="ws-headline"]').getAttribute("data-urgent")), "true");
  });

  test("an account folder added, aliased and moved to the trash", async () => {
    const folder = path.join(home, ".claude-work");
    const aliases = path.join(home, ".zeb-korvane/account-aliases.json");
    await openSettings("계정");
    await click('[data-testid="account-new-name"]');
    typeText("work");
    await click('[data-testid="account-add"]');
    await waitFor(() => existsSync(folder), { what: "the new account folder" });
    await waitFor(async () => (await textOf('[data-testid="account-note"]')) === `${folder} 폴더를 만들었습니다. 로그인하면 로그인된 계정에 나타납니다.`, {
      what: "the creation note",
    });
    await click('[data-testid="accounts-pending"] [data-testid="account-alias"]');
    key("ctrl+a");
    typeText("office");
    await click('[data-testid="accounts-pending"] [data-testid="account-alias-save"]');
    await waitFor(() => existsSync(aliases) && JSON.parse(readFileSync(aliases, "utf8"))[folder] === "office", { what: "the alias stored" });
    await waitFor(async () => (await textOf('[data-testid="accounts-pending"] strong')) === "office", { what: "the alias shown" });
    await click('[data-testid="account-remove"]');
    assert.ok(existsSync(folder), "only asked so far");
    await click('[data-testid="account-remove-confirm"]');
    await waitFor(() => !existsSync(folder), { what: "the folder moved away" });
    const trashed = readdirSync(path.join(home, ".local/share/Trash/files"));
    assert.ok(trashed.some((n) => n.startsWith("claude-work-")), JSON.stringify(trashed));
    assert.match(await textOf('[data-testid="account-note"]'), /^휴지통으로 옮겼습니다: /);
    await closeSettings();
  });

  test("the MCP hub previewed, applied and rolled back", async () => {
    const account = () => JSON.parse(readFileSync(path.join(home, ".claude.json"), "utf8")).mcpServers["zeb-korvane"];
    await openSettings("MCP 공유");
    await waitFor(async () => /허브 꺼짐|허브 실행 중/.test((await textOf('[data-testid="hub-state"]')) ?? ""), { what: "the hub's state", timeout: 60000 });
    await click('[data-testid="hub-plan"]');
    await waitFor(async () => ((await textOf('[data-testid="hub-plan-view"]')) ?? "").includes("기본: 허브로 zeb-korvane"), { what: "the plan", timeout: 60000 });
    await click('[data-testid="hub-apply"]');
    assert.equal(account().command, "/bin/cat", "nothing changes before the confirmation");
    await click('[data-testid="hub-confirm-yes"]');
    await waitFor(async () => /^적용했/.test((await textOf('[data-testid="hub-result"]')) ?? ""), { what: "the apply's result", timeout: 120000 });
    assert.match(account().url ?? "", /^http:\/\/127\.0\.0\.1:47821\/mcp\/zeb-korvane-[0-9a-f]{8}$/);
    await waitFor(async () => ((await textOf('[data-testid="settings-view-mcpHub"]')) ?? "").includes("허브: zeb-korvane"), { what: "the status after applying", timeout: 60000 });
    await click('[data-testid="hub-rollback"]');
    await click('[data-testid="hub-confirm-yes"]');
    await waitFor(async () => (await textOf('[data-testid="hub-result"]')) === "되돌렸습니다.", { what: "the rollback's result", timeout: 120000 });
    assert.deepEqual(account(), { command: "/bin/cat", args: [] });
    await closeSettings();
  });

  test("agent profiles edited and saved", async () => {
    await openSettings("에이전트");
    await click('input[aria-label="Claude Code 모델 1"]');
    key("ctrl+a");
    typeText("opus");
    await click('[data-testid="profile-add-codex"]');
    await click('input[aria-label="Codex 모델 1"]');
    typeText("gpt-5.1");
    await click('[data-testid="profiles-save"]');
    await waitFor(async () => (await textOf('[data-testid="profiles-note"]')) === "저장했습니다.", { what: "saved" });
    const puts = await exec(() => window.__zkService.puts);
    assert.deepEqual(puts, [
      {
        version: 7,
        profiles: { claude: [{ name: "fast", model: "opus", effort: "low" }], codex: [{ name: "profile-1", model: "gpt-5.1", effort: "" }], gemini: [], agy: [] },
        defaults: { claude: "fast", codex: null, gemini: null, agy: null },
      },
    ]);
    await closeSettings();
  });

  // Prints `needle` in the terminal `id` and clicks it where the terminal draws it.
  async function clickPrinted(id, needle) {
    typeText(`clear; echo ${needle}\n`);
    // Where the printed path lies: its row in the view and the size of a cell.
    const at = await waitFor(
      () =>
        exec(
          (id, needle) => {
            const host = document.querySelector(`[data-testid="terminal-slot"][data-panel-id="${id}"] [data-testid="terminal-host"]`);
            const screenEl = host?.querySelector(".xterm-screen");
            if (!host || !screenEl) return null;
            const key = Object.keys(host).find((k) => k.startsWith("__reactFiber$"));
            for (let f = key ? host[key] : null; f; f = f.return) {
              for (let h = f.memoizedState; h && typeof h === "object" && "next" in h; h = h.next) {
                // The view sits in a ref, or in the panel's state object (its `term`).
                const ms = h.memoizedState;
                const term = [ms, ms?.current, ms?.term, ms?.current?.term].find((c) => c?.buffer?.active && typeof c.rows === "number");
                if (!term) continue;
                const b = term.buffer.active;
                for (let y = 0; y < term.rows; y += 1) {
                  const text = b.getLine(b.viewportY + y)?.translateToString(true) ?? "";
                  // The printed line, not the typed command.
                  if (text.startsWith(needle)) {
                    const r = screenEl.getBoundingClientRect();
                    const cw = r.width / term.cols;
                    const ch = r.height / term.rows;
                    return { x: Math.round(r.left + cw * 4.5), y: Math.round(r.top + ch * (y + 0.5)) };
                  }
                }
              }
            }
            return null;
          },
          id,
          needle,
        ),
      { what: "the path printed in the terminal" },
    );
    await h.pointAt(at);
    // The terminal marks a link under the pointer before it takes a click on it.
    await waitFor(() => exec(() => document.querySelector(".xterm-cursor-pointer, .xterm-screen.xterm-cursor-pointer") !== null), {
      what: "the path shown as a link",
    }).catch(() => {});
    h.x("click", 1);
  }

  test("a file path clicked in a terminal opens the docked viewer at its line", async () => {
    const file = path.join(home, "notes.txt");
    writeFileSync(file, Array.from({ length: 60 }, (_, i) => `line ${i + 1}`).join("\n"));
    await click(".zk-ws-header button", "새 터미널");
    const id = await waitFor(() => exec(() => document.querySelector('[data-testid="terminal-slot"]')?.getAttribute("data-panel-id") ?? null), {
      what: "a terminal tab",
    });
    await waitFor(() => exec(() => document.activeElement?.classList.contains("xterm-helper-textarea") ?? false), { what: "the keyboard in the terminal" }).catch(
      () => click(`[data-testid="terminal-slot"][data-panel-id="${id}"] .xterm-screen`),
    );
    await clickPrinted(id, `${file}:42`);
    await waitFor(async () => (await exec(() => document.querySelector('[data-testid="file-viewer"]')?.getAttribute("data-path"))) === file, {
      what: "the docked viewer on the file",
    });
    await waitFor(async () => (await exec(() => document.querySelector('[data-testid="source-view"]')?.getAttribute("data-target-line"))) === "42", {
      what: "the viewer at line 42",
    });
    // Docked beside the terminal, not in a dialog; the same panel is reused for the next file.
    assert.equal(await exec(() => document.querySelector('[data-testid="file-viewer-dialog"]')), null);
    assert.equal(await exec(() => document.querySelectorAll('[data-testid="file-viewer"]').length), 1);
    assert.ok(await exec(() => [...document.querySelectorAll(".dv-tab")].some((t) => t.textContent.trim() === "notes.txt")));
    // Floated and docked again by its own button.
    await click('[data-testid="file-viewer"] button', "띄우기");
    await waitFor(() => exec(() => document.querySelector('.dv-resize-container [data-testid="file-viewer"]') !== null), { what: "the viewer floating" });
    await click('[data-testid="file-viewer"] button', "붙이기");
    await waitFor(() => exec(() => document.querySelector('.dv-resize-container [data-testid="file-viewer"]') === null), { what: "the viewer docked again" });
    // Beside the terminal that asked: to its right.
    const side = await exec((id) => {
      const term = document.querySelector(`[data-testid="terminal-slot"][data-panel-id="${id}"]`).getBoundingClientRect();
      const viewer = document.querySelector('[data-testid="file-viewer"]').getBoundingClientRect();
      return { termRight: term.right, viewerLeft: viewer.left };
    }, id);
    assert.ok(side.viewerLeft >= side.termRight - 2, JSON.stringify(side));
    // The next path goes to the same viewer panel.
    const other = path.join(home, "other.txt");
    writeFileSync(other, Array.from({ length: 20 }, (_, i) => `other ${i + 1}`).join("\n"));
    await click(`[data-testid="terminal-slot"][data-panel-id="${id}"] .xterm-screen`);
    await clickPrinted(id, `${other}:7`);
    await waitFor(async () => (await exec(() => document.querySelector('[data-testid="file-viewer"]')?.getAttribute("data-path"))) === other, {
      what: "the viewer on the next file",
    });
    await waitFor(async () => (await exec(() => document.querySelector('[data-testid="source-view"]')?.getAttribute("data-target-line"))) === "7", {
      what: "the viewer at line 7",
    });
    assert.equal(await exec(() => document.querySelectorAll('[data-testid="file-viewer"]').length), 1);
    const tabs = await exec(() => [...document.querySelectorAll(".dv-tab")].map((t) => t.textContent.trim()));
    assert.ok(tabs.includes("other.txt") && !tabs.includes("notes.txt"), JSON.stringify(tabs));
  });
});
