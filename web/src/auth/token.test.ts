import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { b64url, jwt } from "@/test/jwt";
import { getToken, isTokenExpired, setToken, tokenIdentity } from "./token";
import { initTokenListener, requestTokenRefresh, resetTokenListenerForTests } from "./tokenListener";

describe("tokenIdentity", () => {
  it.each([
    ["email claim, trimmed", { sub: "u1", email: "  a@x.io ", name: "Ann" }, { email: "a@x.io", sub: "u1" }],
    ["name when email is blank", { sub: "u1", email: "  ", name: "Ann" }, { email: "Ann", sub: "u1" }],
    ["name when email is not text", { sub: "u1", email: 5, name: "Ann" }, { email: "Ann", sub: "u1" }],
    ["no email or name", { sub: " u1 " }, { email: null, sub: " u1 " }],
    ["Korean name (UTF-8)", { sub: "u1", name: "김하나" }, { email: "김하나", sub: "u1" }],
    ["blank sub", { sub: "  ", email: "a@x" }, null],
    ["numeric sub", { sub: 7, email: "a@x" }, null],
    ["array payload", [{ sub: "u1" }], null],
  ])("%s", (_name, payload, expected) => {
    setToken(jwt(payload));
    expect(tokenIdentity()).toEqual(expected);
  });

  it("reads a payload whose base64url text holds '-' and '_'", () => {
    // "~~~" and "???" encode to "fn5-" and "Pz8_" in base64url.
    const token = jwt({ sub: "~~~???", email: "x@y", exp: 4102444800 });
    expect(token.split(".")[1]).toMatch(/[-_]/);
    setToken(token);
    expect(tokenIdentity()).toEqual({ email: "x@y", sub: "~~~???" });
    expect(isTokenExpired()).toBe(false);
  });

  it.each([
    ["no token", null],
    ["two parts", `h.${b64url('{"sub":"u"}')}`],
    ["four parts", `h.${b64url('{"sub":"u"}')}.s.x`],
    ["standard base64 characters in the payload", `h.${b64url('{"sub":"u"}')}+/.s`],
    ["not JSON", `h.${b64url("nope")}.s`],
    ["malformed UTF-8", `h.${btoa('{"sub":"\xff"}').replace(/=+$/, "").replace(/\//g, "_")}.s`],
  ])("null for %s", (_name, token) => {
    if (token) setToken(token);
    expect(tokenIdentity()).toBeNull();
  });
});

describe("isTokenExpired", () => {
  const now = Date.UTC(2030, 0, 1);
  const nowSec = now / 1000;

  it.each([
    ["no exp", { sub: "u" }, false],
    ["exp 0", { sub: "u", exp: 0 }, false],
    ["exp in the future", { sub: "u", exp: nowSec + 60 }, false],
    ["exp exactly now", { sub: "u", exp: nowSec }, false],
    ["exp in the past", { sub: "u", exp: nowSec - 1 }, true],
    ["exp not a number", { sub: "u", exp: "soon" }, true],
  ])("%s → %s", (_name, payload, expired) => {
    setToken(jwt(payload));
    expect(isTokenExpired(now)).toBe(expired);
  });

  it.each([
    ["no token", null],
    ["unreadable payload", "a.b.c"],
    ["not a JWT", "opaque-token"],
    ["malformed UTF-8", `h.${btoa('{"sub":"\xff"}').replace(/=+$/, "").replace(/\//g, "_")}.s`],
  ])("%s counts as expired", (_name, token) => {
    if (token) setToken(token);
    expect(isTokenExpired(now)).toBe(true);
  });
});

