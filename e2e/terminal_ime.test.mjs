// Korean input-method composition in the real terminal panel: the page gets
// the composition events an input method produces (there is no input method
// under Xvfb, so they are dispatched on xterm's text area as the engine would)
// and the shell behind the PTY receives each syllable once, with an Enter
// pressed during the last composition arriving after that syllable.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readlinkSync } from "node:fs";
import { Driver, cleanup, freePort, startApp, tempHome, waitFor } from "./lib.mjs";

const bufferText = (id) => {
  const term = window.__zebTerms && window.__zebTerms[id];
  if (!term) return null;
  const b = term.buffer.active;
  const rows = [];
  for (let y = 0; y < b.length; y += 1) rows.push(b.getLine(y).translateToString(true));
  return rows.join("\n").replace(/\s+$/, "");
};

// Whether a process still works in `dir` (the tab's shell ends after the app).
function busyIn(dir) {
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const cwd = readlinkSync(`/proc/${pid}/cwd`);
      if (cwd === dir || cwd.startsWith(`${dir}/`)) return true;
    } catch {
      // Gone meanwhile.
    }
  }
  return false;
}

const panelReady = (id) => {
  const el = document.querySelector(`[data-testid="terminal-panel"][data-panel-id="${id}"]`);
  return el ? el.getAttribute("data-ready") === "1" : false;
};

// Composes each syllable with the events the engine sends; the last
// composition is still open when Enter comes.
function composeLine(syllables) {
  const ta = document.querySelector(".xterm-helper-textarea");
  ta.focus();
  const key = (init) => {
    const ev = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    Object.defineProperty(ev, "keyCode", { value: init.keyCode });
    ta.dispatchEvent(ev);
  };
  const comp = (type, data) => ta.dispatchEvent(new CompositionEvent(type, { bubbles: true, data }));
  syllables.forEach((steps, i) => {
    key({ key: "Process", keyCode: 229 });
    comp("compositionstart", "");
    for (const step of steps) {
      ta.value = step;
      comp("compositionupdate", step);
      ta.dispatchEvent(new InputEvent("input", { bubbles: true, data: step, inputType: "insertCompositionText", isComposing: true }));
    }
    if (i < syllables.length - 1) comp("compositionend", steps[steps.length - 1]);
  });
  key({ key: "Enter", code: "Enter", keyCode: 13, isComposing: true });
  const last = syllables[syllables.length - 1];
  comp("compositionend", last[last.length - 1]);
}

// The application's locale as a person's machine gives it: a UTF-8 one, and
// none at all (a minimal install or a service sets no LANG), where the tab
// must still be a UTF-8 one.
const LOCALES = [
  { name: "LANG=C.UTF-8", env: { LANG: "C.UTF-8", LC_ALL: undefined, LC_CTYPE: undefined } },
  { name: "no LANG", env: { LANG: undefined, LC_ALL: undefined, LC_CTYPE: undefined } },
];

for (const locale of LOCALES) {
  describe(`terminal input method (${locale.name})`, () => {
    let home, app, driver;

    before(async () => {
      home = tempHome();
      const inspector = await freePort();
      app = await startApp({ home, inspector, env: locale.env });
      driver = await Driver.attach(inspector);
      await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
    });

    after(async () => {
      await driver?.close();
      app?.kill();
      await app?.exited;
      await waitFor(() => !busyIn(home), { what: "the tab's shell to end" }).catch(() => {});
      cleanup(home);
    });

    test("composed Hangul reaches the shell once, before the Enter pressed during the composition", async () => {
      const id = "ime";
      await driver.navigate(`zk://localhost/terminal-test?id=${id}`);
      await waitFor(() => driver.exec(panelReady, id), { timeout: 30000, what: "the panel ready" });
      const el = await driver.req("POST", `/session/${driver.session}/element`, { using: "css selector", value: ".xterm-helper-textarea" });
      await driver.req("POST", `/session/${driver.session}/element/${Object.values(el)[0]}/value`, { text: "echo =" });
      await waitFor(async () => (await driver.exec(bufferText, id))?.includes("echo ="), { what: "the typed text" });
      await driver.exec(composeLine, [["ㅎ", "하", "한"], ["ㄱ", "그", "글"]]);
      // The shell echoes the line, then prints the word on a line of its own;
      // both must be whole before the screen is judged.
      const whole = (text) => /echo =한글\n=한글$/m.test(text ?? "");
      await waitFor(async () => whole(await driver.exec(bufferText, id)), { timeout: 30000, what: "the echoed word" }).catch(
        async (e) => {
          throw new Error(`${e.message}; the screen: ${JSON.stringify(await driver.exec(bufferText, id))}`);
        },
      );
      const text = await driver.exec(bufferText, id);
      assert.equal(text.split("한글").length - 1, 2, text);
    });
  });
}
