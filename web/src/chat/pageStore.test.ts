import { afterEach, describe, expect, it, vi } from "vitest";
import { ChatPageStore, checkPage, checkQuestionCard, deliveryLabel, pollWhile } from "./pageStore";

const SID = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
const e = (id: string, ts = "", extra: Record<string, unknown> = {}) => ({ id, role: "assistant", text: id, tool: null, ts, ...extra });

afterEach(() => vi.useRealTimers());

function scripted(pages: unknown[]) {
  const request = vi.fn(async (_position: Record<string, unknown>) => {
    const next = pages.shift();
    if (next instanceof Error) throw next;
    return next;
  });
  return { request, store: new ChatPageStore(request) };
}

describe("checks", () => {
  it("labels the eight delivery states and nothing else", () => {
    expect(["queued", "dispatching", "submitted", "running", "done", "failed", "cancelled", "delivery_unknown"].map(deliveryLabel)).toEqual([
      "차례 대기 · 현재 작업이 끝나면 전달",
      "전달 중",
      "전달됨",
      "이 요청 작업 중",
      "이 요청 작업 완료",
      "작업 실패 · 내용 확인 필요",
      "작업 취소됨",
      "전달 확인 필요 · 입력 보존됨",
    ]);
    expect(deliveryLabel("toString")).toBe("");
    expect(deliveryLabel(undefined)).toBe("");
  });

  const q = { question: "Q", header: "H", multiSelect: false, options: [{ label: "A", description: "a" }] };
  it.each([
    ["a good card", { toolUseId: "t", questions: [q], pending: true }, true],
    ["a Codex card without options", { toolUseId: "t", questions: [{ ...q, options: [] }], provider: "codex" }, true],
    ["a Claude card without options", { toolUseId: "t", questions: [{ ...q, options: [] }] }, false],
    ["five questions", { toolUseId: "t", questions: [q, q, q, q, q] }, false],
    ["five options", { toolUseId: "t", questions: [{ ...q, options: Array(5).fill(q.options[0]) }] }, false],
    ["a long tool-use id", { toolUseId: "t".repeat(201), questions: [q] }, false],
    ["a question without multiSelect", { toolUseId: "t", questions: [{ question: "Q", header: "H", options: q.options }] }, false],
  ])("%s", (_name, value, ok) => {
    expect(checkQuestionCard(value) !== null).toBe(ok);
  });

  it("keeps only valid members of a page", () => {
    const page = checkPage({
      entries: [e("a", "", { provider: "gpt", model: "m".repeat(100), deliveryState: "odd", isError: "no" }), { id: "", role: "user", text: "x" }, { id: "b", role: "robot", text: "x" }],
      routing: { preferred: "agy", revision: 3 },
      workerRecipient: { provider: "codex", canQueue: true, state: "running", model: "m", effort: "high", jobId: "A".repeat(32) },
      cursor: -1,
      before: 2.5,
      pendingQuestions: [{ toolUseId: "t", questions: [{ question: "Q", header: "H", multiSelect: false, options: [{ label: "A", description: "" }] }], pending: false }],
    });
    expect(page?.entries).toEqual([{ id: "a", role: "assistant", text: "a", tool: null, ts: "", model: "m".repeat(80) }]);
    expect(page?.routing).toEqual({ preferred: "agy", revision: 3 });
    expect(page?.workerRecipient).toBeUndefined();
    expect(page?.cursor).toBe(0);
    expect(page?.before).toBeNull();
    expect(page?.pendingQuestions).toEqual([]);
  });
});

