// Granted files reach the real web view through the zebview scheme: an image
// loads from the "zebview://localhost/<token>" URL that file_preview_open
// hands out, and a token without a grant loads nothing.
//
// Videos: WebKitGTK's GStreamer player admits only blob, data, file, http and
// https sources, so a <video> on a registered scheme fails at once with
// MEDIA_ERR_SRC_NOT_SUPPORTED before any request reaches the scheme. The file
// viewer then asks file_preview_media_url for the host's loopback URL of the
// same grant and plays that; the test does the same.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, statSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Driver, cleanup, freePort, startApp, tempHome, waitFor } from "./lib.mjs";

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), "fixtures");

// Creates the element in the page; its outcome lands in window.__media[key].
function load(kind, url, key) {
  window.__media = window.__media || {};
  const el = document.createElement(kind);
  const done = (v) => {
    if (!window.__media[key]) window.__media[key] = v;
  };
  if (kind === "img") {
    el.onload = () => done({ ok: true, width: el.naturalWidth, height: el.naturalHeight });
    el.onerror = () => done({ ok: false });
  } else {
    el.muted = true;
    el.preload = "auto";
    el.addEventListener("loadeddata", () =>
      done({ ok: true, width: el.videoWidth, height: el.videoHeight, scheme: new URL(el.currentSrc).protocol }),
    );
    el.addEventListener("error", () => {
      const code = el.error && el.error.code;
      if (code !== 4 || !el.src.startsWith("zebview:")) return done({ ok: false, code, src: el.src });
      window.__ZEB_INTERNALS__.invoke("file_preview_media_url", { url: el.src }).then(
        (fallback) => {
          el.src = fallback;
        },
        (e) => done({ ok: false, fallback: String(e) }),
      );
    });
  }
  el.src = url;
  document.body.appendChild(el);
}

describe("zebview scheme", () => {
  let home, app, driver;

  before(async () => {
    home = tempHome();
    mkdirSync(path.join(home, "media"));
    for (const f of ["dot.png", "clip.webm", "clip.mp4"]) copyFileSync(path.join(FIXTURES, f), path.join(home, "media", f));
    const inspector = await freePort();
    app = await startApp({ home, inspector });
    driver = await Driver.attach(inspector);
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    cleanup(home);
  });

  async function grant(name) {
    const r = await driver.invoke("file_preview_open", { path: path.join(home, "media", name) });
    assert.ok(r.ok, JSON.stringify(r));
    assert.match(r.ok, /^zebview:\/\/localhost\/[0-9a-f]{32}$/);
    return r.ok;
  }

  async function outcome(kind, url, key) {
    await driver.exec(load, kind, url, key);
    return waitFor(async () => driver.exec((k) => (window.__media || {})[k], key), { timeout: 90000, what: `${key} to load` });
  }

  test("an image loads from a granted URL", async () => {
    assert.deepEqual(await outcome("img", await grant("dot.png"), "png"), { ok: true, width: 64, height: 48 });
  });

  test("WebM and MP4 videos play from granted URLs through the loopback fallback", async () => {
    for (const name of ["clip.webm", "clip.mp4"]) {
      assert.deepEqual(
        await outcome("video", await grant(name), name),
        { ok: true, width: 160, height: 120, scheme: "http:" },
        name,
      );
    }
  });

  test("the loopback URL serves only its grant, with ranges, and only to its own host name", async () => {
    const url = (await driver.invoke("file_preview_media_url", { url: await grant("clip.webm") })).ok;
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}$/);
    const size = statSync(path.join(home, "media", "clip.webm")).size;
    const part = await fetch(url, { headers: { range: "bytes=0-9" } });
    assert.equal(part.status, 206);
    assert.equal(part.headers.get("content-range"), `bytes 0-9/${size}`);
    assert.equal(Buffer.from(await part.arrayBuffer()).length, 10);
    const other = url.replace(/[0-9a-f]{64}$/, "0".repeat(64));
    assert.equal((await fetch(other)).status, 404);
    // A page that reached the port under another name (DNS rebinding) finds nothing.
    const renamed = await new Promise((resolve, reject) => {
      const u = new URL(url);
      http.get(url, { headers: { host: `localhost:${u.port}` } }, (res) => {
        res.resume();
        resolve(res.statusCode);
      }).on("error", reject);
    });
    assert.equal(renamed, 404);
    const image = await driver.invoke("file_preview_media_url", { url: await grant("dot.png") });
    assert.equal(image.err, "영상과 소리 파일만 재생 주소를 받을 수 있습니다");
  });

  test("a token without a grant loads nothing", async () => {
    const r = await outcome("img", `zebview://localhost/${"0".repeat(32)}`, "missing");
    assert.equal(r.ok, false);
  });
});
