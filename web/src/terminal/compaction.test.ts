import { describe, expect, it } from "vitest";
import type { Clock } from "./agentLifecycle";
import { compactionErrorCount, dueForCompaction, emptyCompactState, loadCompactState, saveCompactState, usageLimitResetAt, watchCompaction } from "./compaction";
import type { TabHandle } from "@/tabs/types";

const MIN = 60000;
const tab = (id: string, tokens: number, idleMin: number, now: number, session = `s-${id}`): TabHandle => ({
  panelId: id,
  agent: { kind: "claude", status: "idle", sessionId: session, contextTokens: tokens, lastActiveMs: now - idleMin * MIN },
});

describe("dueForCompaction", () => {
  const now = 1_000_000_000;
  it.each([
    ["45 min idle, above the warm threshold", 150000, 45, "warm"],
    ["56 min idle", 150000, 56, undefined],
    ["below the threshold", 100000, 45, undefined],
  ])("%s", (_name, tokens, idleMin, reason) => {
    const due = dueForCompaction([tab("t", tokens, idleMin, now)], emptyCompactState(), 120000, now, null, null);
    expect(due.get("t")).toBe(reason);
  });

  it("idle shrinking applies after the idle time unless the tab is skipped", () => {
    const settings = (skip: boolean) => ({ afterMs: 3 * 3600000, tokens: 100000, skip: () => skip });
    const t = tab("t", 150000, 200, now);
    expect(dueForCompaction([t], emptyCompactState(), 0, now, settings(false), null).get("t")).toBe("idle");
    expect(dueForCompaction([t], emptyCompactState(), 0, now, settings(true), null).size).toBe(0);
    expect(dueForCompaction([t], emptyCompactState(), 0, now, null, null).size).toBe(0);
  });

  it("a session compacted twice without its tokens falling is halted instead of compacted a third time", () => {
    const state = emptyCompactState();
    let t = now;
    const run = () => dueForCompaction([tab("t", 150000, 45, t, "s1")], state, 120000, t, null, null);
    expect(run().size).toBe(1);
    t += 61 * MIN;
    expect(run().size).toBe(1);
    t += 61 * MIN;
    expect(run().size).toBe(0);
    expect(state.halted.get("s1")).toEqual({ at: t + 120000, until: 0 });
  });

  it("a usage limit on screen halts the session until it resets", () => {
    const state = emptyCompactState();
    const due = dueForCompaction([tab("t", 150000, 45, now)], state, 120000, now, null, () => now + 3600000);
    expect(due.size).toBe(0);
    expect(state.halted.get("s-t")).toEqual({ at: now + 120000, until: now + 3600000 });
  });

  it("stores and reloads only well-formed pairs and prunes old ones", () => {
    const text = JSON.stringify({
      lastRun: [["a", now - 1000], ["old", now - 9 * 86400000], [1, 2], ["bad", "x"]],
      halted: [["h", { at: now, until: 0 }], ["gone", { at: now - 9 * 86400000, until: now - 1 }], ["bad", { at: 1 }]],
      sent: [["a", { tokens: 5, count: 1 }], ["nobody", { tokens: 1, count: 1 }]],
    });
    const state = loadCompactState(text);
    expect([...state.lastRun.keys()]).toEqual(["a", "old"]);
    expect([...state.halted.keys()]).toEqual(["h", "gone"]);
    expect(JSON.parse(saveCompactState(state, now))).toEqual({
      lastRun: [["a", now - 1000]],
      halted: [["h", { at: now, until: 0 }]],
      sent: [["a", { tokens: 5, count: 1 }]],
    });
    expect(loadCompactState("{oops").lastRun.size).toBe(0);
  });
});

describe("usage limits", () => {
  const kst = (y: number, mo: number, d: number, h: number, mi = 0) => Date.UTC(y, mo - 1, d, h - 9, mi);

  it("a limit that resets at 3pm (Asia/Seoul), read before 15:00 Korean time, gives 15:00 that day", () => {
    const now = kst(2026, 3, 10, 11, 20);
    const text = "\x1b[1mYou've hit your limit\x1b[0m · resets 3pm (Asia/Seoul)";
    expect(usageLimitResetAt(text, now)).toBe(kst(2026, 3, 10, 15));
  });

  it.each([
    ["after the time it is the next day", kst(2026, 3, 10, 16), kst(2026, 3, 11, 15)],
    ["with a date in the past it is next year", kst(2026, 3, 10, 16), null],
  ])("%s", (_name, now, expected) => {
    const text = _name.includes("date") ? "usage limit reached · resets Mar 9 at 3pm (Asia/Seoul)" : "You’ve hit your session limit. resets 3pm (Asia/Seoul)";
    // A reset more than 8 days away is not believed.
    expect(usageLimitResetAt(text, now)).toBe(expected);
  });

  it("gives null without a limit notice or with a bad hour", () => {
    expect(usageLimitResetAt("resets 3pm", 0)).toBeNull();
    expect(usageLimitResetAt("usage limit exceeded, resets 13pm", 0)).toBeNull();
  });
});

describe("watching a compaction", () => {
  function clock(): Clock & { t: number } {
    const c = { t: 5000, now: () => c.t, sleep: async (ms: number) => void (c.t += ms) };
    return c;
  }

  it("halts the session when a new compaction error shows, until the limit resets", async () => {
    const c = clock();
    const state = emptyCompactState();
    let reads = 0;
    const screen = () => (++reads >= 3 ? "old Error during compaction\nError during compaction: you've hit your limit · resets 3pm (Asia/Seoul)" : "old Error during compaction");
    const until = await watchCompaction({ screenText: screen }, "s", compactionErrorCount("Error during compaction"), state, c);
    expect(reads).toBe(3);
    expect(until).toBeGreaterThan(c.t);
    expect(state.halted.get("s")).toEqual({ at: c.t + 120000, until });
  });

  it("gives null after 21 quiet checks and halts nothing", async () => {
    const c = clock();
    const state = emptyCompactState();
    let reads = 0;
    expect(await watchCompaction({ screenText: () => (reads++, "") }, "s", 0, state, c)).toBeNull();
    expect(reads).toBe(21);
    expect(state.halted.size).toBe(0);
  });

  it("an error without a limit halts with until 0", async () => {
    const state = emptyCompactState();
    expect(await watchCompaction({ screenText: () => "Error during compaction: boom" }, "s", 0, state, clock())).toBe(0);
  });
});
