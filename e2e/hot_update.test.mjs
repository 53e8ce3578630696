// Hot update end to end: a bundle built and signed here (minisign, the test
// key of the back end's test tree) is served over HTTPS on loopback in place
// of the update host, installed with hot_install, activated with hot_activate,
// and after a restart the page comes from the bundle while a file the bundle
// lacks still comes from the embedded front end. A second run leaves it to
// the page: the test build's manifest address (ZK_TEST_HOT_MANIFESTS) points
// the page's hot client at the same server, and the workspace finds, installs
// and activates the bundle by itself and says so.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import https from "node:https";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Driver, cleanup, freePort, startApp, tempHome, waitFor } from "./lib.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const KEYS = path.join(ROOT, "backend/shell/tests/data/hot");
const HOST = "app.zebkorvane.com";
const VERSION = "999.0.1";
const MARKER = "served from the hot bundle";

// The bundle: manifest.json and web/index.html only, or with `web` the whole
// front end build of that folder.
function buildBundle(dir, { version = VERSION, web = null } = {}) {
  const src = path.join(dir, "bundle");
  mkdirSync(path.join(src, "web"), { recursive: true });
  writeFileSync(path.join(src, "manifest.json"), JSON.stringify({ version, components: ["web"], shellMin: "0.0.1" }));
  if (web) cpSync(web, path.join(src, "web"), { recursive: true });
  else
    writeFileSync(
      path.join(src, "web/index.html"),
      `<!doctype html><html><head><title>hot</title></head><body><p id="hot">${MARKER}</p></body></html>`,
    );
  const file = path.join(dir, "bundle.tar.gz");
  execFileSync("tar", ["-czf", file, "-C", src, "manifest.json", "web"]);
  execFileSync("minisign", ["-S", "-s", path.join(KEYS, "test.key"), "-m", file, "-x", `${file}.minisig`, "-t", "e2e bundle"], {
    stdio: "ignore",
  });
  return {
    bundle: readFileSync(file),
    // The update host serves the signature file as Base64 text.
    sig: Buffer.from(readFileSync(`${file}.minisig`)).toString("base64"),
  };
}

function certificate(dir) {
  const key = path.join(dir, "key.pem");
  const cert = path.join(dir, "cert.pem");
  execFileSync(
    "openssl",
    ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
      "-keyout", key, "-out", cert, "-subj", `/CN=${HOST}`, "-addext", `subjectAltName=DNS:${HOST},IP:127.0.0.1`],
    { stdio: "ignore" },
  );
  return { key: readFileSync(key), cert: readFileSync(cert), certFile: cert };
}

