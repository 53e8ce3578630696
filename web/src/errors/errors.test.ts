import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setToken } from "@/auth/token";
import { ApiError } from "@/auth/apiFetch";
import { classifyError, describeError, errorLogText, errorText } from "./classify";
import { installGlobalErrorReporting, reportClientError, resetReporterForTests, stripUrlSecrets } from "./report";

const named = (name: string, message: string) => Object.assign(new Error(message), { name });

describe("errorText", () => {
  const abort = named("AbortError", "Aborted");
  // What a person reads: never a class name or a program's "…Error: " prefix.
  it.each([
    ["a plain Error: message only", new Error("boom"), "boom"],
    ["a named error loses its class name", new TypeError("x is undefined"), "x is undefined"],
    ["an ApiError", new ApiError("로그인이 필요합니다.", 401, null), "로그인이 필요합니다."],
    ["a message that carries a class prefix", new Error("ApiError: 로그인이 필요합니다"), "로그인이 필요합니다"],
    ["a text with a class prefix", "TypeError: x is undefined", "x is undefined"],
    ["a text with nested prefixes", "Error: RangeError: too far", "too far"],
    ["an exception prefix", "RuntimeException: 실패", "실패"],
    ["a prefix only at the start", "설정 실패 (Error: x)", "설정 실패 (Error: x)"],
    ["an object with a message and a name", { name: "ApiError", message: "서버 오류" }, "서버 오류"],
    ["the web view's failed fetch", new TypeError("Failed to fetch"), "네트워크에 연결되어 있지 않습니다."],
    ["the web view's failed load", new TypeError("Load failed"), "네트워크에 연결되어 있지 않습니다."],
    ["an aborted request", abort, "응답 시간이 초과되었습니다."],
    ["a text", "just text", "just text"],
    ["null", null, ""],
    ["undefined", undefined, ""],
    ["a number", 42, "42"],
    ["an object", { code: "E_FAILED" }, '{"code":"E_FAILED"}'],
    ["a long text, cut to 600", "x".repeat(700), "x".repeat(600)],
  ])("%s", (_name, error, expected) => {
    expect(errorText(error)).toBe(expected);
  });

  it("falls back to plain text for values JSON cannot write", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(errorText(cyclic)).toBe("[object Object]");
    expect(errorText(10n)).toBe("10");
  });
});

describe("errorLogText", () => {
  it.each([
    ["keeps the class name for logs", new TypeError("x is undefined"), "TypeError: x is undefined"],
    ["an ApiError", new ApiError("로그인이 필요합니다.", 401, null), "ApiError: 로그인이 필요합니다."],
    ["a plain Error", new Error("boom"), "boom"],
    ["a text as it is", "Error: kept", "Error: kept"],
  ])("%s", (_name, error, expected) => {
    expect(errorLogText(error)).toBe(expected);
  });
});

