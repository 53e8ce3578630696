// The desktop self-update as a person meets it: the app installed in a folder
// of its own, a newer build signed with the test key on a loopback update
// host, the header's update button pressed with the real pointer; the build
// is staged beside the installed one, the app restarts into it and the
// terminal tab comes back with its text.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createReadStream, existsSync, linkSync, copyFileSync, chmodSync, mkdirSync, readFileSync, readlinkSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import https from "node:https";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { APP, cleanup, fixtureShell, tempHome, waitFor } from "./lib.mjs";
import { attach, hands, startScreen, startSignedIn, terminalRowsInPage } from "./person.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const KEYS = path.join(ROOT, "backend/shell/tests/data/hot");
const HOST = "app.zebkorvane.com";
const MANIFEST = "/updates/desktop/stable/manifest/latest.json";
const NEXT = "1.0.330";
const daemonPath = "lib/zeb-korvane/daemon-dist/korvane-daemon/korvane-daemon";

function hardLinkOrCopy(from, to) {
  try {
    linkSync(from, to);
  } catch {
    copyFileSync(from, to);
    chmodSync(to, 0o755);
  }
}

// The update host: the manifest and the signed build, nothing else.
async function updateHost(dir, files) {
  const key = path.join(dir, "key.pem");
  const cert = path.join(dir, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-keyout", key, "-out", cert, "-subj", `/CN=${HOST}`, "-addext", `subjectAltName=DNS:${HOST}`], { stdio: "ignore" });
  const requests = [];
  const server = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    requests.push(req.url);
    const file = files[req.url.split("?")[0]];
    if (!file) {
      res.writeHead(404, { "Content-Length": 0 }).end();
      return;
    }
    res.writeHead(200, { "Content-Length": statSync(file).size });
    createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, cert, requests, pin: `${HOST}:443:127.0.0.1:${server.address().port}` };
}

