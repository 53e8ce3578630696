// What the walks that use the app as a person would share: an X screen of
// their own with a window manager, a sign-in token the hosted service would
// give, the app started signed in, real pointer and keys on its window, and
// the text of a terminal panel as its view holds it.
import { execFileSync, spawn } from "node:child_process";
import { Driver, freePort, startApp, waitFor } from "./lib.mjs";

/** Xvfb on a display it picks itself (no race with another suite starting one), with openbox; `stop()` ends both. */
export async function startScreen(home, size = "1280x800") {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${size}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  let said = "";
  xvfb.stdio[3].on("data", (chunk) => (said += chunk));
  await waitFor(() => /\n/.test(said) || xvfb.exitCode !== null, { what: "the X screen" });
  if (!/\n/.test(said)) throw new Error(`Xvfb ended (${xvfb.exitCode}) before it named its display`);
  const display = `:${said.trim()}`;
  noKeyRepeat(display);
  const wm = spawn("openbox", [], { env: { ...process.env, DISPLAY: display, HOME: home }, stdio: "ignore" });
  return {
    display,
    stop() {
      wm.kill("SIGKILL");
      xvfb.kill("SIGKILL");
    },
  };
}

/**
 * Turns the X server's key repeat off. A key that xdotool presses is
 * released by a second request; on a busy machine xdotool can be held up
 * between the two for longer than the repeat delay, and the server then
 * types the key again and again, as if it were held down.
 */
