import { afterEach, describe, expect, it, vi } from "vitest";
import type { CommandInvoker } from "@/bridge";
import { createForegroundQuery } from "./foreground";

type Call = { command: string; args: unknown };

/** A back end that records its calls and answers from `agents` (a missing tab is null). */
function fakeBackEnd(agents: Record<string, { kind: string } | null>, fail?: string) {
  const calls: Call[] = [];
  const invoke = (async (command: string, args?: Record<string, unknown>) => {
    calls.push({ command, args });
    await Promise.resolve();
    if (fail) throw fail;
    if (command === "term_foreground") return agents[args!.id as string] ?? null;
    const ids = args!.ids as string[];
    return Object.fromEntries(ids.filter((id) => id !== "term:lost").map((id) => [id, agents[id] ?? null]));
  }) as CommandInvoker;
  return { calls, invoke };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("foreground look-ups", () => {
  it("asks about every tab asked in one turn in one call, and each caller gets its own tab's answer", async () => {
    const back = fakeBackEnd({ "term:a": { kind: "claude" }, "term:b": { kind: "codex" } });
    const query = createForegroundQuery(back.invoke);
    const answers = await Promise.all(["term:a", "term:b", "term:c", "term:a"].map((id) => query(id)));
    expect(answers).toEqual([{ kind: "claude" }, { kind: "codex" }, null, { kind: "claude" }]);
    expect(back.calls).toEqual([{ command: "term_foregrounds", args: { ids: ["term:a", "term:b", "term:c"] } }]);
  });

  it("sends a turn's questions without waiting for a timer", async () => {
    vi.useFakeTimers();
    const back = fakeBackEnd({ "term:a": { kind: "claude" } });
    const query = createForegroundQuery(back.invoke);
    const both = Promise.all([query("term:a"), query("term:b")]);
    // No timer is advanced: the page is not woken a second time per tick.
    expect(await both).toEqual([{ kind: "claude" }, null]);
    expect(back.calls).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("keeps a question asked alone one term_foreground call, and asks afresh next turn", async () => {
    const back = fakeBackEnd({ "term:a": { kind: "claude" } });
    const query = createForegroundQuery(back.invoke);
    expect(await query("term:a")).toEqual({ kind: "claude" });
    expect(await query("term:a")).toEqual({ kind: "claude" });
    expect(back.calls).toEqual([
      { command: "term_foreground", args: { id: "term:a" } },
      { command: "term_foreground", args: { id: "term:a" } },
    ]);
  });

  it("fails every question of a failed call, and only the tab an answer leaves out", async () => {
    const down = createForegroundQuery(fakeBackEnd({}, "poisoned lock").invoke);
    const failed = await Promise.allSettled([down("term:a"), down("term:b")]);
    expect(failed.map((r) => (r.status === "rejected" ? r.reason : r.value))).toEqual(["poisoned lock", "poisoned lock"]);

    const partial = createForegroundQuery(fakeBackEnd({ "term:a": { kind: "codex" } }).invoke);
    const [kept, lost] = await Promise.allSettled([partial("term:a"), partial("term:lost")]);
    expect(kept).toEqual({ status: "fulfilled", value: { kind: "codex" } });
    expect(lost.status).toBe("rejected");
  });
});
