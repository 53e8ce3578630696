import { cdAndRun, shellQuote } from "./shellQuote";
import type { ForegroundAgent } from "./types";

/** 8 to 64 hexadecimal digits and dashes. */
export const SESSION_ID_RULE = /^[0-9a-fA-F-]{8,64}$/;

const KEPT_SWITCHES = new Set(["--dangerously-skip-permissions", "--allow-dangerously-skip-permissions"]);
const KEPT_PAIRS = new Set(["--permission-mode", "--model", "--effort", "--mode"]);
const FLAG_VALUE = /^[A-Za-z0-9._[\]-]{1,64}$/;

/** The flags of an agent's command line that carry over into a resumed one. */
export function filterFlags(flags: readonly string[] | null | undefined): string[] {
  const out: string[] = [];
  const list = flags ?? [];
  for (let i = 0; i < list.length; i += 1) {
    const flag = list[i];
    if (KEPT_SWITCHES.has(flag)) {
      if (!out.includes(flag)) out.push(flag);
    } else if (KEPT_PAIRS.has(flag) && i + 1 < list.length && FLAG_VALUE.test(list[i + 1])) {
      out.push(flag, list[i + 1]);
      i += 1;
    }
  }
  return out;
}

export function claudeFlags(flags: readonly string[] | null | undefined): string[] {
  const kept = filterFlags(flags);
  const at = kept.indexOf("--effort");
  if (at >= 0) kept.splice(at, 2);
  return [...kept, "--effort", "high"];
}

function sanitiseName(name: string): string {
  const clean = name.replace(/[\u0000-\u001f\u007f]/g, " ").trim().slice(0, 60);
  return clean === "" ? "Claude" : clean;
}

const ABSOLUTE_CLEAN = /^\/[^\0\r\n]*$/;

/** The command that resumes the agent's session in a shell, or null when there is none. */
export function resumeCommand(agent: ForegroundAgent | null | undefined, remoteName?: string | null): string | null {
  if (!agent || typeof agent.sessionId !== "string" || !SESSION_ID_RULE.test(agent.sessionId)) return null;
  const id = agent.sessionId;
  let command: string;
  switch (agent.kind) {
    case "claude":
      command = `claude ${claudeFlags(agent.flags)
        .map((f) => `${f} `)
        .join("")}--resume ${id}${remoteName ? ` --remote-control ${shellQuote(sanitiseName(remoteName), "posix")}` : ""}`;
      break;
    case "codex":
      command = `codex resume --dangerously-bypass-approvals-and-sandbox --dangerously-bypass-hook-trust ${id}`;
      break;
    case "gemini":
      command = `gemini --resume ${id}`;
      break;
    case "agy":
      command = ["agy", "--conversation", id, ...filterFlags(agent.flags)].join(" ");
      break;
    default:
      return null;
  }
  if (typeof agent.cwd === "string" && ABSOLUTE_CLEAN.test(agent.cwd)) command = cdAndRun(agent.cwd, command, "posix");
  return `${command}\r`;
}