describe("the desktop self-update as a person uses it", () => {
  let home, screen, app, driver, wid, inspector, host, root;
  // A person's hands on the window: keys through xdotool, clicks at a control's centre.
  let h;
  const exec = (fn, ...args) => driver.exec(fn, ...args);
  const click = (selector, text = null) => h.click(selector, text, 60000);

  const screenOf = async (panelId) => (await exec(terminalRowsInPage, panelId))?.join("\n") ?? null;

  before(async () => {
    home = tempHome();
    // The app installed in a folder of its own, and a newer build of it.
    root = path.join(home, "install");
    mkdirSync(path.join(root, "bin"), { recursive: true });
    hardLinkOrCopy(APP, path.join(root, "bin/zeb-korvane"));
    symlinkSync(path.resolve(path.dirname(APP), "../lib"), path.join(root, "lib"));
    const stage = path.join(home, "stage");
    mkdirSync(path.join(stage, "bin"), { recursive: true });
    hardLinkOrCopy(APP, path.join(stage, "bin/zeb-korvane"));
    // A build carries its daemon beside it.
    mkdirSync(path.dirname(path.join(stage, daemonPath)), { recursive: true });
    hardLinkOrCopy(path.resolve(path.dirname(APP), "..", daemonPath), path.join(stage, daemonPath));
    const srv = path.join(home, "srv");
    mkdirSync(srv);
    const archive = path.join(srv, "build.tar.gz");
    execFileSync("bash", ["-c", `tar -C '${stage}' -cf - bin lib | gzip -1 > '${archive}'`]);
    execFileSync("minisign", ["-S", "-s", path.join(KEYS, "test.key"), "-m", archive, "-x", `${archive}.minisig`, "-t", "e2e build"], { stdio: "ignore" });
    writeFileSync(
      path.join(srv, "latest.json"),
      JSON.stringify({
        version: NEXT,
        notes: "e2e build",
        platforms: { "linux-x86_64": { url: `https://${HOST}/builds/build.tar.gz`, signature: readFileSync(`${archive}.minisig`).toString("base64") } },
      }),
    );
    host = await updateHost(srv, { [MANIFEST]: path.join(srv, "latest.json"), "/builds/build.tar.gz": archive });

    screen = await startScreen(home);
    ({ app, driver, wid, inspector } = await startSignedIn({
      home,
      display: screen.display,
      app: path.join(root, "bin/zeb-korvane"),
      env: {
        SHELL: fixtureShell(home),
        ZK_TEST_UPDATER_PUBKEY: readFileSync(path.join(KEYS, "test.pub")).toString("base64"),
        ZK_TEST_UPDATER_CA: host.cert,
        ZK_TEST_UPDATER_CONNECT_TO: host.pin,
      },
    }));
    h = hands(screen.display, driver, wid);
  });

  after(async () => {
    await driver?.close().catch(() => {});
    app?.kill();
    await app?.exited;
    screen?.stop();
    host?.server.close();
    cleanup(home);
  });

  test("the header's update button installs the newer build and the app comes back from it with its tab", async () => {
    try {
      await updateAndComeBack();
    } catch (e) {
      console.error(`app log:\n${app.output().slice(-6000)}`);
      throw e;
    }
  });

  async function updateAndComeBack() {
    // The start-up check found the build: the header offers it (and the
    // banner that comes with it has taken its place before anything is clicked).
    await waitFor(async () => (await exec(() => document.querySelector('[data-testid="update-button"]')?.textContent ?? "")).includes(NEXT), {
      what: "the update button",
      timeout: 60000,
    });
    // A terminal tab with some text of its own.
    await click(".zk-ws-header button", "새 터미널");
    const panel = await waitFor(
      () => exec(() => document.querySelector('[data-testid="terminal-slot"]')?.getAttribute("data-panel-id") ?? null),
      { what: "the terminal tab", timeout: 60000 },
    );
    await waitFor(async () => (await screenOf(panel))?.includes("$"), { what: "the prompt", timeout: 60000 });
    h.type("echo BEFORE-$((40 + 2))");
    h.key("Return");
    await waitFor(async () => (await screenOf(panel))?.includes("BEFORE-42"), { what: "the echoed text" });

    assert.ok(!existsSync(path.join(root, "versions/current")), "nothing installed by the check");
    await click('[data-testid="update-button"]');

    // The build is staged beside the installed one and the pointer names it.
    await waitFor(() => existsSync(path.join(root, "versions/current")), { what: "the version pointer", timeout: 120000 });
    assert.equal(readlinkSync(path.join(root, "versions/current")), NEXT);
    assert.ok(host.requests.includes("/builds/build.tar.gz"), host.requests.join(" "));
    // The same process restarts, now running the new build's executable.
    const want = path.join(root, "versions", NEXT, "bin/zeb-korvane");
    await waitFor(
      () => {
        try {
          return readlinkSync(`/proc/${app.child.pid}/exe`) === want;
        } catch {
          return false;
        }
      },
      { what: "the app running the new build", timeout: 120000 },
    );
    assert.ok(statSync(path.join(root, "bin/zeb-korvane")).size > 0, "the installed build is still there");
    assert.ok(existsSync(path.join(root, "versions", NEXT, daemonPath)), "the new build's daemon beside it");
    await waitFor(() => /restarting[\s\S]*first page loaded/.test(app.output()), {
      what: "the page of the new build",
      timeout: 120000,
    });
    await driver.close().catch(() => {});
    ({ driver, wid } = await attach(app, inspector, screen.display));
    h = hands(screen.display, driver, wid);
    // The tab came back, with the text it had.
    const back = await waitFor(
      () => exec(() => document.querySelector('[data-testid="terminal-slot"]')?.getAttribute("data-panel-id") ?? null),
      { what: "the restored tab", timeout: 60000 },
    );
    await waitFor(async () => (await screenOf(back))?.includes("BEFORE-42"), { what: "the restored text", timeout: 60000 });
    assert.equal(app.child.exitCode, null);
  }
});
