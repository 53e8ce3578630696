// What the walks that use the app as a person would share: an X screen of
// their own with a window manager, a sign-in token the hosted service would
// give, and the text of a terminal panel as its view holds it.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { waitFor } from "./lib.mjs";

/** Xvfb on the first free display from `first`, with openbox; `stop()` ends both. */
export async function startScreen(home, first = 170) {
  let n = first;
  while (existsSync(`/tmp/.X${n}-lock`) || existsSync(`/tmp/.X11-unix/X${n}`)) n += 1;
  const display = `:${n}`;
  const xvfb = spawn("Xvfb", [display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"], { stdio: "ignore" });
  await waitFor(() => existsSync(`/tmp/.X11-unix/X${n}`), { what: "the X screen" });
  const wm = spawn("openbox", [], { env: { ...process.env, DISPLAY: display, HOME: home }, stdio: "ignore" });
  return {
    display,
    stop() {
      wm.kill("SIGKILL");
      xvfb.kill("SIGKILL");
    },
  };
}

/** An unsigned token valid for an hour, as the hosted service's sign-in leaves it. */
export function testToken() {
  const b64 = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
  return `${b64({ alg: "none" })}.${b64({ sub: "e2e", exp: Math.floor(Date.now() / 1000) + 3600 })}.sig`;
}

/**
 * Runs in the page: the lines of a terminal panel's view (scrollback and
 * screen, a wrapped line joined), or null. The view draws on its own and
 * is found through the panel's component state: a ref to it, or the panel's
 * state object holding it.
 */
export function terminalRowsInPage(id) {
  const host = document.querySelector(`[data-testid="terminal-slot"][data-panel-id="${id}"] [data-testid="terminal-host"]`);
  if (!host) return null;
  const key = Object.keys(host).find((k) => k.startsWith("__reactFiber$"));
  for (let f = key ? host[key] : null; f; f = f.return) {
    for (let h = f.memoizedState; h && typeof h === "object" && "next" in h; h = h.next) {
      const state = h.memoizedState;
      const term = [state?.current, state?.term, state?.current?.term].find((t) => t?.buffer?.active && typeof t.rows === "number");
      if (term) {
        const b = term.buffer.active;
        const rows = [];
        for (let y = 0; y < b.length; y += 1) {
          const line = b.getLine(y);
          const text = line?.translateToString(true) ?? "";
          if (line?.isWrapped && rows.length > 0) rows[rows.length - 1] += text;
          else rows.push(text);
        }
        return rows;
      }
    }
  }
  return null;
}
