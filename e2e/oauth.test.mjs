// The login window of the real application under Xvfb, against a stand-in of
// the hosted service on 127.0.0.1 whose certificate the test build trusts
// (ZK_TEST_SERVICE_ORIGIN, ZK_TEST_TLS_CERT): the window's size and user
// agent, the callback read from its navigations, closing it by hand, and a
// second sign-in replacing it.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { Driver, cleanup, freePort, startApp, tempHome, waitFor } from "./lib.mjs";
import { SIGN_IN_CODE, startFakeService } from "./fake_service.mjs";

const LOGIN = "oauth-login";
const USER_AGENT =
  "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
const OAUTH_EVENTS = ["oauth-code", "oauth-error", "oauth-cancelled"];

// Subscribes through the bridge as the front end does; every event lands in
// one list, in the order of arrival.
const subscribe = (events, done) => {
  const i = window.__ZEB_INTERNALS__;
  window.__oauth = [];
  const cb = i.transformCallback((m) => window.__oauth.push([m.event, m.payload]));
  Promise.all(events.map((event) => i.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: cb }))).then(
    () => done(true),
    (e) => done(String(e)),
  );
};

describe("sign-in window", () => {
  let home, app, driver, service;

  // A sign-in URL of the stand-in, as the front end builds it; `extra` adds
  // the stand-in's switches ("hold", "deny").
  const verifier = randomBytes(48).toString("base64url");
  const signInUrl = (extra = {}) => {
    const q = new URLSearchParams({
      response_type: "code",
      client_id: "zeb-korvane",
      redirect_uri: `${service.origin}/oauth/callback`,
      code_challenge: createHash("sha256").update(verifier).digest("base64url"),
      code_challenge_method: "S256",
      scope: "openid profile",
      ...extra,
    });
    return `${service.origin}/oauth/login?${q}`;
  };
  const events = () => driver.exec(() => window.__oauth);
  const loginWindow = async () => (await driver.invoke("zk_test_window_at", { label: LOGIN })).ok;
  // Everything emitted before the marker has arrived once the marker has.
  const settle = async () => {
    const marker = `m${Date.now()}`;
    await driver.invoke("zk_test_emit", { event: "oauth-error", payload: marker });
    await waitFor(async () => (await events()).some(([, p]) => p === marker), { what: "the marker event" });
    const all = await events();
    await driver.exec(() => (window.__oauth.length = 0));
    return all.filter(([, p]) => p !== marker);
  };

  before(async () => {
    home = tempHome();
    service = await startFakeService({ dir: home });
    const inspector = await freePort();
    app = await startApp({
      home,
      inspector,
      env: { ZK_TEST_SERVICE_ORIGIN: service.origin, ZK_TEST_TLS_CERT: service.certFile },
    });
    driver = await Driver.attach(inspector);
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
    assert.equal(await driver.execAsync(subscribe, OAUTH_EVENTS), true);
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    await service?.close();
    cleanup(home);
  });

  test("opens the login window at 440 × 720 with the fixed user agent; closing it by hand reports one cancellation", async () => {
    assert.deepEqual(await driver.invoke("start_oauth", { authUrl: signInUrl({ hold: "1" }) }), { ok: null });
    const w = await waitFor(loginWindow, { what: "the login window" });
    assert.deepEqual(w, { width: 440, height: 720, visible: true });
    // The page came over https from the stand-in: its certificate is trusted.
    const login = await waitFor(() => service.logins.at(-1), { what: "the sign-in page request" });
    assert.equal(login.userAgent, USER_AGENT);
    assert.equal(login.query.redirect_uri, `${service.origin}/oauth/callback`);

    assert.deepEqual(await driver.invoke("zk_test_close_window_at", { label: LOGIN }), { ok: null });
    await waitFor(async () => (await loginWindow()) === null, { what: "the window to go" });
    assert.deepEqual(await settle(), [["oauth-cancelled", null]]);
  });

  test("the callback with code=abc emits oauth-code and closes the window; the callback page never loads", async () => {
    const before = service.logins.length;
    assert.deepEqual(await driver.invoke("start_oauth", { authUrl: signInUrl({ state: "s1" }) }), { ok: null });
    await waitFor(async () => (await events()).length > 0, { what: "the sign-in outcome" });
    await waitFor(async () => (await loginWindow()) === null, { what: "the window to close" });
    assert.deepEqual(await settle(), [["oauth-code", SIGN_IN_CODE]]);
    assert.equal(service.logins.length, before + 1);
    assert.ok(!service.requests.some((r) => r.path === "/oauth/callback"), "the callback was requested");

    // The application's page exchanges the code with the stand-in over the
    // same trusted certificate.
    const answer = await driver.execAsync(
      (origin, code, verifier, done) =>
        fetch(`${origin}/api/auth/zeb-oauth/token`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ code, code_verifier: verifier, redirect_uri: `${origin}/oauth/callback` }),
        }).then(
          async (r) => done({ status: r.status, body: await r.json() }),
          (e) => done({ err: String(e) }),
        ),
      service.origin,
      SIGN_IN_CODE,
      verifier,
    );
    assert.equal(answer.status, 200, JSON.stringify(answer));
    assert.equal(typeof answer.body.token, "string");
  });

  test("a callback without a code emits oauth-error with the decoded description", async () => {
    assert.deepEqual(await driver.invoke("start_oauth", { authUrl: signInUrl({ deny: "1" }) }), { ok: null });
    await waitFor(async () => (await events()).length > 0, { what: "the sign-in outcome" });
    await waitFor(async () => (await loginWindow()) === null, { what: "the window to close" });
    assert.deepEqual(await settle(), [["oauth-error", "사용자가 취소했습니다"]]);
  });

  test("a second sign-in replaces the open window without a cancellation", async () => {
    assert.deepEqual(await driver.invoke("start_oauth", { authUrl: signInUrl({ hold: "1" }) }), { ok: null });
    await waitFor(loginWindow, { what: "the first login window" });
    const before = service.logins.length;
    assert.deepEqual(await driver.invoke("start_oauth", { authUrl: signInUrl({ state: "s2" }) }), { ok: null });
    await waitFor(async () => (await events()).length > 0, { what: "the sign-in outcome" });
    await waitFor(async () => (await loginWindow()) === null, { what: "the window to close" });
    assert.deepEqual(await settle(), [["oauth-code", SIGN_IN_CODE]]);
    assert.equal(service.logins.at(-1).query.state, "s2", "the new sign-in URL was loaded");
    assert.ok(service.logins.length > before);
  });

  test("URLs outside the allow-lists open nothing", async () => {
    const host = new URL(service.origin).host.replace(/:\d+$/, "");
    for (const authUrl of [service.origin.replace("https:", "http:") + "/oauth/login", `https://evil.example\\@${host}/`])
      assert.deepEqual(await driver.invoke("start_oauth", { authUrl }), { err: `blocked: only ${host}` });
    const url = "https://evil.example\\@localhost/";
    assert.deepEqual(await driver.invoke("open_webview_window", { url, label: "svc", title: "x" }), {
      err: `host not allowed: ${url}`,
    });
    assert.equal(await loginWindow(), null);
    assert.equal((await driver.invoke("zk_test_window_at", { label: "svc" })).ok, null);
    assert.deepEqual(await settle(), []);
  });

  // Last: it ends the stand-in. A sign-in page that cannot be reached shows
  // the app's own Korean text, not the network library's English error page,
  // and the window still closes by hand with one cancellation.
  test("a sign-in service out of reach shows the app's own text in the window", async () => {
    const url = signInUrl();
    await service.close();
    service = null;
    assert.deepEqual(await driver.invoke("start_oauth", { authUrl: url }), { ok: null });
    await waitFor(loginWindow, { what: "the login window" });
    const log = path.join(home, ".local/share/com.zeb-works.korvane/logs/zeb-korvane.log");
    await waitFor(() => existsSync(log) && readFileSync(log, "utf8").includes(`window ${LOGIN} could not load ${url.slice(0, 40)}`), {
      what: "the failed load replaced by the app's text",
    });
    assert.deepEqual(await driver.invoke("zk_test_close_window_at", { label: LOGIN }), { ok: null });
    await waitFor(async () => (await loginWindow()) === null, { what: "the window to go" });
    assert.deepEqual(await settle(), [["oauth-cancelled", null]]);
  });
});