describe("token hand-over", () => {
  const events: string[] = [];
  const onUpdate = () => events.push("update");

  beforeEach(() => {
    events.length = 0;
    window.addEventListener("zeb-auth-update", onUpdate);
  });

  afterEach(() => {
    window.removeEventListener("zeb-auth-update", onUpdate);
    resetTokenListenerForTests();
    window.history.replaceState(null, "", "/");
  });

  const post = (origin: string, data: unknown) =>
    window.dispatchEvent(new MessageEvent("message", { origin, data }));

  it.each([
    ["the embedding page", "https://zebkorvane.com", "development", true],
    ["the embedding page", "https://zebkorvane.com", "production", true],
    ["a local dev server on 3000", "http://localhost:3000", "development", true],
    ["a local dev server on 3002", "http://localhost:3002", "development", true],
    ["a local dev server on 3000", "http://localhost:3000", "production", false],
    ["a local dev server on 3002", "http://localhost:3002", "production", false],
    ["another site", "https://evil.example", "development", false],
    ["a look-alike", "https://zebkorvane.com.evil.example", "development", false],
  ])("a token from %s (%s) in a %s build: accepted %s", (_name, origin, mode, accepted) => {
    vi.stubEnv("NODE_ENV", mode);
    initTokenListener();
    post(origin, { type: "ZEB_AUTH", token: "tok-1" });
    expect(getToken()).toBe(accepted ? "tok-1" : null);
    expect(events).toEqual(accepted ? ["update"] : []);
  });

  it.each([
    ["wrong type", { type: "ZEB_AUTH_REFRESH", token: "t" }],
    ["token not text", { type: "ZEB_AUTH", token: 5 }],
    ["empty token", { type: "ZEB_AUTH", token: "" }],
    ["not an object", "ZEB_AUTH"],
  ])("ignores a message with %s", (_name, data) => {
    initTokenListener();
    post("https://zebkorvane.com", data);
    expect(getToken()).toBeNull();
  });

  it.each([
    ["development", "tok-url"],
    ["production", null],
  ])("a token in the address (%s build) is taken out of the address; stored: %s", (mode, stored) => {
    vi.stubEnv("NODE_ENV", mode);
    window.history.pushState({ keep: 1 }, "", "/oauth/x?a=1&token=tok-url&b=2#frag");
    const length = window.history.length;
    initTokenListener();
    expect(getToken()).toBe(stored);
    expect(window.location.pathname + window.location.search + window.location.hash).toBe("/oauth/x?a=1&b=2#frag");
    expect(window.history.length).toBe(length);
    expect(window.history.state).toEqual({ keep: 1 });
    expect(events).toEqual([]);
  });

  it("only the first call installs anything", () => {
    const add = vi.spyOn(window, "addEventListener");
    initTokenListener();
    initTokenListener();
    expect(add.mock.calls.filter(([type]) => type === "message")).toHaveLength(1);
  });
});

describe("requestTokenRefresh", () => {
  afterEach(() => {
    resetTokenListenerForTests();
    vi.useRealTimers();
  });

  function inFrame() {
    const parent = { postMessage: vi.fn() };
    vi.spyOn(window, "parent", "get").mockReturnValue(parent as unknown as Window);
    return parent;
  }

  it("resolves to null at once outside a frame", async () => {
    await expect(requestTokenRefresh()).resolves.toBeNull();
  });

  it("asks the embedding page once for all callers and answers them with its token", async () => {
    const parent = inFrame();
    const first = requestTokenRefresh();
    const second = requestTokenRefresh();
    expect(second).toBe(first);
    expect(parent.postMessage).toHaveBeenCalledTimes(1);
    expect(parent.postMessage).toHaveBeenCalledWith({ type: "ZEB_AUTH_REFRESH" }, "https://zebkorvane.com");
    window.dispatchEvent(
      new MessageEvent("message", { origin: "https://zebkorvane.com", data: { type: "ZEB_AUTH", token: "fresh" } }),
    );
    await expect(first).resolves.toBe("fresh");
    // The exchange is over: a new call asks again.
    void requestTokenRefresh();
    expect(parent.postMessage).toHaveBeenCalledTimes(2);
  });

  it("gives null when the time limit passes first", async () => {
    vi.useFakeTimers();
    inFrame();
    const pending = requestTokenRefresh(5000);
    vi.advanceTimersByTime(4999);
    let settled = false;
    void pending.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    vi.advanceTimersByTime(1);
    await expect(pending).resolves.toBeNull();
  });
});