function updateHost(tls, files) {
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    const body = files[req.url];
    if (body === undefined) {
      res.writeHead(404).end();
      return;
    }
    // The page fetches the manifest from its own origin.
    res.writeHead(200, { "content-length": Buffer.byteLength(body), "access-control-allow-origin": "*" });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

const pageText = (driver) => driver.exec(() => (document.body ? document.body.innerText : ""));

describe("hot update", () => {
  let home, work, server, env;

  before(async () => {
    home = tempHome();
    work = path.join(home, "work");
    mkdirSync(work);
    const { bundle, sig } = buildBundle(work);
    const tls = certificate(work);
    server = await updateHost(tls, { "/hot/bundle.tar.gz": bundle, "/hot/bundle.tar.gz.sig": sig });
    env = {
      ZK_TEST_UPDATER_PUBKEY: Buffer.from(readFileSync(path.join(KEYS, "test.pub"))).toString("base64"),
      ZK_TEST_UPDATER_CA: tls.certFile,
      ZK_TEST_UPDATER_CONNECT_TO: `${HOST}:443:127.0.0.1:${server.address().port}`,
    };
  });

  after(() => {
    server?.close();
    cleanup(home);
  });

  async function start() {
    const inspector = await freePort();
    const app = await startApp({ home, inspector, env });
    const driver = await Driver.attach(inspector);
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
    return { app, driver };
  }

  test("install, activate, restart: the page comes from the bundle, missing files from the embedded assets", async () => {
    const hotDir = path.join(home, ".local/share/com.zeb-works.korvane/hot");
    let { app, driver } = await start();
    try {
      assert.ok(!(await pageText(driver)).includes(MARKER), "the embedded page first");
      const refused = await driver.invoke("hot_install", { url: `http://${HOST}/hot/bundle.tar.gz` });
      assert.equal(refused.err, "hot download URL is not an allowed HTTPS updater host");

      const installed = await driver.invoke("hot_install", { url: `https://${HOST}/hot/bundle.tar.gz` });
      assert.deepEqual(installed, { ok: { version: VERSION, components: ["web"] } });
      assert.ok(existsSync(path.join(hotDir, VERSION, "web/index.html")));
      assert.ok(!existsSync(path.join(hotDir, "current.json")), "installing activates nothing");

      // The activation reloads this very page, so its answer is kept aside
      // instead of awaited.
      await driver.exec((v) => {
        window.__ZEB_INTERNALS__.invoke("hot_activate", { version: v }).catch(() => {});
      }, VERSION);
      await waitFor(async () => (await pageText(driver).catch(() => "")).includes(MARKER), {
        timeout: 30000,
        what: "the reloaded page from the bundle",
      });
      assert.deepEqual(JSON.parse(readFileSync(path.join(hotDir, "current.json"), "utf8")), { version: VERSION });
    } finally {
      await driver.close();
      app.kill();
      await app.exited;
    }

    ({ app, driver } = await start());
    try {
      assert.ok((await pageText(driver)).includes(MARKER), "after the restart the bundle's page is served");
      const status = await driver.invoke("hot_status", {});
      assert.equal(status.ok.content, VERSION);
      assert.equal(status.ok.active, true);
      // The bundle has no about.txt: the embedded one answers.
      const embedded = await driver.execAsync((done) => {
        fetch("/about.txt").then(
          async (r) => done({ status: r.status, text: await r.text() }),
          (e) => done({ error: String(e) }),
        );
      });
      assert.equal(embedded.status, 200, JSON.stringify(embedded));
      assert.ok(embedded.text.length > 0 && !embedded.text.includes(MARKER));
    } finally {
      await driver.close();
      app.kill();
      await app.exited;
    }
  });
});

// A JWT-shaped token that expires in an hour; the page reads only its claims.
function testToken() {
  const b64 = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
  return `${b64({ alg: "none" })}.${b64({ sub: "e2e", exp: Math.floor(Date.now() / 1000) + 3600 })}.sig`;
}

describe("hot update through the page", () => {
  const PAGE_VERSION = "999.0.2";
  const NOTICE = `업데이트 적용됨 v${PAGE_VERSION} — 재시작 없음`;
  let home, server, env;

  before(async () => {
    home = tempHome();
    const work = path.join(home, "work");
    mkdirSync(work);
    const out = path.join(ROOT, "web/out");
    assert.ok(existsSync(path.join(out, "index.html")), "the front end build (web/out) is needed for the bundle");
    const { bundle, sig } = buildBundle(work, { version: PAGE_VERSION, web: out });
    const tls = certificate(work);
    const manifest = JSON.stringify({ version: PAGE_VERSION, shellMin: "0.0.1", url: `https://${HOST}/hot/page.tar.gz` });
    server = await updateHost(tls, { "/manifest/hot.json": manifest, "/hot/page.tar.gz": bundle, "/hot/page.tar.gz.sig": sig });
    const origin = `https://127.0.0.1:${server.address().port}`;
    env = {
      ZK_TEST_HOT_MANIFESTS: `${origin}/manifest/hot.json`,
      // The page trusts the run's certificate for the service host, here the fixture server.
      ZK_TEST_SERVICE_ORIGIN: origin,
      ZK_TEST_TLS_CERT: tls.certFile,
      ZK_TEST_UPDATER_PUBKEY: Buffer.from(readFileSync(path.join(KEYS, "test.pub"))).toString("base64"),
      ZK_TEST_UPDATER_CA: tls.certFile,
      ZK_TEST_UPDATER_CONNECT_TO: `${HOST}:443:127.0.0.1:${server.address().port}`,
    };
  });

  after(() => {
    server?.close();
    cleanup(home);
  });

  test("the signed-in workspace installs and activates the bundle and shows the notice", async () => {
    const inspector = await freePort();
    const app = await startApp({ home, inspector, env });
    const driver = await Driver.attach(inspector);
    try {
      await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
      await driver.exec(
        (token) => {
          localStorage.setItem("zeb_korvane_token", token);
          localStorage.setItem(
            "zeb.cliAuth.lastReady.v1",
            JSON.stringify({ at: Date.now(), status: { ready: true, claude: { installed: true, authenticated: true } } }),
          );
          location.reload();
        },
        testToken(),
      );
      // Check, install, activation once the user has been idle, reload, notice.
      await waitFor(async () => (await pageText(driver).catch(() => "")).includes(NOTICE), {
        timeout: 120000,
        interval: 100,
        what: "the applied-update notice",
      });
      const hotDir = path.join(home, ".local/share/com.zeb-works.korvane/hot");
      assert.deepEqual(JSON.parse(readFileSync(path.join(hotDir, "current.json"), "utf8")), { version: PAGE_VERSION });
      const status = await driver.invoke("hot_status", {});
      assert.equal(status.ok.content, PAGE_VERSION);
    } finally {
      await driver.close();
      app.kill();
      await app.exited;
    }
  });
});