export function noKeyRepeat(display) {
  try {
    execFileSync("xset", ["-display", display, "r", "off"], { stdio: "ignore" });
  } catch {
    // A server that has no keyboard settings to change types nothing twice either.
  }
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

/** The ids of the terminal panels on the page, in order. */
export function terminalPanelIds() {
  return [...document.querySelectorAll('[data-testid="terminal-slot"]')].map((s) => s.getAttribute("data-panel-id"));
}

/** The id of the terminal panel that holds the keyboard, or null. */
export function focusedPanelId() {
  return document.activeElement?.closest('[data-testid="terminal-slot"]')?.getAttribute("data-panel-id") ?? null;
}

/**
 * Opens a terminal from the header's button with `me` (hands), types
 * `command` into it and waits for `shows` among its rows; the new panel's id.
 * Keys reach the page after xdotool returns, so the caller's next terminal is
 * opened only once this one shows what the command printed, or the keys
 * would go there.
 */
export async function openTerminalAndRun(driver, me, command, shows) {
  const before = await driver.exec(terminalPanelIds);
  // The header may still be settling after the sign-in: a press that
  // missed is given again.
  const id = await waitFor(
    async () => {
      await me.click('[data-testid="new-terminal"]');
      return waitFor(async () => (await driver.exec(terminalPanelIds)).find((p) => !before.includes(p)) ?? null, { what: "the new terminal", timeout: 10000 }).catch(() => null);
    },
    { what: "a new terminal from the header", timeout: 60000 },
  );
  await waitFor(async () => (await driver.exec(focusedPanelId)) === id, { what: "the new terminal taking the keyboard", timeout: 30000 });
  me.type(`${command}\n`);
  let rows = [];
  try {
    await waitFor(
      async () => {
        rows = (await driver.exec(terminalRowsInPage, id)) ?? [];
        return rows.includes(shows);
      },
      { what: `"${shows}" in the new terminal`, timeout: 30000 },
    );
  } catch (e) {
    const shown = rows.filter((r) => r.trim() !== "").slice(-8);
    throw new Error(`${e.message}; it shows ${JSON.stringify(shown)}`);
  }
  return id;
}

/**
 * A person's hands on the app's window `wid`: keys typed with xdotool, and
 * clicks at a control's centre. Where the page lies on the screen is found by
 * moving the pointer there and reading where the page saw it.
 */
export function hands(display, driver, wid) {
  const x = (...args) => execFileSync("xdotool", args.map(String), { env: { ...process.env, DISPLAY: display } }).toString().trim();
  const exec = (fn, ...args) => driver.exec(fn, ...args);
  // Activated only when it is not the active window: asking again moves the
  // keyboard focus out and back, and a key pressed meanwhile is lost.
  const activate = () => {
    let active = "";
    try {
      active = x("getactivewindow");
    } catch {}
    if (active !== wid) x("windowactivate", "--sync", wid);
  };
  /** Where the page's top-left corner lies on the screen, found anew. */
  async function origin() {
    await exec(() => {
      window.__seen = null;
      if (!window.__seenListener) {
        window.__seenListener = true;
        window.addEventListener("mousemove", (e) => (window.__seen = { x: e.clientX, y: e.clientY }));
      }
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
    return { x: sx - seen.x, y: sy - seen.y };
  }
  /**
   * Where the element that `pick` (run in the page with `args`) returns
   * lies: its centre in page coordinates and whether it is what lies on top
   * there (`onTop`); null when `pick` finds none. Read once, without waiting.
   */
  const placeOf = (pick, ...args) =>
    exec(
      (pickSrc, args) => {
        const el = new Function(`return (${pickSrc})`)()(...args);
        if (!el) return null;
        const r = el.getBoundingClientRect();
        const cx = Math.round(r.left + r.width / 2);
        const cy = Math.round(r.top + r.height / 2);
        const inside = cx >= 0 && cy >= 0 && cx < window.innerWidth && cy < window.innerHeight && r.width > 0;
        const top = inside ? document.elementFromPoint(cx, cy) : null;
        return { x: cx, y: cy, onTop: top === el || (top !== null && el.contains(top)) };
      },
      pick.toString(),
      args,
    );
  // Runs in the page: the first enabled `sel` whose text or label is `text` (any, when null), scrolled into view.
  const enabledMatch = (sel, text) => {
    const el = [...document.querySelectorAll(sel)].find((e) => text === null || e.textContent.trim() === text || e.getAttribute("aria-label") === text);
    if (!el || el.disabled) return null;
    el.scrollIntoView({ block: "nearest" });
    return el;
  };
  /** The centre of the first enabled `selector` (whose text or label is `text`, when given) with nothing over it, in page coordinates. */
  const centreOf = (selector, text = null, timeout = 30000) =>
    waitFor(
      async () => {
        const p = await placeOf(enabledMatch, selector, text);
        return p?.onTop ? { x: p.x, y: p.y } : null;
      },
      { what: `${selector}${text === null ? "" : ` "${text}"`} shown and free`, timeout },
    );
  /** The pointer moved onto the page point `p`. */
  async function pointAt(p) {
    activate();
    const o = await origin();
    x("mousemove", "--sync", o.x + p.x, o.y + p.y);
  }
  async function clickAt(p, count = 1, button = 1) {
    await pointAt(p);
    x("click", "--repeat", count, "--delay", 80, button);
  }
  return {
    x,
    activate,
    origin,
    placeOf,
    centreOf,
    pointAt,
    clickAt,
    click: async (selector, text = null, timeout = 30000) => clickAt(await centreOf(selector, text, timeout)),
    key(...keys) {
      activate();
      for (const k of keys) x("key", "--clearmodifiers", k);
    },
    type(text) {
      activate();
      x("type", "--delay", 25, text);
    },
    /** The window as it is shown, as a PNG at `file`. */
    shot(file) {
      execFileSync("import", ["-window", wid, file], { env: { ...process.env, DISPLAY: display } });
      return file;
    },
  };
}

/** A WebDriver on the app's inspector port and its main window on `display`, once its page is complete: {driver, wid}. */
export async function attach(app, inspector, display) {
  const driver = await Driver.attach(inspector);
  try {
    return { driver, wid: await mainWindow(app, driver, display) };
  } catch (e) {
    await driver.close().catch(() => {});
    throw e;
  }
}

async function mainWindow(app, driver, display) {
  const wid = await waitFor(
    () => {
      try {
        return execFileSync("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(app.child.pid), "--name", "^Zeb Korvane$"], { env: { ...process.env, DISPLAY: display } })
          .toString()
          .trim()
          .split("\n")[0];
      } catch {
        return null;
      }
    },
    { what: "the main window", timeout: 60000 },
  );
  await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the page" });
  return wid;
}

/**
 * The app (`app`: the executable, the test build when not given) on
 * `display`, its first page loaded, with a WebDriver attached: answers
 * {app, driver, wid, inspector}. Nothing is seeded in its storage.
 */
export async function startAttached({ home, display, env = {}, app: executable }) {
  const inspector = await freePort();
  const app = await startApp({ home, inspector, app: executable, env: { DISPLAY: display, ...env } });
  try {
    await waitFor(() => /first page loaded/.test(app.output()), { what: "the first page", timeout: 60000 });
    return { app, inspector, ...(await attach(app, inspector, display)) };
  } catch (e) {
    // The caller never gets the app to end: left running, it would hold the
    // test file open until the runner's own time-out.
    app.kill();
    await app.exited;
    e.message += `\napp log (last lines):\n${app.output().split("\n").slice(-40).join("\n")}`;
    throw e;
  }
}

/** Signs the page in as the hosted service leaves it and waits for the workspace. */
export async function signIn(driver) {
  await driver.exec((token) => {
    localStorage.setItem("zeb_korvane_token", token);
    localStorage.setItem("zeb.cliAuth.lastReady.v1", JSON.stringify({ at: Date.now(), status: { ready: true, claude: { installed: true, authenticated: true } } }));
    location.reload();
  }, testToken());
  await waitFor(() => driver.exec(() => document.querySelector('[data-testid="dock"]') !== null).catch(() => false), { what: "the workspace", timeout: 60000 });
}

/**
 * The app on `display` with a WebDriver attached, signed in as the hosted
 * service leaves it, showing the workspace; answers {app, driver, wid, inspector}.
 */
export async function startSignedIn(options) {
  const started = await startAttached(options);
  await signIn(started.driver);
  return started;
}

/** Ends what a walk started: its WebDriver session, the app and its screen. */
export async function closeWalk({ driver, app, screen }) {
  await driver?.close();
  app?.kill();
  await app?.exited;
  screen?.stop();
}