describe("classifyError", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["401", { status: 401 }, "permission"],
    ["403", { status: 403 }, "permission"],
    ["404", new ApiError("x", 404, null), "notFound"],
    ["410", { status: 410 }, "notFound"],
    ["408", { status: 408 }, "timeout"],
    ["504 before 5xx", { status: 504 }, "timeout"],
    ["500", { status: 500 }, "server"],
    ["503 from response", { response: { status: 503 } }, "server"],
    ["status 0", { status: 0 }, "offline"],
    ["status wins over words", Object.assign(new Error("timed out"), { status: 403 }), "permission"],
    ["a 4xx falls through to words", Object.assign(new Error("no such project"), { status: 400 }), "notFound"],
    ["AbortError", named("AbortError", "Aborted"), "timeout"],
    ["TimeoutError", named("TimeoutError", "x"), "timeout"],
    ["TypeError: Failed to fetch", new TypeError("Failed to fetch"), "offline"],
    ["TypeError without network words", new TypeError("x is not a function"), "unknown"],
    ["timed out", "request timed out", "timeout"],
    ["time out", "connection time out", "timeout"],
    ["deadline", "deadline exceeded", "timeout"],
    ["Korean timeout", "응답 시간이 초과되었습니다", "timeout"],
    ["ECONNREFUSED", "connect ECONNREFUSED 127.0.0.1:80", "offline"],
    ["Korean offline", "오프라인 상태입니다", "offline"],
    ["unauthorised (s)", "Unauthorised", "permission"],
    ["not allowed", "blocked: host not allowed", "permission"],
    ["Korean sign-in", "로그인이 필요합니다", "permission"],
    ["ENOENT", "ENOENT: open '/x'", "notFound"],
    ["Korean not found", "파일을 찾을 수 없습니다", "notFound"],
    ["nothing matches", "E_FAILED", "unknown"],
    ["nothing at all", null, "unknown"],
  ])("%s → %s", (_name, error, kind) => {
    expect(classifyError(error)).toBe(kind);
  });

  it("the browser being offline makes an otherwise unknown error offline", () => {
    vi.spyOn(navigator, "onLine", "get").mockReturnValue(false);
    expect(classifyError(new Error("whatever"))).toBe("offline");
    expect(classifyError({ status: 500 })).toBe("server");
  });

  it("describeError gives the kind's Korean title and hint, the text and the status", () => {
    expect(describeError(new ApiError("gone", 404, null))).toEqual({
      kind: "notFound",
      title: "찾는 항목이 없습니다.",
      hint: expect.any(String),
      detail: "gone",
      status: 404,
    });
    expect(describeError("socket disconnected")).toMatchObject({
      kind: "offline",
      title: "네트워크에 연결되어 있지 않습니다.",
      status: null,
    });
  });
});

