// The main window's life cycle on the real application under Xvfb: its frame
// is saved once it is still and comes back at the next start, clamped to the
// screen; the menu's keys raise their events only with keys the page left
// alone; quitting asks the page first and goes ahead by itself when the page
// does not answer.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { Driver, cleanup, freePort, startApp, tempHome, waitFor } from "./lib.mjs";

const QUIT_LINE = "[quit] 웹이 2s 안에 응답하지 않아 그대로 종료한다";
const MENU_EVENTS = [
  "menu-new-terminal",
  "menu-rename-tab",
  "menu-compact-all",
  "menu-open-sessions",
  "menu-settings",
  "menu-check-update",
  "menu-font-bigger",
  "menu-font-smaller",
  "menu-font-reset",
  "menu-help",
];

const xdotool = (...args) => execFileSync("xdotool", args.map(String)).toString().trim();

const stateFile = (home) => path.join(home, ".local/share/com.zeb-works.korvane/window-state.json");

// The application's top-level window (GTK also maps no other window of the
// process, but keeps an invisible leader window of it).
async function mainWindow(app) {
  return waitFor(
    () => {
      try {
        return xdotool("search", "--all", "--onlyvisible", "--pid", app.child.pid, "--name", "^Zeb Korvane$").split("\n")[0];
      } catch {
        return null;
      }
    },
    { what: "the main window" },
  );
}

function frameOf(wid) {
  const out = xdotool("getwindowgeometry", "--shell", wid);
  const v = Object.fromEntries(out.split("\n").map((l) => l.split("=")));
  return { x: Number(v.X), y: Number(v.Y), w: Number(v.WIDTH), h: Number(v.HEIGHT) };
}

// The log so far ("" until its file exists: the stream opens it a moment after the start).
function logOf(app) {
  try {
    return app.output();
  } catch {
    return "";
  }
}

async function startShown(home, opts = {}) {
  const app = await startApp({ home, ...opts });
  await waitFor(() => /first page loaded/.test(logOf(app)), { what: "the first page" });
  return { app, wid: await mainWindow(app) };
}

// Started with WebDriver attached to its page once the page has loaded.
async function startDriven(home) {
  const port = await freePort();
  const { app, wid } = await startShown(home, { inspector: port });
  const driver = await Driver.attach(port);
  await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the page" });
  return { app, wid, driver };
}

async function stop(app) {
  process.kill(app.child.pid, "SIGTERM");
  const { code } = await app.exited;
  assert.equal(code, 0);
}

// One request line on the control socket (one it refuses by itself, without
// the page); the reply, or null without one.
function askControl(socket) {
  return new Promise((resolve) => {
    let text = "";
    const c = net.connect(socket);
    c.setEncoding("utf8");
    c.on("connect", () => c.write('{"id":"1","method":"LIST_TABS"}\n'));
    c.on("data", (d) => (text += d));
    c.on("end", () => resolve(text || null));
    c.on("error", () => resolve(null));
  });
}

function pressKeys(wid, ...keys) {
  xdotool("windowfocus", "--sync", wid);
  for (const k of keys) xdotool("key", k);
}

// Subscribes through the bridge as the front end does; keeps what arrives.
// With `ack`, a "quit-request" is answered with quit_ack at once.
const subscribe = (events, ack, done) => {
  const i = window.__ZEB_INTERNALS__;
  window.__got = window.__got || {};
  window.__acks = window.__acks || [];
  Promise.all(
    events.map((event) => {
      const got = (window.__got[event] = []);
      const cb = i.transformCallback((m) => {
        got.push(m);
        if (ack && event === "quit-request")
          i.invoke("quit_ack").then(
            (v) => window.__acks.push({ ok: v === undefined ? null : v }),
            (e) => window.__acks.push({ err: String(e) }),
          );
      });
      return i.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: cb });
    }),
  ).then(
    (ids) => done({ ids }),
    (e) => done({ err: String(e) }),
  );
};
const counts = () => Object.fromEntries(Object.entries(window.__got || {}).map(([k, v]) => [k, v.length]));

