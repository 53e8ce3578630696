import { describe, expect, it } from "vitest";
import type { ForegroundAgent } from "@/tabs/types";
import { autoSwitchWaitReason, decideAutoSwitch, refreshTried, switchAccount, type RestartPlan, type SwitchDeps, type SwitchState } from "./accountSwitch";

const A = "/home/u/.claude";
const B = "/home/u/.claude-b";
const COMPANY = "/home/u/.claude-company-worker";
const idle: ForegroundAgent = { kind: "claude", sessionId: "abcdef12", cwd: "/w", status: "idle", flags: ["--model", "opus"] };

function setup(answers: (ForegroundAgent | null)[], draft = false) {
  let clock = 100000;
  const writes: string[] = [];
  const plans: RestartPlan[] = [];
  let i = 0;
  const deps: SwitchDeps = {
    panelId: "p1",
    query: async () => answers[Math.min(i++, answers.length - 1)],
    archiveNative: async () => ({ sessionId: idle.sessionId, cwd: idle.cwd }),
    hasDraft: () => draft,
    write: async (t) => void writes.push(t),
    restart: (p) => void plans.push(p),
    clock: { now: () => clock, sleep: async (ms) => void (clock += ms) },
  };
  const state: SwitchState = { running: false, lastSwitchAt: null, tabAccount: A, chosenAccount: null, lastClaude: null };
  return { deps, state, writes, plans };
}

describe("account switch", () => {
  it("exits Claude and restarts the tab resuming the same session under the target", async () => {
    const s = setup([idle, idle, null, null]);
    const r = await switchAccount(B, s.state, s.deps);
    expect(r.ok).toBe(true);
    expect(s.writes).toEqual(["/exit\r"]);
    expect(s.plans).toEqual([{ previousAccount: A, targetAccount: B, keptFlags: ["--model", "opus", "--effort", "high"], resume: idle }]);
    expect(await switchAccount(B, s.state, s.deps)).toEqual({ ok: false, error: "term_acct_lock" });
  });

  it.each<[string, (ForegroundAgent | null)[], boolean, string]>([
    ["the user has a draft", [idle, idle], true, "term_acct_draft"],
    ["Claude is busy", [{ ...idle, status: "busy" }], false, "term_acct_waiting"],
    ["another agent runs", [{ kind: "codex", status: "idle" }], false, "term_acct_waiting"],
    ["no session to resume", [{ ...idle, sessionId: null }], false, "term_acct_no_origin"],
    ["Claude started new work", [idle, { ...idle, status: "busy" }], false, "term_acct_new_work"],
    ["Claude does not exit", [idle, idle, idle], false, "term_acct_exit_unconfirmed"],
  ])("refuses when %s and leaves the tab alone", async (_name, answers, draft, error) => {
    const s = setup(answers, draft);
    expect(await switchAccount(B, s.state, s.deps)).toEqual({ ok: false, error });
    expect(s.plans).toEqual([]);
    if (error !== "term_acct_exit_unconfirmed") expect(s.writes).toEqual([]);
  });

  it("waits for the right moment before switching by itself", () => {
    const base = { enabled: true, ready: true, agent: idle, locked: false };
    expect(autoSwitchWaitReason({ ...base, enabled: false })).toBe("auto_switch_off");
    expect(autoSwitchWaitReason({ ...base, agent: null })).toBe("agent=none");
    expect(autoSwitchWaitReason({ ...base, agent: { ...idle, status: "busy" } })).toBe("status=busy");
    expect(autoSwitchWaitReason(base)).toBeNull();
  });

  it("moves to the other personal account once, then finds none within 30 minutes", () => {
    const profiles = [A, B, COMPANY].map((configDir) => ({ configDir, alias: configDir.split("/").pop() }));
    const usage = [
      { label: "a", source: "api", config_dir: A, windows: [{ label: "5h", percent: 100 }, { label: "7d", percent: 50 }] },
      { label: "b", source: "api", config_dir: B, windows: [{ label: "5h", percent: 10 }, { label: "7d", percent: 20 }] },
      { label: "c", source: "api", config_dir: COMPANY, windows: [{ label: "5h", percent: 0 }, { label: "7d", percent: 0 }] },
    ];
    let tried = refreshTried(new Map(), A, 0);
    const first = decideAutoSwitch({ panelId: "p1", tabAccount: A, compactionFailed: false, tried, usage, profiles });
    expect(first.target).toBe(B);
    expect(first.logLine).toMatch(/^decide tab=p1 from=\.claude compact=false attempted=\[\.claude\] .* -> \.claude-b$/);
    tried.set(B, 1000);
    tried = refreshTried(tried, B, 60000);
    const second = decideAutoSwitch({ panelId: "p1", tabAccount: B, compactionFailed: false, tried, usage, profiles });
    expect(second.target).toBeNull();
    expect(second.logLine.endsWith("-> none")).toBe(true);
    expect(refreshTried(tried, null, 1800000 + 60000).size).toBe(0);
  });
});
