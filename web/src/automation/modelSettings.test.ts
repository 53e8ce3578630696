import { describe, expect, it } from "vitest";
import type { ForegroundAgent } from "@/tabs/types";
import { APPLY_TEXTS, applyModelSettings, codexConfirms, ConversationModelSettings, type ApplyDeps } from "./modelSettings";

const SID = "abcdef12-3456";
const claude: ForegroundAgent = { kind: "claude", sessionId: SID, cwd: "/w", status: "idle", flags: ["--model", "opus", "--effort", "high"] };
const codex: ForegroundAgent = { kind: "codex", sessionId: SID, cwd: "/w", status: "idle" };

function setup(answers: (ForegroundAgent | null)[], opts: { screens?: string[]; draft?: boolean; blocked?: boolean; archived?: object | null } = {}) {
  const settings = new ConversationModelSettings();
  const writes: string[] = [];
  const restarts: ForegroundAgent[] = [];
  const applying: boolean[] = [];
  let clock = 0;
  let i = 0;
  let s = 0;
  const screens = opts.screens ?? ["› "];
  const deps: ApplyDeps = {
    panelId: "p",
    settings,
    blocked: () => !!opts.blocked,
    setApplying: (f) => void applying.push(f),
    query: async () => answers[Math.min(i++, answers.length - 1)],
    screen: () => screens[Math.min(s++, screens.length - 1)],
    hasDraft: () => !!opts.draft,
    write: async (t) => void writes.push(t),
    archiveNative: async () => (opts.archived === undefined ? { sessionId: SID, cwd: "/w" } : (opts.archived as never)),
    restart: (a) => void restarts.push(a),
    clock: { now: () => clock, sleep: async (ms) => void (clock += ms) },
  };
  return { deps, settings, writes, restarts, applying };
}

describe("conversation model settings", () => {
  it.each<[string, { model?: string; effort?: string }, boolean]>([
    ["model and effort", { model: "gpt-5.1", effort: "xhigh" }, true],
    ["effort only", { effort: "low" }, true],
    ["nothing set", {}, false],
    ["a model with capitals", { model: "GPT-5" }, false],
    ["an unknown effort", { model: "gpt-5", effort: "huge" }, false],
  ])("a profile with %s is %s", (_name, value, usable) => {
    const s = new ConversationModelSettings();
    s.set("p", "codex", value);
    expect(s.profile("p", "codex") !== null).toBe(usable);
    expect(s.profile("p", "claude")).toBeNull();
  });

  it("stores nothing and revision 0 before the first save; a save answers the conversation's revision", () => {
    const s = new ConversationModelSettings((id) => id.split("/")[0]);
    expect(s.stored("a/1")).toEqual({ revision: 0, claude: { model: null, effort: null }, codex: { model: null, effort: null }, agy: { model: null, effort: null } });
    s.set("b/1", "codex", { model: "gpt-5" });
    // Another conversation's save moves only its own revision.
    expect(s.revisionOf("a/1")).toBe(0);
    // The read settings sent back with their revision: only the kinds are taken.
    const r = s.saveAll("a/1", { revision: 0, codex: { model: "gpt-5.1", effort: "xhigh" }, claude: { model: "opus", effort: null } });
    expect(r).toBe(s.revisionOf("a/2"));
    expect(s.stored("a/2")).toMatchObject({ revision: r, codex: { model: "gpt-5.1", effort: "xhigh" }, claude: { model: "opus", effort: null } });
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["a model with capitals", { codex: { model: "GPT-5" } }, "허용되지 않은 모델입니다"],
    ["an unknown effort", { codex: { effort: "huge" } }, "허용되지 않은 추론 강도입니다"],
    ["an effort Claude refuses", { claude: { effort: "minimal" } }, "Claude에서 지원하지 않는 추론 강도입니다"],
    ["a kind that is no object", { agy: "gemini" }, "허용되지 않은 모델입니다"],
    ["a model that is no text", { agy: { model: 5 } }, "허용되지 않은 모델입니다"],
  ])("a save with %s fails with its text and changes no kind", (_name, values, error) => {
    const s = new ConversationModelSettings();
    s.set("p", "claude", { model: "sonnet" });
    const before = s.stored("p");
    expect(() => s.saveAll("p", { codex: { model: "gpt-5" }, ...values })).toThrow(error);
    expect(s.stored("p")).toEqual(before);
  });

  it("a newer revision is not applied until marked for the running session", () => {
    const s = new ConversationModelSettings();
    const r1 = s.set("p", "claude", { model: "opus" });
    s.markApplied("p", "claude", r1, SID);
    expect(s.isApplied("p", "claude", SID)).toBe(true);
    s.set("p", "claude", { model: "sonnet" });
    expect(s.isApplied("p", "claude", SID)).toBe(false);
    expect(s.isApplied("p", "claude", "other-session")).toBe(false);
  });

  it("the apply request reaches each panel of the conversation and reports a failure as such", async () => {
    const s = new ConversationModelSettings((id) => id.split("/")[0]);
    s.register("a/1", async () => ({ status: "applied" }));
    s.register("a/2", async () => {
      throw new Error("x");
    });
    s.register("b/1", async () => ({ status: "applied" }));
    expect(await s.requestApply("a/9")).toEqual({ "a/1": { status: "applied" }, "a/2": { status: "failed", error: "x" } });
  });
});