describe("main window geometry", () => {
  let home, fresh;

  before(async () => {
    // The expected frames below are worked out for the screen e2e/run.sh starts.
    assert.equal(xdotool("getdisplaygeometry"), "1280 800");
    home = tempHome();
    // Where the window opens with no saved frame at all.
    const first = tempHome();
    try {
      const { app, wid } = await startShown(first);
      fresh = frameOf(wid);
      await stop(app);
    } finally {
      cleanup(first);
    }
  });

  after(() => cleanup(home));

  test("moving and resizing writes the frame once the window is still, and a restart puts it back", async () => {
    const { app, wid } = await startShown(home);
    try {
      xdotool("windowmove", wid, 100, 80);
      xdotool("windowsize", wid, 1000, 700);
      const text = await waitFor(
        () => {
          const t = existsSync(stateFile(home)) && readFileSync(stateFile(home), "utf8");
          return t && JSON.parse(t).w === 1000 && JSON.parse(t).h === 700 && t;
        },
        { what: "the saved frame" },
      );
      assert.match(text, /^\{"h":700,"maximized":false,"savedAt":\d+,"w":1000,"x":100,"y":80\}$/);
      const saved = JSON.parse(text);
      assert.ok(Math.abs(saved.savedAt - Date.now() / 1000) < 600, `savedAt ${saved.savedAt}`);
      assert.equal(statSync(stateFile(home)).mode & 0o777, 0o600);
    } finally {
      await stop(app);
    }
    const again = await startShown(home);
    try {
      assert.deepEqual(frameOf(again.wid), { x: 100, y: 80, w: 1000, h: 700 });
    } finally {
      await stop(again.app);
    }
  });

  test("restart_app brings the app back with the frame it had and its control socket", async () => {
    const h = tempHome();
    const { app, wid, driver } = await startDriven(h);
    try {
      xdotool("windowmove", wid, 60, 50);
      xdotool("windowsize", wid, 1100, 720);
      await waitFor(() => existsSync(stateFile(h)) && JSON.parse(readFileSync(stateFile(h), "utf8")).w === 1100, {
        what: "the saved frame",
      });
      const helpers = () => execFileSync("ps", ["-o", "stat=,comm=", "--ppid", String(app.child.pid)]).toString().trim().split("\n");
      const before = helpers();
      // Called after this script has returned, so that the driver gets its answer.
      await driver.exec(() => void setTimeout(() => window.__ZEB_INTERNALS__.invoke("restart_app"), 200));
      // The program replaces itself: the same process loads its page again and
      // shows a new window (which the X server may give the old window's id).
      await waitFor(() => /restarting[\s\S]*first page loaded/.test(logOf(app)), { what: "the restarted page" });
      assert.equal(app.child.exitCode, null, "the process went on");
      const next = await mainWindow(app);
      // The old image's web processes lose their sockets at the exec and end.
      // The old image's web processes lose their sockets at the exec, end, and
      // are reaped by the new image.
      await waitFor(() => helpers().length === before.length && !helpers().some((l) => l.startsWith("Z")), {
        what: "the old web processes gone",
      });
      assert.deepEqual(frameOf(next), { x: 60, y: 50, w: 1100, h: 720 });
      const sock = path.join(h, ".zeb-korvane", "control.sock");
      assert.ok(!logOf(app).includes("control socket already served by another instance"), logOf(app));
      assert.equal(typeof JSON.parse(await askControl(sock)).error, "string");
    } finally {
      await driver.close();
      app.kill();
      cleanup(h);
    }
  });

  test("a saved frame is clamped to the screen, or ignored when it is not a usable one", async (t) => {
    const cases = [
      { name: "width over 8192", file: '{"h":700,"maximized":false,"savedAt":1,"w":8193,"x":100,"y":80}', want: "fresh" },
      { name: "x over 32768", file: '{"h":700,"maximized":false,"savedAt":1,"w":1000,"x":40000,"y":80}', want: "fresh" },
      { name: "fractional x", file: '{"h":700,"maximized":false,"savedAt":1,"w":1000,"x":10.5,"y":80}', want: "fresh" },
      { name: "longer than 4096 bytes", file: `{"h":700,"w":1000,"x":100,"y":80,"pad":"${"x".repeat(4100)}"}`, want: "fresh" },
      // No monitor shows enough of it: centred on the nearest monitor.
      { name: "off the screen", file: '{"h":700,"maximized":false,"savedAt":1,"w":1000,"x":5000,"y":100}', want: { x: 140, y: 50, w: 1000, h: 700 } },
      // Wider than all monitors together: shrunk to them and moved inside.
      { name: "wider than the screen", file: '{"h":700,"maximized":false,"savedAt":1,"w":3000,"x":-200,"y":0}', want: { x: 0, y: 0, w: 1280, h: 700 } },
      // Never below the minimum size.
      { name: "smaller than the minimum", file: '{"h":300,"maximized":false,"savedAt":1,"w":500,"x":50,"y":40}', want: { x: 50, y: 40, w: 940, h: 640 } },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const h = tempHome();
        try {
          mkdirSync(path.dirname(stateFile(h)), { recursive: true });
          writeFileSync(stateFile(h), c.file);
          const { app, wid } = await startShown(h);
          try {
            assert.deepEqual(frameOf(wid), c.want === "fresh" ? fresh : c.want);
          } finally {
            await stop(app);
          }
        } finally {
          cleanup(h);
        }
      });
    }
  });
});

