import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { jwt } from "@/test/jwt";
import { ApiError, apiFetch, isUserFacingText } from "./apiFetch";
import { getToken, setToken } from "./token";
import { resetTokenListenerForTests } from "./tokenListener";
import {
  claimRefresh,
  isAuthDegraded,
  isRevokedOrExpired,
  noteAuthFailure,
  readErrorDetail,
  resetAuthTrackerForTests,
} from "./tracker";

const TOKEN = jwt({ sub: "u1", email: "a@x" });
const MSG_401 = "로그인이 필요합니다. 다시 로그인해 주세요.";

type Reply = { status: number; body?: string; type?: string };

/** A fetch that answers from a queue and records what was sent. */
function serve(...replies: Reply[]) {
  const queue = [...replies];
  const fetchMock = vi.fn(async (_url: string, _init: RequestInit) => {
    const next = queue.length > 1 ? queue.shift()! : queue[0];
    const body = next.status === 204 ? null : (next.body ?? "");
    return new Response(body, {
      status: next.status,
      headers: next.type ? { "content-type": next.type } : {},
    });
  });
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

const authOf = (call: unknown[]) => ((call[1] as RequestInit).headers as Record<string, string>).Authorization;

let events: string[] = [];
const record = (e: Event) => events.push(e.type);

beforeEach(() => {
  events = [];
  window.addEventListener("zeb-auth-update", record);
  window.addEventListener("zeb-auth-degraded", record);
});

afterEach(() => {
  window.removeEventListener("zeb-auth-update", record);
  window.removeEventListener("zeb-auth-degraded", record);
  resetAuthTrackerForTests();
  resetTokenListenerForTests();
  vi.useRealTimers();
});

async function failureOf(promise: Promise<unknown>): Promise<ApiError> {
  try {
    await promise;
  } catch (error) {
    return error as ApiError;
  }
  throw new Error("expected a failure");
}

describe("apiFetch requests and answers", () => {
  it("without a stored token fails with the 401 message, sends nothing and announces the sign-out", async () => {
    const fetchMock = serve({ status: 200 });
    const error = await failureOf(apiFetch("/projects"));
    expect(error).toBeInstanceOf(ApiError);
    expect([error.name, error.message, error.status, error.detail]).toEqual(["ApiError", MSG_401, 401, null]);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(events).toEqual(["zeb-auth-update"]);
  });

  it("builds the request: URL, method, JSON body, headers under the caller's and the bearer token", async () => {
    setToken(TOKEN);
    const fetchMock = serve({ status: 200, body: '{"ok":true}', type: "application/json; charset=utf-8" });
    const signal = new AbortController().signal;
    const result = await apiFetch("/runs/1", { method: "POST", body: { a: 1 }, headers: { "X-Req": "1" }, signal });
    expect(result).toEqual({ ok: true });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("/api/runs/1");
    expect(init).toMatchObject({ method: "POST", body: '{"a":1}', signal });
    expect(init.headers).toEqual({ "Content-Type": "application/json", "X-Req": "1", Authorization: `Bearer ${TOKEN}` });
  });

  it.each([
    ["204", { status: 204 }],
    ["a success answered as plain text", { status: 200, body: "fine", type: "text/plain" }],
    ["a success without a content type", { status: 200, body: '{"a":1}' }],
  ])("%s gives null", async (_name, reply) => {
    setToken(TOKEN);
    serve(reply);
    await expect(apiFetch("/x")).resolves.toBeNull();
  });

  it.each([
    ["a Korean sentence in the JSON detail", 409, '{"detail":"이미 실행 중인 작업이 있습니다."}', "이미 실행 중인 작업이 있습니다.", "이미 실행 중인 작업이 있습니다."],
    ["a machine word joined by underscores", 400, '{"detail":"project_not_ready"}', "요청을 처리할 수 없습니다. 입력을 확인해 주세요.", "project_not_ready"],
    ["a machine word joined by hyphens", 404, '{"detail":"run-missing"}', "요청한 항목을 찾을 수 없습니다.", "run-missing"],
    ["an HTML page", 502, "<html><body>Bad Gateway</body></html>", "서버에 일시적으로 연결할 수 없습니다. 잠시 후 다시 시도해 주세요.", null],
    ["a plain-text sentence", 503, "  Maintenance until 10:00.  ", "Maintenance until 10:00.", null],
    ["a Python trace", 500, "Traceback (most recent call last): boom", "서버 오류가 발생했습니다. 잠시 후 다시 시도해 주세요.", null],
    ["a detail that is not text", 422, '{"detail":[{"loc":["body"]}]}', "입력값이 올바르지 않습니다. 다시 확인해 주세요.", null],
    ["an unlisted status", 418, "", "요청을 처리하지 못했습니다. 잠시 후 다시 시도해 주세요.", null],
    ["digits only", 429, "429", "요청이 너무 많습니다. 잠시 후 다시 시도해 주세요.", null],
  ])("a failure with %s", async (_name, status, body, message, detail) => {
    setToken(TOKEN);
    serve({ status, body, type: "application/json" });
    const error = await failureOf(apiFetch("/x"));
    expect([error.message, error.status, error.detail]).toEqual([message, status, detail]);
  });

  it("a long sentence is cut to 300 characters only when it is still user-facing", async () => {
    setToken(TOKEN);
    const detail = "이 작업은 지금 진행할 수 없습니다. ".repeat(8).trim();
    expect(detail.length).toBeLessThanOrEqual(200);
    serve({ status: 409, body: JSON.stringify({ detail }) });
    expect((await failureOf(apiFetch("/x"))).message).toBe(detail);
  });

  it("no answer at all rejects with an ApiError of status 0; an abort passes through", async () => {
    setToken(TOKEN);
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))));
    const error = await failureOf(apiFetch("/x"));
    expect([error.name, error.status]).toEqual(["ApiError", 0]);
    const abort = new DOMException("The operation was aborted.", "AbortError");
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(abort)));
    await expect(apiFetch("/x")).rejects.toBe(abort);
  });
});

