// Granted files reach the real web view through the zebview scheme: an image
// loads from the "zebview://localhost/<token>" URL that file_preview_open
// hands out, and a token without a grant loads nothing.
//
// Videos: WebKitGTK's GStreamer player admits only blob, data, file, http and
// https sources, so a <video> on a registered scheme fails at once with
// MEDIA_ERR_SRC_NOT_SUPPORTED before any request reaches the scheme. The test
// stays, marked as a known gap, and turns green when the engine admits it.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync } from "node:fs";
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
    el.addEventListener("loadeddata", () => done({ ok: true, width: el.videoWidth, height: el.videoHeight }));
    el.addEventListener("error", () => done({ ok: false, code: el.error && el.error.code }));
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

  const videoGap = "WebKitGTK plays media only from blob, data, file, http and https URLs";
  test("WebM and MP4 videos load from granted URLs", { todo: videoGap }, async () => {
    for (const name of ["clip.webm", "clip.mp4"]) {
      assert.deepEqual(await outcome("video", await grant(name), name), { ok: true, width: 160, height: 120 }, name);
    }
  });

  test("a token without a grant loads nothing", async () => {
    const r = await outcome("img", `zebview://localhost/${"0".repeat(32)}`, "missing");
    assert.equal(r.ok, false);
  });
});
