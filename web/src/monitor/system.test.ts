import { afterEach, describe, expect, it, vi } from "vitest";
import { fill } from "@/i18n/translate";
import { DICTIONARY } from "@/i18n/dict";
import { formatJobMemory, isCurrentChoice, GAME_CHOICES, jobsFresh, normaliseGameStatus, stateSentence } from "./gameMode";
import { createMemoryNotifier, formatMb, memoryLevel, normaliseReport, swapPercent, type MemoryReport } from "./memory";

const ko = DICTIONARY.ko;
const t = (key: string) => ko[key] ?? key;
const tf = (key: string, values: Record<string, string | number>) => fill(t(key), values);

const report = (patch: Partial<MemoryReport>): MemoryReport => ({
  freePercent: 50,
  pressureLevel: 1,
  swapUsedMb: 0,
  swapTotalMb: 1024,
  totalMb: 16384,
  top: [{ name: "Google Chrome", mb: 1536, count: 12 }],
  bootedSimulators: 0,
  ...patch,
});

describe("memory level", () => {
  it.each([
    [1, 5, "ok"],
    [3, 15, "warn"],
    [2, 90, "warn"],
    [4, 90, "critical"],
    [null, 9, "critical"],
    [null, 10, "warn"],
    [null, 20, "ok"],
    [0, null, "unknown"],
  ])("pressure %s with %s %% free → %s", (pressureLevel, freePercent, level) => {
    expect(memoryLevel(report({ pressureLevel, freePercent }))).toBe(level);
  });

  it("is unknown without a report", () => {
    expect(memoryLevel(null)).toBe("unknown");
  });

  it.each([
    [512, 1024, 50],
    [1023, 1024, 100],
    [2048, 1024, 100],
    [0, 0, null],
    [null, 1024, null],
    [5, null, null],
  ])("swap %s of %s → %s %%", (swapUsedMb, swapTotalMb, pct) => {
    expect(swapPercent(report({ swapUsedMb, swapTotalMb }))).toBe(pct);
  });

  it.each([
    [10_240, "10G"],
    [1_536, "1.5G"],
    [512, "512M"],
    [1_024, "1G"],
    [20_000, "20G"],
  ])("%s MB → %s", (mb, text) => {
    expect(formatMb(mb)).toBe(text);
  });

  it("reads a reply without its optional fields", () => {
    expect(normaliseReport({ totalMb: 8192, top: [{ name: "Mail", mb: 300, count: 1 }, 3] })).toEqual({
      freePercent: null,
      pressureLevel: null,
      swapUsedMb: null,
      swapTotalMb: null,
      totalMb: 8192,
      top: [{ name: "Mail", mb: 300, count: 1 }],
      bootedSimulators: 0,
    });
    expect(normaliseReport(null)).toBeNull();
  });
});

describe("memory notifications", () => {
  afterEach(() => vi.useRealTimers());

  it("raises at most one per 30 minutes, with the filled body", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-12-13T10:00:00Z"));
    const notify = createMemoryNotifier();
    const critical = report({ pressureLevel: 4, swapUsedMb: 512, swapTotalMb: 1024 });
    expect(notify(critical, t, tf)).toEqual({ title: "ZEB KORVANE", body: "메모리 압박 위험 · 스왑 50% — 가장 많이 쓰는 앱: Google Chrome 1.5G" });
    vi.advanceTimersByTime(10 * 60_000);
    expect(notify(critical, t, tf)).toBeNull();
    vi.advanceTimersByTime(21 * 60_000);
    expect(notify(critical, t, tf)).not.toBeNull();
  });

  it.each([
    ["warn with swap at 80 %", report({ pressureLevel: 2, swapUsedMb: 820, swapTotalMb: 1024 }), true],
    ["warn with swap at 79 %", report({ pressureLevel: 2, swapUsedMb: 809, swapTotalMb: 1024 }), false],
    ["warn without swap figures", report({ pressureLevel: 2, swapUsedMb: null, swapTotalMb: null }), false],
    ["ok", report({}), false],
  ])("%s", (_name, r, raised) => {
    expect(createMemoryNotifier(() => 0)(r, t, tf) !== null).toBe(raised);
  });

  it("fills the missing parts with a dash", () => {
    const body = createMemoryNotifier(() => 0)(report({ pressureLevel: 4, swapTotalMb: null, top: [] }), t, tf)?.body;
    expect(body).toBe("메모리 압박 위험 · 스왑 - — 가장 많이 쓰는 앱: -");
  });
});