describe("menu keys", () => {
  let home, app, wid, driver;

  before(async () => {
    home = tempHome();
    ({ app, wid, driver } = await startDriven(home));
    const sub = await driver.execAsync(subscribe, [...MENU_EVENTS, "quit-request"], false);
    assert.equal(sub.err, undefined);
    // What the page sees of each key; a key listed in __block it takes for itself.
    await driver.exec(() => {
      window.__keys = [];
      window.__block = [];
      document.addEventListener(
        "keydown",
        (e) => {
          if (["Control", "Shift", "Alt"].includes(e.key)) return;
          const k = `${e.ctrlKey ? "ctrl+" : ""}${e.shiftKey ? "shift+" : ""}${e.code}`;
          window.__keys.push(k);
          if (window.__block.includes(k)) e.preventDefault();
        },
        true,
      );
    });
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    cleanup(home);
  });

  // Presses `keys`, then Ctrl+Shift+comma as a marker: events keep their
  // order, so once the marker's event is in, anything the keys raised is too.
  // When the keys hold the marker's key too, its event is counted as well.
  async function pressThenMark(...keys) {
    const before = await driver.exec(counts);
    const seen = await driver.exec(() => window.__keys.length);
    const settings = before["menu-settings"] + keys.filter((k) => k === "ctrl+shift+comma").length + 1;
    pressKeys(wid, ...keys, "ctrl+shift+comma");
    const after = await waitFor(
      async () => {
        const c = await driver.exec(counts);
        return c["menu-settings"] >= settings && c;
      },
      { what: "the marker's menu-settings" },
    );
    after["menu-settings"] -= 1;
    const raised = Object.keys(after).filter((e) => after[e] !== before[e]);
    const pageKeys = (await driver.exec(() => window.__keys)).slice(seen);
    assert.equal(pageKeys.pop(), "ctrl+shift+Comma");
    return { raised, pageKeys };
  }

  test("Ctrl+Shift with , = - 0 raises the menu's event after the page has seen the key", async () => {
    const cases = [
      ["ctrl+shift+comma", "menu-settings", "ctrl+shift+Comma"],
      ["ctrl+shift+equal", "menu-font-bigger", "ctrl+shift+Equal"],
      ["ctrl+shift+minus", "menu-font-smaller", "ctrl+shift+Minus"],
      ["ctrl+shift+0", "menu-font-reset", "ctrl+shift+Digit0"],
      ["ctrl+shift+t", "menu-new-terminal", "ctrl+shift+KeyT"],
    ];
    for (const [key, event, code] of cases) {
      const { raised, pageKeys } = await pressThenMark(key);
      assert.deepEqual(raised, [event], key);
      assert.deepEqual(pageKeys, [code], key);
    }
  });

  test("plain Ctrl+W, Ctrl+Q and Ctrl+T reach the page and raise nothing", async () => {
    const { raised, pageKeys } = await pressThenMark("ctrl+w", "ctrl+q", "ctrl+t", "ctrl+r", "ctrl+c");
    assert.deepEqual(raised, []);
    assert.deepEqual(pageKeys, ["ctrl+KeyW", "ctrl+KeyQ", "ctrl+KeyT", "ctrl+KeyR", "ctrl+KeyC"]);
    assert.ok(!app.output().includes("[quit]"));
  });

  test("a key the page takes for itself never reaches the menu", async () => {
    await driver.exec(() => window.__block.push("ctrl+shift+Equal", "ctrl+shift+KeyQ"));
    const { raised, pageKeys } = await pressThenMark("ctrl+shift+equal", "ctrl+shift+q");
    assert.deepEqual(raised, []);
    assert.deepEqual(pageKeys, ["ctrl+shift+Equal", "ctrl+shift+KeyQ"]);
    await driver.exec(() => (window.__block.length = 0));
  });

  test("in a text field Ctrl+Z undoes typing, Ctrl+Shift+Z and Ctrl+Y redo it and Ctrl+A selects all", async () => {
    await driver.exec(() => {
      const field = document.createElement("input");
      field.id = "zk-edit-keys";
      document.body.appendChild(field);
      field.focus();
    });
    const field = () =>
      driver.exec(() => {
        const f = document.getElementById("zk-edit-keys");
        return { value: f.value, start: f.selectionStart, end: f.selectionEnd };
      });
    const undone = async () => {
      const { value } = await field();
      return value.length < 3 && "abc".startsWith(value);
    };
    xdotool("windowfocus", "--sync", wid);
    xdotool("type", "abc");
    await waitFor(async () => (await field()).value === "abc", { what: "the typed text" });
    pressKeys(wid, "ctrl+z");
    await waitFor(undone, { what: "Ctrl+Z undoing the typing" });
    pressKeys(wid, "ctrl+shift+z");
    await waitFor(async () => (await field()).value === "abc", { what: "Ctrl+Shift+Z redoing it" });
    pressKeys(wid, "ctrl+z");
    await waitFor(undone, { what: "Ctrl+Z once more" });
    pressKeys(wid, "ctrl+y");
    await waitFor(async () => (await field()).value === "abc", { what: "Ctrl+Y redoing it" });
    pressKeys(wid, "ctrl+a");
    await waitFor(
      async () => {
        const f = await field();
        return f.start === 0 && f.end === 3;
      },
      { what: "Ctrl+A selecting everything" },
    );
    await driver.exec(() => document.getElementById("zk-edit-keys").remove());
  });

  test("F10 that the page leaves alone opens the menu bar, once", async () => {
    const shown = () => xdotool("search", "--onlyvisible", "--pid", app.child.pid, "").split("\n").length;
    const windows = shown();
    const seen = await driver.exec(() => window.__keys.length);
    pressKeys(wid, "F10");
    await waitFor(() => shown() > windows, { what: "the open menu" });
    xdotool("key", "Escape");
    await waitFor(() => shown() === windows, { what: "the menu closed" });
    assert.deepEqual((await driver.exec(() => window.__keys)).slice(seen), ["F10"]);
  });
});

