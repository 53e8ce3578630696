import { describe, expect, it } from "vitest";
import { canRestartForUpdate, compareVersions, restartForUpdate, updateRestartCandidates, waitUntilAgentGone, type Clock, type RestartTarget } from "./agentLifecycle";
import { resumeCommand } from "@/terminal/agentCommands";
import type { ForegroundAgent, TabHandle } from "@/tabs/types";

function fakeClock(): Clock & { t: number } {
  const c = {
    t: 0,
    now: () => c.t,
    sleep: async (ms: number) => {
      c.t += ms;
    },
  };
  return c;
}

const claude = (extra: Partial<ForegroundAgent> = {}): ForegroundAgent => ({
  kind: "claude",
  status: "idle",
  sessionId: "0123abcd-ef",
  version: "1.0.5",
  cwd: "/w/p",
  flags: ["--model", "opus", "--effort", "low", "--verbose"],
  ...extra,
});

describe("waitUntilAgentGone", () => {
  it.each([
    ["null, Claude, null, null ends gone after the fourth query", [null, claude(), null, null], "gone", 4],
    ["another agent ends with other", [claude(), { kind: "codex" }], "other", 2],
    ["a failure resets the count of empty answers", [null, "fail", null, null], "gone", 4],
    ["unknown kind counts as a failure", [null, { kind: "unknown" }, null, null], "gone", 4],
  ] as const)("%s", async (_name, answers, result, queries) => {
    let n = 0;
    const query = async () => {
      const a = answers[n++];
      if (a === "fail") throw new Error("x");
      return a as ForegroundAgent | null;
    };
    expect(await waitUntilAgentGone(query, fakeClock())).toBe(result);
    expect(n).toBe(queries);
  });

  it("gives up after three minutes, sleeping longer after the first ten seconds", async () => {
    const clock = fakeClock();
    let n = 0;
    expect(await waitUntilAgentGone(async () => (n++, claude()), clock)).toBe("timeout");
    expect(clock.t).toBeGreaterThanOrEqual(180000);
    expect(n).toBe(25 + 85);
  });
});

describe("versions and candidates", () => {
  it.each([
    ["1.2", "1.2.0", 0],
    ["1.10", "1.9", 1],
    ["v1", "1", null],
    [" 2.0.1 (Claude Code)", "2.0.2", -1],
  ])("compare %s with %s", (a, b, sign) => {
    const r = compareVersions(a, b);
    expect(r === null ? null : Math.sign(r)).toBe(sign);
  });

  it("chooses quiet or long-idle outdated idle sessions, and each at most once an hour", () => {
    const now = 10_000_000;
    const tabs: TabHandle[] = [
      { panelId: "quiet", agent: claude({ sessionId: "aaaaaaaa", lastActiveMs: now - 200000 }) },
      { panelId: "active", agent: claude({ sessionId: "bbbbbbbb", lastActiveMs: now - 200000 }) },
      { panelId: "long", agent: claude({ sessionId: "cccccccc", lastActiveMs: now - 3600000 }) },
      { panelId: "fresh", agent: claude({ sessionId: "dddddddd", lastActiveMs: now - 1000 }) },
      { panelId: "current", agent: claude({ sessionId: "eeeeeeee", version: "1.1.0", lastActiveMs: 0 }) },
      { panelId: "busy", agent: claude({ sessionId: "ffffffff", status: "busy", lastActiveMs: 0 }) },
    ];
    const state = new Map<string, number>();
    const pick = () => [...updateRestartCandidates(tabs, "1.1.0", state, now, (id) => id === "active" || id === "long")];
    expect(pick()).toEqual(["quiet", "long"]);
    expect(pick()).toEqual([]);
    expect(canRestartForUpdate(claude({ sessionId: "bad id" }), "9")).toBe(false);
  });
});

describe("restartForUpdate", () => {
  function target(answers: Array<ForegroundAgent | null>, screen = "> "): RestartTarget & { writes: string[]; notices: Array<string | null> } {
    let n = 0;
    const t = {
      panelId: "p",
      writes: [] as string[],
      notices: [] as Array<string | null>,
      probe: async () => answers[Math.min(n++, answers.length - 1)],
      write: (text: string) => void t.writes.push(text),
      screenText: () => screen,
      hasDraft: () => false,
      notice: (c: string | null) => void t.notices.push(c),
    };
    return t;
  }

  it("exits, waits for the agent to leave and types the resume command", async () => {
    const t = target([claude(), claude(), null, null]);
    expect(await restartForUpdate([t], fakeClock())).toEqual({ applied: 1, aborted: 0, skipped: 0 });
    const resume = "cd '/w/p' && claude --model opus --effort high --resume 0123abcd-ef\r";
    expect(resumeCommand(claude())).toBe(resume);
    expect(t.writes).toEqual(["/exit", "\r", resume]);
    expect(t.notices).toEqual([null]);
  });

  it("skips a busy agent or unsent input, and aborts with the command shown when the agent stays", async () => {
    const busy = target([claude({ status: "busy" })]);
    const typed = target([claude()], "╭─╮\n│ > half a thought │\n╰─╯");
    const stays = target([claude()]);
    expect(await restartForUpdate([busy, typed, stays], fakeClock())).toEqual({ applied: 0, aborted: 1, skipped: 2 });
    expect(busy.writes).toEqual([]);
    expect(typed.writes).toEqual([]);
    expect(stays.writes).toEqual(["/exit", "\r"]);
    expect(stays.notices).toEqual([resumeCommand(claude())]);
  });
});
