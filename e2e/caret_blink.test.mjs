// The text caret after the desktop's blink timeout (GTK's settings.ini in
// the fresh home, made short here). A caret nobody can see (xterm's hidden
// input field, which holds the keyboard whenever a terminal does) stops
// blinking, which costs a repaint twice a second for nothing, and blinks
// again after the next key; a caret a person sees keeps blinking, read from
// the X screen in the terminal's find field.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { APP, cleanup, fixtureShell, tempHome, waitFor } from "./lib.mjs";
import { closeWalk, hands, openTerminalAndRun, startScreen, startSignedIn } from "./person.mjs";

// The product build when one is given (ZK_PRODUCT_APP), else the test build.
const EXE = process.env.ZK_PRODUCT_APP || APP;
const BLINK_TIMEOUT_S = 4;

describe("the caret of a text field", () => {
  let home, screen, app, driver, h, field;

  before(async () => {
    home = tempHome();
    mkdirSync(path.join(home, ".config/gtk-3.0"), { recursive: true });
    writeFileSync(path.join(home, ".config/gtk-3.0/settings.ini"), `[Settings]\ngtk-cursor-blink-timeout=${BLINK_TIMEOUT_S}\n`);
    screen = await startScreen(home);
    let wid;
    ({ app, driver, wid } = await startSignedIn({ home, display: screen.display, app: EXE, env: { SHELL: fixtureShell(home) } }));
    h = hands(screen.display, driver, wid);
    await openTerminalAndRun(driver, h, "echo caret-ready", "caret-ready");
  });

  after(async () => {
    await closeWalk({ driver, app, screen });
    if (home) cleanup(home);
  });

  // The field's pixels as the X screen shows them.
  const frame = () =>
    execFileSync("import", ["-window", "root", "-crop", `${field.w}x${field.h}+${field.x}+${field.y}`, "gray:-"], {
      env: { ...process.env, DISPLAY: screen.display },
    }).toString("latin1");
  // Pixels that are not the field's background (its most common shade).
  const ink = (f) => {
    const counts = new Map();
    for (const c of f) counts.set(c, (counts.get(c) ?? 0) + 1);
    const background = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0];
    return f.length - counts.get(background);
  };

  // Waits until the field alternates (an image, another, the first again);
  // gives the two images, the one with the caret first.
  const blinking = () => {
    const seen = [];
    return waitFor(
      () => {
        const f = frame();
        if (seen.at(-1) !== f) seen.push(f);
        const back = seen.length >= 3 && seen.slice(0, -2).includes(seen.at(-1));
        return back ? [seen.at(-1), seen.at(-2)].sort((x, y) => ink(y) - ink(x)) : null;
      },
      { what: "the caret blinking", timeout: 30000, interval: 100 },
    );
  };

  // The app's log lines about the hold, in order.
  const holds = () => app.output().split("\n").filter((l) => /caret blink (held|resumed)/.test(l)).map((l) => (/held/.test(l) ? "held" : "resumed"));

  test("a terminal's hidden caret holds after the timeout and blinks again after a key", async () => {
    await waitFor(() => holds().at(-1) === "held", { what: "the hold", timeout: 60000 });
    const before = holds().length;
    h.key("shift");
    await waitFor(() => holds().length > before && holds()[before] === "resumed", { what: "the blink resumed by a key", timeout: 30000 });
    await waitFor(() => holds().length > before + 1 && holds().at(-1) === "held", { what: "the hold after the next timeout", timeout: 60000 });
  });

  test("a caret a person sees keeps blinking after the timeout", async () => {
    h.key("ctrl+shift+f");
    await waitFor(() => driver.exec(() => document.activeElement?.getAttribute("data-testid") === "terminal-find-input"), {
      what: "the find field holding the keyboard",
      timeout: 30000,
    });
    const r = await driver.exec(() => {
      const b = document.querySelector('[data-testid="terminal-find-input"]').getBoundingClientRect();
      return { x: Math.round(b.left), y: Math.round(b.top), w: Math.round(b.width), h: Math.round(b.height) };
    });
    const o = await h.origin();
    field = { x: o.x + r.x + 3, y: o.y + r.y + 3, w: Math.min(r.w - 6, 120), h: r.h - 6 };
    assert.ok(field.w > 10 && field.h > 6, `a usable field: ${JSON.stringify(r)}`);
    h.type("a");
    const seen = holds().length;
    // Well past the timeout (whole seconds, checked once a second) and the
    // page's answer about its focused field.
    await new Promise((r) => setTimeout(r, (BLINK_TIMEOUT_S + 4) * 1000));
    const [shown, hidden] = await blinking();
    assert.ok(ink(shown) > ink(hidden));
    assert.deepEqual(holds().slice(seen), [], "no hold while a visible caret has the keyboard");
  });
});