describe("quit handshake", () => {
  let home, app, wid, driver;

  before(async () => {
    home = tempHome();
    ({ app, wid, driver } = await startDriven(home));
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    cleanup(home);
  });

  test("Quit, Close Window and the close button ask the page; an acknowledgement keeps the app", async () => {
    const sub = await driver.execAsync(subscribe, ["quit-request"], true);
    assert.equal(sub.err, undefined);
    const triggers = [
      ["Ctrl+Shift+Q", () => pressKeys(wid, "ctrl+shift+q")],
      ["Ctrl+Shift+W", () => pressKeys(wid, "ctrl+shift+w")],
      ["the close button", async () => assert.deepEqual(await driver.invoke("zk_test_window_close", {}), { ok: null })],
    ];
    let n = 0;
    for (const [name, fire] of triggers) {
      await fire();
      n += 1;
      const acks = await waitFor(
        async () => {
          const a = await driver.exec(() => window.__acks);
          return a.length === n && a;
        },
        { what: `the acknowledged request of ${name}` },
      );
      assert.deepEqual(acks[n - 1], { ok: null }, name);
      const got = await driver.exec(() => window.__got["quit-request"]);
      assert.equal(got.length, n, name);
      assert.equal(got[n - 1].payload, null, name);
    }
    // Past every watchdog: the window is still there and answers.
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal((await driver.invoke("zk_test_window", {})).ok.visible, true);
    assert.ok(!app.output().includes("[quit]"), app.output());
  });

  test("without an answer the app ends 2 s after the request, with the log line", async () => {
    // A page of the app's own scheme without the handshake.
    await driver.navigate("zktest://page/");
    const sub = await driver.execAsync(subscribe, ["quit-request"], false);
    assert.equal(sub.err, undefined);
    pressKeys(wid, "ctrl+shift+q");
    await waitFor(async () => (await driver.exec(() => window.__got["quit-request"].length)) === 1, { what: "the request" });
    const { code } = await app.exited;
    assert.equal(code, 0);
    const lines = app.output().split("\n").filter((l) => l.includes("[quit]"));
    assert.equal(lines.length, 1, lines.join("\n"));
    assert.ok(lines[0].includes(QUIT_LINE), lines[0]);
  });
});
