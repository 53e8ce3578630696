import { describe, expect, it } from "vitest";
import type { ForegroundAgent } from "@/tabs/types";
import {
  attachCommand,
  claudeFlags,
  claudeStartCommand,
  filterFlags,
  isCompanyWorkerFolder,
  modelProfileArgs,
  renameText,
  resumeCommand,
  startWithPromptCommand,
  tokenCountText,
  type ModelProfile,
} from "./agentCommands";

const ID = "0f1e2d3c-4b5a";
const claude: ForegroundAgent = { kind: "claude", sessionId: ID, cwd: "/srv/it's here", flags: ["--model", "opus", "--effort", "low"] };

describe("command lines typed into a tab", () => {
  // Every place that starts or resumes an agent builds its line here; one row per case that differs.
  it.each<[string, () => string | null, string | null]>([
    [
      "Claude start keeps model and permission mode, ends with --effort high",
      () => claudeStartCommand("job", ["--model", "opus", "--foo", "--effort", "max", "--permission-mode", "plan"], null),
      "claude --model opus --permission-mode plan --effort high --name 'job' --remote-control 'job'\r",
    ],
    ["Claude start on the company account has no remote control", () => claudeStartCommand("a\u0007b", [], "/home/u/.claude-company-worker/"), "claude --effort high --name 'a b'\r"],
    ["Claude start without a name", () => claudeStartCommand("", null, null), "claude --effort high --name 'Claude' --remote-control 'Claude'\r"],
    ["Claude start quotes a bracketed model", () => claudeStartCommand("n", ["--model", "opus[1m]"], null), "claude --model 'opus[1m]' --effort high --name 'n' --remote-control 'n'\r"],
    [
      "Claude resume in its folder with profile and remote name",
      () => resumeCommand(claude, "it's", { model: "sonnet-4.5", effort: "max" }),
      `cd '/srv/it'\\''s here' && claude --model sonnet-4.5 --effort max --resume ${ID} --remote-control 'it'\\''s'\r`,
    ],
    ["Claude resume of a bare record", () => resumeCommand({ kind: "claude", sessionId: ID, cwd: "/w/p" }), `cd '/w/p' && claude --effort high --resume ${ID}\r`],
    ["a relative folder gets no cd", () => resumeCommand({ ...claude, cwd: "relative" }), `claude --model opus --effort high --resume ${ID}\r`],
    ["a folder with a line break gets no cd", () => resumeCommand({ ...claude, cwd: "/a\nrm -rf ~" }), `claude --model opus --effort high --resume ${ID}\r`],
    ["a bad profile is left out of a resume", () => resumeCommand({ kind: "claude", sessionId: ID }, null, { effort: "ultra" }), `claude --effort high --resume ${ID}\r`],
    [
      "Codex resume with its profile as -c",
      () => resumeCommand({ kind: "codex", sessionId: ID }, null, { model: "gpt-5", effort: "xhigh" }),
      `codex resume --dangerously-bypass-approvals-and-sandbox --dangerously-bypass-hook-trust ${ID} '--model' 'gpt-5' '-c' 'model_reasoning_effort="xhigh"'\r`,
    ],
    ["Gemini resume", () => resumeCommand({ kind: "gemini", sessionId: ID }), `gemini --resume ${ID}\r`],
    ["Antigravity resume keeps its filtered flags", () => resumeCommand({ kind: "agy", sessionId: ID, flags: ["--mode", "fast", "--x"] }), `agy --conversation ${ID} --mode fast\r`],
    ["a session id off the rule resumes nothing", () => resumeCommand({ kind: "claude", sessionId: "short" }), null],
    ["a session id with shell text resumes nothing", () => resumeCommand({ kind: "claude", sessionId: `${ID};reboot` }), null],
    ["an unknown kind resumes nothing", () => resumeCommand({ kind: "bash", sessionId: ID }), null],
    ["Claude started on a first prompt", () => startWithPromptCommand("claude", "it's new", "site"), "claude --effort high --name 'site' --remote-control 'site' 'it'\\''s new'\r"],
    ["Codex started on a first prompt", () => startWithPromptCommand("codex", "hi", null), "codex --no-daemon --dangerously-bypass-approvals-and-sandbox --dangerously-bypass-hook-trust 'hi'\r"],
    ["Antigravity started on a first prompt", () => startWithPromptCommand("agy", "a'b"), "agy -i 'a'\\''b'\r"],
    ["attach", () => attachCommand("bg-1234"), "claude attach bg-1234\n"],
    ["attach refuses a leading dash", () => attachCommand("-bad"), null],
  ])("%s", (_name, build, expected) => {
    expect(build()).toBe(expected);
  });

  it.each<[string[] | null, string[], string[]]>([
    [["--model", "opus", "--foo", "--effort", "max", "--permission-mode", "plan"], ["--model", "opus", "--effort", "max", "--permission-mode", "plan"], ["--model", "opus", "--permission-mode", "plan", "--effort", "high"]],
    [["--dangerously-skip-permissions", "--dangerously-skip-permissions", "--mode"], ["--dangerously-skip-permissions"], ["--dangerously-skip-permissions", "--effort", "high"]],
    [["--model", "$(id)", "--model", "x".repeat(65)], [], ["--effort", "high"]],
    [null, [], ["--effort", "high"]],
  ])("flags %j are kept as %j, for Claude %j", (flags, kept, forClaude) => {
    expect(filterFlags(flags)).toEqual(kept);
    expect(claudeFlags(flags)).toEqual(forClaude);
  });

  it.each<[string, ModelProfile, ReturnType<typeof modelProfileArgs>]>([
    ["claude", { model: "opus", effort: "high" }, { ok: true, value: ["--model", "opus", "--effort", "high"] }],
    ["codex", { effort: "minimal" }, { ok: true, value: ["-c", 'model_reasoning_effort="minimal"'] }],
    ["claude", { model: "Opus" }, { ok: false, error: "허용되지 않은 모델입니다" }],
    ["codex", { effort: "huge" }, { ok: false, error: "허용되지 않은 추론 강도입니다" }],
    ["claude", { effort: "ultra" }, { ok: false, error: "Claude에서 지원하지 않는 추론 강도입니다" }],
  ])("profile of %s %j", (kind, profile, expected) => {
    expect(modelProfileArgs(kind, profile)).toEqual(expected);
  });

  it("names, company folders and token counts", () => {
    expect(renameText("  a\u200b\tb\n ")).toBe("a b");
    expect(renameText("\u0000")).toBeNull();
    expect([isCompanyWorkerFolder("/h/.claude-company-worker"), isCompanyWorkerFolder("C:\\u\\.claude-company-worker\\"), isCompanyWorkerFolder("/h/.claude-company-worker-2")]).toEqual([true, true, false]);
    expect([tokenCountText(1250000), tokenCountText(1499), tokenCountText(999), tokenCountText(-1)]).toEqual(["1.3M", "1k", "999", ""]);
  });
});
