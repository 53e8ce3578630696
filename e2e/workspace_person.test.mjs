// The workspace as a person uses it: the product build on its own X screen
// with a window manager, driven by real pointer and key events only (xdotool
// at each control's centre). WebDriver only reads the page, and seeds the
// sign-in a hosted service would give.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { APP, cleanup, fixtureShell, processesIn, tempHome, waitFor } from "./lib.mjs";
import { hands, signIn, startAttached, startScreen, terminalRowsInPage } from "./person.mjs";

// The product build when one is given (ZK_PRODUCT_APP), else the test build.
const EXE = process.env.ZK_PRODUCT_APP || APP;

const E = "\x1b";
const AGENT_ID = "33333333-aaaa-4bbb-8ccc-000000000003";
const DIVIDER = "── 이전 실행의 기록 (복원됨) ──";

// Stand-in for the agent CLI: notes how it was started, in which folder and
// every line typed into it, and shows an input box.
const FIXTURE_CLAUDE = `#!/bin/bash
out="$HOME/fixture"
mkdir -p "$out"
id=""
prev=""
for a in "$@"; do
  [ "$prev" = "--resume" ] && id="$a"
  prev="$a"
done
n=$(ls "$out" | grep -c "^argv-$id" || true)
printf '%s\\n' "$PWD" >"$out/cwd-$id-$n"
printf '%s\\n' "$@" >"$out/argv-$id-$n"
dir="$HOME/.claude/sessions"
mkdir -p "$dir"
now=$(date +%s%3N)
printf '{"pid":%s,"sessionId":"%s","name":"agent tab","status":"idle","cwd":"%s","updatedAt":%s,"statusUpdatedAt":%s,"version":"2.0.0"}\\n' \\
  "$$" "$id" "$PWD" "$now" "$now" >"$dir/$$.json.tmp"
mv "$dir/$$.json.tmp" "$dir/$$.json"
stty -echo 2>/dev/null
printf 'AGENT-RUNNING %s\\r\\n╭──────────╮\\r\\n│ >        │\\r\\n╰──────────╯\\r\\n' "$id"
while IFS= read -r line; do
  printf '%s\\n' "$line" >>"$out/typed-$id"
  [ "$line" = "/exit" ] && break
done
rm -f "$dir/$$.json"
`;

