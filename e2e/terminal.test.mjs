// The terminal panel in the real application: a shell in a PTY behind
// xterm.js, typed into through WebDriver, re-attached after a reload, and file
// paths in its output opening the file viewer.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { cleanup, Driver, fixtureShell, freePort, processesIn, startApp, tempHome, waitFor } from "./lib.mjs";

const ENTER = "\uE007";
const CONTROL = "\uE009";
const SHIFT = "\uE008";

// The text of a panel's xterm buffer, trailing blanks removed.
const bufferText = (id) => {
  const term = window.__zebTerms && window.__zebTerms[id];
  if (!term) return null;
  const b = term.buffer.active;
  const rows = [];
  for (let y = 0; y < b.length; y += 1) rows.push(b.getLine(y).translateToString(true));
  return rows.join("\n").replace(/\s+$/, "");
};

const panelReady = (id) => {
  const el = document.querySelector(`[data-testid="terminal-panel"][data-panel-id="${id}"]`);
  return el ? el.getAttribute("data-ready") === "1" : false;
};

// Where a piece of text sits on screen: the centre of its first cell, in viewport pixels.
const cellOf = (id, needle) => {
  const term = window.__zebTerms[id];
  const b = term.buffer.active;
  for (let y = b.length - 1; y >= 0; y -= 1) {
    const x = b.getLine(y).translateToString(true).indexOf(needle);
    if (x < 0) continue;
    const screen = term.element.querySelector(".xterm-screen").getBoundingClientRect();
    const w = screen.width / term.cols;
    const h = screen.height / term.rows;
    const row = y - b.viewportY;
    if (row < 0 || row >= term.rows) return null;
    return { x: Math.round(screen.left + (x + 1.5) * w), y: Math.round(screen.top + (row + 0.5) * h) };
  }
  return null;
};

function countOf(text, needle) {
  return text.split(needle).length - 1;
}