describe("applying model settings to a tab", () => {
  it.each<[string, (ForegroundAgent | null)[], Parameters<typeof setup>[1], unknown]>([
    ["another operation runs", [codex], { blocked: true }, { status: "pending" }],
    ["no agent", [null], {}, { status: "pending" }],
    ["Antigravity", [{ ...codex, kind: "agy" }], {}, { status: "pending", provider: "agy" }],
    ["Codex busy", [{ ...codex, status: "busy" }], {}, { status: "pending", provider: "codex" }],
    ["the user has a draft", [codex], { draft: true }, { status: "pending", provider: "codex" }],
    ["background tasks", [{ ...codex, backgroundTasks: 1 }], {}, { status: "pending", provider: "codex" }],
  ])("waits when %s", async (_name, answers, opts, expected) => {
    const t = setup(answers, opts);
    t.settings.set("p", "codex", { model: "gpt-5", effort: "high" });
    t.settings.set("p", "agy", { model: "gemini-3" });
    expect(await applyModelSettings(t.deps)).toEqual(expected);
    expect(t.writes).toEqual([]);
  });

  it("Codex: types /model with the reasoning effort and confirms on the screen", async () => {
    const t = setup([codex], { screens: ["› ", "› ", "Model changed to gpt-5 high"] });
    const rev = t.settings.set("p", "codex", { model: "gpt-5", effort: "high" });
    expect(await applyModelSettings(t.deps)).toEqual({ status: "applied" });
    expect(t.writes).toEqual(["/model gpt-5 --reasoning=high", "\r"]);
    expect(t.settings.isApplied("p", "codex", SID)).toBe(true);
    expect(rev).toBeGreaterThan(0);
    expect(t.applying).toEqual([true, false]);
  });

  it("Codex: an unchanged screen is sent but unconfirmed; a session change before Enter stops", async () => {
    const same = setup([codex]);
    same.settings.set("p", "codex", { model: "gpt-5" });
    expect(await applyModelSettings(same.deps)).toEqual({ status: "sent-unconfirmed" });
    const moved = setup([codex, { ...codex, sessionId: "99999999-0000" }]);
    moved.settings.set("p", "codex", { model: "gpt-5" });
    await expect(applyModelSettings(moved.deps)).rejects.toThrow(APPLY_TEXTS.codexChanged);
    expect(moved.writes).toEqual(["/model gpt-5"]);
  });

  it("Claude: archives, exits and restarts the tab, then sees the new flags", async () => {
    const after = { ...claude, flags: ["--model", "sonnet", "--effort", "max"] };
    const t = setup([claude, claude, null, null, null, after]);
    t.settings.set("p", "claude", { model: "sonnet", effort: "max" });
    expect(await applyModelSettings(t.deps)).toEqual({ status: "applied" });
    expect(t.writes).toEqual(["/exit\r"]);
    expect(t.restarts).toEqual([claude]);
    expect(t.settings.isApplied("p", "claude", SID)).toBe(true);
  });

  it.each<[string, (ForegroundAgent | null)[], Parameters<typeof setup>[1], string, string[]]>([
    ["the archive is of another session", [claude, claude], { archived: { sessionId: "99999999", cwd: "/w" } }, APPLY_TEXTS.claudeBusy, []],
    ["the archive failed", [claude, claude], { archived: null }, APPLY_TEXTS.claudeBusy, []],
    ["Claude started working meanwhile", [claude, { ...claude, status: "busy" }], {}, APPLY_TEXTS.claudeBusy, []],
    ["Claude does not exit", [claude, claude, claude], {}, APPLY_TEXTS.claudeNoExit, ["/exit\r"]],
    ["the conversation does not come back", [claude, claude, null, null, null], {}, APPLY_TEXTS.claudeNoReturn, ["/exit\r"]],
  ])("Claude: fails when %s", async (_name, answers, opts, error, writes) => {
    const t = setup(answers, opts);
    t.settings.set("p", "claude", { model: "sonnet" });
    await expect(applyModelSettings(t.deps)).rejects.toThrow(error);
    expect(t.writes).toEqual(writes);
    expect(t.applying).toEqual([true, false]);
  });

  it.each<[string, string, string | null, string | null, boolean]>([
    ["Model changed to gpt-5.1-codex", "› ", "gpt-5.1-codex", null, true],
    ["Switched to model GPT 5", "", "gpt-5", null, true],
    ["Reasoning effort set to high", "", null, "high", true],
    ["Reasoning effort set to higher", "", null, "high", false],
    ["gpt-5 is typed here", "", "gpt-5", null, false],
    ["same", "same", null, null, false],
  ])("Codex screen %j confirms: %s", (after, before, model, effort, expected) => {
    expect(codexConfirms(before, after, model, effort)).toBe(expected);
  });
});