describe("ChatPageStore", () => {
  it("loads, follows the cursor, drops repeated ids and replaces live entries in place", async () => {
    const { request, store } = scripted([
      { sessionId: SID, entries: [e("a", "2026-01-02T10:00:00Z"), e("w:x:assignment", "2026-01-02T10:01:00Z")], cursor: 5, hasMore: true, before: 2 },
      { sessionId: SID, entries: [e("a", "2026-01-02T10:00:00Z"), e("w:x:assignment", "2026-01-02T10:01:00Z", { text: "new" })], cursor: 7 },
      { sessionId: SID, entries: [e("c", "2026-01-02T09:30:00Z")], cursor: 8 },
    ]);
    const seen = vi.fn();
    store.subscribe(seen);
    await store.tick();
    expect(store.getState()).toMatchObject({ loaded: true, hasMore: true, sessionId: SID });
    await store.tick();
    expect(request.mock.calls[1][0]).toEqual({ cursor: 5, sessionId: SID });
    expect(store.getState().entries.map((x) => [x.id, x.text])).toEqual([
      ["a", "a"],
      ["w:x:assignment", "new"],
    ]);
    await store.tick();
    expect(store.getState().entries.map((x) => x.id)).toEqual(["c", "a", "w:x:assignment"]);
    expect(request.mock.calls[2][0]).toEqual({ cursor: 7, sessionId: SID });
    const notified = seen.mock.calls.length;
    await store.tick();
    expect(seen.mock.calls.length).toBe(notified + 1);
  });

  it("an entries object is an unreadable answer and leaves the entries", async () => {
    const { store } = scripted([{ sessionId: SID, entries: [e("a")], cursor: 1 }, { entries: { a: 1 } }, new Error("탭이 닫혔습니다")]);
    await store.tick();
    await store.tick();
    expect(store.getState().error).toBe("이 컴퓨터의 응답을 읽지 못했습니다");
    expect(store.getState().entries.map((x) => x.id)).toEqual(["a"]);
    await store.tick();
    expect(store.getState().error).toBe("탭이 닫혔습니다");
  });

  it("an unsupported answer empties the view and the next tick starts over", async () => {
    const { request, store } = scripted([
      { sessionId: SID, entries: [e("a")], cursor: 3 },
      { unsupported: "Claude/Codex 탭에서 대화를 볼 수 있습니다" },
      { sessionId: SID, entries: [e("b")], cursor: 9 },
    ]);
    await store.tick();
    await store.tick();
    expect(store.getState()).toMatchObject({ entries: [], sessionId: null, unsupported: "Claude/Codex 탭에서 대화를 볼 수 있습니다", loaded: true });
    await store.tick();
    expect(request.mock.calls[2][0]).toEqual({});
    expect(store.getState().entries.map((x) => x.id)).toEqual(["b"]);
  });

  it("two quick loadOlder calls make one request; older entries go in front", async () => {
    const { request, store } = scripted([
      { sessionId: SID, entries: [e("b")], cursor: 3, hasMore: true, before: 10 },
      { sessionId: SID, entries: [e("a"), e("b")], hasMore: false, before: 0 },
    ]);
    await store.tick();
    await Promise.all([store.loadOlder(), store.loadOlder()]);
    expect(request).toHaveBeenCalledTimes(2);
    expect(request.mock.calls[1][0]).toEqual({ before: 10, sessionId: SID });
    expect(store.getState()).toMatchObject({ hasMore: false, loadingOlder: false });
    expect(store.getState().entries.map((x) => x.id)).toEqual(["a", "b"]);
  });

  it("a reset drops an answer still under way", async () => {
    let release: (v: unknown) => void = () => {};
    const store = new ChatPageStore(() => new Promise((resolve) => (release = resolve)));
    const tick = store.tick();
    store.reset();
    release({ sessionId: SID, entries: [e("a")], cursor: 1 });
    await tick;
    expect(store.getState()).toMatchObject({ loaded: false, entries: [] });
  });
});

describe("pollWhile", () => {
  it("runs at once, then every interval while the condition holds", () => {
    vi.useFakeTimers();
    let visible = true;
    const fn = vi.fn();
    const stop = pollWhile(fn, 1000, () => visible);
    expect(fn).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(2000);
    expect(fn).toHaveBeenCalledTimes(3);
    visible = false;
    vi.advanceTimersByTime(3000);
    expect(fn).toHaveBeenCalledTimes(3);
    visible = true;
    vi.advanceTimersByTime(1000);
    stop();
    vi.advanceTimersByTime(5000);
    expect(fn).toHaveBeenCalledTimes(4);
  });
});
