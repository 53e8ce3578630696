import { describe, expect, it } from "vitest";
import type { ForegroundAgent } from "@/tabs/types";
import { chooseResumeAgent, decideStart, type StartInput } from "./startDecision";

const ID = "0f1e2d3c-4b5a";
const claude: ForegroundAgent = { kind: "claude", sessionId: ID, cwd: "/srv/it's here", flags: ["--model", "opus", "--effort", "low"] };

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
