import { describe, expect, it } from "vitest";
import type { ForegroundAgent } from "../terminal/types";
import { attachCommand, claudeStartCommand, modelProfileArgs, renameText, resumeCommand, tokenCountText } from "./commands";
import { chooseResumeAgent, decideStart, type StartInput } from "./startDecision";

const ID = "0f1e2d3c-4b5a";
const claude: ForegroundAgent = { kind: "claude", sessionId: ID, cwd: "/srv/it's here", flags: ["--model", "opus", "--effort", "low"] };

describe("command builders", () => {
  it("keeps the model and permission mode of a Claude start and ends with --effort high", () => {
    expect(claudeStartCommand("job", ["--model", "opus", "--foo", "--effort", "max", "--permission-mode", "plan"], null)).toBe(
      "claude --model opus --permission-mode plan --effort high --name 'job' --remote-control 'job'\r",
    );
    expect(claudeStartCommand("a\u0007b", [], "/home/u/.claude-company-worker/")).toBe("claude --effort high --name 'a b'\r");
    expect(claudeStartCommand("", null, null)).toBe("claude --effort high --name 'Claude' --remote-control 'Claude'\r");
  });

  it("resumes each agent kind in its folder with the model profile", () => {
    expect(resumeCommand(claude, "it's", { model: "sonnet-4.5", effort: "max" })).toBe(
      `cd '/srv/it'\\''s here' && claude --model sonnet-4.5 --effort max --resume ${ID} --remote-control 'it'\\''s'\r`,
    );
    expect(resumeCommand({ ...claude, cwd: "relative" })).toBe(`claude --model opus --effort high --resume ${ID}\r`);
    expect(resumeCommand({ kind: "codex", sessionId: ID }, null, { model: "gpt-5", effort: "xhigh" })).toBe(
      `codex resume --dangerously-bypass-approvals-and-sandbox --dangerously-bypass-hook-trust ${ID} '--model' 'gpt-5' '-c' 'model_reasoning_effort="xhigh"'\r`,
    );
    expect(resumeCommand({ kind: "gemini", sessionId: ID })).toBe(`gemini --resume ${ID}\r`);
    expect(resumeCommand({ kind: "agy", sessionId: ID, flags: ["--mode", "fast", "--x"] })).toBe(`agy --conversation ${ID} --mode fast\r`);
    expect(resumeCommand({ kind: "claude", sessionId: "short" })).toBeNull();
    expect(resumeCommand({ kind: "bash", sessionId: ID })).toBeNull();
  });

  it.each([
    [{ model: "Opus" }, "허용되지 않은 모델입니다"],
    [{ effort: "huge" }, "허용되지 않은 추론 강도입니다"],
    [{ effort: "ultra" }, "Claude에서 지원하지 않는 추론 강도입니다"],
  ])("refuses the profile %j for Claude", (profile, error) => {
    expect(modelProfileArgs("claude", profile)).toEqual({ ok: false, error });
  });

  it("builds attach, rename and token texts", () => {
    expect(attachCommand("bg-1234")).toBe("claude attach bg-1234\n");
    expect(attachCommand("-bad")).toBeNull();
    expect(renameText("  a\u200b\tb\n ")).toBe("a b");
    expect(renameText("\u0000")).toBeNull();
    expect([tokenCountText(1250000), tokenCountText(1499), tokenCountText(999), tokenCountText(-1)]).toEqual(["1.3M", "1k", "999", ""]);
  });
});

describe("start decision", () => {
  const base: StartInput = { created: true, restoring: true, startNeeded: true };

  it.each<[string, Partial<StartInput>, string | null, string | null]>([
    ["attach wins", { attachId: "bg-1234", restoreAgent: claude }, "attach", "claude attach bg-1234\n"],
    [
      "tab restart renames when the account changed",
      { restart: { agent: { ...claude, cwd: null, name: "work" }, previousAccount: "/a", targetAccount: "/b" } },
      "restart",
      `claude --model opus --effort high --resume ${ID} --remote-control 'work'\r`,
    ],
    [
      "tab restart without account change has no remote name",
      { restart: { agent: { ...claude, cwd: null }, previousAccount: "/a", targetAccount: "/a" }, profile: { effort: "max" } },
      "restart",
      `claude --model opus --effort max --resume ${ID}\r`,
    ],
    ["explicit command beats a restore", { explicitCommand: "htop\r", restoreAgent: claude }, "explicit", "htop\r"],
    ["restore resumes in the agent's folder", { restoreAgent: claude, created: false }, "restore", null],
    ["restore off: the new-tab command", { restoring: false, restoreAgent: claude, newTabCommand: "codex\r" }, "new", "codex\r"],
    ["chosen account starts Claude", { restoring: false, chosenAccount: "/home/u/.claude-b", sessionName: "s" }, "claude", null],
    ["nothing to do", { created: false, restoring: false }, null, null],
  ])("%s", (_name, extra, kind, command) => {
    const plan = decideStart({ ...base, ...extra });
    expect(plan?.kind ?? null).toBe(kind);
    if (command) expect(plan?.command).toBe(command);
  });

  it("puts the restore resume behind the reply's folder and marks a Codex hand-off", () => {
    expect(decideStart({ ...base, restoreAgent: claude, replyCwd: "/w" })?.command).toBe(
      `cd '/w' && cd '/srv/it'\\''s here' && claude --model opus --effort high --resume ${ID}\r`,
    );
    const codex = decideStart({ ...base, restoreAgent: { kind: "codex", sessionId: ID }, codexHandoff: true });
    expect(codex?.command.startsWith("codex --no-daemon resume ")).toBe(true);
  });

  it("chooses the agent to resume", () => {
    const stub: ForegroundAgent = { kind: "unknown", sessionId: ID };
    const codex: ForegroundAgent = { kind: "codex", sessionId: ID };
    const common = { restoring: true, startNeeded: true, attach: false, restoredOutput: false };
    expect(chooseResumeAgent({ ...common, replyResume: stub, queueEntry: () => codex })).toBe(codex);
    expect(chooseResumeAgent({ ...common, lastClaude: claude })).toBe(claude);
    expect(chooseResumeAgent({ ...common, restoredOutput: true, lastClaude: claude })).toBeNull();
    expect(chooseResumeAgent({ ...common, replyResume: claude, panelKind: "codex", fallbackOfKind: codex })).toBe(codex);
    expect(chooseResumeAgent({ ...common, replyResume: claude, panelKind: "codex" })).toBeNull();
  });
});