describe("apiFetch and 401 answers", () => {
  it("detail 'expired' without a fresh token signs out at once", async () => {
    setToken(TOKEN);
    const fetchMock = serve({ status: 401, body: '{"detail":"Token expired"}' });
    const error = await failureOf(apiFetch("/x"));
    expect([error.message, error.status, error.detail]).toEqual(["Unauthorized", 401, "Token expired"]);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(getToken()).toBeNull();
    expect(events).toEqual(["zeb-auth-update"]);
  });

  it("detail 'revoked' with a fresh token from the embedding page retries once with it", async () => {
    setToken(TOKEN);
    vi.spyOn(window, "parent", "get").mockReturnValue({
      postMessage: () =>
        queueMicrotask(() =>
          window.dispatchEvent(
            new MessageEvent("message", { origin: "https://zebkorvane.com", data: { type: "ZEB_AUTH", token: "fresh" } }),
          ),
        ),
    } as unknown as Window);
    const fetchMock = serve({ status: 401, body: "token revoked" }, { status: 200, body: "[1]", type: "application/json" });
    await expect(apiFetch("/x")).resolves.toEqual([1]);
    expect(fetchMock.mock.calls.map(authOf)).toEqual([`Bearer ${TOKEN}`, "Bearer fresh"]);
  });

  it("'invalid' with 'expired' takes the retry path; a success ends the degraded state", async () => {
    vi.useFakeTimers();
    setToken(TOKEN);
    const fetchMock = serve(
      { status: 401, body: '{"detail":"invalid or expired token"}' },
      { status: 401, body: "" },
      { status: 200, body: '{"v":2}', type: "application/json" },
    );
    const result = apiFetch("/x");
    await vi.advanceTimersByTimeAsync(999);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(isAuthDegraded()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(2000);
    await expect(result).resolves.toEqual({ v: 2 });
    expect(fetchMock).toHaveBeenCalledTimes(3);
    expect(isAuthDegraded()).toBe(false);
    expect(getToken()).toBe(TOKEN);
    expect(events).toEqual(["zeb-auth-degraded", "zeb-auth-degraded"]);
  });

  it("retries three times with 1, 2 and 4 s, then fails but keeps the user signed in", async () => {
    vi.useFakeTimers();
    setToken(TOKEN);
    const fetchMock = serve({ status: 401, body: "" });
    const result = failureOf(apiFetch("/x"));
    await vi.advanceTimersByTimeAsync(7000);
    const error = await result;
    expect([error.message, error.status]).toEqual(["Unauthorized", 401]);
    expect(fetchMock).toHaveBeenCalledTimes(4);
    expect(getToken()).toBe(TOKEN);
    expect(isAuthDegraded()).toBe(true);
  });

  it("a revoked detail during the retries signs out", async () => {
    vi.useFakeTimers();
    setToken(TOKEN);
    const fetchMock = serve({ status: 401, body: "nope" }, { status: 401, body: '{"detail":"session revoked"}' });
    const result = failureOf(apiFetch("/x"));
    await vi.advanceTimersByTimeAsync(1000);
    const error = await result;
    expect([error.message, error.detail]).toEqual(["Unauthorized", "session revoked"]);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(getToken()).toBeNull();
    expect(isAuthDegraded()).toBe(false);
  });

  it("concurrent 401s share one recovery: the waiter resends with the leader's good token", async () => {
    vi.useFakeTimers();
    setToken(TOKEN);
    const fetchMock = serve(
      { status: 401, body: "" },
      { status: 401, body: "" },
      { status: 200, body: '"a"', type: "application/json" },
      { status: 200, body: '"b"', type: "application/json" },
    );
    const first = apiFetch("/a");
    const second = apiFetch("/b");
    await vi.advanceTimersByTimeAsync(1000);
    await expect(Promise.all([first, second])).resolves.toEqual(["a", "b"]);
    expect(fetchMock).toHaveBeenCalledTimes(4);
  });

  it("while degraded with no recovery running, a 401 is not retried; 600 s of 401s sign out", async () => {
    vi.useFakeTimers();
    setToken(TOKEN);
    const fetchMock = serve({ status: 401, body: "" });
    const t0 = Date.now();
    expect(noteAuthFailure(t0)).toBe(false);
    for (let elapsed = 100_000; elapsed < 600_000; elapsed += 100_000) {
      vi.setSystemTime(t0 + elapsed);
      await expect(apiFetch("/x")).rejects.toMatchObject({ status: 401 });
      expect(getToken()).toBe(TOKEN);
    }
    expect(fetchMock).toHaveBeenCalledTimes(5);
    vi.setSystemTime(t0 + 600_000);
    await expect(apiFetch("/x")).rejects.toMatchObject({ status: 401 });
    expect(getToken()).toBeNull();
    expect(fetchMock).toHaveBeenCalledTimes(6);
  });

  it("an abort while waiting to retry rejects with AbortError and frees the recovery", async () => {
    vi.useFakeTimers();
    setToken(TOKEN);
    serve({ status: 401, body: "" });
    const controller = new AbortController();
    const result = failureOf(apiFetch("/x", { signal: controller.signal }));
    await vi.advanceTimersByTimeAsync(500);
    controller.abort();
    const error = await result;
    expect([error.name, error.message]).toEqual(["AbortError", "Aborted"]);
    // The leader settled, so the next claim does not wait on a dead recovery.
    expect(claimRefresh().role).not.toBe("waiter");
  });
});

describe("auth-failure tracker", () => {
  it.each([
    [null, false],
    ["", false],
    ["Token Expired", true],
    ["  REVOKED  ", true],
    ["token has been revoked; invalid", true],
    ["invalid or expired token", false],
    ["expired_token", false],
    ["unexpired", false],
    ["invalid signature", false],
  ])("isRevokedOrExpired(%j) is %s", (detail, expected) => {
    expect(isRevokedOrExpired(detail)).toBe(expected);
  });

  it.each([
    ["  plain words  ", "plain words"],
    ["", null],
    ['{"detail":"  Token expired "}', "Token expired"],
    ['{"detail":"   "}', null],
    ['{"detail":5}', null],
    ['{"detail":', null],
  ])("readErrorDetail(%j) is %j", async (body, expected) => {
    await expect(readErrorDetail(new Response(body, { status: 401 }))).resolves.toBe(expected);
  });

  it("a run of 401s restarts after a 120 s gap and ends at 600 s", () => {
    const t = 1_000_000;
    expect(noteAuthFailure(t)).toBe(false);
    expect(noteAuthFailure(t + 120_000)).toBe(false); // exactly the gap: the same run
    const restart = t + 240_001; // more than the gap: a new run starts here
    expect(noteAuthFailure(restart)).toBe(false);
    // Past 600 s after the first run's start, but not after the new run's.
    for (let k = 1; k <= 5; k += 1) expect(noteAuthFailure(restart + k * 100_000)).toBe(false);
    expect(noteAuthFailure(restart + 600_000)).toBe(true);
    expect(isAuthDegraded()).toBe(true); // the sign-out decision leaves the flag to the caller
  });

  it("sends zeb-auth-degraded only when the flag changes", () => {
    noteAuthFailure(1);
    noteAuthFailure(2);
    expect(events).toEqual(["zeb-auth-degraded"]);
  });
});

describe("isUserFacingText", () => {
  it.each([
    ["이미 존재합니다.", true],
    ["Unauthorized", true],
    ["プロジェクトが見つかりません", true],
    ["Not found", true],
    ["invalid_token", false],
    ["rate-limit-exceeded", false],
    ["{\"a\":1}", false],
    ["[1,2]", false],
    ["<p>x</p>", false],
    ["   ", false],
    ["12345", false],
    ["x".repeat(201), false],
    ["TypeError: x is undefined", false],
    ["failed at Object.run (app.js:1)", false],
    ["Unhandled Exception in worker", false],
  ])("%j → %s", (text, expected) => {
    expect(isUserFacingText(text)).toBe(expected);
  });
});