describe("terminal panel", () => {
  let home, app, driver, project;

  async function openPanel(id) {
    await driver.navigate(`zk://localhost/terminal-test?id=${id}`);
    await waitFor(() => driver.exec(panelReady, id), { timeout: 30000, what: `panel ${id} ready` });
  }

  async function typeInto(text) {
    const el = await driver.req("POST", `/session/${driver.session}/element`, { using: "css selector", value: ".xterm-helper-textarea" });
    const ref = Object.values(el)[0];
    await driver.req("POST", `/session/${driver.session}/element/${ref}/value`, { text });
  }

  async function waitForBuffer(id, check, what) {
    return waitFor(async () => {
      const text = await driver.exec(bufferText, id);
      return text !== null && check(text) ? text : null;
    }, { timeout: 30000, what });
  }

  async function clickAt(point) {
    const pointer = (actions) => ({ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions });
    await driver.req("POST", `/session/${driver.session}/actions`, {
      actions: [
        pointer([
          { type: "pointerMove", duration: 0, origin: "viewport", x: point.x - 3, y: point.y },
          { type: "pause", duration: 100 },
          { type: "pointerMove", duration: 50, origin: "viewport", x: point.x, y: point.y },
          { type: "pause", duration: 300 },
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
        ]),
      ],
    });
    await driver.req("DELETE", `/session/${driver.session}/actions`);
  }

  before(async () => {
    home = tempHome();
    project = path.join(home, "proj");
    mkdirSync(path.join(project, "src"), { recursive: true });
    writeFileSync(path.join(project, "src/app.ts"), Array.from({ length: 40 }, (_, i) => `const line${i + 1} = ${i + 1};`).join("\n"));
    writeFileSync(path.join(project, "README.md"), "# Notes\n\n[bad](javascript:alert(1)) and [good](https://example.com/)\n");
    // A login shell whose tabs report their folder with OSC 7 at every prompt;
    // other uses (the login PATH probe runs it with -lic) get plain bash.
    const shell = fixtureShell(home, [`export PROMPT_COMMAND='printf "\\033]7;file://%s%s\\007" "$HOSTNAME" "$PWD"'`]);
    // A tab the previous run saved at exit: its scrollback comes back once, on its first open.
    const saved = path.join(home, ".local/share/com.zeb-works.korvane/terminal-sessions");
    mkdirSync(saved, { recursive: true, mode: 0o700 });
    writeFileSync(path.join(saved, "term_r.bin"), "old-run-line\r\n\x1b[1mbold and never reset", { mode: 0o600 });
    writeFileSync(path.join(saved, "term_r.json"), JSON.stringify({ agent: null }), { mode: 0o600 });
    const inspector = await freePort();
    app = await startApp({ home, inspector, env: { SHELL: shell } });
    driver = await Driver.attach(inspector);
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    await app?.exited;
    // The tabs' shells run in sessions of their own and end on the hang-up
    // that follows the app; wait until nothing runs in the home any more.
    await waitFor(() => processesIn(home).length === 0, { what: "the tabs' shells to end" }).catch(() => {
      console.error("still running in the home:", processesIn(home));
    });
    cleanup(home);
  });

  test("a panel opens a shell; typed text reaches it and its output shows", async () => {
    await openPanel("a");
    await typeInto(`echo hi${ENTER}`);
    await waitForBuffer("a", (t) => /^hi$/m.test(t), "hi in the buffer");
  });

  test("plain Ctrl+Z suspends and Ctrl+C interrupts a foreground job", async () => {
    await openPanel("a");
    await typeInto(`sleep 101${ENTER}`);
    await waitFor(() => execFileSync("ps", ["-axww", "-o", "command="]).toString().includes("sleep 101"), { what: "sleep 101 running" });
    await typeInto(`${CONTROL}z${CONTROL}`);
    await waitForBuffer("a", (t) => /Stopped\s+sleep 101/.test(t), "the job stopped");
    await typeInto(`kill -9 %1${ENTER}sleep 102${ENTER}`);
    await waitFor(() => execFileSync("ps", ["-axww", "-o", "command="]).toString().includes("sleep 102"), { what: "sleep 102 running" });
    await typeInto(`${CONTROL}c${CONTROL}`);
    await typeInto(`echo "status=$?"${ENTER}`);
    await waitForBuffer("a", (t) => /^status=130$/m.test(t), "the interrupted status");
  });

  test("Ctrl+Shift+= and Ctrl+Shift+0 change the terminal's own font size; the shell gets nothing", async () => {
    await openPanel("f");
    const size = () => driver.exec((id) => window.__zebTerms[id].options.fontSize, "f");
    assert.equal(await size(), 14);
    await typeInto(`${CONTROL}${SHIFT}=${SHIFT}${CONTROL}`);
    await waitFor(async () => (await size()) === 15, { what: "font size 15" });
    await typeInto(`${CONTROL}${SHIFT}0${SHIFT}${CONTROL}`);
    await waitFor(async () => (await size()) === 14, { what: "font size 14 again" });
    await typeInto(`echo done-$((2+3))${ENTER}`);
    const text = await waitForBuffer("f", (t) => /^done-5$/m.test(t), "the shell answering");
    assert.doesNotMatch(text, /[=+0]echo done/, text);
  });

  test("a page reload re-attaches to the running shell and shows its history once", async () => {
    await openPanel("b");
    await typeInto(`echo MARK-$((6*7))${ENTER}`);
    await waitForBuffer("b", (t) => countOf(t, "MARK-42") === 1, "the marker");
    await driver.req("POST", `/session/${driver.session}/refresh`, {});
    await waitFor(() => driver.exec(panelReady, "b"), { timeout: 30000, what: "panel b ready again" });
    const text = await waitForBuffer("b", (t) => t.includes("MARK-42"), "the history after reload");
    assert.equal(countOf(text, "MARK-42"), 1, text);
    // Still the same shell: its variables survived.
    await typeInto(`X=kept; echo "x=$X-$$"${ENTER}`);
    await waitForBuffer("b", (t) => /^x=kept-\d+$/m.test(t), "the shell answering after re-attach");
  });

  test("a saved tab shows the previous run's output above a restored divider, once", async () => {
    await openPanel("r");
    const divider = "── 이전 실행의 기록 (복원됨) ──";
    const text = await waitForBuffer("r", (t) => t.includes(divider), "the restored divider");
    const lines = text.split("\n");
    const at = lines.findIndex((l) => l.includes(divider));
    assert.ok(lines.slice(0, at).some((l) => l.includes("old-run-line")), text);
    // The divider is dim and the attributes the old run left on are reset before it.
    const dim = await driver.exec((id, needle) => {
      const b = window.__zebTerms[id].buffer.active;
      for (let y = 0; y < b.length; y += 1) {
        const x = b.getLine(y).translateToString(true).indexOf(needle);
        if (x >= 0) {
          const cell = b.getLine(y).getCell(x + 3);
          return { dim: cell.isDim() !== 0, bold: cell.isBold() !== 0 };
        }
      }
      return null;
    }, "r", divider);
    assert.deepEqual(dim, { dim: true, bold: false });
    // A reload re-attaches: the live tab's own output, no second restore.
    await driver.req("POST", `/session/${driver.session}/refresh`, {});
    await waitFor(() => driver.exec(panelReady, "r"), { timeout: 30000, what: "panel r ready again" });
    await typeInto(`echo after-$((1+1))${ENTER}`);
    const again = await waitForBuffer("r", (t) => /^after-2$/m.test(t), "the shell after reload");
    // The old output lived only in this view; a re-attached tab shows the live scrollback alone.
    assert.equal(countOf(again, divider), 0, again);
  });

  test("a file path in the output opens the viewer at its line", async () => {
    await openPanel("c");
    await typeInto(`cd ${project} && clear && echo src/app.ts:12:5${ENTER}`);
    await waitForBuffer("c", (t) => /^src\/app\.ts:12:5$/m.test(t), "the path printed");
    // The shell reported its folder before the prompt came back.
    await waitFor(async () => (await driver.exec(() => localStorage.getItem("zeb_term_cwd:c"))) === project, { what: "the remembered folder" });
    const point = await driver.exec(cellOf, "c", "src/app.ts:12:5");
    assert.ok(point, "the path is on screen");
    await clickAt(point);
    await waitFor(async () => (await driver.exec(() => document.querySelector('[data-testid="source-view"]')?.getAttribute("data-target-line"))) === "12", {
      what: "the viewer at line 12",
    });
    const shown = await driver.exec(() => document.querySelector('[data-testid="file-viewer"]').getAttribute("data-path"));
    assert.equal(shown, path.join(project, "src/app.ts"));
    await driver.exec(() => document.querySelector('[data-testid="file-viewer-close"]').click());
  });

  test("a javascript: link in rendered Markdown does nothing", async () => {
    await openPanel("d");
    await typeInto(`cd ${project} && clear && echo ./README.md${ENTER}`);
    await waitForBuffer("d", (t) => /^\.\/README\.md$/m.test(t), "the path printed");
    const point = await driver.exec(cellOf, "d", "./README.md");
    await clickAt(point);
    await waitFor(() => driver.exec(() => !!document.querySelector('[data-testid="viewer-markdown"] a')), { what: "the rendered Markdown" });
    const before = await driver.url();
    const link = await driver.exec(() => {
      const a = [...document.querySelectorAll('[data-testid="viewer-markdown"] a')].find((x) => x.textContent === "bad");
      window.__alerts = 0;
      window.alert = () => (window.__alerts += 1);
      a.click();
      return { href: a.getAttribute("href") };
    });
    assert.equal(link.href, null);
    assert.equal(await driver.url(), before);
    assert.equal(await driver.exec(() => window.__alerts), 0);
    assert.equal(await driver.exec(() => document.querySelector('[data-testid="viewer-error"]')), null);
  });
});