describe("game-mode status", () => {
  it.each([
    ["not an object", "on"],
    ["available missing", { on: true }],
    ["on as text", { available: true, on: "yes" }],
  ])("%s counts as no status", (_name, value) => {
    expect(normaliseGameStatus(value)).toBeNull();
  });

  it("normalises every field", () => {
    const s = normaliseGameStatus({
      available: true,
      on: true,
      auto: "true",
      game: "",
      heldOff: true,
      level: "Pause",
      budgetPct: 120,
      jobs: [
        { name: "render", kind: "heavy", procs: 3, cpu: 150.4, memMb: 2048, state: "limited" },
        { name: "sync", kind: "x", cpu: NaN, state: "running" },
        { name: "later", state: "queued" },
        { name: 5, state: "running" },
        "junk",
      ],
      queue: "2",
      jobsAt: 1_700_000_000,
    });
    expect(s).toEqual({
      available: true,
      on: true,
      auto: false,
      game: null,
      heldOff: true,
      level: "limit",
      budgetPct: 90,
      jobs: [
        { name: "render", kind: "heavy", procs: 3, cpu: 150.4, memMb: 2048, state: "limited" },
        { name: "sync", kind: "batch", procs: 0, cpu: 0, memMb: 0, state: "running" },
      ],
      queue: 0,
      jobsAt: 1_700_000_000,
    });
    expect(normaliseGameStatus({ available: false, on: false, budgetPct: "x" })?.budgetPct).toBe(25);
    expect(normaliseGameStatus({ available: false, on: false, budgetPct: 1 })?.budgetPct).toBe(5);
  });

  it.each([
    [{ on: true, auto: true, game: "Chess", level: "limit", budgetPct: 25 }, "켜짐 · Chess 실행 중(자동) · 25% 속도 — 게임을 끄면 1분 뒤 풀립니다."],
    [{ on: true, auto: false, level: "pause" }, "켜짐(손으로 켬) · 멈춤 — 끌 때까지 유지합니다."],
    [{ on: false, heldOff: true }, "꺼짐(손으로 끔) — 지금 게임을 끌 때까지 자동으로 켜지 않습니다."],
    [{ on: false }, "꺼짐 — 무거운 작업이 평소대로 돕니다. 게임을 켜면 자동으로 켜집니다."],
  ])("state sentence of %j", (patch, sentence) => {
    expect(stateSentence(normaliseGameStatus({ available: true, ...patch })!, t, tf)).toBe(sentence);
  });

  it("knows the current choice, the freshness of the work report and job memory", () => {
    const s = normaliseGameStatus({ available: true, on: true, level: "limit", budgetPct: 50, jobsAt: 1000 })!;
    expect(GAME_CHOICES.filter((c) => isCurrentChoice(s, c)).map((c) => c.label)).toEqual(["50%"]);
    const paused = normaliseGameStatus({ available: true, on: true, level: "pause", budgetPct: 50 })!;
    expect(GAME_CHOICES.filter((c) => isCurrentChoice(paused, c)).map((c) => c.label)).toEqual(["game_pause"]);
    expect(jobsFresh(s, 1000_000 + 29_000)).toBe(true);
    expect(jobsFresh(s, 1000_000 + 45_000)).toBe(false);
    expect(jobsFresh({ ...s, jobsAt: 0 }, 1000)).toBe(false);
    expect(formatJobMemory(2048)).toBe("2.0 GB");
    expect(formatJobMemory(512.4)).toBe("512 MB");
  });
});
