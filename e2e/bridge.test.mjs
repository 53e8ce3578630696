// The real application under Xvfb, driven through WebKitWebDriver: the page
// comes from the embedded assets, commands answer through the bridge, events
// and ordered channels arrive, and pages of other origins are refused.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { APP, Driver, appEnv, cleanup, freePort, screenColours, startApp, tempHome, waitFor } from "./lib.mjs";

const BLOCKED = "blocked: terminal is available to the local app bundle only";

// A page of another origin (loopback), plus a JSON resource that allows CORS.
function remoteServer() {
  const server = http.createServer((req, res) => {
    if (req.url.startsWith("/data.json")) {
      res.writeHead(200, { "content-type": "application/json", "access-control-allow-origin": "*" });
      res.end(JSON.stringify({ remote: true }));
      return;
    }
    res.writeHead(200, { "content-type": "text/html" });
    res.end(`<!doctype html><title>remote</title><p id="frame">remote ${req.url}</p>`);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Subscribes through the bridge exactly as the front end does and keeps what arrives.
const subscribe = (event, done) => {
  const i = window.__ZEB_INTERNALS__;
  window.__got = window.__got || {};
  const got = (window.__got[event] = []);
  const cb = i.transformCallback((m) => got.push(m));
  i.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: cb }).then(
    (id) => done({ id, cb }),
    (e) => done({ err: String(e) }),
  );
};
const received = (event) => (window.__got && window.__got[event]) || [];

describe("desktop application", () => {
  let home, app, driver, remote, remoteUrl, inspectorPort;

  before(async () => {
    home = tempHome();
    inspectorPort = await freePort();
    app = await startApp({ home, inspector: inspectorPort });
    driver = await Driver.attach(inspectorPort);
    remote = await remoteServer();
    remoteUrl = `http://127.0.0.1:${remote.address().port}`;
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    remote?.close();
    cleanup(home);
  });

  test("shows the front end from the embedded assets", async () => {
    assert.equal(await driver.url(), "zk://localhost/");
    const scripts = await driver.exec(() => [...document.querySelectorAll("script[src]")].map((s) => s.getAttribute("src")));
    assert.ok(scripts.some((s) => s.startsWith("/_next/")), `scripts: ${scripts}`);
    // The scripts ran: the page shows text of its own, not an empty shell.
    const text = await waitFor(async () => (await driver.exec(() => document.body.innerText)).trim(), {
      what: "the page's text",
    });
    assert.ok(text.length > 0);
    // A route's payload file is served too (the router fetches it on navigation).
    const status = await driver.execAsync((done) => fetch("/index.txt").then((r) => done(r.status), (e) => done(String(e))));
    assert.equal(status, 200);
    const missing = await driver.execAsync((done) => fetch("/no/such/file.js").then((r) => done(r.status), (e) => done(String(e))));
    assert.equal(missing, 404);
    // Rendered, not blank: the root window holds the page's text and colours.
    let colours = 0;
    await waitFor(() => (colours = screenColours(path.join(home, "shot.png"))) > 16, {
      what: "the page on screen",
    }).catch(() => assert.fail(`only ${colours} colours on screen`));
  });

  test("a command answers through the bridge with its JSON result", async () => {
    const r = await driver.invoke("zk_test_echo", { value: { n: 1, s: "한글", list: [true, null] } });
    assert.deepEqual(r, { ok: { value: { n: 1, s: "한글", list: [true, null] }, label: "main", url: "zk://localhost/" } });
    // Failures come back as the dispatcher's text, unchanged.
    assert.deepEqual(await driver.invoke("no_such_command", {}), { err: "Command no_such_command not found" });
    const bad = await driver.invoke("zk_test_emit", { event: 5 });
    assert.match(bad.err, /^invalid args `event` for command `zk_test_emit`: invalid type: integer `5`, expected a string/);
    // A product command from the application's own page reaches the dispatcher.
    const own = await driver.invoke("hot_status", {});
    assert.ok(!("err" in own) || !/not allowed by ACL|blocked:/.test(own.err), JSON.stringify(own));
  });

  test("page calls come through the web process's module, which page scripts cannot reach", async () => {
    const ways = async () => (await driver.invoke("zk_test_page_call_ways", {})).ok;
    const echoes = async () => {
      for (const value of [0, "é가", [1, { a: null }]])
        assert.deepEqual((await driver.invoke("zk_test_echo", { value })).ok.value, value);
    };
    const before = await ways();
    await echoes();
    const after = await ways();
    assert.equal(after.script, before.script, JSON.stringify({ before, after }));
    assert.ok(after.module >= before.module + 4, JSON.stringify({ before, after }));
    assert.equal(await driver.exec(() => typeof window.__zebPost), "undefined");
    // Each new document gets the way again.
    await driver.navigate("zk://localhost/");
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the page" });
    await echoes();
    const again = await ways();
    assert.equal(again.script, before.script, JSON.stringify({ before, again }));
    assert.ok(again.module >= after.module + 4, JSON.stringify({ after, again }));
    assert.equal(await driver.exec(() => typeof window.__zebPost), "undefined");
  });

  test("events reach listeners until they unlisten", async () => {
    const ways = async () => (await driver.invoke("zk_test_event_batch_ways", {})).ok;
    const before = await ways();
    const sub = await driver.execAsync(subscribe, "zk-test-event");
    assert.ok(Number.isInteger(sub.id), JSON.stringify(sub));
    await driver.execAsync(subscribe, "zk-test-other");

    // Emitted from a pool thread of the back end.
    assert.deepEqual(await driver.invoke("zk_test_emit", { event: "zk-test-event", payload: { a: [1, 2] } }), { ok: null });
    const got = await waitFor(async () => {
      const g = await driver.exec(received, "zk-test-event");
      return g.length ? g : null;
    }, { what: "the event" });
    assert.deepEqual(got, [{ event: "zk-test-event", id: sub.id, payload: { a: [1, 2] } }]);

    const un = await driver.invoke("plugin:event|unlisten", { event: "zk-test-event", eventId: sub.id });
    assert.deepEqual(un, { ok: null });
    await driver.invoke("zk_test_emit", { event: "zk-test-event", payload: 2 });
    await driver.invoke("zk_test_emit", { event: "zk-test-other", payload: 3 });
    // Deliveries keep their order: once the later event is in, the earlier one would be too.
    await waitFor(async () => (await driver.exec(received, "zk-test-other")).length === 1, { what: "the second event" });
    assert.equal((await driver.exec(received, "zk-test-event")).length, 1);
    // They came as messages to the web process's module, none as script calls.
    const after = await ways();
    assert.equal(after.script, before.script, JSON.stringify({ before, after }));
    assert.ok(after.module >= before.module + 2, JSON.stringify({ before, after }));

    const badName = await driver.invoke("plugin:event|listen", { event: "a b", target: { kind: "Any" }, handler: 1 });
    assert.match(badName.err, /Event name must include only alphanumeric characters/);
  });

  test("an ordered channel delivers every message in order, then the end marker", async () => {
    const count = 2000;
    const r = await driver.execAsync((count, done) => {
      const i = window.__ZEB_INTERNALS__;
      const frames = [];
      let answer;
      const cb = i.transformCallback((f) => {
        frames.push(f);
        if ("end" in f) done({ frames, answer });
      });
      i.invoke("zk_test_stream", { count, onFrame: `__CHANNEL__:${cb}` }).then((a) => (answer = a), (e) => done({ err: String(e) }));
    }, count);
    assert.equal(r.err, undefined);
    assert.equal(r.frames.length, count + 1);
    r.frames.slice(0, count).forEach((f, n) => assert.deepEqual(f, { index: n, message: { n } }));
    assert.deepEqual(r.frames[count], { index: count, end: true });
  });

  test("a page of another origin is refused by the capability check", async () => {
    await driver.navigate(`${remoteUrl}/page`);
    for (const cmd of ["hot_status", "zk_test_echo", "plugin:event|listen"])
      assert.deepEqual(await driver.invoke(cmd, {}), { err: `Command ${cmd} not allowed by ACL` });
  });

  test("a page of the app's own scheme that is not local content meets the origin guard", async () => {
    await driver.navigate("zktest://page/");
    assert.deepEqual(await driver.invoke("hot_status", {}), { err: BLOCKED });
    // Plugin commands granted to the application's pages still work there.
    const sub = await driver.execAsync(subscribe, "zk-test-event");
    assert.ok(Number.isInteger(sub.id), JSON.stringify(sub));
  });

  test("frames of another origin get no document; other requests still work", async () => {
    await driver.navigate("zk://localhost/");
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the page" });
    const before = app.output().split("refused a frame").length;
    await driver.exec((remoteUrl) => {
      const f = document.createElement("iframe");
      f.id = "foreign";
      f.src = `${remoteUrl}/frame`;
      document.body.appendChild(f);
    }, remoteUrl);
    // The host logs the refusal when it decides; after that the frame must
    // still hold its empty same-origin document.
    await waitFor(() => app.output().split("refused a frame").length > before, { what: "the refusal" });
    const href = await driver.exec(() => {
      try {
        return document.getElementById("foreign").contentWindow.location.href;
      } catch (e) {
        return "cross-origin document loaded";
      }
    });
    assert.ok(!String(href).startsWith("http"), href);
    const j = await driver.execAsync((remoteUrl, done) => {
      fetch(`${remoteUrl}/data.json`).then((r) => r.json()).then(done, (e) => done(String(e)));
    }, remoteUrl);
    assert.deepEqual(j, { remote: true });
  });

  test("the opener hands a URL to the user's default application", async () => {
    // A handler for a made-up scheme, registered the way desktop files do it.
    const marker = path.join(home, "opened.txt");
    const apps = path.join(home, ".local/share/applications");
    mkdirSync(apps, { recursive: true });
    writeFileSync(
      path.join(apps, "zk-e2e-opener.desktop"),
      `[Desktop Entry]\nType=Application\nName=zk e2e opener\nExec=/bin/sh -c 'printf %s "$1" > ${marker}' sh %u\nMimeType=x-scheme-handler/zke2e;\n`,
    );
    mkdirSync(path.join(home, ".config"), { recursive: true });
    writeFileSync(path.join(home, ".config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/zke2e=zk-e2e-opener.desktop\n");
    assert.deepEqual(await driver.invoke("zk_test_open", { url: "zke2e://open?x=1" }), { ok: null });
    await waitFor(() => existsSync(marker) && readFileSync(marker, "utf8").length > 0, { what: "the opened URL" });
    assert.equal(readFileSync(marker, "utf8"), "zke2e://open?x=1");
    const none = await driver.invoke("zk_test_open", { url: "zknohandler://x" });
    assert.match(none.err, /^failed to open zknohandler:\/\/x: /);
  });

  test("a second start with a deep link hands it over and exits", async () => {
    await driver.navigate("zk://localhost/");
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the page" });
    await driver.execAsync(subscribe, "deep-link://new-url");
    const url = "zebkorvane://auth/callback?code=a%20b&state=x";
    const second = spawnSync(APP, [url], { env: appEnv(home), timeout: 20000 });
    assert.equal(second.status, 0, second.stderr?.toString());
    const got = await waitFor(async () => {
      const g = await driver.exec(received, "deep-link://new-url");
      return g.length ? g : null;
    }, { what: "the deep link" });
    assert.deepEqual(got[0].payload, [url]);
  });

  test("a second start without a deep link runs as its own instance", async () => {
    const other = tempHome();
    const port = await freePort();
    const second = await startApp({ home: other, inspector: port });
    try {
      await waitFor(() => /first page loaded/.test(second.output()), { what: "the second window" });
      process.kill(second.child.pid, "SIGTERM");
      const { code } = await second.exited;
      assert.equal(code, 0);
    } finally {
      second.kill();
      cleanup(other);
    }
  });

  test("without a session bus the hand-over goes through the instance socket", async () => {
    const other = tempHome();
    const port = await freePort();
    const noBus = { DBUS_SESSION_BUS_ADDRESS: "", XDG_RUNTIME_DIR: other };
    const first = await startApp({ home: other, inspector: port, env: noBus });
    let d;
    try {
      d = await Driver.attach(port);
      await waitFor(async () => (await d.exec(() => document.readyState)) === "complete", { what: "the page" });
      await d.execAsync(subscribe, "deep-link://new-url");
      const url = "zebkorvane://no-bus";
      const second = spawnSync(APP, [url], { env: appEnv(other, noBus), timeout: 20000 });
      assert.equal(second.status, 0, second.stderr?.toString());
      const got = await waitFor(async () => {
        const g = await d.exec(received, "deep-link://new-url");
        return g.length ? g : null;
      }, { what: "the deep link" });
      assert.deepEqual(got[0].payload, [url]);
    } finally {
      await d?.close();
      first.kill();
      cleanup(other);
    }
  });

  test("web storage survives a restart from the page", async () => {
    await driver.exec(() => localStorage.setItem("zk-e2e", "kept"));
    // Called after this script has returned: the driver's answer has to pass
    // through the process that is about to go.
    await driver.exec(() => void setTimeout(() => window.__ZEB_INTERNALS__.invoke("plugin:process|restart"), 200));
    // The program replaces itself in the same process and loads its page again.
    await waitFor(() => /restarting[\s\S]*first page loaded/.test(app.output()), { what: "the restarted page" });
    assert.equal(app.child.exitCode, null, "the process went on");
    await driver.close();
    // The new image runs with the same environment, so the same inspector address.
    driver = await Driver.attach(inspectorPort);
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the restarted page" });
    assert.equal(await driver.exec(() => localStorage.getItem("zk-e2e")), "kept");
  });
});

// The start script on a machine without a display: it brings its own Xvfb and
// session bus, and that screen shows the page from the embedded assets.
test("without a display the start script runs the app under an Xvfb of its own", async () => {
  const repo = fileURLToPath(new URL("..", import.meta.url));
  const build = path.dirname(path.dirname(APP));
  const home = tempHome();
  const env = appEnv(home);
  delete env.DISPLAY;
  delete env.XAUTHORITY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const child = spawn("bash", [path.join(repo, "tools/run-app.sh"), build], { env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (c) => (output += c));
  child.stderr.on("data", (c) => (output += c));
  try {
    await waitFor(() => /first page loaded in window main/.test(output), { what: "the first page", timeout: 40000 });
    // The X server that the script started, with its display and auth file.
    const xvfb = readdirSync("/proc")
      .filter((d) => /^\d+$/.test(d))
      .map((d) => {
        try {
          const stat = readFileSync(`/proc/${d}/stat`, "utf8");
          const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
          return { ppid, argv: readFileSync(`/proc/${d}/cmdline`, "utf8").split("\0") };
        } catch {
          return null;
        }
      })
      .find((p) => p && p.ppid === child.pid && p.argv[0].endsWith("Xvfb"));
    assert.ok(xvfb, "no Xvfb under the start script");
    const display = xvfb.argv.find((a) => /^:\d+$/.test(a));
    const auth = xvfb.argv[xvfb.argv.indexOf("-auth") + 1];
    assert.ok(display && auth, xvfb.argv.join(" "));
    await new Promise((r) => setTimeout(r, 500));
    const shot = path.join(home, "shot.png");
    execFileSync("import", ["-window", "root", shot], { env: { ...process.env, DISPLAY: display, XAUTHORITY: auth } });
    const colours = Number(execFileSync("identify", ["-format", "%k", shot]).toString().trim());
    assert.ok(colours > 16, `only ${colours} colours on screen`);
  } finally {
    const gone = new Promise((r) => child.once("exit", r));
    try {
      process.kill(-child.pid, "SIGTERM");
    } catch {}
    await Promise.race([gone, new Promise((r) => setTimeout(r, 5000))]);
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {}
    cleanup(home);
  }
});