describe("reportClientError", () => {
  let fetchMock: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    fetchMock = vi.fn(async () => new Response(null, { status: 204 }));
    vi.stubGlobal("fetch", fetchMock);
    setToken("tok");
  });

  afterEach(() => {
    resetReporterForTests();
    vi.useRealTimers();
  });

  const sent = () => fetchMock.mock.calls.map(([, init]) => JSON.parse((init as RequestInit).body as string));

  it("posts the report with its members in order, without cookies and kept alive", () => {
    const error = new Error("render broke");
    error.stack = "Error: render broke\n    at View (zk://localhost/_next/app.js?v=1:2:3)";
    reportClientError({ screen: "workspace", panel: "term-1", kind: "render", error, extraStack: "\n    in Panel" });
    const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect(url).toBe("/api/client-errors");
    expect(init).toMatchObject({ method: "POST", keepalive: true, credentials: "omit" });
    expect((init.headers as Record<string, string>).Authorization).toBe("Bearer tok");
    const body = sent()[0];
    expect(Object.keys(body)).toEqual(["screen", "kind", "message", "appVersion", "panel", "stack"]);
    expect(body).toMatchObject({ screen: "workspace", kind: "render", message: "render broke", panel: "term-1" });
    expect(body.stack).toBe("Error: render broke\n    at View (zk://localhost/_next/app.js)\n\n    in Panel");
  });

  it("leaves out an absent panel and an empty stack, and classifies when no kind is given", () => {
    reportClientError({ screen: "s", error: "request timed out" });
    const body = sent()[0];
    expect(Object.keys(body)).toEqual(["screen", "kind", "message", "appVersion"]);
    expect(body.kind).toBe("timeout");
  });

  it("cuts screen, panel, message and stack to their limits", () => {
    const error = new Error("m".repeat(400));
    error.stack = "s".repeat(3000);
    reportClientError({ screen: "x".repeat(100), panel: "p".repeat(100), kind: "render", error });
    const body = sent()[0];
    expect([body.screen.length, body.panel.length, body.message.length, body.stack.length]).toEqual([64, 64, 300, 2048]);
  });

  it.each([
    ["query and fragment", "see https://app.x/p?token=abc#frag now", "see https://app.x/p now"],
    ["up to a closing parenthesis", "(http://h/a?code=1)", "(http://h/a)"],
    ["up to a quote", `url "zk://localhost/x#a" and 'https://h/?q=1'`, `url "zk://localhost/x" and 'https://h/'`],
    ["several URLs", "a https://h/1?x b https://h/2#y", "a https://h/1 b https://h/2"],
    ["a text without URLs", "path?x=1", "path?x=1"],
  ])("removes URL secrets: %s", (_name, text, expected) => {
    expect(stripUrlSecrets(text)).toBe(expected);
  });

  it("sends the same report once a minute, and again after that", () => {
    vi.useFakeTimers();
    const report = () => reportClientError({ screen: "s", panel: "p", kind: "render", error: new Error("same") });
    report();
    report();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    reportClientError({ screen: "s", panel: "other", kind: "render", error: new Error("same") });
    expect(fetchMock).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(59_999);
    report();
    expect(fetchMock).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(1);
    report();
    expect(fetchMock).toHaveBeenCalledTimes(3);
  });

  it("reports differing only after 120 characters count as the same", () => {
    const base = "x".repeat(120);
    reportClientError({ screen: "s", kind: "k", error: `${base}A` });
    reportClientError({ screen: "s", kind: "k", error: `${base}B` });
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it("forgets every remembered key once 200 are held", () => {
    for (let i = 0; i < 200; i += 1) reportClientError({ screen: "s", kind: "k", error: `e${i}` });
    reportClientError({ screen: "s", kind: "k", error: "e0" });
    expect(fetchMock).toHaveBeenCalledTimes(200);
    reportClientError({ screen: "s", kind: "k", error: "e200" }); // clears, then remembers e200 only
    reportClientError({ screen: "s", kind: "k", error: "e0" });
    expect(fetchMock).toHaveBeenCalledTimes(202);
  });

  it("sends nothing without a token, yet remembers the report", () => {
    window.localStorage.clear();
    reportClientError({ screen: "s", kind: "k", error: "x" });
    setToken("tok");
    reportClientError({ screen: "s", kind: "k", error: "x" });
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("never throws, whatever fails", async () => {
    fetchMock.mockRejectedValue(new TypeError("Failed to fetch"));
    expect(() => reportClientError({ screen: "s", kind: "k", error: "a" })).not.toThrow();
    fetchMock.mockImplementation(() => {
      throw new Error("sync failure");
    });
    expect(() => reportClientError({ screen: "s", kind: "k", error: "b" })).not.toThrow();
    const hostile = { get message(): string { throw new Error("getter"); }, name: "X" };
    expect(() => reportClientError({ screen: "s", error: hostile })).not.toThrow();
    await Promise.resolve();
  });
});

describe("installGlobalErrorReporting", () => {
  it("reports uncaught errors and rejections once installed, and stops when removed", () => {
    const fetchMock = vi.fn(async (_url: string, _init: RequestInit) => new Response(null, { status: 204 }));
    vi.stubGlobal("fetch", fetchMock);
    setToken("tok");
    const uninstall = installGlobalErrorReporting();
    expect(installGlobalErrorReporting("again")).toBeTypeOf("function");

    window.dispatchEvent(new ErrorEvent("error", { error: new Error("uncaught one"), message: "uncaught one" }));
    window.dispatchEvent(new ErrorEvent("error", { message: "" })); // neither error nor message: ignored
    const rejection = new Event("unhandledrejection") as Event & { reason?: unknown };
    rejection.reason = "rejected two";
    window.dispatchEvent(rejection);
    uninstall();
    window.dispatchEvent(new ErrorEvent("error", { message: "after" }));

    const bodies = fetchMock.mock.calls.map(([, init]) => JSON.parse(init.body as string));
    expect(bodies.map((b) => [b.screen, b.kind, b.message])).toEqual([
      ["app", "unhandled", "uncaught one"],
      ["app", "unhandled", "rejected two"],
    ]);
    // Removed, so a new installation takes effect.
    const again = installGlobalErrorReporting("root");
    window.dispatchEvent(new ErrorEvent("error", { message: "third" }));
    again();
    expect(fetchMock).toHaveBeenCalledTimes(3);
    resetReporterForTests();
  });
});
