import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("@/bridge/invoke", () => ({ invokeDesktopStrict: vi.fn() }));
vi.mock("@/conversation/workerConversation", () => ({ workerOverview: vi.fn() }));

import { invokeDesktopStrict } from "@/bridge/invoke";
import { workerOverview } from "@/conversation/workerConversation";
import {
  checkProgress,
  etaFor,
  fetchActivity,
  recentJobs,
  refreshActivity,
  resetActivityForTests,
  sparkline,
  subscribeActivity,
  tabBackgroundSummary,
  tabGoal,
  type ActivityJob,
  type ProgressRecord,
} from "./activity";
import {
  activityClass,
  activityCounts,
  agoText,
  blockerKind,
  dayLabel,
  elapsedText,
  isLongWait,
  jobListOrder,
  jobStatusLine,
  kindLabel,
  longestStalled,
  progressAgeText,
  progressFreshness,
  progressSummary,
  stateLabel,
} from "./activityText";

const invoke = vi.mocked(invokeDesktopStrict);
const overview = vi.mocked(workerOverview);
const MIN = 60_000;
const HOUR = 60 * MIN;
const T0 = new Date(2026, 11, 12, 10, 0, 0).getTime();

let reply: unknown;

function record(extra: Partial<ProgressRecord> = {}): ProgressRecord {
  return { panelId: "p1", goal: "ship", steps: [], now: "", done: false, startedAt: T0, updatedAt: T0, ...extra };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  resetActivityForTests();
  reply = { jobs: [], progress: [] };
  invoke.mockReset();
  invoke.mockImplementation(async () => reply as never);
  overview.mockReset();
  overview.mockResolvedValue({ jobs: [], entries: [] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("fetchActivity", () => {
  it("joins the worker overview: its jobs win, its progress covers its panels", async () => {
    reply = {
      jobs: [
        { kind: "codex", id: "w1", state: "running", startedAt: T0 },
        { kind: "shell", id: "s1", state: "running", startedAt: T0 },
      ],
      progress: [record({ panelId: "p1", goal: "mine" }), record({ panelId: "p2", goal: "kept" })],
    };
    overview.mockResolvedValue({
      jobs: [{ kind: "codex", id: "w1", state: "done", startedAt: T0 }],
      entries: [],
      progress: [record({ panelId: "p1", goal: "theirs" })],
    });
    const r = await fetchActivity();
    expect(r.jobs.map((j) => `${j.id}:${j.state}`)).toEqual(["s1:running", "w1:done"]);
    expect(r.progress.map((p) => `${p.panelId}:${p.goal}`)).toEqual(["p2:kept", "p1:theirs"]);
    expect(overview).toHaveBeenCalledWith(null);
  });

  it("fails without a reply and stands without the overview", async () => {
    reply = null;
    await expect(fetchActivity()).rejects.toThrow("활동을 확인할 수 없습니다");
    reply = { jobs: [{ kind: "shell", id: "s1", state: "running" }] };
    overview.mockRejectedValue(new Error("데스크톱 앱 작업자 대화 업데이트가 필요합니다"));
    expect((await fetchActivity()).jobs.map((j) => j.id)).toEqual(["s1"]);
  });

  it("lends a running shell the waiting text and update time of its panel's goal; drops old unknown deliveries", async () => {
    reply = {
      jobs: [
        { kind: "shell", id: "s1", state: "running", panelId: "p1", startedAt: T0 - HOUR, lastActivityAt: T0 - 20 * MIN },
        { kind: "subagent", id: "a1", state: "running", panelId: "p1", startedAt: T0 - HOUR, lastActivityAt: T0 + 1 },
        { kind: "codex", id: "c1", state: "delivery_unknown", startedAt: T0 - 6 * HOUR - 1 },
        { kind: "codex", id: "c2", state: "delivery_unknown", startedAt: T0 - 5 * HOUR },
      ],
      progress: [record({ waiting: "CI", updatedAt: T0 - MIN })],
    };
    const r = await fetchActivity();
    const byId = Object.fromEntries(r.jobs.map((j) => [j.id, j]));
    expect(byId.s1.waiting).toBe("CI");
    expect(byId.s1.lastActivityAt).toBe(T0 - MIN);
    expect(byId.a1.waiting).toBeUndefined();
    expect(byId.a1.lastActivityAt).toBe(T0 + 1);
    expect(Object.keys(byId)).toEqual(["s1", "a1", "c2"]);
    expect(jobStatusLine(byId.s1)).toEqual({ text: "1시간 0분째 · 대기 · CI", tone: "muted" });
  });

  it("samples activity at most every 2 s and forgets jobs that are gone", async () => {
    const job = (la: number): ActivityJob => ({ kind: "subagent", id: "a1", state: "running", startedAt: T0, lastActivityAt: la });
    const machine: ActivityJob = { kind: "machine", id: "machine:1", state: "running", cpu: 250, startedAt: T0 };
    const steps: Array<[number, number]> = [
      [0, 100],
      [1000, 200], // within 2 s: not sampled
      [2000, 200],
      [4000, 300],
    ];
    for (const [at, la] of steps) {
      vi.setSystemTime(T0 + at);
      reply = { jobs: [job(la), machine] };
      await fetchActivity();
    }
    expect(sparkline(job(0))).toEqual([1, 1]);
    expect(sparkline(machine)).toEqual([1, 1, 1]);
    vi.setSystemTime(T0 + 6000);
    reply = { jobs: [job(300)] };
    await fetchActivity();
    expect(sparkline(job(0))).toEqual([1, 1, 0]);
    expect(sparkline(machine)).toBeNull();
  });
});

describe("progress records", () => {
  it("checks records and drops the stale ones", () => {
    const now = T0;
    const raw = [
      { panelId: "", goal: "g", updatedAt: now },
      { panelId: "p", goal: "  ", updatedAt: now },
      {
        panelId: "p",
        goal: "g",
        updatedAt: now,
        done: false,
        steps: [{ title: "a", state: "doing", pct: 150 }, { title: "b", state: "started" }, { title: "c", state: "done", pct: 5 }],
        waiting: " ",
        autonomy: { loops: 10000, touches: 1 },
      },
      { panelId: "q", goal: "g", updatedAt: now, done: true, waiting: "x", waitingUntil: now + 1 },
    ];
    const out = checkProgress(raw, now);
    expect(out).toEqual([
      { panelId: "p", goal: "g", steps: [{ title: "a", state: "doing", pct: 100 }, { title: "c", state: "done" }], now: "", done: false, startedAt: 0, updatedAt: now },
      { panelId: "q", goal: "g", steps: [], now: "", done: true, startedAt: 0, updatedAt: now },
    ]);
  });

  it.each([
    ["done, 120 s after its update", record({ done: true, updatedAt: T0 - 120_000 }), true],
    ["done, 121 s after its update", record({ done: true, updatedAt: T0 - 121_000 }), false],
    ["working, updated 59 min ago", record({ updatedAt: T0 - 59 * MIN }), true],
    ["working, updated 61 min ago", record({ updatedAt: T0 - 61 * MIN }), false],
    ["waiting, updated 23 h ago", record({ waiting: "x", updatedAt: T0 - 23 * HOUR }), true],
    ["waiting, updated 25 h ago", record({ waiting: "x", updatedAt: T0 - 25 * HOUR }), false],
    ["waiting until 2 h ahead", record({ waiting: "x", waitingUntil: T0 + 2 * HOUR, updatedAt: T0 - 30 * HOUR }), true],
    ["waiting until 6 h ago", record({ waiting: "x", waitingUntil: T0 - 6 * HOUR, updatedAt: T0 - 30 * HOUR }), true],
    ["waiting until 6 h and a bit ago", record({ waiting: "x", waitingUntil: T0 - 6 * HOUR - 1, updatedAt: T0 - 30 * HOUR }), false],
    ["updated in the future", record({ updatedAt: T0 + 10 * HOUR }), true],
  ])("%s: kept %s", (_name, rec, kept) => {
    expect(checkProgress([rec], T0).length).toBe(kept ? 1 : 0);
  });

  it("a done goal stays on its tab for 120 s after its last update", async () => {
    reply = { jobs: [], progress: [record({ done: true, updatedAt: T0 })] };
    await fetchActivity();
    vi.setSystemTime(T0 + 120_000);
    expect(tabGoal("p1")?.goal).toBe("ship");
    vi.setSystemTime(T0 + 121_000);
    expect(tabGoal("p1")).toBeNull();
  });

  it("summary, freshness, long waits and blockers", () => {
    const rec = record({
      steps: [
        { title: "a", state: "done" },
        { title: "b", state: "doing", pct: 50 },
        { title: "c", state: "todo" },
        { title: "d", state: "skip" },
      ],
    });
    expect(progressSummary(rec)).toMatchObject({ done: 1, total: 3, pct: 50 });
    expect(progressSummary({ ...rec, done: true })).toMatchObject({ done: 3, pct: 100 });
    expect(progressSummary(record()).pct).toBe(0);
    expect(progressFreshness(record({ waiting: "x" }), false)).toBe("waiting");
    expect(progressFreshness(record({ waiting: "x", updatedAt: T0 - HOUR }), true)).toBe("fresh");
    expect(progressFreshness(record({ updatedAt: T0 - 120_000 }), false)).toBe("fresh");
    expect(progressFreshness(record({ updatedAt: T0 - 15 * MIN }), false)).toBe("quiet");
    expect(progressFreshness(record({ updatedAt: T0 - 15 * MIN - 1 }), false)).toBe("stale");
    expect(isLongWait(record({ waiting: "x", waitingUntil: T0 + 31 * MIN }), false)).toBe(true);
    expect(isLongWait(record({ waiting: "x", waitingUntil: T0 + 30 * MIN }), false)).toBe(false);
    expect(isLongWait(record({ waiting: "x", waitingUntil: T0 + HOUR }), true)).toBe(false);
    expect(
      ["앱 심사 결과", "Owner approval", "GPU 승인", "다른 에이전트 차례", "quota reset", "build"].map(blockerKind),
    ).toEqual(["external", "external", "self", "self", "self", "self"]);
  });

  it("day labels in local time", () => {
    expect(dayLabel(T0 - 3 * 24 * HOUR)).toMatchObject({ kind: "today" });
    expect(dayLabel(T0 + 13 * HOUR + 5 * MIN)).toEqual({ kind: "today", time: "23:05", date: "12/12" });
    expect(dayLabel(T0 + 15 * HOUR)).toEqual({ kind: "tomorrow", time: "01:00", date: "12/13" });
    expect(dayLabel(T0 + 39 * HOUR)).toEqual({ kind: "date", time: "01:00", date: "12/14" });
  });

  it("estimates the time left from the rate of the step in progress", async () => {
    const at = (pct: number, title = "train") =>
      record({ updatedAt: Date.now(), steps: [{ title, state: "doing", pct }] });
    reply = { jobs: [], progress: [at(20)] };
    await fetchActivity();
    expect(etaFor(at(20))).toBeNull();
    vi.setSystemTime(T0 + 3 * MIN);
    reply = { jobs: [], progress: [at(50)] };
    await fetchActivity();
    expect(etaFor(at(50))).toEqual({ rate: 10, minutes: 5, text: "약 5분" });
    // A slow step: 1 % over 2 minutes leaves 49 × 2 minutes.
    vi.setSystemTime(T0 + 4 * MIN);
    reply = { jobs: [], progress: [at(50, "eval")] };
    await fetchActivity();
    vi.setSystemTime(T0 + 6 * MIN);
    reply = { jobs: [], progress: [at(51, "eval")] };
    await fetchActivity();
    expect(etaFor(at(51, "eval"))?.text).toBe("약 1시간 38분");
    // Going back starts the tracker anew.
    vi.setSystemTime(T0 + 7 * MIN);
    reply = { jobs: [], progress: [at(10, "eval")] };
    await fetchActivity();
    expect(etaFor(at(10, "eval"))).toBeNull();
  });
});

describe("job views", () => {
  const running = (extra: Partial<ActivityJob> = {}): ActivityJob => ({ kind: "subagent", id: "a", state: "running", startedAt: T0 - 5 * MIN, ...extra });

  it.each([
    ["active, a minute old", running({ lastActivityAt: T0 - MIN }), "active", "5분째 · 마지막 활동 1분 전", "ok"],
    ["quiet", running({ lastActivityAt: T0 - 10 * MIN }), "quiet", "5분째 · 마지막 활동 10분 전", "ok"],
    ["stalled", running({ lastActivityAt: T0 - 11 * MIN }), "stalled", "5분째 · 11분째 출력 없음", "warn"],
    ["waiting", running({ lastActivityAt: T0 - 11 * MIN, waiting: "CI" }), "quiet", "5분째 · 대기 · CI", "muted"],
    ["no activity known", running(), "unknown", "5분째 · 마지막 활동 모름", "muted"],
    ["activity in the future", running({ lastActivityAt: T0 + MIN }), "active", "5분째 · 마지막 활동 모름", "muted"],
    ["queued", running({ state: "queued" }), "unknown", "5분째 · 대기 중", "muted"],
    ["machine at 3 %", running({ kind: "machine", cpu: 3 }), "quiet", "CPU 3% · 진행 중", "muted"],
    ["machine at 6 %", running({ kind: "machine", cpu: 6.4 }), "active", "CPU 6% · 진행 중", "muted"],
    ["machine without cpu", running({ kind: "machine", state: "paused" }), "unknown", "멈춤", "muted"],
    ["done", running({ state: "done", endedAt: T0 - 500 }), "unknown", "완료 · 방금", "ok"],
    ["failed", running({ state: "failed", endedAt: T0 - 30_000 }), "unknown", "실패 · 30초 전", "error"],
    ["rate limited", running({ state: "rate_limited", endedAt: T0 - 2 * HOUR - 5 * MIN }), "unknown", "실패 · 2시간 5분 전", "error"],
  ])("%s", (_name, job, cls, line, tone) => {
    expect(activityClass(job)).toBe(cls);
    expect(jobStatusLine(job)).toEqual({ text: line, tone });
  });

  it.each([
    [running({ startedAt: T0 - 59 * MIN }), "59분째"],
    [running({ startedAt: T0 - 61 * MIN }), "1시간 1분째"],
    [running({ startedAt: T0 - 1440 * MIN - 61 * MIN }), "1일 1시간째"],
    [running({ state: "done", startedAt: T0 - 30_000, endedAt: T0 }), "1분 안"],
    [running({ state: "done", startedAt: T0 - 7 * MIN, endedAt: T0 }), "7분"],
    [running({ state: "done", startedAt: T0 - 2 * HOUR, endedAt: T0 }), "2시간"],
    [running({ state: "done", startedAt: T0 - 2 * HOUR - 3 * MIN, endedAt: T0 }), "2시간 3분"],
  ])("elapsed %#: %s", (job, text) => {
    expect(elapsedText(job)).toBe(text);
  });

  it.each([
    [59_000, "방금", "59초 전"],
    [60_000, "1분 전", "1분 전"],
    [59 * MIN + 59_000, "59분 전", "59분 전"],
    [HOUR + 2 * MIN, "1시간 2분 전", "1시간 2분 전"],
  ])("ages of %i ms", (ms, ago, progressAge) => {
    expect(agoText(ms)).toBe(ago);
    expect(progressAgeText(ms)).toBe(progressAge);
  });

  it("kind labels, hyphenated kinds included", () => {
    expect(["company-worker", "b-worker", "machine", undefined].map(kindLabel)).toEqual(["회사 작업자", "B 작업자", "컴퓨터 작업", "확인 중"]);
  });

  it("state labels fall back to checking", () => {
    expect(["running", "delivery_unknown", "error", "cancelled", "weird"].map(stateLabel)).toEqual([
      "진행 중",
      "전달 확인 불가",
      "실패",
      "취소",
      "확인 중",
    ]);
  });

  it("counts, longest stall, list order, recent jobs and a tab's summary", () => {
    const jobs: ActivityJob[] = [
      running({ id: "s1", lastActivityAt: T0 - 20 * MIN, startedAt: T0 - 3 * MIN, panelId: "p", title: "older stall" }),
      running({ id: "s2", lastActivityAt: T0 - 30 * MIN, startedAt: T0 - 9 * MIN, panelId: "p", title: "x".repeat(50) }),
      running({ id: "a1", lastActivityAt: T0 - 1000, startedAt: T0 - 1 * MIN, panelId: "q" }),
      running({ id: "d1", state: "done", endedAt: T0 - 10_000 }),
      running({ id: "d2", state: "failed", endedAt: T0 - 5_000 }),
      running({ id: "d3", state: "done", endedAt: T0 - 61_000 }),
      running({ id: "d4", state: "done", endedAt: T0 - HOUR - 1 }),
    ];
    expect(activityCounts(jobs)).toEqual({ active: 1, quiet: 0, stalled: 2, unknown: 0 });
    expect(longestStalled(jobs)?.id).toBe("s2");
    expect(jobListOrder(jobs).map((j) => j.id)).toEqual(["s2", "s1", "a1", "d2", "d1"]);
    expect(recentJobs(jobs).map((j) => j.id)).toEqual(["s1", "s2", "a1", "d1", "d2", "d3"]);
    expect(tabBackgroundSummary("p", jobs)).toEqual({
      count: 2,
      title: "older stall",
      startedAt: T0 - 9 * MIN,
      lastActivityAt: T0 - 20 * MIN,
    });
    expect(tabBackgroundSummary("none", jobs)).toBeNull();
  });
});

describe("polling", () => {
  it("polls every 5 s while a subscriber is visible, one fetch at a time", async () => {
    let release: () => void = () => {};
    invoke.mockImplementation(
      () =>
        new Promise((resolve) => {
          release = () => resolve({ jobs: [{ kind: "shell", id: "s", state: "running", panelId: "p", title: "t" }] } as never);
        }),
    );
    const seen: unknown[] = [];
    const sub = subscribeActivity((s) => seen.push(s), true);
    expect(invoke).toHaveBeenCalledTimes(1);
    void refreshActivity();
    expect(invoke).toHaveBeenCalledTimes(1);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.length).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(invoke).toHaveBeenCalledTimes(2);
    release();
    await vi.advanceTimersByTimeAsync(0);

    sub.setVisible(false);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(invoke).toHaveBeenCalledTimes(2);
    sub.setVisible(true);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(invoke).toHaveBeenCalledTimes(3);
    release();
    await vi.advanceTimersByTimeAsync(0);
    sub.unsubscribe();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(invoke).toHaveBeenCalledTimes(3);
  });

  it("has no poll while the window is hidden and asks at once when it is shown", async () => {
    const setVisibility = (state: DocumentVisibilityState) => {
      Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    };
    try {
      const sub = subscribeActivity(() => {}, true);
      await vi.advanceTimersByTimeAsync(0);
      expect(invoke).toHaveBeenCalledTimes(1);
      setVisibility("hidden");
      await vi.advanceTimersByTimeAsync(60_000);
      expect(invoke).toHaveBeenCalledTimes(1);
      expect(vi.getTimerCount()).toBe(0);
      setVisibility("visible");
      await vi.advanceTimersByTimeAsync(0);
      expect(invoke).toHaveBeenCalledTimes(2);
      await vi.advanceTimersByTimeAsync(5_000);
      expect(invoke).toHaveBeenCalledTimes(3);
      sub.unsubscribe();
    } finally {
      Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    }
  });

  it("tells subscribers only when a poll brings something new", async () => {
    const seen: unknown[] = [];
    const sub = subscribeActivity((s) => seen.push(s), true);
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toHaveLength(1);
    // Unchanged answers, idle or with a finished job: nothing to show anew.
    reply = { jobs: [], progress: [] };
    await vi.advanceTimersByTimeAsync(15_000);
    expect(invoke).toHaveBeenCalledTimes(4);
    expect(seen).toHaveLength(1);
    const done = { kind: "shell", id: "s", state: "done", panelId: "p", title: "t", endedAt: T0 };
    reply = { jobs: [done], progress: [] };
    await vi.advanceTimersByTimeAsync(5_000);
    expect(seen).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(seen).toHaveLength(2);
    // A failure and the recovery are news; a running job's history grows
    // every poll, and its sparkline with it.
    reply = null;
    await vi.advanceTimersByTimeAsync(5_000);
    expect(seen).toHaveLength(3);
    reply = { jobs: [{ kind: "machine", id: "m", state: "running", cpu: 5 }], progress: [] };
    await vi.advanceTimersByTimeAsync(5_000);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(seen).toHaveLength(5);
    sub.unsubscribe();
  });

  it("tells visible subscribers of a failure", async () => {
    reply = null;
    const seen: Array<{ error: string | null }> = [];
    const sub = subscribeActivity((s) => seen.push(s), true);
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.at(-1)?.error).toBe("활동을 확인할 수 없습니다");
    sub.unsubscribe();
  });
});