describe("the workspace as a person uses it", () => {
  let home, screen, app, driver, wid, fixture, shell;
  const folders = {};
  // A person's hands on the window (made anew at each start): keys through
  // xdotool, clicks at a control's centre.
  let h;
  const x = (...args) => h.x(...args);
  const key = (...keys) => h.key(...keys);
  const typeText = (text) => h.type(text);
  const exec = (fn, ...args) => driver.exec(fn, ...args);

  async function start() {
    ({ app, driver, wid } = await startAttached({ home, display: screen.display, app: EXE, env: { SHELL: shell } }));
    h = hands(screen.display, driver, wid);
  }

  async function stop(keys = "ctrl+shift+q") {
    key(keys);
    const { code } = await app.exited;
    assert.equal(code, 0);
    await driver.close();
  }

  // A click on the menu bar's first menu ("Zeb Korvane"), at the window's
  // left edge in the row right above the page.
  async function clickMenuBar() {
    const before = appWindows();
    await h.pointAt({ x: 40, y: -12 });
    // Keys go to the menu once it is shown; a click the menu bar missed
    // (the window was still taking the focus) is given again, as a person would.
    for (let attempt = 0; ; attempt += 1) {
      x("click", 1);
      try {
        await waitFor(() => appWindows() > before, { what: "the first menu shown", timeout: 5000 });
        return;
      } catch (e) {
        if (attempt === 2) {
          const pointer = x("getmouselocation");
          throw new Error(`${e.message}: pointer at ${pointer}, page at ${JSON.stringify(await h.origin())}`);
        }
      }
    }
  }
  // How many windows of the application are shown (a menu is one more).
  const appWindows = () => {
    try {
      return x("search", "--onlyvisible", "--pid", app.child.pid, "").split("\n").filter(Boolean).length;
    } catch {
      return 0;
    }
  };

  const headerButton = (label) =>
    [...document.querySelectorAll(".zk-ws-header button")].find((b) => b.textContent.trim() === label) ?? null;
  const terminalPanels = () => exec(() => [...document.querySelectorAll('[data-testid="terminal-slot"]')].map((s) => s.getAttribute("data-panel-id")));
  const hasTab = (name) => exec((name) => [...document.querySelectorAll(".dv-tab")].some((t) => t.textContent.trim() === name), name);
  // The lines of a panel's terminal view (scrollback and screen, a wrapped line joined).
  const screenOf = (panelId) => exec(terminalRowsInPage, panelId);
  // Every key, text and focus event the page sees, and what each terminal
  // sends its program, for the message of a failure: a key that went
  // elsewhere, or an earlier key that changed what a later one means.
  const traceKeys = () =>
    exec(() => {
      if (window.__keyTrace) return;
      const trace = (window.__keyTrace = []);
      const t0 = performance.now();
      const note = (text) => {
        trace.push(`${Math.round(performance.now() - t0)} ${text}`);
        if (trace.length > 400) trace.splice(0, 100);
      };
      const where = (el) => {
        if (!el?.closest) return String(el?.nodeName ?? el);
        return `${el.tagName}.${String(el.className).split(" ")[0]}@${el.closest("[data-panel-id]")?.getAttribute("data-panel-id") ?? "-"}`;
      };
      // The terminal view of a slot, found through its component state.
      const viewOf = (el) => {
        const host = el?.closest?.('[data-testid="terminal-slot"]')?.querySelector('[data-testid="terminal-host"]');
        const key = host && Object.keys(host).find((k) => k.startsWith("__reactFiber$"));
        for (let f = key ? host[key] : null; f; f = f.return)
          for (let h = f.memoizedState; h && typeof h === "object" && "next" in h; h = h.next)
            for (const view of [h.memoizedState?.current, h.memoizedState?.term]) if (typeof view?.onData === "function") return view;
        return null;
      };
      const seen = (e) => {
        const view = viewOf(e.target);
        if (view && !view.__traced) {
          view.__traced = true;
          const panel = where(e.target);
          view.onData((d) => note(`sent ${JSON.stringify(d)} from ${panel}`));
        }
        note(`${e.type} ${e.key ?? ""} ${e.code ?? ""} ${e.inputType ?? ""} ${JSON.stringify(e.data ?? "")} ${e.ctrlKey ? "C" : ""}${e.shiftKey ? "S" : ""} at ${where(e.target)}`);
      };
      for (const type of ["keydown", "keyup", "input", "compositionstart", "compositionend", "focusin", "focusout"]) window.addEventListener(type, seen, true);
      // The menu's keys reach the page as the host's events.
      const internals = window.__ZEB_INTERNALS__;
      const handler = internals.transformCallback((m) => note(`host event ${m.event} ${JSON.stringify(m.payload ?? null)}`));
      for (const event of ["menu-rename-tab", "menu-new-terminal"]) void internals.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler });
    });
  const keyTrace = async (n = 250) => (await exec(() => window.__keyTrace ?? [])).slice(-n).join("\n");
  const focusedPanel = () => exec(() => document.activeElement?.closest('[data-testid="terminal-slot"]')?.getAttribute("data-panel-id") ?? null);
  // Ctrl+Shift+<n>, and the keyboard lands in the n-th terminal.
  async function focusTab(n) {
    const ids = await terminalPanels();
    key(`ctrl+shift+${n}`);
    await waitFor(async () => (await focusedPanel()) === ids[n - 1], { what: `terminal ${n} focused` }).catch(async (e) => {
      const where = await exec(() => {
        const a = document.activeElement;
        return a ? `${a.tagName}.${a.className} in ${a.closest("[data-panel-id]")?.getAttribute("data-panel-id")}` : "nothing";
      });
      throw new Error(`${e.message}; the keyboard is at ${where}`);
    });
  }

  before(async () => {
    home = tempHome();
    fixture = path.join(home, "fixture");
    const bin = path.join(home, "bin");
    mkdirSync(bin, { recursive: true });
    writeFileSync(path.join(bin, "claude"), FIXTURE_CLAUDE);
    chmodSync(path.join(bin, "claude"), 0o755);
    shell = fixtureShell(home, [`export PATH="${bin}:$PATH"`]);
    for (const n of ["one", "two", "three"]) {
      folders[n] = path.join(home, `work ${n}`);
      mkdirSync(folders[n]);
    }
    screen = await startScreen(home);
    await start();
    // Sign-in as the hosted service would leave it.
    await signIn(driver);
    // No agent CLI is set up here: once the first check has answered, the
    // set-up banner takes its row under the header. Clicks wait for that, so
    // that nothing moves under the pointer.
    await waitFor(() => exec(() => document.querySelector('[data-testid="cli-setup-banner"]') !== null), { what: "the set-up banner", timeout: 40000 });
    await traceKeys();
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    await app?.exited;
    screen?.stop();
    await waitFor(() => processesIn(home).length === 0, { what: "the tabs' programs to end" }).catch(() => {});
    cleanup(home);
  });

  // The walks follow one another: the tabs opened and renamed by the second
  // are restarted by the third, closed and reopened by the fourth.
  test("every header control takes a click at its centre", async () => {
    const controls = [
      ["새 터미널", async (before) => (await terminalPanels()).length === before.terminals + 1],
      ["보기 전환", async (before) => (await exec(() => localStorage.getItem("zeb_workspace_conversation_v1"))) !== before.conversation],
      ["설정", () => exec(() => document.querySelector('[data-testid="settings-dialog"]') !== null)],
      ["도움말", () => exec(() => document.querySelector('[data-testid="onboarding-wizard"]') !== null)],
      ["정보", () => exec(() => document.querySelector('[data-testid="about-dialog"]') !== null)],
    ];
    for (const [label, done] of controls) {
      const at = await h.placeOf(headerButton, label);
      assert.ok(at, `the header shows ${label}`);
      assert.ok(at.onTop, `nothing lies over ${label}`);
      const before = {
        terminals: (await terminalPanels()).length,
        conversation: await exec(() => localStorage.getItem("zeb_workspace_conversation_v1")),
      };
      await h.clickAt(at);
      await waitFor(() => done(before), { what: `the effect of ${label}` });
      // Dialogs close with Escape; the view switch goes back. The new
      // terminal takes the keyboard once its shell runs, and is left alone:
      // Escape there would reach its shell, whose line editor reads it with
      // the next key typed as one Meta key (Escape then "c" capitalises a
      // word: the "c" of a later "cd" would never show).
      if (label === "새 터미널") await waitFor(async () => (await focusedPanel()) !== null, { what: "the new terminal taking the keyboard" });
      else if (label === "보기 전환") await h.clickAt(at);
      else key("Escape");
      await waitFor(() => exec(() => document.querySelector('[role="dialog"]') === null), { what: `${label} closed` });
    }
  });

  test("three tabs, renamed by key, by the menu and by a double-click on the tab", async () => {
    // The header's terminal from the first test, and two more from the key.
    key("ctrl+shift+t");
    key("ctrl+shift+t");
    const ids = await waitFor(async () => {
      const p = await terminalPanels();
      return p.length === 3 && p;
    }, { what: "three terminal tabs" });
    // Each tab's shell goes to its own folder.
    const names = ["one", "two", "three"];
    for (const [i, id] of ids.entries()) {
      await focusTab(i + 1);
      typeText(`cd '${folders[names[i]]}'\n`);
      await waitFor(async () => processesIn(folders[names[i]]).length > 0, { what: `the shell of tab ${i + 1} in its folder` }).catch(async (e) => {
        throw new Error(`${e.message}: the keyboard is in ${await focusedPanel()}, the tab shows ${JSON.stringify(await screenOf(id))}\n${await keyTrace()}`);
      });
    }

    // By key: the third tab is active.
    key("ctrl+shift+r");
    await waitFor(() => exec(() => document.activeElement?.getAttribute("data-testid") === "tab-rename-input"), { what: "the rename field" });
    key("ctrl+a");
    typeText("by key");
    key("Return");
    await waitFor(() => hasTab("by key"), { what: "the tab renamed by key" });

    // By the menu: Shell → Rename Tab… on the second tab.
    await focusTab(2);
    // F10 belongs to the terminal (programs in it use it): the menu bar is
    // opened with the pointer on its first menu, then walked by key.
    await clickMenuBar();
    for (const k of ["Right", "Right", "Down", "Down", "Return"]) x("key", k);
    await waitFor(() => exec(() => document.activeElement?.getAttribute("data-testid") === "tab-rename-input"), { what: "the rename field from the menu" });
    key("ctrl+a");
    typeText("by menu");
    key("Return");
    await waitFor(() => hasTab("by menu"), { what: "the tab renamed from the menu" });

    // By a double-click on the first tab.
    const first = await h.placeOf(() => [...document.querySelectorAll(".dv-tab")].find((t) => t.textContent.trim() === "터미널") ?? null);
    assert.ok(first?.onTop, "the first tab can be clicked");
    await h.clickAt(first, 2);
    await waitFor(() => exec(() => document.activeElement?.getAttribute("data-testid") === "tab-rename-input"), { what: "the rename field from a double-click" });
    key("ctrl+a");
    typeText("by click");
    key("Return");
    await waitFor(async () => {
      const titles = await exec(() => [...document.querySelectorAll(".dv-tab")].map((t) => t.textContent.trim()));
      return ["by key", "by menu", "by click"].every((t) => titles.includes(t));
    }, { what: "all three names" });
  });

  test("two restarts bring each tab back in its folder with its name, its text above a fresh prompt, and the agent resumed", async () => {
    const ids = await terminalPanels();
    const named = { one: "by click", two: "by menu", three: "by key" };
    const agentPanel = ids[0];
    const saved = path.join(home, ".local/share/com.zeb-works.korvane/terminal-sessions");
    const transcripts = path.join(home, ".claude/projects", folders.one.replace(/[^A-Za-z0-9]/g, "-"));
    mkdirSync(transcripts, { recursive: true });
    const line = (role, text) => JSON.stringify({ type: role, sessionId: AGENT_ID, cwd: folders.one, message: { role, content: text } });
    writeFileSync(path.join(transcripts, `${AGENT_ID}.jsonl`), `${line("user", "hi")}\n${line("assistant", "hello")}\n`);

    for (const round of [0, 1]) {
      // Something in the shells of the second and third tab to come back.
      for (const [i, id] of ids.entries()) {
        if (id === agentPanel) continue;
        await focusTab(i + 1);
        typeText(`echo MARK-$((${i} + 1))-${round}\n`);
        await waitFor(async () => (await screenOf(id))?.includes(`MARK-${i + 1}-${round}`), { what: `the mark in tab ${i + 1}` }).catch(async (e) => {
          throw new Error(`${e.message}: the tab shows ${JSON.stringify((await screenOf(id))?.filter(Boolean).slice(-6))}\n${await keyTrace()}`);
        });
      }
      await stop(round === 0 ? "ctrl+shift+q" : "ctrl+shift+w");
      // The agent that ran in the first tab, as the quit saved it; its output
      // holds every kind of question a program asks its terminal.
      // The second time it follows what the quit saved of the tab.
      const queries = `${E}[c${E}[>c${E}[6n${E}[?6n${E}[5n${E}]10;?\x07${E}]11;?${E}\\${E}]4;1;?\x07${E}]7501;?\x07`;
      const bin = path.join(saved, `term_${agentPanel}.bin`);
      const run = `$ claude\r\n${queries}AGENT-OLD-OUTPUT ${round}\r\n${E}[?1049h${queries}full screen${E}[?1049l╭────╮\r\n│ >  │\r\n╰────╯\r\n${E}[3A`;
      writeFileSync(bin, Buffer.concat([round > 0 ? readFileSync(bin) : Buffer.alloc(0), Buffer.from(run)]), { mode: 0o600 });
      writeFileSync(
        path.join(saved, `term_${agentPanel}.json`),
        JSON.stringify({ agent: { kind: "claude", sessionId: AGENT_ID, status: "idle", cwd: folders.one } }),
        { mode: 0o600 },
      );
      await start();
      await waitFor(() => exec(() => document.querySelector('[data-testid="dock"]') !== null), { what: "the workspace", timeout: 40000 });
      await traceKeys();
      await waitFor(async () => (await terminalPanels()).length === 3, { what: `three tabs after restart ${round + 1}` });
      const titles = await waitFor(async () => {
        const t = await exec(() => [...document.querySelectorAll(".dv-tab")].map((t) => t.textContent.trim()));
        return Object.values(named).every((n) => t.includes(n)) && t;
      }, { what: `the names after restart ${round + 1}` });
      assert.ok(titles);
      for (const [n, folder] of Object.entries(folders)) {
        await waitFor(() => processesIn(folder).length > 0, { what: `tab ${n} in its folder after restart ${round + 1}` });
      }
      // Every earlier run's text comes back, each above its divider, and
      // the new shell's prompt below the last one.
      for (const [i, id] of ids.entries()) {
        const rows = await waitFor(async () => {
          const r = await screenOf(id);
          return r && r.filter((l) => l.includes(DIVIDER)).length === round + 1 && r.slice(r.findLastIndex((l) => l.includes(DIVIDER)) + 1).some((l) => l.startsWith("$")) && r;
        }, { what: `the restored text of tab ${i + 1} after restart ${round + 1}` });
        const divider = rows.findLastIndex((l) => l.includes(DIVIDER));
        const before = rows.slice(0, divider).join("\n");
        for (let r = 0; r <= round; r += 1) {
          if (id === agentPanel) assert.match(before, new RegExp(`AGENT-OLD-OUTPUT ${r}`), rows.join("\n"));
          else assert.match(before, new RegExp(`^MARK-${i + 1}-${r}$`, "m"), rows.join("\n"));
        }
        if (id === agentPanel) assert.match(before, /│ > {2}│/, rows.join("\n"));
        // The new shell's prompt comes below the divider.
        assert.ok(rows.slice(divider + 1).some((l) => l.startsWith("$")), rows.join("\n"));
      }
      // The agent came back with its resume line, typed whole into the new shell.
      const argv = await waitFor(() => {
        const f = path.join(fixture, `argv-${AGENT_ID}-${round}`);
        return existsSync(f) && readFileSync(f, "utf8");
      }, { what: `the agent resumed after restart ${round + 1}`, timeout: 40000 });
      assert.deepEqual(argv.trim().split("\n").slice(-2), ["--resume", AGENT_ID]);
      assert.equal(readFileSync(path.join(fixture, `cwd-${AGENT_ID}-${round}`), "utf8").trim(), folders.one);
      const agentLines = await screenOf(agentPanel);
      const agentRows = agentLines.slice(agentLines.findLastIndex((l) => l.includes(DIVIDER))).join("\n");
      assert.match(agentRows, new RegExp(`^\\$ cd .*--resume ${AGENT_ID}`, "m"), agentRows);
      assert.doesNotMatch(agentRows, /1;2c|\d+;\d+R|rgb:|command not found/, agentRows);
    }
  });

  test("a closed agent tab comes back by its key", async () => {
    const ids = await terminalPanels();
    const agentPanel = ids[0];
    await waitFor(async () => (await screenOf(agentPanel))?.some((l) => l.includes("AGENT-RUNNING")), { what: "the agent running" });
    // The tab knows its agent: it offers the conversation view.
    await waitFor(
      () => exec((id) => [...document.querySelectorAll(`[data-testid="terminal-slot"][data-panel-id="${id}"] button`)].some((b) => b.textContent.trim() === "대화 보기"), agentPanel),
      { what: "the agent recognised in its tab" },
    );
    // Closed with the tab's own close button.
    const close = await h.placeOf(() => [...document.querySelectorAll(".dv-tab")].find((t) => t.textContent.trim() === "by click")?.querySelector(".dv-default-tab-action") ?? null);
    assert.ok(close, "the tab's close button");
    await h.clickAt(close);
    await waitFor(async () => (await terminalPanels()).length === 2, { what: "the tab closed" });
    // The notice offers it back.
    await waitFor(() => exec(() => document.body.textContent.includes("「by click」 탭을 닫았습니다.")), { what: "the closed-tab notice" });
    key("ctrl+shift+o");
    await waitFor(async () => (await terminalPanels()).length === 3, { what: "the tab reopened" });
    await waitFor(() => existsSync(path.join(fixture, `argv-${AGENT_ID}-2`)), { what: "the agent resumed in the reopened tab", timeout: 40000 });
    assert.equal(readFileSync(path.join(fixture, `cwd-${AGENT_ID}-2`), "utf8").trim(), folders.one);
  });

  test("every key of the README's table does its work when pressed through X", async () => {
    const readme = readFileSync(path.join(import.meta.dirname, "../README.md"), "utf8");
    const table = readme.slice(readme.indexOf("<!-- keys:begin -->"), readme.indexOf("<!-- keys:end -->"));
    const listed = [...table.matchAll(/^\| ([^|]+?) \| (?:menu bar|workspace|terminal panel) \|/gm)].map((m) => m[1]);
    // As xdotool names the keys.
    const xname = (k) =>
      k
        .split("+")
        .map((p, i, all) => (i < all.length - 1 ? p.toLowerCase() : { ",": "comma", "=": "equal", "-": "minus", "[": "bracketleft", "]": "bracketright" }[p] ?? p.toLowerCase()))
        .join("+")
        .replace(/\+f11$/, "+F11")
        .replace(/^f11$/, "F11");
    const dialog = (id) => () => exec((id) => document.querySelector(`[data-testid="${id}"]`) !== null, id);
    const noDialog = async () => {
      key("Escape");
      await waitFor(() => exec(() => document.querySelector('[role="dialog"]') === null), { what: "the dialog closed" });
    };
    const fontSize = () => exec(() => JSON.parse(localStorage.getItem("zeb_term_prefs") ?? "{}").fontSize ?? 14);
    const focused = focusedPanel;
    const terminals = () => terminalPanels();
    const field = () => exec(() => {
      const f = document.querySelector('[data-testid="tab-rename-input"]');
      return f ? { value: f.value, start: f.selectionStart, end: f.selectionEnd } : null;
    });
    const geometry = () => Object.fromEntries(x("getwindowgeometry", "--shell", wid).split("\n").map((l) => l.split("=")));
    const shown = () => {
      try {
        return x("search", "--onlyvisible", "--pid", app.child.pid, "--name", "^Zeb Korvane$") !== "";
      } catch {
        return false;
      }
    };
    const focusTerminal = focusTab;
    const openRename = async () => {
      await focusTerminal(1);
      key("ctrl+shift+r");
      const was = (
        await waitFor(field, { what: "the rename field" }).catch(async (e) => {
          throw new Error(`${e.message}: the keyboard is in ${await focused()}\n${await keyTrace(80)}`);
        })
      ).value;
      key("ctrl+a", "BackSpace");
      await waitFor(async () => (await field())?.value === "", { what: "the rename field cleared" });
      return was;
    };
    // Eight terminals for the keys that focus by number.
    while ((await terminals()).length < 8) {
      const n = (await terminals()).length;
      key("ctrl+shift+t");
      await waitFor(async () => (await terminals()).length === n + 1, { what: "another terminal" });
    }
    const ids = await terminals();
    const layoutText = () => exec(() => localStorage.getItem("zeb_korvane_workspace_layout_v4") ?? "");

    // [keys as the README writes them, what to do before, what shows it worked, what undoes it]
    const checks = {
      "Ctrl+Shift+,": { done: dialog("settings-dialog"), after: noDialog },
      // Pressed at the first restart above.
      "Ctrl+Shift+Q": null,
      // The editing keys in a text field, in the README's order.
      // The web view undoes the clearing and the typing in one step.
      "Ctrl+Z": {
        before: async () => {
          checks["Ctrl+Z"].was = await openRename();
          typeText("abc");
          await waitFor(async () => (await field())?.value === "abc", { what: "text typed into the field" });
        },
        done: async () => ["", checks["Ctrl+Z"].was].includes((await field())?.value),
      },
      "Ctrl+Shift+Z": { done: async () => (await field())?.value === "abc" },
      "Ctrl+Shift+X": { before: async () => key("ctrl+a"), done: async () => (await field())?.value === "" },
      "Ctrl+Shift+C": {
        before: async () => (key("ctrl+shift+v"), await waitFor(async () => (await field())?.value === "abc", { what: "the cut text pasted" }), key("ctrl+a")),
        after: async () => key("End"),
      },
      "Ctrl+Shift+V": { done: async () => (await field())?.value === "abcabc" },
      "Ctrl+A": {
        done: async () => {
          const f = await field();
          return f && f.start === 0 && f.end === 6;
        },
        after: async () => key("Escape"),
      },
      "Ctrl+Shift+T": { before: async () => (checks["Ctrl+Shift+T"].n = (await terminals()).length), done: async () => (await terminals()).length === checks["Ctrl+Shift+T"].n + 1 },
      "Ctrl+Shift+R": { before: () => focusTerminal(2), done: async () => (await field()) !== null, after: async () => key("Escape") },
      "Ctrl+Shift+S": { done: () => exec(() => [...document.querySelectorAll(".dv-tab")].some((t) => t.textContent.trim() === "세션")) },
      "Ctrl+Shift+K": { done: () => exec(() => document.querySelector(".zk-ws-header")?.textContent.includes("탭 선택 모드")), after: async () => key("ctrl+shift+k") },
      "Ctrl+Shift+=": { before: async () => (checks["Ctrl+Shift+="].size = await fontSize()), done: async () => (await fontSize()) === checks["Ctrl+Shift+="].size + 1 },
      "Ctrl+Shift+-": { before: async () => (checks["Ctrl+Shift+-"].size = await fontSize()), done: async () => (await fontSize()) === checks["Ctrl+Shift+-"].size - 1 },
      "Ctrl+Shift+0": { before: async () => key("ctrl+shift+equal"), done: async () => (await fontSize()) === 14 },
      F11: { done: () => geometry().WIDTH === "1280" && geometry().HEIGHT === "800", after: async () => (key("F11"), await waitFor(() => geometry().WIDTH !== "1280", { what: "fullscreen left" })) },
      // Back as a person brings it back: shown, and the page has the keyboard again before the next key.
      "Ctrl+Shift+M": {
        done: () => !shown(),
        after: async () => {
          x("windowactivate", "--sync", wid);
          await waitFor(shown, { what: "the window back" });
          await waitFor(() => exec(() => document.hasFocus()), { what: "the page focused again" });
        },
      },
      // Asks the page first, like Quit: pressed at the second restart above.
      "Ctrl+Shift+W": null,
      // Pressed in the closed-tab test above.
      "Ctrl+Shift+O": null,
      "Ctrl+Shift+J": {
        before: async () => (checks["Ctrl+Shift+J"].was = await exec(() => localStorage.getItem("zeb_workspace_conversation_v1"))),
        done: async () => (await exec(() => localStorage.getItem("zeb_workspace_conversation_v1"))) !== checks["Ctrl+Shift+J"].was,
        after: async () => key("ctrl+shift+j"),
      },
      "Ctrl+Shift+P": { done: dialog("tab-switcher"), after: async () => key("ctrl+shift+p") },
      "Ctrl+Shift+9": { done: async () => (await focused()) === (await terminals()).at(-1) },
      "Ctrl+Shift+]": { before: () => focusTerminal(2), done: async () => (await focused()) === ids[2] },
      "Ctrl+Shift+[": { done: async () => (await focused()) === ids[1] },
      "Ctrl+Alt+Shift+T": { before: () => focusTerminal(1), done: async () => (await layoutText()).includes('"view":"chat"'), after: async () => key("ctrl+alt+shift+t") },
      "Ctrl+Shift+F": {
        // A shell of its own (the agent's tab, reopened above, does not echo).
        before: () => focusTerminal(4),
        done: dialog("terminal-find-input"),
        // Escape closes the find bar and gives the keyboard back to the terminal.
        after: async () => {
          key("Escape");
          await waitFor(async () => !(await dialog("terminal-find-input")()) && (await focused()) === ids[3], { what: "the find bar closed" });
        },
      },
      "Ctrl+Shift+L": {
        before: async () => {
          typeText("echo TO-CLEAR\n");
          await waitFor(async () => (await screenOf(ids[3])).includes("TO-CLEAR"), { what: "text to clear" }).catch(async (e) => {
            throw new Error(`${e.message}: the keyboard is in ${await focused()}, the tab shows ${JSON.stringify((await screenOf(ids[3])).filter(Boolean).slice(-8))}\n${await keyTrace()}`);
          });
        },
        done: async () => !(await screenOf(ids[3])).includes("TO-CLEAR"),
      },
    };
    for (let n = 1; n <= 8; n += 1) checks[`Ctrl+Shift+${n}`] = { done: async () => (await focused()) === ids[n - 1] };
    assert.deepEqual([...listed].sort(), Object.keys(checks).sort(), "a check for every key of the README");
    for (const k of listed) {
      const c = checks[k];
      if (!c) continue;
      await c.before?.();
      key(xname(k));
      if (c.done)
        await waitFor(c.done, { what: `the work of ${k}` }).catch(async (e) => {
          const where = await exec(() => {
            const a = document.activeElement;
            return a ? `${a.tagName}.${a.className} ${a.getAttribute("data-testid") ?? ""} in ${a.closest("[data-panel-id]")?.getAttribute("data-panel-id")}` : "nothing";
          });
          const fields = await exec(() => [...document.querySelectorAll('[data-testid="tab-rename-input"]')].map((f) => `${f.value}|${f === document.activeElement}|${f.closest("[data-panel-id]")?.getAttribute("data-panel-id")}`));
          const xfocus = (() => {
            try {
              return `X focus ${x("getwindowfocus", "-f")}, active ${x("getactivewindow")}, app window ${wid}`;
            } catch (err) {
              return `X focus unknown (${err.message})`;
            }
          })();
          const pageFocus = await exec(() => document.hasFocus());
          throw new Error(`${e.message} (rename fields: ${JSON.stringify(fields)}, keyboard at ${where}, page focused ${pageFocus}, ${xfocus})\n${await keyTrace(40)}`);
        });
      await c.after?.();
    }
  });

  test("a right-click on a terminal shows no browser menu; a text field gets its editing menu", async () => {
    const popups = appWindows;
    const base = popups();
    await exec(() => {
      window.__menus = 0;
      document.addEventListener("contextmenu", () => (window.__menus += 1), true);
    });
    const term = await h.placeOf(() => document.querySelector(".dv-active-group .xterm-screen") ?? document.querySelector(".xterm-screen"));
    await h.clickAt(term, 1, 3);
    // The page saw the right-click; a menu would be shown right after it.
    await waitFor(() => exec(() => window.__menus === 1), { what: "the right-click in the page" });
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(popups(), base, "no menu over a terminal");
    assert.equal(app.child.exitCode, null);
    // A text field: the rename field.
    key("ctrl+shift+r");
    const field = await waitFor(() => h.placeOf(() => document.querySelector('[data-testid="tab-rename-input"]')), { what: "a text field" });
    await h.clickAt(field, 1, 3);
    await waitFor(() => popups() > base, { what: "the editing menu" });
    x("key", "Escape");
    await waitFor(() => popups() === base, { what: "the editing menu closed" });
    key("Escape");
  });
});
